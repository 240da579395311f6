// Compiled patterns and small virus lists for the matcher and list tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "scan/signatures/matcher.h"

namespace scan::testing {

struct Piece {
  enum Kind { kLiteral, kGap, kSkip } kind;
  std::string bytes;  // literal: plain bytes
  int count = 0;      // gap maximum or skip length
};
inline Piece lit(std::string bytes) { return {Piece::kLiteral, std::move(bytes), 0}; }
inline Piece gap(int n) { return {Piece::kGap, {}, n}; }
inline Piece skip(int n) { return {Piece::kSkip, {}, n}; }

// Length byte, pc and the pieces, literal bytes biased.
inline std::vector<uint8_t> compile(const std::vector<Piece>& pieces) {
  std::vector<uint8_t> out = {0, static_cast<uint8_t>(pieces.size())};
  for (const Piece& p : pieces) {
    if (p.kind == Piece::kLiteral) {
      out.push_back(static_cast<uint8_t>(p.bytes.size()));
      for (char c : p.bytes) out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) + kPatternBias));
    } else {
      out.push_back(static_cast<uint8_t>((p.kind == Piece::kGap ? kGapBase : kSkipBase) + p.count));
    }
  }
  out[0] = static_cast<uint8_t>(out.size());
  return out;
}

inline std::vector<uint8_t> biased(const std::string& plain) {
  std::vector<uint8_t> out(plain.begin(), plain.end());
  bias_buffer(out.data(), out.size());
  return out;
}

// A virus list whose patterns live as long as it does.
struct TestList {
  std::deque<std::vector<uint8_t>> patterns;
  std::deque<std::string> names;
  std::vector<virus_sig> entries;

  void add(uint32_t flags, const std::vector<Piece>& pieces, std::string name = "T [T]") {
    patterns.push_back(compile(pieces));
    names.push_back(std::move(name));
    entries.push_back({flags, patterns.back().data() + 1, names.back().c_str()});
  }
  virus_sig* list() {
    if (entries.empty() || entries.back().pat != nullptr) entries.push_back({});
    return entries.data();
  }
};

}  // namespace scan::testing
