// Reading KEEPVAL.VAL: the seven slots, then an optional recovery section
// of named records.  The file is outside input: every length, name and
// count is checked against the bytes there are, and a damaged file is
// answered with the code of the first fault.
#include <cstring>

#include "scan/system/keepval.h"

namespace scan {
namespace {

namespace damage = keepval_damage;

// The record a name field names, or -1: the name text ends at its first
// zero byte or with the field.
int recordNamed(const uint8_t* field, size_t length) {
  size_t text = strnlen(reinterpret_cast<const char*>(field), length);
  for (int i = 0; i < kRecoveryRecords; ++i) {
    if (std::strlen(kRecoveryNames[i]) == text &&
        std::memcmp(kRecoveryNames[i], field, text) == 0) {
      return i;
    }
  }
  return -1;
}

// The recovery section's marker and version, when the file has one.
int readSectionHead(host::ByteCursor& in) {
  if (in.remaining() < 2) return 0;
  if (in.u16() != keepval::kMarker) return damage::kBadMarker;
  if (in.remaining() < 2) return damage::kVersionUnreadable;
  uint16_t version = in.u16();
  if (version < keepval::kVersionMin) return damage::kVersionTooLow;
  if (version > keepval::kVersionMax) return damage::kVersionTooHigh;
  return 0;
}

// One record, after its total length was read.
int readRecord(host::ByteCursor& in, uint16_t total, uint64_t start, Keepval& keepval,
               size_t* othersKept) {
  if (in.remaining() < 2) return damage::kNameLengthUnreadable;
  uint16_t nameLength = in.u16();
  if (nameLength > keepval::kNameMax) return damage::kNameLengthRange;
  uint8_t name[keepval::kNameMax];
  if (!in.read(name, nameLength)) return damage::kNameUnreadable;
  if (in.remaining() < 2) return damage::kDataLengthUnreadable;
  uint16_t dataField = in.u16();
  if (dataField > INT16_MAX) return damage::kDataLengthNegative;
  if (size_t{total} != size_t{dataField} + nameLength + keepval::kRecordOverhead) {
    return damage::kTotalLength;
  }
  int known = recordNamed(name, nameLength);
  if (known < 0) {
    if (in.remaining() < dataField) return damage::kSkipFailed;
    if (*othersKept + total > keepval::kOthersMax)
      return in.skip(dataField) ? 0 : damage::kSkipFailed;
    *othersKept += total;
    std::vector<uint8_t> raw(size_t{total});
    in.seek(start);
    in.read(raw.data(), raw.size());
    keepval.others.push_back(std::move(raw));
    return 0;
  }
  RecoveryRecord& record = keepval.records[known];
  if (record.inFile) return damage::kRepeatedRecord;
  record.fromFile.resize(dataField);
  if (!in.read(record.fromFile.data(), dataField)) return damage::kDataUnreadable;
  record.inFile = true;
  return 0;
}

}  // namespace

std::string keepval_path(char drive) {
  char letter = drive >= 'a' && drive <= 'z' ? static_cast<char>(drive - 'a' + 'A') : drive;
  return std::string(1, letter) + ":\\" + keepval::kFileName;
}

void reset_keepval(Keepval& keepval, char drive) {
  keepval = Keepval{};
  keepval.path = keepval_path(drive);
}

int parse_keepval(const host::ByteSource& source, Keepval& keepval) {
  std::string path = std::move(keepval.path);
  keepval = Keepval{};
  keepval.path = std::move(path);
  host::ByteCursor in(source);
  if (in.size() < keepval::kSlotBytes) return 0;
  for (uint32_t& slot : keepval.slots) slot = in.u32();
  int rc = readSectionHead(in);
  size_t othersKept = 0;
  while (rc == 0 && in.ok() && in.remaining() >= 2) {
    uint64_t start = in.position();
    rc = readRecord(in, in.u16(), start, keepval, &othersKept);
  }
  // A file that could not be read where its size said bytes are.
  if (rc == 0 && !in.ok()) rc = damage::kDataUnreadable;
  return rc;
}

int load_keepval(Keepval& keepval, char drive) {
  reset_keepval(keepval, drive);
  host::FileHandle file = -1;
  int rc = host::openFile(keepval.path.c_str(), host::Access::kRead, host::Share::kDenyWrite,
                          host::Create::kOpenExisting, &file);
  if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound) return 0;
  host::ByteSource source;
  int result = 0;
  if (rc == host::kOk && host::wholeFile(file, &source) == host::kOk) {
    result = parse_keepval(source, keepval);
  } else {
    // Its records are unknown: it is never replaced in this run.
    keepval.unreadable = true;
  }
  if (rc == host::kOk) host::closeFile(file);
  keepval.existed = true;
  return result;
}

}  // namespace scan
