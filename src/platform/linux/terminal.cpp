#include "platform/terminal.hpp"

#include <unistd.h>

namespace vantorel {

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace vantorel
