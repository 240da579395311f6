// libFuzzer target: the tree-file reader and writer over any file.  The
// input gets a correct CRC so the fuzzer reaches the nodes behind it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sv/data/tree.h"
#include "sv/validation/crc32.h"

namespace {

std::string gPath;

int visit(const uint8_t* node, size_t length, void* context) {
  if (length >= sv::kTreeNodeFixed) *static_cast<uint32_t*>(context) += node[length - 1];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer ends without running exit handlers: each run removes its file.
  gPath = "/var/tmp/tree_fuzz." + std::to_string(getpid()) + ".dat";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> data(bytes, bytes + size);
  if (data.size() >= 12) {
    uint32_t crc = sv::crc32(data.data() + 12, data.size() - 12);
    std::memcpy(data.data() + 8, &crc, 4);
  }
  if (FILE* f = std::fopen(gPath.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  sv::TreeFile tree;
  if (sv::openTree(tree, gPath.c_str(), sv::kTreeMustExist) != 0) {
    std::remove(gPath.c_str());
    return 0;
  }
  uint8_t out[64];
  uint32_t sum = 0;
  for (uint32_t key : {0u, 1u, 7u, 0x80000000u, 0xFFFFFFFFu})
    sv::treeLookup(tree, key, out, sizeof out);
  sv::treeWalk(tree, visit, &sum);
  const uint8_t item[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int kind = 0; kind < 4; ++kind) {
    sv::treeStore(tree, 7, item, static_cast<uint16_t>(kind * 3), kind);
    sv::treeStore(tree, sum, item, sizeof item, kind);
  }
  sv::closeTree(tree);
  std::remove(gPath.c_str());
  return 0;
}
