// FAT volumes changed in place: deleting, growing, cutting, creating,
// renaming and moving, attributes, stamps and boot-sector writes leave a
// file system fsck.fat -n finds clean and mdir lists as the volume does; a
// break at any commit leaves nothing worse than a chain longer than its
// file; nothing is written without a writable mount.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/fat_volume.h"
#include "tests/host/fat_images.h"

namespace {

using host::fat::Damage;
using host::fat::Entry;
using host::fat::OpenFile;
using host::fat::Volume;

class FatWrite : public ::testing::Test {
 protected:
  // A file's contents as mtools reads them.
  std::string mtoolsRead(const std::string& target, const std::string& path) {
    // Every call reuses the same out.tmp in the temporary tree, so the returned text is only the
    // file mcopy just produced, and a later call replaces it.
    std::string copy = tree.path("out.tmp");
    fatimg::shell(fatimg::mtools("mcopy -n -i " + target + " '" + path + "' " + copy));
    return tree.read("out.tmp");
  }

  support::TempTree tree;
};

// Writes all of data at offset at through an open handle and checks both the result code and that
// every byte was taken. A failed ASSERT returns from this helper only, so the calling test keeps
// running after it.
void writeAll(Volume& volume, OpenFile& file, uint64_t at, const std::string& data) {
  size_t written = 0;
  ASSERT_EQ(volume.write(file, at, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                         &written),
            host::kOk);
  EXPECT_EQ(written, data.size());
}

// Every kind of change on a sample volume, with the results each gives.
void changeSample(Volume& volume) {
  // The damage text in the failure message tells why a mount asked to be writable came up
  // read-only.
  ASSERT_TRUE(volume.info().writable) << host::fat::damageText(volume.info().damage);
  OpenFile file;
  // README.TXT carries the read-only attribute, so it cannot be removed until setting the
  // attributes to Archive alone clears that bit.
  EXPECT_EQ(volume.remove("README.TXT"), host::kErrAccessDenied);  // read-only
  EXPECT_EQ(volume.setAttributes("README.TXT", host::kAttrArchive), host::kOk);
  // The lowercase name finds the same entry, because lookups ignore case.
  EXPECT_EQ(volume.remove("readme.txt"), host::kOk);
  EXPECT_EQ(volume.remove("README.TXT"), host::kErrFileNotFound);
  // remove refuses directories.
  EXPECT_EQ(volume.remove("GAMES"), host::kErrAccessDenied);
  // IO.SYS is read-only (read-only, hidden, system and archive, as listed on the diskette), so
  // opening it for writing is refused.
  EXPECT_EQ(volume.open("IO.SYS", true, &file), host::kErrAccessDenied);

  // Grown past a gap, cut, emptied.
  ASSERT_EQ(volume.open("BIG.EXE", true, &file), host::kOk);
  // BIG.EXE holds 70001 bytes, so a write at 73001 leaves a 3000-byte gap that must read back as
  // zeros, and 73001 + 5000 gives the size 78001.
  writeAll(volume, file, 73001, fatimg::pattern(5000, 40));
  EXPECT_EQ(file.entry.size, 78001u);
  ASSERT_EQ(volume.open("LONGDI~1\\INNER.DAT", true, &file), host::kOk);
  // INNER.DAT starts at 2000 bytes; after the cut only its first 700 remain.
  EXPECT_EQ(volume.resize(file, 700), host::kOk);
  ASSERT_EQ(volume.open("MIXEDN~1.TXT", true, &file), host::kOk);
  // Cutting to zero frees the whole chain, so the entry then names no first cluster.
  EXPECT_EQ(volume.resize(file, 0), host::kOk);
  EXPECT_EQ(file.entry.firstCluster, 0u);

  ASSERT_EQ(volume.create("GAMES\\ARCADE\\NEW.LOG", 0, &file), host::kOk);
  writeAll(volume, file, 0, fatimg::pattern(3000, 41));
  // A second create that differs only in case counts as the same name.
  EXPECT_EQ(volume.create("GAMES\\ARCADE\\new.log", 0, &file), host::kErrFileExists);
  // A space, or a base name longer than eight characters, is not a valid short name. A missing
  // parent directory gives PathNotFound instead.
  EXPECT_EQ(volume.create("BAD NAME.TXT", 0, &file), host::kErrInvalidName);
  EXPECT_EQ(volume.create("TOOLONGNAME.TXT", 0, &file), host::kErrInvalidName);
  EXPECT_EQ(volume.create("NOPE\\X.TXT", 0, &file), host::kErrPathNotFound);

  // rename also moves: the file leaves the root for GAMES.
  EXPECT_EQ(volume.rename("BIG.EXE", "GAMES\\BIG2.EXE"), host::kOk);
  // Moving a directory must rewrite its ".." entry; expectChangedSample checks that it now names
  // the root.
  EXPECT_EQ(volume.rename("GAMES\\ARCADE", "ARC"), host::kOk);
  // The renamed file loses the two long-name entries it had, so a later lookup finds none.
  EXPECT_EQ(volume.rename("MIXEDN~2.TXT", "RENAMED.TXT"), host::kOk);
  // A rename that changes only case targets the same entry and succeeds without a change.
  EXPECT_EQ(volume.rename("RENAMED.TXT", "renamed.txt"), host::kOk);  // case only: nothing to do
  // The target already exists, so the rename is refused.
  EXPECT_EQ(volume.rename("RENAMED.TXT", "EMPTY.DAT"), host::kErrAccessDenied);
  // A directory cannot be moved into its own subtree.
  EXPECT_EQ(volume.rename("ARC", "ARC\\D3\\ARC"), host::kErrAccessDenied);

  // The first stamp is the last write and the second the last access. FAT keeps seconds in
  // two-second steps, so 8 survives, while an odd second would not.
  EXPECT_EQ(volume.setStamps("ARC\\NEW.LOG", {2003, 4, 5, 6, 7, 8}, {2003, 4, 6, 0, 0, 0}),
            host::kOk);
  // The 30th of February is no valid date.
  EXPECT_EQ(volume.setStamps("ARC\\NEW.LOG", {2003, 2, 30, 0, 0, 0}, {}),
            host::kErrInvalidParameter);
  EXPECT_EQ(volume.setAttributes("EMPTY.DAT", host::kAttrHidden | host::kAttrSystem), host::kOk);

  // A directory that outgrows its first cluster.
  EXPECT_EQ(volume.makeDirectory("NEWDIR"), host::kOk);
  EXPECT_EQ(volume.makeDirectory("NEWDIR"), host::kErrAccessDenied);
  // With one 512-byte sector per cluster on the diskette, a cluster holds 16 entries of 32 bytes.
  // The 40 files plus "." and ".." make 42 entries, which need three clusters.
  for (int i = 0; i < 40; ++i) {
    std::string name = "NEWDIR\\F" + std::to_string(i) + ".TXT";
    // Although each file is created read-only, the handle create returns still takes the write
    // that follows.
    ASSERT_EQ(volume.create(name.c_str(), host::kAttrReadOnly, &file), host::kOk) << name;
    // Each file holds its own path as contents, so F39 reads back as "NEWDIR\F39.TXT".
    writeAll(volume, file, 0, name);
  }
}

// What the changes left, read back through a fresh mount.
void expectChangedSample(Volume& volume) {
  Entry e;
  EXPECT_EQ(volume.lookup("README.TXT", &e), host::kErrFileNotFound);
  int rc = -1;
  std::string big = fatimg::readAll(volume, "GAMES\\BIG2.EXE", &rc);
  // The original 70001 bytes, then the 3000 zeros of the gap, then the 5000 bytes written past it.
  EXPECT_EQ(big, fatimg::pattern(70001, 2) + std::string(3000, '\0') + fatimg::pattern(5000, 40));
  EXPECT_EQ(fatimg::readAll(volume, "LONGDI~1\\INNER.DAT", &rc), fatimg::pattern(2000, 7).substr(0, 700));
  EXPECT_EQ(fatimg::readAll(volume, "ARC\\NEW.LOG", &rc), fatimg::pattern(3000, 41));
  EXPECT_EQ(fatimg::readAll(volume, "ARC\\D3\\D4\\D5\\D6\\DEEP.COM", &rc), fatimg::pattern(1234, 6));
  // RENAMED.TXT is the former MIXEDN~2.TXT with its six bytes.
  EXPECT_EQ(fatimg::readAll(volume, "RENAMED.TXT", &rc), fatimg::pattern(6, 5));
  ASSERT_EQ(volume.lookup("RENAMED.TXT", &e), host::kOk);
  EXPECT_EQ(e.longNameEntries, 0);
  ASSERT_EQ(volume.lookup("ARC\\NEW.LOG", &e), host::kOk);
  EXPECT_EQ(e.lastWrite.day, 5);
  EXPECT_EQ(e.lastWrite.second, 8);
  EXPECT_EQ(e.lastAccess.day, 6);
  // The file was created with no attributes; Archive is now the only bit set.
  EXPECT_EQ(e.attributes & 0x3F, host::kAttrArchive);
  ASSERT_EQ(volume.lookup("EMPTY.DAT", &e), host::kOk);
  EXPECT_EQ(e.attributes & 0x3F, host::kAttrHidden | host::kAttrSystem);
  std::vector<Entry> moved;
  ASSERT_EQ(volume.list("ARC", &moved), host::kOk);
  ASSERT_GE(moved.size(), 2u);
  // A ".." entry whose first cluster is 0 points at the root directory.
  EXPECT_EQ(moved[1].firstCluster, 0u);  // ".." now names the root
  std::vector<Entry> grown;
  ASSERT_EQ(volume.list("NEWDIR", &grown), host::kOk);
  // 40 files plus "." and "..".
  EXPECT_EQ(grown.size(), 42u);
  EXPECT_EQ(fatimg::readAll(volume, "NEWDIR\\F39.TXT", &rc), "NEWDIR\\F39.TXT");
}

// Runs the same changes on the diskette and on each sample partition. After each run the image is
// checked with fsck, then remounted and compared with mtools and with the expected results.
TEST_F(FatWrite, ChangesLeaveACleanVolumeThatMtoolsReadsAlike) {
  struct Target {
    std::string image;
    int partition;
    uint64_t firstSector, sectors;
  };
  std::string floppy = fatimg::makeSampleFloppy(tree);
  std::string disk = fatimg::makeSampleDisk(tree);
  // The diskette is the whole image: partition 0, sectors 0 to 2880.
  std::vector<Target> targets{{floppy, 0, 0, 2880}};
  for (const fatimg::SamplePartition& p : fatimg::kSamplePartitions) {
    targets.push_back({disk, p.number, p.firstSector, p.sectors});
  }
  for (const Target& t : targets) {
    SCOPED_TRACE(t.partition);
    {
      fatimg::OpenImage open;
      ASSERT_EQ(fatimg::mountFile(t.image, t.partition, true, &open), host::kOk);
      changeSample(*open.volume);
    }
    std::string report;
    // fsck takes the volume's byte offset and length within the image and returns 0 only when it
    // finds nothing to report.
    EXPECT_EQ(fatimg::fsck(tree, t.image, t.firstSector * 512, t.sectors * 512, &report), 0)
        << report;
    fatimg::OpenImage open;
    ASSERT_EQ(fatimg::mountFile(t.image, t.partition, true, &open), host::kOk);
    // Still writable after remounting means the second mount found no damage.
    EXPECT_TRUE(open.volume->info().writable) << host::fat::damageText(open.volume->info().damage);
    std::string target = t.image;
    // Partitions are addressed for mtools as "image@@byteoffset"; the diskette needs no offset.
    if (t.partition != 0) target += "@@" + std::to_string(t.firstSector * 512);
    fatimg::expectSameAsMtools(*open.volume, target);
    expectChangedSample(*open.volume);
    EXPECT_EQ(mtoolsRead(target, "::/ARC/NEW.LOG"), fatimg::pattern(3000, 41));
    uint32_t free = 0;
    ASSERT_EQ(open.volume->freeClusters(&free), host::kOk);
    // Free clusters times sectors per cluster times 512 must match the free bytes mdir reports.
    EXPECT_EQ(uint64_t{free} * open.volume->info().sectorsPerCluster * 512,
              fatimg::mdirFreeBytes(target));
  }
}

TEST_F(FatWrite, NothingIsWrittenWithoutAWritableMount) {
  std::string image = fatimg::makeSampleFloppy(tree);
  std::vector<uint8_t> before = fatimg::load(image);
  // A read-only mount is checked both when it was asked for and when a writable one was asked for.
  for (bool askWritable : {false, true}) {
    std::vector<uint8_t> bytes = before;
    // Asked writable over an image that cannot be written: read-only too.
    host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size(), false);
    std::unique_ptr<Volume> volume;
    ASSERT_EQ(Volume::mount(io, 0, askWritable, &volume), host::kOk);
    EXPECT_FALSE(volume->info().writable);
    OpenFile file;
    uint8_t sector[512] = {};
    EXPECT_EQ(volume->open("BIG.EXE", true, &file), host::kErrWriteProtect);
    EXPECT_EQ(volume->create("NEW.TXT", 0, &file), host::kErrWriteProtect);
    EXPECT_EQ(volume->makeDirectory("NEW"), host::kErrWriteProtect);
    EXPECT_EQ(volume->remove("BIG.EXE"), host::kErrWriteProtect);
    EXPECT_EQ(volume->rename("BIG.EXE", "B.EXE"), host::kErrWriteProtect);
    EXPECT_EQ(volume->setAttributes("BIG.EXE", 0), host::kErrWriteProtect);
    EXPECT_EQ(volume->setStamps("BIG.EXE", {2000, 1, 1, 0, 0, 0}, {}), host::kErrWriteProtect);
    EXPECT_EQ(volume->writeSector(0, sector), host::kErrWriteProtect);
    // Opening for reading still works, but a write or resize through that handle is refused as
    // well.
    ASSERT_EQ(volume->open("BIG.EXE", false, &file), host::kOk);
    size_t written = 0;
    EXPECT_EQ(volume->write(file, 0, sector, 1, &written), host::kErrWriteProtect);
    EXPECT_EQ(volume->resize(file, 0), host::kErrWriteProtect);
    // None of the refused calls touched a byte of the image.
    EXPECT_EQ(bytes, before);
  }
  fatimg::OpenImage open;
  ASSERT_EQ(fatimg::mountFile(image, 0, false, &open), host::kOk);
  fatimg::expectSameAsMtools(*open.volume, image);
  EXPECT_EQ(fatimg::load(image), before);
}

