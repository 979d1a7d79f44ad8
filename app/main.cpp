#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstring>
#include <new>
#include <system_error>

#include "app/batch.h"
#include "app/capture.h"
#include "app/child_run.h"
#include "app/console.h"
#include "app/exit_status.h"
#include "app/failure.h"
#include "app/fault_report.h"
#include "app/options.h"
#include "app/output_names.h"
#include "app/settings.h"
#include "app/termination.h"
#include "app/text_buffer.h"
#include "app/usage.h"
#include "source/frame_source.h"
#include "writers/file_identity.h"
#include "writers/output_file.h"

namespace {

// True when path names the file that standard output writes to.
bool NamesStandardOutput(const char* path) {
  if (IsStandardOutputName(path)) return true;
  FileIdentity out;
  FileIdentity file;
  return IdentifyDescriptor(STDOUT_FILENO, out) && IdentifyPath(path, file) && SameFile(out, file);
}

// True when the sheet will be written to standard output. Looked at before the settings are
// made, so that not even a refusal of the settings is written into the picture's stream.
bool SheetGoesToStandardOutput(const Options& options) {
  return !options.singleFrames && !options.sheetName.empty() && NamesStandardOutput(options.sheetName.c_str());
}

// A process started with standard input, output or error closed would hand that number to the
// first file it opens, and the transcript would then be written into a picture. Each closed one
// is opened on /dev/null. False when that cannot be done.
bool OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as those below it are open.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

int Run(int argc, char** argv);

// The capture of the one video in this process, sandboxed first; returns the exit status.
int CaptureOutcomeStatus(const CaptureSettings& settings) {
  EnterCaptureSandbox(settings, settings.sandbox);
  FrameSource source;
  const CaptureOutcome outcome = RunCapture(settings, source);
  source.Release();
  switch (outcome) {
    case CaptureOutcome::Finished:
      return TranscriptWriteFailed() ? kExitFailed : kExitFinished;
    case CaptureOutcome::Cancelled:
      return kExitCancelled;
    case CaptureOutcome::Refused:
      return kExitRefused;
    case CaptureOutcome::Failed:
      break;
  }
  return kExitFailed;
}

// Out of memory or of threads in the capture ends here, after every owner on the way has let
// go of its resources (temporary files removed): a failed run, never an abort.
int CaptureHere(const CaptureSettings& settings) {
  try {
    return CaptureOutcomeStatus(settings);
  } catch (const std::bad_alloc&) {
    ReportProblem(settings.inputPath.c_str(), "%s", std::strerror(ENOMEM));
  } catch (const std::system_error& error) {
    ReportProblem(settings.inputPath.c_str(), "%s", error.what());
  }
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenClosedStandardDescriptors()) return kExitFailed;
  // Out of memory or of threads anywhere on the main thread ends here, after every owner on the
  // way has let go of its resources (temporary files removed): a failed run, never an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    ReportProgramProblem("%s", std::strerror(ENOMEM));
  } catch (const std::system_error& error) {
    ReportProgramProblem("%s", error.what());
  }
  return kExitFailed;
}

namespace {

int Run(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Blocks of a megabyte or more (frames, the decoders' pictures, sheets) are mapped on their
  // own and go back to the system when freed. Left to itself the allocator raises that bound to
  // the largest block freed so far, and from then on the pictures one decoder frees stay in the
  // process, unused, while the decoders of other threads take more.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Past a file-size limit a write then fails with EFBIG and is reported like any failed write,
  // instead of the signal ending the process with a partial file.
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader of the transcript that went away (| head -1) makes later writes to it fail with
  // EPIPE, which ends nothing: the pictures are made and the status tells how that went. A
  // picture written to such a pipe fails like any write.
  std::signal(SIGPIPE, SIG_IGN);
  SelectLocaleCharacterStepping();
  SelectLocaleConsoleEncoding();
  SelectLocaleMessages();
  SelectConsoleFailures();
  if (HandleInfoOption(argc, argv)) return kExitFinished;

  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (SheetGoesToStandardOutput(parsed.options)) MoveConsoleToStandardError();
  CaptureSettings settings;
  if (ReadSettings(parsed, settings) == SettingsResult::Refused) return kExitRefused;
  if (settings.batch) return RunAsBatch(parsed.options);
  // A sheet name given on the command line may be a device, a FIFO or standard output.
  if (!settings.singleFrames && !parsed.options.sheetName.empty()) {
    AllowDirectOutput(OpenablePath(settings.outputPath.c_str()));
  }
  if (settings.quiet) QuietenConsole();
  ConsolePrint("input: %s\n", PrintableName(settings.inputPath.c_str()).c_str());
  if (settings.singleFrames) {
    ConsolePrint("output dir: %s\n\n", PrintableName(settings.outputDir.c_str()).c_str());
  } else {
    ConsolePrint("output: %s\n\n", PrintableName(settings.outputPath.c_str()).c_str());
  }
  if (settings.noClobber) {
    const std::string kept = KeptPicture(NamesForInput(settings, settings.inputPath.c_str()), settings);
    if (!kept.empty()) {
      ConsolePrint(Tr("skipped: %s exists (-n)\n"), PrintableName(kept).c_str());
      return kExitFinished;
    }
    SetKeepExistingOutputFiles(true);
  }

  if (settings.verbose) ReportProgramProblem("%s", SandboxLine(settings.sandbox).c_str());
  // The video is decoded in a child process, which a crash or a stall ends alone: this one
  // then tells what happened, and the child's temporary files are gone. When no child can be
  // made the video is decoded here, and a fault is told from inside.
  InstallTerminationHandlers();
  const ChildLimits limits{settings.stallSeconds};
  const std::string shown = PrintableName(settings.inputPath.c_str());
  const ChildEnd end = RunInChild([&settings] { return CaptureHere(settings); }, limits, -1,
                                  [&shown] { ReportFaultsWhileReading(shown.c_str()); });
  if (end.kind == ChildEndKind::Exited || end.kind == ChildEndKind::InProcess) return end.code;
  if (!settings.quiet) ConsolePrint("\n");
  ReportProblem(settings.inputPath.c_str(), "%s", DescribeChildEnd(end, limits).c_str());
  return kExitFailed;
}

}  // namespace
