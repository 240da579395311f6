// Compiler of the external virus information file.
#include "scan/signatures/ext_file.h"

#include <cstring>
#include <new>

#include "scan/signatures/virus_list.h"

namespace scan {

namespace {

struct ErrorText {
  ExtError error;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {ExtError::kNone, ""},
    {ExtError::kSomethingWrong, "something wrong or missing"},
    {ExtError::kOddHexDigits, "an odd number of Hex digits"},
    {ExtError::kOver200HexDigits, "over 200 hex digits"},
    {ExtError::kStartsWith00, "a hex string starting with 00"},
    {ExtError::kOver50Skips, "over 50 '?' in a row"},
    {ExtError::kSkipAfterGap, "a '?' right after a '*' (Put it in front instead)"},
    {ExtError::kNumberTooBig, "a number that's too big"},
    {ExtError::kOpenMissing, "a '(' missing"},
    {ExtError::kCloseMissing, "a ')' missing"},
    {ExtError::kTwoGaps, "two '*'s in a row"},
    {ExtError::kGapAtEnd, "a '*' at the end"},
    {ExtError::kExpandedOver128, "an expanded byte count that is over 128"},
    {ExtError::kTooComplicated, "a hex string that's too complicated"},
    {ExtError::kBadHexDigit, "a bad hex digit or a missing \""},
    {ExtError::kTooManySignatures, "too many virus signatures"},
    {ExtError::kLineTooLong, "a line that is too long"},
};
// Checked at compile time so ext_error_text can index kErrorTexts directly by the enum's value; an
// ExtError added without its text in the same place stops the build.
constexpr bool texts_in_order() {
  for (size_t i = 0; i < std::size(kErrorTexts); ++i) {
    if (static_cast<size_t>(kErrorTexts[i].error) != i) return false;
  }
  return true;
}
static_assert(texts_in_order(), "one text per error, in the order of ExtError");

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
bool is_separator(uint8_t c) { return is_blank(c) || c == ','; }

// Or-ing 0x20 folds 'A'..'F' onto 'a'..'f', so 'C' (0x43) becomes 'c' and gives 12; any other
// character gives -1.
int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<uint8_t>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One line's compilation: i is the character being examined.
struct LineCompiler {
  const uint8_t* line;
  size_t length;
  ExtWriter& out;
  LineCompiler(const uint8_t* l, size_t n, ExtWriter& w) : line(l), length(n), out(w) {}
  size_t i = 0;
  // pieces counts the pieces emitted, expanded the bytes the pattern spans, and after_gap holds
  // right after a '*' until a hex string clears it.
  int pieces = 0;
  int expanded = 0;
  bool after_gap = false;
  ExtLineResult result;

  // The column is 1-based; returning false lets every caller write return fail(...).
  bool fail(ExtError error) {
    result.error = error;
    result.column = static_cast<int>(i) + 1;
    return false;
  }
  bool emit(uint8_t byte) { return out.emit(byte) || fail(ExtError::kTooManySignatures); }
  // Past the end this gives 0, so tests such as at() != '(' fail without reading beyond the line.
  uint8_t at() const { return i < length ? line[i] : 0; }
  void skip_separators() {
    while (i < length && is_separator(line[i])) ++i;
  }
  void skip_blanks() {
    while (i < length && is_blank(line[i])) ++i;
  }

  // A count byte is reserved first and filled in at the end; each pair of digits becomes one byte
  // plus kPatternBias, and separators between digits are passed over, so "B8 4C" and "B84C" both
  // give count 2 and the same two bytes.
  bool hex_string(bool first) {
    const size_t count_at = out.used;
    if (!emit(0)) return false;
    int digits = 0;
    int high = -1;
    while (i < length) {
      const int v = hex_value(line[i]);
      if (v < 0 && !is_separator(line[i])) break;
      if (v >= 0 && high < 0) {
        high = v;
      } else if (v >= 0) {
        if (!emit(static_cast<uint8_t>((high << 4 | v) + kPatternBias))) return false;
        high = -1;
      }
      digits += v >= 0;
      ++i;
    }
    // The digits are checked after they have been emitted; compile_ext_line drops the partial
    // entry on this failure.
    if (digits % 2 != 0) return fail(ExtError::kOddHexDigits);
    if (digits > kExtHexDigitsMax) return fail(ExtError::kOver200HexDigits);
    // The caller calls this only on a hex digit and an odd count has already failed, so at least
    // one byte follows count_at; a biased 00 equals kPatternBias.
    if (first && out.bytes[count_at + 1] == kPatternBias) return fail(ExtError::kStartsWith00);
    out.bytes[count_at] = static_cast<uint8_t>(digits / 2);
    ++pieces;
    expanded += digits / 2;
    after_gap = false;
    return true;
  }

