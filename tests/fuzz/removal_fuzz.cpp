// libFuzzer target: virus removal by any 20-byte record, from a COM or EXE
// file on drive C: (with a scan window taken from the file) or from the
// boot sector of a diskette image on A:.  Checks: no access outside the
// file, the window, the infected sector or the images (AddressSanitizer);
// a refused or failed removal leaves the file and the image as they were;
// a file repair is as long as the record says.
//
// Input: the record (20 bytes), a control byte (1: EXE, 2: the diskette,
// 4: a scan window of the file's first bytes), the window's file offset
// and the entry's offset in it (2 bytes each, little-endian), then the
// file or (for the diskette) the infected boot sector.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "sv/control/job.h"
#include "sv/engine/removal.h"
#include "sv/engine/removal_sectors.h"

namespace {

std::string gRoot;  // C: is gRoot/c, A:'s image gRoot/a.img

constexpr size_t kHead = sv::kRemovalRecordSize + 5;
constexpr size_t kImageSectors = 36;  // two tracks of 9 sectors, two heads

void check(bool condition) {
  if (!condition) std::abort();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A diskette image whose sector s is filled with s, each with a boot mark,
// its first sector the infected one.
std::string diskette(const uint8_t* sector, size_t size) {
  std::string image(kImageSectors * sv::kSectorBytes, '\0');
  for (size_t s = 0; s < kImageSectors; ++s) {
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(s * sv::kSectorBytes), sv::kSectorBytes,
                static_cast<char>(s));
    image[s * sv::kSectorBytes + 510] = '\x55';
    image[s * sv::kSectorBytes + 511] = '\xAA';
  }
  std::copy_n(sector, std::min(size, sv::kSectorBytes), image.begin());
  return image;
}

void removeKeptSectors() {
  for (size_t s = 0; s < kImageSectors; ++s)
    unlink((gRoot + "/a.img.sector" + std::to_string(s) + ".bak").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/removal_fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  gRoot = dir;
  mkdir((gRoot + "/c").c_str(), 0755);
  mkdir((gRoot + "/a").c_str(), 0755);
  const std::string drives = "C=" + gRoot + "/c;A=" + gRoot + "/a,image=" + gRoot + "/a.img";
  setenv("VELTRA_DRIVES", drives.c_str(), 1);
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead || size > kHead + 70000) return 0;
  const uint8_t* record = data;
  const uint8_t control = data[sv::kRemovalRecordSize];
  const auto word = [data](size_t at) { return static_cast<int32_t>(data[at] | data[at + 1] << 8); };
  const uint8_t* body = data + kHead;
  const size_t bodySize = size - kHead;

  auto job = std::make_unique<sv::ScanJob>();
  std::vector<uint8_t> buffer(job->workBufferSize + sv::kGuardBytes, 0);
  job->workBuffer = buffer.data();
  sv::windowOffset(*job) = word(sv::kRemovalRecordSize + 1);
  sv::entryOffset(*job) = word(sv::kRemovalRecordSize + 3);
  if (control & 4) {
    const size_t room = job->workBufferSize - sv::kWindowHeader;
    const size_t from = std::min<size_t>(static_cast<size_t>(sv::windowOffset(*job)), bodySize);
    job->loadedLength = static_cast<int>(std::min(room, bodySize - from));
    std::memcpy(sv::windowData(*job), body + from, static_cast<size_t>(job->loadedLength));
  }

  if (control & 2) {
    const std::string image = diskette(body, bodySize);
    spill(gRoot + "/a.img", image);
    host::reloadDriveMap();
    sv::AreaSector area;
    area.kind = sv::kAreaLogicalBoot;
    area.sector = reinterpret_cast<const uint8_t*>(image.data());
    const int result = sv::removeVirus(*job, 1, record, sv::kRemovalRecordSize, 1, &area);
    if (result != 0) check(slurp(gRoot + "/a.img") == image);
    removeKeptSectors();
    return 0;
  }

  const std::string original(reinterpret_cast<const char*>(body), bodySize);
  spill(gRoot + "/c/F.COM", original);
  sv::FileRecord file;
  std::strcpy(file.path, "C:\\F.COM");
  file.size = static_cast<uint32_t>(bodySize);
  job->activeFile = &file;
  if (control & 1) job->runFlags |= sv::kRunExeFormat;
  const int result =
      sv::removeVirus(*job, 1, record, sv::kRemovalRecordSize, sv::kAreaCurrentFile);
  const std::string after = slurp(gRoot + "/c/F.COM");
  if (result != 0) {
    check(after == original);
  } else {
    sv::RemovalRecord r;
    check(sv::decodeRemovalRecord(record, sv::kRemovalRecordSize, &r));
    const int64_t cut = (control & 1) ? r.suffixLength + r.extraLength : r.prefixLength + r.suffixLength;
    check(static_cast<int64_t>(after.size()) == static_cast<int64_t>(bodySize) - cut);
  }
  return 0;
}
