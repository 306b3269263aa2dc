#pragma once

namespace vantorel {

// Whether the process's standard input / standard output is a terminal.
bool stdin_is_terminal();
bool stdout_is_terminal();

}  // namespace vantorel
