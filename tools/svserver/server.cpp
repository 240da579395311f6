// The server side of the alert protocol: logging /ALERT clients, answering
// their update requests, driving /LISTEN clients.
#include "tools/svserver/server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/bytes.h"
#include "host/net.h"
#include "sv/data/scandat_read.h"
#include "sv/net/wire.h"
#include "sv/validation/crc32.h"

namespace svserver {
namespace wire = sv::wire;
namespace {

constexpr size_t kChunk = 512;  // data bytes per message of a download

std::string addressText(uint32_t peer) {
  char text[host::kAddressText];
  host::formatAddress(peer, text, sizeof text);
  return text;
}

// Text from offset at up to the first zero byte or the payload's end; an offset past the end gives
// "".
std::string payloadText(const wire::Message& m, size_t at = 0) {
  if (at >= m.length) return "";
  const char* start = reinterpret_cast<const char*>(m.payload + at);
  return std::string(start, strnlen(start, m.length - at));
}

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool isAck(int socket) {
  wire::Message reply;
  return wire::receive(socket, reply, wire::Sender::kScanner) == wire::kReceived &&
         reply.tag == wire::Tag::kAck;
}

// The request names a plain file of the update directory: "~/scan.dat".
bool plainName(const std::string& name) {
  // Names holding a slash or backslash, and "." or "..", are refused, so the path cannot leave the
  // update directory.
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
         name != "..";
}

// Sends a file as 004 and its data, each answered by sv.
void sendFile(int socket, const std::string& name, const std::string& bytes) {
  uint32_t crc = sv::crc32(bytes.data(), bytes.size());
  char values[25];
  auto size = static_cast<uint32_t>(bytes.size());
  // Size twice and then the CRC, as 24 hex digits: a 1300-byte file gives "00000514" "00000514"
  // followed by its CRC.
  std::snprintf(values, sizeof values, "%08X%08X%08X", size, size, crc);
  std::string header = name + '\0' + values + '\0';
  // Any unacknowledged step ends the transfer without reporting it.
  if (!wire::sendMessage(socket, wire::Tag::kSys, wire::kCmdFile, header.data(), header.size()) ||
      !isAck(socket))
    return;
  // 1300 bytes go as data messages of 512, 512 and 276, each numbered with its own length.
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    size_t length = std::min(kChunk, bytes.size() - at);
    if (!wire::sendMessage(socket, wire::Tag::kData, static_cast<int>(length), bytes.data() + at,
                           length) ||
        !isAck(socket))
      return;
  }
}

// 008: the file when the update directory holds a newer data set, else
// an acknowledgement (up to date).
void answerUpdate(int socket, const wire::Message& m, const AlertConfig& config) {
  // The file's record, its name and a zero byte, then its date in 8 hex digits.
  std::string requested = payloadText(m, wire::kRecordSize);
  constexpr size_t kDateDigits = 8;
  const uint8_t* date = host::ByteView(host::memoryBytes(m.payload, m.length))
                            .need(wire::kRecordSize + requested.size() + 1, kDateDigits);
  uint32_t clientDate = 0;
  if (date != nullptr) {
    std::string digits(reinterpret_cast<const char*>(date), kDateDigits);
    clientDate = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  }
  // Only names that begin with "~/" are used: "~/scan.dat" becomes "scan.dat", and anything else
  // becomes "" and fails plainName.
  std::string name = requested.rfind("~/", 0) == 0 ? requested.substr(2) : "";
  std::string bytes;
  // The file is sent only when the set is strictly newer than the client's date; a missing or
  // unreadable scan.dat gives 0, so nothing is ever sent.
  if (!config.updateDir.empty() && plainName(name) &&
      dataSetCreated(config.updateDir) > clientDate &&
      readWhole(config.updateDir + "/" + name, bytes)) {
    return sendFile(socket, name, bytes);
  }
  wire::sendWithZero(socket, wire::Tag::kAck, wire::kAckNumber);
}

bool connectWithRetry(const ListenCommand& command, int* socket) {
  uint32_t address = 0, source = 0;
  if (!wire::parseDottedQuad(command.host.c_str(), &address)) return false;
  if (!command.source.empty() && !wire::parseDottedQuad(command.source.c_str(), &source))
    return false;
  // Attempts repeat every 100 ms until the deadline, but each attempt may itself wait
  // connectTimeoutMs, so the total can run past it.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(command.connectTimeoutMs);
  for (;;) {
    *socket = wire::connectTo(address, command.port, command.connectTimeoutMs, source);
    if (*socket >= 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void readConfig(int socket, ListenResult& result) {
  if (!wire::sendWithZero(socket, wire::Tag::kSys, wire::kCmdReady)) return;
  wire::Message m;
  if (wire::receive(socket, m, wire::Sender::kScanner) != wire::kReceived) return;
  // The payload holds zero-terminated texts; each is appended with a newline, and the step past
  // its zero byte moves on to the next.
  for (size_t at = 0; at < m.length;) {
    std::string text = payloadText(m, at);
    result.config += text + "\n";
    at += text.size() + 1;
  }
}

// Replies to each forwarded line until sv says goodbye or closes.
void collectLines(int socket, const ListenCommand& command, ListenResult& result) {
  for (;;) {
    wire::Message m;
    if (wire::receive(socket, m, wire::Sender::kScanner) != wire::kReceived) return;
    if (m.tag == wire::Tag::kSys && m.number == wire::kCmdGoodbye) {
      result.goodbye = true;
      return;
    }
    if (m.tag != wire::Tag::kData) continue;  // sv's acknowledgements of 005 and 010
    std::string text = payloadText(m);
    // A lone byte 5, 6 or 7 is recorded as "^5", "^6" or "^7".
    if (text.size() == 1 && text[0] >= 5 && text[0] <= 7) text = "^" + std::to_string(text[0]);
    result.lines.push_back(text);
    size_t count = result.lines.size();
    // The first line is answered with 005, holding classes as two little-endian bytes and a zero
    // (0x0102 gives 02 01 00); when classes is set and abortAfter is 1, the first line gets 005
    // instead of the abort.
    if (count == 1 && command.classes >= 0) {
      uint8_t word[3] = {static_cast<uint8_t>(command.classes),
                         static_cast<uint8_t>(command.classes >> 8), 0};
      wire::sendMessage(socket, wire::Tag::kSys, wire::kCmdControl, word, sizeof word);
    } else if (command.abortAfter > 0 && count == static_cast<size_t>(command.abortAfter)) {
      wire::sendWithZero(socket, wire::Tag::kSys, wire::kCmdAbort);
    } else {
      wire::sendWithZero(socket, wire::Tag::kAck, wire::kAckNumber);
    }
  }
}

// The command after sv's ready message; false when sv refused it.
bool sendCommand(int socket, const ListenCommand& command, ListenResult& result) {
  // After goodbye the caller still collects lines until sv closes.
  if (command.terminate) {
    wire::sendWithZero(socket, wire::Tag::kSys, wire::kCmdGoodbye);
    return true;
  }
  int number = command.add ? wire::kCmdAddOptions : wire::kCmdConfig;
  if (!wire::sendWithZero(socket, wire::Tag::kSys, number, command.options.c_str())) return false;
  wire::Message m;
  if (wire::receive(socket, m, wire::Sender::kScanner) != wire::kReceived) return false;
  if (m.tag == wire::Tag::kAck) {
    result.reply = "ACK";
    return true;
  }
  char head[16];
  // The reply number is padded to three digits and followed by the payload text, as in "012
  // 00000001".
  std::snprintf(head, sizeof head, "%03d", m.number);
  result.reply = head + (m.length > 0 ? " " + payloadText(m) : "");
  return false;
}

}  // namespace

uint32_t dataSetCreated(const std::string& dir) {
  namespace fmt = sv::scandat;
  std::string bytes;
  if (!readWhole(dir + "/scan.dat", bytes)) return 0;
  host::ByteCursor c(host::memoryBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // Only the first block's header is read.
  if (fmt::readLead(c) != fmt::Lead::kFound) return 0;
  c.skip(4);  // the CRC
  fmt::BlockFields fields;
  fmt::readBlockFields(c, fields);
  constexpr int kThroughCreated = 2;  // type, time
  // The creation time counts only when at least the type and time fields were read.
  return fields.fieldsRead >= kThroughCreated ? fields.created : 0;
}

void serveAlertClient(int socket, uint32_t peer, const AlertConfig& config) {
  std::ofstream log;
  // One log per peer address, opened in append mode; without logDir nothing is logged, but lines
  // are still acknowledged.
  if (!config.logDir.empty()) log.open(config.logDir + "/" + addressText(peer) + ".log", std::ios::app);
  for (;;) {
    wire::Message m;
    if (wire::receive(socket, m, wire::Sender::kScanner) != wire::kReceived) break;
    if (m.tag == wire::Tag::kSys && m.number == wire::kCmdGoodbye) break;
    if (m.tag == wire::Tag::kSys && m.number == wire::kCmdUpdate) {
      answerUpdate(socket, m, config);
      continue;
    }
    if (m.tag != wire::Tag::kData) continue;
    std::string text = payloadText(m);
    bool control = text.size() == 1 && text[0] >= 5 && text[0] <= 7;
    // Control bytes 5-7 are not logged, and each logged line is flushed at once.
    if (!control && log.is_open()) log << text << '\n' << std::flush;
    // Every data line is acknowledged; a failed send ends the session.
    if (!wire::sendWithZero(socket, wire::Tag::kAck, wire::kAckNumber)) break;
  }
  wire::closeSocket(socket);
}

void runAlertServer(int listenSocket, const AlertConfig& config, int maxClients) {
  for (int served = 0; maxClients == 0 || served < maxClients;) {
    uint32_t peer = 0;
    int s = wire::acceptPeer(listenSocket, 1000, &peer);
    // -2 stops the server; other negative results only end one wait, and accepting starts again.
    if (s == -2) return;
    if (s < 0) continue;
    serveAlertClient(s, peer, config);
    ++served;
  }
}

ListenResult driveListener(const ListenCommand& command) {
  ListenResult result;
  int socket = -1;
  // A failed connection returns with connected still false.
  if (!connectWithRetry(command, &socket)) return result;
  result.connected = true;
  wire::Message m;
  // The handshake order is sv's hello, our hello carrying the version, sv's acknowledgement, then
  // sv's ready 001.
  if (wire::receive(socket, m, wire::Sender::kScanner) == wire::kReceived &&
      m.tag == wire::Tag::kHello &&
      wire::sendWithZero(socket, wire::Tag::kHello, command.version)) {
    if (wire::receive(socket, m, wire::Sender::kScanner) == wire::kReceived &&
        m.tag == wire::Tag::kAck &&
        wire::receive(socket, m, wire::Sender::kScanner) == wire::kReceived &&
        m.tag == wire::Tag::kSys && m.number == wire::kCmdReady) {
      result.accepted = true;
      if (command.askConfig) readConfig(socket, result);
      if (sendCommand(socket, command, result)) collectLines(socket, command, result);
    } else {
      // When sv sent 021 instead of the acknowledgement or ready, the refusal is recorded as
      // goodbye.
      result.goodbye = m.tag == wire::Tag::kSys && m.number == wire::kCmdGoodbye;
    }
  }
  // Once connected, the socket is closed on every path.
  wire::closeSocket(socket);
  return result;
}

}  // namespace svserver
