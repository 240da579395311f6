// Damaged FAT volumes are outside input: looping, cross-linked, broken and
// short chains, FAT copies that differ, directory loops, a FAT or an image
// too short.  The mount check names the damage and keeps the volume
// read-only; a file whose chain cannot be followed is unreadable and the
// rest stays readable; nothing hangs or reads outside the image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/fat_volume.h"
#include "tests/host/fat_images.h"

namespace {

using host::fat::Damage;
using host::fat::Entry;
using host::fat::Volume;

// The 1.44 MB diskette's layout as mkfs.fat makes it.
constexpr size_t kFat = 512;            // first FAT copy
// Builds a 1.44 MB FAT12 diskette with mkfs.fat and mtools for each test and records where its
// entries lie through a clean mount. It then damages copies of those bytes by writing FAT entries
// and directory fields directly. Each damaged copy is mounted from memory and checked for the
// damage the volume reports, its read-only state, which files still open and read, and whether any
// byte of the copy changed. The offsets used hold only for that one layout: FAT copies from byte
// 512, 9 sectors each, and data from sector 33.
constexpr size_t kFatBytes = 9 * 512;   // each copy
// 0xFFF is a FAT12 end-of-chain value.
constexpr uint32_t kEnd = 0xFFF;

// Where the fixture's entries are, read through an undamaged mount.
struct Places {
  // Entries are looked up on the clean image, so their offsets and first clusters still point at
  // the undamaged places.
  Entry file1, file2, sub, inner;
};

void setFat12(std::vector<uint8_t>& image, size_t copy, uint32_t cluster, uint32_t value) {
  // FAT12 packs two 12-bit entries in three bytes, so cluster n starts at byte n + n / 2. Cluster
  // 3 uses the word at bytes 4 and 5 and keeps its high 12 bits; cluster 2 uses the word at bytes
  // 3 and 4 and keeps its low 12 bits.
  uint8_t* p = &image[kFat + copy * kFatBytes + cluster + cluster / 2];
  uint16_t word = host::le16(p);
  // Each branch keeps the 4 bits that belong to the neighbouring entry.
  word = (cluster & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                            : static_cast<uint16_t>((word & 0xF000) | value);
  host::putLe16(p, word);
}

void setBoth(std::vector<uint8_t>& image, uint32_t cluster, uint32_t value) {
  // Writing both copies keeps them equal, so the mount reports the chain damage rather than
  // kFatCopiesDiffer.
  setFat12(image, 0, cluster, value);
  setFat12(image, 1, cluster, value);
}

void setEntryCluster(std::vector<uint8_t>& image, const Entry& e, uint32_t cluster) {
  // Offset 0x1A of a directory entry holds the low 16 bits of the first cluster, which is enough
  // for any FAT12 cluster.
  host::putLe16(&image[e.offset + 0x1A], static_cast<uint16_t>(cluster));
}

// Lists every directory and reads every file it can, whatever the results.
void touchEverything(Volume& volume, const std::string& directory, int depth) {
  std::vector<Entry> entries;
  volume.list(directory.c_str(), &entries);
  for (const Entry& e : entries) {
    std::string name = e.name;
    // Looping and damaged entries are not followed, and a depth past 20 stops the walk, so even a
    // loop the volume failed to mark still ends.
    if (name == "." || name == ".." || e.damagedName || e.loops || depth > 20) continue;
    std::string path = directory.empty() ? name : directory + "\\" + name;
    if ((e.attributes & host::kAttrDirectory) != 0) {
      touchEverything(volume, path, depth + 1);
    } else {
      int rc = 0;
      // The result is ignored: only that the read returns matters here.
      fatimg::readAll(volume, path, &rc);
    }
  }
}

class FatDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = tree.path("d.img");
    fatimg::shell("mkfs.fat -C " + image_ + " 1440 >/dev/null");
    // Both files get fixed patterns from seeds 1 and 2, so a later read can be compared with
    // pattern() exactly.
    fatimg::put(tree, image_, "::/FILE1.BIN", fatimg::pattern(1500, 1), "1990-01-01 00:00:00");
    fatimg::put(tree, image_, "::/FILE2.BIN", fatimg::pattern(600, 2), "1990-01-01 00:00:00");
    fatimg::shell(fatimg::mtools("mmd -i " + image_ + " ::/SUB ::/SUB/INNER"));
    fatimg::put(tree, image_, "::/SUB/INNER/X.TXT", "x", "1990-01-01 00:00:00");
    clean_ = fatimg::load(image_);
    host::fat::ImageIo io = host::fat::memoryImage(clean_.data(), clean_.size());
    std::unique_ptr<Volume> volume;
    // The clean copy is mounted read-only only to record entry places; clean_ itself is never
    // damaged.
    ASSERT_EQ(Volume::mount(io, 0, false, &volume), host::kOk);
    ASSERT_EQ(volume->lookup("FILE1.BIN", &places_.file1), host::kOk);
    ASSERT_EQ(volume->lookup("FILE2.BIN", &places_.file2), host::kOk);
    ASSERT_EQ(volume->lookup("SUB", &places_.sub), host::kOk);
    ASSERT_EQ(volume->lookup("SUB\\INNER", &places_.inner), host::kOk);
  }

