// The message file of sv (veltra.msg), format version 2.
#include <algorithm>
#include <cstring>

#include "host/bytes.h"
#include "sv/messages/format.h"
#include "sv/messages/msgformat.h"
#include "sv/messages/texts.h"
#include "tools/msgfile/msgfile.h"

namespace msgfile {
namespace {

constexpr char kHeaderTag[] = "Veltra SV messages";

// A linear search of the built-in table. It returns null when sv defines no message with this
// number.
const sv::BuiltinMessage* builtin(uint32_t number) {
  for (const sv::BuiltinMessage& message : sv::kBuiltinMessages) {
    if (message.number == number) return &message;
  }
  return nullptr;
}

// Writes the low byte, then the high byte. Message numbers up to 65535 from the parser fit without
// loss.
void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// Only an overlong text is an error. Unknown numbers, and texts whose conversions differ from the
// built-in text, are written anyway with a warning. A NUL byte would cut the c_str comparison
// short, so it is warned about too.
bool checkMessage(const Source& source, const Message& message, Diagnostics& diagnostics) {
  if (message.text.size() > sv::kMaxMessageText) {
    diagnostics.error(source, message.line,
                      "message " + std::to_string(message.number) + " is longer than " +
                          std::to_string(sv::kMaxMessageText) + " bytes");
    return false;
  }
  const sv::BuiltinMessage* known = builtin(message.number);
  if (known == nullptr) {
    diagnostics.warning(source, message.line,
                        "sv has no message " + std::to_string(message.number) + "; it skips it");
  } else if (message.text.find('\0') != std::string::npos ||
             !sv::sameConversions(known->text, message.text.c_str())) {
    diagnostics.warning(source, message.line,
                        "message " + std::to_string(message.number) +
                            " does not take its arguments like the built-in text; sv keeps "
                            "the built-in text");
  }
  return true;
}

// Reads a text line of the file like the program does (at most 511 bytes).
std::string readLine(const std::string& bytes, size_t& at) {
  size_t start = at;
  // Stops after '\n', which stays in the result, or after sv::kMessageLineLimit - 1 bytes. A
  // longer line's remainder starts the next read.
  while (at < bytes.size() && at - start < sv::kMessageLineLimit - 1) {
    if (bytes[at++] == '\n') break;
  }
  return bytes.substr(start, at - start);
}

}  // namespace

bool compileSv(const Source& source, std::string& out, Diagnostics& diagnostics) {
  bool ok = true;
  // The title plus its newline must fit in one readLine; for example, 510 bytes of title and the
  // '\n' make the 511 bytes readLine takes.
  if (source.title.find_first_of("\r\n") != std::string::npos ||
      source.title.size() > sv::kMessageLineLimit - 2) {
    diagnostics.error(source, 1, "the title must be one line of at most 510 bytes");
    ok = false;
  }
  // The check is evaluated before "&& ok", so every message is checked and all diagnostics are
  // collected.
  for (const Message& message : source.messages)
    ok = checkMessage(source, message, diagnostics) && ok;
  if (!ok) return false;
  // Layout: the marker line, the title line, byte sv::kMessageFillerEnd, a header of
  // sv::kMessageHeaderSize bytes, then records of little-endian number, little-endian length and
  // scrambled text.
  out = source.disabled ? sv::kMessageFileDisabled : sv::kMessageFileMarker;
  out += "\n" + source.title + "\n";
  out += static_cast<char>(sv::kMessageFillerEnd);
  std::string header(sv::kMessageHeaderSize, '\0');
  // The tag is copied without its terminating NUL, and the rest of the header stays zero.
  std::memcpy(header.data(), kHeaderTag, sizeof(kHeaderTag) - 1);
  header[sv::kMessageVersionOffset] = static_cast<char>(sv::kMessageVersion);
  out += header;
  for (const Message& message : source.messages) {
    put16(out, message.number);
    put16(out, static_cast<uint32_t>(message.text.size()));
    std::string text = message.text;
    sv::scrambleMessageText(reinterpret_cast<uint8_t*>(text.data()), text.size());
    out += text;
  }
  return true;
}

bool decompileSv(const std::string& bytes, Source& source, std::string& error) {
  size_t at = 0;
  std::string first = readLine(bytes, at);
  while (!first.empty() && static_cast<unsigned char>(first.back()) <= 32) first.pop_back();
  source.disabled = first.find(sv::kMessageFileDisabled) != std::string::npos;
  if (first.find(sv::kMessageFileMarker) == std::string::npos) {
    error = "not an sv message file (no \"" + std::string(sv::kMessageFileMarker) + "\" on line 1)";
    return false;
  }
  source.title = readLine(bytes, at);
  while (!source.title.empty() && (source.title.back() == '\n' || source.title.back() == '\r')) {
    source.title.pop_back();
  }
  // The filler byte may lie up to sv::kMessageFillerLimit - 1 bytes after the title line.
  // compileSv puts it directly after, at distance 0.
  size_t fillerEnd = bytes.find(static_cast<char>(sv::kMessageFillerEnd), at);
  if (fillerEnd == std::string::npos || fillerEnd - at >= sv::kMessageFillerLimit) {
    error = "no byte 26 within 512 bytes after line 2";
    return false;
  }
  host::ByteCursor in(host::memoryBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  in.seek(fillerEnd + 1);
  const uint8_t* header = in.span(sv::kMessageHeaderSize);
  // Only the version is checked; the tag bytes are not compared.
  if (header == nullptr || host::le16(header + sv::kMessageVersionOffset) != sv::kMessageVersion) {
    error = "header missing or not version 2";
    return false;
  }
  while (in.more()) {
    const uint64_t recordAt = in.position();
    // Unlike scan's records, number and length here are unsigned, so any value is accepted and
    // only a short record fails.
    const uint16_t number = in.u16();
    const uint16_t length = in.u16();
    const uint8_t* text = in.span(length);
    if (text == nullptr) {
      error = "record at offset " + std::to_string(recordAt) + " runs past the end of the file";
      return false;
    }
    Message message{number, std::string(reinterpret_cast<const char*>(text), length), 0};
    sv::scrambleMessageText(reinterpret_cast<uint8_t*>(message.text.data()), message.text.size());
    source.messages.push_back(message);
  }
  source.format = "sv";
  return true;
}

}  // namespace msgfile
