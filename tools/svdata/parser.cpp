// The source text of a data set (see README.md): one directive per line.
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tools/svdata/dataset.h"
#include "sv/data/scandat_format.h"

namespace svdata {
namespace {

// column is the byte offset in the line where the word starts (the opening quote for quoted text);
// fail uses it to place the caret.
struct Token {
  std::string text;
  size_t column = 0;
  bool quoted = false;
};

// Holds the state carried from line to line within one source file; set and err are the caller's,
// so several files add to the same data set and message text.
struct Parser {
  std::string fileName;
  int lineNumber = 0;
  std::string line;
  DataSet& set;
  std::string& err;
  int virus = -1;      // index of the virus the lines belong to
  // Reset to -1 by virus and transition lines, so sub lines cannot attach to a signature of an
  // earlier virus.
  int signature = -1;  // index of the last signature of that virus
  int map = -1;        // index of the transition map the lines belong to
  // After a faulty line, the lines that belong under it are skipped rather
  // than reported again: 'virus' (its lines), 'sig' (sub lines), 'map'.
  std::string broken;

  // Appends rather than replaces, so errors from many lines and files pile up. It always returns
  // false, so callers can write 'return p.fail(...)'.
  bool fail(size_t column, const std::string& message) {
    err += fileName + ":" + std::to_string(lineNumber) + ": " + message + "\n";
    err += line + "\n" + std::string(column, ' ') + "^\n";
    return false;
  }
};

// Splits a line into words; a double-quoted text (with \" and \\) is one
// word; '#' outside quotes starts a comment.  false on an open quote.
bool tokenize(Parser& p, std::vector<Token>& out) {
  const std::string& s = p.line;
  size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s[i] == '#') {
      break;
    } else if (s[i] == '"') {
      Token t{"", i, true};
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        t.text += s[i];
      }
      if (i >= s.size()) return p.fail(t.column, "missing closing quote");
      ++i;
      out.push_back(t);
    } else {
      Token t{"", i, false};
      // Unquoted words also stop at '#', so "ab#c" is the word "ab" followed by a comment.
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '#') {
        t.text += s[i++];
      }
      out.push_back(t);
    }
  }
  return true;
}

// Decimal or 0x hexadecimal, optionally negative, within [lo, hi].
bool number(const std::string& text, long lo, long hi, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets "0x1F" read as 31. The isspace test rejects a leading space, which strtol would
  // otherwise skip.
  value = std::strtol(text.c_str(), &end, 0);
  return *end == '\0' && value >= lo && value <= hi && !std::isspace(text[0]);
}

// Every word from 'from' on must be an even number of hex digits; "a1b2" adds two bytes. Bytes are
// appended to out.
bool hexBytes(Parser& p, const std::vector<Token>& words, size_t from, std::vector<uint8_t>& out) {
  for (size_t w = from; w < words.size(); ++w) {
    const std::string& t = words[w].text;
    if (words[w].quoted || t.size() % 2 != 0) {
      return p.fail(words[w].column, "expected hex bytes (pairs of hex digits)");
    }
    for (size_t i = 0; i < t.size(); i += 2) {
      if (!std::isxdigit(static_cast<unsigned char>(t[i])) ||
          !std::isxdigit(static_cast<unsigned char>(t[i + 1]))) {
        // Adding i places the caret under the faulty pair within the word.
        return p.fail(words[w].column + i, "not a hex digit");
      }
      out.push_back(static_cast<uint8_t>(std::stoul(t.substr(i, 2), nullptr, 16)));
    }
  }
  // An empty list is reported at the end of the line.
  if (out.empty()) return p.fail(p.line.size(), "expected hex bytes");
  return true;
}

bool needWords(Parser& p, const std::vector<Token>& words, size_t count, const char* usage) {
  if (words.size() == count) return true;
  // Extra words put the caret at the first extra one; missing words put it at the end of the line.
  size_t column = words.size() > count ? words[count].column : p.line.size();
  return p.fail(column, std::string("expected: ") + usage);
}

