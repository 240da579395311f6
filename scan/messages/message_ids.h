// Names of scan's numbered messages.  Every text scan prints or compares
// with is a message; a message file addresses them by these numbers, so
// they never change.  texts.h checks at compile time that each name has a
// built-in text.
#pragma once

namespace scan {

// Number of message slots (0..723).
inline constexpr int kMessageSlots = 724;

enum Msg : int {
  kMsgChar = 4,               // "%c"
  kMsgBell = 5,               // a single BEL
  kMsgNoMemory = 16,          // "I need more RAM memory..."
  kMsgMore = 27,              // " More? ( H = Help ) "
  kMsgEraseMore = 28,         // "\r", 64 blanks, "\r"
  kMsgMoreHelp = 32,          // "Press space or PgDn ..."
  kMsgYes = 34,               // "Yes\n"
  kMsgNo = 35,                // "No\n"
  kMsgQuit = 36,              // "Quit\n"
  kMsgAskAgain = 38,          // "\n"
  kMsgNewLine = 39,           // "\n"
  kMsgDiskSummary = 42,       // "Disk %c: contains %ld directories and %ld files.\n"
  kMsgDirectorySummary = 43,  // "Directory %c:%s contains %ld files.\n"
  kMsgNoViruses = 45,
  kMsgOneVirus = 46,
  kMsgViruses = 47,
  kMsgOneFileOneVirus = 48,
  kMsgOneFileViruses = 49,
  kMsgFilesViruses = 50,
  kMsgValidationAdded = 53,
  kMsgValidationRemoved = 54,
  kMsgRemovalErrorCode = 68,
  kMsgModified = 71,
  kMsgReportScanning = 72,  // "Scanning %.*s%s\n": the report's file line
  kMsgCannotSeek = 73,
  kMsgDeleteCommand = 75,
  kMsgAskOverwrite = 76,
  kMsgAskDelete = 77,
  kMsgDeleteQuit = 78,
  kMsgDeleteStop = 79,
  kMsgDeleteHelp = 80,
  kMsgCannotReopen = 81,
  kMsgCannotGetSize = 82,
  kMsgCannotOverwrite = 83,
  kMsgCannotDelete = 84,
  kMsgStatus = 85,  // "Scanning %.*s%s%*s\r"
  kMsgFoundNamed = 86,
  kMsgCasper = 87,
  kMsgV2P2 = 89,
  kMsgV2P6 = 90,
  kMsgCompressedWarning = 91,
  kMsgFile = 93,
  kMsgCompressedWith = 95,
  kMsgAndIsInfected = 96,
  kMsgExternally = 97,
  kMsgInternally = 98,
  kMsgBadCheck = 99,
  kMsgCrc12 = 107,
  kMsgBadFileName = 108,
  kMsgSkipping = 120,
  kMsgUncertified = 122,
  kMsgCannotFindFile = 124,
  kMsgNotUnderstood = 127,
  kMsgIncompatible = 136,
  kMsgSignalsIgnored = 140,
  kMsgHistoryOption = 144,
  kMsgReportOption = 145,
  kMsgDriveTemplate = 199,  // "c:"
  kMsgCannotScanDrive = 205,
  kMsgCannotFindDisk = 206,
  kMsgNeedsFileName = 208,
  kMsgOutOfDate = 209,
  kMsgOutOfDateNotice1 = 210,
  kMsgOutOfDateNotice2 = 211,
  kMsgContinueAnyway = 214,
  kMsgNoCurrentDirectory = 218,
  kMsgScanningForViruses = 221,
  kMsgScanAnotherDisk = 230,
  kMsgTurning = 231,
  kMsgHeaderDate = 233,
  kMsgHeaderOptions = 234,
  kMsgArgument = 235,
  kMsgWinVir = 265,
  kMsgIrish3 = 266,
  kMsgNotScanned = 275,
  kMsgSavedOptions = 284,
  kMsgSavedArgument = 285,
  kMsgNewOptions = 286,
  kMsgAtNeedsName = 294,
  kMsgCannotOpen = 305,
  kMsgSorry = 385,
  kMsgInternalPair = 387,  // " 1%d.%ld1\n"
  kMsgCannotFindNamed = 388,
  kMsgCannotWrite = 390,
  kMsgFileTooBig = 396,
  kMsgEscape = 402,
  kMsgVolume = 403,
  kMsgWhale = 406,
  // Option names (the text after "/" or "-").
  kMsgOptA = 540,
  kMsgOptAd = 541,
  kMsgOptAf = 542,
  kMsgOptAg = 543,
  kMsgOptAv = 544,
  kMsgOptBell = 545,
  kMsgOptCcf = 546,
  kMsgOptCe = 547,
  kMsgOptCertify = 548,
  kMsgOptCf = 549,
  kMsgOptCg = 550,
  kMsgOptChkhi = 551,
  kMsgOptCv = 552,
  kMsgOptD = 553,
  kMsgOptDate = 554,
  kMsgOptDetails = 555,
  kMsgOptE = 556,
  kMsgOptExt = 557,
  kMsgOptFast = 558,
  kMsgOptHistory = 559,
  kMsgOptM = 560,
  kMsgOptMaint = 561,
  kMsgOptMany = 562,
  kMsgOptBmp = 563,
  kMsgOptNlz = 564,
  kMsgOptNpkl = 565,
  kMsgOptNoexpire = 566,
  kMsgOptNomem = 567,
  kMsgOptNopause = 568,
  kMsgOptNv = 569,
  kMsgOptQuiet = 570,
  kMsgOptReport = 571,
  kMsgOptRf = 572,
  kMsgOptRg = 573,
  kMsgOptRo = 574,
  kMsgOptRv = 575,
  kMsgOptS = 576,
  kMsgOptScanDollar = 577,
  kMsgOptShowdate = 578,
  kMsgOptSub = 579,
  kMsgOptSwf = 580,
  kMsgOptUnattend = 581,
  kMsgOptWhere = 582,
  kMsgOptX = 583,
  kMsgOptNobreak = 584,
  kMsgOptSave = 585,
  kMsgSavedUnreadable = 586,
  kMsgProgramDamaged = 587,
  kMsgContinueDamaged = 588,
  kMsgSaveTooLong = 589,
  // Linux: a target outside every drive, a mount a whole-drive walk passes
  // over, and the summary of what could not be scanned.
  kMsgNotOnDrive = 600,
  kMsgOtherFileSystem = 601,
  kMsgOneUnscanned = 602,
  kMsgUnscanned = 603,
  kMsgUsageFirst = 611,
  kMsgUsageLast = 669,
  kMsgClosingFirst = 670,
  kMsgClosingLast = 679,
  kMsgFound = 680,
  kMsgInBootSector = 681,
  kMsgInPartitionTable = 682,
  kMsgInternalError = 685,
  kMsgErrorCodeIs = 686,
  kMsgNewOptionsSaved = 687,
  kMsgCannotRemove = 691,
  kMsgYesLetter = 707,
  kMsgNoLetter = 708,
  kMsgQuitLetter = 709,
  kMsgScannedOn = 710,
  kMsgOneModified = 718,
  kMsgModifiedFiles = 719,
  kMsgNoVolumeLabel = 720,
};

}  // namespace scan
