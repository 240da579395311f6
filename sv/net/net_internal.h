// Shared between the files of the protocol.
#pragma once

#include "sv/net/net.h"

namespace sv {

const NetHooks& netHooks();
// "<SVACK 999>" and its zero byte.
bool sendAck(ScanJob& job);
// receiveMessage for the reply to a line or request the caller sent: an
// abort command is acknowledged at once (the caller is the scan it stops).
int receiveReply(ScanJob& job);

}  // namespace sv