bool parseVersion(Parser& p, const std::vector<Token>& words) {
  if (!needWords(p, words, 2, "version MAJOR.MINOR")) return false;
  const std::string& t = words[1].text;
  size_t dot = t.find('.');
  long major = 0, minor = 0;
  // dot + 3 == size requires exactly two characters after the dot. The isdigit test rejects a sign
  // in them, so "2.07" gives major 2 and minor 7.
  if (dot == std::string::npos || dot + 3 != t.size() ||
      !number(t.substr(0, dot), 0, 65535, major) ||
      !std::isdigit(static_cast<unsigned char>(t[dot + 1])) ||
      !number(t.substr(dot + 1), 0, 99, minor)) {
    return p.fail(words[1].column, "expected a version such as 2.07 (two digits after the dot)");
  }
  p.set.major = static_cast<uint16_t>(major);
  p.set.minor = static_cast<uint16_t>(minor);
  return true;
}

bool parseKeyLength(Parser& p, const std::vector<Token>& words) {
  long value = 0;
  if (!needWords(p, words, 2, "keylength N")) return false;
  if (!number(words[1].text, 1, 127, value))
    return p.fail(words[1].column, "key length must be 1-127");
  p.set.keyLength = static_cast<uint16_t>(value);
  return true;
}

bool parseVirus(Parser& p, const std::vector<Token>& words) {
  long id = 0;
  if (!needWords(p, words, 3, "virus ID \"NAME\"")) return false;
  if (!number(words[1].text, 1, 65535, id))
    return p.fail(words[1].column, "virus id must be 1-65535");
  if (!words[2].quoted) return p.fail(words[2].column, "the name must be in double quotes");
  const std::string& name = words[2].text;
  if (name.empty() || name.size() > 200)
    return p.fail(words[2].column, "the name must have 1-200 characters");
  // names.dat holds one name per low 15 bits: 5 and 32773 would share it.
  const uint32_t key = sv::scandat::nameKey(static_cast<uint16_t>(id));
  // Rejects an id that is already used and any id whose name key (its low 15 bits) matches an
  // earlier one.
  for (const Virus& v : p.set.viruses) {
    if (v.id == id)
      return p.fail(words[1].column,
                    "virus id " + std::to_string(id) + " already used at " + v.origin);
    if (sv::scandat::nameKey(v.id) == key)
      return p.fail(words[1].column, "virus id " + std::to_string(id) +
                                         " names the same entry as id " + std::to_string(v.id) +
                                         " at " + v.origin + " (the low 15 bits select the name)");
  }
  Virus v;
  v.id = static_cast<uint16_t>(id);
  v.name = name;
  // origin is "file:line" and is used later by checkDataSet messages.
  v.origin = p.fileName + ":" + std::to_string(p.lineNumber);
  p.set.viruses.push_back(v);
  p.virus = static_cast<int>(p.set.viruses.size()) - 1;
  // A new virus drops the current signature and map, so sub and allow lines cannot reach back to
  // earlier entries.
  p.signature = -1;
  p.map = -1;
  return true;
}

bool parseInfo(Parser& p, const std::vector<Token>& words) {
  long value = 0;
  if (p.virus < 0) return p.fail(words[0].column, "'info' belongs under a 'virus' line");
  if (!needWords(p, words, 2, "info N")) return false;
  if (!number(words[1].text, 0, 65535, value))
    return p.fail(words[1].column, "info must be 0-65535");
  p.set.viruses[p.virus].info = static_cast<uint16_t>(value);
  return true;
}

