// libFuzzer target: the validation list reader, from memory, and the
// comparisons of its entries.  Checks: no read or write outside the input
// or the index (AddressSanitizer), every loaded directory a directory line,
// every system area's data inside the index, and every entry whose
// directory and name hold no NUL found again by them and compared without
// harm against a small file and a sector.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scan/signatures/matcher.h"
#include "scan/validation/list_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A small program as the scan hands it over.
struct Sample {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(700, 0x90);
  std::vector<uint8_t> biased;
  scan::ValidationCheck check;
  Sample() {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    biased = bytes;
    scan::bias_buffer(biased.data(), biased.size());
    scan::ValidationFacts facts;
    facts.program = true;
    facts.wholeFileSums = true;
    scan::reset_validation(check, facts);
    scan::check_validation(check, biased.data(), biased.size(), false);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Sample sample;
  scan::ListFile list;
  list.settings.check = true;
  list.settings.wholeFile = (size & 1) != 0;
  if (!scan::load_list(host::memoryBytes(data, size), &list.index).ok()) return 0;
  const scan::ListIndex& index = list.index;
  check(index.byPath.size() == index.directories.size());
  std::vector<std::pair<std::string, std::string>> names;
  for (const scan::ListDirectory& d : index.directories) {
    check(d.path.size() >= 2 && d.path[1] == ':');
    for (const scan::ListEntry& e : d.entries) {
      check(!e.name.empty());
      if (e.area) check(uint64_t{e.areaAt} + e.areaLength <= index.areaData.size());
      // The scan names files and directories by C strings.
      const bool nul = d.path.find('\0') != std::string::npos || e.name.find('\0') != std::string::npos;
      if (names.size() < 64 && !nul) names.emplace_back(d.path, e.name);
    }
  }
  for (const auto& [path, name] : names) {
    scan::ListOutcome out;
    if (name[0] == ':') {
      scan::ListAreaFacts area;
      area.drive = path[0];
      area.name = name.c_str();
      area.sector = sample.bytes.data();
      area.length = 512;
      const scan::ListStatus s = scan::list_area_entry(list, area, &out);
      const bool root = path.size() == 3 && path[0] >= 'A' && path[0] <= 'Z';
      if (s.ok() && root) check(out.hasEntry);
      continue;
    }
    scan::ListFileFacts f;
    f.directory = path.c_str();
    f.name = name.c_str();
    f.check = &sample.check;
    f.head = sample.bytes.data();
    f.headCount = sample.bytes.size();
    f.tail = sample.biased.data();
    f.tailLength = sample.biased.size();
    check(scan::list_file_entry(list, f, &out).ok());
    check(out.hasEntry);
  }
  check(scan::close_list(list).ok());
  return 0;
}
