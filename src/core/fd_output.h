// Standard output for the commands' std::ostream: buffered, written with write(2), and a failed write
// remembered with its reason. A full disk, a closed descriptor or a vanished reader must fail the run
// instead of letting it claim success; a plain stream keeps only a state bit and loses the reason.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

#include "core/result.h"

namespace tamlo {

class FdOutputBuffer : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd);
  ~FdOutputBuffer() override;
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

  // The errno of the first write that failed, 0 while none has. After a failure everything written
  // is refused, so the stream that uses this buffer turns bad and stays bad.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* data, size_t size);

  int fd_;
  int error_ = 0;
  // Left uninitialised: zeroing it touched 16 pages at every start, and most output fits one.
  std::unique_ptr<char[]> buffer_;
};

// Flushes `out` and reports whether everything written to it reached its file: "write stdout: REASON"
// (the reason of the failed write when `out` writes through an FdOutputBuffer).
Status flushChecked(std::ostream& out);

}  // namespace tamlo
