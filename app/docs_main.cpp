// Writes the manual page, gzip-compressed as man reads it, and the bash and zsh completions from
// the program's option table:
//   framesheet_docs MANPAGE.gz BASH_COMPLETION ZSH_COMPLETION
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/completion.h"
#include "app/manual_page.h"
#include "imaging/error_report.h"

namespace {

bool WriteText(const char* path, const std::string& text) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// At the best compression and with no name or time in the header, so the same page always gives
// the same bytes.
bool WriteCompressed(const char* path, const std::string& text) {
  gzFile file = gzopen(path, "wb9");
  if (file == nullptr) return false;
  const bool written = gzwrite(file, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
  return gzclose(file) == Z_OK && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    ErrorPrint("usage: framesheet_docs MANPAGE.gz BASH_COMPLETION ZSH_COMPLETION\n");
    return 2;
  }
  if (!WriteCompressed(argv[1], ManPageText()) || !WriteText(argv[2], BashCompletionText()) ||
      !WriteText(argv[3], ZshCompletionText())) {
    ErrorPrint("framesheet_docs: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
