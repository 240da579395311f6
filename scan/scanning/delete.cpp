// Deleting an infected file after asking: overwritten with 0xC3 first so its
// code cannot be recovered, unless an entry asks for a plain deletion or the
// file has other names that the overwrite would wipe too.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "scan/control/output.h"
#include "scan/scanning/scanning.h"
#include "scan/signatures/signature_format.h"

namespace scan {
namespace {

enum class Answer { kYes, kNo };

// Asks until a key decides; q, Ctrl-C and s end the program.  The end of
// piped input answers no: nobody asked for an unattended deletion.
Answer askDeletion(int question, const char* name) {
  for (;;) {
    set_pager(kPagerStart);
    print(get_message(question), name);
    int key = get_answer_key();
    if ((key == '\r' || key == '\n') && key_input_ended()) key = 'n';
    if (key == '\r' || key == '\n' || key == 'y') {
      print("%s", get_message(kMsgYes));
      return Answer::kYes;
    }
    if (key == 'n') {
      print("%s", get_message(kMsgNo));
      return Answer::kNo;
    }
    if (key == 'q' || key == kKeyCtrlC) {
      print("%s", get_message(kMsgDeleteQuit));
      terminate(kExitClean);
    }
    if (key == 's') {
      print("%s", get_message(kMsgDeleteStop));
      terminate(kExitClean);
    }
    print("%s", get_message(kMsgDeleteHelp));
  }
}

void complain(int message, const char* name) {
  print(get_message(message), name);
  page_line();
}

// Size to overwrite: the file's end, 2048 when it cannot be found, at least 1.
uint64_t overwriteSize(host::FileHandle handle, const char* name) {
  uint64_t size = kOverwriteSizeUnknown;
  if (host::seekFile(handle, 0, host::Seek::kEnd, &size) != host::kOk) {
    complain(kMsgCannotSeek, name);
    size = kOverwriteSizeUnknown;
  }
  return std::max<uint64_t>(size, 1);
}

bool isCommandCom(const char* name) {
  return strcasecmp(name, "COMMAND.COM") == 0;
}

}  // namespace

bool overwrite_file(const char* path, const char* name, uint8_t* buffer, size_t bufferSize) {
  host::FileHandle handle = -1;
  if (host::openFile(path, host::Access::kReadWrite, host::Share::kDenyReadWrite,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    complain(kMsgCannotReopen, name);
    return false;
  }
  uint64_t size = overwriteSize(handle, name);
  if (host::seekFile(handle, 0, host::Seek::kBegin) != host::kOk) {
    complain(kMsgCannotSeek, name);
    host::closeFile(handle);
    return false;
  }
  std::memset(buffer, kOverwriteByte, bufferSize);
  for (uint64_t done = 0; done < size;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, bufferSize));
    size_t written = 0;
    if (host::writeFile(handle, buffer, piece, &written) != host::kOk || written != piece) {
      complain(kMsgCannotOverwrite, name);
      break;
    }
    done += piece;
  }
  if (host::closeFile(handle) != host::kOk) fatal(get_message(kMsgCannotWrite), name);
  return true;
}

void delete_infected_file(const char* name, uint8_t* buffer, size_t bufferSize) {
  const WalkState& walk = walk_state();
  std::string path(walk.path, walk.length);
  path += name;
  current_file().deletionAsked = true;
  host::EntryIdentity identity;
  bool linked = host::queryIdentity(path.c_str(), &identity) == host::kOk && identity.links > 1;
  bool wipe = (current_file().reportedFlags & sigflag::kDeleteOnly) == 0 && !linked;
  if (isCommandCom(name)) print(get_message(kMsgDeleteCommand), name);
  if (askDeletion(wipe ? kMsgAskOverwrite : kMsgAskDelete, name) == Answer::kNo) return;
  host::PathInfo info;
  if (host::queryPathInfo(path.c_str(), &info) == host::kOk &&
      (info.attributes & host::kAttrReadOnly) != 0) {
    info.attributes &= ~uint32_t{host::kAttrReadOnly};
    info.lastWrite = info.lastAccess = host::FileTime{};
    host::setPathInfo(path.c_str(), info);
  }
  if (wipe && !overwrite_file(path.c_str(), name, buffer, bufferSize)) return;
  if (host::deleteFile(path.c_str()) != host::kOk) complain(kMsgCannotDelete, name);
}

}  // namespace scan
