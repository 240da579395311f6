// The built-in message texts of sv, sorted by number.  A message file may
// replace them at start-up (store.cpp); the numbers never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

// One row of the built-in table. The texts wrap each printf conversion in carets together with its
// argument position, as ^1%s^ for the first argument and ^3%s^ for the third.
struct BuiltinMessage {
  uint16_t number;
  const char* text;
};

// Rows must stay unique and in ascending number order, because messageIndex halves the table; the
// assert below enforces this. The numbers group the messages: 105 to 400 are help lines, 1001
// onward scan output, 2001 onward progress and object lines, and 9001 onward errors. 9100 onward
// are also reached by error codes below 1000. A loaded translation is accepted only if its
// conversions match the text here.
inline constexpr BuiltinMessage kBuiltinMessages[] = {
    {105, "^1%s^Display this help screen."},
    {110, "^1%s^Store validation codes for all files into <filename>."},
    {115, "^1%s^Add validation code to executable files."},
    {116, "^1%s^Scan all network drives."},
    {117, "^1%s^Scan all local drives."},
    {125, "^1%s^Scan boot sector and master boot record only."},
    {126, "^1%s^Check validation codes stored in <filename> by /AF."},
    {127, "^1%s^Clean viruses from infected files and system areas."},
    {135, "^1%s^Check validation codes added to files by /AV."},
    {145, "^1%s^Scan standard extensions only."},
    {150, "^1%s^Save date and time of the current scan to the log file."},
    {155, "^1%s^Display date and time information from the log file."},
    {165, "^1%s^Delete infected files."},
    {170, "^1%s^Include corrupted files in /REPORT file."},
    {173, "^1%s^Include errors in /REPORT file."},
    {175, "^1%s^Do not add validation codes to file listed in <filename>."},
    {180, "^1%s^Remove validation codes from <filename> created by /AF."},
    {185, "^1%s^Include modified files in /REPORT file."},
    {190, "^1%s^Report names of viruses found into <filename>."},
    {200, "^1%s^Move infected files into <directory>, preserving path."},
    {205, "^1%s^Remove validation codes added to files by /AV."},
    {210, "^1%s^Scan subdirectories"},
    {220, "^1%s^Faster scanning (may miss some infections)"},
    {225, "Options:"},
    {230, "^1%s^Load options from file."},
    {235, "^1%s^Alert <server> on infected files."},
    {240, "^1%s^Load SCAN and wait for command from <server>."},
    {245, "^1%s^Pause at end of each screen page."},
    {250, "^1%s^Display virus list."},
    {255, "^1%s^Preserve Last Access Dates on Novell NetWare drives."},
    {260, "^1%s^Append to report file rather than overwriting."},
    {265, "^1%s^Disable Ctrl-C / Ctrl-Brk during scanning"},
    {400, "Usage: SCAN [object1] [object2...] [option1] [option2...]"},
    {1001, "^1%s^\n\t Found the ^2%s^ virus"},
    {1002, "Time: ^1%4.2f^ sec."},
    {1003, "System cannot read the boot sector of logical disk ^1%s^"},
    {1004, "Master boot record of disk ^1%s^"},
    {1005, "Bootable partition according to master boot record of disk ^1%s^"},
    {1006, "Boot sector of the logical disk ^1%s^"},
    {1007, "Please press any key to continue..."},
    {1008, "\tAnalyzed: ..............  ^1%6ld^"},
    {1009, "\tScanned: ...............  ^1%6ld^"},
    {1010, "\tPossibly Infected: .....  ^1%6ld^"},
    {1011, "\tCleaned: ...............  ^1%6ld^"},
    {1012, "Master Boot Record(s):..........  ^1%6d^"},
    {1013, "\tPossibly Infected:......  ^1%6d^"},
    {1014, "Boot Sector(s):.................  ^1%6d^"},
    {1015, "\tPossibly Infected:......  ^1%6d^"},
    {1016, "Performing Self-Check"},
    {1017,
     "Turn off your PC, insert a system-bootable diskette into the\nA: drive, and turn the power "
     "back on before re-running SCAN.\n\nIf you still receive this message then your "
     "system-bootable\ndiskette is infected and must be replaced with a virus-free\n"
     "system-bootable diskette before continuing."},
    {1018, "No viruses found in memory."},
    {1019, "  File size has changed."},
    {1020, "^1%s^ "},
    {1021, "^1%s^ ok!"},
    {1022, "^1%s^ has been modified!"},
    {1023, "Loading data files."},
    {1024, "File ^1%s^ may not be executable!"},
    {1026, "^1%s^ not found."},
    {1027, "\tModified: ..............  ^1%6ld^"},
    {1028, "Scanning memory for viruses ^1%d^KB"},
    {1029, "Virus data file  V^1%d^.^2%02d^ created ^3%s^"},
    {1030, "Validation file created: ^3%s^"},
    {1031, "Validation file last updated: ^3%s^"},
    {1032, "^1%-38s^"},
    {1033, "Virus has been removed."},
    {1034,
     "Traces of ^1%s^ virus found in memory!\nThis may be an active virus, or an image left by a "
     "previous operation"},
    {1035, "^1%3d^^2%c^"},
    {1039, "The file was restored successfully."},
    {1040, "Non-critical Error(s):            ^1%6d^"},
    {1041, "Loading options from file ^1%s^ ..."},
    {1042, "Warning: the /PAUSE option was specified. Displayed time may be inaccurate!"},
    {1043, " or variant"},
    {1044, "Searching ..."},
    {1045, "Cannot connect to the specified server!"},
    {1046, "File(s)"},
    {1047, "Too many objects to scan specified!"},
    {2001, "Scanning file ^1%s^ "},
    {2002, "Restoring file ^1%s^ "},
    {2010, "Object ^1%s^ scanned: ^2%s^"},
    {2011, "Object ^1%c^: No date information available!"},
    {4001, "Scanning ^1%s^"},
    {4002, ""},
    {4003, "Summary report on ^1%s^"},
    {5001, "<none>"},
    {9001, "Error Report:"},
    {9002, " Error code  ^1%d^"},
    {9003, " Please record the following information and contact your Veltra representative"},
    {9004, " Source: ^1%s^, Location: ^2%d^, Status ^3%d^, Information ^4%s^"},
    {9005, "^1%s^: invalid option"},
    {9006, "Option ^1%s^ used incorrectly!"},
    {9007, "File not found."},
    {9008, "Path not found."},
    {9009, "Write access to specified file denied."},
    {9010, "Incompatible options were specified together."},
    {9011, "This option requires an argument."},
    {9012, "Option used incorrectly."},
    {9013, "Access to file denied."},
    {9051, "Removal data file CLEAN.DAT not found. Unable to remove viruses!"},
    {9052, "No remover currently available for this virus."},
    {9053, "Virus could not be removed."},
    {9100, "Program error."},
    {9101, "File Error."},
    {9102, "Data Error."},
    {9103, "Disk Error."},
    {9104, "Integrity Error."},
    {9105, "Not enough memory to run SCAN."},
    {9106, "System Error."},
    {9107, "External Message File Error."},
    {9108, "Virus data file SCAN.DAT not found."},
    {9109, "Network support DLLs not found."},
    {9114,
     "Virus data file out of date!\nPlease contact your Veltra representative for current "
     "version"},
    {9115, "SELF-CHECK FAILED! EXITING..."},
    {9116, "Cannot access disk ^1%s^"},
    {9117, "No target for scanning was specified!"},
    {9200, "SCAN terminated by user."},
    {9300, "Read access to file ^1%s^ denied."},
    {9301, "Error writing to report file."},
    {9302, "Disk is write protected. Only scanning will be performed."},
    {9303, "^1%s^\n\tDamaged validation code, Validation operation not performed."},
    {9304, "Cannot read the boot sector of disk ^1%s^"},
    {9305, "Data file has been damaged"},
    {9306, "Path ^1%s^ is too long."},
    {9307, "^1%s^ is not on a mapped drive (see VELTRA_DRIVES)."},
    {9308, "The file could not be restored."},
    {9309, "^1%s^ is 4 GB or larger: too large for a validation code."},
    {9310, "Validation file ^1%s^ is in use by another run; it was left unchanged."},
    {9311, "^1%s^ is on another file system; not scanned."},
};
// The count is taken from the array itself, so adding a row changes it. The store's table holds
// one entry more, a null-text end mark.
inline constexpr size_t kMessageCount = sizeof(kBuiltinMessages) / sizeof(kBuiltinMessages[0]);

// Each number must be strictly greater than the one before. That also rules out duplicates, for
// which the halving lookup could return either row.
constexpr bool builtinMessagesSorted() {
  for (size_t i = 1; i < kMessageCount; ++i) {
    if (kBuiltinMessages[i - 1].number >= kBuiltinMessages[i].number) return false;
  }
  return true;
}
// Adding or removing a row means updating this count as well, so no change to the table goes
// unnoticed at build time.
static_assert(kMessageCount == 127, "sv carries 127 built-in messages");
static_assert(builtinMessagesSorted(), "the lookup halves a table sorted by number");

// This is a linear compile-time search, so it can be used in static asserts that a message id
// exists in the built-in table. Run-time lookups use messageIndex.
constexpr bool hasBuiltinMessage(uint16_t number) {
  for (const BuiltinMessage& row : kBuiltinMessages) {
    if (row.number == number) return true;
  }
  return false;
}

}  // namespace sv
