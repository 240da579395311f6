// Network alert and listen protocol of sv: the connection to the alert
// server, forwarded output lines, listen mode and data-file downloads.
// Framing and sockets are in sv/net/wire.h.
#pragma once

#include <cstdint>

#include "sv/core/net_state.h"

namespace sv {

struct ScanJob;
struct FileRecord;

// Control texts sent after a forwarded line: 5 clear, 6 new line, 7 return.
inline constexpr char kNetClearLine = 5;
inline constexpr char kNetNewLine = 6;
inline constexpr char kNetReturn = 7;

// Results of receiveMessage.
inline constexpr int kNetNothing = -1;       // nothing received (closed, timed out)
inline constexpr int kNetUnknownTag = -3;
inline constexpr int kNetUnknownCommand = -4;
inline constexpr int kNetOptionsRefused = -5;
inline constexpr int kNetDownloadFailed = -6;

// What the protocol needs from the layers above it (set by the program at
// start): parsing options the server sent and writing plain console text.
struct NetHooks {
  // replace: 002 (forget the objects, keep only ALERT and LISTEN) or 003
  // (add).  argv[0] is the program; 0 or a parser error.
  int (*remoteOptions)(ScanJob& job, bool replace, int argc, char** argv) = nullptr;
  void (*consoleText)(const char* text) = nullptr;
};
void setNetHooks(const NetHooks& hooks);

// The sockets are the system's: always present.
bool networkLibrariesPresent();
// ALERT: 0 connected, 1 socket or connect failed, 2 not a dotted IPv4 address.
int connectToServer(ScanJob& job);
// Sends the goodbye and closes the connection (closed even when the goodbye
// cannot be sent).
void closeConnection(ScanJob& job);
// closeConnection and the listening socket: the end of the program.
void closeNetwork(ScanJob& job);
// The program is ending (a break): every network wait, begun or to come,
// ends at once, so the wait cannot hold the end; a goodbye is still tried.
void stopNetworkWaits();
// Forwards one output line and handles the reply: 0, 1 error reply, 2 send
// failed; on 1 and 2 forwarding is switched off.
int sendOutputLine(ScanJob& job, const char* line);
int sendControl(ScanJob& job, char control);
// LISTEN: 0 a command arrived (scan on the main thread), 1 not in listen
// mode or the server ended the program (terminate flag), 2 bad address,
// 3 socket, 31 address reuse, 4 bind, 5 listen, 6 accept failed.
int listenForServer(ScanJob& job);
// Receives and handles one message: 0, a byte count, or kNet* below 0.
int receiveMessage(ScanJob& job);
// The 34-byte wire form of a FileRecord: 4 zero bytes where the original
// kept a pointer, attributes, size, a zero word, three stamps of 6 bytes.
void wireRecord(const FileRecord& record, uint8_t* out);
// Sends the update request for a data file: record is its FileRecord in
// wire form, name its file name.  0 sent, -1 not connected or send failed.
int requestUpdate(ScanJob& job, const uint8_t* record, const char* name, uint32_t date,
                  uint16_t versionHigh, uint16_t versionLow);

}  // namespace sv
