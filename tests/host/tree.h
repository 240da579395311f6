// A temporary host tree mapped as drives for the host layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/host.h"
#include "tests/support/privilege.h"
#include "tests/support/temp_tree.h"

namespace hosttest {

namespace fs = std::filesystem;

// Maps drives (VELTRA_DRIVES text with "{root}" for the tree) and starts in
// workingDir below the tree; the working directory comes back afterwards.
class MappedTree : public ::testing::Test {
 protected:
  void map(const std::string& drives, const std::string& workingDir = "") {
    mapping_.reset();
    mapping_ = std::make_unique<support::DriveMapping>(tree, drives, workingDir.c_str());
  }
  void TearDown() override {
    mapping_.reset();
    unsetenv("VELTRA_DRIVES");  // also what a test set by hand
    unsetenv("VELTRA_DISKS");
    host::reloadDriveMap();
  }
  std::string full(const char* dosPath) {
    char out[host::kMaxPath + 1];
    int rc = host::fullPath(dosPath, out, sizeof out);
    return rc == host::kOk ? out : "error " + std::to_string(rc);
  }

  support::TempTree tree;

 private:
  std::unique_ptr<support::DriveMapping> mapping_;
};

}  // namespace hosttest
