// Programs and scans for the validation tests: small generated EXE and COM
// images, and a file read the way the scanner feeds the accumulator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "scan/signatures/matcher.h"
#include "scan/validation/list_file.h"
#include "scan/validation/validation.h"

namespace valtest {

using Bytes = std::vector<uint8_t>;

inline std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
inline Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// length bytes of a program body that are not a marker anywhere.
inline Bytes body(size_t length, uint8_t seed = 1) {
  Bytes b(length);
  uint32_t x = seed;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// An EXE of length bytes whose header states an image of image bytes
// (last-page count lastPage when given, else the plain form).
inline Bytes exe(size_t length, uint64_t image, int lastPage = -1) {
  Bytes b = body(length, 7);
  b[0] = 'M';
  b[1] = 'Z';
  scan::set_image_size(b.data(), image);
  if (lastPage >= 0) host::putLe16(b.data() + 2, static_cast<uint16_t>(lastPage));
  host::putLe16(b.data() + 8, 2);  // header paragraphs
  return b;
}

// The file fed to a fresh accumulator biased, in pieces of the given sizes
// (repeated; the whole file at once when none).
inline scan::ValidationCheck read_check(const Bytes& file, const scan::ValidationFacts& facts,
                                        std::vector<size_t> pieces = {}) {
  scan::ValidationCheck check;
  scan::reset_validation(check, facts);
  Bytes held(file);
  scan::bias_buffer(held.data(), held.size());
  if (pieces.empty()) pieces.push_back(std::max<size_t>(held.size(), 1));
  size_t at = 0;
  for (size_t i = 0; at < held.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], held.size() - at);
    scan::check_validation(check, held.data() + at, n, true);
    at += n;
  }
  scan::check_validation(check, nullptr, 0, false);
  return check;
}

inline std::vector<std::string> items(const scan::Differences& d) {
  return std::vector<std::string>(d.items, d.items + d.count);
}

// What the scanner keeps of a file for the list: the accumulator, the head
// copy (plain) and the tail copy (biased).
struct Scanned {
  scan::ValidationCheck check;
  Bytes head;
  Bytes tail;
  Bytes entry;  // biased entry window, when captured
  scan::ListFileFacts facts(const char* directory, const char* name, scan::FileStamps stamps) {
    scan::ListFileFacts f;
    f.directory = directory;
    f.name = name;
    f.check = &check;
    f.head = head.data();
    f.headCount = head.size();
    f.tail = tail.data();
    f.tailLength = tail.size();
    f.entryWindow = entry.empty() ? nullptr : entry.data();
    f.stamps = stamps;
    return f;
  }
};

inline Scanned scanned(const Bytes& file, bool program = true, size_t entryAt = SIZE_MAX) {
  Scanned s;
  scan::ValidationFacts facts;
  facts.program = program;
  facts.wholeFileSums = true;
  s.check = read_check(file, facts, {1000});
  s.head.assign(file.begin(), file.begin() + std::min<size_t>(file.size(), 2048));
  s.tail.assign(file.end() - std::min<size_t>(file.size(), 4000), file.end());
  scan::bias_buffer(s.tail.data(), s.tail.size());
  if (entryAt < file.size()) {
    s.entry.assign(512, 0);
    const size_t n = std::min<size_t>(512, file.size() - entryAt);
    std::memcpy(s.entry.data(), file.data() + entryAt, n);
    scan::bias_buffer(s.entry.data(), 512);
  }
  return s;
}

}  // namespace valtest

namespace valtest {

// The file with a record (and extension) appended as an addition writes it
// (no header to adjust), built in memory.
inline Bytes validated(const Bytes& file, bool recovery, scan::FileStamps stamps = {}) {
  using namespace scan;
  uint8_t first[kFirstBlock] = {};
  std::memcpy(first, file.data(), std::min(file.size(), kFirstBlock));
  RecordValues v;
  v.crc12 = uint32_t{checksum16_biased(kChecksumT1, kStartCrc1, file.data(), file.size())} << 16 |
            checksum16_biased(kChecksumT2, kStartCrc2, file.data(), file.size());
  v.crc3 = checksum16_biased(kChecksumT3, kStartCrc3, file.data(), file.size());
  v.length = file.size();
  v.stamps = stamps;
  v.first = first;
  uint8_t trailer[kRecordAndExtension];
  build_record(v, recovery, trailer);
  Bytes out(file);
  out.insert(out.end(), trailer, trailer + (recovery ? kRecordAndExtension : kRecordSize));
  return out;
}

}  // namespace valtest

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "tests/host/tree.h"

namespace valtest {

inline Bytes read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An assembled program of tests/specimens.
inline Bytes specimen(const std::string& name) {
  return read_host_file(std::string(VELTRA_BUILD_DIR) + "/tests/specimens/" + name);
}

// A tree mapped as drive C:, with its files read as the scanner reads them.
class ValidationTree : public hosttest::MappedTree {
 protected:
  void SetUp() override { map("C={root}"); }

  void put(const std::string& name, const Bytes& content) { tree.write(name, text(content)); }
  Bytes get(const std::string& name) { return bytes(tree.read(name)); }
  // name: relative to the tree, with '/' between directories.
  static std::string dos(std::string name) {
    for (char& c : name) c = c == '/' ? '\\' : c;
    return "C:\\" + name;
  }

  scan::FileStamps stamps(const std::string& name) {
    host::PathInfo info;
    EXPECT_EQ(host::queryPathInfo(dos(name).c_str(), &info), host::kOk);
    return scan::pack_stamps(info.lastWrite);
  }

  scan::ValidationCheck check(const std::string& name, bool recovery) {
    scan::ValidationFacts f;
    f.program = true;
    f.recovery = recovery;
    f.stamps = stamps(name);
    return read_check(get(name), f, {4096});
  }

  // Opens the file as the scan does and runs change(file, check).
  template <typename Change>
  scan::ChangeOutcome with_open(const std::string& name, bool recovery, Change change) {
    const scan::ValidationCheck c = check(name, recovery);
    const std::string path = dos(name);
    scan::ProgramFile file;
    file.path = path.c_str();
    file.stamps = stamps(name);
    EXPECT_EQ(host::openFile(path.c_str(), host::Access::kRead, host::Share::kDenyWrite,
                             host::Create::kOpenExisting, &file.stream),
              host::kOk);
    const scan::ChangeOutcome out = change(file, c);
    host::closeFile(file.stream);
    return out;
  }

  scan::ChangeResult add(const std::string& name, bool recovery, scan::AddRequest request = {}) {
    request.recovery = recovery;
    return with_open(name, recovery, [&](const scan::ProgramFile& f, const scan::ValidationCheck& c) {
             return scan::add_validation(f, c, request);
           }).result;
  }
  scan::ChangeResult remove(const std::string& name) {
    return with_open(name, true, [](const scan::ProgramFile& f, const scan::ValidationCheck& c) {
             return scan::remove_validation(f, c);
           }).result;
  }
};

// The stamps a file shows in the time zone tz (the host keeps zone offsets
// per thread, so a new thread reads them afresh).
inline scan::FileStamps stamps_in_zone(const std::string& dosPath, const char* tz) {
  const char* old = getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  scan::FileStamps s;
  std::thread([&] {
    host::PathInfo info;
    if (host::queryPathInfo(dosPath.c_str(), &info) == host::kOk) s = scan::pack_stamps(info.lastWrite);
  }).join();
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return s;
}

}  // namespace valtest
