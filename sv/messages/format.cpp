// Positional marks and conversions of message texts.
#include "sv/messages/format.h"

#include <algorithm>
#include <cstring>

namespace sv {
namespace {

constexpr size_t kMaxNumberDigits = 3;  // width and precision beyond 999 are not kept
constexpr int kMaxConversions = 16;     // per text, for the comparison of two texts

// Conversions such as 'p' or 'n' are unknown; formatLine copies them into the line without reading
// an argument.
ArgumentKind kindOf(char conversion) {
  switch (conversion) {
    case 's':
      return ArgumentKind::kText;
    case 'd':
    case 'i':
      return ArgumentKind::kInteger;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      return ArgumentKind::kUnsigned;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      return ArgumentKind::kFloat;
    case 'c':
      return ArgumentKind::kChar;
    default:
      return ArgumentKind::kUnknown;
  }
}

// Keeps flags, width and precision in printf order and drops everything
// else ('*' and '$' would make printf read arguments it was not given).
size_t copySafeSpec(const char* spec, size_t length, char* out) {
  size_t used = 0;
  int stage = 0;  // 0 flags, 1 width, 2 precision
  size_t digits = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = spec[i];
    bool digit = c >= '0' && c <= '9';
    // The check against '\0' is needed because strchr also finds the terminator of its set.
    if (stage == 0 && std::strchr("-+ #0", c) != nullptr && c != '\0') {
      if (used < 5) out[used++] = c;
      continue;
    }
    if (c == '.' && stage < 2) {
      stage = 2;
      digits = 0;
      out[used++] = c;
      continue;
    }
    // The first digit that is not a flag starts the width. A '0' seen while still in the flag
    // stage counts as a flag.
    if (digit && stage < 2) stage = 1;
    // Digits past the third are dropped, so "%1234d" becomes "%123ld".
    if (digit && digits < kMaxNumberDigits) {
      out[used++] = c;
      ++digits;
    }
  }
  return used;
}

}  // namespace

int resolveMarks(const char* text, char* out, size_t outSize, uint8_t slots[kMaxMessageArgs]) {
  if (outSize == 0) return 0;
  size_t length = std::min({std::strlen(text), kMaxMessageText, outSize - 1});
  std::memcpy(out, text, length);
  out[length] = '\0';
  int filled = 0;
  size_t from = 0;
  while (filled < static_cast<int>(kMaxMessageArgs)) {
    char* open = std::strchr(out + from, '^');
    if (open == nullptr) break;
    char* close = std::strchr(open + 1, '^');
    if (close == nullptr) break;
    char* digit = open + 1;
    unsigned number = 0;
    while (digit < close && *digit >= '0' && *digit <= '9') {
      if (number < 1000) number = number * 10 + static_cast<unsigned>(*digit - '0');
      ++digit;
    }
    // Not a mark: no digits, a zero, digits not followed by '%', or '%' at or past the closing
    // caret. The search resumes just after this caret.
    if (digit == open + 1 || number == 0 || *digit != '%' || digit >= close) {
      from = static_cast<size_t>(open - out) + 1;  // a plain caret
      continue;
    }
    // The closing caret is removed first, because removing "^n" shifts the text and would move
    // close.
    std::memmove(close, close + 1, std::strlen(close + 1) + 1);
    std::memmove(open, digit, std::strlen(digit) + 1);
    slots[filled++] = static_cast<uint8_t>(number > 255 ? 255 : number);
    // The search continues at the conversion itself, now where the opening caret stood. For
    // example, "^2%s^" becomes "%s" with slot 2.
    from = static_cast<size_t>(open - out);
  }
  return filled;
}

Conversion parseConversion(const char* at) {
  Conversion result;
  size_t i = 1;
  while (at[i] != '\0' && static_cast<unsigned char>(at[i]) < ':') ++i;
  size_t specEnd = i;
  if (at[i] == 'h' || at[i] == 'l' || at[i] == 'L') ++i;
  char conversion = at[i];
  // When the text ends inside a conversion, the kind stays kUnknown and the length reaches the
  // terminator.
  if (conversion == '\0') {
    result.length = i;
    return result;
  }
  result.length = i + 1;
  result.kind = kindOf(conversion);
  if (result.kind == ArgumentKind::kUnknown) return result;
  char* out = result.format;
  *out++ = '%';
  out += copySafeSpec(at + 1, specEnd - 1, out);
  bool wide = result.kind == ArgumentKind::kInteger || result.kind == ArgumentKind::kUnsigned;
  if (wide) *out++ = 'l';
  *out++ = result.kind == ArgumentKind::kInteger ? 'd' : conversion;
  *out = '\0';
  return result;
}

namespace {

struct Use {
  uint8_t argument;
  ArgumentKind kind;
  bool operator<(const Use& other) const {
    return argument != other.argument ? argument < other.argument : kind < other.kind;
  }
  bool operator==(const Use& other) const = default;
};

// The (argument, kind) of every conversion of text, or -1 when too many.
int conversionUses(const char* text, Use* uses) {
  char prepared[kLineSize];
  uint8_t slots[kMaxMessageArgs] = {};
  int filled = resolveMarks(text, prepared, sizeof(prepared), slots);
  int count = 0;
  for (const char* at = prepared; *at != '\0';) {
    if (*at != '%') {
      ++at;
      continue;
    }
    if (count == kMaxConversions) return -1;
    Conversion conversion = parseConversion(at);
    // The k-th conversion takes the k-th slot; a conversion without a mark records argument 0.
    uses[count] = {count < filled ? slots[count] : uint8_t{0}, conversion.kind};
    ++count;
    at += conversion.length;
  }
  // Sorting makes the comparison independent of where the conversions stand, so a translation may
  // reorder its marks.
  std::sort(uses, uses + count);
  return count;
}

}  // namespace

bool sameConversions(const char* builtin, const char* other) {
  Use a[kMaxConversions], b[kMaxConversions];
  int countA = conversionUses(builtin, a);
  int countB = conversionUses(other, b);
  // A text with more than kMaxConversions conversions never matches, not even another such text.
  return countA >= 0 && countA == countB && std::equal(a, a + countA, b);
}

}  // namespace sv
