#include <cstdio>

int main() {
  std::printf("framesheet %s\n", FRAMESHEET_VERSION);
  return 0;
}
