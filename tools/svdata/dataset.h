// svdata's model of a data set: what the source text says, what the three
// data files hold, and the routines that go between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svdata {

struct SubPattern {
  uint8_t gap = 0;  // < 100 exactly gap bytes on; >= 100 anywhere 0..gap-100 bytes on
  std::vector<uint8_t> bytes;
};

enum class SignatureKind { kFile, kSkeleton };

struct Signature {
  SignatureKind kind = SignatureKind::kFile;
  uint16_t id = 0;
  std::vector<uint8_t> bytes;
  std::vector<SubPattern> subs;
  std::string origin;  // "file:line" of the source, for messages
};

// The removal record of clean.dat, field by field (20 bytes on disk).
inline constexpr const char* kRemovalFields[10] = {
    "prefixLength", "suffixLength", "extraLength", "savedOffset", "savedCount",
    "savedSp",      "savedSs",      "savedIp",     "savedCs",     "method"};

struct Virus {
  uint16_t id = 0;
  std::string name;
  uint16_t info = 0;  // the word before the name in names.dat
  bool hasRemoval = false;
  int32_t removal[10] = {};  // in kRemovalFields order; method is an unsigned word
  std::string origin;
};

struct TransitionMap {
  int16_t value = 0;
  std::vector<uint8_t> map;  // 1024 bytes unless the source gives a length
};

struct DataSet {
  uint16_t major = 1;
  uint16_t minor = 0;
  uint16_t keyLength = 5;
  std::vector<Virus> viruses;         // names.dat order
  std::vector<Signature> signatures;  // scan.dat order
  std::vector<TransitionMap> maps;
};

// Options of the build that are not part of the source.
struct BuildOptions {
  uint32_t created = 0;     // creation time of scan.dat (seconds since 1970)
  int64_t namesOffset = 0;  // names.dat last-addition time = created + this
  bool twoFileBlocks = false;
};

// Source text (parser.cpp).  Appends to set; false after writing errors as
// "file:line: message" with the line and a caret to err.
bool parseSource(const std::string& fileName, const std::string& text, DataSet& set,
                 std::string& err);
// Checks what only the whole set can tell (ids named, duplicate names).
bool checkDataSet(const DataSet& set, std::string& err);
std::string printSource(const DataSet& set);

// Binary files (files.cpp).
std::vector<uint8_t> writeScanDat(const DataSet& set, const BuildOptions& options);
std::vector<uint8_t> writeNamesDat(const DataSet& set, const BuildOptions& options);
std::vector<uint8_t> writeCleanDat(const DataSet& set, const BuildOptions& options);
// Reads the three files back; false with a message in err.
bool readDataSet(const std::vector<uint8_t>& scanDat, const std::vector<uint8_t>& namesDat,
                 const std::vector<uint8_t>* cleanDat, DataSet& set, std::string& err);

// The benchmark generator's JSON (import.cpp): source text, or false + err.
bool importJson(const std::string& json, std::string& source, std::string& err);

// Bit of a transition map for the opcode pair (a followed by b).
inline size_t mapByte(uint8_t a, uint8_t b) {
  return size_t{b} * 4 + (a >> 6);
}
inline uint8_t mapBit(uint8_t a) {
  return static_cast<uint8_t>(0x80 >> (a & 7));
}

}  // namespace svdata
