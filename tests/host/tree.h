// A temporary host tree mapped as drives for the host layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"

namespace hosttest {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "veltra-host-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ec;
    // Give back write and search permission a test may have taken away.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void write(const std::string& relative, const std::string& content = "x") const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << content;
  }
  void mkdir(const std::string& relative) const { fs::create_directories(path(relative)); }
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string root_;
};

// Maps drives (VELTRA_DRIVES text with "{root}" for the tree) and starts in
// workingDir below the tree; restores the working directory afterwards.
class MappedTree : public ::testing::Test {
 protected:
  void map(const std::string& drives, const std::string& workingDir = "") {
    std::string text = drives;
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) {
      text.replace(at, 6, tree.root());
    }
    setenv("VELTRA_DRIVES", text.c_str(), 1);
    ASSERT_EQ(chdir(tree.path(workingDir).c_str()), 0);
    host::reloadDriveMap();
  }
  void SetUp() override { saved_ = fs::current_path(); }
  void TearDown() override {
    fs::current_path(saved_);
    unsetenv("VELTRA_DRIVES");
    unsetenv("VELTRA_DISKS");
    host::reloadDriveMap();
  }
  std::string full(const char* dosPath) {
    char out[host::kMaxPath + 1];
    int rc = host::fullPath(dosPath, out, sizeof out);
    return rc == host::kOk ? out : "error " + std::to_string(rc);
  }

  TempTree tree;

 private:
  fs::path saved_;
};

inline bool runningAsRoot() {
  return geteuid() == 0;
}

}  // namespace hosttest
