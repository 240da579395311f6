// The message store of scan: 724 numbered texts, built in (texts.h) and
// replaced at start-up by the texts of the message file beside the program.
// Every text scan prints or compares with is fetched from here by number.
#pragma once

#include <cstddef>
#include <string>

#include "scan/messages/message_ids.h"

namespace scan {

inline constexpr const char* kBadMessageNumber = "DMS:Error Message Number!!!";

// Loads the message file (msgfile_format.h).  0 when it was read or is
// marked as a source not to be used (the built-in texts stay), -1 when
// there is no name, it cannot be read or its first line is wrong.  A
// record is used only when its number is a slot, its text fits and its
// printf conversions match the built-in text's; the rules for damaged
// records are in store.cpp.
int load_messages(const char* fileName);

// The text of a message; kBadMessageNumber for a number outside the table.
// A text read on demand from the file (after a memory shortage while
// loading) is kept apart from every other text, so two messages fetched
// for one line never share storage.
const char* get_message(int number);

// The text of a message as writable storage that stays in memory for the
// rest of the run: an edit made through it is what later calls return.
// nullptr for a number outside the table.
std::string* message_for_edit(int number);

// true when a text may stand for the built-in one: the same printf
// conversions taking the same kinds of arguments, in the same order.
bool same_conversions(const char* builtin, const char* text);

// For tests: the bytes the loader may keep before memory counts as short
// (the default is enough for every text), and a fresh built-in table.
void set_message_pool_limit(size_t bytes);
void reset_messages();

}  // namespace scan
