// @ files: arguments read from text files, one or more per line.  Files
// written on DOS end their lines with CR LF and may end with 0x1A.
#include <cstdio>
#include <string>
#include <vector>

#include "scan/control/command_line.h"
#include "scan/control/output.h"

namespace scan {
namespace {

constexpr int kDosEndOfText = 0x1A;

// Reads one line without its line end; false at the end of the text.  A
// line of kConfigLineLimit characters or more (line feed counted) ends the
// program with message 396.
bool readLine(FILE* file, const std::string& name, std::string& line) {
  line.clear();
  int c = std::fgetc(file);
  if (c == EOF || c == kDosEndOfText) return false;
  size_t length = 0;
  while (c != EOF && c != kDosEndOfText) {
    ++length;
    if (length >= kConfigLineLimit) {
      std::fclose(file);
      fatal(get_message(kMsgFileTooBig), name.c_str());
    }
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (c == kDosEndOfText) std::ungetc(c, file);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Blanks and tabs separate tokens; a token that begins with a quote runs
// to the same quote (kept) or to the end of the line.
void tokenize(const std::string& line, std::vector<std::string>& tokens) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t end;
    if (line[i] == '"' || line[i] == '\'') {
      end = line.find(line[i], i + 1);
      end = end == std::string::npos ? line.size() : end + 1;
    } else {
      end = line.find_first_of(" \t", i);
      if (end == std::string::npos) end = line.size();
    }
    tokens.push_back(line.substr(i, end - i));
    i = end;
  }
}

// Passes over a UTF-8 byte-order mark at the start of the file, which
// Linux and Windows editors may write: it is no part of the first argument.
void skipByteOrderMark(FILE* file) {
  static const int kMark[] = {0xEF, 0xBB, 0xBF};
  for (int expected : kMark) {
    if (std::fgetc(file) != expected) {
      std::rewind(file);
      return;
    }
  }
}

std::vector<std::string> readConfigFile(const std::string& name) {
  if (name.empty()) fatal("%s", get_message(kMsgAtNeedsName));
  FILE* file = open_named_file(name);
  if (file == nullptr) fatal(get_message(kMsgCannotFindNamed), name.c_str());
  skipByteOrderMark(file);
  std::vector<std::string> tokens;
  std::string line;
  while (readLine(file, name, line)) {
    tokenize(line, tokens);
    if (tokens.size() > kMaxArguments) break;
  }
  std::fclose(file);
  return tokens;
}

}  // namespace

void expand_config_files(ArgList& list) {
  std::vector<std::string> out{list.args[0]};
  size_t lastSaved = list.lastSaved;
  std::string current;  // the @ file read last, for message 396
  for (size_t i = 1; i < list.args.size(); ++i) {
    const std::string& argument = list.args[i];
    if (argument.empty() || argument[0] != '@') {
      out.push_back(argument);
    } else {
      current = argument.substr(1);
      std::vector<std::string> tokens = readConfigFile(current);
      if (i <= list.lastSaved) lastSaved = lastSaved + tokens.size() - 1;
      out.insert(out.end(), tokens.begin(), tokens.end());
    }
    if (out.size() - 1 > kMaxArguments) fatal(get_message(kMsgFileTooBig), current.c_str());
  }
  list.args = std::move(out);
  list.lastSaved = lastSaved;
}

}  // namespace scan