bool parseSignature(Parser& p, const std::vector<Token>& words, SignatureKind kind) {
  if (p.virus < 0) return p.fail(words[0].column, "a signature belongs under a 'virus' line");
  Signature s;
  s.kind = kind;
  // The signature takes the id of the virus it stands under.
  s.id = p.set.viruses[p.virus].id;
  s.origin = p.fileName + ":" + std::to_string(p.lineNumber);
  if (!hexBytes(p, words, 1, s.bytes)) return false;
  if (s.bytes.size() > sv::scandat::kSignatureLengthMask) {
    return p.fail(words[1].column, "a signature has at most 127 bytes");
  }
  // The signature is stored only after it passes every check; on failure, p.signature still names
  // the previous one, which is why parseLine skips the sub lines that follow.
  p.set.signatures.push_back(s);
  p.signature = static_cast<int>(p.set.signatures.size()) - 1;
  return true;
}

// "N" exactly N bytes on (0-99); "0..N" anywhere 0 to N bytes on (0-155).
bool parseGap(Parser& p, const std::string& text, size_t column, uint8_t& gap) {
  long value = 0;
  // A prefix test. "0..20" is stored as 120 and "20" as 20, the encoding SubPattern reads.
  if (text.rfind("0..", 0) == 0) {
    if (!number(text.substr(3), 0, 155, value))
      return p.fail(column, "a gap range is 0..N with N 0-155");
    gap = static_cast<uint8_t>(100 + value);
    return true;
  }
  if (!number(text, 0, 99, value)) return p.fail(column, "a gap is N (0-99) or 0..N (N 0-155)");
  gap = static_cast<uint8_t>(value);
  return true;
}

bool parseSub(Parser& p, std::vector<Token>& words) {
  if (p.signature < 0)
    return p.fail(words[0].column, "'sub' belongs under a 'file' or 'skeleton' line");
  if (words.size() < 2) return p.fail(p.line.size(), "expected: sub GAP: HEX...");
  // The gap word ends with ':' or is followed by a lone ':'.
  Token gapWord = words[1];
  // Both "sub 3: aa bb" and "sub 3 : aa bb" are accepted; "sub 3 :aa" fails because the lone ':'
  // must be a word of its own.
  size_t hexFrom = 2;
  if (!gapWord.text.empty() && gapWord.text.back() == ':') {
    gapWord.text.pop_back();
  } else if (words.size() > 2 && words[2].text == ":") {
    hexFrom = 3;
  } else {
    // The caret goes just after the gap word, where the ':' was expected.
    return p.fail(gapWord.column + gapWord.text.size(), "expected ':' after the gap");
  }
  SubPattern sub;
  if (!parseGap(p, gapWord.text, gapWord.column, sub.gap)) return false;
  if (!hexBytes(p, words, hexFrom, sub.bytes)) return false;
  if (sub.bytes.size() > sv::scandat::kMaxSubPatternBytes) {
    return p.fail(words[hexFrom].column, "a sub-pattern has at most 50 bytes");
  }
  Signature& s = p.set.signatures[p.signature];
  // The count is checked after the bytes are parsed; a rejected sub leaves the signature
  // unchanged.
  if (s.subs.size() >= sv::scandat::kMaxSubPatternCount) {
    return p.fail(words[0].column, "a signature has at most 19 sub-patterns");
  }
  s.subs.push_back(sub);
  return true;
}

bool parseRemove(Parser& p, const std::vector<Token>& words) {
  if (p.virus < 0) return p.fail(words[0].column, "'remove' belongs under a 'virus' line");
  Virus& v = p.set.viruses[p.virus];
  if (v.hasRemoval) return p.fail(words[0].column, "this virus already has a removal record");
  if (words.size() < 2) return p.fail(p.line.size(), "expected: remove FIELD=VALUE...");
  // Fields may come in any order, each at most once; fields not given keep 0.
  std::set<int> seen;
  for (size_t w = 1; w < words.size(); ++w) {
    const std::string& t = words[w].text;
    size_t eq = t.find('=');
    int field = -1;
    // The text before '=' must equal a field name exactly; a word without '=' matches none.
    for (int f = 0; f < 10 && eq != std::string::npos; ++f) {
      if (t.compare(0, eq, kRemovalFields[f]) == 0 && eq == std::string(kRemovalFields[f]).size())
        field = f;
    }
    if (field < 0) return p.fail(words[w].column, "unknown removal field (see README.md)");
    if (!seen.insert(field).second) return p.fail(words[w].column, "field given twice");
    long value = 0;
    // -32768 to 65535 lets a field be given as a signed or an unsigned word.
    if (!number(t.substr(eq + 1), -32768, 65535, value)) {
      return p.fail(words[w].column + eq + 1, "a 16-bit value is expected");
    }
    // Fields written before a later word fails stay in the record, but hasRemoval stays false, so
    // writeCleanDat skips the record.
    v.removal[field] = static_cast<int32_t>(value);
  }
  v.hasRemoval = true;
  return true;
}

