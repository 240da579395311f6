// Command-line parser, option lookup, usage screen and option errors.
//
// Arguments are taken one by one: "/NAME" or "-NAME" is an option (case does
// not matter, no abbreviations), an argument beginning with "?" and the word
// "--help" ask for help,
// anything else is an object.  On Linux an argument that begins with "/" and
// is no option name is a Linux path when it names something (hostPathObject)
// or, as an option's file, when its first component is an existing host
// directory (in its DOS form when a drive holds it).  /LOAD files are
// read after the other arguments and their words handled the same way.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sv/control/options.h"
#include "host/host.h"
#include "sv/messages/console.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"

namespace sv {

namespace {

// Parse results.
constexpr int kNoArguments = -1;
constexpr int kNoTable = -2;
constexpr int kMissingArgument = -3;
constexpr int kUnknownOption = -4;
constexpr int kIncompatible = -5;
constexpr int kCannotOpen = -6;
constexpr int kSelfReference = -7;
constexpr int kNoMemory = -10;
constexpr int kBadFlagWord = -11;
constexpr int kTooManyObjects = -12;
constexpr int kRemoteLoad = -13;  // /LOAD sent by the server

// State of one parse: the options file being read and the words taken so far.
struct ParseState {
  ScanJob& job;
  bool fromFile = false;            // echo option words
  bool fileLoaded = false;          // an options file was read: end the echoed line
  size_t fileWords = 0;             // words taken from options files (whole run)
  char fileName[kPathBuffer] = {};  // options file being processed, "" none
};

// What every Linux user types first; the same as /?.
constexpr char kLongHelp[] = "--help";

bool isOptionStart(const char* text) {
  return text[0] == '/' || text[0] == '-';
}

bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) !=
        std::toupper(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

// Whole-name match of text against the part of shown before its first blank.
bool nameMatches(const char* shown, const char* text) {
  size_t k = 0;
  for (; shown[k] != 0 && shown[k] != ' '; ++k) {
    if (std::toupper(static_cast<unsigned char>(shown[k])) !=
        std::toupper(static_cast<unsigned char>(text[k])))
      return false;
  }
  return text[k] == 0;
}

OptionEntry* lookupOption(ScanJob& job, const char* name) {
  return const_cast<OptionEntry*>(findOption(job, 0, name));
}

bool storedArgument(const char* argument) {
  return argument != nullptr && argument != kArgumentPlaceholder;
}

char* copyText(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// DOS paths are shown and normalised with backslashes; "C:/ARCHIVE" and
// "games/x.exe" mean the same as with backslashes.
void useBackslashes(char* text) {
  for (; *text != 0; ++text) {
    if (*text == '/') *text = '\\';
  }
}

// A Linux path typed as an object: true when it exists, or is a pattern or
// a path on a mapped drive in an existing directory (the scan reports a
// file there that is missing).  Anything else is an unknown option, so a
// mistyped path ends with the usage screen instead of a run that scans
// nothing.  The object stays a Linux path: the scan maps it to its drive,
// or reports that no drive holds it.
bool hostPathObject(const char* text, char* out, size_t outSize) {
  host::TypedPath typed = host::resolveTypedPath(text, out, outSize);
  if (typed == host::TypedPath::kExisting || typed == host::TypedPath::kPattern) return true;
  char dos[kPathBuffer];
  return typed == host::TypedPath::kInDirectory && host::dosPathOf(out, dos, sizeof dos) == host::kOk;
}

int addObject(ParseState& state, const char* text) {
  ScanJob& job = state.job;
  if (job.objectIndex >= kMaxObjects) {
    showMessage(job, kMsgTooManyObjects);
    newLine(job);
    return kTooManyObjects;
  }
  char* copy = copyText(text);
  if (copy == nullptr) return kNoMemory;
  job.objects[job.objectIndex++] = copy;
  job.objects[job.objectIndex] = nullptr;
  return 0;
}

// An object word, with backslashes; an object longer than a path is kept
// as typed (the scan reports it).  A relative path typed where no drive
// holds the working directory is the Linux path it names from there.
int takeObject(ParseState& state, const char* word) {
  char path[kPathBuffer];
  if (host::typedObjectPath(word, path, sizeof path)) return addObject(state, path);
  if (std::strlen(word) >= sizeof path) return addObject(state, word);
  std::memcpy(path, word, std::strlen(word) + 1);
  useBackslashes(path);
  return addObject(state, path);
}

// Stores the option's argument, the next word: none, or a word that begins
// with "/" or "-", is refused, except a Linux path that is no option name.
// Server names are kept as typed, file and directory names get backslashes.
// An argument that does not fit its 512-byte field is refused.
int takeArgument(ParseState& state, OptionEntry& entry, const char* word) {
  char text[kPathBuffer];
  bool present = word != nullptr && !isOptionStart(word);
  if (word != nullptr && word[0] == '/' && lookupOption(state.job, word + 1) == nullptr) {
    present = host::typedFileArgument(word, text, sizeof text);
  } else if (present) {
    size_t length = std::strlen(word);
    if (length >= kPathField) {
      showOptionError(state.job, nullptr, entry.name, 0);
      return kMissingArgument;
    }
    std::memcpy(text, word, length + 1);
    if (entry.bit != kOptAlert && entry.bit != kOptListen) useBackslashes(text);
  }
  if (!present) {
    showOptionError(state.job, nullptr, entry.name, kMsgNeedsArgument);
    return kMissingArgument;
  }
  char* copy = copyText(text);
  if (copy == nullptr) return kNoMemory;
  if (storedArgument(entry.argument)) std::free(const_cast<char*>(entry.argument));
  entry.argument = copy;
  return 0;
}

// One option word; *used is set when the next word was its argument.
int takeOption(ParseState& state, const char* word, const char* next, bool* used) {
  ScanJob& job = state.job;
  OptionEntry* entry = lookupOption(job, word + 1);
  if (entry == nullptr) {
    char path[kPathBuffer];
    if (word[0] == '/' && hostPathObject(word, path, sizeof path)) return addObject(state, path);
    showOptionError(job, word + 1, nullptr, 0);
    return kUnknownOption;
  }
  if (entry->flagWord > 1) return kBadFlagWord;
  uint32_t& flags = entry->flagWord == 0 ? job.optionFlags : job.optionFlags2;
  if ((flags & entry->conflicts) != 0) {
    showOptionError(job, nullptr, entry->name, kMsgIncompatible);
    return kIncompatible;
  }
  flags |= entry->bit;
  if (entry->argument == nullptr) return 0;
  *used = true;
  return takeArgument(state, *entry, next);
}

int processWords(ParseState& state, char* const* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char* word = words[i];
    int result = 0;
    if (isOptionStart(word) && !equalsIgnoringCase(word, kLongHelp)) {
      if (state.fromFile) {
        consoleWrite(word, std::strlen(word));
        consoleWrite(" ", 1);
      }
      bool used = false;
      result = takeOption(state, word, i + 1 < count ? words[i + 1] : nullptr, &used);
      if (used) ++i;
    } else if (word[0] == '?' || equalsIgnoringCase(word, kLongHelp)) {
      state.job.optionFlags |= kOptHelp;
    } else {
      result = takeObject(state, word);
    }
    if (result != 0) return result;
  }
  return 0;
}

// Blanks and control characters separate the words of an options file.
bool isSeparator(char byte) {
  return static_cast<unsigned char>(byte) <= 32;
}

// Splits data into words at every separator, at most limit words.
size_t splitWords(char* data, size_t length, char** words, size_t limit) {
  size_t count = 0;
  size_t i = 0;
  while (i < length && count < limit) {
    while (i < length && isSeparator(data[i])) data[i++] = 0;
    if (i == length) break;
    words[count++] = data + i;
    while (i < length && !isSeparator(data[i])) ++i;
    if (i < length) data[i++] = 0;
  }
  return count;
}

// Reads the named options file into the work buffer, at most one byte less
// than its size so the terminator fits; *length gets the bytes read.
// 0 or kCannotOpen.
int readOptionsFile(ScanJob& job, const char* name, size_t* length) {
  host::FileHandle handle = -1;
  if (host::openFile(name, host::Access::kRead, host::Share::kDenyNone, host::Create::kOpenExisting,
                     &handle) != host::kOk)
    return kCannotOpen;
  size_t room = job.workBufferSize > 0 ? job.workBufferSize - 1u : 0;
  size_t got = 0;
  if (host::readFile(handle, job.workBuffer, room, &got) != host::kOk || got > room) got = 0;
  host::closeFile(handle);
  job.workBuffer[got] = 0;
  *length = got;
  return 0;
}

// One pending /LOAD: checks, reads and processes the named file.
int loadOptionsFile(ParseState& state) {
  ScanJob& job = state.job;
  OptionEntry* entry = const_cast<OptionEntry*>(findOption(job, kOptLoad, nullptr));
  job.optionFlags &= ~kOptLoad;
  if (entry == nullptr || !storedArgument(entry->argument)) return 0;
  if (state.fromFile && equalsIgnoringCase(entry->argument, state.fileName)) {
    showOptionError(job, nullptr, entry->name, kMsgOptionMisused);
    return kSelfReference;
  }
  std::snprintf(state.fileName, sizeof state.fileName, "%s", entry->argument);
  std::free(const_cast<char*>(entry->argument));
  entry->argument = kArgumentPlaceholder;
  if (job.workBuffer == nullptr) return kNoMemory;
  size_t length = 0;
  if (readOptionsFile(job, state.fileName, &length) != 0) {
    showOptionError(job, nullptr, entry->name, kMsgFileNotFound);
    return kCannotOpen;
  }
  // A leading UTF-8 byte-order mark, as some editors write, is no word.
  static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  size_t start = 0;
  if (length >= sizeof kByteOrderMark &&
      std::memcmp(job.workBuffer, kByteOrderMark, sizeof kByteOrderMark) == 0)
    start = sizeof kByteOrderMark;
  char* words[kMaxOptionFileWords];
  size_t count = splitWords(reinterpret_cast<char*>(job.workBuffer) + start, length - start, words,
                            kMaxOptionFileWords - state.fileWords);
  state.fileWords += count;
  showMessage(job, kMsgLoadingOptions, {state.fileName});
  state.fromFile = true;
  state.fileLoaded = true;
  return processWords(state, words, count);
}

}  // namespace

const OptionEntry* findOption(const ScanJob& job, uint32_t bit, const char* name) {
  if (job.optionTable == nullptr) return nullptr;
  for (const OptionEntry* entry = job.optionTable; entry->name != nullptr; ++entry) {
    if (bit != 0 ? entry->bit == bit : (name != nullptr && nameMatches(entry->name, name)))
      return entry;
  }
  return nullptr;
}

int parseArguments(ScanJob& job, int argc, char** argv) {
  if (argc < 2 || argv == nullptr) return kNoArguments;
  if (job.optionTable == nullptr) {
    internalError(job, 0, "sv", 408, 0, moduleRevision("sv"));
    return kNoTable;
  }
  ParseState state{job};
  int result = processWords(state, argv + 1, static_cast<size_t>(argc - 1));
  while (result == 0 && (job.optionFlags & kOptLoad) != 0) result = loadOptionsFile(state);
  if (result == 0 && state.fileLoaded) newLine(job);
  return result;
}

namespace {

// The server's 002: the objects and every option but ALERT and LISTEN are
// forgotten; ALERT and LISTEN keep the server's name as their argument.
void resetForServer(ScanJob& job) {
  for (char*& object : job.objects) {
    std::free(object);
    object = nullptr;
  }
  job.objectIndex = 0;
  for (OptionEntry* entry = job.optionTable; entry->name != nullptr; ++entry) {
    if (storedArgument(entry->argument)) std::free(const_cast<char*>(entry->argument));
    if (entry->argument != nullptr) entry->argument = kArgumentPlaceholder;
    bool server = entry->flagWord == 0 && (entry->bit == kOptAlert || entry->bit == kOptListen);
    if (server && job.serverName != nullptr) {
      char* copy = copyText(job.serverName);
      if (copy != nullptr) entry->argument = copy;
    }
  }
  job.optionFlags = kOptAlert | kOptListen;
}

}  // namespace

int parseRemoteOptions(ScanJob& job, bool replace, int argc, char** argv) {
  if (job.optionTable == nullptr) return kNoTable;
  if (replace) resetForServer(job);
  uint32_t alert = job.optionFlags & kOptAlert;
  job.optionFlags &= ~uint32_t{kOptAlert};  // the parser's messages are not forwarded
  ParseState state{job};
  int result = processWords(state, argv + 1, static_cast<size_t>(argc - 1));
  if ((job.optionFlags & kOptLoad) != 0) {
    // The server does not choose files for sv to read options from.
    OptionEntry* entry = const_cast<OptionEntry*>(findOption(job, kOptLoad, nullptr));
    if (entry != nullptr && storedArgument(entry->argument)) {
      std::free(const_cast<char*>(entry->argument));
      entry->argument = kArgumentPlaceholder;
    }
    job.optionFlags &= ~uint32_t{kOptLoad};
    if (result == 0) result = kRemoteLoad;
  }
  job.optionFlags |= alert;
  return result;
}

void showOptionError(ScanJob& job, const char* unknownText, const char* optionName,
                     uint16_t detailMessage) {
  char text[kOptionTextField];  // longer texts are cut at 31 characters
  std::snprintf(text, sizeof text, "%s", unknownText != nullptr ? unknownText : optionName);
  newLine(job);
  showMessage(job, unknownText != nullptr ? kMsgInvalidOption : kMsgUsedIncorrectly, {text});
  if (detailMessage != 0) {
    newLine(job);
    showMessage(job, detailMessage);
  }
  waitKey(job, 0);
  newLine(job);
}

void usageScreen(ScanJob& job) {
  installBreakHandler(terminateHandler);
  job.runSemaphore.fetch_add(1);
  job.optionFlags |= kOptPause;
  if (job.usageMessages == nullptr) {
    internalError(job, 0, "sv", 172, 0, moduleRevision("sv"));
    return;
  }
  newLine(job);
  for (const uint16_t* number = job.usageMessages; *number != 0; ++number) {
    if (*number == kUsageWaitKey) {
      waitKey(job, 0);
    } else {
      showMessage(job, *number);
    }
  }
  if (job.optionTable == nullptr) return;
  newLine(job);
  showMessage(job, kMsgOptionsHeading);
  newLine(job);
  for (const OptionEntry* entry = job.optionTable; entry->name != nullptr; ++entry) {
    if (entry->helpMessage == 0) continue;
    char shown[32];
    std::snprintf(shown, sizeof shown, "/%-20s", entry->name);
    showMessage(job, entry->helpMessage, {shown});
    newLine(job);
  }
}

}  // namespace sv
