// Test support for the expanders: a sink that records every call and puts
// the expanded image together from the windows, compressors of our own for
// both formats written from their bit layouts (token lists in, compressed
// streams out), the files around those streams, and the real samples in
// ../shared/oracles/packed.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "scan/unpack/unpack.h"

namespace scan::unpack_test {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the sink
struct Call {
  char kind;  // 'h' head, 'w' window, 't' tail, 'e' entry
  uint64_t offset;
  size_t count;
  bool operator==(const Call&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.kind << '(' << c.offset << ',' << c.count << ')';
}

struct Collector {
  uint8_t bias = 0;
  std::vector<Call> calls;
  std::vector<uint8_t> image;  // from the windows, bias taken off
  bool agree = true;           // overlapping windows held the same bytes
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
  uint32_t entry = 0;
  int entryClass = 0;
  uint32_t entryKind = 0;

  ExpandSink sink() {
    ExpandSink s;
    s.context = this;
    s.bias = bias;
    s.head = [](void* c, const uint8_t* bytes, size_t count) {
      auto* self = static_cast<Collector*>(c);
      self->calls.push_back({'h', 0, count});
      self->head = self->plain(bytes, count);
    };
    s.window = [](void* c, uint64_t offset, const uint8_t* bytes, size_t count) {
      auto* self = static_cast<Collector*>(c);
      self->calls.push_back({'w', offset, count});
      self->place(offset, self->plain(bytes, count));
    };
    s.tail = [](void* c, uint64_t offset, const uint8_t* bytes, size_t count) {
      auto* self = static_cast<Collector*>(c);
      self->calls.push_back({'t', offset, count});
      self->tail = self->plain(bytes, count);
      self->agree &= offset + count == self->image.size();
    };
    s.entry = [](void* c, uint32_t offset, int entryClass, uint32_t kind) {
      auto* self = static_cast<Collector*>(c);
      self->calls.push_back({'e', offset, 0});
      self->entry = offset;
      self->entryClass = entryClass;
      self->entryKind = kind;
    };
    return s;
  }

  std::vector<uint8_t> plain(const uint8_t* bytes, size_t count) const {
    std::vector<uint8_t> out(bytes, bytes + count);
    for (uint8_t& b : out) b = static_cast<uint8_t>(b - bias);
    return out;
  }

