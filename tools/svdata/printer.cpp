// A data set written as source text (the form parseSource reads).
#include <cstdio>
#include <map>

#include "tools/svdata/dataset.h"

namespace svdata {
namespace {

// Each byte becomes a space and two uppercase hex digits, so {0x0A, 0xFF} gives " 0A FF"; the
// leading space separates the list from the keyword the caller writes before it.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, " %02X", b);
    out += pair;
  }
  return out;
}

// Puts a backslash before each double quote or backslash, so a name such as a"b prints as "a\"b"
// and can be read back unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void printSignature(std::string& out, const Signature& s) {
  out += std::string("  ") + (s.kind == SignatureKind::kFile ? "file" : "skeleton") + hex(s.bytes) +
         "\n";
  for (const SubPattern& sub : s.subs) {
    // A gap of 100 or more prints as a range from zero: gap 103 gives "0..3", while gap 7 stays
    // "7".
    std::string gap =
        sub.gap < 100 ? std::to_string(sub.gap) : "0.." + std::to_string(sub.gap - 100);
    out += "    sub " + gap + ":" + hex(sub.bytes) + "\n";
  }
}

void printRemoval(std::string& out, const Virus& v) {
  out += "  remove";
  // Fields equal to zero are left out; field 9 prints as two hex digits and the others as decimal.
  for (int f = 0; f < 10; ++f) {
    if (v.removal[f] == 0) continue;
    char value[16];
    std::snprintf(value, sizeof value, f == 9 ? "0x%02X" : "%d", v.removal[f]);
    out += std::string(" ") + kRemovalFields[f] + "=" + value;
  }
  // The method field is written even when it is zero, so every remove line names a method.
  if (v.removal[9] == 0) out += " method=0";
  out += "\n";
}

// First bytes (a representative with bits 3-5 clear) allowed before b.
std::string firstList(const std::vector<uint8_t>& map, int b) {
  std::string out;
  char item[4];
  for (int a = 0; a < 256; ++a) {
    // Only the 32 first bytes with bits 3-5 (mask 0x38) clear are tried: 00-07, 40-47, 80-87 and
    // C0-C7.
    if ((a & 0x38) != 0) continue;
    size_t at = mapByte(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    // An index at or past the map's end counts as not allowed, so a short map yields empty lists.
    if (at < map.size() && (map[at] & mapBit(static_cast<uint8_t>(a)))) {
      std::snprintf(item, sizeof item, "%02X", a);
      // Items are joined by commas, so all 32 give 32*2 + 31 = 95 characters, the length the
      // return compares against.
      out += (out.empty() ? "" : ",") + std::string(item);
    }
  }
  // All 32 representatives: every first byte.
  return out.size() == 32 * 3 - 1 ? "*" : out;
}

void printMap(std::string& out, const TransitionMap& m) {
  out += "transition " + std::to_string(m.value);
  // The length is printed only when it differs from 1024.
  if (m.map.size() != 1024) out += " length " + std::to_string(m.map.size());
  out += "\n";
  // Runs of following bytes that share the same set of first bytes.
  for (int b = 0; b < 256;) {
    std::string first = firstList(m.map, b);
    // The run grows while the next byte has the same first list; if 41 through 5A share one, a
    // single "allow ... > 41-5A" line covers them.
    int end = b;
    while (end + 1 < 256 && firstList(m.map, end + 1) == first) ++end;
    // Bytes that allow no first byte print nothing, but they still end the run before them.
    if (!first.empty()) {
      char next[8];
      std::snprintf(next, sizeof next, b == end ? "%02X" : "%02X-%02X", b, end);
      out += "  allow " + first + " > " + next + "\n";
    }
    b = end + 1;
  }
}

}  // namespace

std::string printSource(const DataSet& set) {
  char version[32];
  std::snprintf(version, sizeof version, "version %u.%02u\n", set.major, set.minor);
  std::string out = version;
  // A key length of 5 is left out; any other value is printed.
  if (set.keyLength != 5) out += "keylength " + std::to_string(set.keyLength) + "\n";
  std::multimap<uint16_t, const Signature*> byId;
  // The multimap keeps every signature of an id, with ids in ascending order, so equal_range finds
  // all of a virus's signatures.
  for (const Signature& s : set.signatures) byId.emplace(s.id, &s);
  auto printVirus = [&](const Virus& v) {
    out += "\nvirus " + std::to_string(v.id) + " " + quoted(v.name) + "\n";
    if (v.info != 0) out += "  info " + std::to_string(v.info) + "\n";
    auto [from, to] = byId.equal_range(v.id);
    for (auto it = from; it != to; ++it) printSignature(out, *it->second);
    if (v.hasRemoval) printRemoval(out, v);
  };
  for (const Virus& v : set.viruses) printVirus(v);
  // Signatures whose id has no name still round-trip, under the name "?".
  for (const auto& [id, s] : byId) {
    bool named = false;
    for (const Virus& v : set.viruses) named = named || v.id == id;
    // lower_bound matches only the first signature of an id, so a nameless id prints one "?" virus
    // holding all its signatures.
    if (!named && (byId.lower_bound(id)->second == s)) printVirus(Virus{id, "?", 0, false, {}, ""});
  }
  for (const TransitionMap& m : set.maps) {
    out += "\n";
    printMap(out, m);
  }
  return out;
}

}  // namespace svdata
