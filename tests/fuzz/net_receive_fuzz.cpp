// libFuzzer target: the alert protocol's reader and sv's handling of what a
// server sends, over a socket pair whose other end carries the input and
// then closes.  sv takes messages until the stream ends: options (parsed
// by sv's own parser), the control word, aborts, goodbyes and file
// downloads into drive C:.  The reader of sv's own messages (the server's
// side) takes the same input when the first byte is odd.  Checks: no
// access outside a message, a payload or the job (AddressSanitizer), and
// a completed download's file is there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"
#include "sv/control/job.h"
#include "sv/control/options.h"
#include "sv/net/net.h"
#include "sv/net/wire.h"
#include "tests/fuzz/sv_parsed_options.h"
#include "tests/fuzz/temp_drive.h"

namespace {

std::string gDrive;  // drive C:, where downloads land

void check(bool condition) {
  if (!condition) std::abort();
}

int quiet(sv::ScanJob&, const sv::MessageRequest&) {
  return 0;
}

void noText(const char*) {}

void removeDownloads() {
  if (DIR* dir = opendir(gDrive.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') unlink((gDrive + "/" + entry->d_name).c_str());
    }
    closedir(dir);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDrive = fuzzing::temporaryDriveC("net_receive_fuzz");
  std::freopen("/dev/null", "r", stdin);
  std::freopen("/dev/null", "w", stdout);
  sv::setNetHooks({sv::parseRemoteOptions, noText});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  // The whole input fits the socket's buffer.  sv's replies go unread: a
  // send that finds the buffer full fails rather than waits.
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  const bool fromScanner = (data[0] & 1) != 0;
  const bool sent = write(ends[0], data + 1, size - 1) == static_cast<ssize_t>(size - 1);
  shutdown(ends[0], SHUT_WR);
  if (!sent) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  if (fromScanner) {
    sv::wire::Message m;
    while (sv::wire::receive(ends[1], m, sv::wire::Sender::kScanner, 0) != sv::wire::kReceiveFailed)
      check(m.length <= sv::wire::kMaxPayload);
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  auto job = std::make_unique<sv::ScanJob>();
  if (sv::setupJob(*job, 0) != 0) return 0;
  job->display = quiet;
  job->optionFlags = sv::kOptListen;
  std::strcpy(job->programDirectory, "C:\\");
  job->net.socket = ends[1];
  for (int i = 0; i < 1000 && job->net.socket >= 0; ++i) {
    if (sv::receiveMessage(*job) == sv::kNetNothing) break;
  }
  if (job->net.has(sv::kNetDownloadComplete)) {
    char path[host::kMaxPath + 1];
    check(host::hostPath(job->net.download.path, path, sizeof path) == host::kOk &&
          access(path, F_OK) == 0);
  }
  removeDownloads();
  fuzzing::releaseParsedOptions(*job);
  close(ends[0]);
  close(ends[1]);
  return 0;
}