  void place(uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (offset > image.size()) {
      agree = false;  // a gap between windows
      return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (offset + i < image.size()) {
        agree &= image[offset + i] == bytes[i];
      } else {
        image.push_back(bytes[i]);
      }
    }
  }
};

// ------------------------------------------------------------ tokens
struct Token {
  enum Kind { kLiteral, kMatch, kSegment, kEnd } kind;
  uint8_t byte = 0;
  size_t distance = 0;
  size_t length = 0;
};
inline Token literal(uint8_t b) {
  return {Token::kLiteral, b, 0, 0};
}
inline Token match(size_t distance, size_t length) {
  return {Token::kMatch, 0, distance, length};
}
inline Token segment() {
  return {Token::kSegment};
}
inline Token end_code() {
  return {Token::kEnd};
}

inline std::vector<Token> literals(const std::vector<uint8_t>& bytes) {
  std::vector<Token> out;
  for (uint8_t b : bytes) out.push_back(literal(b));
  return out;
}

// The image a token list stands for (stops at the end code).
inline std::vector<uint8_t> apply(const std::vector<Token>& tokens) {
  std::vector<uint8_t> out;
  for (const Token& t : tokens) {
    if (t.kind == Token::kEnd) break;
    if (t.kind == Token::kLiteral) out.push_back(t.byte);
    if (t.kind != Token::kMatch) continue;
    for (size_t i = 0; i < t.length; ++i) out.push_back(out[out.size() - t.distance]);
  }
  return out;
}

// Greedy matches of 3 bytes or more at the most recent position with the
// same 3 bytes.
inline std::vector<Token> tokenize(const std::vector<uint8_t>& image, size_t maxDistance,
                                   size_t maxLength) {
  std::vector<Token> out;
  std::vector<int64_t> last(1 << 16, -1);
  auto hash = [&](size_t i) {
    return (image[i] * 251u + image[i + 1] * 31u + image[i + 2]) & 0xFFFF;
  };
  for (size_t i = 0; i < image.size();) {
    size_t length = 0;
    size_t distance = 0;
    if (i + 3 <= image.size()) {
      const int64_t j = last[hash(i)];
      last[hash(i)] = static_cast<int64_t>(i);
      if (j >= 0 && i - static_cast<size_t>(j) <= maxDistance) {
        while (i + length < image.size() && length < maxLength &&
               image[j + length] == image[i + length])
          ++length;
        distance = i - static_cast<size_t>(j);
      }
    }
    if (length >= 3) {
      out.push_back(match(distance, length));
      for (size_t k = 1; k < length && i + k + 3 <= image.size(); ++k)
        last[hash(i + k)] = static_cast<int64_t>(i + k);
      i += length;
    } else {
      out.push_back(literal(image[i++]));
    }
  }
  return out;
}

// Text-like bytes from a small vocabulary, with some noise: matches of every
// length and distance.
inline std::vector<uint8_t> sample_image(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"mov ",  "ax,",  "push ", "int 21h",   "\r\n", "call ",
                                       "near ", "ptr ", "word ", "byte [bp+", "]",    "0x"};
  std::vector<uint8_t> out;
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 16;
    if (r % 7 == 0) {
      out.push_back(static_cast<uint8_t>(r >> 3));
    } else {
      const char* w = kWords[r % std::size(kWords)];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  out.resize(size);
  return out;
}

// ------------------------------------------------------------ the bit stream
// 16-bit words of bits, lowest first, each word's slot taken where the
// stream stands when the previous word is full: the reader loads the next
// word as soon as it has taken the 16th bit.
class PackWriter {
 public:
  PackWriter() : out_(2, 0) {}
  void bit(unsigned b) {
    if (b != 0) word_ |= 1u << used_;
    if (++used_ == 16) {
      put();
      slot_ = out_.size();
      out_.insert(out_.end(), 2, 0);
      word_ = 0;
      used_ = 0;
    }
  }
  void code(const char* bits) {
    for (; *bits != '\0'; ++bits) bit(*bits == '1');
  }
  void bits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bit(value >> i & 1);
  }
  void byte(unsigned b) { out_.push_back(static_cast<uint8_t>(b)); }
  std::vector<uint8_t> finish() {
    put();
    return out_;
  }

