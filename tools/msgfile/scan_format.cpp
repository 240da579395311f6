// The message file of scan (VELTRA.MSG, "1.00"): the same preamble as the
// loader reads, then records of number, length and enciphered text.
#include <cstdint>

#include "host/bytes.h"

#include "scan/messages/message_ids.h"
#include "scan/messages/messages.h"
#include "scan/messages/msgfile_format.h"
#include "scan/messages/texts.h"
#include "tools/msgfile/msgfile.h"

namespace msgfile {
namespace {

// Record numbers are signed 16-bit.
constexpr uint32_t kMaxRecordNumber = 32767;

void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// Errors stop compilation. Warnings mark messages that are still written but that scan will not
// use in place of its own text. A NUL byte would cut the c_str comparison short, so a text
// containing one is warned about the same way.
bool checkMessage(const Source& source, const Message& message, Diagnostics& diagnostics) {
  std::string number = std::to_string(message.number);
  if (message.number > kMaxRecordNumber) {
    diagnostics.error(source, message.line, "message number " + number + " is above 32767");
    return false;
  }
  if (message.text.size() > scan::kMaxMessageText) {
    diagnostics.error(source, message.line,
                      "message " + number + " is longer than " +
                          std::to_string(scan::kMaxMessageText) + " bytes");
    return false;
  }
  // Numbers at or above scan::kMessageSlots still pass the 32767 limit and are written to the
  // file.
  if (message.number >= static_cast<uint32_t>(scan::kMessageSlots)) {
    diagnostics.warning(source, message.line, "scan has no message " + number + "; it skips it");
  } else if (message.text.find('\0') != std::string::npos ||
             !scan::same_conversions(scan::builtinText(static_cast<int>(message.number)),
                                     message.text.c_str())) {
    diagnostics.warning(source, message.line,
                        "message " + number +
                            " does not take its arguments like the built-in text; scan keeps "
                            "the built-in text");
  }
  return true;
}

// A text line as the loader reads it: at most 1023 bytes, through '\n'.
std::string readLine(const std::string& bytes, size_t& at) {
  size_t start = at;
  // Stops after the first '\n', which stays in the result, or after scan::kMaxMessageText bytes. A
  // longer line is split, and its remainder becomes the start of the next read.
  while (at < bytes.size() && at - start < scan::kMaxMessageText) {
    if (bytes[at++] == '\n') break;
  }
  return bytes.substr(start, at - start);
}

}  // namespace

bool compileScan(const Source& source, std::string& out, Diagnostics& diagnostics) {
  bool ok = true;
  if (source.title.find_first_of("\r\n") != std::string::npos ||
      source.title.size() + 1 > scan::kMaxMessageText) {
    diagnostics.error(source, 1, "the title must be one line of at most 1022 bytes");
    ok = false;
  }
  // The check is evaluated before "&& ok", so every message is checked and all diagnostics are
  // collected, not only the first.
  for (const Message& message : source.messages)
    ok = checkMessage(source, message, diagnostics) && ok;
  if (!ok) return false;
  // Layout: the marker line, the title line, byte scan::kMessageFillerEnd, then records of
  // little-endian number, little-endian length and enciphered text.
  out = source.disabled ? scan::kMessageFileDisabled : scan::kMessageFileMarker;
  out += "\n" + source.title + "\n";
  out += static_cast<char>(scan::kMessageFillerEnd);
  for (const Message& message : source.messages) {
    put16(out, message.number);
    put16(out, static_cast<uint32_t>(message.text.size()));
    std::string text = message.text;
    scan::cipherMessageText(reinterpret_cast<uint8_t*>(text.data()), text.size());
    out += text;
  }
  return true;
}

bool decompileScan(const std::string& bytes, Source& source, std::string& error) {
  size_t at = 0;
  std::string first = readLine(bytes, at);
  while (!first.empty() && static_cast<unsigned char>(first.back()) <= 32) first.pop_back();
  source.disabled = first.find(scan::kMessageFileDisabled) != std::string::npos;
  if (first.find(scan::kMessageFileMarker) == std::string::npos) {
    error =
        "not a scan message file (no \"" + std::string(scan::kMessageFileMarker) + "\" on line 1)";
    return false;
  }
  source.title = readLine(bytes, at);
  while (!source.title.empty() && (source.title.back() == '\n' || source.title.back() == '\r')) {
    source.title.pop_back();
  }
  // The filler byte may sit up to scan::kMessageFillerLimit - 1 bytes past the title line.
  // compileScan writes it immediately after, at distance 0.
  size_t fillerEnd = bytes.find(static_cast<char>(scan::kMessageFillerEnd), at);
  if (fillerEnd == std::string::npos || fillerEnd - at >= scan::kMessageFillerLimit) {
    error = "no byte 26 within 1024 bytes after line 2";
    return false;
  }
  host::ByteCursor in(host::memoryBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  in.seek(fillerEnd + 1);
  while (in.more()) {
    const uint64_t recordAt = in.position();
    // Number and length are signed 16-bit.
    const auto number = static_cast<int16_t>(in.u16());
    // A negative length yields no span and is reported as a record running past the end, like a
    // short record. Because the length is checked before the number, a truncated record with a
    // negative number reports the truncation.
    const auto length = static_cast<int16_t>(in.u16());
    const uint8_t* text = length >= 0 ? in.span(static_cast<size_t>(length)) : nullptr;
    if (text == nullptr) {
      error = "record at offset " + std::to_string(recordAt) + " runs past the end of the file";
      return false;
    }
    if (number < 0) {
      error = "record at offset " + std::to_string(recordAt) + " has a negative number";
      return false;
    }
    Message message{static_cast<uint32_t>(number),
                    std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)), 0};
    scan::cipherMessageText(reinterpret_cast<uint8_t*>(message.text.data()), message.text.size());
    source.messages.push_back(message);
  }
  // The format is set only when the whole file decoded.
  source.format = "scan";
  return true;
}

}  // namespace msgfile
