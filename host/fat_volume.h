// FAT12, FAT16 and FAT32 file systems inside a disk or volume image, read
// in place and, when the volume is mounted writable and its mount check
// found no damage, changed in place.
//
// A Volume answers for one file system: directory listings with the DOS
// names (long-name entries passed over), entries with their FAT attributes
// and stamps, file contents, the volume label, free space and the volume's
// sectors.  Everything it reads is outside input: chains are followed with
// a bound and a loop check, every read is bounded to the volume and the
// image, and memory is bounded (the FAT is read through a small cache).
// Changes are written in an order that leaves a file system fsck.fat
// accepts at every step (host/README.md, "FAT volumes").
//
// Paths name entries below the root: names separated by '\' or '/' ("" or
// "\" is the root), matched without regard to case.  All calls of one
// Volume may come from several threads; each call holds the volume's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/host.h"

namespace host::fat {

// The DOS code for media that holds no file system it knows.
inline constexpr int kErrNotDosDisk = 26;

// The bytes of an image: read, and written when write is set, at byte
// offsets below size.  Each call moves all the bytes asked for or fails
// with a result code.  sync makes the writes before it durable before any
// after it (null: nothing to do, as for memory).
struct ImageIo {
  void* context = nullptr;  // the memory, or the descriptor, of the helpers below
  uint64_t size = 0;
  int (*read)(const ImageIo& io, uint64_t offset, uint8_t* out, size_t length) = nullptr;
  int (*write)(const ImageIo& io, uint64_t offset, const uint8_t* data, size_t length) = nullptr;
  int (*sync)(const ImageIo& io) = nullptr;
};

// An image in memory (the bytes must outlive the volume); written only when
// writable.
ImageIo memoryImage(uint8_t* bytes, size_t size, bool writable);
ImageIo memoryImage(const uint8_t* bytes, size_t size);
// An open host descriptor (pread, pwrite, fdatasync); it stays the
// caller's to close.
ImageIo descriptorImage(int fd, uint64_t size, bool writable);

// Where the volume lies in the image, in 512-byte sectors.
struct VolumeLocation {
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
};
// partition 0: the whole image (a diskette); 1-4 the primary partitions of
// the image's partition table; 5 and up the logical partitions of its
// extended partition, in chain order.  The partition is cut to the image.
// kErrNotDosDisk when there is no partition table, kErrFileNotFound when
// the partition does not exist (an empty entry, an extended one, or a
// logical number past the chain), kErrReadFault when the image cannot be read.
int locateVolume(const ImageIo& io, int partition, VolumeLocation* out);

enum class FatType : uint8_t { kFat12 = 12, kFat16 = 16, kFat32 = 32 };

// What the mount check found.  Any damage leaves the volume read-only.
enum class Damage : uint8_t {
  kNone,
  kVolumeBeyondImage,  // the parameter block claims more sectors than the image holds
  kFatTooShort,        // the FAT cannot hold an entry for every cluster
  kFatCopiesDiffer,
  kBrokenChain,        // a chain leads to a free, bad or nonexistent cluster
  kLoopingChain,
  kCrossLinked,        // a cluster belongs to two chains (or twice to one directory tree)
  kShortChain,         // a chain holds fewer clusters than its file's size needs
  kLongChain,          // a chain holds more clusters than its file's size needs
  kDamagedName,        // a short name holds characters DOS never writes
  kDirectoryTooLarge,  // more entries than a FAT directory may hold
  // The boot sector describes no layout (it was taken from the image's
  // size): only a boot sector that describes that layout may be written.
  kNoParameterBlock,
};
// The reason as a short text, e.g. "cross-linked clusters".
const char* damageText(Damage damage);

struct VolumeInfo {
  FatType type = FatType::kFat12;
  VolumeLocation location;         // in the image
  uint32_t bytesPerSector = 512;   // of the file system (512 to 4096)
  uint32_t sectorsPerCluster = 1;
  uint32_t clusterCount = 0;       // data clusters, numbered 2 to clusterCount + 1
  uint8_t media = 0;
  uint32_t serial = 0;             // volume serial number, 0 when none
  char label[12] = {};             // from the root directory's label entry, "" for none
  // The parameter block was missing or absurd: the layout is a classic
  // diskette's, chosen by the image's size.
  bool fromGeometry = false;
  bool writable = false;           // mounted writable and no damage found
  Damage damage = Damage::kNone;   // why a volume mounted writable reads only
};

// FAT attribute bits beyond the host's (read-only, hidden, system,
// directory, archive keep their host values).
inline constexpr uint8_t kAttrVolumeLabel = 0x08;

// One directory entry as DOS shows it.
struct Entry {
  char name[13] = {};  // "NAME.EXT": padding removed, a leading 0x05 read as 0xE5 (OEM bytes kept)
  uint8_t attributes = 0;  // as stored; kAttrVolumeLabel for the label
  // The name holds bytes DOS never writes in a short name (controls, lower
  // case, "*+,./:;<=>?[\]|", a leading space): listed so the caller can
  // report it; no path may be composed from it.
  bool damagedName = false;
  // A directory whose first cluster is the root's, its own directory's or
  // an ancestor's: descending would loop.
  bool loops = false;
  uint32_t size = 0;
  uint32_t firstCluster = 0;  // 0 for an empty file (and the root of FAT12/16)
  FileTime lastWrite, lastAccess, created;  // a stamp the entry does not keep reads as lastWrite
  // Where the entry is kept (for changes).
  uint32_t directoryCluster = 0;  // the directory holding it; 0 the FAT12/16 root
  uint32_t index = 0;             // its slot in that directory
  uint64_t offset = 0;            // its 32 bytes in the image
  uint8_t longNameEntries = 0;    // long-name entries of it just before it
  bool root = false;              // the root directory itself (no entry on disk)
};

// An open file: its entry as it was opened (updated by changes through this
// handle) and the reading position in its chain.
struct OpenFile {
  Entry entry;
  bool writable = false;
  uint32_t cursorIndex = 0;    // cluster number cursorIndex of the file (from 0) ...
  uint32_t cursorCluster = 0;  // ... is this one (0: start from the entry)
};

namespace detail {
struct State;
}

class Volume {
 public:
  // Mounts the FAT file system of the partition (locateVolume) of io.  A
  // writable mount checks the whole file system (every directory and chain,
  // the FAT copies); damage leaves it read-only with info().damage saying
  // why.  Every mount checks the layout against the image.
  // kErrNotDosDisk when no FAT file system is there.
  static int mount(const ImageIo& io, int partition, bool writable, std::unique_ptr<Volume>* out);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const VolumeInfo& info() const;

