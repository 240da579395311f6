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
#include "sv/control/job.h"
#include "tests/support/temp_tree.h"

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
    tree_.mkdir("c");
    tree_.mkdir("d");
    mapping_ = std::make_unique<support::DriveMapping>(tree_, "C={root}/c;D={root}/d", nullptr);
    shown().clear();
    job_ = std::make_unique<sv::ScanJob>();
    job_->display = recordMessage;
    buffer_.assign(job_->workBufferSize + sv::kGuardBytes, 0);
    job_->workBuffer = buffer_.data();
    job_->runSemaphore = 1;
  }

  void TearDown() override { mapping_.reset(); }

  void setDrives(const std::string& map) { mapping_->remap(map); }

  // Host path of a path below the temporary root ("c/DIR/F.EXE").
  std::string hostPath(const std::string& relative) const { return tree_.path(relative); }

  void write(const std::string& relative, const std::string& content) const {
    tree_.write(relative, content);
  }
  std::string read(const std::string& relative) const { return tree_.read(relative); }
  bool exists(const std::string& relative) const { return tree_.exists(relative); }

  sv::ScanJob& job() { return *job_; }

  support::TempTree tree_;
  std::string root_ = tree_.root();
  std::unique_ptr<support::DriveMapping> mapping_;
  std::unique_ptr<sv::ScanJob> job_;
  std::vector<uint8_t> buffer_;
};

}  // namespace worktest
