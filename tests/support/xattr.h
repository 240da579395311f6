// Extended attributes for tests of what a rewrite keeps.
#pragma once

#include <sys/xattr.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace support {

// A POSIX access ACL in the kernel's form (system.posix_acl_access): owner
// rw, user 1234 r, group r, mask r, others nothing.
inline std::string posixAccessAcl() {
  std::string acl;
  auto put = [&acl](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);  // version
  const uint32_t entries[][3] = {{0x01, 6, ~0u}, {0x02, 4, 1234}, {0x04, 4, ~0u}, {0x10, 4, ~0u},
                                 {0x20, 0, ~0u}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return acl;
}

// The value of an extended attribute, "<none>" when it has none.
inline std::string attributeOf(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

// Gives path what it takes of a DOS attribute value, a user attribute with
// a binary value, the access ACL and (for the superuser) a trusted and a
// security attribute; the names and values it took, as read back.
inline std::vector<std::pair<const char*, std::string>> setSampleAttributes(
    const std::string& path, const std::string& dosAttrib) {
  const std::pair<const char*, std::string> wanted[] = {
      {"user.DOSATTRIB", dosAttrib},
      {"user.comment", std::string("\x01\0\xFF", 3)},
      {"system.posix_acl_access", posixAccessAcl()},
      {"trusted.veltra", "t"},
      {"security.veltra", "s"}};
  std::vector<std::pair<const char*, std::string>> taken;
  for (const auto& [name, value] : wanted) {
    if (setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) {
      taken.emplace_back(name, attributeOf(path, name));
    }
  }
  return taken;
}

}  // namespace support
