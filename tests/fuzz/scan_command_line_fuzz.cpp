// libFuzzer target: scan's command line with its saved options and an @
// file: run-together options, the saved-options record, @ file lines and
// every option and its value.  It ends the process on its errors, so each
// input runs in a child (in_child.h).  Checks: no access outside a buffer
// (AddressSanitizer), and no undefined behaviour.
//
// Input: a flags byte (1: a saved-options file, 2: an @ file named last on
// the command line), a length byte and that many bytes of saved options, a
// length word (little-endian) and that many bytes of @ file, then the
// arguments, one per line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "scan/control/command_line.h"
#include "tests/fuzz/in_child.h"
#include "tests/fuzz/lines.h"
#include "tests/fuzz/temp_drive.h"

namespace {

std::string gDrive;  // drive C:, a directory of this run

void writeFile(const std::string& path, const uint8_t* bytes, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
}

// Takes a length-prefixed piece (prefix of `width` bytes) off the input.
bool piece(const uint8_t*& data, size_t& size, size_t width, std::vector<uint8_t>* out) {
  if (size < width) return false;
  size_t length = data[0] | (width > 1 ? data[1] << 8 : 0);
  data += width;
  size -= width;
  if (length > size) length = size;
  out->assign(data, data + length);
  data += length;
  size -= length;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // D: holds this program, so its saved options lie beside it on a drive.
  gDrive = fuzzing::temporaryDriveC("scan_command_line_fuzz", ";D=/");
  std::freopen("/dev/null", "r", stdin);  // questions are answered by the end of input
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  std::vector<uint8_t> saved, config;
  if (!piece(data, size, 1, &saved) || !piece(data, size, 2, &config)) return 0;
  std::vector<std::string> args = fuzzing::lines(data, size);
  args.insert(args.begin(), "scan");
  if (flags & 2) args.push_back("@C:\\ARGS.TXT");
  if (args.size() > 64) return 0;

  const std::string savedPath = scan::saved_options_path();
  char hostSaved[host::kMaxPath + 1];
  const bool haveSaved = !savedPath.empty() &&
                         host::hostPath(savedPath.c_str(), hostSaved, sizeof hostSaved) == host::kOk;
  if (haveSaved) {
    unlink(hostSaved);
    if (flags & 1) writeFile(hostSaved, saved.data(), saved.size());
  }
  writeFile(gDrive + "/ARGS.TXT", config.data(), config.size());
  fuzzing::runInChild([&] {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    scan::parse_command_line(static_cast<int>(args.size()), argv.data());
  });
  if (haveSaved) unlink(hostSaved);
  // What the options wrote (reports, a saved record's new file) goes too.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(gDrive, error))
    std::filesystem::remove_all(entry.path(), error);
  return 0;
}
