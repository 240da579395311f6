// The removal record and the choice between a file and a system area.
#include "sv/engine/removal.h"

#include "host/bytes.h"

namespace sv {

// Reads nine signed words in the order the fields array lists them, then the method word; too few
// bytes leave in.ok() false, so the record counts as undecodable.
bool decodeRemovalRecord(const uint8_t* bytes, size_t length, RemovalRecord* record) {
  host::ByteCursor in(host::memoryBytes(bytes, length));
  int16_t* const fields[] = {&record->prefixLength, &record->suffixLength, &record->extraLength,
                             &record->savedOffset,  &record->savedCount,   &record->savedSp,
                             &record->savedSs,      &record->savedIp,      &record->savedCs};
  for (int16_t* field : fields) *field = static_cast<int16_t>(in.u16());
  record->method = in.u16();
  // Nine two-byte fields plus the method word give 9 * 2 + 2 = 20 bytes, which must equal the
  // record size.
  static_assert(sizeof fields / sizeof fields[0] * 2 + 2 == kRemovalRecordSize);
  return in.ok();
}

int removeVirus(ScanJob& job, uint16_t, const uint8_t* record, size_t recordLength, int area,
                const AreaSector* areaSector) {
  RemovalRecord r;
  if (record == nullptr || !decodeRemovalRecord(record, recordLength, &r)) return 1;
  if (area == kAreaCurrentFile) return removeFromFile(job, r);
  // A system area can be repaired only with its scanned sector described.
  if (areaSector == nullptr) return 1;
  return removeFromSystemArea(job, r, area, *areaSector);
}

}  // namespace sv
