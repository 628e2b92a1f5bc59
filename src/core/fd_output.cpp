#include "core/fd_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sys_error.h"

namespace tamlo {

namespace {

// Large enough that a result document or a few JSON lines go out in one write(2).
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {
  setp(buffer_.get(), buffer_.get() + kBufferSize);
}

// Output still buffered at destruction goes out; its failure has nobody left to tell.
FdOutputBuffer::~FdOutputBuffer() { (void)drain(); }

bool FdOutputBuffer::writeAll(const char* data, size_t size) {
  if (error_ != 0) return false;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing and reports nothing can only mean a full device.
      error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FdOutputBuffer::drain() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  setp(buffer_.get(), buffer_.get() + kBufferSize);
  return writeAll(buffer_.get(), pending);
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize FdOutputBuffer::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  const auto size = static_cast<size_t>(n);
  if (size <= static_cast<size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(n));
    return n;
  }
  // Too large for what is left: what is buffered goes first, then the piece itself without a copy.
  if (!drain() || !writeAll(s, size)) return 0;
  return n;
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

Status flushChecked(std::ostream& out) {
  out.flush();
  if (out.good()) return Status::success();
  const auto* buffer = dynamic_cast<const FdOutputBuffer*>(out.rdbuf());
  const int err = buffer != nullptr ? buffer->error() : 0;
  return makeError("write stdout: " + (err != 0 ? errnoText(err) : std::string("output stream failed")));
}

}  // namespace tamlo