  // Only '?' is counted, separators inside the run are passed over: "? ? ?" gives run 3 and the
  // byte kSkipBase + 3.
  bool skip_run() {
    if (after_gap) return fail(ExtError::kSkipAfterGap);
    int run = 0;
    while (i < length && (line[i] == '?' || is_separator(line[i]))) run += line[i++] == '?';
    if (run > kExtSkipRunMax) return fail(ExtError::kOver50Skips);
    ++pieces;
    expanded += run;
    return emit(static_cast<uint8_t>(kSkipBase + run));
  }

  // *(n): a gap of 0 to n bytes.  A gap of 0 is no gap at all and emits
  // nothing, but still counts as a '*' for the rules about what follows.
  bool gap() {
    if (after_gap) return fail(ExtError::kTwoGaps);
    ++i;
    skip_blanks();
    if (at() != '(') return fail(ExtError::kOpenMissing);
    ++i;
    skip_blanks();
    int n = 0;
    while (i < length && line[i] >= '0' && line[i] <= '9') {
      // Digits stop adding to n once it passes kExtGapMax, so a long number cannot overflow and is
      // reported as kNumberTooBig.
      if (n <= kExtGapMax) n = n * 10 + (line[i] - '0');
      ++i;
    }
    skip_blanks();
    if (n > kExtGapMax) return fail(ExtError::kNumberTooBig);
    if (at() != ')') return fail(ExtError::kCloseMissing);
    ++i;
    after_gap = true;
    expanded += n;
    if (n == 0) return true;
    ++pieces;
    return emit(static_cast<uint8_t>(kGapBase + n));
  }

  // head is where pattern() reserved the length and piece-count bytes; size counts from there,
  // those two bytes included. The final ++i steps over the closing quote so the name starts after
  // it.
  bool close(size_t head) {
    const size_t size = out.used - head;
    if (after_gap) return fail(ExtError::kGapAtEnd);
    if (size + 2 >= 256 || expanded > kExtExpandedMax) return fail(ExtError::kExpandedOver128);
    if (pieces > kExtPiecesMax) return fail(ExtError::kTooComplicated);
    out.bytes[head] = static_cast<uint8_t>(size);
    out.bytes[head + 1] = static_cast<uint8_t>(pieces);
    ++i;
    return true;
  }

  // The pattern after its opening quote; it must begin with a hex string,
  // since the matcher indexes every pattern by its first literal byte.
  bool pattern() {
    const size_t head = out.used;
    if (!emit(0) || !emit(0)) return false;
    // Only the first piece must be a hex string; reaching the line's end without the closing quote
    // falls under kBadHexDigit, whose text names the missing quote.
    for (bool first = true;; first = false) {
      skip_separators();
      const uint8_t c = at();
      if (i >= length) return fail(ExtError::kBadHexDigit);
      if (first && hex_value(c) < 0) return fail(ExtError::kSomethingWrong);
      bool ok = true;
      if (hex_value(c) >= 0) {
        ok = hex_string(first);
      } else if (c == '?') {
        ok = skip_run();
      } else if (c == '*') {
        ok = gap();
      } else if (c == '"') {
        return close(head);
      } else {
        return fail(ExtError::kBadHexDigit);
      }
      if (!ok) return false;
    }
  }

  // The rest of the line, trailing blanks included, becomes the name with a zero after it; an
  // empty name emits just the zero.
  bool name() {
    skip_separators();
    for (; i < length; ++i) {
      if (!emit(line[i])) return false;
    }
    return emit(0);
  }

  // A blank line or one starting with '#' yields neither a signature nor an error.
  void run() {
    skip_separators();
    if (i >= length || line[i] == '#') return;
    if (line[i] != '"') {
      fail(ExtError::kSomethingWrong);
      return;
    }
    ++i;
    result.signature = pattern() && name();
  }
};

// Reads lines of at most kExtLineMax characters.  A CR before the line
// feed is not part of the line; a 0x1A ends the file, as DOS editors end
// their texts with one.
struct LineReader {
  explicit LineReader(std::FILE* f) : stream(f) {}
  std::FILE* stream;
  bool ended = false;

