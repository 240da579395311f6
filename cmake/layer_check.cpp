// Program of the library layer checks: it only has to link.
int main() {
  return 0;
}