bool parseTransition(Parser& p, const std::vector<Token>& words) {
  // The default of 1024 covers every pair: mapByte reaches at most 255 * 4 + 3 = 1023.
  long value = 0, length = 1024;
  if (words.size() != 2 && words.size() != 4)
    return needWords(p, words, 2, "transition VALUE [length N]");
  if (!number(words[1].text, -32768, 32767, value))
    return p.fail(words[1].column, "value must be -32768-32767");
  if (words.size() == 4 &&
      (words[2].text != "length" || !number(words[3].text, 1, 16383, length))) {
    return p.fail(words[2].column, "expected: length N (1-16383)");
  }
  TransitionMap m;
  m.value = static_cast<int16_t>(value);
  m.map.assign(static_cast<size_t>(length), 0);
  p.set.maps.push_back(m);
  p.map = static_cast<int>(p.set.maps.size()) - 1;
  // A transition ends the current virus, so info, file and sub lines after it fail until a new
  // virus line.
  p.virus = -1;
  p.signature = -1;
  return true;
}

// "*", "XX" or "XX-YY", comma-separated, into a 256-entry selection.
bool byteList(Parser& p, const Token& word, bool (&selected)[256]) {
  size_t start = 0;
  const std::string& t = word.text;
  // '<=' lets a trailing comma produce an empty item, which then fails as not a byte.
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    std::string item =
        t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    long lo = 0, hi = 0;
    size_t dash = item.find('-');
    // The "0x" prefix makes items read as hex. A single byte must be exactly two digits, so "7"
    // fails. "80-8f" selects 16 bytes, and a reversed range fails because hi must be at least lo.
    bool ok = item == "*" ? (hi = 255, true)
              : dash == std::string::npos
                  ? number("0x" + item, 0, 255, lo) && (hi = lo, item.size() == 2)
                  : number("0x" + item.substr(0, dash), 0, 255, lo) &&
                        number("0x" + item.substr(dash + 1), lo, 255, hi);
    if (!ok) return p.fail(word.column + start, "expected *, a hex byte XX or a range XX-YY");
    for (long b = lo; b <= hi; ++b) selected[b] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool parseAllow(Parser& p, const std::vector<Token>& words) {
  if (p.map < 0) return p.fail(words[0].column, "'allow' belongs under a 'transition' line");
  if (words.size() != 4 || words[2].text != ">") {
    return p.fail(words.size() > 2 ? words[2].column : p.line.size(),
                  "expected: allow FIRST > NEXT");
  }
  bool first[256] = {}, next[256] = {};
  if (!byteList(p, words[1], first) || !byteList(p, words[3], next)) return false;
  std::vector<uint8_t>& map = p.set.maps[p.map].map;
  // Sets the bit for every selected pair. For a = 0x41 and b = 0x10, that is byte 16 * 4 + 1 = 65
  // with bit 0x80 >> 1 = 0x40.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256 && first[a]; ++b) {
      size_t at = mapByte(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
      // A map shorter than 1024 bytes silently ignores pairs that fall past its end.
      if (next[b] && at < map.size()) map[at] |= mapBit(static_cast<uint8_t>(a));
    }
  }
  return true;
}

// Declared ahead because parseLine calls it before its definition.
bool dispatch(Parser& p, std::vector<Token>& words);