TEST_F(FatWrite, AFullRootOrVolumeRefusesWithoutChangingAnything) {
  std::string image = tree.path("empty.img");
  // The 1.44 MB layout mkfs.fat makes has a fixed root directory of 224 entries. The names F0 to
  // F223 fill it exactly.
  fatimg::shell("mkfs.fat -C " + image + " 1440 >/dev/null");
  std::vector<uint8_t> bytes = fatimg::load(image);
  host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size(), true);
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(Volume::mount(io, 0, true, &volume), host::kOk);
  OpenFile file;
  for (int i = 0; i < 224; ++i) {
    std::string name = "F" + std::to_string(i);
    ASSERT_EQ(volume->create(name.c_str(), 0, &file), host::kOk) << name;
  }
  // The root cannot grow, so the 225th entry is refused for a file and for a directory alike.
  EXPECT_EQ(volume->create("ONEMORE", 0, &file), host::kErrAccessDenied);  // the root holds 224
  EXPECT_EQ(volume->makeDirectory("ONEMORE"), host::kErrAccessDenied);
  uint32_t freeBefore = 0, freeAfter = 0;
  ASSERT_EQ(volume->freeClusters(&freeBefore), host::kOk);
  ASSERT_EQ(volume->open("F0", true, &file), host::kOk);
  // 2 MiB cannot fit on a 1.44 MB volume. The write must fail before anything is allocated, so the
  // written count, the free clusters and the file size all stay as they were.
  std::string huge(2 * 1024 * 1024, 'x');
  size_t written = 0;
  EXPECT_EQ(volume->write(file, 0, reinterpret_cast<const uint8_t*>(huge.data()), huge.size(),
                          &written),
            host::kErrWriteFault);
  EXPECT_EQ(written, 0u);
  // 1 << 32 is 4 GiB, one more than the largest size a 32-bit FAT size field holds, and far beyond
  // the volume.
  EXPECT_EQ(volume->resize(file, uint64_t{1} << 32), host::kErrWriteFault);
  ASSERT_EQ(volume->freeClusters(&freeAfter), host::kOk);
  EXPECT_EQ(freeAfter, freeBefore);
  EXPECT_EQ(file.entry.size, 0u);
  // The refused changes were made on the copy in memory, so it is written back to the file for
  // fsck to check.
  fatimg::store(image, bytes);
  std::string report;
  EXPECT_EQ(fatimg::fsck(tree, image, 0, 0, &report), 0) << report;
}

