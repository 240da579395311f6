// TCP sockets over IPv4, for sv's alert protocol and its server.
//
// Addresses are IPv4 in network byte order.  Every wait (connect, accept,
// receive, a send to a peer that stops reading) is bounded by the caller's
// deadline, and stopNetWaits ends them all at once when the program ends.
// A send never raises SIGPIPE.  Listening sockets take SO_REUSEADDR and
// never block an accept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace host {

using Socket = int;
inline constexpr Socket kNoSocket = -1;

// The end of a whole exchange: a message received or sent in pieces has
// this long for all of them, however the peer spaces its bytes.
class NetDeadline {
 public:
  explicit NetDeadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
  // Milliseconds left; 0 once the deadline has passed.
  int leftMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

// A connected socket to address:port within timeoutMs, or kNoSocket.
// source: the local address to connect from (0 any).
Socket netConnect(uint32_t address, int port, int timeoutMs, uint32_t source = 0);
// All size bytes before the deadline; once the waits are stopped only what
// fits the socket's buffer is sent.
bool netSend(Socket socket, const void* data, size_t size, const NetDeadline& deadline);
// Exactly size bytes before the deadline; false when the peer closed, the
// deadline passed or the waits were stopped.
bool netReceive(Socket socket, void* out, size_t size, const NetDeadline& deadline);
void netClose(Socket& socket);

enum class NetListen : uint8_t { kListening, kNoSocket, kNoReuse, kNoBind, kNoListen };
// A non-blocking listening socket (backlog 1) on address:port.
NetListen netListen(uint32_t address, int port, Socket* out);
enum class NetAccept : uint8_t { kAccepted, kNone, kFailed };
// Waits up to timeoutMs for a connection: kAccepted with the (blocking)
// socket and the peer's address, kNone when none came, kFailed on an error.
NetAccept netAccept(Socket listener, int timeoutMs, Socket* out, uint32_t* peer);
// The port a socket is bound to (tests bind port 0), or -1.
int netBoundPort(Socket socket);

// Ends every network wait of the process, now and later: the program is
// ending.  Receives, accepts and connects fail at once.
void stopNetWaits();
bool netWaitsStopped();

// "a.b.c.d" of an address (16 bytes hold any).
inline constexpr size_t kAddressText = 16;
void formatAddress(uint32_t address, char* out, size_t size);

}  // namespace host
