// The command line of scan: run-together options, saved options, @ files
// and the option table.  parse_command_line (state.h's seam) applies them
// in that order; the steps are declared here for it and for the tests.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace scan {

// The working argument array: slot 0 the program path.
struct ArgList {
  std::vector<std::string> args;
  size_t lastSaved = 0;  // index of the last argument from saved options, 0 when none
};

// Arguments after the program name the array may hold.
inline constexpr size_t kMaxArguments = 127;
// The saved-options record: its text stays below kSavedTextLimit and is cut
// at kSavedTextCut while built; a read takes at most kSavedReadSize bytes.
inline constexpr size_t kSavedTextCut = 199;
inline constexpr size_t kSavedTextLimit = 196;
inline constexpr size_t kSavedReadSize = 210;
inline constexpr const char* kSavedMarker = "//OPTIONS//";
// The most characters of arguments (each with its leading blank) that fit
// between the two markers and the closing blank.
inline constexpr int kSavedArgumentsMax =
    static_cast<int>(kSavedTextLimit - 1 - 2 * std::char_traits<char>::length(kSavedMarker) - 1);
// A line of an @ file: kConfigLineLimit characters or more are too many.
inline constexpr size_t kConfigLineLimit = 1001;

// Internal error codes of the command line.
inline constexpr int kInternalSplitTooMany = 5141;
// Failed allocations: splitting (the new array, a whole argument, a piece
// before a cut, the last piece), quote stripping, joining the saved options.
inline constexpr int kInternalSplitArray = 5143;
inline constexpr int kInternalSplitWhole = 5145;
inline constexpr int kInternalSplitPiece = 5147;
inline constexpr int kInternalSplitLast = 5149;
inline constexpr int kInternalStripQuotes = 5151;
inline constexpr int kInternalSavedJoin = 5260;
inline constexpr int kInternalSavedNoMarker = 5255;
inline constexpr int kInternalSavedTooMany = 5257;
inline constexpr int kInternalSavedNoBlank = 5258;
inline constexpr int kInternalSavedMerge = 5259;
inline constexpr int kInternalTooManyArguments = 5287;
inline constexpr int kInternalHistorySeek = 4443;

void parse_command_line(int argc, char** argv);

// Compares without regard to ASCII case.
bool equal_no_case(const std::string& a, const std::string& b);
// true when name (the text after "/") is an option of the table; of the
// help names only "?", "H" and "HELP", and /ADx only with a kind it knows.
bool is_option_name(const std::string& name);

// Room for a host path (Linux PATH_MAX).
inline constexpr size_t kHostPathBuffer = 4096;

// A Linux path typed on the command line ("/srv/games", "/srv/dos/*.COM",
// "/srv/new.txt"): it begins with '/' and its first component is an
// existing host directory (or it is "/"), so unless it is an option name it
// is a target or an option's file, never cut or read as options.
bool is_host_path(const std::string& argument);
// A target as the scan takes it: a Linux path resolved once as typed (links
// on the way followed here, never in the walk), a relative path typed where
// no mapped drive holds the working directory as the Linux path it names
// from there, anything else as typed.
std::string typed_target(const std::string& argument);

// Cuts run-together options ("/A/SUB", "C:/M") into their pieces.
void split_run_together(ArgList& list);
// true when the argument is an option name with '/' (NOBREAK and SAVE).
bool is_slash_option(const std::string& argument, int nameSlot);
// /NOBREAK anywhere: message 140 once, breaks ignored from now on.
// Returns true when /SAVE is among the arguments.
bool prescan(const ArgList& list);
// Expands @file arguments in place (fatal on the Part's errors).
void expand_config_files(ArgList& list);
void strip_quotes(ArgList& list);

// The saved-options file beside the program ("" when the program's path is
// unknown).
std::string saved_options_path();
// /SAVE: writes (or with no other argument deletes) the saved options and
// ends the program.
[[noreturn]] void save_options(const ArgList& list);
// Puts the saved options in front of the command-line arguments.
void load_saved_options(ArgList& list);

// The value of the option at index i (moved past it), or nullptr.  A
// Linux path that is no option name is a value too, in its DOS form when a
// mapped drive holds it.
const char* next_value(ArgList& list, size_t& i);
// Interprets every argument from slot 1 on.
void dispatch_arguments(ArgList& list);

// An option value or @ file that names a file to read: the file opened
// through the drive map and the case-insensitive lookup, or nullptr.
FILE* open_named_file(const std::string& name);

}  // namespace scan
