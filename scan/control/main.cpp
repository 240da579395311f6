// scan: the older scanner.  Program control runs everything; the parts
// above it are reached through its seams.
#include "host/host.h"
#include "scan/control/flow.h"
#include "scan/control/selfcheck.h"
#include "scan/scanning/scanning.h"
#include "scan/signatures/startup.h"

int main(int argc, char** argv) {
  host::openStandardStreams();
  scan::Seams& seams = scan::run_state().seams;
  seams.prepareSignatures = scan::prepare_signatures;
  seams.programFileIntact = scan::program_file_intact;
  seams.scanTarget = scan::scan_target;
  scan::run_scan(argc, argv);
}
