// Removal from a system area: the uninfected sector the virus hid is read
// back and written over the area that was found infected.  Every head,
// cylinder and sector is checked against the image's geometry; the sector
// that is overwritten is first kept in a file beside the image.
#include <memory>
#include <new>

#include "host/bytes.h"
#include "host/host.h"
#include "sv/engine/removal.h"
#include "sv/engine/removal_sectors.h"

namespace sv {
namespace {

constexpr int kNoRemover = 1;
constexpr int kReadError = 4;
constexpr int kNoBootMark = 3;
constexpr int kNoBuffer = 5;

// Where a diskette virus hid the boot sector: a zero-based logical sector
// of the drive; false when the record points outside the infected sector.
bool disketteSource(const RemovalRecord& r, const host::ByteView& infected, uint64_t* sector) {
  int64_t at = 0;
  switch (r.method) {
    case 1:
      at = static_cast<int64_t>(r.extraLength) - 1;
      break;
    case 2: {
      uint8_t number = 0;
      if (r.extraLength < 0 || !infected.u8At(static_cast<uint64_t>(r.extraLength), &number))
        return false;
      at = static_cast<int64_t>(number) - 1;
      break;
    }
    case 3: {
      uint32_t number = 0;
      if (r.prefixLength < 0 || !infected.u32At(static_cast<uint64_t>(r.prefixLength), &number))
        return false;
      at = static_cast<int64_t>(number) + r.suffixLength;
      break;
    }
    default:
      return false;
  }
  if (at < 0) return false;
  *sector = static_cast<uint64_t>(at);
  return true;
}

bool sourcePlace(const RemovalRecord& r, int area, const uint8_t* infected, SectorPlace* place) {
  if (area > kDisketteDrives) {
    if (r.prefixLength < 0 || r.suffixLength < 0 || r.extraLength < 1) return false;
    return locateSectors(area, false, static_cast<uint32_t>(r.extraLength),
                         static_cast<uint32_t>(r.suffixLength),
                         static_cast<uint32_t>(r.prefixLength), 1, place) == 0;
  }
  place->logical = true;
  place->number = area;
  return disketteSource(r, host::ByteView(host::memoryBytes(infected, kSectorBytes)),
                        &place->sector);
}

// The repaired sector goes back only to the area that was scanned and found
// infected; a record that names the other kind of area is refused.
bool targetPlace(const RemovalRecord& r, int area, const AreaSector& scanned, SectorPlace* place) {
  const bool toMasterBoot = r.savedIp != 0;
  if (area <= kDisketteDrives) {  // master boot record and boot sector are one sector
    *place = SectorPlace{true, area, 0};
    return true;
  }
  const int disk = area - kDisketteDrives;
  switch (scanned.kind) {
    case kAreaMasterBoot:
      *place = SectorPlace{false, disk, 0};
      return toMasterBoot;
    case kAreaBootablePartition:
      *place = SectorPlace{false, disk, scanned.partitionStart};
      return !toMasterBoot;
    case kAreaLogicalBoot:
      *place = SectorPlace{true, area, 0};
      return !toMasterBoot;
    default:
      return false;
  }
}

bool keepCopy(const SectorPlace& place) {
  int rc = place.logical ? host::driveKeepSector(place.number, place.sector, nullptr, 0)
                         : host::diskKeepSector(place.number, place.sector, nullptr, 0);
  return rc == host::kOk;
}

}  // namespace

int removeFromSystemArea(ScanJob&, const RemovalRecord& record, int area,
                         const AreaSector& scanned) {
  if (record.method < 1 || record.method > 3 || scanned.sector == nullptr) return kNoRemover;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSectorBytes]);
  if (buffer == nullptr) return kNoBuffer;
  SectorPlace source, target;
  if (!sourcePlace(record, area, scanned.sector, &source)) return kNoRemover;
  if (!targetPlace(record, area, scanned, &target)) return kNoRemover;
  if (source.logical == target.logical && source.number == target.number &&
      source.sector == target.sector) {
    return kNoRemover;  // the infected sector itself: nothing would be repaired
  }
  if (readPlace(source, 1, buffer.get()) != 0) return kReadError;
  if (!hasBootMark(buffer.get())) return kNoBootMark;
  if (!keepCopy(target)) return kNoRemover;
  return writePlace(target, 1, buffer.get()) == 0 ? 0 : kNoRemover;
}

}  // namespace sv
