// Adding and removing the validation record of a program file.  Each
// change is one replacement of the file's contents: its first bytes (the
// header's size fields adjusted), then the record when one is added.
#include <algorithm>
#include <cstring>

#include "scan/validation/validation.h"

namespace scan {
namespace {

// The new contents: prefix bytes of the file read through the scan's
// handle, the first kHeaderBytes taken from header, then the trailer,
// built once the prefix is summed.
struct NewContents {
  host::FileHandle stream = -1;
  uint64_t prefix = 0;
  uint8_t header[kHeaderBytes] = {};
  size_t trailerSize = 0;  // 0, kRecordSize or kRecordAndExtension
  FileStamps stamps;
  uint8_t first[kFirstBlock] = {};  // the new contents' first bytes, zero-filled
  uint16_t crc1 = kStartCrc1, crc2 = kStartCrc2, crc3 = kStartCrc3;
  uint8_t trailer[kRecordAndExtension] = {};
  bool trailerBuilt = false;
};

void sum_new(NewContents& c, const uint8_t* bytes, size_t count) {
  c.crc1 = checksum16_biased(kChecksumT1, c.crc1, bytes, count);
  c.crc2 = checksum16_biased(kChecksumT2, c.crc2, bytes, count);
  c.crc3 = checksum16_biased(kChecksumT3, c.crc3, bytes, count);
}

void build_trailer(NewContents& c) {
  RecordValues v;
  v.crc12 = uint32_t{c.crc1} << 16 | c.crc2;
  v.crc3 = c.crc3;
  v.length = c.prefix;
  v.stamps = c.stamps;
  v.first = c.first;
  build_record(v, c.trailerSize == kRecordAndExtension, c.trailer);
  c.trailerBuilt = true;
}

int produce(void* context, uint64_t at, uint8_t* out, size_t length) {
  NewContents& c = *static_cast<NewContents*>(context);
  size_t done = 0;
  if (at < c.prefix) {
    done = static_cast<size_t>(std::min<uint64_t>(length, c.prefix - at));
    size_t got = 0;
    int rc = host::readFileAt(c.stream, at, out, done, &got);
    if (rc != host::kOk || got != done) return rc != host::kOk ? rc : host::kErrReadFault;
    for (uint64_t i = at; i < kHeaderBytes && i < at + done; ++i) out[i - at] = c.header[i];
    if (c.trailerSize != 0) sum_new(c, out, done);
  }
  if (done < length) {
    if (!c.trailerBuilt) build_trailer(c);
    const uint64_t from = at + done - c.prefix;
    if (from + (length - done) > c.trailerSize) return host::kErrInvalidParameter;
    std::memcpy(out + done, c.trailer + from, length - done);
  }
  return host::kOk;
}

ChangeOutcome rewrite(const ProgramFile& file, NewContents& contents, ChangeResult success) {
  const int rc = host::replaceFileContents(file.path, contents.prefix + contents.trailerSize,
                                           produce, &contents);
  if (rc == host::kOk) return {success, 0};
  const bool refused = rc == host::kErrAccessDenied || rc == host::kErrWriteProtect ||
                       rc == host::kErrSharingViolation || rc == host::kErrFileNotFound ||
                       rc == host::kErrPathNotFound;
  return {refused ? ChangeResult::kRefused : ChangeResult::kWriteFailed, rc};
}

ChangeOutcome read_failure() {
  return {ChangeResult::kWriteFailed, host::kErrReadFault};
}

// Reads the first bytes of the file (zero-filled) into out.
bool read_first(host::FileHandle stream, uint64_t length, uint8_t* out, size_t size) {
  std::memset(out, 0, size);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(length, size));
  size_t got = 0;
  return host::readFileAt(stream, 0, out, want, &got) == host::kOk && got == want;
}

// Where the record at recordAt ends the file (after repeated trailing
// records are dropped): the file's length then, or 0 when it cannot be read.
struct RecordEnd {
  bool ok = false;
  uint64_t length = 0;
  bool trailing = false;  // 10 or 52 bytes follow the record
};
RecordEnd record_end(host::FileHandle stream, uint64_t recordAt) {
  RecordEnd end;
  uint64_t size = 0;
  if (host::fileSize(stream, &size) != host::kOk) return end;
  end.length = drop_duplicate_records(host::fileBytes(stream, size), &end.ok);
  const uint64_t after = end.length >= recordAt ? end.length - recordAt : 0;
  end.trailing = after == kRecordSize || after == kRecordAndExtension;
  return end;
}

// The header's size fields as removal leaves them: a header that stated
// the validated length states the length before the record again.
void restore_header(uint8_t* header, uint64_t validatedLength, uint64_t recordAt) {
  if (recordAt > kHeaderBytes && exe_image_size(header, kHeaderBytes) ==
                                     static_cast<int64_t>(validatedLength)) {
    set_image_size(header, recordAt);
  }
}

// The header update of an addition to a file of length n: false when the
// file must stay unvalidated because removal would not give its header
// back as it is (it already states n + the record, or states n in another
// form than the plain one, or the new size does not fit).
bool update_header(uint8_t* header, uint64_t n, size_t recordSize) {
  if (n <= kHeaderBytes) return true;
  const int64_t image = exe_image_size(header, kHeaderBytes);
  if (image == static_cast<int64_t>(n + recordSize)) return false;
  if (image != static_cast<int64_t>(n)) return true;
  uint8_t plain[kHeaderBytes];
  std::memcpy(plain, header, kHeaderBytes);
  if (!set_image_size(plain, n) || std::memcmp(plain, header, kHeaderBytes) != 0) return false;
  return set_image_size(header, n + recordSize);
}

}  // namespace

