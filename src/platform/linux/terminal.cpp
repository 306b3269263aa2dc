/*
 * Thin wrappers over isatty, the TIOCGWINSZ ioctl and write(2).
 */
#include "platform/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace vantorel {

bool is_terminal(int fd) { return isatty(fd) == 1; }

std::uint32_t terminal_columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write resumes where it stopped, and any error other than EINTR returns false.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace vantorel
