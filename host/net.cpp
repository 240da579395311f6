// TCP sockets on POSIX: every wait polls the socket together with a stop
// pipe, so stopNetWaits ends a wait that has already begun.
#include "host/net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace host {
namespace {

// stopNetWaits: the flag, and a pipe whose read end every wait polls too.
// Written once, never drained.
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
bool waitReady(Socket socket, short events, const NetDeadline& deadline) {
  pollfd pollers[2] = {{socket, events, 0}, {wakeFd(), POLLIN, 0}};
  const nfds_t count = pollers[1].fd >= 0 ? 2 : 1;
  for (;;) {
    if (waitsEnded.load()) return false;
    int ready = poll(pollers, count, deadline.leftMs());
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && !waitsEnded.load() && pollers[0].revents != 0;
  }
}

sockaddr_in inetAddress(uint32_t address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = address;
  return a;
}

// Finishes a non-blocking connect within timeoutMs; true when connected.
bool connected(Socket s, int timeoutMs) {
  int error = 0;
  socklen_t size = sizeof error;
  return waitReady(s, POLLOUT, NetDeadline(timeoutMs)) &&
         getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

Socket netConnect(uint32_t address, int port, int timeoutMs, uint32_t source) {
  Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return kNoSocket;
  if (source != 0) {
    sockaddr_in local = inetAddress(source, 0);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(s);
      return kNoSocket;
    }
  }
  sockaddr_in peer = inetAddress(address, port);
  bool done = connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 ||
              (errno == EINPROGRESS && connected(s, timeoutMs));
  if (!done || fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(s);
    return kNoSocket;
  }
  return s;
}

bool netSend(Socket socket, const void* data, size_t size, const NetDeadline& deadline) {
  const auto* bytes = static_cast<const uint8_t*>(data);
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

bool netReceive(Socket socket, void* out, size_t size, const NetDeadline& deadline) {
  auto* bytes = static_cast<uint8_t*>(out);
  while (size > 0) {
    if (!waitReady(socket, POLLIN, deadline)) return false;
    ssize_t got = recv(socket, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void netClose(Socket& socket) {
  if (socket >= 0) close(socket);
  socket = kNoSocket;
}

NetListen netListen(uint32_t address, int port, Socket* out) {
  Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return NetListen::kNoSocket;
  NetListen result = NetListen::kListening;
  int one = 1;
  sockaddr_in local = inetAddress(address, port);
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    result = NetListen::kNoReuse;
  } else if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    result = NetListen::kNoBind;
  } else if (listen(s, 1) != 0 || fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
    result = NetListen::kNoListen;
  }
  if (result != NetListen::kListening) {
    close(s);
    return result;
  }
  *out = s;
  return result;
}

NetAccept netAccept(Socket listener, int timeoutMs, Socket* out, uint32_t* peer) {
  if (!waitReady(listener, POLLIN, NetDeadline(timeoutMs))) return NetAccept::kNone;
  sockaddr_in from{};
  socklen_t size = sizeof from;
  Socket s = accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
  if (s < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? NetAccept::kNone
                                                                     : NetAccept::kFailed;
  }
  *out = s;
  *peer = from.sin_addr.s_addr;
  return NetAccept::kAccepted;
}

int netBoundPort(Socket socket) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
  return ntohs(local.sin_port);
}

void stopNetWaits() {
  int fd = wakeFd();
  waitsEnded.store(true);
  if (fd < 0) return;
  const uint8_t byte = 1;
  ssize_t n = write(wakePipe[1], &byte, 1);
  (void)n;
}

bool netWaitsStopped() {
  return waitsEnded.load();
}

void formatAddress(uint32_t address, char* out, size_t size) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);  // network order: the first part first
  std::snprintf(out, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

}  // namespace host
