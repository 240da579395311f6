// Per-job network state (protocol routines in sv/net/net.h).
#pragma once

#include <cstdint>

namespace sv {

// Per-job network state read by the output routines, the loader and the scan.
struct NetState {
  int socket = -1;
  int listenSocket = -1;
  uint16_t requestedClasses = 0;  // report classes the server wants (2 and 64 act as RPTCOR/RPTMOD)
  bool keyWait = false;           // the server answers key waits
  bool newOptions = false;        // the server sent new options
  bool stopRequested = false;     // the server asked the scan to stop
};

}  // namespace sv
