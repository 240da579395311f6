// Import of the benchmark generator's JSON signatures (id, name, hex with
// "??" for any byte) as source text.
//
// A signature "aa bb cc dd ee ff ?? 11 22 33" becomes the primary pattern
// "aa bb cc dd ee ff" and the sub-pattern "11 22 33" with gap 1.  The primary
// pattern is the first run of fixed bytes at least as long as the key length;
// fixed bytes before it are left out (the signature then matches a little
// more widely).  The key length is 5, or the longest run every signature has
// when some signature has no run of 5.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/svdata/dataset.h"

namespace svdata {
namespace {

struct JsonSig {
  long id = 0;
  std::string name;
  std::string hex;
};

// Just enough JSON for the generator's file: objects, arrays, strings,
// numbers and the three words.
struct Json {
  const std::string& s;
  size_t at = 0;
  std::string error;

  void space() {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  }
  bool fail(const std::string& what) {
    if (error.empty()) error = "offset " + std::to_string(at) + ": " + what;
    return false;
  }
  bool string(std::string& out) {
    space();
    if (at >= s.size() || s[at] != '"') return fail("expected a string");
    for (++at; at < s.size() && s[at] != '"'; ++at) {
      if (s[at] == '\\' && ++at >= s.size()) break;
      out += s[at];
    }
    if (at >= s.size()) return fail("unterminated string");
    ++at;
    return true;
  }
  // Skips or reads any value; numbers go to number, strings to text.
  bool value(long* number, std::string* text, std::vector<JsonSig>* sigs, int depth) {
    space();
    if (at >= s.size() || depth > 64) return fail("expected a value");
    char c = s[at];
    if (c == '"') {
      std::string t;
      if (!string(t)) return false;
      if (text) *text = t;
      return true;
    }
    if (c == '{') return object(sigs, depth);
    if (c == '[') return array(sigs, depth);
    size_t start = at;
    while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '-' ||
                             s[at] == '.' || s[at] == '+')) {
      ++at;
    }
    if (at == start) return fail("unexpected character");
    if (number) *number = std::strtol(s.substr(start, at - start).c_str(), nullptr, 10);
    return true;
  }
  bool object(std::vector<JsonSig>* sigs, int depth) {
    ++at;
    JsonSig sig;
    space();
    if (at < s.size() && s[at] == '}') return ++at, true;
    for (;;) {
      std::string key;
      if (!string(key)) return false;
      space();
      if (at >= s.size() || s[at++] != ':') return fail("expected ':'");
      bool ok = key == "id"           ? value(&sig.id, nullptr, nullptr, depth + 1)
                : key == "name"       ? value(nullptr, &sig.name, nullptr, depth + 1)
                : key == "hex"        ? value(nullptr, &sig.hex, nullptr, depth + 1)
                : key == "signatures" ? value(nullptr, nullptr, sigs, depth + 1)
                                      : value(nullptr, nullptr, nullptr, depth + 1);
      if (!ok) return false;
      space();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == '}') break;
      return fail("expected ',' or '}'");
    }
    ++at;
    if (sigs && !sig.hex.empty()) sigs->push_back(sig);
    return true;
  }
  bool array(std::vector<JsonSig>* sigs, int depth) {
    ++at;
    space();
    if (at < s.size() && s[at] == ']') return ++at, true;
    for (;;) {
      if (!value(nullptr, nullptr, sigs, depth + 1)) return false;
      space();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == ']') return ++at, true;
      return fail("expected ',' or ']'");
    }
  }
};

// Runs of fixed bytes and the wildcard count before each run.
struct Run {
  size_t wildcardsBefore = 0;
  std::string hex;  // pairs
};

bool splitRuns(const std::string& hex, std::vector<Run>& runs) {
  if (hex.size() % 2 != 0) return false;
  Run current;
  for (size_t i = 0; i < hex.size(); i += 2) {
    std::string pair = hex.substr(i, 2);
    if (pair == "??") {
      if (!current.hex.empty()) runs.push_back(current), current = Run{};
      ++current.wildcardsBefore;
    } else if (std::isxdigit(static_cast<unsigned char>(pair[0])) &&
               std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      current.hex += pair;
    } else {
      return false;
    }
  }
  if (!current.hex.empty()) runs.push_back(current);
  return !runs.empty();
}

std::string spaced(const std::string& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); i += 2) out += " " + pairs.substr(i, 2);
  return out;
}

}  // namespace

bool importJson(const std::string& json, std::string& source, std::string& err) {
  std::vector<JsonSig> sigs;
  Json parser{json, 0, ""};
  if (!parser.value(nullptr, nullptr, &sigs, 0)) return err = "json: " + parser.error, false;
  std::vector<std::vector<Run>> all(sigs.size());
  size_t keyLength = 5;
  for (size_t i = 0; i < sigs.size(); ++i) {
    if (!splitRuns(sigs[i].hex, all[i]) || sigs[i].id < 1 || sigs[i].id > 65535) {
      return err = "json: signature " + std::to_string(sigs[i].id) + " is not usable", false;
    }
    size_t longest = 0;
    for (const Run& r : all[i]) longest = std::max(longest, r.hex.size() / 2);
    keyLength = std::min(keyLength, longest);
  }
  source = "# imported from the benchmark generator's JSON\nkeylength " +
           std::to_string(keyLength) + "\n";
  for (size_t i = 0; i < sigs.size(); ++i) {
    size_t primary = 0;
    while (all[i][primary].hex.size() / 2 < keyLength) ++primary;
    std::string name;
    for (char c : sigs[i].name) name += (c == '"' || c == '\\') ? '_' : c;
    source += "\nvirus " + std::to_string(sigs[i].id) + " \"" + name + "\"\n";
    source += "  file" + spaced(all[i][primary].hex) + "\n";
    for (size_t r = primary + 1; r < all[i].size(); ++r) {
      source += "    sub " + std::to_string(all[i][r].wildcardsBefore) + ":" +
                spaced(all[i][r].hex) + "\n";
    }
  }
  return true;
}

}  // namespace svdata
