/*
 * Lets tests reach permission failures while running as root. A forked child drops to the nobody
 * user and group before running a check. reachableProgram makes sure that user can run a program
 * under test, copying it with its companion files into a world-readable temporary directory when
 * its path is closed. Copies are made once per program path per process and are removed with the
 * static directory at process exit.
 */
#include "tests/support/privilege.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace support {
namespace {

namespace fs = std::filesystem;

// Whether kUnprivilegedId may use a file or directory with these rights
// (bits: 4 read, 1 execute or search).
bool permits(const struct stat& st, unsigned bits) {
  // Picks the owner, group or other bits for kUnprivilegedId. For example, a file owned by 65534
  // with mode 0640 gives (0640>>6)&5 = 6&5 = 4, which fails a request for 5.
  unsigned shift = st.st_uid == kUnprivilegedId ? 6 : st.st_gid == kUnprivilegedId ? 3 : 0;
  return ((st.st_mode >> shift) & bits) == bits;
}

// The program runs, reads itself (its check record) and the files beside it.
bool reachable(const fs::path& exe) {
  struct stat st;
  if (stat(exe.c_str(), &st) != 0 || !permits(st, 5)) return false;
  // Every ancestor directory needs search permission, up to and including the root; the loop stops
  // there because the root is its own parent.
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (stat(dir.c_str(), &st) != 0 || !permits(st, 1)) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

// The directory of the copies, removed when the test process ends.
class CopyDirectory {
 public:
  CopyDirectory() {
    std::string pattern = (fs::temp_directory_path() / "veltra-programs-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = buffer.data();
    // mkdtemp makes the directory 0700, and the unprivileged user must search into it to reach the
    // copies.
    chmod(root_.c_str(), 0755);
  }
  ~CopyDirectory() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  CopyDirectory(const CopyDirectory&) = delete;
  CopyDirectory& operator=(const CopyDirectory&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// What the programs read beside themselves.
constexpr const char* kCompanions[] = {"scan.dat", "names.dat", "clean.dat", "veltra.msg",
                                       "VELTRA.MSG"};

}  // namespace

bool runningAsRoot() {
  return geteuid() == 0;
}

bool dropPrivileges() {
  // Groups and gid must change while still root, because the setuid to nobody removes the right to
  // change them.
  if (!runningAsRoot()) return true;
  // The supplementary groups go too: root's group could still open files.
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedId) == 0 &&
         setuid(kUnprivilegedId) == 0;
}

void openToOthers(const std::string& root) {
  chmod(root.c_str(), 0755);
}

void giveToUnprivileged(const std::string& root) {
  std::error_code ignored;
  lchown(root.c_str(), kUnprivilegedId, kUnprivilegedId);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
}

std::string reachableProgram(const std::string& exe) {
  // A non-root run, or a program the user can already reach, is used in place with no copy.
  if (!runningAsRoot() || reachable(exe)) return exe;
  static std::mutex mutex;
  static std::map<std::string, std::string> copies;
  // The lock covers both the lookup and the copying, so two threads asking for the same program
  // get one copy.
  std::lock_guard<std::mutex> lock(mutex);
  auto known = copies.find(exe);
  if (known != copies.end()) return known->second;
  static CopyDirectory directory;
  // One directory per program: each finds its own companions beside it.
  fs::path source = exe;
  // Subdirectories numbered by the count of copies made so far keep programs with the same file
  // name apart.
  fs::path target = directory.root() / std::to_string(copies.size());
  fs::create_directory(target);
  chmod(target.c_str(), 0755);
  fs::copy_file(source, target / source.filename());
  for (const char* name : kCompanions) {
    std::error_code absent;
    // Companions missing beside the source are skipped: the error code form of copy_file does not
    // throw.
    fs::copy_file(source.parent_path() / name, target / name, absent);
  }
  for (const auto& entry : fs::directory_iterator(target)) {
    chmod(entry.path().c_str(), entry.path().filename() == source.filename() ? 0755 : 0644);
  }
  return copies.emplace(exe, (target / source.filename()).string()).first->second;
}

bool asUnprivilegedUser(const std::string& treeRoot, bool (*check)(void*), void* context) {
  if (!runningAsRoot()) return check(context);
  openToOthers(treeRoot);
  pid_t child = fork();
  // The child only exits 0 when dropping privileges and the check both succeed. _exit skips the
  // static destructors, so the child never removes the parent's copy directory.
  if (child == 0) _exit(dropPrivileges() && check(context) ? 0 : 1);
  int status = 0;
  // A failed fork or wait counts as the check failing.
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace support
