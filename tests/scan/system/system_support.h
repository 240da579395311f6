// Drives and disks mapped over a temporary tree, and area hooks that
// record what a pass hands them and search with the built-in signatures.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "scan/signatures/builtin.h"
#include "scan/signatures/matcher.h"
#include "scan/system/areas.h"
#include "tests/support/temp_tree.h"

namespace systemtest {

class SystemTree : public ::testing::Test {
 protected:
  // VELTRA_DRIVES and VELTRA_DISKS texts, "{root}" standing for the tree.
  void map(const std::string& drives, const std::string& disks = "") {
    setenv("VELTRA_DRIVES", support::withRoot(drives, tree.root()).c_str(), 1);
    if (disks.empty()) {
      unsetenv("VELTRA_DISKS");
    } else {
      setenv("VELTRA_DISKS", support::withRoot(disks, tree.root()).c_str(), 1);
    }
    host::reloadDriveMap();
  }
  void TearDown() override {
    unsetenv("VELTRA_DRIVES");
    unsetenv("VELTRA_DISKS");
    host::reloadDriveMap();
  }

  support::TempTree tree;
};

// The built-in virus list, prepared once.
inline scan::VirusTable& builtinList() {
  static scan::VirusTable& table = *[] {
    auto* t = new scan::VirusTable;
    EXPECT_EQ(scan::build_virus_list(scan::builtin_data(), nullptr, 0, 0, *t), 0);
    scan::prepare_virus_list(*t, {});
    return t;
  }();
  return table;
}

// One area as the hooks saw it.
struct Seen {
  scan::SystemArea area = scan::SystemArea::kBootSector;
  char drive = 0;
  std::vector<uint8_t> listed;     // plain, as handed to the list entry
  std::vector<uint8_t> searched;   // biased, as handed to the search
  size_t captured = 0;             // the captured length when it was searched
  std::vector<std::string> found;  // names the built-in signatures found
  scan::AreaOutcome outcome;
  bool finished = false;
};

// Hooks that keep what they were given; the search is the built-in list's
// index of the area's class over the bytes handed to it.
struct Recorder {
  std::vector<Seen> areas;
  bool markListed = false;  // the list entry answers "modified"
  int searches = 0;

  Seen& current() { return areas.back(); }

  static void reading(void* self, const scan::AreaScan& scan) {
    Seen seen;
    seen.area = scan.area;
    seen.drive = scan.drive;
    static_cast<Recorder*>(self)->areas.push_back(seen);
  }
  static bool list(void* self, const scan::AreaScan& scan) {
    auto* r = static_cast<Recorder*>(self);
    r->current().listed.assign(scan.buffer, scan.buffer + scan.captured);
    return r->markListed;
  }
  static scan::AreaHits search(void* self, const scan::AreaScan& scan) {
    auto* r = static_cast<Recorder*>(self);
    ++r->searches;
    Seen& seen = r->current();
    seen.searched.assign(scan.buffer, scan.buffer + scan.searchLength);
    seen.captured = scan.captured;
    scan::virus_sig* entries = builtinList().entries.get();
    const uint32_t values[] = {scan.classValue};
    EXPECT_EQ(scan::build_sig_index(entries, scan.classValue, scan::kSystemAreaShift, values, 1),
              0);
    scan::clear_found(entries);
    scan::active_kind_mask = scan.classValue;
    scan::scan_buffer(scan.buffer, scan.searchLength, 0);
    scan::AreaHits hits;
    for (scan::virus_sig* e = entries; e->pat != nullptr; ++e) {
      if ((e->flags & scan::sigflag::kFound) == 0 || scan::is_suppressed(e)) continue;
      seen.found.push_back(e->name);
      hits.virus = true;
      hits.cleanTarget = hits.cleanTarget || (e->flags & scan::sigflag::kCleanTarget) != 0;
    }
    return hits;
  }
  static void finished(void* self, const scan::AreaScan&, const scan::AreaOutcome& outcome) {
    Seen& seen = static_cast<Recorder*>(self)->current();
    seen.outcome = outcome;
    seen.finished = true;
  }

  scan::AreaHooks hooks() { return scan::AreaHooks{this, reading, list, search, finished}; }
};

}  // namespace systemtest
