// The readable source format of message files: parser, writer, diagnostics.
#include <cctype>
#include <cstdio>

#include "tools/msgfile/msgfile.h"

namespace msgfile {

// Builds "name:line: text". With lineText, it adds the source line and a caret under column; for
// example, column 4 puts "^ near here" after four spaces.
void Diagnostics::error(const Source& source, int line, const std::string& text,
                        const std::string& lineText, size_t column) {
  std::string message = source.name + ":" + std::to_string(line) + ": " + text + "\n";
  if (!lineText.empty()) message += lineText + "\n" + std::string(column, ' ') + "^ near here\n";
  errors.push_back(message);
}

void Diagnostics::warning(const Source& source, int line, const std::string& text) {
  warnings.push_back(source.name + ":" + std::to_string(line) + ": warning: " + text + "\n");
}

namespace {

// Holds references to one source line and to the diagnostics, so it must not outlive either. at is
// the cursor, and fail places the caret there.
struct LineParser {
  const Source& source;
  Diagnostics& diagnostics;
  const std::string& line;
  int number;
  size_t at = 0;

  void skipBlanks() {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  }
  // Always returns false, so callers can write "return fail(...)".
  bool fail(const std::string& text) {
    diagnostics.error(source, number, text, line, at);
    return false;
  }
  bool hexDigit(char c, int* value) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    return true;
  }
  // Called with at just past a backslash. It consumes the escape letter and, for \x, two more
  // digits.
  bool escape(std::string& out) {
    char c = line[at++];
    switch (c) {
      case 'n':
        out += '\n';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'r':
        out += '\r';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '"':
        out += '"';
        return true;
      case 'x': {
        int high = 0, low = 0;
        // Needs two characters left after the 'x'; for example, "\x4" at the end of a line fails.
        if (at + 1 >= line.size() || !hexDigit(line[at], &high) || !hexDigit(line[at + 1], &low)) {
          return fail("\\x needs two hexadecimal digits");
        }
        at += 2;
        // Two hex digits give 0 to 255; for example, "\x1B" is 1*16+11 = 27.
        out += static_cast<char>(high * 16 + low);
        return true;
      }
      default:
        // Steps back so the caret points at the unknown letter instead of past it.
        --at;
        return fail(std::string("unknown escape \\") + c);
    }
  }
  // A quoted text at the cursor, appended to out; nothing may follow it.
  bool quoted(std::string& out) {
    // The text is appended, not assigned, which lets continuation lines and repeated title lines
    // add to an existing text.
    skipBlanks();
    if (at >= line.size() || line[at] != '"') return fail("expected a text in double quotes");
    ++at;
    for (;;) {
      if (at >= line.size()) return fail("text has no closing quote");
      char c = line[at++];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
      } else if (at >= line.size()) {
        // A backslash as the last character leaves the quote unclosed.
        return fail("text has no closing quote");
      } else if (!escape(out)) {
        return false;
      }
    }
    skipBlanks();
    // Only blanks may follow the closing quote, so a trailing comment on the same line is
    // rejected.
    if (at < line.size()) return fail("unexpected text after the closing quote");
    return true;
  }
  // Returns the run of non-blank characters at the cursor, and false when there is none.
  bool word(std::string& out) {
    skipBlanks();
    size_t start = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    out = line.substr(start, at - start);
    return !out.empty();
  }
};

