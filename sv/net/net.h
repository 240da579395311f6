// Network alert and listen protocol.  Until the protocol is built these are
// seams: no connection is ever made and listen mode is never active.
#pragma once

#include <cstdint>

namespace sv {

struct ScanJob;

// Per-job network state read by the output routines, the loader and the scan.
struct NetState {
  int socket = -1;
  int listenSocket = -1;
  uint16_t requestedClasses = 0;  // report classes the server wants (2 and 64 act as RPTCOR/RPTMOD)
  bool keyWait = false;           // the server answers key waits
  bool newOptions = false;        // the server sent new options
  bool stopRequested = false;     // the server asked the scan to stop
};

// Control texts sent after a forwarded line: 5 clear, 6 new line, 7 return.
inline constexpr char kNetClearLine = 5;
inline constexpr char kNetNewLine = 6;
inline constexpr char kNetReturn = 7;

bool networkLibrariesPresent();
int connectToServer(ScanJob& job);  // 0 connected
void closeConnection(ScanJob& job);
int sendOutputLine(ScanJob& job, const char* line);
int sendControl(ScanJob& job, char control);
// 0 a command arrived (scan on the main thread), 1 not in listen mode,
// 2 or more listen mode could not be set up.
int listenForServer(ScanJob& job);

}  // namespace sv