  support::TempTree tree;
  std::string image_;
  std::vector<uint8_t> clean_;
  Places places_;
};

TEST_F(FatDamage, DamageIsNamedTheVolumeStaysReadOnlyAndTheRestReadable) {
  // Each case names one damage. For example, chain shorter than its file ends FILE1's chain at its
  // first cluster, too few for 1500 bytes. FAT shorter than the volume sets byte 0x16, the low
  // byte of sectors per FAT, to 1.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const Places&)> damage;
    Damage found;
    const char* unreadable;  // a file whose open fails with a read fault, or null
    const char* readable;    // a file that still reads whole, or null
  } cases[] = {
      {"looping chain",
       [](auto& b, const Places& p) { setBoth(b, p.file1.firstCluster + 2, p.file1.firstCluster); },
       Damage::kLoopingChain, "FILE1.BIN", "FILE2.BIN"},
      {"cross-linked files",
       [](auto& b, const Places& p) {
         // FAT2 now starts in FILE1's chain, and its size becomes FILE1's 1500, so the shared
         // clusters are the only damage left.
         setEntryCluster(b, p.file2, p.file1.firstCluster);
         host::putLe32(&b[p.file2.offset + 0x1C], 1500);
       },
       Damage::kCrossLinked, nullptr, "FILE1.BIN"},
      {"chain past the volume",
       [](auto& b, const Places& p) { setBoth(b, p.file1.firstCluster, 0xF00); },
       Damage::kBrokenChain, "FILE1.BIN", "FILE2.BIN"},
      {"free cluster in a chain",
       [](auto& b, const Places& p) { setBoth(b, p.file1.firstCluster + 1, 0); },
       Damage::kBrokenChain, "FILE1.BIN", "FILE2.BIN"},
      {"chain shorter than its file",
       [](auto& b, const Places& p) { setBoth(b, p.file1.firstCluster, kEnd); },
       Damage::kShortChain, "FILE1.BIN", "FILE2.BIN"},
      {"chain longer than its file",
       [](auto& b, const Places& p) { host::putLe32(&b[p.file1.offset + 0x1C], 100); },
       Damage::kLongChain, nullptr, "FILE2.BIN"},
      {"entry beyond the volume",
       [](auto& b, const Places& p) { setEntryCluster(b, p.file2, 0xFF0); },
       Damage::kBrokenChain, "FILE2.BIN", "FILE1.BIN"},
      {"FAT copies differ",
       [](auto& b, const Places& p) { setFat12(b, 1, p.file2.firstCluster, kEnd); },
       Damage::kFatCopiesDiffer, nullptr, "FILE2.BIN"},
      {"directory loop",
       [](auto& b, const Places& p) { setEntryCluster(b, p.inner, p.sub.firstCluster); },
       Damage::kCrossLinked, nullptr, "FILE1.BIN"},
      {"directory leading to the root",
       [](auto& b, const Places& p) { setEntryCluster(b, p.sub, 0); },
       Damage::kBrokenChain, nullptr, "FILE1.BIN"},
      {"FAT shorter than the volume",
       [](auto& b, const Places&) { b[0x16] = 1; },
       Damage::kFatTooShort, nullptr, nullptr},
      {"image shorter than the volume",
       [](auto& b, const Places&) { b.resize(b.size() / 2); },
       Damage::kVolumeBeyondImage, nullptr, "FILE1.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the clean bytes; damaged keeps a second copy to show the mount wrote
    // nothing.
    std::vector<uint8_t> bytes = clean_;
    c.damage(bytes, places_);
    std::vector<uint8_t> damaged = bytes;
    // The image is offered writable and a writable mount is asked for, yet the damage must still
    // leave the volume read-only.
    host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size(), true);
    std::unique_ptr<Volume> volume;
    ASSERT_EQ(Volume::mount(io, 0, true, &volume), host::kOk);
    EXPECT_EQ(volume->info().damage, c.found) << host::fat::damageText(volume->info().damage);
    EXPECT_FALSE(volume->info().writable);
    // Removing a file is refused with a write-protect error, not attempted.
    EXPECT_EQ(volume->remove("FILE2.BIN"), host::kErrWriteProtect);
    // Everything is walked first, so the checks below also run after every directory and file has
    // been touched.
    touchEverything(*volume, "", 0);
    host::fat::OpenFile file;
    if (c.unreadable != nullptr) {
      EXPECT_EQ(volume->open(c.unreadable, false, &file), host::kErrReadFault);
    }
    int rc = -1;
    if (c.readable != nullptr) {
      // Only FILE1 and FILE2 are ever named readable, so the seed alone picks the expected size
      // and pattern.
      uint32_t seed = std::string(c.readable) == "FILE1.BIN" ? 1 : 2;
      EXPECT_EQ(fatimg::readAll(*volume, c.readable, &rc), fatimg::pattern(seed == 1 ? 1500 : 600, seed));
      EXPECT_EQ(rc, host::kOk);
    }
    EXPECT_EQ(bytes, damaged);  // read-only: nothing written
  }
}

