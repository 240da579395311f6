// Message framing and TCP sockets of the alert protocol.
#include "sv/net/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sv::wire {
namespace {

constexpr const char* kTags[] = {"<SVHEL ", "<SVACK ", "<SVSYS ", "<SVDAT "};
constexpr size_t kTagLength = 7;
constexpr char kEndOfData[] = ".EOD";

// The pieces a payload is made of, in order.
enum class Piece : uint8_t {
  kNone,
  kText,         // bytes up to and including a zero byte
  kTextsToEnd,   // zero-terminated texts up to and including ".EOD" and its zero
  kFixed,        // a fixed count of bytes
  kDataCount,    // as many bytes as the head's number says
};
struct PayloadRule {
  Piece first = Piece::kNone;
  size_t firstCount = 0;
  Piece second = Piece::kNone;
  size_t secondCount = 0;
  Piece third = Piece::kNone;
  size_t thirdCount = 0;
};

// The payload a message of this kind carries.  From the server: options
// texts (002, 003), a file header (004: name, then three 8-digit values),
// the control word (005: 2 bytes), data; nothing else.  From sv: the
// configuration report (002), the update request (008: record, name, then
// 16 digits), an error value (012: 8 digits), data; nothing else.  Zero
// bytes after a message are skipped by the next head.
PayloadRule payloadRule(Sender from, Tag tag, int number) {
  if (tag == Tag::kData) return {Piece::kDataCount};
  if (tag != Tag::kSys) return {};
  if (from == Sender::kServer) {
    switch (number) {
      case kCmdConfig:
      case kCmdAddOptions:
        return {Piece::kText};
      case kCmdFile:
        return {Piece::kText, 0, Piece::kFixed, 24};
      case kCmdControl:
        return {Piece::kFixed, 2};
      default:
        return {};
    }
  }
  switch (number) {
    case kCmdConfig:
      return {Piece::kTextsToEnd};
    case kCmdUpdate:
      return {Piece::kFixed, kRecordSize, Piece::kText, 0, Piece::kFixed, 16};
    case kCmdError:
      return {Piece::kFixed, 8};
    default:
      return {};
  }
}

// The end of a whole exchange: a message received or sent in pieces has
// this long for all of them, however the peer spaces the bytes.
class Deadline {
 public:
  explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
  // Milliseconds left; 0 once the deadline has passed.
  int leftMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

// stopWaits: the flag, and a pipe whose read end every wait polls too, so a
// wait that has begun ends at once.  Written once, never drained.
std::atomic<bool> waitsEnded{false};
int wakePipe[2] = {-1, -1};
std::once_flag wakeOnce;

int wakeFd() {
  std::call_once(wakeOnce, [] {
    if (pipe2(wakePipe, O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  });
  return wakePipe[0];
}

// Waits until the socket is ready for events (or has an error or end to
// report); false when the deadline passes or the waits are stopped.  Past
// the deadline it only looks: bytes already there are still taken.
bool waitReady(int socket, short events, const Deadline& deadline) {
  pollfd pollers[2] = {{socket, events, 0}, {wakeFd(), POLLIN, 0}};
  const nfds_t count = pollers[1].fd >= 0 ? 2 : 1;
  for (;;) {
    if (waitsEnded.load()) return false;
    int ready = poll(pollers, count, deadline.leftMs());
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && !waitsEnded.load() && pollers[0].revents != 0;
  }
}

bool receiveExact(int socket, uint8_t* out, size_t size, const Deadline& deadline) {
  while (size > 0) {
    if (!waitReady(socket, POLLIN, deadline)) return false;
    ssize_t got = recv(socket, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool receiveText(int socket, Message& m, const Deadline& deadline) {
  for (;;) {
    if (m.length >= kMaxPayload) return false;
    if (!receiveExact(socket, m.payload + m.length, 1, deadline)) return false;
    if (m.payload[m.length++] == 0) return true;
  }
}

bool receivePiece(int socket, Message& m, Piece piece, size_t count, const Deadline& deadline) {
  switch (piece) {
    case Piece::kNone:
      return true;
    case Piece::kText:
      return receiveText(socket, m, deadline);
    case Piece::kTextsToEnd:
      for (;;) {
        size_t start = m.length;
        if (!receiveText(socket, m, deadline)) return false;
        if (std::strcmp(reinterpret_cast<const char*>(m.payload + start), kEndOfData) == 0)
          return true;
      }
    case Piece::kFixed:
    case Piece::kDataCount:
      if (m.length + count > kMaxPayload) return false;
      if (!receiveExact(socket, m.payload + m.length, count, deadline)) return false;
      m.length += count;
      return true;
  }
  return false;
}

// The decimal value of an environment variable when it lies in low..high,
// else fallback.
int envNumber(const char* name, long low, long high, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return *end == 0 && value >= low && value <= high ? static_cast<int>(value) : fallback;
}

// The head after its '<': tag, 3 digits, '>'.
int parseHead(const uint8_t* head, Message& m) {
  for (size_t t = 0; t < sizeof kTags / sizeof kTags[0]; ++t) {
    if (std::memcmp(head, kTags[t], kTagLength) != 0) continue;
    int number = 0;
    for (size_t i = kTagLength; i < kTagLength + 3; ++i) {
      if (head[i] < '0' || head[i] > '9') return kBadHead;
      number = number * 10 + (head[i] - '0');
    }
    if (head[kHeadSize - 1] != '>') return kBadHead;
    m.tag = static_cast<Tag>(t);
    m.number = number;
    return kReceived;
  }
  return kBadHead;
}

}  // namespace

const char* tagText(Tag tag) {
  return kTags[static_cast<size_t>(tag)];
}

bool parseDottedQuad(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;  // no leading zeros
    unsigned number = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) {
      number = number * 10 + static_cast<unsigned>(*p++ - '0');
      ++digits;
    }
    if (number > 255) return false;
    value = value << 8 | number;
  }
  if (*p != 0) return false;
  *address = htonl(value);
  return true;
}

int protocolPort() {
  return envNumber("VELTRA_PORT", 1, 65535, kDefaultPort);
}

int receiveTimeoutMs() {
  return envNumber("VELTRA_NET_TIMEOUT_MS", 1, kReceiveTimeoutMs, kReceiveTimeoutMs);
}

void stopWaits() {
  int fd = wakeFd();
  waitsEnded.store(true);
  if (fd < 0) return;
  const uint8_t byte = 1;
  ssize_t n = write(wakePipe[1], &byte, 1);
  (void)n;
}

bool waitsStopped() {
  return waitsEnded.load();
}

size_t formatMessage(uint8_t* out, size_t size, Tag tag, int number, const void* payload,
                     size_t length) {
  if (number < 0 || number > 999 || size < kHeadSize || length > size - kHeadSize) return 0;
  char head[kHeadSize + 1];
  std::snprintf(head, sizeof head, "%s%03d>", tagText(tag), number);
  std::memcpy(out, head, kHeadSize);
  if (length > 0) std::memcpy(out + kHeadSize, payload, length);
  return kHeadSize + length;
}

int connectTo(uint32_t address, int port, int timeoutMs, uint32_t source) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  if (source != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = source;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(s);
      return -1;
    }
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = address;
  int done = connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  if (done != 0 && errno == EINPROGRESS) {
    int error = 0;
    socklen_t size = sizeof error;
    if (waitReady(s, POLLOUT, Deadline(timeoutMs)) &&
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0)
      done = error == 0 ? 0 : -1;
  }
  if (done != 0 || fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool sendAll(int socket, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A peer that stops reading cannot hold a send for longer than a receive.
  const Deadline deadline(receiveTimeoutMs());
  while (size > 0) {
    // Never blocking in the call itself, so a stop ends the wait; once the
    // waits are stopped only what fits the socket's buffer goes (a goodbye).
    ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        waitReady(socket, POLLOUT, deadline))
      continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool sendMessage(int socket, Tag tag, int number, const void* payload, size_t length) {
  uint8_t out[kMaxMessage];
  size_t size = formatMessage(out, sizeof out, tag, number, payload, length);
  return size != 0 && sendAll(socket, out, size);
}

bool sendWithZero(int socket, Tag tag, int number, const char* text) {
  return sendMessage(socket, tag, number, text, std::strlen(text) + 1);
}

int receive(int socket, Message& message, Sender from, int timeoutMs) {
  message.length = 0;
  const Deadline deadline(timeoutMs);
  uint8_t head[kHeadSize];
  do {
    if (!receiveExact(socket, head, 1, deadline)) return kReceiveFailed;
  } while (head[0] == 0);
  if (!receiveExact(socket, head + 1, kHeadSize - 1, deadline)) return kReceiveFailed;
  if (parseHead(head, message) != kReceived) return kBadHead;
  PayloadRule rule = payloadRule(from, message.tag, message.number);
  size_t dataCount = static_cast<size_t>(message.number);
  bool ok = receivePiece(socket, message, rule.first,
                         rule.first == Piece::kDataCount ? dataCount : rule.firstCount, deadline) &&
            receivePiece(socket, message, rule.second, rule.secondCount, deadline) &&
            receivePiece(socket, message, rule.third, rule.thirdCount, deadline);
  message.payload[message.length] = 0;
  return ok ? kReceived : kReceiveFailed;
}

void closeSocket(int& socket) {
  if (socket >= 0) close(socket);
  socket = -1;
}

int listenOn(uint32_t address, int port, int* socketOut) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 3;
  int one = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    close(s);
    return 31;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = address;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(s);
    return 4;
  }
  if (listen(s, 1) != 0 || fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
    close(s);
    return 5;
  }
  *socketOut = s;
  return 0;
}

int acceptPeer(int listenSocket, int timeoutMs, uint32_t* peer) {
  if (!waitReady(listenSocket, POLLIN, Deadline(timeoutMs))) return -1;
  sockaddr_in from{};
  socklen_t size = sizeof from;
  int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
  if (s < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
  *peer = from.sin_addr.s_addr;
  return s;
}

int boundPort(int socket) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
  return ntohs(local.sin_port);
}

}  // namespace sv::wire
