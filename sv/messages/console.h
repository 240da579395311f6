// Console flushing around the progress line.
#pragma once

namespace sv {

// While one lives on a thread, that thread's clearLine leaves its blanks in
// the stdio buffer (the progress text follows at once and flushes them), and
// when standard output is not a terminal the progress text stays there too:
// the next one replaces it anyway.  The next line end, key prompt or other
// message flushes what is held, as do the break handler and the end of the run.
class ProgressOutput {
 public:
  ProgressOutput();
  ~ProgressOutput();
  ProgressOutput(const ProgressOutput&) = delete;
  ProgressOutput& operator=(const ProgressOutput&) = delete;
};

}  // namespace sv
