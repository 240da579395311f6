// Disk images for the system-area tests of both scanners, made at test
// time with the Debian tools (mkfs.fat, sfdisk, install-mbr), and infected
// with our harmless boot specimens the way boot viruses infect: the
// specimen's code laid over the boot sector or master boot record, the
// original sector kept elsewhere on the disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace bootimg {

inline constexpr size_t kSector = 512;
inline constexpr uint64_t kPartitionStart = 2048;  // sfdisk's aligned first partition
inline constexpr uint64_t kHeads = 16;             // geometry given to mkfs.fat
inline constexpr uint64_t kSectorsPerTrack = 63;
inline constexpr size_t kBpbEnd = 0x3E;  // FAT boot code starts here
inline constexpr size_t kPartitionTable = 446;

// Zero-based sector of a cylinder, head and sector (from 1) by that geometry.
constexpr uint64_t chs(uint64_t cylinder, uint64_t head, uint64_t sector) {
  return (cylinder * kHeads + head) * kSectorsPerTrack + sector - 1;
}

// Host path and bytes of an assembled specimen (tests/specimens).
inline std::string specimenPath(const std::string& name) {
  return std::string(VELTRA_BUILD_DIR) + "/tests/specimens/" + name;
}
inline std::string specimenCode(const std::string& name) {
  std::ifstream in(specimenPath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::string readSector(const std::string& path, uint64_t sector) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(sector * kSector));
  std::string bytes(kSector, '\0');
  in.read(bytes.data(), kSector);
  return bytes;
}

inline void writeSector(const std::string& path, uint64_t sector, const std::string& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(sector * kSector));
  out.write(bytes.data(), static_cast<std::streamsize>(kSector));
}

// A 1.44 MB diskette with three reserved sectors: 1 and 2 are free for a
// kept boot sector.
inline void makeDiskette(const std::string& path) {
  shell("mkfs.fat -C -R 3 " + path + " 1440 >/dev/null");
}

// An 8 MiB hard disk: one bootable FAT partition from sector 2048 (16 heads,
// 63 sectors per track in its parameter block) and install-mbr's boot code.
inline void makeHardDisk(const std::string& path) {
  shell("truncate -s 8M " + path);
  shell("printf 'label: dos\\nstart=2048, type=6, bootable\\n' | sfdisk -q " + path);
  shell("mkfs.fat --offset 2048 -g 16/63 -h 2048 " + path + " 7168 >/dev/null");
  shell("install-mbr " + path);
}

// The specimen's code laid over a sector at offset at.
inline std::string overlay(const std::string& sector, const std::string& specimen, size_t at) {
  std::string code = specimenCode(specimen);
  std::string infected = sector;
  infected.replace(at, code.size(), code);
  return infected;
}

// Infects the boot sector at sector of the image with a specimen laid after
// its parameter block, keeping the original at keptAt.
inline void infectBoot(const std::string& path, uint64_t sector, const std::string& specimen,
                       uint64_t keptAt) {
  std::string original = readSector(path, sector);
  writeSector(path, keptAt, original);
  writeSector(path, sector, overlay(original, specimen, kBpbEnd));
}

// Infects the master boot record with Specimen.BootMbr (the partition
// table stays), keeping the original at cylinder 0, head 0, sector 7.
inline void infectMasterBoot(const std::string& path) {
  std::string original = readSector(path, 0);
  writeSector(path, chs(0, 0, 7), original);
  writeSector(path, 0, overlay(original, "bootmbr.bin", 0));
}

}  // namespace bootimg
