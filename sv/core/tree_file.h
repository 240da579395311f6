// Tree files ("F_TREE"): the job's descriptor of one open tree file
// (routines in sv/data/tree.h, layout in sv/data/tree_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "sv/core/limits.h"

namespace sv {

// The job's descriptor of one open tree file.
struct TreeFile {
  bool open = false;
  uint32_t root = 0;         // file offset of the root node, 0 when empty
  uint32_t lastVisited = 0;  // offset of the last node a search visited
  uint32_t crc = 0;
  uint32_t created = 0;       // seconds since 1970
  uint32_t lastAddition = 0;  // seconds since 1970
  uint32_t headerPosition = 0;
  uint32_t dataStart = 0;  // offset of the first node (openTree sets it)
  uint16_t confirmed = 0;
  uint16_t longest = 0;  // longest data item
  bool changed = false;  // header and CRC must be written back
  uint32_t fileSize = 0;
  // The open file; for a tree opened for writing, a nameless working copy
  // that replaces the file when the tree is closed.
  host::FileHandle handle = -1;
  host::FileLock lock = -1;  // held by a tree opened for writing
  uint8_t scratch[16] = {};
  char path[kPathBuffer] = {};
};

}  // namespace sv
