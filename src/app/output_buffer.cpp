/*
 * Collects output for one file descriptor in a fixed array and writes it out with write(2),
 * keeping the errno of the first failed write. overflow and xsputn fill the array, and
 * flush_pending empties it when it is full, on sync, at destruction, or after a newline when the
 * descriptor is a terminal.
 */
#include "app/output_buffer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorel {

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd), line_buffered_(::isatty(fd) == 1) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorBuffer::~DescriptorBuffer() { (void)flush_pending(); }

bool DescriptorBuffer::flush_pending() {
  const char* data = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  // Once error_ is set, no further write is tried, and every later flush just discards the buffer.
  while (left > 0 && error_ == 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that returns zero bytes is recorded as EIO, so the loop cannot spin forever.
      error_ = n < 0 ? errno : EIO;
    }
  }
  // What could not be written is dropped, as a stream in a failed state would drop it.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type ch) {
  if (!flush_pending()) return traits_type::eof();
  // An eof argument asks only for the flush, which has already succeeded.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  if (line_buffered_ && traits_type::to_char_type(ch) == '\n' && !flush_pending()) {
    return traits_type::eof();
  }
  return ch;
}

std::streamsize DescriptorBuffer::xsputn(const char_type* text, std::streamsize count) {
  const std::streamsize written = std::streambuf::xsputn(text, count);
  if (line_buffered_ && written > 0 &&
      std::memchr(text, '\n', static_cast<std::size_t>(written)) != nullptr) {
    (void)flush_pending();
  }
  return written;
}

int DescriptorBuffer::sync() { return flush_pending() ? 0 : -1; }

std::string output_failure_message(int error) {
  if (error == 0 || error == EPIPE) return {};
  return std::string("Error: Failed to write standard output: ") + std::strerror(error);
}

}  // namespace vantorel
