// Per-job network state (protocol routines in sv/net/net.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sv/core/limits.h"

namespace sv {

// The remote control word, set by the server (33 on every new connection).
inline constexpr uint16_t kControlClasses = 0x00FF;     // report classes forwarded to the server
inline constexpr uint16_t kControlKeyWait = 0x0200;     // the server's key-wait flag
inline constexpr uint16_t kControlNewOptions = 0x4000;  // new options: prepare the job again
inline constexpr uint16_t kControlConnected = 33;       // classes 1 and 32

// Protocol state flags.
enum NetFlag : uint16_t {
  kNetVersionMismatch = 0x0001,
  kNetVersionAccepted = 0x0002,
  kNetDownloadActive = 0x0010,
  kNetDownloadComplete = 0x0040,
  kNetCommandAwaited = 0x0080,
  kNetAbortScan = 0x0100,
  kNetCancel = 0x0200,
  kNetFlag20 = 0x0400,  // command 20; nothing reads it
  kNetTerminate = 0x8000,
};

// A file being received from the server.
struct Download {
  char path[kPathBuffer] = {};  // the time-based file in the program directory
  int file = -1;
  uint32_t sizeValue = 0;  // first header value; nothing reads it
  uint32_t remaining = 0;  // bytes still to come
  uint32_t expectedCrc = 0;
  uint32_t crc = 0;
};

// Per-job network state read by the output routines, the loader and the scan.
struct NetState {
  int socket = -1;  // the connection to the server
  int listenSocket = -1;
  uint32_t serverAddress = 0;  // network byte order
  std::atomic<uint16_t> flags{0};
  std::atomic<uint16_t> control{0};
  Download download;
  bool updateAsked = false;  // one update round per start
  // One exchange (a send and the reply it waits for) at a time: the
  // forwarded lines of the worker and the break cleanup share the socket.
  std::recursive_mutex lock;

  uint16_t classes() const { return control.load() & kControlClasses; }
  bool keyWait() const { return (control.load() & kControlKeyWait) != 0; }
  bool newOptions() const { return (control.load() & kControlNewOptions) != 0; }
  void clearNewOptions() { control.fetch_and(static_cast<uint16_t>(~kControlNewOptions)); }
  // The server asked the scan to stop (abort or terminate).
  bool stopRequested() const { return (flags.load() & (kNetAbortScan | kNetTerminate)) != 0; }
  bool has(uint16_t flag) const { return (flags.load() & flag) != 0; }
  void set(uint16_t flag) { flags.fetch_or(flag); }
  void clear(uint16_t flag) { flags.fetch_and(static_cast<uint16_t>(~flag)); }
};

}  // namespace sv