TEST_F(FatWrite, BootSectorWritesKeepTheLayout) {
  std::string floppy = fatimg::makeSampleFloppy(tree);
  std::string disk = fatimg::makeSampleDisk(tree);
  struct Target {
    std::string image;
    int partition;
    uint64_t firstSector, sectors;
    uint64_t otherReserved;  // another sector of the reserved area, or 0
  } targets[] = {{floppy, 0, 0, 2880, 0}, {disk, 2, 18432, 81920, 6}};
  for (const Target& t : targets) {
    SCOPED_TRACE(t.partition);
    {
      fatimg::OpenImage open;
      ASSERT_EQ(fatimg::mountFile(t.image, t.partition, true, &open), host::kOk);
      Volume& volume = *open.volume;
      uint8_t boot[512];
      ASSERT_EQ(volume.readSectors(0, 1, boot), host::kOk);
      // Bytes 0x5A to 0xBD lie past the parameter block of every FAT type, so this sector keeps
      // the layout and is accepted.
      std::memset(boot + 0x5A, 0x90, 100);  // new boot code, the same parameter block
      EXPECT_EQ(volume.writeSector(0, boot), host::kOk);
      uint8_t changed[512];
      std::memcpy(changed, boot, sizeof changed);
      // Byte 0x0D is the sectors-per-cluster count; changing it would change the layout, so the
      // write is refused.
      changed[0x0D] *= 2;  // another cluster size
      EXPECT_EQ(volume.writeSector(0, changed), host::kErrAccessDenied);
      changed[0x0D] = 0;  // no parameter block at all
      EXPECT_EQ(volume.writeSector(0, changed), host::kErrAccessDenied);
      if (t.otherReserved != 0) {
        EXPECT_EQ(volume.writeSector(t.otherReserved, boot), host::kOk);
      }
      // The first FAT follows the reserved sectors: 32 of them in the FAT32 volume, 1 in the
      // others. Writing there is refused.
      uint64_t firstFat = volume.info().type == host::fat::FatType::kFat32 ? 32 : 1;
      EXPECT_EQ(volume.writeSector(firstFat, boot), host::kErrAccessDenied);
      uint8_t again[512];
      ASSERT_EQ(volume.readSectors(0, 1, again), host::kOk);
      // Only the accepted boot sector reached the disk; the refused ones left no trace.
      EXPECT_EQ(std::memcmp(again, boot, sizeof again), 0);
    }
    std::string report;
    EXPECT_EQ(fatimg::fsck(tree, t.image, t.firstSector * 512, t.sectors * 512, &report), 0)
        << report;
  }
}

