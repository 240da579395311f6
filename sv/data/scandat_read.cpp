// scan.dat blocks and records from a byte cursor.
#include "sv/data/scandat_read.h"

#include <cstring>

namespace sv::scandat {

// Returns kEnd only when no byte is left. Otherwise it reads up to 13 bytes and checks the magic
// on what it got: with 10 bytes left, the 9 magic bytes match and the result is kCut, while 5
// bytes give kBadMagic.
Lead readLead(host::ByteCursor& c) {
  if (!c.more()) return Lead::kEnd;
  uint8_t lead[kLeadLength];
  size_t got = c.remaining() < kLeadLength ? static_cast<size_t>(c.remaining()) : kLeadLength;
  // A file that cannot be read on counts as ending there.
  if (!c.read(lead, got)) return Lead::kCut;
  if (got < kMagicLength || std::memcmp(lead, kMagic, kMagicLength) != 0) return Lead::kBadMagic;
  if (got < kLeadLength) return Lead::kCut;
  while (c.more()) {
    // Byte 26 is consumed here, so on kFound the cursor stands at the CRC field.
    if (c.u8() == kTextEnd) return Lead::kFound;
  }
  return Lead::kCut;
}

void readBlockFields(host::ByteCursor& c, BlockFields& f) {
  f.fieldsRead = 0;
  // Each field counts only when the cursor still stands after it.
  auto count = [&] { f.fieldsRead += c.ok() ? 1 : 0; };
  // The caller compares fieldsRead with kThroughVersion, kThroughEstimate and kAllFields to see
  // how far the file reached.
  f.type = c.u16(), count();
  f.created = c.u32(), count();
  f.major = c.u16(), count();
  f.minor = c.u16(), count();
  f.count = c.u16(), count();
  f.estimate = c.u32(), count();
  f.keyLength = c.u16(), count();
}

namespace {

RecordRead readSubPatterns(host::ByteCursor& c, Record& r) {
  r.subCount = c.u16();
  if (!c.ok()) return RecordRead::kCut;
  if (r.subCount > kMaxSubPatternCount) return RecordRead::kTooManySubs;
  for (uint16_t i = 0; i < r.subCount; ++i) {
    SubPatternRecord& sub = r.subs[i];
    sub.length = c.u8();
    // A length above 50 would overrun sub.bytes, so it is refused before the read.
    if (c.ok() && sub.length > kMaxSubPatternBytes) return RecordRead::kSubTooLong;
    c.read(sub.bytes, sub.length);
    sub.gap = c.u8();
    c.skip(4);  // not used
    if (!c.ok()) return RecordRead::kCut;
  }
  return RecordRead::kRecord;
}

}  // namespace

RecordRead readRecord(host::ByteCursor& c, uint16_t type, uint8_t* bytes, size_t capacity,
                      Record& r) {
  if (!c.more()) return c.ok() ? RecordRead::kFileEnd : RecordRead::kCut;
  r.length = c.u16();
  r.subCount = 0;
  if (!c.ok()) return RecordRead::kCut;
  if (r.length == 0) return RecordRead::kBlockEnd;
  bool signatures = type <= kSkeletonBlock;
  // Only the low 7 bits count, so a stored length of 0x8085 becomes 5 and lengths never exceed
  // 127.
  if (signatures) r.length &= kSignatureLengthMask;
  if (r.length >= capacity) return RecordRead::kTooLong;
  c.read(bytes, r.length);
  r.id = c.u16();
  uint16_t extra = c.u16();
  if (!c.ok()) return RecordRead::kCut;
  if (extra > kMaxExtraLength) return RecordRead::kExtraTooLong;
  if (!c.skip(extra)) return RecordRead::kCut;
  if (signatures) scramble(bytes, r.length);
  // Types 3 and 4 carry no sub-patterns. Type 2 has them, but its bytes are not unscrambled.
  if (type >= kIgnoredBlock) return RecordRead::kRecord;
  return readSubPatterns(c, r);
}

}  // namespace sv::scandat
