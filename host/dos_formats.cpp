// Readers of the DOS program header, partition table and boot parameter
// block, each through a bounded view.
#include "host/dos_formats.h"

namespace host {

bool readExeHeader(const ByteView& view, uint64_t offset, ExeHeader* header) {
  const uint8_t* p = view.need(offset, exe::kHeaderSize);
  if (p == nullptr) return false;
  uint16_t* const fields[] = {&header->signature,        &header->lastPageBytes,
                              &header->pageCount,        &header->relocationCount,
                              &header->headerParagraphs, &header->minExtra,
                              &header->maxExtra,         &header->ss,
                              &header->sp,               &header->checksum,
                              &header->ip,               &header->cs,
                              &header->relocationOffset, &header->overlayNumber};
  static_assert(sizeof fields / sizeof fields[0] * 2 == exe::kHeaderSize);
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = le16(p + 2 * i);
  return true;
}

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
  table->signature = hasBootSignature(view, offset);
  return true;
}

bool hasBootSignature(const ByteView& view, uint64_t offset) {
  const uint8_t* sector = view.need(offset, mbr::kSectorSize);
  return sector != nullptr && sector[mbr::kSignatureOffset] == 0x55 &&
         sector[mbr::kSignatureOffset + 1] == 0xAA;
}

bool readBootParameterBlock(const ByteView& view, uint64_t offset, BootParameterBlock* b) {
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
  b->extended = p[signature] == 0x29 || p[signature] == 0x28;
  b->volumeId = b->extended ? le32(p + id) : 0;
  for (size_t i = 0; i < bpb::kLabelLength; ++i) b->volumeLabel[i] = b->extended ? p[label + i] : 0;
  return true;
}

}  // namespace host
