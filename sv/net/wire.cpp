// Message framing and TCP sockets of the alert protocol.
#include "sv/net/wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/net.h"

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

bool receiveText(int socket, Message& m, const host::NetDeadline& deadline) {
  for (;;) {
    if (m.length >= kMaxPayload) return false;
    if (!host::netReceive(socket, m.payload + m.length, 1, deadline)) return false;
    if (m.payload[m.length++] == 0) return true;
  }
}

bool receivePiece(int socket, Message& m, Piece piece, size_t count, const host::NetDeadline& deadline) {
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
      if (!host::netReceive(socket, m.payload + m.length, count, deadline)) return false;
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
  // Network order: the first part in the first byte.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  std::memcpy(address, bytes, sizeof bytes);
  return true;
}

int protocolPort() {
  return envNumber("VELTRA_PORT", 1, 65535, kDefaultPort);
}

int receiveTimeoutMs() {
  return envNumber("VELTRA_NET_TIMEOUT_MS", 1, kReceiveTimeoutMs, kReceiveTimeoutMs);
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
  return host::netConnect(address, port, timeoutMs, source);
}

bool sendAll(int socket, const void* data, size_t size) {
  // A peer that stops reading cannot hold a send for longer than a receive.
  return host::netSend(socket, data, size, host::NetDeadline(receiveTimeoutMs()));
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
  const host::NetDeadline deadline(timeoutMs);
  uint8_t head[kHeadSize];
  do {
    if (!host::netReceive(socket, head, 1, deadline)) return kReceiveFailed;
  } while (head[0] == 0);
  if (!host::netReceive(socket, head + 1, kHeadSize - 1, deadline)) return kReceiveFailed;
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
  host::netClose(socket);
}

int listenOn(uint32_t address, int port, int* socketOut) {
  switch (host::netListen(address, port, socketOut)) {
    case host::NetListen::kListening:
      return 0;
    case host::NetListen::kNoSocket:
      return 3;
    case host::NetListen::kNoReuse:
      return 31;
    case host::NetListen::kNoBind:
      return 4;
    case host::NetListen::kNoListen:
      break;
  }
  return 5;
}

int acceptPeer(int listenSocket, int timeoutMs, uint32_t* peer) {
  int s = -1;
  switch (host::netAccept(listenSocket, timeoutMs, &s, peer)) {
    case host::NetAccept::kAccepted:
      return s;
    case host::NetAccept::kNone:
      return -1;
    case host::NetAccept::kFailed:
      break;
  }
  return -2;
}

int boundPort(int socket) {
  return host::netBoundPort(socket);
}

}  // namespace sv::wire
