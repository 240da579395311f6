// Single keys and yes/no questions.  Keys come from the host layer, so
// tests and batch jobs pipe them (a line to an answer); the cursor keys of a
// terminal arrive as escape sequences ("ESC [ B", or "ESC O B" in the
// terminal's application mode) and are given the codes of keys without a
// character.
#include "host/host.h"
#include "scan/control/limits.h"
#include "scan/control/output.h"

namespace scan {
namespace {

bool inputEnded = false;

// Scan codes of the cursor keys, by the final byte of "ESC [ x" or "ESC O x".
struct CursorKey {
  int final;
  int scanCode;
};
constexpr CursorKey kCursorKeys[] = {
    {'A', 0x48},  // up
    {'B', 0x50},  // down
    {'C', 0x4D},  // right
    {'D', 0x4B},  // left
    {'H', 0x47},  // home
    {'F', 0x4F},  // end
};
// "ESC [ n ~" keys.
constexpr CursorKey kTildeKeys[] = {
    {'5', 0x49},  // page up
    {'6', 0x51},  // page down
};

// Waits for a key, returning kKeyCtrlC when a break arrives meanwhile.
int waitKey() {
  while (!host::keyAvailable()) {
    // A termination request ends the program as a break does; Ctrl-C and
    // Ctrl-Break while a key is awaited are the key Ctrl-C.
    if (pending_signal() == host::kSigTerm) poll_break();
    if (break_pending()) return kKeyCtrlC;
    host::sleepMs(kKeyPollMs);
  }
  return host::readKey(&inputEnded);
}

// The next byte of an escape sequence, when one follows at once.
int sequenceByte() {
  if (!host::keyAvailable()) return -1;
  bool ended = false;
  int c = host::readKey(&ended);
  return ended ? -1 : c;
}

int escapeKey() {
  int introducer = sequenceByte();
  if (introducer != '[' && introducer != 'O') return 0x1B;
  int c = sequenceByte();
  for (const CursorKey& key : kCursorKeys) {
    if (key.final == c) return kKeyExtended + key.scanCode;
  }
  if (introducer != '[') return 0x1B;
  for (const CursorKey& key : kTildeKeys) {
    if (key.final == c && sequenceByte() == '~') return kKeyExtended + key.scanCode;
  }
  return 0x1B;
}

}  // namespace

int get_key() {
  host::flushFinal();     // the prompt shows as far as it goes, also in a pipe
  host::KeyWait keyMode;  // no echo while the key is awaited
  int key = waitKey();
  if (key == 0x1B && !inputEnded) return escapeKey();
  if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';
  return key;
}

int get_answer_key() {
  host::flushFinal();
  host::dropTypedKeys();
  return get_key();
}

int message_letter(int number) {
  int letter = static_cast<unsigned char>(get_message(number)[0]);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter;
}

bool key_input_ended() {
  return inputEnded;
}

int ask_yes_no(const char* prompt, bool enterMeansYes, bool endOfInputIsNo) {
  for (;;) {
    set_pager(kPagerStart);
    print("%s", prompt);
    int key = enterMeansYes && endOfInputIsNo ? get_answer_key() : get_key();
    int answer = -1;
    if (key == '\n' || key == '\r') {
      answer = enterMeansYes && !(endOfInputIsNo && key_input_ended()) ? 1 : 0;
    } else if (key == 'y') {
      answer = 1;
    } else if (key == 'n') {
      answer = 0;
    } else if (key == 'q' || key == kKeyCtrlC) {
      print("%s", get_message(kMsgQuit));
      terminate(kExitClean);
    } else if (key == message_letter(kMsgYesLetter)) {
      answer = 1;
    } else if (key == message_letter(kMsgNoLetter)) {
      answer = 0;
    } else if (key == message_letter(kMsgQuitLetter)) {
      print("%s", get_message(kMsgQuit));
      terminate(kExitClean);
    }
    if (answer >= 0) {
      print("%s", get_message(answer == 1 ? kMsgYes : kMsgNo));
      return answer;
    }
    print("%s", get_message(kMsgAskAgain));
  }
}

}  // namespace scan
