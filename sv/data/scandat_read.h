// Reading scan.dat's blocks and records from a byte cursor, for sv's loader
// and for svdata's dump (the layout is in scandat_format.h).  The readers
// check every length and count; what to do with a block or record, and
// which faults end a load, is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"
#include "sv/data/scandat_format.h"

namespace sv::scandat {

enum class Lead {
  kFound,     // the cursor is at the block's CRC field
  kEnd,       // no bytes left where a block would start
  kBadMagic,  // fewer than the magic's bytes, or other bytes
  kCut,       // the file ends inside the lead or the free text
};
// A block's lead: the magic, 4 free bytes, free text up to and including
// the byte 26.
Lead readLead(host::ByteCursor& c);

// The fixed fields after the CRC, in file order.
struct BlockFields {
  uint16_t type = 0;
  uint32_t created = 0;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t count = 0;
  uint32_t estimate = 0;
  uint16_t keyLength = 0;
  int fieldsRead = 0;  // how many of them the file held
};
inline constexpr int kThroughVersion = 4;   // type, time, major, minor
inline constexpr int kThroughEstimate = 6;  // ... count, estimate
inline constexpr int kAllFields = 7;        // ... key length
void readBlockFields(host::ByteCursor& c, BlockFields& fields);

struct SubPatternRecord {
  uint8_t length = 0;
  uint8_t gap = 0;
  uint8_t bytes[kMaxSubPatternBytes] = {};
};

struct Record {
  uint16_t length = 0;  // of the record's bytes (the low 7 bits in file and skeleton blocks)
  uint16_t id = 0;
  uint16_t subCount = 0;  // signatures of types 0-2 only
  SubPatternRecord subs[kMaxSubPatternCount];
};

enum class RecordRead {
  kRecord,
  kBlockEnd,      // a length of 0: another block follows
  kFileEnd,       // no bytes left where a record would start
  kCut,           // the file ends inside the record
  kTooLong,       // the record's bytes do not fit the caller's buffer
  kExtraTooLong,  // more than kMaxExtraLength extra bytes
  kTooManySubs,   // more than kMaxSubPatternCount sub-patterns
  kSubTooLong,    // a sub-pattern of more than kMaxSubPatternBytes
};
// One record of a block of a known type (0-4).  Its bytes go to bytes
// (capacity bytes; a record must be shorter), unscrambled.
RecordRead readRecord(host::ByteCursor& c, uint16_t type, uint8_t* bytes, size_t capacity,
                      Record& record);

}  // namespace sv::scandat
