// libFuzzer target: sv's command-line parser, a /LOAD options file and the
// options a server sends, over any words.  Checks: no access outside a
// word, the options file, the work buffer or the option table
// (AddressSanitizer), and every stored argument and object released.
//
// Input: a flags byte (1: /LOAD of the options file after the words,
// 2: the words also as a server's options, 4: those replace the options),
// the words separated by new lines, then after a byte 0x01 the options file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sv/control/job.h"
#include "sv/control/options.h"
#include "tests/fuzz/lines.h"
#include "tests/fuzz/sv_parsed_options.h"
#include "tests/fuzz/temp_drive.h"

namespace {

std::string gDrive;  // drive C:, a directory of this run

int quiet(sv::ScanJob&, const sv::MessageRequest&) {
  return 0;
}

int parse(sv::ScanJob& job, std::vector<std::string> list, int how) {
  std::vector<char*> argv;
  for (std::string& word : list) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(list.size());
  if (how == 0) return sv::parseArguments(job, argc, argv.data());
  return sv::parseRemoteOptions(job, how == 2, argc, argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDrive = fuzzing::temporaryDriveC("sv_options_fuzz");
  std::freopen("/dev/null", "r", stdin);  // a key wait ends at the end of input
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t flags = data[0];
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + 1, 0x01, size - 1));
  const size_t wordBytes = (end != nullptr ? end : data + size) - (data + 1);
  std::vector<std::string> list = fuzzing::lines(data + 1, wordBytes);
  list.insert(list.begin(), "sv");
  if (flags & 1) {
    list.push_back("/LOAD");
    list.push_back("C:\\OPTS.TXT");
  }
  if (FILE* f = std::fopen((gDrive + "/OPTS.TXT").c_str(), "wb")) {
    if (end != nullptr) std::fwrite(end + 1, 1, data + size - end - 1, f);
    std::fclose(f);
  }

  auto job = std::make_unique<sv::ScanJob>();
  if (sv::setupJob(*job, 0) != 0) return 0;
  job->display = quiet;
  std::vector<uint8_t> buffer(job->workBufferSize + sv::kGuardBytes);
  job->workBuffer = buffer.data();
  parse(*job, list, 0);
  if (flags & 2) parse(*job, list, (flags & 4) ? 2 : 1);
  fuzzing::releaseParsedOptions(*job);
  return 0;
}
