// The built-in texts of scan's messages, sorted by number.  A message file
// may replace them at start-up (store.cpp); slots without a row here hold
// an empty text.
#pragma once

#include <cstddef>

#include "scan/messages/message_ids.h"

namespace scan {

// One row of the built-in table: a slot number paired with its text. Each text is a string
// literal, so the pointer stays valid for the program's lifetime, and the store copies it into a
// slot's std::string. Numbers must fit 0 ≤ number < kMessageSlots and appear only once;
// builtinMessagesInOrder checks both at compile time.
struct BuiltinMessage {
  // The slot index in the store. Here it is either a named id or a bare number, and the two kinds
  // may be mixed freely as long as the ascending order holds.
  int number;
  // Often a printf format. The store prints it with arguments supplied by the caller, so its
  // conversions must match what each caller passes.
  const char* text;
};

// The inline constexpr definition in a header gives every translation unit the same single table.
// Numbers with no row (for example 664 to 667, between 663 and 668) become empty texts in
// makeStore. A record loaded from the message file replaces a text only when
// same_conversions(builtinText(number), text) holds. Editing a format here therefore changes which
// file records are accepted for that slot, not just the default wording. Rows may be added
// anywhere as long as the number order stays strictly ascending.
inline constexpr BuiltinMessage kBuiltinMessages[] = {
    {kMsgChar, "%c"},
    {kMsgBell, "\a"},
    {kMsgNoMemory, "I need more RAM memory.\n488K bytes should be enough.\n"},
    {kMsgMore, " More? ( H = Help ) "},
    {kMsgEraseMore, "\r                                                                \r"},
    {kMsgMoreHelp,
     "Press space or PgDn to get 24 more lines.\nPress Enter or down arrow to get 1 more "
     "line.\nPress N or Q to quit.\n"},
    {kMsgYes, "Yes\n"},
    {kMsgNo, "No\n"},
    {kMsgQuit, "Quit\n"},
    {kMsgAskAgain, "\n"},
    {kMsgNewLine, "\n"},
    {kMsgDiskSummary, "Disk %c: contains %ld directories and %ld files.\n"},
    {kMsgDirectorySummary, "Directory %c:%s contains %ld files.\n"},
    {kMsgNoViruses, " No viruses found.\n"},
    {kMsgOneVirus, " 1 virus found.\n"},
    {kMsgViruses, " %ld viruses found.\n"},
    {kMsgOneFileOneVirus, " Found 1 file containing a virus.\n"},
    {kMsgOneFileViruses, " Found 1 file containing viruses.\n"},
    {kMsgFilesViruses, " Found %ld files containing viruses.\n"},
    {kMsgValidationAdded, " Validation data added.\n"},
    {kMsgValidationRemoved, " Validation data removed.\n"},
    {kMsgRemovalErrorCode, "  Virus Removal Error Code is %d.\n"},
    {kMsgModified, " has been modified.  A virus infection may have occurred.\n"},
    {kMsgReportScanning, "Scanning %.*s%s\n"},
    {kMsgCannotSeek, "Sorry, I can't seek the file \"%s\".\n"},
    {kMsgDeleteCommand,
     "Warning: If you delete \"%s\" your system will probably\n         NOT be able to reboot.\n"},
    {kMsgAskOverwrite, "  Do you want to overwrite and delete \"%s\" [Y/n] ? "},
    {kMsgAskDelete, "  Do you want to delete \"%s\" [Y/n] ? "},
    {kMsgDeleteQuit, "Quit\n"},
    {kMsgDeleteStop, "Stop\n"},
    {kMsgDeleteHelp,
     "\nPress Y or Enter to delete this file.\nPress N to NOT delete this file.\nPress Q or S to "
     "stop this program.\n\n"},
    {kMsgCannotReopen, "Sorry, I can't re-open the file \"%s\".\n"},
    {kMsgCannotGetSize, "Sorry, I can't get the size of the file \"%s\".\n"},
    {kMsgCannotOverwrite, "Sorry, I can't over-write the file \"%s\".\n"},
    {kMsgCannotDelete, "Sorry, I can't delete the file \"%s\".\n"},
    {kMsgStatus, "Scanning %.*s%s%*s\r"},
    {kMsgFoundNamed, "  Found the %s [%s] Virus\n"},
    {kMsgCasper, "Casper"},
    {kMsgV2P2, "V2P2"},
    {kMsgV2P6, "V2P6"},
    {kMsgCompressedWarning, "  Warning, file compressed and/or encrypted with %s.\n"},
    {kMsgFile, "File"},
    {kMsgCompressedWith, "  File is compressed with "},
    {kMsgAndIsInfected, " and is infected "},
    {kMsgExternally, "externally"},
    {kMsgInternally, "internally"},
    {kMsgBadCheck, "  Bad %s found.\n"},
    {kMsgCrc12, "crc12"},
    {kMsgBadFileName, "  Bad file name.\n"},
    {kMsgSkipping, "Skipping %.*s%s%*s\r"},
    {kMsgUncertified, "  Found uncertified file.\n"},
    {kMsgCannotFindFile, "I can't find \"%c:%s\".\n"},
    {kMsgNotUnderstood, "I don't understand \"%s\".\nFor help type \"%s /help\".\n"},
    {kMsgIncompatible, "the %s option is incompatible with %s"},
    {kMsgSignalsIgnored, "Signals will be ignored.\n"},
    {kMsgHistoryOption, "/history"},
    {kMsgReportOption, "/report"},
    {kMsgDriveTemplate, "c:"},
    {kMsgCannotScanDrive, "I can't scan drive %c:!\n"},
    {kMsgCannotFindDisk, "I can't find disk %c:\n"},
    {kMsgNeedsFileName, "the /%s option needs to be followed by a file name.\n"},
    {kMsgOutOfDate, "Attention: This version of %s may be out of date.\n"},
    {kMsgOutOfDateNotice1, "Its virus signatures are more than six months old.\n"},
    {kMsgOutOfDateNotice2, "Ask the supplier of your copy for a current version.\n"},
    {kMsgContinueAnyway, "Continue anyway? [Y/n] "},
    {kMsgNoCurrentDirectory, "I cannot get the current directory path.\n"},
    {kMsgScanningForViruses, "Scanning for known viruses.\n"},
    {kMsgScanAnotherDisk, "Scan another disk? [Y,n] "},
    {kMsgTurning, "%c\r"},
    {kMsgHeaderDate, "%.*s    %d/%d/%d   %02d:%02d\n"},
    {kMsgHeaderOptions, "Options:"},
    {kMsgArgument, " %s"},
    {kMsgWinVir, "WinVir"},
    {kMsgIrish3, "Irish_3"},
    {kMsgNotScanned, "Disk %c: has not been scanned.\n"},
    {kMsgSavedOptions, "Saved options:"},
    {kMsgSavedArgument, " %.*s"},
    {kMsgNewOptions, "New options: "},
    {kMsgAtNeedsName, "file name must follow @ with no space between them.\n"},
    {kMsgCannotOpen, "Sorry, I cannot open %s.\n"},
    {kMsgSorry, "Sorry,"},
    {kMsgInternalPair, " 1%d.%ld1\n"},
    {kMsgCannotFindNamed, "I can't find the file %s.\n"},
    {kMsgCannotWrite, "I can't write to the file %s.\nDisk full or write protected?\n"},
    {kMsgFileTooBig, "the file %s is too big.\n"},
    {kMsgEscape, "\\esc\\"},
    {kMsgVolume, "\nScanning Volume: %s\n"},
    {kMsgWhale, "Whale"},
    // The usage text: summary, examples, options.
    {611, "Usage:       SCAN d1: ... d26: /A /ADx /AF filename /AG filename /AV filename\n"},
    {612, "                   /BELL /BMP /CERTIFY /CF filename /CG /CHKHI /CV /D /DATE\n"},
    {613, "                   /EXT d:filename /HISTORY filename /M /MAINT /MANY /NLZ\n"},
    {614, "                   /NOBREAK /NOEXPIRE /NOMEM /NOPAUSE /REPORT d:filename\n"},
    {615, "                   /RF filename /RG /RV /SAVE /SHOWDATE /SUB\n"},
    {616, "                   @filename\n"},
    {617, "     (d1: ... d26: indicate drives to be scanned)\n"},
    {618, "\n"},
    {619, "Example 1: SCAN C: D: /SUB /NOPAUSE\n"},
    {620, "Example 2: SCAN C:\\ARCHIVE /SUB /REPORT C:\\SCAN.RPT\n"},
    {621, "Example 3: SCAN /ADL /CERTIFY /NOPAUSE\n"},
    {622, "Example 4: SCAN @C:\\SCAN.CFG\n"},
    {623, "\n"},
    {624, "Options are:\n"},
    {625, "      \\                  - Scan root directory and boot area only\n"},
    {626, "      /A                 - Scan all files, including data, for viruses\n"},
    {627, "      /ADx               - Scan all drives ('L'=local,'N'=network,' '=both)\n"},
    {628, "      /AF filename       - Store recovery data/validation codes to file\n"},
    {629, "      /AG filename       - Add recovery data/validation codes to specified\n"},
    {630, "                           files EXCEPT those listed in filename\n"},
    {631, "      /AV filename       - Add validation codes to specified files EXCEPT\n"},
    {632, "                           those listed in filename\n"},
    {633, "      /BELL              - Ring alarm if virus found\n"},
    {634, "      /BMP               - Scan Boot Manager's partition if any\n"},
    {635, "      /CERTIFY           - List files that have not been validated\n"},
    {636, "      /CF filename       - Check for viruses using validation codes stored\n"},
    {637, "                           in filename\n"},
    {638, "      /CG                - Check recovery data/validation codes on files\n"},
    {639, "      /CHKHI             - Check memory from 0Kb to 1088Kb\n"},
    {640, "      /CV                - Check validation codes on files\n"},
    {641, "      /D                 - Overwrite and delete infected file\n"},
    {642, "      /DATE              - Log date and time of system scan\n"},
    {643, "      /EXT d:filename    - Scan using external virus information file\n"},
    {644, "      /HISTORY filename  - Create or append to existing infection report\n"},
    {645, "      /M                 - Scan memory for all viruses\n"},
    {646, "      /MAINT             - Scan \"invalid media\" error (damaged) disk\n"},
    {647, "      /MANY              - Scan multiple floppies\n"},
    {648, "      /NLZ               - Skip internal scan of LZEXE compressed files\n"},
    {649, "      /NOBREAK           - Disable Ctrl-C / Ctrl-Brk during scanning\n"},
    {650, "      /NOEXPIRE          - Do not display \"SCAN out of date\" message\n"},
    {651, "      /NOMEM             - Skip memory checking\n"},
    {652, "      /NOPAUSE           - Disable screen pause when scanning\n"},
    {653, "      /REPORT d:filename - Create report of infected files, overwriting old\n"},
    {654, "                           report, if any\n"},
    {655, "      /RF filename       - Remove recovery data/validation codes stored in\n"},
    {656, "                           filename\n"},
    {657, "      /RG                - Remove recovery data from specified files\n"},
    {658, "      /RV                - Remove validation codes from specified files\n"},
    {659, "      /SAVE              - Set current command line options as the default\n"},
    {660, "      /SHOWDATE          - Show date and time SCAN was last run\n"},
    {661, "                           (use /DATE to save date and time)\n"},
    {662, "      /SUB               - Scan subdirectories\n"},
    {663, "      @filename          - Scan using options from configuration file\n"},
    {668, "\n"},
    {669, "Please refer to user documentation for more examples.\n"},
    // The closing notice.
    {kMsgClosingFirst, "SCAN finds the viruses it knows; keep your copy current.\n"},
    {kMsgFound, "  Found the %s Virus"},
    {kMsgInBootSector, " in boot sector."},
    {kMsgInPartitionTable, " in partition table."},
    {683, " in master boot record."},
    {684, " in Boot Manager partition."},
    {kMsgInternalError, "an impossible internal error occurred.\n"},
    {kMsgErrorCodeIs, "The error code is:"},
    {kMsgNewOptionsSaved, "New options saved:%.*s\n"},
    {kMsgCannotRemove, "  Virus cannot be safely removed from this file.\n"},
    {kMsgYesLetter, "y"},
    {kMsgNoLetter, "n"},
    {kMsgQuitLetter, "q"},
    {kMsgScannedOn, "Disk %c: was scanned on %d/%02d/%02d at %02d:%02d.\n"},
    {kMsgOneModified, " Found 1 modified file.\n"},
    {kMsgModifiedFiles, " Found %ld modified files.\n"},
    {kMsgNoVolumeLabel, "\nDrive %s has no volume label.\n"},
};

// Rows are in ascending order of their numbers, each inside the table.
constexpr bool builtinMessagesInOrder() {
  // Starting at -1 lets a row numbered 0 pass. Because every later number must exceed the previous
  // one, no row can be negative either.
  int previous = -1;
  // Walks the rows in table order. Because this is a constexpr function used in the static_assert
  // below, the walk happens at compile time and costs nothing at run time.
  for (const BuiltinMessage& row : kBuiltinMessages) {
    // One test covers three rules. "<=" rejects both descending rows and duplicates; for example,
    // rows 663 then 663 fail, and so do 668 then 663. ">= kMessageSlots" keeps every number a
    // valid index into the store's slot vector. A null text is refused because the store builds a
    // std::string from it, and constructing one from a null pointer is undefined.
    if (row.number <= previous || row.number >= kMessageSlots || row.text == nullptr) return false;
    previous = row.number;
  }
  return true;
}
// A table that breaks any of these rules stops the build, so a bad row never reaches makeStore or
// the loader.
static_assert(builtinMessagesInOrder(), "built-in messages out of order or out of range");

// The built-in text of a message; the empty text for slots without a row.
constexpr const char* builtinText(int number) {
  // Linear search returning the first row whose number matches. It does not use the ordering to
  // stop early, but the uniqueness the check enforces means at most one row can match. The store
  // calls this for every slot when it builds itself, and again for each loaded record, so the cost
  // is the row count per call.
  for (const BuiltinMessage& row : kBuiltinMessages) {
    if (row.number == number) return row.text;
  }
  // The fallback for numbers without a row, including numbers outside the slot range. For example,
  // builtinText(664) yields "". A loaded record for such a slot is compared against this empty
  // text before it is accepted.
  return "";
}

}  // namespace scan
