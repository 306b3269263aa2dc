#pragma once
#include <cstdint>
#include <string_view>

namespace vantorel {

// True when the descriptor is a terminal.
bool is_terminal(int fd);
// Columns of the terminal on `fd`; 0 when it is no terminal or does not say.
std::uint32_t terminal_columns(int fd);
// Writes the whole text, resuming after interruptions and short writes; false when the
// descriptor refuses. Unbuffered, so nothing of it waits in a stream buffer.
bool write_all(int fd, std::string_view text);

}  // namespace vantorel