// A diskette read by its size takes no change but the boot sector that
// gives it its parameter block back.
TEST_F(FatWrite, ADisketteWithoutParameterBlockTakesOnlyItsBootSectorBack) {
  std::string image = fatimg::makeSampleFloppy(tree);
  std::vector<uint8_t> bytes = fatimg::load(image);
  // The intact boot sector is kept so it can be written back later.
  std::vector<uint8_t> original(bytes.begin(), bytes.begin() + 512);
  // Zeroes offsets 0x0B to 0x3D, the parameter block, so the diskette can only be recognised by
  // its size.
  std::memset(&bytes[0x0B], 0, 0x3E - 0x0B);
  fatimg::store(image, bytes);
  {
    fatimg::OpenImage open;
    ASSERT_EQ(fatimg::mountFile(image, 0, true, &open), host::kOk);
    Volume& volume = *open.volume;
    EXPECT_EQ(volume.info().damage, Damage::kNoParameterBlock);
    EXPECT_FALSE(volume.info().writable);
    EXPECT_EQ(volume.remove("BIG.EXE"), host::kErrWriteProtect);
    // Writing back the blanked sector would still leave no parameter block.
    EXPECT_EQ(volume.writeSector(0, &bytes[0]), host::kErrAccessDenied);  // still no block
    std::vector<uint8_t> other = original;
    // Byte 0x11 is the low byte of the root entry count. 112 disagrees with the layout that was
    // recognised by size, so the write is refused.
    other[0x11] = 112;  // another root size
    EXPECT_EQ(volume.writeSector(0, other.data()), host::kErrAccessDenied);
    // The original block matches the size-derived layout, so it is accepted even on this otherwise
    // read-only mount.
    EXPECT_EQ(volume.writeSector(0, original.data()), host::kOk);
  }
  fatimg::OpenImage open;
  ASSERT_EQ(fatimg::mountFile(image, 0, true, &open), host::kOk);
  // After a remount the restored block is read directly, and the volume is writable again.
  EXPECT_FALSE(open.volume->info().fromGeometry);
  EXPECT_TRUE(open.volume->info().writable);
  std::string report;
  EXPECT_EQ(fatimg::fsck(tree, image, 0, 0, &report), 0) << report;
}

