// The alert protocol on the wire: message heads, the payload each kind
// carries, and the TCP sockets under them.  Shared by sv and svserver, so
// both sides frame messages by the same rule.
//
// A message is an 11-byte head ("<SVSYS 021>": tag, 3 decimal digits, '>')
// and a payload whose length follows from the kind (see payloadRule in
// wire.cpp and tools/svserver/README.md).  TCP keeps no message boundaries:
// a reader takes the head, then exactly the payload its kind implies.  Zero
// bytes between messages are skipped, so a message's closing zero byte may
// be sent or left out without the stream losing its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv::wire {

inline constexpr int kDefaultPort = 2000;
inline constexpr size_t kHeadSize = 11;
inline constexpr size_t kMaxPayload = 999;  // the 3-digit count of a data message
inline constexpr size_t kMaxMessage = kHeadSize + kMaxPayload;
// A message, received or sent, has this long as a whole: a silent peer, or
// one that drips its bytes, ends the exchange.
inline constexpr int kReceiveTimeoutMs = 30000;
inline constexpr int kConnectTimeoutMs = 10000;
inline constexpr size_t kRecordSize = 34;  // a FileRecord on the wire
inline constexpr size_t kMaxOptionWords = 29;

enum class Tag : uint8_t { kHello, kAck, kSys, kData };
// "<SVHEL ", "<SVACK ", "<SVSYS ", "<SVDAT ": 7 characters each.
const char* tagText(Tag tag);

// System command numbers.
enum Command : int {
  kCmdReady = 1,       // sv: ready for a command / server: send the configuration
  kCmdConfig = 2,      // sv: configuration report / server: replace the options
  kCmdAddOptions = 3,  // add options
  kCmdFile = 4,        // a file follows
  kCmdControl = 5,     // the remote control word (2 bytes, little-endian)
  kCmdNothing = 6,
  kCmdRefused7 = 7,
  kCmdUpdate = 8,  // sv: request for a newer data file
  kCmdAbort = 10,
  kCmdFailed = 11,  // the command failed or was refused / cancel
  kCmdError = 12,   // error value / cancel
  kCmdFlag20 = 20,
  kCmdGoodbye = 21,  // goodbye / terminate
  kAckNumber = 999,
  kProtocolVersion = 1,
};

// Whose messages a reader takes: the payload rules differ by direction.
enum class Sender : uint8_t { kServer, kScanner };

struct Message {
  Tag tag = Tag::kAck;
  int number = 0;
  size_t length = 0;                   // payload bytes held
  uint8_t payload[kMaxPayload + 1]{};  // one more for a closing zero
};

// Results of receive.
inline constexpr int kReceived = 0;
inline constexpr int kReceiveFailed = -1;  // closed, timed out or a payload over the bound
inline constexpr int kBadHead = -3;        // not one of the four tags

// Strict dotted IPv4: exactly four decimal parts of 0-255, no leading zeros
// (so no octal), nothing else.  *address in network byte order.
bool parseDottedQuad(const char* text, uint32_t* address);
// TCP port: VELTRA_PORT when it holds 1-65535, else 2000.
int protocolPort();
// kReceiveTimeoutMs, or a shorter one from VELTRA_NET_TIMEOUT_MS (1-30000):
// a test hook, so tests reach the deadline without waiting 30 seconds.
int receiveTimeoutMs();

// Head and payload into out (at most size bytes); 0 when it does not fit.
size_t formatMessage(uint8_t* out, size_t size, Tag tag, int number, const void* payload,
                     size_t length);

// Sockets (host/net.h).  Every send is whole within receiveTimeoutMs and
// never raises SIGPIPE; host::stopNetWaits ends every wait at once.
// The connected socket, or -1.  source: the local address to connect from
// (0 any).
int connectTo(uint32_t address, int port, int timeoutMs, uint32_t source = 0);
bool sendAll(int socket, const void* data, size_t size);
bool sendMessage(int socket, Tag tag, int number, const void* payload = nullptr,
                 size_t length = 0);
// Sends head, payload and a closing zero byte (the form of sv's fixed messages).
bool sendWithZero(int socket, Tag tag, int number, const char* text = "");
// One whole message within timeoutMs, however its bytes are spaced.
int receive(int socket, Message& message, Sender from, int timeoutMs = receiveTimeoutMs());
void closeSocket(int& socket);

// Listening: 0, or the listener's failure codes 3 (socket), 31 (address
// reuse), 4 (bind), 5 (listen).  Non-blocking, backlog 1.
int listenOn(uint32_t address, int port, int* socket);
// Waits up to timeoutMs for a connection: the socket (blocking), -1 none
// yet, -2 an error.  *peer: the peer's IPv4 address, network order.
int acceptPeer(int listenSocket, int timeoutMs, uint32_t* peer);
// Port a listening socket is bound to (tests bind port 0).
int boundPort(int socket);

}  // namespace sv::wire