uint64_t drop_duplicate_records(const host::ByteSource& file, bool* ok) {
  uint8_t buffer[2 * kRecordSize];
  host::ByteView view(file, buffer, sizeof buffer);
  uint64_t n = file.size;
  *ok = true;
  while (n >= 2 * kRecordSize) {
    const uint8_t* last = view.need(n - 2 * kRecordSize, 2 * kRecordSize);
    if (last == nullptr) {
      *ok = false;
      return 0;
    }
    if (!is_stored_marker(last) || !is_stored_marker(last + kRecordSize)) break;
    n -= kRecordSize;
  }
  return n;
}

ChangeOutcome add_validation(const ProgramFile& file, const ValidationCheck& check,
                             const AddRequest& request) {
  const bool replacing = check.found && request.recovery && !check.extension;
  if (check.found && !replacing) return {};
  if (request.modified) return {ChangeResult::kModified, 0};
  if (request.exceptions != nullptr &&
      is_excepted(*request.exceptions, request.directory, request.name)) {
    return {ChangeResult::kExcepted, 0};
  }
  NewContents c;
  c.stream = file.stream;
  c.stamps = file.stamps;
  uint64_t size = 0;
  if (host::fileSize(file.stream, &size) != host::kOk) return read_failure();
  c.prefix = size;
  if (!read_first(file.stream, size, c.first, kFirstBlock)) return read_failure();
  std::memcpy(c.header, c.first, kHeaderBytes);
  if (replacing) {
    const RecordEnd end = record_end(file.stream, check.recordAt);
    if (!end.ok) return read_failure();
    if (!end.trailing) return {ChangeResult::kGrown, 0};
    restore_header(c.header, end.length, check.recordAt);
    c.prefix = check.recordAt;
  }
  if (c.prefix == 0) return {};
  c.trailerSize = request.recovery ? kRecordAndExtension : kRecordSize;
  if (request.recovery && c.prefix > UINT32_MAX) return {ChangeResult::kTooLarge, 0};
  if (!update_header(c.header, c.prefix, c.trailerSize)) return {ChangeResult::kHeaderUnsuitable, 0};
  std::memcpy(c.first, c.header, kHeaderBytes);
  if (c.prefix < kFirstBlock) {
    std::memset(c.first + c.prefix, 0, kFirstBlock - static_cast<size_t>(c.prefix));
  }
  return rewrite(file, c, ChangeResult::kAdded);
}

ChangeOutcome remove_validation(const ProgramFile& file, const ValidationCheck& check) {
  if (!check.found) return {};
  const RecordEnd end = record_end(file.stream, check.recordAt);
  if (!end.ok) return read_failure();
  uint64_t size = 0;
  if (host::fileSize(file.stream, &size) != host::kOk) return read_failure();
  NewContents c;
  c.stream = file.stream;
  if (!read_first(file.stream, end.length, c.header, kHeaderBytes)) return read_failure();
  if (!end.trailing) {
    if (end.length == size) return {ChangeResult::kGrown, 0};
    // Only the repeated records go; the refusal stands.
    c.prefix = end.length;
    return rewrite(file, c, ChangeResult::kGrown);
  }
  restore_header(c.header, end.length, check.recordAt);
  c.prefix = check.recordAt;
  return rewrite(file, c, ChangeResult::kRemoved);
}

bool system_file_code(host::FileHandle stream, FileStamps stamps, SystemFileCode* code) {
  NewContents c;
  c.stream = stream;
  c.stamps = stamps;
  c.trailerSize = kRecordAndExtension;
  if (host::fileSize(stream, &c.prefix) != host::kOk || c.prefix > UINT32_MAX) return false;
  if (!read_first(stream, c.prefix, c.first, kFirstBlock)) return false;
  std::memcpy(c.header, c.first, kHeaderBytes);
  uint8_t piece[16384];
  for (uint64_t at = 0; at < c.prefix;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof piece, c.prefix - at));
    if (produce(&c, at, piece, n) != host::kOk) return false;
    at += n;
  }
  build_trailer(c);
  code->crc12 = uint32_t{c.crc1} << 16 | c.crc2;
  std::memcpy(code->extension, c.trailer + kRecordSize, kExtensionSize);
  return true;
}

}  // namespace scan
