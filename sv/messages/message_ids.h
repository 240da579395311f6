// Names of the message numbers sv's code shows or tests.  A message file
// addresses texts by these numbers, so they never change.  Each name is
// checked at compile time against the built-in text table.
#pragma once

#include <cstdint>

#include "sv/messages/texts.h"

namespace sv {

// A message number with a built-in text; a number without one does not compile.
class MessageId {
 public:
  // Reaching the throw in a consteval constructor makes the constant evaluation fail, so a number
  // with no built-in text stops the build.
  consteval explicit MessageId(uint16_t number) : number_(number) {
    if (!hasBuiltinMessage(number)) throw "message number without a built-in text";
  }
  // The implicit conversion lets ids stand wherever a plain number is used, as in kResultMessages
  // and switch-free comparisons.
  constexpr operator uint16_t() const { return number_; }

 private:
  uint16_t number_;
};

// In a usage list (ScanJob::usageMessages) this number waits for a key
// instead of showing a message.
inline constexpr uint16_t kUsageWaitKey = 18;

inline constexpr MessageId kMsgOptionsHeading{225};
inline constexpr MessageId kMsgUsage{400};
inline constexpr MessageId kMsgVirusFound{1001};
inline constexpr MessageId kMsgElapsed{1002};
inline constexpr MessageId kMsgLogicalBootUnreadable{1003};
inline constexpr MessageId kMsgMasterBootRecord{1004};  // 1005, 1006: the next two areas
// waitKey shows this line and then flushes it, so it appears before the wait.
inline constexpr MessageId kMsgPressAnyKey{1007};
inline constexpr MessageId kMsgAnalysed{1008};
inline constexpr MessageId kMsgScanned{1009};
inline constexpr MessageId kMsgInfected{1010};
inline constexpr MessageId kMsgCleaned{1011};
inline constexpr MessageId kMsgMasterBootCount{1012};
inline constexpr MessageId kMsgMasterBootInfected{1013};
inline constexpr MessageId kMsgBootSectorCount{1014};
inline constexpr MessageId kMsgBootSectorInfected{1015};
inline constexpr MessageId kMsgSelfCheck{1016};
inline constexpr MessageId kMsgSizeChanged{1019};
inline constexpr MessageId kMsgValidating{1020};
inline constexpr MessageId kMsgValidationOk{1021};
inline constexpr MessageId kMsgModified{1022};
inline constexpr MessageId kMsgLoadingData{1023};
// reportClasses gives this line kClassCorrupted.
inline constexpr MessageId kMsgNotExecutable{1024};
inline constexpr MessageId kMsgNotFound{1026};
inline constexpr MessageId kMsgModifiedCount{1027};
// When the alert option is on, this line is forwarded to the server whatever classes the server
// asked for.
inline constexpr MessageId kMsgDataVersion{1029};
inline constexpr MessageId kMsgValidationCreated{1030};
inline constexpr MessageId kMsgValidationUpdated{1031};
inline constexpr MessageId kMsgVirusListName{1032};
inline constexpr MessageId kMsgVirusRemoved{1033};
inline constexpr MessageId kMsgVirusTraces{1034};
inline constexpr MessageId kMsgRestored{1039};
inline constexpr MessageId kMsgNonCriticalErrors{1040};
inline constexpr MessageId kMsgLoadingOptions{1041};
inline constexpr MessageId kMsgPauseWarning{1042};
inline constexpr MessageId kMsgOrVariant{1043};
inline constexpr MessageId kMsgSearching{1044};
inline constexpr MessageId kMsgCannotConnect{1045};
inline constexpr MessageId kMsgFilesHeading{1046};
inline constexpr MessageId kMsgTooManyObjects{1047};
inline constexpr MessageId kMsgScanningFile{2001};
inline constexpr MessageId kMsgRestoringFile{2002};
inline constexpr MessageId kMsgObjectScanned{2010};
inline constexpr MessageId kMsgNoDateInformation{2011};
inline constexpr MessageId kMsgScanningObject{4001};
// This line gets only kClassSummary, and writeReport frames it with blank lines.
inline constexpr MessageId kMsgSummary{4003};
inline constexpr MessageId kMsgNoLabel{5001};
// 9001 to 9004 are shown in order by internalError. 9002 takes the code, and 9004 takes the module
// name, location, status and revision.
inline constexpr MessageId kMsgErrorReport{9001};
inline constexpr MessageId kMsgErrorCode{9002};
inline constexpr MessageId kMsgErrorContact{9003};
inline constexpr MessageId kMsgErrorSource{9004};
inline constexpr MessageId kMsgInvalidOption{9005};
inline constexpr MessageId kMsgUsedIncorrectly{9006};
inline constexpr MessageId kMsgFileNotFound{9007};
inline constexpr MessageId kMsgPathNotFound{9008};
inline constexpr MessageId kMsgWriteDenied{9009};
inline constexpr MessageId kMsgIncompatible{9010};
inline constexpr MessageId kMsgNeedsArgument{9011};
inline constexpr MessageId kMsgOptionMisused{9012};
inline constexpr MessageId kMsgAccessDenied{9013};
inline constexpr MessageId kMsgNoCleanData{9051};
inline constexpr MessageId kMsgNoRemover{9052};
inline constexpr MessageId kMsgNotRemoved{9053};
// Every number from 9000 to 9999 is treated as an error line by the display routine.
inline constexpr MessageId kMsgErrorBase{9100};  // error code c below 1000 is message 9100 + c
inline constexpr MessageId kMsgNoNetwork{9109};
inline constexpr MessageId kMsgCannotAccessDisk{9116};
inline constexpr MessageId kMsgTerminated{9200};
inline constexpr MessageId kMsgReadDenied{9300};
// This line is shown after the report has been closed, so it reaches only the console and the
// server.
inline constexpr MessageId kMsgReportWriteError{9301};
inline constexpr MessageId kMsgWriteProtected{9302};
// This line is both an error and a modified line for the report classes.
inline constexpr MessageId kMsgDamagedValidation{9303};
inline constexpr MessageId kMsgDiskBootUnreadable{9304};
inline constexpr MessageId kMsgDataDamaged{9305};
inline constexpr MessageId kMsgPathTooLong{9306};
inline constexpr MessageId kMsgNotOnDrive{9307};
inline constexpr MessageId kMsgNotRestored{9308};
inline constexpr MessageId kMsgTooLargeForCode{9309};
inline constexpr MessageId kMsgValidationInUse{9310};
inline constexpr MessageId kMsgOtherFileSystem{9311};

}  // namespace sv
