/*
 * TempTree makes a private temporary directory and, on destruction, removes it with anything a
 * test made read-only. DriveMapping points the host drive map at that tree through VELTRA_DRIVES.
 * On destruction it undoes the mapping and the working directory. It holds a reference to the
 * tree, so the tree must outlive the mapping.
 */
#include "tests/support/temp_tree.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/host.h"

namespace support {
namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "veltra-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = buffer.data();
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Read-only files and directories a test made must become writable to go.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped because permissions follow them by default and would change their
    // targets, which may lie outside the tree.
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string TempTree::path(const std::string& relative) const {
  // An empty relative path names the root itself.
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempTree::write(const std::string& relative, const std::string& content) const {
  fs::path target = path(relative);
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
}

void TempTree::mkdir(const std::string& relative) const {
  fs::create_directories(path(relative));
}

std::string TempTree::read(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempTree::exists(const std::string& relative) const {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path(relative), ignored));
}

std::string withRoot(const std::string& text, const std::string& root) {
  std::string result = text;
  // The search resumes after the inserted root, so a root that itself holds "{root}" is not
  // replaced again; e.g. "{root}/a" with root "/t" gives "/t/a".
  for (size_t at = result.find("{root}"); at != std::string::npos; at = result.find("{root}", at)) {
    result.replace(at, 6, root);
    at += root.size();
  }
  return result;
}

DriveMapping::DriveMapping(const TempTree& tree, const std::string& drives, const char* workingDir)
    : tree_(tree), saved_(fs::current_path().string()) {
  // workingDir is relative to the tree: the default empty string starts at the tree root, while
  // null keeps the current directory.
  if (workingDir != nullptr) fs::current_path(tree.path(workingDir));
  remap(drives);
}

DriveMapping::~DriveMapping() {
  std::error_code ignored;
  fs::current_path(saved_, ignored);
  // Both variables are cleared before reloading, so the host goes back to no mapping at all.
  unsetenv("VELTRA_DRIVES");
  unsetenv("VELTRA_DISKS");
  host::reloadDriveMap();
}

void DriveMapping::remap(const std::string& drives) const {
  setenv("VELTRA_DRIVES", withRoot(drives, tree_.root()).c_str(), 1);
  host::reloadDriveMap();
}

}  // namespace support
