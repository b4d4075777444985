#include "linux/allocator.hpp"

#include <malloc.h>

namespace qor::platform {

void keep_large_blocks_out_of_the_heap() {
  // A fixed threshold: glibc would otherwise raise it after the first large
  // block is freed, and later ones would stay in the heaps.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace qor::platform
