#pragma once
#include <array>
#include <streambuf>
#include <string>

namespace vantorel {

// A stream buffer that writes to a file descriptor and remembers why the first write failed,
// which std::cout cannot tell once its stream is in a failed state. Line-buffered on a
// terminal, fully buffered otherwise, as standard output is. Not thread-safe: the reports
// are written by the main thread only.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd);
  ~DescriptorBuffer() override;
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  // errno of the first failed write; 0 while every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char_type* text, std::streamsize count) override;
  int sync() override;

 private:
  bool flush_pending();

  int fd_;
  bool line_buffered_ = false;
  int error_ = 0;
  std::array<char, 8192> buffer_{};
};

// The line to print when standard output could not be written, empty when it could or when
// the reader closed the pipe on purpose (EPIPE).
std::string output_failure_message(int error);

}  // namespace vantorel
