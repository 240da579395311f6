// svdata: builds sv's data files from source text, dumps them back, and
// imports the benchmark generator's signatures.  See README.md.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/svdata/dataset.h"

namespace {

// Printed by usage() for any command line that is not understood.
const char kUsage[] =
    "usage: svdata build [options] -o DIR SOURCE...\n"
    "         writes DIR/scan.dat, DIR/names.dat and DIR/clean.dat\n"
    "         --created SECONDS   creation time (seconds since 1970; default now,\n"
    "                             or SOURCE_DATE_EPOCH when set)\n"
    "         --age DAYS          creation time DAYS days before now\n"
    "         --names-offset N    names.dat last-addition time = creation + N seconds\n"
    "         --two-blocks        file signatures in two blocks\n"
    "       svdata dump DIR       writes the data set in DIR as source text\n"
    "       svdata import-json FILE.json [-o OUT]\n";

// Reads the whole file as raw bytes into a string; it returns false only when the file cannot be
// opened.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// Truncates or creates the file; true only if the stream is still good after the write.
bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string asText(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Exit status 2 marks a command-line error, set apart from 1 for read, parse and write failures.
int usage() {
  std::cerr << kUsage;
  return 2;
}

// True only when the whole text is a decimal number; "12x" and "" fail. value is written even on
// failure.
bool parseNumber(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return *text != '\0' && *end == '\0';
}

int build(int argc, char** argv) {
  svdata::BuildOptions options;
  long long created = std::time(nullptr);
  // SOURCE_DATE_EPOCH replaces the current time; a later --created or --age still overrides it.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) parseNumber(epoch, created);
  std::string outDir;
  std::vector<std::string> sources;
  // argv[1] is the command, so options start at index 2.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    long long value = 0;
    // An option that needs a value but comes last falls through to the bad-option branch, so
    // "build -o" is rejected.
    bool hasValue = i + 1 < argc;
    if (arg == "-o" && hasValue) {
      outDir = argv[++i];
    } else if (arg == "--created" && hasValue && parseNumber(argv[i + 1], value) && value >= 0) {
      created = value, ++i;
    } else if (arg == "--age" && hasValue && parseNumber(argv[i + 1], value)) {
      // --age 30 gives now minus 2,592,000 seconds; when several time options are given, the last
      // one wins.
      created = static_cast<long long>(std::time(nullptr)) - value * 86400, ++i;
    } else if (arg == "--names-offset" && hasValue && parseNumber(argv[i + 1], value)) {
      options.namesOffset = value, ++i;
    } else if (arg == "--two-blocks") {
      options.twoFileBlocks = true;
    } else if (!arg.empty() && arg[0] != '-') {
      sources.push_back(arg);
    } else {
      std::cerr << "svdata: bad option '" << arg << "'\n";
      return usage();
    }
  }
  if (outDir.empty() || sources.empty()) return usage();
  // The creation time is cut to 32 bits for the file headers.
  options.created = static_cast<uint32_t>(created);
  svdata::DataSet set;
  std::string err;
  bool ok = true;
  for (const std::string& source : sources) {
    std::string text;
    if (!readFile(source, text)) {
      std::cerr << "svdata: cannot read " << source << "\n";
      return 1;
    }
    // parseSource is called before '&& ok' so every source is parsed and all errors reach err, not
    // just those of the first faulty file.
    ok = svdata::parseSource(source, text, set, err) && ok;
  }
  // The whole-set checks run only when every source parsed cleanly.
  ok = ok && svdata::checkDataSet(set, err);
  if (!ok) {
    std::cerr << err;
    return 1;
  }
  // The files are written in this order and writing stops at the first failure, leaving any
  // earlier files in place.
  if (!writeFile(outDir + "/scan.dat", asText(svdata::writeScanDat(set, options))) ||
      !writeFile(outDir + "/names.dat", asText(svdata::writeNamesDat(set, options))) ||
      !writeFile(outDir + "/clean.dat", asText(svdata::writeCleanDat(set, options)))) {
    std::cerr << "svdata: cannot write the data files in " << outDir << "\n";
    return 1;
  }
  return 0;
}

int dump(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string dir = argv[2], scan, names, clean;
  if (!readFile(dir + "/scan.dat", scan) || !readFile(dir + "/names.dat", names)) {
    std::cerr << "svdata: cannot read scan.dat and names.dat in " << dir << "\n";
    return 1;
  }
  // clean.dat is optional; when it cannot be read, readDataSet receives a null pointer instead of
  // an empty buffer.
  bool hasClean = readFile(dir + "/clean.dat", clean);
  std::vector<uint8_t> scanBytes(scan.begin(), scan.end()), nameBytes(names.begin(), names.end()),
      cleanBytes(clean.begin(), clean.end());
  svdata::DataSet set;
  std::string err;
  if (!svdata::readDataSet(scanBytes, nameBytes, hasClean ? &cleanBytes : nullptr, set, err)) {
    std::cerr << "svdata: " << err << "\n";
    return 1;
  }
  std::cout << svdata::printSource(set);
  return 0;
}

int importJson(int argc, char** argv) {
  // Accepts either "import-json FILE" (source to stdout) or "import-json FILE -o OUT".
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "-o")) return usage();
  std::string json, source, err;
  if (!readFile(argv[2], json)) {
    std::cerr << "svdata: cannot read " << argv[2] << "\n";
    return 1;
  }
  if (!svdata::importJson(json, source, err)) {
    std::cerr << argv[2] << ": " << err << "\n";
    return 1;
  }
  if (argc == 3) {
    std::cout << source;
  } else if (!writeFile(argv[4], source)) {
    std::cerr << "svdata: cannot write " << argv[4] << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The command in argv[1] picks the handler; each handler reads its own arguments from argv.
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "build") return build(argc, argv);
  if (command == "dump") return dump(argc, argv);
  if (command == "import-json") return importJson(argc, argv);
  return usage();
}
