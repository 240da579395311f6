// Catches what a routine writes to standard output (the console of the
// programs under test) or standard error, at the descriptor, so output
// written through stdio and straight to the descriptor alike is caught in
// order.
#pragma once

#include <functional>
#include <string>

namespace support {

class ConsoleSink {
 public:
  // Output to descriptor (1 or 2) goes to the sink from here, and back to
  // where it went before when the sink goes.
  explicit ConsoleSink(int descriptor = 1);
  ~ConsoleSink();
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  // Everything written since the sink was made; the descriptor is back in
  // place afterwards.
  std::string take();

 private:
  void restore();
  int descriptor_;
  int saved_ = -1;
  int file_ = -1;
};

// Standard output written while body runs.
std::string consoleOutput(const std::function<void()>& body);

}  // namespace support
