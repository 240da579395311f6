// msgfile compile [--format NAME] SOURCE FILE    source text -> message file
// msgfile decompile [--format NAME] FILE SOURCE  message file -> source text ("-": stdout)
// Formats: sv (veltra.msg of sv), scan (VELTRA.MSG of scan).  Input errors are reported as "file:line: message".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/msgfile/msgfile.h"

namespace msgfile {

namespace {

constexpr Format kFormats[] = {
    {"sv", compileSv, decompileSv},
    {"scan", compileScan, decompileScan},
};

// Prints the synopsis to stderr and returns exit status 2, which main passes on for any malformed
// command line.
int usage() {
  std::fputs(
      "usage: msgfile compile [--format NAME] SOURCE FILE\n"
      "       msgfile decompile [--format NAME] FILE SOURCE\n"
      "formats: sv, scan\n",
      stderr);
  return 2;
}

// Reads in binary mode, so CR bytes and byte 26 reach the parsers unchanged. It returns false only
// when the file cannot be opened.
bool readAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeAll(const std::string& path, const std::string& data) {
  if (path == "-") return std::fwrite(data.data(), 1, data.size(), stdout) == data.size();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

void report(const Diagnostics& diagnostics) {
  // Warnings are printed before errors. Each text already ends with a newline.
  for (const std::string& text : diagnostics.warnings) std::fputs(text.c_str(), stderr);
  for (const std::string& text : diagnostics.errors) std::fputs(text.c_str(), stderr);
}

int compile(const std::string& formatName, const std::string& input, const std::string& output) {
  std::string text;
  if (!readAll(input, text)) {
    std::fprintf(stderr, "msgfile: %s: cannot read\n", input.c_str());
    return 1;
  }
  Source source;
  source.name = input;
  Diagnostics diagnostics;
  bool ok = parseSource(text, source, diagnostics);
  // The format comes from --format first, then from the source's format line, and is sv when
  // neither is given.
  std::string name = !formatName.empty()      ? formatName
                     : !source.format.empty() ? source.format
                                              : "sv";
  if (ok && !formatName.empty() && !source.format.empty() && formatName != source.format) {
    diagnostics.error(source, 1, "source is for format " + source.format + ", not " + formatName);
    ok = false;
  }
  const Format* format = findFormat(name);
  if (ok && format == nullptr) {
    diagnostics.error(source, 1, "unknown format " + name);
    ok = false;
  }
  std::string bytes;
  // The short-circuit keeps an unknown format, where format is null, from being called.
  ok = ok && format->compile(source, bytes, diagnostics);
  // Diagnostics are printed on success too, so warnings from the format checks still show.
  report(diagnostics);
  // The output file is opened only after a successful compile, so a failed run leaves an existing
  // file untouched.
  if (!ok) return 1;
  if (!writeAll(output, bytes)) {
    std::fprintf(stderr, "msgfile: %s: cannot write\n", output.c_str());
    return 1;
  }
  return 0;
}

int decompile(const std::string& formatName, const std::string& input, const std::string& output) {
  std::string bytes;
  if (!readAll(input, bytes)) {
    std::fprintf(stderr, "msgfile: %s: cannot read\n", input.c_str());
    return 1;
  }
  // The format is not chosen from the file's content; without --format, sv is tried.
  const Format* format = findFormat(formatName.empty() ? "sv" : formatName);
  if (format == nullptr) {
    std::fprintf(stderr, "msgfile: unknown format %s\n", formatName.c_str());
    return 1;
  }
  Source source;
  std::string error;
  if (!format->decompile(bytes, source, error)) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  if (!writeAll(output, writeSource(source))) {
    std::fprintf(stderr, "msgfile: %s: cannot write\n", output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

const Format* findFormat(const std::string& name) {
  for (const Format& format : kFormats) {
    // Compares against the table's C strings. The returned pointer refers to the static table and
    // stays valid for the whole run.
    if (name == format.name) return &format;
  }
  return nullptr;
}

}  // namespace msgfile

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string format;
  if (args.size() >= 3 && args[1] == "--format") {
    format = args[2];
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  if (args.size() != 3) return msgfile::usage();
  if (args[0] == "compile") return msgfile::compile(format, args[1], args[2]);
  if (args[0] == "decompile") return msgfile::decompile(format, args[1], args[2]);
  return msgfile::usage();
}
