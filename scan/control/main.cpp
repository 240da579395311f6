// scan: the older scanner.  Program control runs everything; the parts
// above it are reached through its seams.
#include "host/host.h"
#include "scan/control/flow.h"
#include "scan/signatures/startup.h"

int main(int argc, char** argv) {
  host::openStandardStreams();
  scan::run_state().seams.prepareSignatures = scan::prepare_signatures;
  scan::run_scan(argc, argv);
}