bool parseMessage(LineParser& parser, Source& source) {
  std::string digits;
  // The number ends at the first blank. "12\"x\"" is read as one word and fails on the quote.
  parser.word(digits);
  // start is where the word began; every error below uses it to put the caret under the number.
  size_t start = parser.at - digits.size();
  unsigned long value = 0;
  for (char c : digits) {
    // Testing value > 65535 before multiplying keeps unsigned long from overflowing. For
    // "1234567", the seventh digit sees 123456 and fails.
    if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
      parser.at = start;
      return parser.fail("expected a message number from 0 to 65535");
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  // Catches a value that passes 65535 only on its last digit; for example, "70000" goes from 7000
  // to 70000.
  if (value > 65535) {
    parser.at = start;
    return parser.fail("expected a message number from 0 to 65535");
  }
  // Duplicates are found by a linear search over the messages parsed so far.
  for (const Message& earlier : source.messages) {
    if (earlier.number == value) {
      parser.at = start;
      return parser.fail("message " + digits + " is already defined at line " +
                         std::to_string(earlier.line));
    }
  }
  Message message{static_cast<uint32_t>(value), {}, parser.number};
  if (!parser.quoted(message.text)) return false;
  // The message is stored only after its text parses, so a failed line does not reserve its
  // number.
  source.messages.push_back(message);
  return true;
}

bool parseDirective(LineParser& parser, Source& source, const std::string& keyword) {
  if (keyword == "format") {
    // A later format line replaces an earlier one.
    if (!parser.word(source.format)) return parser.fail("format needs a name");
    parser.skipBlanks();
    if (parser.at < parser.line.size()) return parser.fail("unexpected text after the format name");
    return true;
  }
  // A second title line appends its text to the first.
  if (keyword == "title") return parser.quoted(source.title);
  if (keyword == "disabled") {
    parser.skipBlanks();
    if (parser.at < parser.line.size()) return parser.fail("unexpected text after disabled");
    source.disabled = true;
    return true;
  }
  // Moves the cursor back so the caret points at the start of the keyword.
  parser.at -= keyword.size();
  return parser.fail("unknown directive '" + keyword + "'");
}

bool parseLine(LineParser& parser, Source& source) {
  parser.skipBlanks();
  // Blank lines and lines whose first non-blank character is '#' are skipped.
  if (parser.at >= parser.line.size() || parser.line[parser.at] == '#') return true;
  bool indented = parser.at > 0;
  if (parser.line[parser.at] == '"') {
    // A quoted text is a continuation only when it is indented and at least one message exists. It
    // joins the last message even if directives came in between.
    if (!indented || source.messages.empty())
      return parser.fail("a text must follow a message number");
    return parser.quoted(source.messages.back().text);
  }
  // A leading digit means a message line. Anything else is taken as a directive keyword.
  if (std::isdigit(static_cast<unsigned char>(parser.line[parser.at])))
    return parseMessage(parser, source);
  std::string keyword;
  parser.word(keyword);
  return parseDirective(parser, source, keyword);
}

}  // namespace

bool parseSource(const std::string& text, Source& source, Diagnostics& diagnostics) {
  size_t errors = diagnostics.errors.size();
  int number = 0;
  // Every line is parsed even after an error, so one run reports all errors. A final '\n' adds no
  // empty line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Strips a CR so that CRLF sources parse like LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    LineParser parser{source, diagnostics, line, number};
    parseLine(parser, source);
    start = end + 1;
  }
  // Success means this call added no errors; errors already recorded before the call do not count.
  return diagnostics.errors.size() == errors;
}

std::string escapeText(const std::string& text) {
  std::string out;
  // Iterates as unsigned char, so bytes of 128 and above are copied through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        // Other control bytes and 127 become \xHH with uppercase digits, which escape reads back.
        // hex holds the four characters plus the NUL.
        if (c < 32 || c == 127) {
          char hex[5];
          std::snprintf(hex, sizeof(hex), "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string writeSource(const Source& source) {
  std::string out = "# Message texts; compile with: msgfile compile SOURCE FILE\n";
  // An empty format is written as sv, so the output always names a format.
  out += "format " + (source.format.empty() ? std::string("sv") : source.format) + "\n";
  // An empty title is left out, and it parses back as empty.
  if (!source.title.empty()) out += "title \"" + escapeText(source.title) + "\"\n";
  if (source.disabled) out += "disabled\n";
  out += "\n";
  for (const Message& message : source.messages) {
    // escapeText turns newlines into \n, so each message fits on one line without continuation
    // lines. Source line numbers are not written.
    out += std::to_string(message.number) + " \"" + escapeText(message.text) + "\"\n";
  }
  return out;
}

}  // namespace msgfile
