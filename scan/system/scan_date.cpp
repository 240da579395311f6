// The date a drive was last scanned: the last-write stamp of its
// KEEPVAL.VAL, set by /DATE and shown by /SHOWDATE.
#include <ctime>

#include "scan/system/keepval.h"

namespace scan {

host::FileTime current_file_time() {
  std::time_t now = static_cast<std::time_t>(host::wallClock());
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr || local.tm_year + 1900 < 1980) {
    return host::FileTime{1980, 1, 1, 0, 0, 0};
  }
  if (local.tm_year + 1900 > 2107) return host::FileTime{2107, 12, 31, 23, 59, 58};
  return host::FileTime{
      static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
      static_cast<uint8_t>(local.tm_mday),         static_cast<uint8_t>(local.tm_hour),
      static_cast<uint8_t>(local.tm_min),          static_cast<uint8_t>(local.tm_sec / 2 * 2)};
}

// The file is created only where there is none: a missing root directory
// answers "path not found" and a missing file in an existing one "file not
// found"; both mean none.  An existing file gets the current time too, so
// the date shown is always that of the last /DATE scan.
ScanDateStatus stamp_scan_date(char drive) {
  std::string path = keepval_path(drive);
  host::PathInfo info;
  int rc = host::queryPathInfo(path.c_str(), &info);
  if (rc == host::kOk) {
    if ((info.attributes & host::kAttrDirectory) != 0) {
      return ScanDateStatus{ScanDateStamp::kCannotStamp, host::kErrAccessDenied};
    }
    host::PathInfo stamp;
    stamp.attributes = info.attributes;
    stamp.lastWrite = current_file_time();
    rc = host::setPathInfo(path.c_str(), stamp);
    if (rc != host::kOk) return ScanDateStatus{ScanDateStamp::kCannotStamp, rc};
    return ScanDateStatus{ScanDateStamp::kStamped, 0};
  }
  if (rc != host::kErrFileNotFound && rc != host::kErrPathNotFound) {
    return ScanDateStatus{ScanDateStamp::kCannotCreate, rc};
  }
  host::FileHandle file = -1;
  rc = host::openFile(path.c_str(), host::Access::kReadWrite, host::Share::kDenyNone,
                      host::Create::kCreateNew, &file);
  if (rc != host::kOk) return ScanDateStatus{ScanDateStamp::kCannotCreate, rc};
  host::closeFile(file);
  host::PathInfo stamp;
  stamp.lastWrite = current_file_time();
  rc = host::setPathInfo(path.c_str(), stamp);
  if (rc != host::kOk) return ScanDateStatus{ScanDateStamp::kStampFailed, rc};
  return ScanDateStatus{ScanDateStamp::kCreated, 0};
}

ScanDate show_scan_date(char drive) {
  host::PathInfo info;
  ScanDate date;
  if (host::queryPathInfo(keepval_path(drive).c_str(), &info) == host::kOk &&
      (info.attributes & host::kAttrDirectory) == 0) {
    date.scanned = true;
    date.lastWrite = info.lastWrite;
  }
  return date;
}

}  // namespace scan
