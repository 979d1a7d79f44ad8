// Writes the manual page and the bash completion from the program's option table:
//   framesheet_docs MANPAGE COMPLETION
#include <cstdio>
#include <string>

#include "app/usage.h"

namespace {

bool WriteText(const char* path, const std::string& text) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: framesheet_docs MANPAGE COMPLETION\n");
    return 2;
  }
  if (!WriteText(argv[1], ManPageText()) || !WriteText(argv[2], BashCompletionText())) {
    std::perror("framesheet_docs");
    return 1;
  }
  return 0;
}
