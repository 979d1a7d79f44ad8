// Writes the manual page and the bash completion from the program's option table:
//   framesheet_docs MANPAGE COMPLETION
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/usage.h"
#include "imaging/error_report.h"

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
    ErrorPrint("usage: framesheet_docs MANPAGE COMPLETION\n");
    return 2;
  }
  if (!WriteText(argv[1], ManPageText()) || !WriteText(argv[2], BashCompletionText())) {
    ErrorPrint("framesheet_docs: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
