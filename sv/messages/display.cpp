// The display routine and the line primitives.
#include "messages/messages.h"

namespace sv {

int displayMessage(ScanJob&, const MessageRequest&) { return -1; }
int showMessage(ScanJob&, uint16_t, std::initializer_list<const void*>, uint16_t) { return -1; }
void newLine(ScanJob&) {}
void clearLine(ScanJob&) {}
void carriageReturn(ScanJob&) {}
void waitKey(ScanJob&, int) {}

}  // namespace sv
