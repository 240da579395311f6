// Helpers shared by the scan work: file records from directory entries,
// time stamp conversion and text lines from files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"
#include "host/host.h"
#include "sv/core/job.h"

namespace sv {

host::FileTime toFileTime(const RecordStamp& stamp);

// Fills file from a directory entry found in directory (which ends with a
// backslash or a colon).  false when directory + name does not fit the
// 512-character path field; file.path then holds a shortened form for
// showing.
bool recordFromEntry(const char* directory, const host::FindData& entry, FileRecord& file);

// Reads a text file line by line the way a C text stream does: a line ends
// after its new line or after size - 1 characters, and "\r\n" reads as "\n".
// The cursor reads ahead into the reader's own buffer: the reader stays
// where it was opened.
struct TextLineReader {
  TextLineReader() = default;
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  host::FileHandle handle = -1;
  uint8_t buffer[512] = {};
  host::ByteCursor cursor{host::ByteSource{}};
};
int openTextLines(TextLineReader& reader, const char* dosPath);  // host result
// Length of the line copied into out (terminated), 0 at the end of the file.
size_t readTextLine(TextLineReader& reader, char* out, size_t outSize);
void closeTextLines(TextLineReader& reader);

}  // namespace sv
