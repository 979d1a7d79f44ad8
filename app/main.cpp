#include <clocale>

#include "app/capture.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/exit_status.h"
#include "app/settings.h"
#include "app/text_buffer.h"
#include "app/usage.h"
#include "source/frame_source.h"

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
