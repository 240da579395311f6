// Reading one open file and searching its regions: the partial read (head,
// entry region, tail) and the full read (every byte, in overlapping
// blocks).  The per-file flow fills a ScannedFile, opens the file, and
// calls one of the two readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace scan {

// Sizes of the reader (the head, tail and small-file sizes come from the
// options, which /FAST makes smaller).
inline constexpr size_t kHeadCopySize = 2048;
inline constexpr size_t kEntryWindowSize = 512;
inline constexpr size_t kWorkBufferSize = 17408;  // the per-file flow's buffer
inline constexpr size_t kSmallFileRead = 12288;
inline constexpr size_t kTailRead = 7168;
inline constexpr size_t kBlockOverlap = 512;
inline constexpr size_t kTailRegion = 6000;
inline constexpr int kNoJump = 9999;
// Head analysis: a jump is looked for in the first bytes only, an EXE
// header needs its first 32 bytes, and large programs whose entry lies deep
// inside an image that fills the file are not searched.
inline constexpr size_t kJumpSearchBytes = 20;
inline constexpr size_t kExeHeaderBytes = 32;
inline constexpr uint32_t kEntryAddressMask = 0xFFFFF;  // 20-bit real-mode address
inline constexpr int64_t kImageSlack = 1024;   // image length within this of the file length
inline constexpr int64_t kEntryFromEnd = 8000;  // entry at least this far from the end
inline constexpr uint32_t kDeepEntry = 20480;   // entry beyond this offset
inline constexpr int64_t kJumpSkipDistance = 12288;
inline constexpr size_t kRegionAlign = 512;      // entry and tail reads start on this
inline constexpr size_t kEntryLongWindow = 1024;  // class 7 region from the entry
inline constexpr size_t kHeadClass1End = 512;
inline constexpr size_t kHeadClass2Start = 412;
inline constexpr size_t kHeadClass2End = 1024;
inline constexpr size_t kHeadClass3Start = 924;

// Search classes the reader gives an entry window.
inline constexpr int kEntryClassExe = 5;
inline constexpr int kEntryClassJump = 6;

// Kind-mask bits.
inline constexpr uint32_t kKindProgramMask = 0x03;
inline constexpr uint32_t kKindOtherProgram = 0x10;
inline constexpr uint32_t kKindExeEntry = 0x40;
inline constexpr uint32_t kKindJumpEntry = 0x80;
inline constexpr uint32_t kKindExeLongEntry = 0x1040;  // class 7's bits

// Internal errors of the reader.
inline constexpr int kInternalEntryCopyStart = 4231;  // entry window copy before the entry
inline constexpr int kInternalEntryCopyEnd = 4243;    // entry window copy past its 512 bytes
inline constexpr int kInternalEntrySeek = 4265;
inline constexpr int kInternalTailSeek = 4277;  // with the distance from the end

// What the reader learns about a file (reset before each file).
struct ReadState {
  uint8_t head[kHeadCopySize] = {};  // first bytes as read, not biased
  size_t headCount = 0;
  bool entryKnown = false;
  uint32_t entryOffset = 0;
  int entryClass = 0;  // kEntryClassExe or kEntryClassJump
  int firstJump = kNoJump;
  bool lzexe = false;   // the head looks LZEXE-compressed
  bool pklite = false;  // the head looks PKLITE-compressed
  bool skipped = false;
  uint32_t lengthSeen = 0;
  const uint8_t* lastBuffer = nullptr;  // last region read, still biased
  size_t lastLength = 0;
  uint8_t entryWindow[kEntryWindowSize] = {};  // for the validation file
  bool entryWindowStarted = false;
  bool otherProgram = false;  // own kind mask has kKindOtherProgram
};

// One file being scanned: what the per-file flow knows and the reader
// state.  The reader adds kKindExeEntry or kKindJumpEntry to kindMask.
struct ScannedFile {
  uint32_t kindMask = 0;     // with the /E and /A bits
  uint32_t ownKindMask = 0;  // from the name alone, before /A
  int systemFile = -1;       // index of COMMAND.COM etc., -1 for others
  bool wholeFile = false;    // /SWF: class 0 over every buffer
  ReadState read;
};

// The steps of other parts the readers call; each default does nothing
// (no compressor recognised, no validation data kept).
struct ReadSeams {
  bool (*isLzexe)(const uint8_t* head, size_t count) = nullptr;
  bool (*isPklite)(const uint8_t* head, size_t count) = nullptr;
  // The validation accumulator: reset, then fed every byte in order, the
  // last call with more == false.
  void (*resetValidation)() = nullptr;
  void (*feedValidation)(const uint8_t* bytes, size_t count, bool more) = nullptr;
};
ReadSeams& read_seams();

// Partial mode: searches the head, the entry region and the tail of a file
// of `size` bytes; returns the byte count of the last read.  buffer holds
// at least kSmallFileRead bytes (the per-file flow passes its work buffer).
size_t read_partial(ScannedFile& file, uint8_t* buffer, uint64_t size, host::FileHandle stream);
// Full mode: searches every byte in blocks of bufferSize with an overlap of
// kBlockOverlap, and feeds the validation accumulator; returns 0.
int read_full(ScannedFile& file, host::FileHandle stream, uint8_t* buffer, size_t bufferSize);

// Head analysis on plain bytes; 0, or -1 when the file need not be searched.
int analyse_head(ScannedFile& file, const uint8_t* buffer, size_t count, uint64_t length);

// The searches of the regions, on biased bytes.  Each sets the active kind
// mask for its classes and puts the file's kind mask back afterwards.
// match_head: buffer from file offset 0.
void match_head(ScannedFile& file, const uint8_t* buffer, size_t count);
// match_window: buffer holding the file bytes from offset on; the entry
// windows (and /SWF's class 0) inside it.
void match_window(ScannedFile& file, uint64_t offset, const uint8_t* buffer, size_t count);
// match_tail: the last kTailRegion bytes of a buffer from offset on.
void match_tail(ScannedFile& file, uint64_t offset, const uint8_t* buffer, size_t count);

// While a SearchBatch over a buffer lives, the searches that match_head,
// match_window and match_tail make in that buffer are queued, and they run
// together when it ends (scan_requests): bytes that several classes or
// regions cover are looked at once.  The buffer must not change meanwhile.
class SearchBatch {
 public:
  explicit SearchBatch(const uint8_t* buffer);
  ~SearchBatch();
  SearchBatch(const SearchBatch&) = delete;
  SearchBatch& operator=(const SearchBatch&) = delete;
};

// Bytes a buffer window (file offset window, length windowLength) shares
// with a region: false, or true with their start in the buffer and count.
struct Shared {
  size_t start = 0;
  size_t count = 0;
};
bool overlap(uint64_t window, size_t windowLength, uint64_t region, uint64_t regionLength,
             Shared* shared);

// Puts count biased bytes at `relative` (bytes from the entry point) into
// the entry window copy; a position outside the copy is internal error
// 4231 or 4243.
void copy_entry_window(ReadState& read, int64_t relative, const uint8_t* bytes, size_t count);

}  // namespace scan
