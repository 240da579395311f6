// printf conversions of message texts: a loaded text replaces a built-in
// one only when both take the same arguments, so a message file can never
// make a format read an argument that is not there.
#include <cstring>
#include <string>

#include "scan/messages/messages.h"

namespace scan {
namespace {

// The kinds of arguments a format takes, one letter each: 'i' int (and
// each '*'), 'l' long, 's' string, 'f' double, 'p' pointer.  '?' marks a
// conversion no message uses (%n among them), which never matches.
std::string argumentKinds(const char* format) {
  std::string kinds;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    for (; *p != '\0' && (*p == '*' || *p == '.' || (*p >= '0' && *p <= '9')); ++p) {
      if (*p == '*') kinds += 'i';
    }
    bool isLong = false;
    if (*p == 'l') {
      isLong = true;
      ++p;
    }
    if (*p == '\0') return kinds + '?';
    if (std::strchr("diouxXc", *p) != nullptr) {
      kinds += isLong ? 'l' : 'i';
    } else if (*p == 's' && !isLong) {
      kinds += 's';
    } else if (std::strchr("feEgG", *p) != nullptr) {
      kinds += 'f';
    } else if (*p == 'p' && !isLong) {
      kinds += 'p';
    } else {
      kinds += '?';
    }
  }
  return kinds;
}

}  // namespace

bool same_conversions(const char* builtin, const char* text) {
  std::string kinds = argumentKinds(text);
  return kinds.find('?') == std::string::npos && kinds == argumentKinds(builtin);
}

}  // namespace scan
