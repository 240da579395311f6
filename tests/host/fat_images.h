// FAT images for the volume tests, made at test time with mkfs.fat, sfdisk
// and mtools, and what mtools says about them (mdir, mattrib), to compare
// with what a mounted volume lists.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/fat_volume.h"
#include "tests/support/temp_tree.h"

namespace fatimg {

inline constexpr uint64_t kSector = 512;

// mtools refuses images whose sizes are not whole tracks unless told not to check.
inline std::string mtools(const std::string& command) {
  return "MTOOLS_SKIP_CHECK=1 " + command;
}

// Commands run with the system directories on the path, where mkfs.fat,
// fsck.fat and sfdisk live, also for an ordinary user.
inline std::string withSystemPath(const std::string& command) {
  return "export PATH=\"$PATH:/usr/sbin:/sbin\"; " + command;
}

inline void shell(const std::string& command) {
  ASSERT_EQ(std::system(withSystemPath(command).c_str()), 0) << command;
}

// Standard output of a command and its exit status.
inline std::string output(const std::string& command, int* status = nullptr) {
  std::string text;
  FILE* pipe = popen(withSystemPath(command).c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return text;
}

inline std::vector<uint8_t> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void store(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// An image file opened for the volume (read-only unless writable); the
// descriptor closes with the object.
struct OpenImage {
  int fd = -1;
  std::unique_ptr<host::fat::Volume> volume;
  ~OpenImage() {
    volume.reset();
    if (fd >= 0) close(fd);
  }
};

inline int mountFile(const std::string& path, int partition, bool writable, OpenImage* out) {
  out->fd = open(path.c_str(), writable ? O_RDWR : O_RDONLY);
  if (out->fd < 0) return -1;
  off_t size = lseek(out->fd, 0, SEEK_END);
  host::fat::ImageIo io = host::fat::descriptorImage(out->fd, static_cast<uint64_t>(size), writable);
  return host::fat::Volume::mount(io, partition, writable, &out->volume);
}

// Every entry below a directory of the volume ("." and ".." and the label
// left out), by DOS path ("SUB\\FILE.TXT").
inline void walk(host::fat::Volume& volume, const std::string& directory,
                 std::map<std::string, host::fat::Entry>* out) {
  std::vector<host::fat::Entry> entries;
  ASSERT_EQ(volume.list(directory.c_str(), &entries), host::kOk) << directory;
  for (const host::fat::Entry& e : entries) {
    std::string name = e.name;
    if (name == "." || name == ".." || (e.attributes & host::fat::kAttrVolumeLabel) != 0) continue;
    std::string path = directory.empty() ? name : directory + "\\" + name;
    (*out)[path] = e;
    if ((e.attributes & host::kAttrDirectory) != 0) walk(volume, path, out);
  }
}

// One entry as mdir shows it.
struct MdirEntry {
  std::string path;     // DOS path of short names, upper case
  std::string longKey;  // the path mattrib shows, upper case ("/SUB/LONG NAME.TXT")
  bool directory = false;
  uint32_t size = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Parses one mdir line ("NAME     EXT     1234 1995-06-07  13:14  Long name").
inline bool parseMdirLine(const std::string& line, MdirEntry* e, std::string* shortName,
                          std::string* longName) {
  if (line.size() < 13 || line[8] != ' ') return false;
  std::string base = line.substr(0, 8), ext = line.substr(9, 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  std::istringstream rest(line.substr(12));
  std::string size, date, time;
  rest >> size >> date >> time;
  size_t colon = time.find(':');  // hours below 10 without a leading 0
  if (date.size() != 10 || date[4] != '-' || colon == std::string::npos) return false;
  e->directory = size == "<DIR>";
  e->size = e->directory ? 0 : static_cast<uint32_t>(std::stoul(size));
  e->year = std::stoi(date.substr(0, 4));
  e->month = std::stoi(date.substr(5, 2));
  e->day = std::stoi(date.substr(8, 2));
  e->hour = std::stoi(time.substr(0, colon));
  e->minute = std::stoi(time.substr(colon + 1));
  *shortName = upper(ext.empty() ? base : base + "." + ext);
  std::getline(rest, *longName);
  size_t start = longName->find_first_not_of(' ');
  *longName = start == std::string::npos ? "" : longName->substr(start);
  while (!longName->empty() && longName->back() == ' ') longName->pop_back();
  return true;
}

// Every entry of `mdir -/ -a` ("." and ".." left out).  image is the mtools
// drive text: "FILE" or "FILE@@OFFSET".
inline std::vector<MdirEntry> mdirListing(const std::string& image) {
  std::istringstream text(output(mtools("mdir -/ -a -i " + image + " ::/")));
  std::vector<MdirEntry> entries;
  std::map<std::string, std::string> shortOfLong{{"", ""}};  // directory paths
  std::string longDirectory, shortDirectory;
  std::string line;
  while (std::getline(text, line)) {
    if (line.rfind("Directory for ::/", 0) == 0) {
      longDirectory = upper(line.substr(17));
      while (!longDirectory.empty() && longDirectory.back() == ' ') longDirectory.pop_back();
      shortDirectory = shortOfLong[longDirectory];
      continue;
    }
    MdirEntry e;
    std::string shortName, longName;
    if (!parseMdirLine(line, &e, &shortName, &longName) || shortName == "." || shortName == "..") {
      continue;
    }
    std::string key = upper(longName.empty() ? shortName : longName);
    std::string longPath = longDirectory.empty() ? key : longDirectory + "/" + key;
    e.path = shortDirectory.empty() ? shortName : shortDirectory + "\\" + shortName;
    e.longKey = "/" + longPath;
    if (e.directory) shortOfLong[longPath] = e.path;
    entries.push_back(e);
  }
  return entries;
}

// FAT attributes by mattrib's path ("/SUB/LONG NAME.TXT", upper case).
inline std::map<std::string, uint8_t> mattribListing(const std::string& image) {
  std::istringstream text(output(mtools("mattrib -/ -i " + image + " ::/")));
  std::map<std::string, uint8_t> attributes;
  std::string line;
  while (std::getline(text, line)) {
    size_t at = line.find("::/");
    if (at == std::string::npos) continue;
    std::string flags = line.substr(0, at);
    uint8_t bits = 0;
    if (flags.find('R') != std::string::npos) bits |= host::kAttrReadOnly;
    if (flags.find('H') != std::string::npos) bits |= host::kAttrHidden;
    if (flags.find('S') != std::string::npos) bits |= host::kAttrSystem;
    if (flags.find('A') != std::string::npos) bits |= host::kAttrArchive;
    attributes[upper(line.substr(at + 2))] = bits;
  }
  return attributes;
}

// The free bytes mdir reports ("1 455 104 bytes free").
inline uint64_t mdirFreeBytes(const std::string& image) {
  std::istringstream text(output(mtools("mdir -i " + image + " ::/")));
  std::string line;
  while (std::getline(text, line)) {
    size_t at = line.find(" bytes free");
    if (at == std::string::npos) continue;
    std::string digits;
    for (size_t i = 0; i < at; ++i) {
      if (line[i] >= '0' && line[i] <= '9') digits += line[i];
    }
    return std::stoull(digits);
  }
  return 0;
}

// Checks that the volume lists every entry mdir lists, with its size,
// directory bit, date and time (to the minute, as mdir shows it) and the
// attributes mattrib shows; and nothing else.
inline void expectSameAsMtools(host::fat::Volume& volume, const std::string& image) {
  std::map<std::string, host::fat::Entry> ours;
  walk(volume, "", &ours);
  std::vector<MdirEntry> theirs = mdirListing(image);
  std::map<std::string, uint8_t> attributes = mattribListing(image);
  ASSERT_FALSE(theirs.empty());
  std::map<std::string, bool> listed;
  for (const MdirEntry& e : theirs) listed[e.path] = true;
  for (const auto& [path, entry] : ours) EXPECT_TRUE(listed[path]) << path << " not in mdir";
  for (const MdirEntry& e : theirs) {
    auto found = ours.find(e.path);
    ASSERT_NE(found, ours.end()) << e.path;
    const host::fat::Entry& mine = found->second;
    EXPECT_EQ((mine.attributes & host::kAttrDirectory) != 0, e.directory) << e.path;
    if (!e.directory) {
      EXPECT_EQ(mine.size, e.size) << e.path;
    }
    EXPECT_EQ(mine.lastWrite.year, e.year) << e.path;
    EXPECT_EQ(mine.lastWrite.month, e.month) << e.path;
    EXPECT_EQ(mine.lastWrite.day, e.day) << e.path;
    EXPECT_EQ(mine.lastWrite.hour, e.hour) << e.path;
    EXPECT_EQ(mine.lastWrite.minute, e.minute) << e.path;
    ASSERT_EQ(attributes.count(e.longKey), 1u) << e.longKey;
    constexpr uint8_t kShown = host::kAttrReadOnly | host::kAttrHidden | host::kAttrSystem |
                               host::kAttrArchive;
    EXPECT_EQ(mine.attributes & kShown, attributes[e.longKey]) << e.path;
  }
}

// Reads a whole file through the volume.
inline std::string readAll(host::fat::Volume& volume, const std::string& path, int* rc) {
  host::fat::OpenFile file;
  *rc = volume.open(path.c_str(), false, &file);
  if (*rc != host::kOk) return "";
  std::string content;
  uint8_t buffer[1000];  // not a cluster multiple: reads cross cluster edges
  for (uint64_t at = 0;;) {
    size_t got = 0;
    *rc = volume.read(file, at, buffer, sizeof buffer, &got);
    if (*rc != host::kOk || got == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), got);
    at += got;
  }
  return content;
}

// fsck.fat -n over an image (or a partition of it at byte offset): its
// exit status (0: clean) and output.
inline int fsck(const support::TempTree& tree, const std::string& image, uint64_t offset,
                uint64_t bytes, std::string* report) {
  std::string target = image;
  if (offset != 0) {
    target = tree.path("fsck-part.img");
    shell("dd if=" + image + " of=" + target + " bs=512 skip=" + std::to_string(offset / kSector) +
          " count=" + std::to_string(bytes / kSector) + " status=none");
  }
  int status = -1;
  *report = output("fsck.fat -n " + target + " 2>&1", &status);
  return status;
}

// Deterministic contents of n bytes, different for each seed.
inline std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Copies content into the image as path (mtools "::/..."), stamped date
// ("1995-06-07 13:14:16").
inline void put(const support::TempTree& tree, const std::string& image, const std::string& path,
                const std::string& content, const std::string& date) {
  tree.write("source.tmp", content);
  shell("touch -d '" + date + "' " + tree.path("source.tmp"));
  shell(mtools("mcopy -m -i " + image + " " + tree.path("source.tmp") + " '" + path + "'"));
}

// The files of the sample volumes: where mtools puts them, their DOS path,
// size, stamp and attributes.
struct SampleFile {
  const char* mtoolsPath;
  const char* dosPath;
  size_t size;
  const char* date;
  const char* attributes;  // mattrib flags
};

inline constexpr SampleFile kSampleFiles[] = {
    {"::/README.TXT", "README.TXT", 9, "1991-02-03 04:05:06", "+r"},
    {"::/IO.SYS", "IO.SYS", 3000, "1993-07-08 09:10:12", "+h +s +r"},
    {"::/BIG.EXE", "BIG.EXE", 70001, "2001-12-31 23:59:58", "-a"},
    {"::/EMPTY.DAT", "EMPTY.DAT", 0, "1988-01-01 00:00:00", ""},
    {"::/Mixed Name.txt", "MIXEDN~1.TXT", 5, "1999-09-09 09:09:10", ""},
    // "Mixed Nome.txt", whose long name becomes "mixed name.txt" (patchCaseVariant)
    {"::/Mixed Nome.txt", "MIXEDN~2.TXT", 6, "1999-09-09 09:09:12", ""},
    {"::/GAMES/ARCADE/D3/D4/D5/D6/DEEP.COM", "GAMES\\ARCADE\\D3\\D4\\D5\\D6\\DEEP.COM", 1234,
     "1994-04-04 14:44:44", "+h"},
    {"::/Long directory name/inner.dat", "LONGDI~1\\INNER.DAT", 2000, "2010-10-10 10:10:10", ""},
};

inline constexpr const char* kSampleDirectories[] = {
    "::/GAMES", "::/GAMES/ARCADE", "::/GAMES/ARCADE/D3", "::/GAMES/ARCADE/D3/D4",
    "::/GAMES/ARCADE/D3/D4/D5", "::/GAMES/ARCADE/D3/D4/D5/D6", "::/Long directory name"};

// Turns the long name "Mixed Nome.txt" into "mixed name.txt" in place: two
// long names that differ only in case, on distinct short names.
inline void patchCaseVariant(const std::string& image, uint64_t offset) {
  std::vector<uint8_t> bytes = load(image);
  const uint8_t nome[] = {'N', 0, 'o', 0, 'm', 0, 'e', 0};
  for (size_t i = offset; i + sizeof nome <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], nome, sizeof nome) != 0) continue;
    size_t entry = i - (i - offset) % 32;  // "Nome" lies in the first long-name entry
    bytes[entry + 1] = 'm';
    bytes[i] = 'n';
    bytes[i + 2] = 'a';
    store(image, bytes);
    return;
  }
  ADD_FAILURE() << "no long name to patch";
}

// Fills a volume (image, or image@@offset) with the sample files, two
// deleted files and a label.
inline void fillSample(const support::TempTree& tree, const std::string& image, uint64_t offset) {
  std::string target = offset == 0 ? image : image + "@@" + std::to_string(offset);
  for (const char* directory : kSampleDirectories) {
    shell(mtools("mmd -i " + target + " '" + directory + "'"));
  }
  uint32_t seed = 0;
  for (const SampleFile& f : kSampleFiles) {
    put(tree, target, f.mtoolsPath, pattern(f.size, seed++), f.date);
    if (*f.attributes != '\0') {
      shell(mtools("mattrib -i " + target + " " + f.attributes + " '" + f.mtoolsPath + "'"));
    }
  }
  put(tree, target, "::/GONE.TXT", "gone", "2000-01-01 00:00:00");
  put(tree, target, "::/Deleted long name.txt", "gone too", "2000-01-01 00:00:00");
  shell(mtools("mdel -i " + target + " ::/GONE.TXT '::/Deleted long name.txt'"));
  shell(mtools("mlabel -i " + target + " ::MYDISK"));
  patchCaseVariant(image, offset);
}

// A 1.44 MB FAT12 diskette with the sample files.
inline std::string makeSampleFloppy(const support::TempTree& tree) {
  std::string image = tree.path("floppy.img");
  shell("mkfs.fat -C " + image + " 1440 >/dev/null");
  fillSample(tree, image, 0);
  return image;
}

// The partitioned sample disk: FAT16 (1), FAT32 (2) and a logical FAT16 (5)
// in an extended partition (3), each with the sample files.
struct SamplePartition {
  int number;
  uint64_t firstSector;
  uint64_t sectors;
  host::fat::FatType type;
  const char* mkfs;
};

inline constexpr SamplePartition kSamplePartitions[] = {
    {1, 2048, 16384, host::fat::FatType::kFat16, "-F 16 -s 2"},
    {2, 18432, 81920, host::fat::FatType::kFat32, "-F 32 -s 1"},
    {5, 102400, 16384, host::fat::FatType::kFat16, "-F 16 -s 2"},
};

inline std::string makeSampleDisk(const support::TempTree& tree) {
  std::string image = tree.path("disk.img");
  shell("truncate -s 60M " + image);
  shell("printf 'label: dos\\nstart=2048, size=16384, type=6\\nstart=18432, size=81920, type=c\\n"
        "start=100352, size=20480, type=5\\nstart=102400, size=16384, type=6\\n' | sfdisk -q " +
        image);
  for (const SamplePartition& p : kSamplePartitions) {
    shell("mkfs.fat --offset " + std::to_string(p.firstSector) + " " + p.mkfs + " " + image + " " +
          std::to_string(p.sectors / 2) + " >/dev/null 2>&1");
    fillSample(tree, image, p.firstSector * kSector);
  }
  return image;
}

}  // namespace fatimg
