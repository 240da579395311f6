// Head analysis: the head copy, the compressor marks, the entry point of
// EXE and jump-entry files, and the decision to leave a large program
// unsearched when its entry lies deep inside an image that fills the file.
#include <algorithm>
#include <cstring>

#include "host/bytes.h"
#include "scan/control/state.h"
#include "scan/scanning/file_reading.h"
#include "scan/signatures/matcher.h"

namespace scan {
namespace {

uint32_t word_at(const uint8_t* bytes, size_t at) {
  return host::le16(bytes + at);
}

int64_t distance(uint64_t a, uint64_t b) {
  return a > b ? static_cast<int64_t>(std::min<uint64_t>(a - b, INT64_MAX))
               : static_cast<int64_t>(std::min<uint64_t>(b - a, INT64_MAX));
}

// The options that need every program searched (or read) whatever its shape.
bool skip_cancelled(const ScannedFile& file) {
  const Options& o = options();
  return file.systemFile >= 0 || o.allFiles || o.addFile || o.addRecovery || o.addValidation ||
         o.checkFileCcf || o.certify || o.checkFile || o.checkRecovery || o.checkValidation ||
         o.removeFile || o.removeRecovery || o.removeValidation;
}

// The entry's kind joins the file's kind mask, which is the active one
// while the file is read.
void set_entry(ScannedFile& file, uint32_t offset, int entryClass, uint32_t kind) {
  file.read.entryKnown = true;
  file.read.entryOffset = offset;
  file.read.entryClass = entryClass;
  file.kindMask |= kind;
  active_kind_mask = file.kindMask;
}

int analyse_exe(ScannedFile& file, const uint8_t* head, size_t count, uint64_t length) {
  if (count < kExeHeaderBytes) return 0;
  const uint32_t lastPage = word_at(head, 2);
  const uint32_t pages = word_at(head, 4);
  const uint32_t headerParagraphs = word_at(head, 8);
  const uint32_t ip = word_at(head, 0x14);
  const uint32_t cs = word_at(head, 0x16);
  const uint32_t entry = ((cs + headerParagraphs) * 16 + ip) & kEntryAddressMask;
  set_entry(file, entry, kEntryClassExe, kKindExeEntry);
  const uint64_t image = static_cast<uint64_t>(pages) * 512 + lastPage;
  const bool deep = distance(length, image) < kImageSlack &&
                    distance(length, entry) >= kEntryFromEnd && entry > kDeepEntry;
  return deep && !skip_cancelled(file) ? -1 : 0;
}

int analyse_other(ScannedFile& file, const uint8_t* head, size_t count, uint64_t length) {
  if (head[0] == 0xE9 || head[0] == 0xE8) {
    const uint32_t target = word_at(head, 1) + 3;
    if (distance(length, target) > kJumpSkipDistance && target > kJumpSkipDistance &&
        !skip_cancelled(file)) {
      return -1;
    }
  }
  const size_t last = std::min(count - 2, kJumpSearchBytes);
  for (size_t i = 0; i < last; ++i) {
    if (head[i] != 0xE9 && head[i] != 0xE8) continue;
    set_entry(file, static_cast<uint32_t>(i + 3 + word_at(head, i + 1)), kEntryClassJump,
              kKindJumpEntry);
    file.read.firstJump = static_cast<int>(i);
    break;
  }
  return 0;
}

}  // namespace

int analyse_head(ScannedFile& file, const uint8_t* buffer, size_t count, uint64_t length) {
  ReadState& read = file.read;
  read.headCount = std::min(count, kHeadCopySize);
  std::memcpy(read.head, buffer, read.headCount);
  const bool programKind = (file.ownKindMask & kKindProgramMask) != 0;
  const ReadSeams& seams = read_seams();
  read.lzexe = programKind && options().lzexe && seams.isLzexe != nullptr &&
               seams.isLzexe(read.head, read.headCount);
  read.pklite = programKind && options().pklite && seams.isPklite != nullptr &&
                seams.isPklite(read.head, read.headCount);
  if (!(options().allFiles || programKind) || count < 3) return 0;
  const bool exe = (buffer[0] == 'M' && buffer[1] == 'Z') || (buffer[0] == 'Z' && buffer[1] == 'M');
  return exe ? analyse_exe(file, buffer, count, length) : analyse_other(file, buffer, count, length);
}

}  // namespace scan