 private:
  void put() {
    out_[slot_] = static_cast<uint8_t>(word_);
    out_[slot_ + 1] = static_cast<uint8_t>(word_ >> 8);
  }
  std::vector<uint8_t> out_;
  size_t slot_ = 0;
  unsigned word_ = 0;
  int used_ = 0;
};

// LZEXE: 1 literal; 00 short match (2-bit length - 2, byte 256 - distance);
// 01 long match (low byte, high byte: 5 distance bits and 3 length bits, or
// 0 and a byte length - 1; that byte 0 ends, 1 marks a segment).
inline std::vector<uint8_t> lzexe_stream(const std::vector<Token>& tokens) {
  PackWriter w;
  for (const Token& t : tokens) {
    if (t.kind == Token::kLiteral) {
      w.bit(1);
      w.byte(t.byte);
      continue;
    }
    if (t.kind == Token::kMatch && t.length <= 5 && t.distance <= 256) {
      w.code("00");
      w.bits(static_cast<unsigned>(t.length - 2), 2);
      w.byte(static_cast<unsigned>(256 - t.distance));
      continue;
    }
    w.code("01");
    const unsigned value =
        t.kind == Token::kMatch ? 0x10000 - static_cast<unsigned>(t.distance) : 0xE000;
    const bool inline_length = t.kind == Token::kMatch && t.length <= 9;
    w.byte(value & 0xFF);
    w.byte((value >> 8 & 0x1F) << 3 | (inline_length ? t.length - 2 : 0));
    if (!inline_length)
      w.byte(t.kind == Token::kEnd ? 0 : t.kind == Token::kSegment ? 1 : t.length - 1);
  }
  return w.finish();
}

// PKLITE: 0 literal; 1 match: a length code, the distance's high byte as a
// code (none for length 2), the low byte.
struct LengthCode {
  unsigned length;
  const char* bits;
};
inline constexpr LengthCode kNormalCodes[] = {
    {2, "010"},  {3, "00"},   {4, "100"},  {5, "101"},  {6, "1100"},
    {7, "1101"}, {8, "1110"}, {9, "1111"}, {10, "011"},  // 10: escape
};
inline constexpr LengthCode kLargeCodes[] = {
    {2, "10"},         {3, "11"},         {4, "000"},        {5, "0010"},       {6, "0011"},
    {7, "0100"},       {8, "01010"},      {9, "01011"},      {10, "01100"},     {11, "011010"},
    {12, "011011"},    {13, "0111010"},   {14, "0111011"},   {15, "0111100"},   {16, "01111010"},
    {17, "01111011"},  {18, "01111100"},  {19, "011111010"}, {20, "011111011"}, {21, "011111100"},
    {22, "011111101"}, {23, "011111110"}, {24, "011111111"}, {25, "011100"},  // 25: escape
};
inline constexpr const char* kHighCodes[] = {
    nullptr, "000",   "001",   "0100",  "0101",  "0110",  "0111",
    "10000", "10001", "10010", "10011", "10100", "10101", "10110",
};

inline void pklite_length(PackWriter& w, unsigned length, bool large) {
  const unsigned escape = large ? 25 : 10;
  const LengthCode* codes = large ? kLargeCodes : kNormalCodes;
  const size_t count = large ? std::size(kLargeCodes) : std::size(kNormalCodes);
  if (length >= escape) {
    w.code(codes[count - 1].bits);
    w.byte(length - escape);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    if (codes[i].length == length) w.code(codes[i].bits);
  }
}

inline std::vector<uint8_t> pklite_stream(const std::vector<Token>& tokens, bool large) {
  PackWriter w;
  for (const Token& t : tokens) {
    if (t.kind == Token::kLiteral) {
      w.bit(0);
      w.byte(t.byte);
      continue;
    }
    w.bit(1);
    if (t.kind != Token::kMatch) {
      pklite_length(w, t.kind == Token::kEnd ? (large ? 280 : 265) : 279, large);
      continue;
    }
    pklite_length(w, static_cast<unsigned>(t.length), large);
    const unsigned high = static_cast<unsigned>(t.distance >> 8);
    if (t.length != 2) {
      if (high == 0) {
        w.bit(1);
      } else {
        w.bit(0);
        if (high < std::size(kHighCodes)) {
          w.code(kHighCodes[high]);
        } else {
          w.bits(high | 0x20, 6);
        }
      }
    }
    w.byte(t.distance & 0xFF);
  }
  return w.finish();
}

// ------------------------------------------------------------ files
inline void put16(std::vector<uint8_t>& bytes, size_t at, unsigned value) {
  host::putLe16(bytes.data() + at, static_cast<uint16_t>(value));
}

// An LZEXE program: the 32-byte header, the stream from offset 32 in whole
// paragraphs, then LZEXE's block at the entry segment and a little stub.
inline std::vector<uint8_t> lzexe_file(const std::vector<uint8_t>& stream,
                                       const char* mark = "LZ91") {
  std::vector<uint8_t> file(32, 0);
  file[0] = 'M';
  file[1] = 'Z';
  std::memcpy(file.data() + 28, mark, 4);
  file.insert(file.end(), stream.begin(), stream.end());
  file.resize((file.size() + 15) / 16 * 16);
  const size_t paragraphs = (file.size() - 32) / 16;
  put16(file, 8, 2);
  put16(file, 24, 28);
  put16(file, 20, 0x0E);                  // IP
  put16(file, 22, file.size() / 16 - 2);  // CS: the block
  std::vector<uint8_t> block(16, 0);
  put16(block, 8, static_cast<unsigned>(paragraphs));
  file.insert(file.end(), block.begin(), block.end());
  file.insert(file.end(), 48, 0x90);
  put16(file, 2, file.size() % 512);
  put16(file, 4, (file.size() + 511) / 512);
  return file;
}

// An LZEXE program whose data begin with LZEXE's block (compressed size
// 0) right after the header and run to the end of the file: the stream's
// bytes 8 and 9 must be 0 (16 literals first, the 7th and 8th of them 0).
inline std::vector<uint8_t> lzexe_file_to_end(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> file = lzexe_file({});
  file.resize(32);
  put16(file, 22, 0);
  file.insert(file.end(), stream.begin(), stream.end());
  EXPECT_EQ(host::le16(file.data() + 40), 0) << "the stream's bytes 8 and 9";
  return file;
}

// A PKLITE EXE program: header with "PK" and the version, no relocations,
// the relocation table offset at 80 (so the entry words sit at 98 and 100),
// the marker at 120 and the stream from 128.
inline constexpr size_t kPkliteExeStart = 128;
inline std::vector<uint8_t> pklite_exe(const std::vector<uint8_t>& stream, uint16_t version,
                                       uint16_t entryIp = 0x100, uint16_t entryCs = 0) {
  std::vector<uint8_t> file(kPkliteExeStart, 0);
  file[0] = 'M';
  file[1] = 'Z';
  put16(file, 8, kPkliteExeStart / 16);
  put16(file, 24, 80);
  put16(file, 28, version);
  file[30] = 'P';
  file[31] = 'K';
  put16(file, 98, entryIp);
  put16(file, 100, entryCs);
  const uint8_t marker[] = {0x0A, 0x0B, 0x0C, 0x0D};
  std::memcpy(file.data() + 120, marker, 4);
  file.insert(file.end(), stream.begin(), stream.end());
  file.insert(file.end(), 16, 0);  // what follows the data: never reached
  return file;
}

// A PKLITE COM program: a jump over the copyright text, "PKLI" at 46 with
// the version at 44, the marker at 120 and the stream from 124.
inline constexpr size_t kPkliteComStart = 124;
inline std::vector<uint8_t> pklite_com(const std::vector<uint8_t>& stream, uint16_t version) {
  std::vector<uint8_t> file(kPkliteComStart, 0x90);
  file[0] = 0xE9;
  put16(file, 44, version);
  std::memcpy(file.data() + 46, "PKLI", 4);
  const uint8_t marker[] = {0x0A, 0x0B, 0x0C, 0x0D};
  std::memcpy(file.data() + 120, marker, 4);
  file.insert(file.end(), stream.begin(), stream.end());
  file.insert(file.end(), 16, 0);
  return file;
}

// The file written to a temporary path and opened, for the expansion from
// a host file (closed and removed with the object).
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    path_ = fs::temp_directory_path() /
            ("veltra_unpack_" + std::to_string(::getpid()) + "_" + std::to_string(++count_));
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(host::openFile(path_.c_str(), host::Access::kRead, host::Share::kDenyNone,
                             host::Create::kOpenExisting, &handle_),
              host::kOk);
    EXPECT_EQ(host::wholeFile(handle_, &source_), host::kOk);
  }
  ~TempFile() {
    host::closeFile(handle_);
    fs::remove(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const host::ByteSource& source() const { return source_; }

 private:
  static inline int count_ = 0;
  fs::path path_;
  host::FileHandle handle_ = -1;
  host::ByteSource source_;
};

inline host::ByteSource source(const std::vector<uint8_t>& file) {
  return host::memoryBytes(file.data(), file.size());
}

// The head copy the reader keeps: the first 2048 bytes at most.
inline size_t head_count(const std::vector<uint8_t>& file) {
  return std::min<size_t>(file.size(), 2048);
}

// ------------------------------------------------------------ checks
using Expander = Expansion (*)(const uint8_t*, size_t, const host::ByteSource&, const ExpandSink&);

// The file expands to image when it is read from a host file (long enough
// for the input buffer to be refilled).
inline void expect_expands_from_file(Expander expand, const std::vector<uint8_t>& file,
                                     const std::vector<uint8_t>& image) {
  ASSERT_GT(file.size(), 2 * 8192u);
  TempFile on_disk(file);
  Collector c;
  EXPECT_EQ(expand(file.data(), head_count(file), on_disk.source(), c.sink()), Expansion::kEndCode);
  EXPECT_TRUE(c.image == image);
}

// After an expansion that hostile data ended: the windows agree, the tail
// was searched, and the image is `expanded`, or when that is empty a
// prefix of `whole` longer than `least` bytes.
inline void expect_searched_until_the_end(const Collector& c, const std::vector<uint8_t>& expanded,
                                          const std::vector<uint8_t>& whole, size_t least) {
  EXPECT_TRUE(c.agree);
  ASSERT_FALSE(c.calls.empty());
  EXPECT_EQ(c.calls.back().kind, 't');
  if (!expanded.empty()) {
    EXPECT_EQ(c.image, expanded);
    return;
  }
  ASSERT_LT(c.image.size(), whole.size());
  EXPECT_GT(c.image.size(), least);
  EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), whole.begin()));
}

// ------------------------------------------------------------ samples
inline const fs::path kSamples =
    fs::path(VELTRA_SOURCE_DIR) / ".." / "shared" / "oracles" / "packed";

inline std::vector<uint8_t> read_sample(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace scan::unpack_test
