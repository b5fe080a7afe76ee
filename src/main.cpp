// Entry point: a stub until the server lands.
#include <cstdio>

int main() {
  std::puts("VeltLogger");
  return 0;
}
