// Catches what a routine writes to standard output (the console of the
// programs under test), at the descriptor, so output written through stdio
// and straight to descriptor 1 alike is caught in order.
#pragma once

#include <functional>
#include <string>

namespace support {

class ConsoleSink {
 public:
  ConsoleSink();   // standard output goes to the sink from here
  ~ConsoleSink();  // and back to where it went before
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  // Everything written since the sink was made; standard output is back in
  // place afterwards.
  std::string take();

 private:
  void restore();
  int saved_ = -1;
  int file_ = -1;
};

// Standard output written while body runs.
std::string consoleOutput(const std::function<void()>& body);

}  // namespace support
