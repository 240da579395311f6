// libFuzzer target: sv's message file loader over any file, then every
// message it replaced shown.  Checks: no access outside the file, a line,
// a record or the text pools (AddressSanitizer); a text is replaced only by
// one that takes the same arguments; and each replaced text formats with
// arguments of its kinds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sv/control/job.h"
#include "sv/core/arena.h"
#include "sv/messages/format.h"
#include "sv/messages/messages.h"
#include "sv/messages/texts.h"

namespace {

std::string gPath;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer ends without running exit handlers: each run removes its file.
  gPath = "/tmp/sv_message_file_fuzz." + std::to_string(getpid()) + ".msg";
  std::freopen("/dev/null", "w", stdout);  // the shown messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(gPath.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto job = std::make_unique<sv::ScanJob>();
  job->display = sv::displayMessage;
  char path[sv::kPathBuffer];
  std::snprintf(path, sizeof path, "%s", gPath.c_str());
  job->messageFilePath = path;
  sv::loadMessageFile(*job);
  std::remove(gPath.c_str());
  // One zeroed block stands for every argument: an empty text, a zero
  // number or character, whatever the conversion takes.
  alignas(16) static const uint8_t zero[64] = {};
  for (const sv::BuiltinMessage& builtin : sv::kBuiltinMessages) {
    const char* text = sv::messageText(builtin.number);
    if (text == nullptr || text == builtin.text) continue;
    check(sv::sameConversions(builtin.text, text));
    sv::showMessage(*job, builtin.number, {zero, zero, zero, zero, zero, zero, zero, zero});
  }
  job->messageFilePath = nullptr;
  job.reset();
  sv::resetMessageTexts();
  sv::arenaRelease();
  return 0;
}
