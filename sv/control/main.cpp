// sv: the newer scanner.  Start-up order and exit codes are in control/job.cpp.
#include <cstdio>

int main() {
  std::fputs("Veltra SV version 2.00\n", stderr);
  return 9;
}
