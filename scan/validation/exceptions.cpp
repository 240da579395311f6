// The exception lists of /AV and /AG and the certification list of
// /CERTIFY: text files of names and paths, read once at start-up.
#include <algorithm>
#include <cstring>
#include <string>

#include "scan/validation/validation.h"

namespace scan {
namespace {

// Only ASCII letters change; every other byte, including bytes above 127, passes through as it is.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool blank(uint8_t c) {
  return c == ' ' || c == '\t';
}

// A line as the lists keep it: blanks and tabs cut at both ends, upper
// case, '/' read as '\'; empty for a line to pass over.
std::string entry_text(const uint8_t* line, size_t length) {
  // Text past a NUL byte is ignored, as if the line ended there.
  length = static_cast<size_t>(std::find(line, line + length, 0) - line);  // text ends at a NUL
  size_t start = 0;
  while (start < length && blank(line[start])) ++start;
  while (length > start && blank(line[length - 1])) --length;
  // An empty line, or one whose first character after the blanks is '*', gives an empty string,
  // which read_lines drops.
  if (start == length || line[start] == '*') return {};
  std::string text(reinterpret_cast<const char*>(line + start), length - start);
  // For example, " c:/dos/foo.com " becomes "C:\DOS\FOO.COM".
  for (char& c : text) c = c == '/' ? '\\' : upper(c);
  return text;
}

// Calls take(text) for every entry line; take answers false when the
// table is full.
template <typename Take>
TextListStatus read_lines(const host::ByteSource& source, Take take) {
  // The source is read through a 4096-byte buffer; each line must fit kExceptionLineMax bytes.
  uint8_t buffer[4096];
  host::ByteCursor cursor(source, buffer, sizeof buffer);
  host::LineRules rules;
  rules.limit = kExceptionLineMax;
  host::LineReader lines(cursor, rules);
  uint8_t line[kExceptionLineMax];
  for (;;) {
    size_t length = 0;
    const host::LineResult r = lines.next(line, &length);
    // The end of the source gives the default status, with every entry line already taken.
    if (r == host::LineResult::kEnd) return {};
    if (r == host::LineResult::kFailed) return {TextListResult::kReadError, 0, host::kErrReadFault};
    // A long line stops the reading and reports the reader's line number; the entries before it
    // stay in the list.
    if (r == host::LineResult::kTooLong) return {TextListResult::kLineTooLong, lines.lineNumber(), 0};
    std::string text = entry_text(line, length);
    // A full table stops the reading at that line; entries already taken stay.
    if (!text.empty() && !take(std::move(text))) return {TextListResult::kTableFull, 0, 0};
  }
}

template <typename Parse>
TextListStatus read_named(const char* path, Parse parse) {
  // A name too long, or a missing file or path, gets its own result; any other open failure is a
  // read error. The file is closed once parse has run, or once loading it into a source has
  // failed.
  host::FileHandle file = -1;
  int rc = host::openFile(path, host::Access::kRead, host::Share::kDenyWrite,
                          host::Create::kOpenExisting, &file);
  if (rc == host::kErrFilenameTooLong) return {TextListResult::kNameTooLong, 0, rc};
  if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound) {
    return {TextListResult::kMissing, 0, rc};
  }
  if (rc != host::kOk) return {TextListResult::kReadError, 0, rc};
  host::ByteSource source;
  rc = host::wholeFile(file, &source);
  TextListStatus status = rc == host::kOk ? parse(source) : TextListStatus{TextListResult::kReadError, 0, rc};
  host::closeFile(file);
  return status;
}

// The file's full path in the lists' form, and its part after the drive.
std::string full_path(const char* directory, const char* name) {
  std::string full;
  // The directory is upper-cased with '/' turned into '\', and a '\' is added unless the directory
  // is empty or already ends in one. The name is only upper-cased. full_path("", name) gives the
  // name alone.
  for (const char* p = directory; *p != '\0'; ++p) full += *p == '/' ? '\\' : upper(*p);
  if (!full.empty() && full.back() != '\\') full += '\\';
  for (const char* p = name; *p != '\0'; ++p) full += upper(*p);
  return full;
}

bool has_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':';
}

// kName compares the bare name. kDriveName needs the same drive letter, and the text after "X:"
// equal to the name, so "C:FOO.COM" matches FOO.COM in any directory of C. kPath compares the full
// path without its drive, so "\DOS\FOO.COM" matches C:\DOS\FOO.COM. Any other type needs the whole
// full path.
bool matches(const ExceptionList::Entry& e, const std::string& full, const std::string& name) {
  switch (e.type) {
    case ExceptionList::kName:
      return e.text == name;
    case ExceptionList::kDriveName:
      return has_drive(e.text) && has_drive(full) && e.text[0] == full[0] &&
             e.text.compare(2, std::string::npos, name) == 0;
    case ExceptionList::kPath:
      return has_drive(full) && full.compare(2, std::string::npos, e.text) == 0;
    default:
      return e.text == full;
  }
}

}  // namespace

TextListStatus parse_exception_list(const host::ByteSource& source, ExceptionList* list) {
  *list = ExceptionList{};
  return read_lines(source, [list](std::string text) {
    // Each entry counts a type byte, its text and a terminating byte against kExceptionTableMax,
    // so "FOO.COM" costs 9.
    const size_t size = 1 + text.size() + 1;
    if (list->tableBytes + size > kExceptionTableMax) return false;
    uint8_t type = ExceptionList::kName;
    // A ':' adds bit 1 and a '\' adds bit 2 to the type, which choose how matches compares the
    // entry.
    if (text.find(':') != std::string::npos) type |= 1;
    if (text.find('\\') != std::string::npos) type |= 2;
    list->tableBytes += size;
    list->entries.push_back({type, std::move(text)});
    return true;
  });
}

TextListStatus parse_certification_list(const host::ByteSource& source, CertificationList* list) {
  *list = CertificationList{};
  return read_lines(source, [list](std::string text) {
    // A certification path costs its text plus one terminating byte; it has no type byte.
    const size_t size = text.size() + 1;
    if (list->tableBytes + size > kExceptionTableMax) return false;
    list->tableBytes += size;
    list->paths.push_back(std::move(text));
    return true;
  });
}

TextListStatus read_exception_list(const char* path, ExceptionList* list) {
  return read_named(path, [list](const host::ByteSource& s) { return parse_exception_list(s, list); });
}

TextListStatus read_certification_list(const char* path, CertificationList* list) {
  return read_named(path,
                    [list](const host::ByteSource& s) { return parse_certification_list(s, list); });
}

// An empty list answers at once, without building any path. bare is the name alone in the lists'
// form.
bool is_excepted(const ExceptionList& list, const char* directory, const char* name) {
  if (list.entries.empty()) return false;
  const std::string full = full_path(directory, name);
  const std::string bare = full_path("", name);
  return std::any_of(list.entries.begin(), list.entries.end(),
                     [&](const ExceptionList::Entry& e) { return matches(e, full, bare); });
}

bool is_certified_exception(const CertificationList& list, const char* directory,
                            const char* name) {
  // A certification matches only the exact full path, drive included.
  if (list.paths.empty()) return false;
  const std::string full = full_path(directory, name);
  return std::find(list.paths.begin(), list.paths.end(), full) != list.paths.end();
}

}  // namespace scan
