#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include "app/capture.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/exit_status.h"
#include "app/settings.h"
#include "app/text_buffer.h"
#include "app/usage.h"
#include "source/frame_source.h"

namespace {

// True when path names the file that standard output writes to.
bool NamesStandardOutput(const char* path) {
  struct stat out;
  struct stat file;
  return fstat(STDOUT_FILENO, &out) == 0 && stat(path, &file) == 0 && out.st_dev == file.st_dev &&
         out.st_ino == file.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  SelectLocaleCharacterStepping();
  SelectLocaleConsoleEncoding();
  if (HandleInfoOption(argc, argv)) return kExitFinished;

  CaptureSettings settings;
  {
    TextBuffer line(511);
    BuildRawCommandLine(argc, argv, line);
    if (ReadSettings(line.c_str(), settings) == SettingsResult::Refused) return kExitRefused;
  }
  if (!settings.singleFrames && NamesStandardOutput(settings.outputPath.c_str())) {
    MoveConsoleToStandardError();
  }
  ConsolePrint("input: %s\n", settings.inputPath.c_str());
  if (settings.singleFrames) {
    ConsolePrint("output dir: %s\n\n", settings.outputDir.c_str());
  } else {
    ConsolePrint("output: %s\n\n", settings.outputPath.c_str());
  }

  FrameSource source;
  const CaptureOutcome outcome = RunCapture(settings, source);
  source.Release();
  switch (outcome) {
    case CaptureOutcome::Finished:
      return kExitFinished;
    case CaptureOutcome::Cancelled:
      return kExitCancelled;
    case CaptureOutcome::Failed:
      break;
  }
  return kExitFailed;
}
