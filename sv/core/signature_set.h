// Hashed signature sets and transition maps as the job holds them
// (routines in sv/signatures/signatures.h).
#pragma once

#include <cstdint>

namespace sv {

// A further pattern that must follow a primary match.
struct SubPattern {
  SubPattern* next = nullptr;  // next sub-pattern of the record, data-file order
  uint8_t length = 0;          // at most 50 bytes
  uint8_t gap = 0;             // <100: starts exactly gap bytes on; >=100: 0..gap-100 bytes on
  const uint8_t* bytes = nullptr;
};

// One primary pattern in a bucket chain.
struct SignatureRecord {
  SignatureRecord* next = nullptr;  // chain: ascending bytes, longer prefix first
  SubPattern* subpatterns = nullptr;
  uint16_t length = 0;   // pattern bytes, at least keyLength
  uint16_t virusId = 0;  // returned on a match
  const uint8_t* bytes = nullptr;
};

// Scan index of a finished set: a bit filter on the key sum and the first two
// bytes, and a table of the records' first bytes in chain order (see
// signatures.cpp).  Built once after loading; it never changes the results.
struct SignatureIndex;

struct SignatureSet {
  SignatureRecord** buckets = nullptr;  // bucketCount chain heads, made on first insert
  // Made by signatureSetFinish, dropped by every insertion; without it the
  // scan walks the chains themselves.
  const SignatureIndex* index = nullptr;
  uint16_t count = 0;
  uint16_t keyLength = 5;    // leading bytes summed into the hash key
  uint16_t bucketCount = 0;  // 1200 for both sets
  uint8_t mode = 0;          // 0 file signatures, 1 skeleton signatures
};

// Opcode-pair bitmap deciding whether entry code looks like a decryptor.
struct TransitionMap {
  TransitionMap* next = nullptr;
  int16_t value = 0;  // stored, not used by matching
  uint16_t mapLength = 0;
  const uint8_t* map = nullptr;
};

}  // namespace sv