bool parseLine(Parser& p) {
  std::vector<Token> words;
  if (!tokenize(p, words)) return false;
  if (words.empty()) return true;
  const std::string& key = words[0].text;
  if (words[0].quoted) return p.fail(words[0].column, "expected a directive");
  bool virusLine = key == "info" || key == "file" || key == "skeleton" || key == "remove";
  // While 'broken' is set, lines that would attach to the failed entry are skipped without
  // messages. A failed virus, signature or transition line leaves p.virus, p.signature or p.map
  // naming the previous entry, so those lines would otherwise land there.
  if ((p.broken == "virus" && (virusLine || key == "sub")) || (p.broken == "sig" && key == "sub") ||
      (p.broken == "map" && key == "allow")) {
    return true;
  }
  bool ok = dispatch(p, words);
  if (key == "virus" || key == "transition" || key == "file" || key == "skeleton") {
    // Only these four directives change 'broken'. Success clears it; failure records which
    // following lines to skip. Under a broken virus, file and skeleton lines are skipped too, so
    // only a virus or transition line clears it.
    p.broken = ok ? "" : key == "virus" ? "virus" : key == "transition" ? "map" : "sig";
  }
  return ok;
}

bool dispatch(Parser& p, std::vector<Token>& words) {
  const std::string& key = words[0].text;
  if (key == "version") return parseVersion(p, words);
  if (key == "keylength") return parseKeyLength(p, words);
  if (key == "virus") return parseVirus(p, words);
  if (key == "info") return parseInfo(p, words);
  if (key == "file") return parseSignature(p, words, SignatureKind::kFile);
  if (key == "skeleton") return parseSignature(p, words, SignatureKind::kSkeleton);
  if (key == "sub") return parseSub(p, words);
  if (key == "remove") return parseRemove(p, words);
  if (key == "transition") return parseTransition(p, words);
  if (key == "allow") return parseAllow(p, words);
  return p.fail(words[0].column, "unknown directive '" + key + "'");
}

}  // namespace

bool parseSource(const std::string& fileName, const std::string& text, DataSet& set,
                 std::string& err) {
  // The braces follow the field order of Parser. The state starts fresh for each file, while set
  // and err keep what earlier files added.
  Parser p{fileName, 0, "", set, err, -1, -1, -1, ""};
  bool ok = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    p.line = text.substr(start, end - start);
    // Drops a CR, so CRLF text gives the same lines and columns as LF text.
    if (!p.line.empty() && p.line.back() == '\r') p.line.pop_back();
    ++p.lineNumber;
    // Parsing continues after a failed line so that one run reports every error.
    if (!parseLine(p)) ok = false;
    // A final newline ends the loop without an extra empty line.
    start = end + 1;
  }
  return ok;
}

bool checkDataSet(const DataSet& set, std::string& err) {
  bool ok = true;
  std::set<std::string> names;
  for (const Virus& v : set.viruses) {
    // Only names that carry a removal record must be unique, since clean.dat keys them by name;
    // two viruses may share a name when at most one of them has a removal record.
    if (v.hasRemoval && !names.insert(v.name).second) {
      err +=
          v.origin + ": another virus of this name has a removal record (clean.dat keys by name)\n";
      ok = false;
    }
  }
  for (const Signature& s : set.signatures) {
    // This check runs here rather than in parseSignature because the keylength line may come after
    // the signatures, or in another source file.
    if (s.bytes.size() < set.keyLength) {
      err += s.origin + ": a signature needs at least the key length (" +
             std::to_string(set.keyLength) + ") bytes\n";
      ok = false;
      continue;
    }
    bool zero = true;
    // Only the first keyLength bytes are tested; zeros later in the pattern are allowed.
    for (size_t i = 0; i < set.keyLength; ++i) zero = zero && s.bytes[i] == 0;
    if (zero) {
      err += s.origin + ": the first " + std::to_string(set.keyLength) +
             " bytes are all zero: such a signature never matches\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace svdata
