// sv: the newer scanner.  The start-up order is in control/flow.cpp.
#include "sv/control/flow.h"

int main(int argc, char** argv) {
  return sv::runProgram(argc, argv);
}
