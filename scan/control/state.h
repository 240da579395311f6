// The process-wide state of one scan run: option settings, the targets,
// the counters, the report stream, and the seams through which program
// control calls the parts built above it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace scan {

// The banner line; the report header uses its name-and-version part.
inline constexpr const char* kBanner =
    "SCAN version 2.00  Copyright Veltra, virus scanner for DOS-era software\n";
// The name the program calls itself in messages.
inline constexpr const char* kProgramName = "SCAN";
// The name the staleness warning gives.
inline constexpr const char* kStaleName = "SHIELDSC";

// Option settings (set by the command line, read everywhere).
struct Options {
  bool pause = true;               // screen pause; /NOPAUSE and /D switch it off
  bool deleteInfected = false;     // /D
  bool expiryWarning = true;       // /NOEXPIRE clears
  bool breaks = true;              // Ctrl-C handling; /NOBREAK clears
  bool many = false;               // /MANY
  bool showDate = false;           // /SHOWDATE
  bool bootManager = false;        // /BMP
  bool subdirectories = false;     // /SUB
  int allDrives = 0;               // /ADx: bit 1 local, bit 2 network; 0 without /AD
  bool allFiles = false;           // /A
  bool bell = false;               // /BELL
  bool compressedEntries = false;  // /CE
  bool extraClass = false;         // /X
  bool details = false;            // /DETAILS
  bool logDate = false;            // /DATE
  bool maintenance = false;        // /MAINT
  bool lzexe = true;               // /NLZ clears
  bool pklite = true;              // /NPKL clears
  bool memoryCheck = true;         // /NOMEM clears (memory is never scanned)
  bool quiet = false;              // /QUIET
  bool showSkipped = false;        // /S
  // Read sizes of the file scan (/FAST makes them smaller).
  int headSize = 0x1800;
  int tailSize = 0x1800;
  int smallFileLimit = 0x3000;
  // /E name endings, newest first.
  std::vector<std::string> extensions;
  // The open /EXT file and its name as given.
  FILE* extFile = nullptr;
  std::string extFileName;
  bool history = false;  // the report stream came from /HISTORY
  // The first of /AF /RF /AG /AV /RG /RV accepted, as typed.
  std::string exclusiveOption;
  // /AG, /AV or /CERTIFY exception file.
  std::string exceptionFile;
  // Validation-file options and the one file they share.
  bool addFile = false;       // /AF
  bool checkFile = false;     // /CF
  bool removeFile = false;    // /RF
  bool checkFileCcf = false;  // /CCF
  std::string validationFile;
  std::string validationFileOption;  // the option that named it, as typed
  bool addValidation = false;        // /AV
  bool addRecovery = false;          // /AG
  bool removeValidation = false;     // /RV
  bool removeRecovery = false;       // /RG
  bool checkRecovery = false;        // /CG
  bool checkValidation = false;      // /CV
  bool certify = false;              // /CERTIFY
  bool fullReadOption = false;       // /SWF
  bool readOnlyUpdate = false;       // /RO
  // Derived after parsing (derive_settings).
  bool validationWrite = false;
  bool recoveryMode = false;
  bool validationFileMode = false;
  bool fullRead = false;
};

// Counters of a run (directories and files seen are per target).
struct Counters {
  long directories = 0;
  long filesSeen = 0;
  long filesOpened = 0;
  long infectedFiles = 0;
  long viruses = 0;
  long modifiedFiles = 0;
  long uncertified = 0;
  long notScanned = 0;  // files and directories that could not be scanned
  bool fileInfected = false;  // the current file was reported infected
  bool fileModified = false;  // the current file was reported modified
  bool validationAdded = false;
  bool validationRemoved = false;
};

// The kind of a scanned target, for its summary.
enum class TargetKind { kDrive, kDirectory, kFile };

// Calls into the parts above program control; main sets them, and each has
// a default that does no harm.
struct Seams {
  // Parses the arguments into options() and targets() (prints, fatal and
  // usage as the command line requires).
  void (*parseCommandLine)(int argc, char** argv);
  // Builds the virus list; returns the object-class mask.
  uint32_t (*prepareSignatures)();
  // Opens and reads the named validation file; finishes it at the end.
  void (*openValidationFile)();
  void (*finishValidationFile)();
  // Scans one target (the drive text "C:" under /AD); returns its kind.
  TargetKind (*scanTarget)(const char* target);
  // The self-check of the program file (the program itself checks its
  // record; a program built without one, such as a test, passes).
  bool (*programFileIntact)();
};

struct RunState {
  Options options;
  Counters counters;
  std::vector<std::string> targets;    // at most kMaxTargets, in command-line order
  std::vector<std::string> arguments;  // the command line after the program name
  uint32_t objectClassMask = 0;
  FILE* report = nullptr;  // report or history stream
  std::string reportName;
  bool longCurrentDirectory = false;  // the start directory is longer than kMaxCurrentPath
  Seams seams{};
};

RunState& run_state();
inline Options& options() {
  return run_state().options;
}
inline Counters& counters() {
  return run_state().counters;
}

// Object classes of the signature entries that need the boot areas.
inline constexpr uint32_t kClassBootSector = 0x80000;
inline constexpr uint32_t kClassPartitionTable = 0x40000;

// The seams' defaults.
TargetKind scan_target_default(const char* target);

}  // namespace scan
