// Network alert and listen protocol.  Until the protocol is built these are
// seams: no connection is ever made and listen mode is never active.
#pragma once

#include <cstdint>

#include "sv/core/net_state.h"

namespace sv {

struct ScanJob;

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
