// Messages and console output of sv: the numbered message store, the display
// routine, line primitives, paging, the report file and the output routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>

#include "sv/core/job.h"
#include "sv/data/tree_format.h"
#include "sv/messages/message_ids.h"

namespace sv {

// ------------------------------------------------------------ the store
// 0 file used (or marked as not to be used), -1 no usable message file.
int loadMessageFile(ScanJob& job);
int messageIndex(uint16_t number);         // index in the table, or -1
const char* messageText(uint16_t number);  // none when absent or not in memory
// Puts the built-in texts back (tests load several message files in one process).
void resetMessageTexts();

// ------------------------------------------------------------- display
// The display routine installed in job.display.
int displayMessage(ScanJob& job, const MessageRequest& request);
// Builds a request and hands it to job.display.  Arguments as in MessageRequest.
int showMessage(ScanJob& job, uint16_t number, std::initializer_list<const void*> arguments = {},
                uint16_t flags = 0);

void newLine(ScanJob& job);
void clearLine(ScanJob& job);
void carriageReturn(ScanJob& job);
// "Please press any key to continue..." stop; returns early on a stop request.
void waitKey(ScanJob& job, int wantedKey);

// Shortens path for showing after a fixed text of textLength characters.
void shortenPath(const char* path, size_t textLength, char* out, size_t outSize);
// "Sun Dec 13 15:32:04 2026" (no new line).
void formatDateTime(time_t time, char* out, size_t outSize);
// Three new lines, banner, date and time, two new lines.
void writeReportHeader(ScanJob& job);
extern const char* const kBanner;  // "SV version 2.00 ..."

// ---------------------------------------------------- output routines
// module: "sv", "sv_futil", "sv_work", "sv_ui" or "sv_touch"; revision: that
// module's revision text, from moduleRevision(module).
void internalError(ScanJob& job, int code, const char* module, int location, int status,
                   const char* revision);
const char* moduleRevision(const char* module);
// clear line, the message, new line.  A message below 1000 is shown as
// message 9100 + its number, as is an exit status.
void showError(ScanJob& job, MessageId message);
void showError(ScanJob& job, ExitStatus status);
// The message that says why a tree file could not be opened (file not
// found, damaged data, access denied, cannot be written); none for the
// other results.
std::optional<MessageId> treeOpenMessage(TreeResult result);
void showDriveError(ScanJob& job, int drive, uint16_t message);
void showDriveError(ScanJob& job, const char* name, uint16_t message);  // "X:" as typed
void showTerminated(ScanJob& job, int signal);
void showPathError(ScanJob& job, uint16_t message, const FileRecord& file);
void showMessageText(ScanJob& job, MessageId message, const char* text);
void showMessageDate(ScanJob& job, uint16_t message, const void* a, const void* b, time_t time);
void showValidationState(ScanJob& job, const char* path, int state);
void showProgress(ScanJob& job, const FileRecord* file);
void showVirusFound(ScanJob& job, const FileRecord* file, uint16_t virusId);
void showNotExecutable(ScanJob& job);
void showObjectSummary(ScanJob& job);
void listVirusNames(ScanJob& job);

}  // namespace sv