  // ------------------------------------------------------------ reading
  // The entry a path names: kErrFileNotFound when its last name is missing,
  // kErrPathNotFound when a directory on the way is, kErrReadFault when a
  // directory on the way cannot be read.
  int lookup(const char* path, Entry* out);
  // The entries of a directory in directory order, "." and ".." and the
  // label included, deleted and long-name entries passed over.  On
  // kErrReadFault out holds the entries before the fault.
  int list(const char* path, std::vector<Entry>* out);
  int freeClusters(uint32_t* out);
  // 512-byte sectors of the volume (sector 0 is its boot sector);
  // kErrSectorNotFound outside it.
  int readSectors(uint64_t sector, uint32_t count, uint8_t* out);

  // Opens a file by path, or one a listing returned.  A file whose chain is
  // broken, loops or is shorter than its size is kErrReadFault; a directory
  // or label kErrAccessDenied.  For writing: kErrWriteProtect unless the
  // volume is writable, kErrAccessDenied for a read-only file.
  int open(const char* path, bool forWriting, OpenFile* out);
  int open(const Entry& entry, bool forWriting, OpenFile* out);
  // Up to length bytes at offset (fewer at the end of the file).
  int read(OpenFile& file, uint64_t offset, uint8_t* out, size_t length, size_t* got);

  // ------------------------------------------------------------ changes
  // Each is kErrWriteProtect on a volume that is not writable.  Writes set
  // the archive bit and stamp the file with the current time.
  // Writes at offset, growing the file (a gap reads as zeros);
  // kErrWriteFault when the volume is full or past 4 GB - 1.
  int write(OpenFile& file, uint64_t offset, const uint8_t* data, size_t length, size_t* written);
  // Cuts or extends (with zeros) the file to size bytes.
  int resize(OpenFile& file, uint64_t size);
  // A new empty file (attributes: read-only, hidden, system; archive is
  // always set), open for writing.  kErrFileExists when the name exists,
  // kErrInvalidName for a name that is no valid 8.3 name, kErrAccessDenied
  // when a FAT12/16 root directory is full.
  int create(const char* path, uint8_t attributes, OpenFile* out);
  int makeDirectory(const char* path);
  // Files only: kErrAccessDenied for a directory or a read-only file.
  int remove(const char* path);
  // Renames or moves a file or directory within the volume; an existing
  // target is kErrAccessDenied (never replaced), as is moving a directory
  // into itself.
  int rename(const char* from, const char* to);
  // Read-only, hidden, system and archive; the other bits are kept.
  int setAttributes(const char* path, uint8_t attributes);
  // A stamp with year 0 is left as it is; an impossible one is
  // kErrInvalidParameter.  The last access keeps its date only.
  int setStamps(const char* path, const FileTime& lastWrite, const FileTime& lastAccess);
  // One 512-byte sector of the reserved area (the boot sector and, on
  // FAT32, its companions); a boot sector must describe the same layout.
  // Other sectors belong to the file system: kErrAccessDenied.  On a volume
  // mounted writable whose only damage is kNoParameterBlock, the boot
  // sector may be written (the repair that gives it its block back).
  int writeSector(uint64_t sector, const uint8_t* data);

 private:
  explicit Volume(std::unique_ptr<detail::State> state);
  std::unique_ptr<detail::State> state_;
};

}  // namespace host::fat
