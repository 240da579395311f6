// One file: the cheap tests by name, the open, the read and search, the
// hits, the detectors and the validation steps, and the deletion offer.
#include <cstring>
#include <string>
#include <strings.h>

#include "scan/control/output.h"
#include "scan/scanning/scanning.h"
#include "scan/signatures/startup.h"

namespace scan {
namespace {

// The per-file work buffer (the reader's blocks, the overwrite).
uint8_t* workBuffer() {
  static uint8_t buffer[kWorkBufferSize];
  return buffer;
}

std::string pathOf(const char* name) {
  const WalkState& walk = walk_state();
  return std::string(walk.path, walk.length) + name;
}

// Steps 1 to 4: the kind mask, and whether the file is opened at all.
bool worthOpening(FileScan& file, const char* name) {
  uint32_t kind = classify_file(name);
  file.programKind = kind & kKindProgramMask;
  if (strcasecmp(name, "CONFIG.SYS") == 0) return false;
  const Options& o = options();
  if ((kind & kKindOtherProgram) == 0) {
    size_t length = std::strlen(name);
    for (const std::string& ending : o.extensions) {
      if (length >= ending.size() && strcasecmp(name + length - ending.size(), ending.c_str()) == 0) {
        kind |= kKindOtherProgram;
        break;
      }
    }
  }
  file.file.ownKindMask = kind;
  if (o.allFiles) kind |= kKindAllFiles;
  file.file.kindMask = kind;
  file.file.wholeFile = o.fullReadOption;
  return (kind & run_state().objectClassMask) != 0 || (kind & kKindProgramMask) != 0;
}

// An open file and what must be put back when it is closed.
struct OpenFile {
  host::FileHandle handle = -1;
  bool writable = false;
  bool madeWritable = false;
  host::ExactStamps stamps;
};

// Step 6: write mode for validation changes to programs (not system files);
// /RO first makes a read-only file writable.
bool openForScan(const FileScan& file, const std::string& path, OpenFile& out) {
  const Options& o = options();
  out.writable = o.validationWrite && file.programKind != 0 && file.file.systemFile < 0;
  // Only a file opened for writing has stamps to put back; reading them
  // resolves the path again, so a plain scan does not.
  if (out.writable) host::readExactStamps(path.c_str(), &out.stamps);
  if (out.writable && o.readOnlyUpdate) {
    host::PathInfo info;
    if (host::queryPathInfo(path.c_str(), &info) == host::kOk &&
        (info.attributes & host::kAttrReadOnly) != 0) {
      info.attributes &= ~uint32_t{host::kAttrReadOnly};
      info.lastWrite = info.lastAccess = host::FileTime{};
      if (host::setPathInfo(path.c_str(), info) != host::kOk) internal_error(kInternalMakeWritable);
      out.madeWritable = true;
    }
  }
  if (!out.writable) {
    return host::openFoundFile(file.found, path.c_str(), host::Share::kDenyNone, &out.handle) ==
           host::kOk;
  }
  return host::openFile(path.c_str(), host::Access::kReadWrite, host::Share::kDenyWrite,
                        host::Create::kOpenExisting, &out.handle) == host::kOk;
}

// Step 14: close, and put back the stamps (and the read-only bit) of a file
// opened for writing.  A file gone meanwhile is passed over.
void closeScanned(const std::string& path, const OpenFile& open) {
  host::closeFile(open.handle);
  if (!open.writable || !open.stamps.known) return;
  int rc = host::copyExactStamps(path.c_str(), open.stamps);
  if (rc != host::kOk && open.madeWritable && rc != host::kErrFileNotFound &&
      rc != host::kErrPathNotFound) {
    internal_error(kInternalMakeReadOnly);
  }
}

// The directory on its own line, then the name.
void cannotOpen(const char* name) {
  const WalkState& walk = walk_state();
  clear_status();
  print("%.*s\n", static_cast<int>(walk.length), walk.path);
  page_line();
  report_cannot_open(name);
  show_skipped(name);
}

void showProgress(const char* name) {
  if (options().quiet) {
    show_turning();
  } else {
    const WalkState& walk = walk_state();
    show_status(walk.path, static_cast<int>(walk.length), name);
  }
}

// Step 10: the whole file when validation data need every byte.
void readAndSearch(FileScan& file, host::FileHandle handle) {
  const Options& o = options();
  bool full = o.validationFileMode || (o.fullRead && file.programKind != 0) ||
              (o.fullRead && walk_state().atRoot && file.file.systemFile >= 0);
  uint8_t* buffer = workBuffer();
  if (virus_list != nullptr) clear_found(virus_list);
  size_t count = 0;
  if (full) {
    read_full(file.file, handle, buffer, kWorkBufferSize);
  } else {
    uint64_t size = 0;
    host::fileSizeAtOpen(handle, &size);
    count = read_partial(file.file, buffer, size, handle);
  }
  const ReadState& read = file.file.read;
  const uint8_t* last = read.lastBuffer != nullptr ? read.lastBuffer : buffer;
  size_t lastLength = read.lastBuffer != nullptr ? read.lastLength : count;
  file.tailLength = lastLength < kTailCopyMax ? lastLength : kTailCopyMax;
  std::memcpy(file.tail, last + lastLength - file.tailLength, file.tailLength);
}

void reportIfFound(FileScan& file) {
  evaluate_hits();
  if (!file.warning && !file.infected) return;
  show_file_status(file.name);
  report_hits();
}

// Post-scan step for an LZEXE or PKLITE mark: the hits inside the image.
void compressedProgram(FileScan& file, host::FileHandle handle, const char* compressor) {
  file.file.kindMask |= kKindProgramMask;
  file.compressor = compressor;
  if (file.infected) {
    print("%s%s%s%s\n", get_message(kMsgCompressedWith), compressor,
          get_message(kMsgAndIsInfected), get_message(kMsgExternally));
    page_line();
    return;
  }
  if (virus_list != nullptr) clear_found(virus_list);
  file.searchingCompressed = true;
  bool searched = scan_seams().expandCompressed(file, handle, workBuffer());
  if (searched) evaluate_hits();
  file.searchingCompressed = false;
  if (!file.hitInsideCompressed) return;
  show_file_status(file.name);
  report_hits();
  print("%s%s%s%s\n", get_message(kMsgCompressedWith), compressor,
        get_message(kMsgAndIsInfected), get_message(kMsgInternally));
  page_line();
}

void afterSearch(FileScan& file, host::FileHandle handle, const char* name) {
  ScanSeams& seams = scan_seams();
  // The walk's path ends at its directory.
  if (!file.infected) seams.fileChecks(file, walk_state().path, name);
  if (file.file.read.lzexe) compressedProgram(file, handle, "LZEXE");
  if (file.file.read.pklite) compressedProgram(file, handle, "PKLITE");
  seams.systemFileCheck(file, name);
  if (file.modified && !file.infected) {
    show_file_status(name);
    report_modification();
  }
  seams.validationChanges(file, handle, name);
}

// No removal routine exists for the file: the note, and the deletion
// question (under /D only, and once per file).
void removalCandidate(const char* name) {
  FileScan& file = current_file();
  drop_status();
  print("%s", get_message(kMsgCannotRemove));
  page_line();
  if (options().details) {
    print(get_message(kMsgRemovalErrorCode), file.hitInsideCompressed ? kRemovalErrorCompressed : 0);
    page_line();
  }
  if (options().deleteInfected && !file.deletionAsked) {
    static uint8_t buffer[kDeleteBufferSize];
    delete_infected_file(name, buffer, sizeof buffer);
  }
}

}  // namespace

bool scan_file(const char* name, uint64_t /*size*/) {
  FileScan& file = current_file();
  host::FileTime lastWrite = file.lastWrite;
  host::FoundEntry found = file.found;
  file = FileScan{};
  file.name = name;
  file.lastWrite = lastWrite;
  file.found = found;
  const WalkState& walk = walk_state();
  set_report_file(walk.path, static_cast<int>(walk.length), name);
  ++counters().filesSeen;
  if (!worthOpening(file, name)) {
    if (strcasecmp(name, "CONFIG.SYS") != 0) show_skipped(name);
    return false;
  }
  if (std::strpbrk(name, ":\\/") != nullptr) {
    end_status();
    report_printf("%s", get_message(kMsgBadFileName));
    page_line();
  }
  file.file.systemFile = system_file_index(name);
  std::string path = pathOf(name);
  OpenFile open;
  if (!openForScan(file, path, open)) {
    cannotOpen(name);
    return false;
  }
  ++counters().filesOpened;
  showProgress(name);
  readAndSearch(file, open.handle);
  reportIfFound(file);
  afterSearch(file, open.handle, name);
  closeScanned(path, open);
  if (file.infected && options().deleteInfected && !file.deletionAsked) {
    delete_infected_file(name, workBuffer(), kWorkBufferSize);
  }
  file.name = nullptr;
  return file.removalCandidate;
}

void handle_file(const char* name, uint64_t size) {
  bool candidate = scan_file(name, size);
  if (candidate) removalCandidate(name);
  clear_report_file();
}

}  // namespace scan
