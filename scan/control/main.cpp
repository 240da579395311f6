// scan: the older scanner.  Until its program control is built it only
// shows its banner.
#include <cstdio>

int main() {
  std::fputs("Veltra SCAN version 2.00\n", stderr);
  return 0;
}
