// Shared pieces of the message tests: a temporary drive C:, message files
// built byte by byte, and a job whose console output is captured.
#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "sv/core/job.h"
#include "sv/messages/console.h"
#include "sv/messages/messages.h"
#include "sv/messages/msgformat.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace sv::testing {

// A temporary directory mapped as drive C: for the test's lifetime.
class TempDrive {
 public:
  void write(const std::string& name, const std::string& bytes) const { tree_.write(name, bytes); }
  std::string read(const std::string& name) const { return tree_.read(name); }
  const std::string& root() const { return tree_.root(); }

 private:
  support::TempTree tree_;
  support::DriveMapping mapping_{tree_, "C={root}", nullptr};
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
  return support::consoleOutput([&] {
    body();
    consoleFlush();
  });
}

}  // namespace sv::testing