  // 1: a line; 0: end of file; -1: a line too long.
  int next(uint8_t (&buffer)[kExtLineMax + 1], size_t& length) {
    length = 0;
    if (ended) return 0;
    // any tells whether this call read anything, so an end of file right after a line feed gives
    // 0, while a lone line feed gives an empty line (1).
    for (bool any = false;; any = true) {
      const int c = std::getc(stream);
      if (c == EOF || c == 0x1A) {
        ended = true;
        if (!any) return 0;
        break;
      }
      if (c == '\n') break;
      if (length == sizeof buffer) return -1;
      buffer[length++] = static_cast<uint8_t>(c);
    }
    if (length > 0 && buffer[length - 1] == '\r') --length;
    return length > kExtLineMax ? -1 : 1;
  }
};

}  // namespace

const char* ext_error_text(ExtError error) { return kErrorTexts[static_cast<size_t>(error)].text; }

// On an error the writer goes back to start, so a half-compiled entry never stays in the output.
ExtLineResult compile_ext_line(const uint8_t* line, size_t length, ExtWriter& out) {
  // A line ends at a zero byte: a name is a zero-terminated text, and
  // everything after one would be lost from it.
  if (const void* zero = std::memchr(line, 0, length)) {
    length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - line);
  }
  const size_t start = out.used;
  LineCompiler compiler(line, length, out);
  compiler.run();
  if (compiler.result.error != ExtError::kNone) out.used = start;
  return compiler.result;
}

// Entries are compiled into a work area of kExtBufferSize and only writer.used bytes are copied
// out, so out holds just what was compiled.
int read_ext_file(std::FILE* stream, ExtBuffer& out, ExtFailure& failure) {
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kExtBufferSize]);
  if (!work) return kOutOfMemory;
  ExtWriter writer{work.get(), kExtBufferSize};
  LineReader reader(stream);
  uint8_t line[kExtLineMax + 1];
  size_t length = 0;
  long line_number = 0;
  int count = 0;
  for (;;) {
    size_t read = 0;
    const int rc = reader.next(line, read);
    if (rc == 0) break;
    length = read;
    ++line_number;
    if (rc < 0) {
      // No column or text: format_ext_failure prints its own message for this error.
      failure = {ExtError::kLineTooLong, line_number, 0, {}};
      return -1;
    }
    const ExtLineResult result = compile_ext_line(line, length, writer);
    if (result.error != ExtError::kNone) {
      failure = {result.error, line_number, result.column, std::string(line, line + length)};
      return -1;
    }
    count += result.signature;
  }
  if (!writer.emit(kExtEnd)) {
    failure = {ExtError::kTooManySignatures, line_number, static_cast<int>(length) + 1,
               std::string(line, line + length)};
    return -1;
  }
  out.bytes.reset(new (std::nothrow) uint8_t[writer.used]);
  if (!out.bytes) return kOutOfMemory;
  std::memcpy(out.bytes.get(), work.get(), writer.used);
  out.size = writer.used;
  return count;
}

std::string format_ext_failure(const ExtFailure& failure, const char* file_name) {
  char text[1024];
  if (failure.error == ExtError::kLineTooLong) {
    std::snprintf(text, sizeof text,
                  "line %ld of file %s is too long.\n"
                  "The longest line that I can understand is %u characters long.\n",
                  failure.line, file_name, static_cast<unsigned>(kExtLineMax));
    return text;
  }
  std::string report;
  std::snprintf(text, sizeof text,
                "Sorry, I don't understand line %d of file %s.\nI got lost near character %d.\n",
                static_cast<int>(failure.line), file_name, failure.column);
  report += text;
  report += "There seems to be ";
  report += ext_error_text(failure.error);
  report += " here.\n";
  // The prefix "%5d: " is seven characters and the next line six spaces plus column more, so the
  // single caret (the one character %.*s takes) sits under the failing character: column 3 puts it
  // ninth space on, at the line's third character.
  std::snprintf(text, sizeof text, "%5d: %s\n      %*s%.*shere, I think.\n",
                static_cast<int>(failure.line), failure.text.c_str(), failure.column, "", 1,
                "^^^^^^^^^^");
  report += text;
  return report;
}

}  // namespace scan
