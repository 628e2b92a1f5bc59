#include "core/huge_page_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace tamlo {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

HugePageBuffer::HugePageBuffer(std::size_t size) {
  if (size == 0) return;
  size_ = roundUp(size, kHugePage);
  // One huge page more than asked, so the buffer can start on a huge-page boundary: only whole aligned
  // extents are backed by huge pages.
  mappingSize_ = size_ + kHugePage;
  void* p = ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    size_ = mappingSize_ = 0;
    return;
  }
  mapping_ = p;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  data_ = reinterpret_cast<char*>(roundUp(start, kHugePage));
  // Advice only: without it, or where it is refused, the memory works the same.
  ::madvise(data_, size_, MADV_HUGEPAGE);
}

HugePageBuffer::~HugePageBuffer() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

}  // namespace tamlo