TEST_F(FatDamage, DirectoryLoopsAreMarkedAndNeverEntered) {
  struct Case {
    const char* name;
    bool root;  // SUB leads to the root, else SUB\INNER leads back to SUB
  } cases[] = {{"to the root", true}, {"to an ancestor", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = clean_;
    if (c.root) {
      // Cluster 0 in a directory entry stands for the root, so SUB now leads back to the root.
      setEntryCluster(bytes, places_.sub, 0);
    } else {
      setEntryCluster(bytes, places_.inner, places_.sub.firstCluster);
    }
    host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size());
    std::unique_ptr<Volume> volume;
    ASSERT_EQ(Volume::mount(io, 0, false, &volume), host::kOk);
    const char* parent = c.root ? "" : "SUB";
    const char* looping = c.root ? "SUB" : "SUB\\INNER";
    std::vector<Entry> entries;
    ASSERT_EQ(volume->list(parent, &entries), host::kOk);
    bool marked = false;
    for (const Entry& e : entries) {
      // The looping entry is still listed in its parent, with loops set.
      if (std::strcmp(e.name, c.root ? "SUB" : "INNER") == 0) marked = e.loops;
    }
    EXPECT_TRUE(marked);
    // Entering the looping directory, directly or on the way to X.TXT, fails with a read fault.
    EXPECT_EQ(volume->list(looping, &entries), host::kErrReadFault);
    Entry e;
    EXPECT_EQ(volume->lookup((std::string(looping) + "\\X.TXT").c_str(), &e), host::kErrReadFault);
  }
}

// A directory whose chain loops ends its listing with a read fault after
// what it could read.
TEST_F(FatDamage, ALoopingDirectoryChainEndsItsListing) {
  std::vector<uint8_t> bytes = clean_;
  // SUB's one cluster filled with entries (no end marker), chained to itself.
  size_t cluster = (33 + places_.sub.firstCluster - 2) * 512;
  // Slots 0 to 2 hold ., .. and INNER, and slots 3 to 15 fill the rest of a 512-byte cluster's 16
  // entries, so no free slot ends the listing.
  for (int slot = 3; slot < 16; ++slot) {
    uint8_t* e = &bytes[cluster + slot * 32];
    std::memset(e, 0, 32);
    std::memcpy(e, "FILLER  TXT", 11);
    // Byte 5 differs per slot, so no two fillers share a name; 0x20 is the archive attribute.
    e[5] = static_cast<uint8_t>('A' + slot);
    e[11] = 0x20;
  }
  // SUB's only cluster now chains to itself.
  setBoth(bytes, places_.sub.firstCluster, places_.sub.firstCluster);
  host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size());
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(Volume::mount(io, 0, false, &volume), host::kOk);
  std::vector<Entry> entries;
  EXPECT_EQ(volume->list("SUB", &entries), host::kErrReadFault);
  // The cluster is listed once: its 16 entries are kept, and the loop ends the listing with the
  // fault.
  EXPECT_EQ(entries.size(), 16u);
}

}  // namespace
