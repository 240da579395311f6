// Messages from the server: their effects, the configuration report, remote
// options and file downloads.
#include <cstdio>
#include <cstring>

#include "host/bytes.h"
#include "host/host.h"
#include "sv/core/job.h"
#include "sv/net/net_internal.h"
#include "sv/net/wire.h"
#include "sv/validation/crc32.h"

namespace sv {
namespace {

constexpr int kAbortPollMs = 200;
constexpr const char kPostingBreak[] = "\nPosting break!\n";
// The configuration report fits the 512-byte text buffer the protocol was
// made for; entries that would pass it are left out, ".EOD" always ends it.
constexpr size_t kReportLimit = kTextBufferSize;
constexpr char kEndOfData[] = ".EOD";
constexpr size_t kMaxNameLength = 512;
constexpr size_t kHexDigits = 8;

enum class Context : uint8_t { kCommand, kReply, kDownload };
constexpr int kReceiveNext = 1;  // handled; the next message is to be received and handled

// Options reported with their argument, in this order, under the bit the
// report gives them.
struct ConfigEntry {
  uint32_t option;
  uint32_t reportBit;
  char* ScanJob::*argument;
};
constexpr ConfigEntry kConfigEntries[] = {
    {kOptAlert, 0x00100000, &ScanJob::serverName},
    {kOptListen, 0x00200000, &ScanJob::serverName},
    {kOptReport, 0x20000000, &ScanJob::reportFileName},
    {kOptExclude, 0x02000000, &ScanJob::excludeFileName},
    {kOptMove, 0x00010000, &ScanJob::moveDirectory},
    {kOptAf, 0x00000100, &ScanJob::validationFileName},
    {kOptCf, 0x00000200, &ScanJob::validationFileName},
    {kOptRf, 0x00000400, &ScanJob::validationFileName},
};

struct Report {
  uint8_t bytes[kReportLimit];
  size_t used = 0;
  // Adds a zero-terminated text when it leaves room for the closing ".EOD".
  bool add(const char* text) {
    size_t size = std::strlen(text) + 1;
    if (used + size + sizeof kEndOfData > sizeof bytes) return false;
    std::memcpy(bytes + used, text, size);
    used += size;
    return true;
  }
};

bool sendConfiguration(ScanJob& job) {
  Report report;
  char text[kPathBuffer + 16];
  report.used = wire::formatMessage(report.bytes, sizeof report.bytes, wire::Tag::kSys,
                                    wire::kCmdConfig, nullptr, 0);
  std::snprintf(text, sizeof text, "%08X", job.optionFlags);
  bool room = report.add(text);
  for (const ConfigEntry& entry : kConfigEntries) {
    if (!room || (job.optionFlags & entry.option) == 0) continue;
    const char* argument = job.*entry.argument;
    std::snprintf(text, sizeof text, "%08X:%s", entry.reportBit, argument ? argument : "");
    room = report.add(text);
  }
  for (size_t i = 0; room && i < kMaxObjects && job.objects[i] != nullptr; ++i) {
    std::snprintf(text, sizeof text, "FFFFFFFF:%s", job.objects[i]);
    room = report.add(text);
  }
  std::memcpy(report.bytes + report.used, kEndOfData, sizeof kEndOfData);
  report.used += sizeof kEndOfData;
  return wire::sendAll(job.net.socket, report.bytes, report.used);
}

// "<SVSYS 002>" (replace) and "<SVSYS 003>" (add): the payload split into
// words at every byte of 0x20 or below, parsed as a command line.
int remoteOptions(ScanJob& job, wire::Message& m, bool replace) {
  if ((job.statusWord.load() & kStatusRunning) != 0 || netHooks().remoteOptions == nullptr)
    return -1;
  char program[] = "sv";
  char* argv[wire::kMaxOptionWords + 1] = {program};
  int argc = 1;
  auto* text = reinterpret_cast<char*>(m.payload);
  size_t i = 0;
  while (i < m.length && static_cast<size_t>(argc) <= wire::kMaxOptionWords) {
    while (i < m.length && m.payload[i] <= 0x20) text[i++] = 0;
    if (i == m.length) break;
    argv[argc++] = text + i;
    while (i < m.length && m.payload[i] > 0x20) ++i;
  }
  if (i < m.length) text[i] = 0;
  text[m.length] = 0;
  // The classes of the connection stay: the server ordered this scan and
  // can change them only in its reply to a forwarded line.
  if (replace)
    job.net.control = kControlNewOptions | (job.net.control.load() & (kControlClasses | kControlKeyWait));
  int result = netHooks().remoteOptions(job, replace, argc, argv);
  if (result == 0) job.net.control.fetch_or(kControlNewOptions);
  return result;
}

// A 32-bit value as kHexDigits hex digits.
uint32_t hexValue(const uint8_t* digits, bool* ok) {
  uint32_t value = 0;
  for (size_t i = 0; i < kHexDigits; ++i) {
    uint8_t c = digits[i];
    int digit = c >= '0' && c <= '9' ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (digit < 0) *ok = false;
    value = value << 4 | static_cast<uint32_t>(digit & 0xF);
  }
  return value;
}

int handle(ScanJob& job, wire::Message& m, Context context);

// The data messages of a download until its byte count is reached.
int receiveData(ScanJob& job) {
  Download& d = job.net.download;
  while (d.remaining > 0) {
    wire::Message m;
    int got = wire::receive(job.net.socket, m, wire::Sender::kServer);
    if (got != wire::kReceived) return got == wire::kBadHead ? kNetUnknownTag : kNetNothing;
    if (m.tag != wire::Tag::kData) {
      int result = handle(job, m, Context::kDownload);
      if (job.net.has(kNetCancel)) return kNetOptionsRefused;
      if (result < 0) return result;
      continue;
    }
    if (m.length > d.remaining) return kNetDownloadFailed;  // more than announced
    size_t written = 0;
    if (host::writeFile(d.file, m.payload, m.length, &written) != host::kOk ||
        written != m.length)
      return kNetDownloadFailed;
    d.crc = crc32Update(d.crc, m.payload, m.length);
    d.remaining -= static_cast<uint32_t>(m.length);
    if (!sendAck(job)) return kNetNothing;
  }
  return 0;
}

// "<SVSYS 004>": a file into a new time-named file of the program
// directory, never under a name the server gives.
int receiveFile(ScanJob& job, const wire::Message& m) {
  // The name (not used), its zero byte, then three values of 8 hex digits.
  const host::ByteView payload(host::memoryBytes(m.payload, m.length));
  size_t nameLength = strnlen(reinterpret_cast<const char*>(m.payload), m.length);
  const uint8_t* values = payload.need(nameLength + 1, 3 * kHexDigits);
  if (nameLength > kMaxNameLength || values == nullptr) return -1;
  bool ok = true;
  Download& d = job.net.download;
  d.sizeValue = hexValue(values, &ok);
  d.remaining = hexValue(values + kHexDigits, &ok);
  d.expectedCrc = hexValue(values + 2 * kHexDigits, &ok);
  if (!ok) return -1;
  if (job.programDirectory[0] == 0) return -4;
  char path[kPathBuffer + 32];
  int length = std::snprintf(path, sizeof path, "%s%lX.vlt", job.programDirectory,
                             static_cast<unsigned long>(host::wallClock()));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof d.path) return -4;
  std::memcpy(d.path, path, static_cast<size_t>(length) + 1);
  if (host::openFile(d.path, host::Access::kWrite, host::Share::kDenyReadWrite,
                     host::Create::kCreateNew, &d.file) != host::kOk)
    return -3;
  d.crc = kCrcStart;
  job.net.set(kNetDownloadActive);
  job.net.clear(kNetDownloadComplete);
  int result = sendAck(job) ? receiveData(job) : kNetNothing;
  host::closeFile(d.file);
  d.file = -1;
  if (result == 0 && d.crc != d.expectedCrc) result = kNetDownloadFailed;
  job.net.clear(kNetDownloadActive);
  if (result == 0) {
    job.net.set(kNetDownloadComplete);
    return 0;
  }
  host::deleteFile(d.path);
  d.path[0] = 0;
  return result;
}

void waitForScanEnd(ScanJob& job) {
  while ((job.statusWord.load() & kStatusRunning) != 0) host::sleepMs(kAbortPollMs);
}

int handleOptions(ScanJob& job, wire::Message& m, bool replace) {
  if (remoteOptions(job, m, replace) != 0) {
    wire::sendWithZero(job.net.socket, wire::Tag::kSys, wire::kCmdError, "00000001");
    return replace ? kReceiveNext : kNetOptionsRefused;
  }
  sendAck(job);
  job.net.clear(kNetCommandAwaited);
  return 0;
}

int handleSystem(ScanJob& job, wire::Message& m, Context context) {
  switch (m.number) {
    case wire::kCmdReady:
      return sendConfiguration(job) ? kReceiveNext : kNetNothing;
    case wire::kCmdConfig:
    case wire::kCmdAddOptions:
      return handleOptions(job, m, m.number == wire::kCmdConfig);
    case wire::kCmdFile: {
      int result = context == Context::kDownload ? -1 : receiveFile(job, m);
      if (result < 0) wire::sendWithZero(job.net.socket, wire::Tag::kSys, wire::kCmdFailed);
      return result;
    }
    case wire::kCmdControl: {
      uint16_t word = 0;  // the reader took exactly its two bytes
      host::ByteView(host::memoryBytes(m.payload, m.length)).u16At(0, &word);
      job.net.control = word;
      sendAck(job);
      return 0;
    }
    case wire::kCmdNothing:
      return 0;
    case wire::kCmdRefused7:
    case wire::kCmdUpdate:
      wire::sendWithZero(job.net.socket, wire::Tag::kSys, wire::kCmdFailed);
      return 0;
    case wire::kCmdAbort:
      job.net.set(kNetAbortScan);
      if (context == Context::kCommand) waitForScanEnd(job);
      sendAck(job);
      return 0;
    case wire::kCmdFailed:
    case wire::kCmdError:
      job.net.set(kNetCancel);
      return 0;
    case wire::kCmdFlag20:
      job.net.set(kNetFlag20);
      return 0;
    case wire::kCmdGoodbye:
      job.net.set(kNetTerminate);
      if (netHooks().consoleText != nullptr) netHooks().consoleText(kPostingBreak);
      return 0;
    default:
      return kNetUnknownCommand;
  }
}

int handle(ScanJob& job, wire::Message& m, Context context) {
  switch (m.tag) {
    case wire::Tag::kHello:
      job.net.set(m.number == wire::kProtocolVersion ? kNetVersionAccepted : kNetVersionMismatch);
      return 0;
    case wire::Tag::kAck:
      return 0;
    case wire::Tag::kSys:
      return handleSystem(job, m, context);
    case wire::Tag::kData:
      return static_cast<int>(m.length);
  }
  return kNetUnknownTag;
}

// Receives and handles messages until one is done with.
int receiveAndHandle(ScanJob& job, Context context) {
  std::lock_guard<std::recursive_mutex> hold(job.net.lock);
  for (;;) {
    if (job.net.socket < 0) return kNetNothing;
    wire::Message m;
    int got = wire::receive(job.net.socket, m, wire::Sender::kServer);
    if (got == wire::kBadHead) return kNetUnknownTag;
    if (got != wire::kReceived) return kNetNothing;
    int result = handle(job, m, context);
    if (result != kReceiveNext) return result;
  }
}

}  // namespace

int receiveMessage(ScanJob& job) {
  return receiveAndHandle(job, Context::kCommand);
}

int receiveReply(ScanJob& job) {
  return receiveAndHandle(job, Context::kReply);
}

}  // namespace sv
