// Writing KEEPVAL.VAL.  The new contents are made in memory and replace
// the file whole: an existing file through host::replaceFileContents (a
// failure leaves it as it was), a new one written under a working name and
// moved into place.  With no code left the file is cut to 0 bytes and
// keeps its stamps, so the date of the last scan stays readable.
#include <algorithm>
#include <cstring>

#include "scan/system/keepval.h"

namespace scan {
namespace {

void putRecord(std::vector<uint8_t>& out, const char* name, const std::vector<uint8_t>& data) {
  size_t text = std::strlen(name);
  size_t nameLength = (text + 1) & ~size_t{1};  // with its zero byte only when that makes it even
  size_t at = out.size();
  out.resize(at + keepval::kRecordOverhead + nameLength + data.size());
  uint8_t* p = out.data() + at;
  host::putLe16(p, static_cast<uint16_t>(nameLength + data.size() + keepval::kRecordOverhead));
  host::putLe16(p + 2, static_cast<uint16_t>(nameLength));
  std::memcpy(p + 4, name, std::min(text, nameLength));
  host::putLe16(p + 4 + nameLength, static_cast<uint16_t>(data.size()));
  std::memcpy(p + 6 + nameLength, data.data(), data.size());
}

bool writable(const std::vector<uint8_t>& data) {
  return data.size() >= keepval::kDataMin && data.size() <= keepval::kDataMax;
}

struct Contents {
  const std::vector<uint8_t>* bytes;
};

int produce(void* context, uint64_t at, uint8_t* out, size_t length) {
  const std::vector<uint8_t>& bytes = *static_cast<Contents*>(context)->bytes;
  if (at > bytes.size() || length > bytes.size() - at) return host::kErrInvalidParameter;
  std::memcpy(out, bytes.data() + at, length);
  return host::kOk;
}

// A new file: written under the working name, then moved to the file's
// name (a move never replaces a file that appeared meanwhile).
int writeNew(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string working =
      path.substr(0, path.size() - std::strlen(keepval::kFileName)) + keepval::kWorkingName;
  host::FileHandle file = -1;
  int rc = host::openFile(working.c_str(), host::Access::kWrite, host::Share::kDenyReadWrite,
                          host::Create::kCreateNew, &file);
  if (rc == host::kErrFileExists && host::deleteFile(working.c_str()) == host::kOk) {
    rc = host::openFile(working.c_str(), host::Access::kWrite, host::Share::kDenyReadWrite,
                        host::Create::kCreateNew, &file);
  }
  if (rc != host::kOk) return rc;
  size_t written = 0;
  rc = host::writeFile(file, bytes.data(), bytes.size(), &written);
  if (rc == host::kOk && written != bytes.size()) rc = host::kErrWriteFault;
  int closed = host::closeFile(file);
  if (rc == host::kOk) rc = closed;
  if (rc == host::kOk) rc = host::moveFile(working.c_str(), path.c_str());
  if (rc != host::kOk) host::deleteFile(working.c_str());
  return rc;
}

// The current time and the hidden attribute (the only one it keeps); a
// file system without the attribute still gets the time.
void stampSaved(const std::string& path, KeepvalSaveStatus* status) {
  host::PathInfo info;
  info.lastWrite = current_file_time();
  info.attributes = host::kAttrHidden;
  if (host::setPathInfo(path.c_str(), info) == host::kOk) return;
  status->hiddenRefused = true;
  info.attributes = 0;
  host::setPathInfo(path.c_str(), info);
}

KeepvalSaveStatus truncate(const Keepval& keepval) {
  KeepvalSaveStatus status;
  status.result = KeepvalSave::kTruncated;
  host::PathInfo info;
  int rc = host::queryPathInfo(keepval.path.c_str(), &info);
  if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound) return status;
  if (rc == host::kOk && (info.attributes & host::kAttrDirectory) == 0 && info.size == 0) {
    return status;
  }
  // The rewrite keeps the file's stamps and attributes.
  std::vector<uint8_t> none;
  Contents contents{&none};
  if (rc == host::kOk && !keepval.unreadable) {
    rc = host::replaceFileContents(keepval.path.c_str(), 0, produce, &contents);
  } else if (rc == host::kOk) {
    rc = host::kErrAccessDenied;
  }
  if (rc != host::kOk) status = KeepvalSaveStatus{KeepvalSave::kWriteFailed, rc};
  return status;
}

}  // namespace

std::vector<uint8_t> keepval_contents(Keepval& keepval, bool recovery, bool* recoveryAdded) {
  std::vector<uint8_t> out(keepval::kSlotBytes);
  for (int i = 0; i < keepval::kSlots; ++i) host::putLe32(out.data() + 4 * i, keepval.slots[i]);
  RecoveryRecord& cmos = keepval.records[static_cast<int>(Recovery::kCmos)];
  if (recovery && !(cmos.inFile && writable(cmos.fromFile)) && !cmos.captured) {
    cmos.capturedData.assign(keepval::kCmosBytes, 0);
    cmos.captured = true;
  }
  bool sectionStarted = false;
  auto startSection = [&]() {
    if (sectionStarted) return;
    sectionStarted = true;
    uint8_t head[4];
    host::putLe16(head, keepval::kMarker);
    host::putLe16(head + 2, keepval::kVersion);
    out.insert(out.end(), head, head + sizeof head);
  };
  for (int i = 0; i < kRecoveryRecords; ++i) {
    const RecoveryRecord& r = keepval.records[i];
    const std::vector<uint8_t>* data = nullptr;
    if (r.inFile && writable(r.fromFile)) {
      data = &r.fromFile;
    } else if (r.captured && writable(r.capturedData)) {
      data = &r.capturedData;
      if (recoveryAdded != nullptr) *recoveryAdded = true;
    }
    if (data == nullptr) continue;
    startSection();
    putRecord(out, kRecoveryNames[i], *data);
  }
  for (const std::vector<uint8_t>& raw : keepval.others) {
    startSection();
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}

KeepvalSaveStatus save_keepval(Keepval& keepval, bool recovery) {
  if (!keepval.slotsChanged) return KeepvalSaveStatus{};
  bool anyCode = false;
  for (uint32_t slot : keepval.slots) anyCode = anyCode || slot != kNoCode;
  if (!anyCode) return truncate(keepval);
  KeepvalSaveStatus status;
  std::vector<uint8_t> bytes = keepval_contents(keepval, recovery, &status.recoveryAdded);
  Contents contents{&bytes};
  host::PathInfo info;
  int rc = host::queryPathInfo(keepval.path.c_str(), &info);
  if (rc == host::kOk && keepval.unreadable) {
    rc = host::kErrAccessDenied;
  } else if (rc == host::kOk) {
    rc = host::replaceFileContents(keepval.path.c_str(), bytes.size(), produce, &contents);
  } else if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound) {
    rc = writeNew(keepval.path, bytes);
  }
  if (rc != host::kOk) {
    return KeepvalSaveStatus{KeepvalSave::kWriteFailed, rc, status.recoveryAdded, false};
  }
  status.result = KeepvalSave::kSaved;
  stampSaved(keepval.path, &status);
  return status;
}

}  // namespace scan
