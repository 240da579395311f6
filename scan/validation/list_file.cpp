// A run's validation list: opening and verifying it, the entries of each
// directory as the scan reaches it, and the new list written beside it.
#include "scan/validation/list_file.h"

#include <algorithm>
#include <cstring>

#include "scan/validation/list_sums.h"

namespace scan {
namespace {

// Output collects in pending and is written once 64 KiB have gathered, or when flush_output is
// called.
constexpr size_t kOutputChunk = 65536;

ListStatus failed(ListResult result, const std::string& file, int hostCode = 0) {
  ListStatus s;
  s.result = result;
  s.file = file;
  s.hostCode = hostCode;
  return s;
}

// Upper-cases the last four characters of the name, so ".tmp" is also caught. The new list is
// written under the name with .TMP, which would clash with such a list.
bool ends_in_tmp(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return end == ".TMP";
}

// ------------------------------------------------------ output
void flush_output(ListFile& l) {
  // After the first write failure the error is kept and later output is dropped, but pending is
  // still emptied. written counts only the bytes really written, and close_list uses it as the new
  // list's length.
  if (l.pending.empty()) return;
  size_t written = 0;
  if (l.outputError == 0) {
    const int rc = host::writeFile(l.output, l.pending.data(), l.pending.size(), &written);
    if (rc != host::kOk || written != l.pending.size()) {
      l.outputError = rc != host::kOk ? rc : host::kErrWriteFault;
    }
  }
  l.written += written;
  l.pending.clear();
}

void emit(ListFile& l, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  l.pending.insert(l.pending.end(), p, p + count);
  if (l.pending.size() >= kOutputChunk) flush_output(l);
}

void emit_line(ListFile& l, const std::string& text) {
  emit(l, text.data(), text.size());
  emit(l, "\n", 1);
}

// The header and the current directory's line before its first entry.
void begin_entry(ListFile& l, const std::string& name) {
  if (!l.headerWritten) {
    emit(l, list::kHeader, sizeof list::kHeader);
    l.headerWritten = true;
  }
  if (l.directoryPending) {
    emit_line(l, l.index.directories[l.current].path);
    l.directoryPending = false;
  }
  emit_line(l, name);
}

// An area entry is its name line, a 32-bit little-endian length, the data, and a T1 checksum of
// the data started from list::kCheckStart.
void emit_area(ListFile& l, const std::string& name, const uint8_t* data, uint32_t length) {
  begin_entry(l, name);
  uint8_t word[4];
  host::putLe32(word, length);
  emit(l, word, 4);
  emit(l, data, length);
  host::putLe16(word, checksum16(kChecksumT1, list::kCheckStart, data, length));
  emit(l, word, 2);
}

void copy_entry(ListFile& l, const ListEntry& e) {
  // Area entries are re-emitted from the loaded area data with a fresh checksum; file entries copy
  // their stored record bytes unchanged.
  if (e.area) {
    emit_area(l, e.name, l.index.areaData.data() + e.areaAt, e.areaLength);
  } else {
    begin_entry(l, e.name);
    emit(l, e.record.data(), e.record.size());
  }
}

bool has_output(const ListFile& l) {
  return l.output >= 0;
}

// ------------------------------------------------------ directories
// Copies the entries of the current directory that were neither written
// again nor removed.
void leave_directory(ListFile& l) {
  // SIZE_MAX means no directory is current.
  if (l.current == SIZE_MAX) return;
  // Waiting entries are still in the list and are copied; removed ones are skipped. All are marked
  // handled, so none is written twice.
  for (ListEntry& e : l.index.directories[l.current].entries) {
    if (e.state != ListEntry::kWaiting) continue;
    if (has_output(l)) copy_entry(l, e);
    e.state = ListEntry::kHandled;
  }
  // names indexes only the current directory's entries, so it is emptied with it.
  l.names.clear();
  l.current = SIZE_MAX;
}

void enter_directory(ListFile& l, const std::string& path) {
  // Staying in the same directory keeps names and directoryPending as they are. Re-entering a
  // directory later sets directoryPending again, so its path line is written again before any
  // further entry.
  if (l.current != SIZE_MAX && l.index.directories[l.current].path == path) return;
  leave_directory(l);
  auto found = l.index.byPath.find(path);
  if (found == l.index.byPath.end()) {
    // A path the loaded list lacks becomes a new directory, found through byPath from then on.
    l.index.directories.push_back({path, {}, false});
    found = l.index.byPath.emplace(path, l.index.directories.size() - 1).first;
  }
  l.current = found->second;
  ListDirectory& d = l.index.directories[l.current];
  d.visited = true;
  // emplace keeps the first index when a name occurs twice.
  for (size_t i = 0; i < d.entries.size(); ++i) l.names.emplace(d.entries[i].name, i);
  l.directoryPending = true;
}

ListEntry* find_entry(ListFile& l, const std::string& name) {
  auto found = l.names.find(name);
  return found == l.names.end() ? nullptr : &l.index.directories[l.current].entries[found->second];
}

// A new entry of the current directory, already written.
void add_entry(ListFile& l, const std::string& name) {
  ListDirectory& d = l.index.directories[l.current];
  ListEntry e;
  e.name = name;
  // Marked handled because update_entry has already written it; leave_directory must not copy it
  // again.
  e.state = ListEntry::kHandled;
  d.entries.push_back(std::move(e));
  l.names.emplace(name, d.entries.size() - 1);
}

// After the comparison: /AF writes the entry of an unmodified file, /RF
// removes an entry (asking first when the file was found modified).
template <typename Write>
void update_entry(ListFile& l, const std::string& name, ListEntry* e, ListOutcome* out,
                  Write write) {
  // /AF writes only an unmodified file whose entry, if any, is still waiting. Rewriting an
  // existing entry does not set changed, but a new one does. Because the entry is then handled,
  // /RF skips it when both options are set.
  if (l.settings.add && !out->modified && (e == nullptr || e->state == ListEntry::kWaiting)) {
    write();
    if (e != nullptr) {
      e->state = ListEntry::kHandled;
    } else {
      add_entry(l, name);
      l.changed = true;
      out->added = true;
    }
  }
  if (l.settings.remove && e != nullptr && e->state == ListEntry::kWaiting) {
    // For a modified file the removal waits for list_confirm_removal, and the entry's index is
    // kept in askedEntry.
    if (out->modified) {
      out->askRemoval = true;
      l.askedEntry = static_cast<size_t>(e - l.index.directories[l.current].entries.data());
    } else {
      e->state = ListEntry::kRemoved;
      l.changed = true;
      out->removed = true;
    }
  }
}

// The new list's contents, read back from the .TMP copy.
int read_output(void* context, uint64_t at, uint8_t* out, size_t length) {
  const ListFile& l = *static_cast<const ListFile*>(context);
  size_t got = 0;
  const int rc = host::readFileAt(l.output, at, out, length, &got);
  // A short read counts as a read fault, so replaceFileContents never gets partial data.
  return rc != host::kOk ? rc : got != length ? host::kErrReadFault : host::kOk;
}

// Copies every directory the scan never reached.
void copy_unvisited(ListFile& l) {
  // Each unvisited directory is made current only while it is copied, so begin_entry can write its
  // path line.
  for (size_t i = 0; i < l.index.directories.size(); ++i) {
    if (l.index.directories[i].visited) continue;
    l.current = i;
    l.directoryPending = true;
    for (ListEntry& e : l.index.directories[i].entries) {
      if (e.state == ListEntry::kWaiting) copy_entry(l, e);
      e.state = ListEntry::kHandled;
    }
    l.current = SIZE_MAX;
  }
}

}  // namespace

std::string list_directory_path(std::string path) {
  // "C:\DOS" becomes "C:\DOS\", and an empty path becomes "\".
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

std::string list_tmp_name(const std::string& name) {
  // Only a dot after the last '\', '/' or ':' starts an extension. "C:\LISTS\VAL.LST" gives
  // "C:\LISTS\VAL.TMP", and "C:\A.B\LIST" gives "C:\A.B\LIST.TMP".
  const size_t separator = name.find_last_of("\\/:");
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  const size_t dot = name.rfind('.');
  const bool extension = dot != std::string::npos && dot > start;
  return (extension ? name.substr(0, dot) : name) + ".TMP";
}

ListStatus open_list(ListFile& l, const ListSettings& settings) {
  l = ListFile{};
  l.settings = settings;
  const std::string& name = settings.name;
  if (ends_in_tmp(name)) return failed(ListResult::kTmpName, name);
  if (name.size() > list::kMaxName) return failed(ListResult::kNameTooLong, name);
  host::FileHandle input = -1;
  int rc = host::openFile(name.c_str(), host::Access::kRead, host::Share::kDenyWrite,
                          host::Create::kOpenExisting, &input);
  if (rc == host::kOk) {
    l.existed = true;
    host::ByteSource source;
    rc = host::wholeFile(input, &source);
    // An existing list is loaded whole into the index before any output is opened. Load errors
    // report the list's name.
    ListStatus s = rc == host::kOk ? load_list(source, &l.index) : failed(ListResult::kReadError, name, rc);
    host::closeFile(input);
    if (!s.ok()) {
      s.file = name;
      return s;
    }
  } else if (rc != host::kErrFileNotFound && rc != host::kErrPathNotFound) {
    return failed(ListResult::kReadError, name, rc);
  } else if (settings.check || settings.remove) {
    return failed(ListResult::kMissing, name, rc);
  }
  // Without /AF or /RF no .TMP is created, and close_list writes nothing.
  if (!settings.add && !settings.remove) return {};
  l.outputName = list_tmp_name(name);
  rc = host::openFile(l.outputName.c_str(), host::Access::kReadWrite, host::Share::kDenyReadWrite,
                      host::Create::kCreateNew, &l.output);
  if (rc != host::kOk) {
    // Keeps output negative, so has_output and abandon_list treat the failed open as no output.
    l.output = -1;
    return failed(ListResult::kOutputFailed, l.outputName, rc);
  }
  return {};
}

ListStatus list_file_entry(ListFile& l, const ListFileFacts& f, ListOutcome* out) {
  *out = ListOutcome{};
  // A request with no name, a name starting with ':' or no check is refused before any directory
  // is entered.
  if (f.name == nullptr || f.name[0] == ':' || f.check == nullptr) {
    return failed(ListResult::kInvalidRequest, l.settings.name);
  }
  const std::string path = list_directory_path(f.directory);
  enter_directory(l, path);
  const std::string name = f.name;
  ListEntry* e = find_entry(l, name);
  std::array<uint8_t, list::kRecordSize> record;
  list_record(f, &record);
  const uint64_t length = list_length(f);
  // Only file entries are compared; an area entry with the same name counts as no entry.
  if (e != nullptr && !e->area) {
    compare_records(e->record.data(), record.data(), length, l.settings.wholeFile,
                    &out->differences);
    out->hasEntry = true;
  }
  out->modified = f.modified || out->differences.any();
  if (l.settings.add && e == nullptr) {
    // A new entry is refused for a length over UINT32_MAX or by listable. The refusal is reported
    // in out and still returns success, with nothing written.
    out->refusal = length > UINT32_MAX ? ListRefusal::kTooLarge : listable(path, f.name);
    if (out->refusal != ListRefusal::kNone) return {};
  }
  update_entry(l, name, e != nullptr && !e->area ? e : nullptr, out, [&] {
    begin_entry(l, name);
    emit(l, record.data(), record.size());
  });
  return {};
}

ListStatus list_area_entry(ListFile& l, const ListAreaFacts& f, ListOutcome* out) {
  *out = ListOutcome{};
  // The drive letter is upper-cased. Only the boot sector and partition table names are accepted,
  // and sector may be null only for length 0.
  const char drive = f.drive >= 'a' && f.drive <= 'z' ? static_cast<char>(f.drive - 32) : f.drive;
  const std::string name = f.name != nullptr ? f.name : "";
  if (drive < 'A' || drive > 'Z' || (name != list::kBootSector && name != list::kPartitionTable) ||
      (f.sector == nullptr && f.length != 0)) {
    return failed(ListResult::kInvalidRequest, l.settings.name);
  }
  // Area entries are kept under the drive's root directory, "X:\".
  enter_directory(l, std::string(1, drive) + ":\\");
  ListEntry* e = find_entry(l, name);
  if (e != nullptr && !e->area) e = nullptr;
  if (e != nullptr) {
    out->hasEntry = true;
    // Sizes are compared first; the data is compared only when they are equal and not zero.
    if (e->areaLength != f.length) {
      out->differences.add("size");
    } else if (f.length != 0 &&
               std::memcmp(l.index.areaData.data() + e->areaAt, f.sector, f.length) != 0) {
      out->differences.add("data");
    }
  }
  out->modified = f.modified || out->differences.any();
  update_entry(l, name, e, out, [&] { emit_area(l, name, f.sector, f.length); });
  return {};
}

bool list_confirm_removal(ListFile& l) {
  // Works only once for each question, and only while the asked entry is still waiting; any other
  // case answers false.
  if (l.askedEntry == SIZE_MAX || l.current == SIZE_MAX) return false;
  ListEntry& e = l.index.directories[l.current].entries[l.askedEntry];
  l.askedEntry = SIZE_MAX;
  if (e.state != ListEntry::kWaiting) return false;
  e.state = ListEntry::kRemoved;
  l.changed = true;
  return true;
}

ListStatus close_list(ListFile& l) {
  if (!has_output(l)) {
    l.current = SIZE_MAX;
    return {};
  }
  leave_directory(l);
  // Unvisited directories are copied only when something changed, because an unchanged existing
  // list is never replaced.
  if (l.changed) copy_unvisited(l);
  flush_output(l);
  ListStatus s;
  const char* list = l.settings.name.c_str();
  if (l.outputError != 0) {
    s = failed(ListResult::kOutputFailed, l.outputName, l.outputError);
  } else if (!l.existed) {
    // The .TMP is closed before the move, and output is set to -1 so abandon_list does not delete
    // the moved list. A failed move deletes the .TMP.
    host::closeFile(l.output);
    l.output = -1;
    const int rc = host::moveFile(l.outputName.c_str(), list);
    if (rc != host::kOk) {
      s = failed(ListResult::kRenameFailed, l.outputName, rc);
      host::deleteFile(l.outputName.c_str());
    }
  } else if (l.changed) {
    // A read-only list stays as it is, as it would when it had to be erased.
    host::PathInfo info;
    int rc = host::queryPathInfo(list, &info);
    // A read-only list counts as access denied and keeps its contents.
    if (rc == host::kOk && (info.attributes & host::kAttrReadOnly) != 0) rc = host::kErrAccessDenied;
    // The existing list's contents are replaced by the written bytes of the .TMP, read back
    // through read_output.
    if (rc == host::kOk) rc = host::replaceFileContents(list, l.written, read_output, &l);
    if (rc != host::kOk) s = failed(ListResult::kRenameFailed, l.outputName, rc);
  }
  abandon_list(l);
  return s;
}

void abandon_list(ListFile& l) {
  if (l.output < 0) return;  // the .TMP is ours only while we hold it open
  // Closes the .TMP and deletes it; after a successful move of a new list output is already -1, so
  // nothing happens here.
  host::closeFile(l.output);
  l.output = -1;
  host::deleteFile(l.outputName.c_str());
}

}  // namespace scan
