// Skip lists: binary search trees of texts in case-insensitive order.
#include "sv/data/lists.h"

#include <cstring>

#include "sv/core/arena.h"

namespace sv {
namespace {

int upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u;
}

// <0, 0, >0 as a sorts before, with or after b, ignoring case.
int compareText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int diff = upper(*a) - upper(*b);
    if (diff != 0 || *a == '\0') return diff;
  }
}

// true when text begins with prefix, ignoring case.
bool beginsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (upper(*text) != upper(*prefix)) return false;
  }
  return true;
}

// Any stored text that begins text.  Such a text sorts at or before text,
// so subtrees of nodes after text are passed over.
bool findPrefix(const ListNode* node, const char* text) {
  while (node != nullptr) {
    if (beginsWith(text, node->text)) return true;
    if (compareText(node->text, text) > 0) {
      node = node->left;
      continue;
    }
    if (findPrefix(node->left, text)) return true;
    node = node->right;
  }
  return false;
}

}  // namespace

int listAdd(TextList& list, const char* text) {
  ListNode** link = &list.root;
  while (*link != nullptr) {
    int order = compareText(text, (*link)->text);
    if (order == 0) return 0;
    link = order < 0 ? &(*link)->left : &(*link)->right;
  }
  size_t length = std::strlen(text);
  auto* node = static_cast<ListNode*>(arenaAlloc(sizeof(ListNode) + length + 1, nullptr));
  if (node == nullptr) return -1;
  auto* copy = reinterpret_cast<char*>(node + 1);
  std::memcpy(copy, text, length + 1);
  *node = ListNode{nullptr, nullptr, copy,
                   static_cast<uint16_t>(length > UINT16_MAX ? UINT16_MAX : length)};
  *link = node;
  return 0;
}

int listFind(const TextList& list, const char* text, bool prefix) {
  if (prefix) return findPrefix(list.root, text) ? 1 : 0;
  for (const ListNode* node = list.root; node != nullptr;) {
    int order = compareText(text, node->text);
    if (order == 0) return 1;
    node = order < 0 ? node->left : node->right;
  }
  return 0;
}

}  // namespace sv
