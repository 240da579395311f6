// No network yet: nothing connects, nothing is sent, listen mode is off.
#include "sv/net/net.h"

namespace sv {

bool networkLibrariesPresent() {
  return true;
}
int connectToServer(ScanJob&) {
  return -1;
}
void closeConnection(ScanJob&) {}
int sendOutputLine(ScanJob&, const char*) {
  return 0;
}
int sendControl(ScanJob&, char) {
  return 0;
}
int listenForServer(ScanJob&) {
  return 1;
}

}  // namespace sv
