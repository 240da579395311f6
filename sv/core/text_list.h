// Skip lists: ordered trees of texts (routines in sv/data/lists.h).
#pragma once

#include <cstdint>

namespace sv {

struct ListNode {
  ListNode* left = nullptr;
  ListNode* right = nullptr;
  char* text = nullptr;
  uint16_t length = 0;
};

struct TextList {
  ListNode* root = nullptr;
};

}  // namespace sv
