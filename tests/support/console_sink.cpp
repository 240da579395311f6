/*
 * Redirects a descriptor into an unnamed temporary file and reads it back. The constructor saves
 * the old descriptor and swaps the file in with dup2. restore puts the saved descriptor back only
 * once. take restores before reading, so nothing more reaches the file.
 */
#include "tests/support/console_sink.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace support {

ConsoleSink::ConsoleSink(int descriptor) : descriptor_(descriptor) {
  std::string pattern = (std::filesystem::temp_directory_path() / "veltra-console-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  file_ = mkstemp(name.data());
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  // Unlinked at once, so the file goes when file_ is closed, even after a failed test.
  unlink(name.data());
  // Buffered stdio output from before the sink is flushed to the old target, not caught.
  std::fflush(nullptr);
  saved_ = dup(descriptor_);
  if (saved_ < 0 || dup2(file_, descriptor_) < 0) throw std::runtime_error("dup failed");
}

ConsoleSink::~ConsoleSink() {
  restore();
  if (file_ >= 0) close(file_);
}

void ConsoleSink::restore() {
  if (saved_ < 0) return;
  std::fflush(nullptr);
  dup2(saved_, descriptor_);
  close(saved_);
  saved_ = -1;
}

std::string ConsoleSink::take() {
  restore();
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread reads from its own offset and leaves the file position moved by the writes alone.
    ssize_t n = pread(file_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

std::string consoleOutput(const std::function<void()>& body) {
  ConsoleSink sink;
  body();
  return sink.take();
}

}  // namespace support
