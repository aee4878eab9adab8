// An allocator for the index's big arrays (vectors, layer-0 links). A search
// reads them at random, so with small pages nearly every read also misses
// the address translation cache; a block of 2 MiB or more is therefore
// aligned to 2 MiB and offered to the kernel for large pages. Smaller blocks
// are aligned to a cache line, so that a vector whose length is a multiple
// of 16 floats starts on a line and fills whole lines.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace velmora::vec {

template <typename T>
class LargePageAllocator {
 public:
  using value_type = T;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > (static_cast<size_t>(-1) - kLargePage) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargePage) return static_cast<T*>(::operator new (bytes, std::align_val_t{kLine}));
    const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* p = std::aligned_alloc(kLargePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: where the kernel has no large pages the block stays as it is.
    madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(p);
  }

  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kLargePage) {
      ::operator delete (p, std::align_val_t{kLine});
    } else {
      std::free(p);
    }
  }

  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }

 private:
  static constexpr size_t kLine = 64;
  static constexpr size_t kLargePage = size_t{2} << 20;
};

}  // namespace velmora::vec