// Records each write, and the sync points between steps, so the image can
// be rebuilt as a break after any commit would have left it.
struct Recorder {
  // The live image, which reads and writes go to as the change runs.
  std::vector<uint8_t> image;
  struct Write {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  // Every write in order, so any prefix can be replayed onto a copy of the starting image.
  std::vector<Write> writes;
  std::vector<size_t> syncs;  // writes done at each sync

  // Replays one logged write onto state, which must be the same size as the image the write was
  // checked against.
  void apply(size_t write, std::vector<uint8_t>* state) const {
    const Write& w = writes[write];
    std::memcpy(state->data() + w.offset, w.bytes.data(), w.bytes.size());
  }
};

int recordWrite(const host::fat::ImageIo& io, uint64_t offset, const uint8_t* data, size_t length) {
  auto* r = static_cast<Recorder*>(io.context);
  // Out-of-range writes fail and are not logged, so apply only ever replays writes that fit.
  if (!host::contains(r->image.size(), offset, length)) return host::kErrWriteFault;
  std::memcpy(&r->image[offset], data, length);
  r->writes.push_back({offset, std::vector<uint8_t>(data, data + length)});
  return host::kOk;
}

int recordedRead(const host::fat::ImageIo& io, uint64_t offset, uint8_t* out, size_t length) {
  auto* r = static_cast<Recorder*>(io.context);
  if (!host::contains(r->image.size(), offset, length)) return host::kErrReadFault;
  std::memcpy(out, &r->image[offset], length);
  return host::kOk;
}

int recordSync(const host::fat::ImageIo& io) {
  auto* r = static_cast<Recorder*>(io.context);
  // A sync point is stored as the number of writes done so far, which makes it a prefix length of
  // writes.
  r->syncs.push_back(r->writes.size());
  return host::kOk;
}

// What a volume must still hold after a break: a file read whole under
// one of its names (or, when mayBeAbsent, under none).
void holds(Volume& v, std::initializer_list<const char*> names, const std::string& content,
           bool mayBeAbsent = false) {
  for (const char* name : names) {
    int rc = -1;
    std::string read = fatimg::readAll(v, name, &rc);
    // A name that is not found moves on to the next one; the first name that is found must read
    // back exactly.
    if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound) continue;
    EXPECT_EQ(rc, host::kOk) << name;
    // Compared with == so that a failure prints only the size, not up to 70 KB of contents.
    EXPECT_TRUE(read == content) << name << ": " << read.size() << " bytes";
    return;
  }
  // No name was found: this is a loss unless the file may be absent.
  EXPECT_TRUE(mayBeAbsent) << "lost: " << *names.begin();
}

