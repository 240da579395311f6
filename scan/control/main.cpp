// scan: the older scanner.  Program control runs everything; the parts
// above it are reached through its seams.
#include "scan/control/flow.h"

int main(int argc, char** argv) {
  scan::run_scan(argc, argv);
}
