/*
 * Decides whether an outside oracle can be used and, if not, whether its absence skips or fails
 * the test. A shared oracle may be missing only when ../shared is absent outside CI. A program may
 * be missing only when it is not installed outside CI.
 */
#include "tests/support/oracle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace support {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A directory that can be listed, or a file of which a byte can be read.
bool readable(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    closedir(dir);
    return true;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  // An empty file still counts, since a read of zero bytes succeeds; only an error such as a
  // permission failure makes it unreadable.
  bool ok = read(fd, &byte, 1) >= 0;
  close(fd);
  return ok;
}

}  // namespace

bool underCi() {
  const char* ci = std::getenv("CI");
  // An empty value, "false" or "0" all count as not under CI.
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 &&
         std::strcmp(ci, "0") != 0;
}

std::string sharedDirectory() {
  return std::string(VELTRA_SOURCE_DIR) + "/../shared";
}

Oracle sharedOracle(const std::string& relative) {
  Oracle oracle;
  oracle.path = sharedDirectory() + "/" + relative;
  oracle.usable = readable(oracle.path);
  if (oracle.usable) return oracle;
  if (!exists(sharedDirectory())) {
    oracle.mayBeMissing = !underCi();
    oracle.message = "oracle not found: " + oracle.path + " (no ../shared beside this checkout" +
                     (underCi() ? ", which CI always has)" : ")");
  } else {
    // mayBeMissing stays false here, so an unreadable oracle inside an existing ../shared always
    // fails the test.
    oracle.message = "oracle cannot be read: " + oracle.path + " (../shared is there)";
  }
  return oracle;
}

Oracle programOracle(const std::string& name, const std::string& command) {
  Oracle oracle;
  oracle.path = name;
  oracle.usable = std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  if (oracle.usable) return oracle;
  oracle.mayBeMissing = !underCi();
  oracle.message = name + " is not installed" + (underCi() ? " (CI must have it)" : "");
  return oracle;
}

}  // namespace support
