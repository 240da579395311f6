// Building the virus list from the built-in block and ext_buffer, and
// preparing it for the options of the run.
#include "scan/signatures/virus_list.h"

#include <cstring>
#include <new>

#include "host/bytes.h"

namespace scan {

namespace {

// Reads the enciphered block one byte at a time, never past its end.
struct BlockReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  Keystream key;

  bool next(uint8_t& byte) {
    if (at >= size) return false;
    // Each byte read is XORed with key.mask(); a false return at the end becomes kTooFewRecords in
    // the callers.
    byte = static_cast<uint8_t>(data[at++] ^ key.mask());
    return true;
  }
};

// Deciphers one record into the pool.  Returns 0, or 1 at the end record.
int read_record(BlockReader& in, VirusTable& out, size_t& used, virus_sig& entry) {
  // A record is 4 little-endian flag bytes, a length byte d, then d-1 pattern bytes and a
  // zero-terminated name. For d=5, pool[used] gets 5, the pattern fills used+1..used+4, pat points
  // at used+1 (so pat[-1] is the length) and the name starts at used+5.
  uint8_t b[4];
  for (uint8_t& byte : b) {
    if (!in.next(byte)) return kTooFewRecords;
  }
  entry.flags = host::le32(b);
  // A flags value of 0 marks the end record. When the block runs out inside the flags, entry.flags
  // also stays 0, which read_builtin uses to tell the two cases apart.
  if (entry.flags == 0) return 1;
  uint8_t d = 0;
  if (!in.next(d)) return kTooFewRecords;
  if (d == 0 || d > kMaxBuiltinLength) return kBadBuiltinLength;
  // Written as a subtraction so it cannot overflow; used never exceeds kPoolSize.
  if (kPoolSize - used < d) return kPoolExhausted;
  uint8_t* pool = out.pool.get();
  pool[used] = d;
  for (size_t i = 1; i < d; ++i) {
    if (!in.next(pool[used + i])) return kTooFewRecords;
  }
  entry.pat = pool + used + 1;
  used += d;
  entry.name = reinterpret_cast<const char*>(pool + used);
  for (;;) {
    uint8_t c = 0;
    if (!in.next(c)) return kTooFewRecords;
    // The name is checked against the pool one byte at a time, because its length is only known at
    // its zero.
    if (used >= kPoolSize) return kPoolExhausted;
    pool[used++] = c;
    if (c == 0) return 0;
  }
}

int read_builtin(const BuiltinData& builtin, VirusTable& out, uint32_t& all_flags) {
  BlockReader in{builtin.block, builtin.size, 0, Keystream()};
  size_t used = 0;
  int remaining = builtin.count;
  for (;;) {
    virus_sig entry;
    int rc = read_record(in, out, used, entry);
    if (rc == 1) break;
    if (entry.flags == 0) return rc;  // the block ended inside the flags
    // With count=2, a third record makes remaining -1 and gives kTooManyRecords even if that
    // record is itself bad.
    if (--remaining < 0) return kTooManyRecords;
    if (rc != 0) return rc;
    // There is room here because entries was sized for count+extra+1.
    out.entries[out.count++] = entry;
    all_flags |= entry.flags;
  }
  // An end record that comes before count records gives kTooFewRecords.
  return remaining != 0 ? kTooFewRecords : 0;
}

int append_external(const uint8_t* ext, size_t ext_size, int extra, uint32_t all_flags,
                    VirusTable& out) {
  if (ext == nullptr) return kNoExtBuffer;
  // kSystemAreas is passed on to external entries only when some built-in entry has it.
  const uint32_t flags = sigflag::kExternal | (all_flags & sigflag::kSystemAreas);
  size_t at = 0;
  for (int i = 0; i < extra; ++i) {
    // At each entry, ext[at] is the offset of the name from the length byte, the pattern starts at
    // at+1, and the next entry starts after the name's zero. With ext[at]=6, the name starts at
    // at+6. A kExtEnd byte before extra entries are read, or an offset below 2, is rejected.
    if (at >= ext_size || ext[at] == kExtEnd) return kExtEndTooEarly;
    const size_t name_at = at + ext[at];
    const void* zero = name_at < ext_size ? std::memchr(ext + name_at, 0, ext_size - name_at) : nullptr;
    if (ext[at] < 2 || zero == nullptr) return kExtEndTooEarly;
    out.entries[out.count++] = {flags, ext + at + 1, reinterpret_cast<const char*>(ext + name_at)};
    at = static_cast<size_t>(static_cast<const uint8_t*>(zero) - ext) + 1;
  }
  return 0;
}

}  // namespace

