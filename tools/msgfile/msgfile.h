// msgfile: the readable source of a message file and the binary formats it
// compiles to.
//
// Source text, one item per line ('#' starts a comment line):
//   format sv                  which program's message file (default: --format or sv)
//   title "German texts"       free text stored in the file (optional)
//   disabled                   mark the file as one the program must not use
//   1023 "Lade Datendateien."  a message: number, then its text in double quotes
//        " more text"          an indented quoted text continues the message above
// Texts use the escapes \n \t \r \\ \" and \xHH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace msgfile {

struct Message {
  uint32_t number = 0;
  std::string text;
  int line = 0;  // source line of the number, for diagnostics
};

struct Source {
  std::string name;    // file name, for diagnostics
  std::string format;  // empty: not given
  std::string title;
  bool disabled = false;
  std::vector<Message> messages;
};

// Diagnostics in the form "file:line: message", with the line and a caret.
struct Diagnostics {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  void error(const Source& source, int line, const std::string& text,
             const std::string& lineText = {}, size_t column = 0);
  void warning(const Source& source, int line, const std::string& text);
};

// Parses source text; false with errors recorded.
bool parseSource(const std::string& text, Source& source, Diagnostics& diagnostics);
// Writes a source text that parses back to the same messages.
std::string writeSource(const Source& source);
std::string escapeText(const std::string& text);

// One message-file format: compile a source, decompile a file.
struct Format {
  const char* name;
  bool (*compile)(const Source& source, std::string& out, Diagnostics& diagnostics);
  bool (*decompile)(const std::string& bytes, Source& source, std::string& error);
};
const Format* findFormat(const std::string& name);

bool compileSv(const Source& source, std::string& out, Diagnostics& diagnostics);
bool decompileSv(const std::string& bytes, Source& source, std::string& error);
bool compileScan(const Source& source, std::string& out, Diagnostics& diagnostics);
bool decompileScan(const std::string& bytes, Source& source, std::string& error);

}  // namespace msgfile