TEST_F(FatWrite, ABreakAfterAnyCommitLeavesAUsableVolume) {
  std::string image = fatimg::makeSampleFloppy(tree);
  const std::string big = fatimg::pattern(70001, 2);
  struct Step {
    const char* name;
    void (*change)(Volume&);
    void (*kept)(Volume&, const std::string& big);  // what every state still holds
    Damage allowed;                                 // besides none
  } steps[] = {
      {"grow",
       [](Volume& v) {
         OpenFile f;
         ASSERT_EQ(v.open("BIG.EXE", true, &f), host::kOk);
         writeAll(v, f, 70001, "tail");
       },
       [](Volume& v, const std::string& big) {
         Entry e;
         ASSERT_EQ(v.lookup("BIG.EXE", &e), host::kOk);
         // A break leaves either the old size with the old contents or the grown file; clusters
         // linked before the size is written show up as a long chain.
         holds(v, {"BIG.EXE"}, e.size == big.size() ? big : big + "tail");
       },
       Damage::kLongChain},
      {"cut",
       [](Volume& v) {
         OpenFile f;
         ASSERT_EQ(v.open("BIG.EXE", true, &f), host::kOk);
         EXPECT_EQ(v.resize(f, 100), host::kOk);
       },
       [](Volume& v, const std::string& big) {
         Entry e;
         ASSERT_EQ(v.lookup("BIG.EXE", &e), host::kOk);
         // The size is either already 100 or still the original, with the matching prefix. A chain
         // freed after the size shrank leaves a long chain.
         holds(v, {"BIG.EXE"}, big.substr(0, e.size == 100 ? 100 : big.size()));
       },
       Damage::kLongChain},
      {"delete", [](Volume& v) { EXPECT_EQ(v.remove("MIXEDN~1.TXT"), host::kOk); },
       [](Volume& v, const std::string&) {
         // A deleted file may be whole or gone, never half there.
         holds(v, {"MIXEDN~1.TXT"}, fatimg::pattern(5, 4), true);
       },
       Damage::kNone},
      {"create",
       [](Volume& v) {
         OpenFile f;
         ASSERT_EQ(v.create("GAMES\\NEW.TXT", 0, &f), host::kOk);
         writeAll(v, f, 0, fatimg::pattern(3000, 9));
       },
       [](Volume& v, const std::string&) {
         Entry e;
         // The new entry may not exist yet; if it does, it is either still empty or holds all 3000
         // bytes.
         if (v.lookup("GAMES\\NEW.TXT", &e) != host::kOk) return;
         holds(v, {"GAMES\\NEW.TXT"}, e.size == 0 ? "" : fatimg::pattern(3000, 9));
       },
       Damage::kLongChain},
      {"grow a directory",
       [](Volume& v) {
         OpenFile f;
         for (int i = 0; i < 20; ++i) {
           // Twenty new entries overflow GAMES's cluster. The nested file below it must stay
           // reachable throughout.
           ASSERT_EQ(v.create(("GAMES\\F" + std::to_string(i)).c_str(), 0, &f), host::kOk);
         }
       },
       [](Volume& v, const std::string&) {
         holds(v, {"GAMES\\ARCADE\\D3\\D4\\D5\\D6\\DEEP.COM"}, fatimg::pattern(1234, 6));
       },
       Damage::kNone},
      {"make a directory", [](Volume& v) { EXPECT_EQ(v.makeDirectory("GAMES\\SUB"), host::kOk); },
       [](Volume&, const std::string&) {}, Damage::kNone},
      {"move", [](Volume& v) { EXPECT_EQ(v.rename("BIG.EXE", "GAMES\\BIG.EXE"), host::kOk); },
       [](Volume& v, const std::string& big) { holds(v, {"BIG.EXE", "GAMES\\BIG.EXE"}, big); },
       Damage::kCrossLinked},
      {"move a directory",
       [](Volume& v) { EXPECT_EQ(v.rename("GAMES\\ARCADE", "ARC"), host::kOk); },
       [](Volume& v, const std::string&) {
         holds(v, {"GAMES\\ARCADE\\D3\\D4\\D5\\D6\\DEEP.COM", "ARC\\D3\\D4\\D5\\D6\\DEEP.COM"},
               fatimg::pattern(1234, 6));
       },
       Damage::kCrossLinked},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Recorder r;
    r.image = fatimg::load(image);
    const std::vector<uint8_t> original = r.image;
    // The Recorder serves as the image, so every write and sync of the change is logged.
    host::fat::ImageIo io;
    io.context = &r;
    io.size = r.image.size();
    io.read = recordedRead;
    io.write = recordWrite;
    io.sync = recordSync;
    std::unique_ptr<Volume> volume;
    ASSERT_EQ(Volume::mount(io, 0, true, &volume), host::kOk);
    step.change(*volume);
    // The change must have committed at least once for there to be states to rebuild.
    ASSERT_FALSE(r.syncs.empty());
    EXPECT_EQ(r.syncs.back(), r.writes.size());  // nothing left unsynced
    // Each commit, and each write of the next step landing alone first (a
    // disk may reorder writes between two syncs; only the FAT copies may
    // then disagree).
    size_t done = 0;
    // For syncs {3, 5} the first pass builds the original image plus write 0, 1 or 2 alone, then
    // the original alone. The second pass builds writes 0–2 plus write 3 or 4 alone, then writes
    // 0–2.
    for (size_t point : r.syncs) {
      for (size_t alone = done; alone <= point; ++alone) {
        std::vector<uint8_t> state = original;
        for (size_t i = 0; i < done; ++i) r.apply(i, &state);
        // alone == point adds no lone write, leaving the state exactly at the previous commit.
        if (alone < point) r.apply(alone, &state);
        host::fat::ImageIo after = host::fat::memoryImage(state.data(), state.size(), true);
        std::unique_ptr<Volume> check;
        ASSERT_EQ(Volume::mount(after, 0, true, &check), host::kOk);
        Damage found = check->info().damage;
        // FAT copies may differ only when a lone write landed without the rest of its batch.
        EXPECT_TRUE(found == Damage::kNone || found == step.allowed ||
                    (alone < point && found == Damage::kFatCopiesDiffer))
            << "after write " << alone << ": " << host::fat::damageText(found);
        // Every rebuilt state must still hold what the step's check requires.
        step.kept(*check, big);
      }
      // The next pass builds on all writes up to this commit.
      done = point;
    }
  }
}

}  // namespace
