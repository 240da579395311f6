// libFuzzer target: FAT volumes mounted from an image in memory.  The first
// input byte chooses the partition (whole image, 1, 2 or the first logical
// one) and whether the volume is mounted writable; the rest is the image.
// Every directory is listed and every file read (within a budget); on a
// writable volume every kind of change is made.  Checks: no read or write
// outside the image (AddressSanitizer, the image is a buffer of its exact
// size), no endless walk, and changes to a volume the mount check found
// sound leave one it still finds sound.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/fat_volume.h"

namespace {

using host::fat::Entry;
using host::fat::Volume;

constexpr int kPartitions[] = {0, 1, 2, 5};
constexpr int kMaxDepth = 24;
constexpr size_t kReadChunk = 4096;

void check(bool condition) {
  if (!condition) std::abort();
}

void readWhole(Volume& volume, const Entry& entry) {
  host::fat::OpenFile file;
  if (volume.open(entry, false, &file) != host::kOk) return;
  std::vector<uint8_t> buffer(kReadChunk);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    if (volume.read(file, total, buffer.data(), buffer.size(), &got) != host::kOk || got == 0) break;
    check(got <= buffer.size());
    total += got;
  }
  check(total <= entry.size);
}

void walk(Volume& volume, const std::string& directory, int depth, int* budget) {
  std::vector<Entry> entries;
  volume.list(directory.c_str(), &entries);
  for (const Entry& e : entries) {
    if (--*budget < 0) return;
    std::string name = e.name;
    if (name == "." || name == ".." || e.damagedName || e.loops ||
        (e.attributes & host::fat::kAttrVolumeLabel) != 0) {
      continue;
    }
    std::string path = directory.empty() ? name : directory + "\\" + name;
    Entry found;
    volume.lookup(path.c_str(), &found);
    if ((e.attributes & host::kAttrDirectory) != 0) {
      if (depth < kMaxDepth) walk(volume, path, depth + 1, budget);
    } else {
      readWhole(volume, e);
    }
  }
}

void change(Volume& volume) {
  host::fat::OpenFile file;
  std::vector<uint8_t> data(3000, 0x5A);
  size_t written = 0;
  if (volume.create("FUZZ.TXT", 0, &file) == host::kOk) {
    volume.write(file, 0, data.data(), data.size(), &written);
    volume.write(file, 5000, data.data(), 100, &written);
    volume.resize(file, 700);
  }
  volume.makeDirectory("FUZZDIR");
  volume.rename("FUZZ.TXT", "FUZZDIR\\MOVED.TXT");
  volume.setAttributes("FUZZDIR\\MOVED.TXT", host::kAttrHidden);
  volume.setStamps("FUZZDIR\\MOVED.TXT", {1999, 12, 31, 23, 59, 58}, {2000, 1, 1, 0, 0, 0});
  volume.remove("FUZZDIR\\MOVED.TXT");
  uint8_t boot[512];
  if (volume.readSectors(0, 1, boot) == host::kOk) volume.writeSector(0, boot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const int partition = kPartitions[control & 3];
  const bool writable = (control & 4) != 0;
  std::vector<uint8_t> image(data + 1, data + size);
  host::fat::ImageIo io = host::fat::memoryImage(image.data(), image.size(), writable);
  std::unique_ptr<Volume> volume;
  if (Volume::mount(io, partition, writable, &volume) != host::kOk) return 0;
  int budget = 4000;
  walk(*volume, "", 0, &budget);
  uint32_t free = 0;
  volume->freeClusters(&free);
  uint8_t sector[512];
  volume->readSectors(volume->info().location.sectorCount - 1, 1, sector);
  if (!volume->info().writable) return 0;
  change(*volume);
  volume.reset();
  check(Volume::mount(io, partition, true, &volume) == host::kOk);
  check(volume->info().damage == host::fat::Damage::kNone);
  return 0;
}
