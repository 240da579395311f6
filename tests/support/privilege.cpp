#include "tests/support/privilege.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace support {

bool runningAsRoot() {
  return geteuid() == 0;
}

bool dropPrivileges() {
  if (!runningAsRoot()) return true;
  // The supplementary groups go too: root's group could still open files.
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedId) == 0 &&
         setuid(kUnprivilegedId) == 0;
}

void openToOthers(const std::string& root) {
  chmod(root.c_str(), 0755);
}

void giveToUnprivileged(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  lchown(root.c_str(), kUnprivilegedId, kUnprivilegedId);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
}

bool asUnprivilegedUser(const std::string& treeRoot, bool (*check)(void*), void* context) {
  if (!runningAsRoot()) return check(context);
  openToOthers(treeRoot);
  pid_t child = fork();
  if (child == 0) _exit(dropPrivileges() && check(context) ? 0 : 1);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace support
