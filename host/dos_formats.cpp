// Readers of the DOS program header, partition table, boot parameter block
// and FAT directory entry, each through a bounded view; DOS date and time.
#include "host/dos_formats.h"

namespace host {

// Reads the 28 header bytes through view.need. The header is written only after that bounds check
// passes, so on false it keeps whatever the caller put in it.
bool readExeHeader(const ByteView& view, uint64_t offset, ExeHeader* header) {
  const uint8_t* p = view.need(offset, exe::kHeaderSize);
  if (p == nullptr) return false;
  // The fields are listed in file order, so field i is the little-endian word at byte 2*i. For
  // example, i = 10 reads offset 0x14 into ip.
  uint16_t* const fields[] = {&header->signature,        &header->lastPageBytes,
                              &header->pageCount,        &header->relocationCount,
                              &header->headerParagraphs, &header->minExtra,
                              &header->maxExtra,         &header->ss,
                              &header->sp,               &header->checksum,
                              &header->ip,               &header->cs,
                              &header->relocationOffset, &header->overlayNumber};
  // Ties 14 fields of 2 bytes each to kHeaderSize (0x1C, 28). Adding or dropping a field without
  // changing the size stops the build.
  static_assert(sizeof fields / sizeof fields[0] * 2 == exe::kHeaderSize);
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = le16(p + 2 * i);
  return true;
}

// Needs the whole 512-byte sector. Entry i starts at 0x1BE + 16*i, so entry 3 sits at 0x1EE and
// ends at 0x1FE, where the signature begins. Every entry is copied as stored, empty type-0 entries
// included.
bool readPartitionTable(const ByteView& view, uint64_t offset, PartitionTable* table) {
  const uint8_t* sector = view.need(offset, mbr::kSectorSize);
  if (sector == nullptr) return false;
  for (int i = 0; i < mbr::kEntries; ++i) {
    const uint8_t* e = sector + mbr::kTableOffset + mbr::kEntrySize * i;
    PartitionEntry& entry = table->entries[i];
    entry.bootIndicator = e[0];
    entry.first = decodeChs(e + 1);
    entry.type = e[4];
    entry.last = decodeChs(e + 5);
    entry.firstSector = le32(e + 8);
    entry.sectorCount = le32(e + 12);
  }
  // A missing 0x55 0xAA does not make the read fail; it only leaves signature false for the caller
  // to judge.
  table->signature = hasBootSignature(view, offset);
  return true;
}

bool hasBootSignature(const ByteView& view, uint64_t offset) {
  const uint8_t* sector = view.need(offset, mbr::kSectorSize);
  return sector != nullptr && sector[mbr::kSignatureOffset] == 0x55 &&
         sector[mbr::kSignatureOffset + 1] == 0xAA;
}

bool readBootParameterBlock(const ByteView& view, uint64_t offset, BootParameterBlock* b) {
  // One bound to the end of the FAT32 label (0x47 + 11 = 0x52, 82 bytes) covers both layouts,
  // since the FAT12/16 label ends earlier, at 0x36. A short FAT12/16 sector is refused too.
  constexpr size_t kFat32End = bpb::kVolumeLabel32 + bpb::kLabelLength;
  const uint8_t* p = view.need(offset, kFat32End);
  if (p == nullptr) return false;
  b->bytesPerSector = le16(p + bpb::kBytesPerSector);
  b->sectorsPerCluster = p[bpb::kSectorsPerCluster];
  b->reservedSectors = le16(p + bpb::kReservedSectors);
  b->fatCount = p[bpb::kFatCount];
  b->rootEntries = le16(p + bpb::kRootEntries);
  b->totalSectors16 = le16(p + bpb::kTotalSectors16);
  b->media = p[bpb::kMedia];
  b->sectorsPerFat16 = le16(p + bpb::kSectorsPerFat16);
  b->sectorsPerTrack = le16(p + bpb::kSectorsPerTrack);
  b->heads = le16(p + bpb::kHeads);
  b->hiddenSectors = le32(p + bpb::kHiddenSectors);
  b->totalSectors32 = le32(p + bpb::kTotalSectors32);
  // A zero 16-bit FAT size selects the FAT32 layout. Otherwise the FAT32-only fields of *b are
  // left as the caller set them.
  bool fat32 = b->sectorsPerFat16 == 0;
  if (fat32) {
    b->sectorsPerFat32 = le32(p + bpb::kSectorsPerFat32);
    b->extFlags32 = le16(p + bpb::kExtFlags32);
    b->rootCluster32 = le32(p + bpb::kRootCluster32);
    b->fsInfoSector32 = le16(p + bpb::kFsInfoSector32);
    b->backupBoot32 = le16(p + bpb::kBackupBoot32);
  }
  size_t signature = fat32 ? bpb::kExtendedSignature32 : bpb::kExtendedSignature16;
  size_t id = fat32 ? bpb::kVolumeId32 : bpb::kVolumeId16;
  size_t label = fat32 ? bpb::kVolumeLabel32 : bpb::kVolumeLabel16;
  // The extended signature is looked for at 0x42 on FAT32 and 0x26 otherwise. Without it, the
  // volume id and label are zeroed, so earlier values do not survive.
  b->extended = p[signature] == 0x29 || p[signature] == 0x28;
  b->volumeId = b->extended ? le32(p + id) : 0;
  for (size_t i = 0; i < bpb::kLabelLength; ++i) b->volumeLabel[i] = b->extended ? p[label + i] : 0;
  return true;
}

// Copies every field raw: the name keeps its padding and any 0x05 lead byte, and stamps stay in
// DOS form for decodeDosStamp.
bool readDirectoryEntry(ByteView& view, uint64_t offset, DirectoryEntry* e) {
  const uint8_t* p = view.need(offset, fatdir::kEntrySize);
  if (p == nullptr) return false;
  for (size_t i = 0; i < fatdir::kNameLength; ++i) e->name[i] = p[fatdir::kName + i];
  e->attributes = p[fatdir::kAttributes];
  e->caseFlags = p[fatdir::kCaseFlags];
  e->createdTenths = p[fatdir::kCreatedTenths];
  e->createdTime = le16(p + fatdir::kCreatedTime);
  e->createdDate = le16(p + fatdir::kCreatedDate);
  e->accessedDate = le16(p + fatdir::kAccessedDate);
  e->clusterHigh = le16(p + fatdir::kClusterHigh);
  e->writeTime = le16(p + fatdir::kWriteTime);
  e->writeDate = le16(p + fatdir::kWriteDate);
  e->clusterLow = le16(p + fatdir::kClusterLow);
  e->fileSize = le32(p + fatdir::kFileSize);
  return true;
}

// Writes the same offsets readDirectoryEntry reads, which together cover all 32 bytes, so out must
// hold 32 bytes; nothing here checks that.
void encodeDirectoryEntry(const DirectoryEntry& e, uint8_t* p) {
  for (size_t i = 0; i < fatdir::kNameLength; ++i) p[fatdir::kName + i] = e.name[i];
  p[fatdir::kAttributes] = e.attributes;
  p[fatdir::kCaseFlags] = e.caseFlags;
  p[fatdir::kCreatedTenths] = e.createdTenths;
  putLe16(p + fatdir::kCreatedTime, e.createdTime);
  putLe16(p + fatdir::kCreatedDate, e.createdDate);
  putLe16(p + fatdir::kAccessedDate, e.accessedDate);
  putLe16(p + fatdir::kClusterHigh, e.clusterHigh);
  putLe16(p + fatdir::kWriteTime, e.writeTime);
  putLe16(p + fatdir::kWriteDate, e.writeDate);
  putLe16(p + fatdir::kClusterLow, e.clusterLow);
  putLe32(p + fatdir::kFileSize, e.fileSize);
}

namespace {

// Gregorian rule: 2000 is a leap year and 2100 is not.
constexpr bool leapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned daysInMonth(unsigned year, unsigned month) {
  constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// The order of the && chain matters: month is checked to be 1..12 before daysInMonth indexes
// kDays[month - 1].
constexpr bool possibleStamp(const FileTime& t) {
  return t.year >= 1980 && t.year <= 2107 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= daysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 &&
         t.second <= 59;
}

}  // namespace

// Example: date 0x5A21 gives year 1980 + 45 = 2025, month (0x2D1 & 0x0F) = 1 and day 1. Seven year
// bits cap the year at 2107, but a 5-bit hour can reach 31 and the doubled seconds can reach 62;
// both fail possibleStamp.
FileTime decodeDosStamp(uint16_t date, uint16_t time) {
  FileTime t;
  t.year = static_cast<uint16_t>(1980 + (date >> 9));
  t.month = static_cast<uint8_t>(date >> 5 & 0x0F);
  t.day = static_cast<uint8_t>(date & 0x1F);
  t.hour = static_cast<uint8_t>(time >> 11);
  t.minute = static_cast<uint8_t>(time >> 5 & 0x3F);
  t.second = static_cast<uint8_t>((time & 0x1F) * 2);
  // An all-zero date (month 0, day 0) lands here, and one bad field replaces the time as well as
  // the date.
  if (!possibleStamp(t)) return FileTime{1980, 1, 1, 0, 0, 0};
  return t;
}

// Odd seconds round down. For example, 13:45:31 encodes as 13<<11 | 45<<5 | 15 = 0x6DAF. On false,
// *date and *time are not written.
bool encodeDosStamp(const FileTime& t, uint16_t* date, uint16_t* time) {
  if (!possibleStamp(t)) return false;
  *date = static_cast<uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  *time = static_cast<uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return true;
}

}  // namespace host
