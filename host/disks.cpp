// Physical disks (VELTRA_DISKS) and volume images (image= of a drive):
// geometry and bounded sector reads and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "host/dos_formats.h"

#include "host/bytes.h"
#include "host/internal.h"

namespace host {
namespace detail {
namespace {

// The classic translation geometry when an image carries no BIOS parameter
// block to take it from.
constexpr uint32_t kDefaultHeads = 16;
constexpr uint32_t kDefaultSectorsPerTrack = 63;

struct Image {
  std::string path;
  bool tried = false;  // opened (or failed) once since the map was read
  int fd = -1;
  bool writable = false;
  int partition = 0;     // a drive's part=N: its volume is that partition
  uint64_t base = 0;     // first sector of the volume in the image
  uint64_t sectors = 0;  // sectors of a partition volume (whole images: the file's)
};

struct ImageTable {
  std::mutex mutex;
  bool loaded = false;
  Image disks[kMaxDisks + 1];     // 1..24
  Image drives[kDriveCount + 1];  // 1..26, paths taken from the drive map
};

ImageTable& imageTable() {
  // Never destroyed: a break handler may end the process while another
  // thread still calls the layer.
  static ImageTable& table = *new ImageTable;
  return table;
}

void closeImage(Image* image) {
  if (image->fd >= 0) close(image->fd);
  *image = Image();
}

// "N=/path" into the disk table; false when malformed.
bool parseDiskEntry(const std::string& entry, ImageTable& table) {
  size_t eq = entry.find('=');
  if (eq == 0 || eq == std::string::npos || eq > 2) return false;
  for (size_t i = 0; i < eq; ++i) {
    if (!isdigit(static_cast<unsigned char>(entry[i]))) return false;
  }
  int disk = atoi(entry.substr(0, eq).c_str());
  std::string path = entry.substr(eq + 1);
  if (disk < 1 || disk > kMaxDisks || path.empty() || path[0] != '/') return false;
  if (!table.disks[disk].path.empty()) return false;  // a second entry for the disk
  table.disks[disk].path = path;
  return true;
}

void loadDisks(ImageTable& table) {
  if (table.loaded) return;
  table.loaded = true;
  const char* text = getenv("VELTRA_DISKS");
  if (text == nullptr) return;
  parseEntryList("VELTRA_DISKS", text,
                 [&table](const std::string& entry) { return parseDiskEntry(entry, table); });
}

// Opens a configured image (a regular file or a block device; the user
// named it, so a link to it is followed), read-write when permitted.  An
// image without its owner's write permission is write-protected for every
// user, the superuser too, as read-only files are.
void openImage(Image* image) {
  if (image->tried) return;
  image->tried = true;
  int fd = open(image->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  image->writable = fd >= 0;
  if (fd < 0) fd = open(image->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    close(fd);
    return;
  }
  if ((st.st_mode & S_IWUSR) == 0) image->writable = false;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  image->fd = fd;
}

uint64_t sectorCount(int fd) {
  off_t end = lseek(fd, 0, SEEK_END);
  return end > 0 ? static_cast<uint64_t>(end) / kSectorSize : 0;
}

bool readSector(int fd, uint64_t sector, uint8_t* out) {
  ssize_t n = pread(fd, out, kSectorSize, static_cast<off_t>(sector * kSectorSize));
  return n == static_cast<ssize_t>(kSectorSize);
}

// The sectors of an image that hold its volume.
uint64_t volumeSectors(const Image& image) {
  return image.partition != 0 ? image.sectors : sectorCount(image.fd);
}

// A part=N volume: the partition's first sector and length from the image's
// partition table; false when the entry is empty or lies outside the image.
bool locatePartition(Image* image) {
  if (image->partition == 0) return true;
  uint8_t mbr[kSectorSize];
  if (!readSector(image->fd, 0, mbr)) return false;
  ByteView view(memoryBytes(mbr, sizeof mbr));
  PartitionTable table;
  if (!readPartitionTable(view, 0, &table) || !table.signature) return false;
  const PartitionEntry& entry = table.entries[image->partition - 1];
  uint64_t start = entry.firstSector, count = entry.sectorCount;
  uint64_t total = sectorCount(image->fd);
  if (entry.type == 0 || start == 0 || count == 0 || start > total || count > total - start) {
    return false;
  }
  image->base = start;
  image->sectors = count;
  return true;
}

// The image of disk (physical) or drive (logical), opened; nullptr with rc
// set when there is none.  Called with the table locked.
Image* imageFor(ImageTable& table, bool logical, int number, int* rc) {
  loadDisks(table);
  Image* image = nullptr;
  if (logical) {
    bool readOnly = false;
    int partition = 0;
    std::string path = driveImage(number, &readOnly, &partition);
    if (!driveExists(number)) {
      *rc = kErrInvalidDrive;
      return nullptr;
    }
    if (path.empty()) {
      *rc = kErrNotReady;
      return nullptr;
    }
    image = &table.drives[number];
    if (image->path != path || image->partition != partition) closeImage(image);
    image->path = path;
    image->partition = partition;
    openImage(image);
    if (readOnly) image->writable = false;
    if (image->fd >= 0 && !locatePartition(image)) {
      *rc = kErrReadFault;
      return nullptr;
    }
  } else {
    if (number < 1 || number > kMaxDisks || table.disks[number].path.empty()) {
      *rc = kErrInvalidDrive;
      return nullptr;
    }
    image = &table.disks[number];
    openImage(image);
  }
  if (image->fd < 0) {
    *rc = kErrReadFault;
    return nullptr;
  }
  return image;
}


// Heads and sectors per track from a boot sector's parameter block.
bool geometryFromBpb(const uint8_t* boot, Geometry* g) {
  ByteView view(memoryBytes(boot, kSectorSize));
  BootParameterBlock b;
  if (!readBootParameterBlock(view, 0, &b) || b.bytesPerSector != kSectorSize ||
      b.sectorsPerTrack < 1 || b.sectorsPerTrack > 63 || b.heads < 1 || b.heads > 255) {
    return false;
  }
  g->sectorsPerTrack = b.sectorsPerTrack;
  g->heads = b.heads;
  return true;
}

// The boot sector of the first partition of a disk with a partition table.
bool firstPartitionBoot(int fd, uint64_t total, uint8_t* boot) {
  uint8_t mbr[kSectorSize];
  if (!readSector(fd, 0, mbr)) return false;
  ByteView view(memoryBytes(mbr, sizeof mbr));
  PartitionTable table;
  if (!readPartitionTable(view, 0, &table) || !table.signature) return false;
  for (const PartitionEntry& entry : table.entries) {
    if (entry.type == 0 || entry.firstSector == 0) continue;
    return entry.firstSector < total && readSector(fd, entry.firstSector, boot);
  }
  return false;
}

void computeGeometry(const Image& image, bool logical, Geometry* g) {
  *g = Geometry();
  g->totalSectors = volumeSectors(image);
  uint8_t boot[kSectorSize];
  bool found = logical ? readSector(image.fd, image.base, boot) && geometryFromBpb(boot, g)
                       : firstPartitionBoot(image.fd, g->totalSectors, boot) &&
                             geometryFromBpb(boot, g);
  if (!found) {
    g->heads = kDefaultHeads;
    g->sectorsPerTrack = kDefaultSectorsPerTrack;
  }
  g->cylinders = static_cast<uint32_t>(g->totalSectors / (g->heads * g->sectorsPerTrack));
}

int geometryOf(bool logical, int number, Geometry* geometry) {
  ImageTable& table = imageTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  int rc = kOk;
  Image* image = imageFor(table, logical, number, &rc);
  if (image == nullptr) return rc;
  if (geometry != nullptr) computeGeometry(*image, logical, geometry);
  return kOk;
}

// Reads or writes count sectors from sector on, all inside the image.
int transfer(bool logical, int number, uint64_t sector, uint32_t count, uint8_t* data, bool write) {
  ImageTable& table = imageTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  int rc = kOk;
  Image* image = imageFor(table, logical, number, &rc);
  if (image == nullptr) return rc;
  if (write && !image->writable) return kErrWriteProtect;
  uint64_t total = volumeSectors(*image);
  if (sector > total || count > total - sector) return kErrSectorNotFound;
  size_t bytes = static_cast<size_t>(count) * kSectorSize;
  off_t at = static_cast<off_t>((image->base + sector) * kSectorSize);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = write ? pwrite(image->fd, data + done, bytes - done, at + static_cast<off_t>(done))
                      : pread(image->fd, data + done, bytes - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return write ? kErrWriteFault : kErrReadFault;
    done += static_cast<size_t>(n);
  }
  if (write && fdatasync(image->fd) != 0) return kErrWriteFault;
  return kOk;
}

// Writes data to a new file named base + suffix ("", "-2", "-3", ...);
// the name used goes to savedPath.
int writeNewCopy(const std::string& base, const uint8_t* data, char* savedPath, size_t pathSize) {
  constexpr int kMaxCopies = 99;
  for (int n = 1; n <= kMaxCopies; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return kErrWriteFault;
    bool ok = write(fd, data, kSectorSize) == static_cast<ssize_t>(kSectorSize) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
      unlink(name.c_str());
      return kErrWriteFault;
    }
    if (savedPath != nullptr && pathSize > 0) snprintf(savedPath, pathSize, "%s", name.c_str());
    return kOk;
  }
  return kErrWriteFault;
}

int keepSector(bool logical, int number, uint64_t sector, char* savedPath, size_t pathSize) {
  ImageTable& table = imageTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  int rc = kOk;
  Image* image = imageFor(table, logical, number, &rc);
  if (image == nullptr) return rc;
  // No copy of a sector that cannot be overwritten.
  if (!image->writable) return kErrWriteProtect;
  if (sector >= volumeSectors(*image)) return kErrSectorNotFound;
  uint8_t data[kSectorSize];
  if (!readSector(image->fd, image->base + sector, data)) return kErrReadFault;
  std::string base = image->path + ".sector" + std::to_string(image->base + sector) + ".bak";
  return writeNewCopy(base, data, savedPath, pathSize);
}

}  // namespace

void reloadDisks() {
  ImageTable& table = imageTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (Image& image : table.disks) closeImage(&image);
  for (Image& image : table.drives) closeImage(&image);
  table.loaded = false;
  loadDisks(table);
}

}  // namespace detail

using namespace detail;

int physicalDiskCount() {
  ImageTable& table = imageTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  loadDisks(table);
  int count = 0;
  for (const Image& image : table.disks) count += image.path.empty() ? 0 : 1;
  return count;
}

int diskGeometry(int disk, Geometry* geometry) {
  return geometryOf(false, disk, geometry);
}

int diskRead(int disk, uint64_t sector, uint32_t count, void* buffer) {
  return transfer(false, disk, sector, count, static_cast<uint8_t*>(buffer), false);
}

int diskWrite(int disk, uint64_t sector, uint32_t count, const void* buffer) {
  return transfer(false, disk, sector, count, static_cast<uint8_t*>(const_cast<void*>(buffer)),
                  true);
}

int diskKeepSector(int disk, uint64_t sector, char* savedPath, size_t pathSize) {
  return keepSector(false, disk, sector, savedPath, pathSize);
}

int driveKeepSector(int drive, uint64_t sector, char* savedPath, size_t pathSize) {
  return keepSector(true, drive, sector, savedPath, pathSize);
}

bool driveHasImage(int drive) {
  bool readOnly = false;
  return !driveImage(drive, &readOnly).empty();
}

int driveGeometry(int drive, Geometry* geometry) {
  return geometryOf(true, drive, geometry);
}

int driveRead(int drive, uint64_t sector, uint32_t count, void* buffer) {
  return transfer(true, drive, sector, count, static_cast<uint8_t*>(buffer), false);
}

int driveWrite(int drive, uint64_t sector, uint32_t count, const void* buffer) {
  return transfer(true, drive, sector, count, static_cast<uint8_t*>(const_cast<void*>(buffer)),
                  true);
}

}  // namespace host
