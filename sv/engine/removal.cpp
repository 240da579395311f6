// The removal record and the choice between a file and a system area.
#include "sv/engine/removal.h"

#include "host/bytes.h"

namespace sv {

RemovalRecord decodeRemovalRecord(const uint8_t* bytes) {
  auto field = [bytes](int at) { return static_cast<int16_t>(host::le16(bytes + at)); };
  RemovalRecord r;
  r.prefixLength = field(0);
  r.suffixLength = field(2);
  r.extraLength = field(4);
  r.savedOffset = field(6);
  r.savedCount = field(8);
  r.savedSp = field(10);
  r.savedSs = field(12);
  r.savedIp = field(14);
  r.savedCs = field(16);
  r.method = host::le16(bytes + 18);
  return r;
}

int removeVirus(ScanJob& job, uint16_t, const uint8_t* record, int area,
                const AreaSector* areaSector) {
  if (record == nullptr) return 1;
  RemovalRecord r = decodeRemovalRecord(record);
  if (area == kAreaCurrentFile) return removeFromFile(job, r);
  if (areaSector == nullptr) return 1;
  return removeFromSystemArea(job, r, area, *areaSector);
}

}  // namespace sv
