// What a search found: the hits of the virus list counted and reported, the
// reports of the special detectors and of changed validation data, and the
// lines shown for files passed over.
#include <cstring>

#include "scan/control/output.h"
#include "scan/scanning/scanning.h"
#include "scan/signatures/startup.h"

namespace scan {
namespace {

// A list entry counts as a hit only when the search set its kFound flag and is_suppressed does not
// exclude it; evaluate_hits and report_hits both use this test, so they walk the same entries.
bool reportable(const virus_sig* entry) {
  return (entry->flags & sigflag::kFound) != 0 && !is_suppressed(entry);
}

void ringBell() {
  if (options().bell) ring_bell();
}

// The first entry whose name holds "[name]", or null.
const virus_sig* entryNamed(const char* name) {
  if (virus_list == nullptr) return nullptr;
  // The list ends at the first entry whose pat is null; every '[' in an entry's name is tried, and
  // the name must be followed directly by ']', so "[AB]" matches name "AB" but "[ABC]" does not.
  for (const virus_sig* e = virus_list; e->pat != nullptr; ++e) {
    const char* open = std::strchr(e->name, '[');
    while (open != nullptr) {
      size_t length = std::strlen(name);
      if (std::strncmp(open + 1, name, length) == 0 && open[1 + length] == ']') return e;
      open = std::strchr(open + 1, '[');
    }
  }
  return nullptr;
}

// The infected flag makes the file count once, however many hits it has.
void countInfectedFile(FileScan& file) {
  if (file.infected) return;
  file.infected = true;
  ++counters().infectedFiles;
}

}  // namespace

void evaluate_hits() {
  if (virus_list == nullptr) return;
  FileScan& file = current_file();
  for (const virus_sig* e = virus_list; e->pat != nullptr; ++e) {
    if (!reportable(e)) continue;
    // A compressor entry only raises the file's warning; it sets no exit code and counts no virus.
    if (e->flags & sigflag::kCompressor) {
      file.warning = true;
      continue;
    }
    set_exit_code(kExitVirus);
    if (e->flags & sigflag::kCleanTarget) file.removalCandidate = true;
    file.reportedFlags |= e->flags;
    ++counters().viruses;
    countInfectedFile(file);
    // compressedProgram reads this flag after searching the expanded image.
    if (file.searchingCompressed) file.hitInsideCompressed = true;
  }
}

void report_hits() {
  if (virus_list == nullptr) return;
  FileScan& file = current_file();
  for (const virus_sig* e = virus_list; e->pat != nullptr; ++e) {
    if (!reportable(e)) continue;
    file.reportedFlags |= e->flags;
    drop_status();
    if (e->flags & sigflag::kCompressor) {
      report_printf(get_message(kMsgCompressedWarning), e->name);
    } else {
      report_printf(get_message(kMsgFound), e->name);
      report_printf("%s\n", walk_state().reportSuffix);
    }
    ringBell();
    page_line();
    // Reporting stops at the first entry flagged kLastReported, while evaluate_hits has already
    // counted any later hits.
    if (e->flags & sigflag::kLastReported) break;
  }
}

void show_file_status(const char* name) {
  FileScan& file = current_file();
  // Only in quiet mode, where progress shows no name, and only once per file, so the name precedes
  // its first report.
  if (!options().quiet || file.statusShown) return;
  const WalkState& walk = walk_state();
  show_status(walk.path, static_cast<int>(walk.length), name);
  file.statusShown = true;
}

void report_detector_hit(const char* virusName) {
  // The entry is looked up only so suppression can apply; a name with no entry is always reported.
  const virus_sig* entry = entryNamed(virusName);
  if (entry != nullptr && is_suppressed(entry)) return;
  FileScan& file = current_file();
  ++counters().viruses;
  if (!file.infected) {
    countInfectedFile(file);
    // Without a list entry's flags, the object class mask decides whether removal is offered.
    if (run_state().objectClassMask & sigflag::kCleanTarget) file.removalCandidate = true;
  }
  set_exit_code(kExitVirus);
  if (file.name != nullptr) show_file_status(file.name);
  drop_status();
  report_printf(get_message(kMsgFoundNamed), virusName, virusName);
  ringBell();
  page_line();
}

void report_modified(const char* checkName) {
  current_file().modified = true;
  if (!options().details) return;
  drop_status();
  print(get_message(kMsgBadCheck), checkName);
  page_line();
}

void report_modification() {
  FileScan& file = current_file();
  set_exit_code(kExitVirus);
  // The exit code is set on every call, but the line and the count happen once per file.
  if (file.modificationReported) return;
  file.modificationReported = true;
  drop_status();
  report_printf("  %s%s", get_message(kMsgFile), get_message(kMsgModified));
  ringBell();
  page_line();
  ++counters().modifiedFiles;
  counters().fileModified = true;
}

void show_skipped(const char* name) {
  if (!options().showSkipped) return;
  const WalkState& walk = walk_state();
  show_skipping(walk.path, static_cast<int>(walk.length), name);
}

void report_cannot_open(const char* what) {
  clear_status();
  print(get_message(kMsgCannotOpen), what);
  page_line();
  ++counters().notScanned;
  set_exit_code(kExitError);
}

}  // namespace scan
