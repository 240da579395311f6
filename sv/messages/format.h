// Positional argument marks and conversions of message texts (shared by the
// display routine and the message-file loader, which accepts a translated
// text only when it consumes its arguments the way the built-in text does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/core/limits.h"

namespace sv {

// Copies text (at most kMaxMessageText characters) into out and resolves the
// marks: for the k-th valid mark "^n%...^" the carets and digits are removed
// and slots[k] = n.  A caret that does not start a valid mark stays as it is.
// Returns the number of slots filled (at most kMaxMessageArgs).
int resolveMarks(const char* text, char* out, size_t outSize, uint8_t slots[kMaxMessageArgs]);

// Argument kinds of conversions.
enum class ArgumentKind : uint8_t { kText, kInteger, kUnsigned, kFloat, kChar, kUnknown };

struct Conversion {
  size_t length = 0;  // characters of the conversion in the text, '%' included
  ArgumentKind kind = ArgumentKind::kUnknown;
  char format[24] = {};  // a safe printf format for exactly one argument
};

// Parses the conversion that starts at the '%' in at: the '%', every following
// character below ':', an optional h, l or L, and the conversion character.
Conversion parseConversion(const char* at);

// true when both texts, with their marks resolved, take the same argument
// of the same kind in every conversion.
bool sameConversions(const char* builtin, const char* other);

}  // namespace sv
