// Saved options: /SAVE keeps the options of its command line in a small
// record beside the program, and every later run puts them in front of
// its own arguments.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "scan/control/checksum.h"
#include "scan/control/command_line.h"
#include "scan/control/output.h"

namespace scan {
namespace {

constexpr size_t kMarkerLength = 11;
// The saved arguments start after the first marker and its blank.
constexpr size_t kSavedTextStart = kMarkerLength + 1;

void appendCut(std::string& text, const std::string& addition) {
  text += addition;
  if (text.size() > kSavedTextCut) text.resize(kSavedTextCut);
}

// The record: text, its length and the check value over both.
std::string buildRecord(const std::string& text) {
  std::string record = text;
  record.push_back(static_cast<char>(text.size() & 0xFF));
  record.push_back(static_cast<char>(text.size() >> 8));
  uint32_t check = checksum_update(kChecksumT1, 0xFFFFFFFFu,
                                   reinterpret_cast<const uint8_t*>(record.data()), record.size());
  record.push_back(static_cast<char>(check & 0xFF));
  record.push_back(static_cast<char>((check >> 8) & 0xFF));
  return record;
}

bool writeAll(const std::string& path, const std::string& record) {
  host::FileHandle handle = -1;
  if (host::openFile(path.c_str(), host::Access::kWrite, host::Share::kDenyReadWrite,
                     host::Create::kCreateOrTruncate, &handle) != host::kOk) {
    return false;
  }
  size_t written = 0;
  int rc = host::writeFile(handle, record.data(), record.size(), &written);
  int closed = host::closeFile(handle);
  return rc == host::kOk && closed == host::kOk && written == record.size();
}

// Writes the record to a new file beside the old one and renames it over,
// so that a failed write leaves the earlier saved options as they were.
void writeRecord(const std::string& path, const std::string& record) {
  std::string fresh = path.substr(0, path.size() - 3) + "NEW";
  char from[host::kMaxPath + 1];
  char to[host::kMaxPath + 1];
  bool ok = writeAll(fresh, record) &&
            host::hostPath(fresh.c_str(), from, sizeof from) == host::kOk &&
            host::hostPath(path.c_str(), to, sizeof to) == host::kOk && std::rename(from, to) == 0;
  if (!ok) {
    host::deleteFile(fresh.c_str());
    fatal(get_message(kMsgCannotWrite), path.c_str());
  }
}

// Reads at most kSavedReadSize bytes; false when the file is missing.
bool readSaved(const std::string& path, uint8_t* bytes, size_t& got) {
  host::FileHandle handle = -1;
  got = 0;
  if (host::openFile(path.c_str(), host::Access::kRead, host::Share::kDenyWrite,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return false;
  }
  if (host::readFile(handle, bytes, kSavedReadSize, &got) != host::kOk) got = 0;
  host::closeFile(handle);
  return true;
}

// The second marker's offset from kSavedTextStart on, within the bytes read.
size_t findMarker(const uint8_t* bytes, size_t got) {
  for (size_t at = kSavedTextStart; at + kMarkerLength <= got; ++at) {
    if (std::memcmp(bytes + at, kSavedMarker, kMarkerLength) == 0) return at;
  }
  internal_error(kInternalSavedNoMarker);
}

void printNewOptions(const ArgList& list) {
  print("%s", get_message(kMsgNewLine));
  page_line();
  print("%s", get_message(kMsgNewOptions));
  for (size_t i = 1; i < list.args.size(); ++i)
    print(get_message(kMsgArgument), list.args[i].c_str());
  print("%s", get_message(kMsgNewLine));
  page_line();
}

}  // namespace

std::string saved_options_path() {
  char program[host::kMaxPath + 1];
  if (host::programPath(program, sizeof program) != host::kOk) return "";
  std::string path = program;
  size_t name = path.find_last_of("\\/");
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name) return path + ".INI";
  return path.substr(0, dot + 1) + "INI";
}

void save_options(const ArgList& list) {
  std::string path = saved_options_path();
  std::string text = kSavedMarker;
  bool any = false;
  for (size_t i = 1; i < list.args.size(); ++i) {
    if (is_slash_option(list.args[i], kMsgOptSave)) continue;
    // The record separates arguments by blanks: one holding a blank would
    // come back cut in two and spoil every later run.
    if (list.args[i].find(' ') != std::string::npos) {
      fatal(get_message(kMsgSaveBlank), list.args[i].c_str());
    }
    appendCut(text, " " + list.args[i]);
    any = true;
  }
  appendCut(text, std::string(" ") + kSavedMarker);
  // The record holds fewer than kSavedTextLimit characters: a longer line
  // is refused with its limit, and the saved options stay as they were.
  if (text.size() >= kSavedTextLimit) fatal(get_message(kMsgSaveTooLong), kSavedArgumentsMax);
  if (!any) {
    // /SAVE alone removes the saved options; one that stays in force is a
    // failed write.
    int rc = path.empty() ? host::kOk : host::deleteFile(path.c_str());
    if (rc != host::kOk && rc != host::kErrFileNotFound && rc != host::kErrPathNotFound) {
      fatal(get_message(kMsgCannotWrite), path.c_str());
    }
    terminate(kExitClean);
  }
  if (path.empty()) fatal(get_message(kMsgCannotWrite), "");
  writeRecord(path, buildRecord(text));
  int shown = static_cast<int>(text.size() - 2 * kMarkerLength - 1);
  print(get_message(kMsgNewOptionsSaved), shown, text.c_str() + kMarkerLength);
  page_line();
  terminate(kExitClean);
}

void load_saved_options(ArgList& list) {
  std::string path = saved_options_path();
  uint8_t bytes[kSavedReadSize];
  size_t got = 0;
  if (path.empty() || !readSaved(path, bytes, got)) return;
  if (got == 0) {
    host::deleteFile(path.c_str());
    fatal(get_message(kMsgSavedUnreadable), path.c_str());
  }
  size_t end = findMarker(bytes, got);
  print("%s", get_message(kMsgNewLine));
  page_line();
  print("%s", get_message(kMsgSavedOptions));
  std::vector<std::string> saved;
  for (size_t at = kSavedTextStart; at < end;) {
    const uint8_t* blank = static_cast<const uint8_t*>(std::memchr(bytes + at, ' ', end - at));
    if (blank == nullptr) internal_error(kInternalSavedNoBlank);
    if (saved.size() == kMaxArguments) internal_error(kInternalSavedTooMany);
    size_t length = static_cast<size_t>(blank - (bytes + at));
    print(get_message(kMsgSavedArgument), static_cast<int>(length),
          reinterpret_cast<const char*>(bytes + at));
    saved.emplace_back(reinterpret_cast<const char*>(bytes + at), length);
    at += length + 1;
  }
  printNewOptions(list);
  if (saved.size() + list.args.size() > kMaxArguments + 1) internal_error(kInternalSavedMerge);
  AllocationStage stage(kInternalSavedJoin);
  list.args.insert(list.args.begin() + 1, saved.begin(), saved.end());
  list.lastSaved = saved.size();
}

}  // namespace scan
