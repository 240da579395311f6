// A temporary drive C: (and D:) for the scan-work tests, a job whose
// display routine records every message, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sv/core/job.h"
#include "host/host.h"

namespace worktest {

// A message as shown: its number and its arguments as texts ("*" for an
// absent argument); only the messages whose arguments the tests read are
// decoded.
struct Shown {
  uint16_t number = 0;
  std::vector<std::string> args;
};

inline std::vector<Shown>& shown() {
  static std::vector<Shown> list;
  return list;
}

inline int recordMessage(sv::ScanJob&, const sv::MessageRequest& request) {
  // Argument kinds of the decoded messages: s text, c one character.
  static const std::map<uint16_t, std::string> kinds = {{1001, "ss"}, {1026, "s"}, {2001, "s"},
                                                        {2010, "ss"}, {2011, "c"}, {4001, "s"},
                                                        {9116, "s"},  {9300, "s"}};
  Shown s;
  s.number = request.number;
  auto kind = kinds.find(request.number);
  if (kind != kinds.end()) {
    for (size_t i = 0; i < kind->second.size(); ++i) {
      const void* a = request.arguments[i];
      if (a == nullptr) {
        s.args.push_back("*");
      } else if (kind->second[i] == 'c') {
        s.args.push_back(std::string(1, *static_cast<const char*>(a)));
      } else {
        s.args.push_back(static_cast<const char*>(a));
      }
    }
  }
  shown().push_back(s);
  return 1;
}

// Numbers of the messages shown, line primitives (10, 13) left out.
inline std::vector<uint16_t> shownNumbers() {
  std::vector<uint16_t> numbers;
  for (const Shown& s : shown()) {
    if (s.number != 10 && s.number != 13) numbers.push_back(s.number);
  }
  return numbers;
}

class WorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "veltra-work-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ + "/c");
    fs::create_directories(root_ + "/d");
    setDrives("C=" + root_ + "/c;D=" + root_ + "/d");
    shown().clear();
    job_ = std::make_unique<sv::ScanJob>();
    job_->display = recordMessage;
    buffer_.assign(job_->workBufferSize + sv::kGuardBytes, 0);
    job_->workBuffer = buffer_.data();
    job_->runSemaphore = 1;
  }

  void TearDown() override {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink()) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(root_, ignored);
    unsetenv("VELTRA_DRIVES");
    host::reloadDriveMap();
  }

  void setDrives(const std::string& map) {
    setenv("VELTRA_DRIVES", map.c_str(), 1);
    host::reloadDriveMap();
  }

  // Host path of a path below the temporary root ("c/DIR/F.EXE").
  std::string hostPath(const std::string& relative) const { return root_ + "/" + relative; }

  void write(const std::string& relative, const std::string& content) const {
    std::filesystem::path target = hostPath(relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(hostPath(relative), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  bool exists(const std::string& relative) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(hostPath(relative), ignored));
  }

  sv::ScanJob& job() { return *job_; }

  std::string root_;
  std::unique_ptr<sv::ScanJob> job_;
  std::vector<uint8_t> buffer_;
};

}  // namespace worktest
