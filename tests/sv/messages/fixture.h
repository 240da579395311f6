// Shared pieces of the message tests: a temporary drive C:, message files
// built byte by byte, and a job whose console output is captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "sv/core/job.h"
#include "host/host.h"
#include "sv/messages/console.h"
#include "sv/messages/messages.h"
#include "sv/messages/msgformat.h"

namespace sv::testing {

// A temporary directory mapped as drive C: for the test's lifetime.
class TempDrive {
 public:
  TempDrive() {
    char pattern[] = "/tmp/sv-msg-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("VELTRA_DRIVES", ("C=" + root_).c_str(), 1);
    host::reloadDriveMap();
  }
  ~TempDrive() {
    std::filesystem::remove_all(root_);
    unsetenv("VELTRA_DRIVES");
    host::reloadDriveMap();
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// A message file written the way the loader reads it; every part can be
// spoiled by a test.
struct MessageFile {
  std::string firstLine = kMessageFileMarker;
  std::string secondLine = "Test texts";
  std::string filler = std::string(1, static_cast<char>(kMessageFillerEnd));
  uint16_t version = kMessageVersion;
  std::string records;

  MessageFile& add(uint16_t number, std::string text, int declaredLength = -1) {
    uint16_t length = static_cast<uint16_t>(declaredLength < 0 ? text.size() : declaredLength);
    records += static_cast<char>(number & 0xFF);
    records += static_cast<char>(number >> 8);
    records += static_cast<char>(length & 0xFF);
    records += static_cast<char>(length >> 8);
    scrambleMessageText(reinterpret_cast<uint8_t*>(text.data()), text.size());
    records += text;
    return *this;
  }
  std::string bytes() const {
    std::string header(kMessageHeaderSize, '\0');
    header[kMessageVersionOffset] = static_cast<char>(version & 0xFF);
    header[kMessageVersionOffset + 1] = static_cast<char>(version >> 8);
    return firstLine + "\n" + secondLine + "\n" + filler + header + records;
  }
};

// A job set up as start-up leaves it for output: display routine installed.
inline std::unique_ptr<ScanJob> outputJob() {
  auto job = std::make_unique<ScanJob>();
  job->display = displayMessage;
  return job;
}

// Console output of body, as a terminal is sent it.
inline std::string captured(const std::function<void()>& body) {
  setConsoleForm(ConsoleForm::kTerminal);
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace sv::testing
