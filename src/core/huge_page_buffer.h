// Anonymous memory the kernel may back with 2 MiB pages. Where page faults are dear (a sandboxed kernel
// here takes about 17 µs each), a few megabytes touched through 4 KiB pages cost more than formatting
// them; a huge page is one fault. Where huge pages are refused, it is ordinary memory.
#pragma once

#include <cstddef>

namespace tamlo {

// Below this size ordinary memory is the cheaper: a huge page is cleared whole on its first touch.
inline constexpr std::size_t kHugePageWorthwhile = std::size_t{1} << 20;

class HugePageBuffer {
 public:
  // At least `size` bytes, zeroed; empty (data() null) when size is 0 or the memory cannot be had.
  explicit HugePageBuffer(std::size_t size);
  ~HugePageBuffer();
  HugePageBuffer(const HugePageBuffer&) = delete;
  HugePageBuffer& operator=(const HugePageBuffer&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tamlo
