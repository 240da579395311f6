// The internal error report and the revision texts of the modules it names.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"

namespace sv {
namespace {

struct ModuleRevision {
  const char* module;
  const char* revision;
};
// moduleRevision looks modules up here by exact name.
constexpr ModuleRevision kRevisions[] = {
    {"sv", "$Revision: 2.0 $"},       {"sv_futil", "$Revision: 2.0 $"},
    {"sv_work", "$Revision: 2.0 $"},  {"sv_ui", "$Revision: 2.0 $"},
    {"sv_touch", "$Revision: 2.0 $"},
};

// This flag is cleared when a report ends, so a later internal error is reported again.
std::atomic<bool> internalErrorShowing{false};

}  // namespace

void internalError(ScanJob& job, int code, const char* module, int location, int status,
                   const char* revision) {
  // A report whose own texts are missing would report itself again.
  if (internalErrorShowing.exchange(true)) return;
  const char* slash = std::strrchr(module, '/');
  const char* backslash = std::strrchr(module, '\\');
  // The name is the part after the last slash or backslash; the furthest pointer wins, so "a/b\c"
  // gives "c".
  const char* name = std::max({module, slash == nullptr ? module : slash + 1,
                               backslash == nullptr ? module : backslash + 1});
  clearLine(job);
  showMessage(job, kMsgErrorReport);
  newLine(job);
  showMessage(job, kMsgErrorCode, {&code});
  newLine(job);
  showMessage(job, kMsgErrorContact);
  newLine(job);
  showMessage(job, kMsgErrorSource, {name, &location, &status, revision});
  newLine(job);
  internalErrorShowing = false;
}

const char* moduleRevision(const char* module) {
  for (const ModuleRevision& row : kRevisions) {
    if (std::strcmp(row.module, module) == 0) return row.revision;
  }
  // An unknown module gets an empty revision text.
  return "";
}

}  // namespace sv
