#include "app/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace {

// Shared with the termination handlers, so plain data only.
struct termios savedMode;
std::atomic<bool> terminalChanged{false};

}  // namespace

void RestoreTerminalAfterSignal() {
  if (terminalChanged.load()) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

Keyboard::Keyboard() {
  if (!isatty(STDIN_FILENO)) return;
  struct termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
  savedMode = mode;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  // Marked before the change, so a signal that arrives in between still restores.
  terminalChanged.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
    terminalChanged.store(false);
    return;
  }
  active_ = true;
}

Keyboard::~Keyboard() {
  if (!active_) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  terminalChanged.store(false);
}

bool Keyboard::KeyWaiting() const {
  if (!active_) return false;
  struct pollfd request = {STDIN_FILENO, POLLIN, 0};
  return poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0;
}

int Keyboard::ReadKey() const {
  if (!active_) return -1;
  unsigned char byte = 0;
  return read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}
