// Message framing and TCP sockets of the alert protocol.
#include "sv/net/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Waits until the socket can be read; false on timeout or error.
bool waitReadable(int socket, int timeoutMs) {
  pollfd poller{socket, POLLIN, 0};
  for (;;) {
    int ready = poll(&poller, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool receiveExact(int socket, uint8_t* out, size_t size, int timeoutMs) {
  while (size > 0) {
    if (!waitReadable(socket, timeoutMs)) return false;
    ssize_t got = recv(socket, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool receiveText(int socket, Message& m, int timeoutMs) {
  for (;;) {
    if (m.length >= kMaxPayload) return false;
    if (!receiveExact(socket, m.payload + m.length, 1, timeoutMs)) return false;
    if (m.payload[m.length++] == 0) return true;
  }
}

bool receivePiece(int socket, Message& m, Piece piece, size_t count, int timeoutMs) {
  switch (piece) {
    case Piece::kNone:
      return true;
    case Piece::kText:
      return receiveText(socket, m, timeoutMs);
    case Piece::kTextsToEnd:
      for (;;) {
        size_t start = m.length;
        if (!receiveText(socket, m, timeoutMs)) return false;
        if (std::strcmp(reinterpret_cast<const char*>(m.payload + start), kEndOfData) == 0)
          return true;
      }
    case Piece::kFixed:
    case Piece::kDataCount:
      if (m.length + count > kMaxPayload) return false;
      if (!receiveExact(socket, m.payload + m.length, count, timeoutMs)) return false;
      m.length += count;
      return true;
  }
  return false;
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

// A peer that stops reading cannot hold a send for longer than a receive.
void boundSends(int socket) {
  timeval limit{kReceiveTimeoutMs / 1000, 0};
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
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
  const char* text = std::getenv("VELTRA_PORT");
  if (text == nullptr || *text == 0) return kDefaultPort;
  char* end = nullptr;
  long port = std::strtol(text, &end, 10);
  return *end == 0 && port >= 1 && port <= 65535 ? static_cast<int>(port) : kDefaultPort;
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
    pollfd poller{s, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (poll(&poller, 1, timeoutMs) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0)
      done = error == 0 ? 0 : -1;
  }
  if (done != 0 || fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(s);
    return -1;
  }
  boundSends(s);
  return s;
}

bool sendAll(int socket, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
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
  uint8_t head[kHeadSize];
  do {
    if (!receiveExact(socket, head, 1, timeoutMs)) return kReceiveFailed;
  } while (head[0] == 0);
  if (!receiveExact(socket, head + 1, kHeadSize - 1, timeoutMs)) return kReceiveFailed;
  if (parseHead(head, message) != kReceived) return kBadHead;
  PayloadRule rule = payloadRule(from, message.tag, message.number);
  size_t dataCount = static_cast<size_t>(message.number);
  bool ok = receivePiece(socket, message, rule.first,
                         rule.first == Piece::kDataCount ? dataCount : rule.firstCount, timeoutMs) &&
            receivePiece(socket, message, rule.second, rule.secondCount, timeoutMs) &&
            receivePiece(socket, message, rule.third, rule.thirdCount, timeoutMs);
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
  if (!waitReadable(listenSocket, timeoutMs)) return -1;
  sockaddr_in from{};
  socklen_t size = sizeof from;
  int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
  if (s < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
  *peer = from.sin_addr.s_addr;
  boundSends(s);
  return s;
}

int boundPort(int socket) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
  return ntohs(local.sin_port);
}

}  // namespace sv::wire
