// The connection to the alert server: connecting, forwarding lines,
// listening for the server, the update request and closing.
#include "sv/net/net.h"

#include <cstring>

#include "host/bytes.h"
#include "host/host.h"
#include "host/net.h"
#include "sv/core/job.h"
#include "sv/core/run_state.h"
#include "sv/net/net_internal.h"
#include "sv/net/wire.h"

namespace sv {
namespace {

// acceptPeer waits at most this long, so the loop rechecks the terminate flag and the stop request
// once a second.
constexpr int kAcceptWaitMs = 1000;  // a waiting listener looks again every second
// A connection from any address other than the server's is closed and announced by three short
// beeps.
constexpr int kWrongPeerBeeps = 3;
constexpr int kBeepFrequency = 1000;
constexpr int kBeepMs = 100;

// setNetHooks stores the hooks here and netHooks reads them. The assignment copies them, so later
// changes to the caller's object have no effect.
NetHooks hooks;

void alertOff(ScanJob& job) {
  job.optionFlags &= ~uint32_t{kOptAlert};
}

// The first time in listen mode: the server's address and the listening
// socket, bound to every local address.  0 or the listener's failure code.
int openListener(ScanJob& job) {
  // A listener that is already open is kept, and the server address parsed on the first call is
  // reused by every later call.
  if (job.net.listenSocket >= 0) return 0;
  // An unparsable server name returns 2, the same code that connectToServer uses.
  if (!wire::parseDottedQuad(job.serverName, &job.net.serverAddress)) return 2;
  return wire::listenOn(0, wire::protocolPort(), &job.net.listenSocket);
}

// Hello, version check and the first command of an accepted server.
// 0 when a command was received and handled.
int greetServer(ScanJob& job) {
  // Accepting the server turns forwarding on and clears the flags of any earlier connection.
  job.optionFlags |= kOptAlert;
  job.net.flags = 0;
  job.net.control = kControlConnected;
  job.networkLinePending = 0;  // a line of the last connection is not this server's
  // The recursive lock is held for the whole greeting, so no output line from another caller can
  // be sent in the middle of the exchange.
  std::lock_guard<std::recursive_mutex> hold(job.net.lock);
  if (!wire::sendWithZero(job.net.socket, wire::Tag::kHello, wire::kProtocolVersion)) return -1;
  receiveMessage(job);
  // If the reply did not set kNetVersionAccepted, the greeting fails and the caller closes the
  // connection.
  if (!job.net.has(kNetVersionAccepted)) return -1;
  if (!sendAck(job) || !wire::sendWithZero(job.net.socket, wire::Tag::kSys, wire::kCmdReady))
    return -1;
  job.net.set(kNetCommandAwaited);
  // The result of handling the first command becomes the result of the greeting.
  return receiveMessage(job);
}

}  // namespace

void setNetHooks(const NetHooks& newHooks) {
  hooks = newHooks;
}

const NetHooks& netHooks() {
  return hooks;
}

bool sendAck(ScanJob& job) {
  return wire::sendWithZero(job.net.socket, wire::Tag::kAck, wire::kAckNumber);
}

bool networkLibrariesPresent() {
  return true;
}

int connectToServer(ScanJob& job) {
  // Returns 2 when the server name is not a dotted quad, 1 when no connection was made within the
  // timeout, and 0 once the socket is stored.
  if (!wire::parseDottedQuad(job.serverName, &job.net.serverAddress)) return 2;
  int s = wire::connectTo(job.net.serverAddress, wire::protocolPort(), wire::kConnectTimeoutMs);
  if (s < 0) return 1;
  std::lock_guard<std::recursive_mutex> hold(job.net.lock);
  job.net.socket = s;
  job.net.control = kControlConnected;
  return 0;
}

void closeConnection(ScanJob& job) {
  std::lock_guard<std::recursive_mutex> hold(job.net.lock);
  if (job.net.socket < 0) return;
  wire::sendWithZero(job.net.socket, wire::Tag::kSys, wire::kCmdGoodbye);
  wire::closeSocket(job.net.socket);
}

void stopNetworkWaits() {
  host::stopNetWaits();
}

void closeNetwork(ScanJob& job) {
  closeConnection(job);
  wire::closeSocket(job.net.listenSocket);
}

int sendOutputLine(ScanJob& job, const char* line) {
  // The line is cut so that the terminating zero, which is sent as part of the data, still fits.
  size_t length = strnlen(line, wire::kMaxPayload - 1);
  uint8_t payload[wire::kMaxPayload];
  std::memcpy(payload, line, length);
  payload[length] = 0;
  std::lock_guard<std::recursive_mutex> hold(job.net.lock);
  // A failed send returns 2 and a failed reply 1. Both turn forwarding off, so one broken
  // connection stops further alerts.
  if (job.net.socket < 0 ||
      !wire::sendMessage(job.net.socket, wire::Tag::kData, static_cast<int>(length + 1), payload,
                         length + 1)) {
    alertOff(job);
    return 2;
  }
  if (receiveReply(job) < 0) {
    alertOff(job);
    return 1;
  }
  return 0;
}

int sendControl(ScanJob& job, char control) {
  // A control character travels as a one-character line.
  const char text[2] = {control, 0};
  return sendOutputLine(job, text);
}

int listenForServer(ScanJob& job) {
  if ((job.optionFlags & kOptListen) == 0) return 1;
  if (int opened = openListener(job); opened != 0) return opened;
  closeConnection(job);  // a scan that could not start left it open
  for (;;) {
    if (job.net.has(kNetTerminate)) return 1;
    if (host::netWaitsStopped()) {
      holdForBreak();  // the break handler ends the process
      return 1;
    }
    uint32_t peer = 0;
    int s = wire::acceptPeer(job.net.listenSocket, kAcceptWaitMs, &peer);
    // -1 is a wait that timed out and loops again. Any other negative value ends listening with 6.
    if (s == -1) continue;
    if (s < 0) return 6;
    {
      std::lock_guard<std::recursive_mutex> hold(job.net.lock);
      job.net.socket = s;
    }
    // Only the configured server is greeted. A server that asked to terminate during the greeting
    // makes the call return 1.
    if (peer == job.net.serverAddress && greetServer(job) == 0) {
      return job.net.has(kNetTerminate) ? 1 : 0;
    }
    closeConnection(job);
    if (job.net.has(kNetTerminate)) return 1;
    for (int i = 0; i < kWrongPeerBeeps; ++i) host::beep(kBeepFrequency, kBeepMs);
  }
}

// The record is little-endian, and its first four bytes stay zero. Attributes, size and unused
// follow as 32-bit words at 4, 8 and 12. From 16 come three 6-byte stamps in the order last write,
// last access and created, each holding day, month, year, hour, minute and two-second count.
void wireRecord(const FileRecord& record, uint8_t* out) {
  std::memset(out, 0, wire::kRecordSize);
  host::putLe32(out + 4, record.attributes);
  host::putLe32(out + 8, record.size);
  host::putLe32(out + 12, record.unused);
  size_t at = 16;
  for (const RecordStamp* stamp : {&record.lastWrite, &record.lastAccess, &record.created}) {
    const uint8_t fields[6] = {stamp->day,  stamp->month,  stamp->year,
                               stamp->hour, stamp->minute, stamp->twoSeconds};
    std::memcpy(out + at, fields, sizeof fields);
    at += sizeof fields;
  }
}

int requestUpdate(ScanJob& job, const uint8_t* record, const char* name, uint32_t date,
                  uint16_t versionHigh, uint16_t versionLow) {
  uint8_t payload[wire::kMaxPayload];
  size_t nameLength = strnlen(name, kPathField);
  // The payload is the record, then ~/ and the name, a zero, and 16 hex digits: 8 for the date and
  // 4 for each version word. With a 10-character name that is kRecordSize + 29 bytes.
  size_t size = wire::kRecordSize + 2 + nameLength + 1 + 16;
  if (size > sizeof payload) return -1;
  std::memcpy(payload, record, wire::kRecordSize);
  std::memset(payload, 0, 4);  // where the original record kept a pointer
  size_t at = wire::kRecordSize;
  std::memcpy(payload + at, "~/", 2);
  std::memcpy(payload + at + 2, name, nameLength);
  at += 2 + nameLength;
  payload[at++] = 0;
  char tail[17];
  // snprintf writes 16 digits and a zero into tail. Only the digits are copied, because the
  // payload size counts no zero after them.
  std::snprintf(tail, sizeof tail, "%08X%04X%04X", date, versionHigh, versionLow);
  std::memcpy(payload + at, tail, 16);
  std::lock_guard<std::recursive_mutex> hold(job.net.lock);
  // The call returns -1 when the socket is closed or the send fails. No reply is awaited here.
  if (job.net.socket < 0 ||
      !wire::sendMessage(job.net.socket, wire::Tag::kSys, wire::kCmdUpdate, payload, size))
    return -1;
  return 0;
}

}  // namespace sv
