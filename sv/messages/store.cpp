// The numbered message store.
#include "messages/messages.h"

namespace sv {

int loadMessageFile(ScanJob&) { return -1; }
int messageIndex(uint16_t) { return -1; }
const char* messageText(uint16_t) { return nullptr; }

}  // namespace sv