int build_virus_list(const BuiltinData& builtin, const uint8_t* ext, size_t ext_size, int extra,
                     VirusTable& out) {
  // Resetting out first frees any list built by an earlier call.
  out = {};
  if (builtin.count == 0) return kNoViruses;
  out.pool.reset(new (std::nothrow) uint8_t[kPoolSize]());
  // The extra slot holds the end entry; the () zero-initialises every entry.
  out.entries.reset(new (std::nothrow) virus_sig[builtin.count + static_cast<size_t>(extra) + 1]());
  if (!out.pool || !out.entries) return kOutOfMemory;
  uint32_t all_flags = 0;
  if (int rc = read_builtin(builtin, out, all_flags)) return rc;
  if (extra != 0) {
    if (int rc = append_external(ext, ext_size, extra, all_flags, out)) return rc;
  }
  out.entries[out.count] = {};
  return 0;
}

namespace {

// Fills in implied bits: class 3 implies classes 1 and 2, and a file kind with no class 1-4 bit
// gets both entry kinds and every class. kOnlyWithX is cleared because filtering is already done.
uint32_t complete_classes(uint32_t f) {
  if (f & sigflag::kExeLongEntry) f |= sigflag::kExeEntry;
  if (f & sigflag::kClass2) f |= sigflag::kClass1;
  if (f & sigflag::kClass3) f |= sigflag::kClass1 | sigflag::kClass2;
  if ((f & sigflag::kFileKinds) && !(f & sigflag::kClasses1to4)) {
    f |= sigflag::kExeEntry | sigflag::kComEntry | sigflag::kClasses1to4;
  }
  return f & ~sigflag::kOnlyWithX;
}

}  // namespace

PrepareResult prepare_virus_list(VirusTable& table, const PrepareOptions& options) {
  PrepareResult result;
  size_t kept = 0;
  for (size_t i = 0; i < table.count; ++i) {
    virus_sig e = table.entries[i];
    // A disabled entry is marked with flags 0 and skipped by the compaction, which keeps the
    // order.
    if (!options.x && (e.flags & sigflag::kOnlyWithX)) e.flags = 0;
    if (!options.ce && (e.flags & sigflag::kCompressor)) e.flags = 0;
    if (e.flags != 0) table.entries[kept++] = e;
  }
  table.count = kept;
  // The old end entry may now lie past kept, so a new one is written.
  table.entries[kept] = {};
  for (size_t i = 0; i < kept; ++i) {
    uint32_t& f = table.entries[i].flags;
    f = complete_classes(f);
    // Continuation entries add nothing to the mask.
    if (!(f & sigflag::kContinuation)) result.object_class_mask |= f;
    const uint32_t all_files = sigflag::kAllFiles | sigflag::kCleanTarget;
    // Both bits must be set; either one alone does not switch on /A.
    if ((f & all_files) == all_files) result.all_files = true;
  }
  return result;
}

bool is_suppressed(const virus_sig* entry) {
  if (entry->flags & sigflag::kContinuation) return true;
  // The scan stops at the end entry or at the first entry that is not a continuation.
  for (const virus_sig* e = entry + 1; e->pat != nullptr && (e->flags & sigflag::kContinuation); ++e) {
    if (e->flags & sigflag::kFound) return true;
  }
  return false;
}

void clear_found(virus_sig* list) {
  // Relies on the end entry, whose pat is null, to stop.
  for (virus_sig* e = list; e->pat != nullptr; ++e) e->flags &= ~sigflag::kFound;
}

}  // namespace scan
