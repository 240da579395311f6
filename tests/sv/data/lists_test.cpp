// Skip lists: case-insensitive exact and prefix lookups.
#include <gtest/gtest.h>

#include <functional>

#include "sv/data/lists.h"

namespace sv {
namespace {

TEST(TextList, ExactAndPrefixIgnoringCase) {
  TextList list;
  // Inserted so that a prefix sits in the left subtree of a longer text.
  for (const char* text : {"C:\\MOVED\\SUB\\X", "C:\\MOVED\\", "D:\\SV.EXE", "c:\\moved\\"}) {
    ASSERT_EQ(listAdd(list, text), 0);
  }
  struct Row {
    const char* text;
    bool prefix;
    int found;
  } rows[] = {
      {"d:\\sv.exe", false, 1},       {"D:\\SV.EX", false, 0},
      {"D:\\SV.EXE2", false, 0},      {"C:\\MOVED", false, 0},
      {"c:\\moved\\a.com", true, 1},  {"C:\\MOVED\\SUB\\Z", true, 1},
      {"C:\\MOVEDX\\A.COM", true, 0}, {"C:\\MOVE", true, 0},
      {"D:\\SV.EXE.BAK", true, 1},    {"", true, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(listFind(list, r.text, r.prefix), r.found) << r.text;
  // "c:\moved\" was already present: one node for it.
  int nodes = 0;
  std::function<void(const ListNode*)> count = [&](const ListNode* n) {
    if (n) ++nodes, count(n->left), count(n->right);
  };
  count(list.root);
  EXPECT_EQ(nodes, 3);
  EXPECT_EQ(listFind(TextList{}, "x", true), 0);
}

}  // namespace
}  // namespace sv
