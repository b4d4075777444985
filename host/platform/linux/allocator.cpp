#include "linux/allocator.hpp"

#include <malloc.h>

#include <cstdlib>

namespace qor::platform {

void keep_large_blocks_out_of_the_heap() {
  // A fixed threshold: glibc would otherwise raise it after the first large
  // block is freed, and later ones would stay in the heaps.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // The choice of allocator the launcher made was for this process: WebKit's
  // web and network processes, started later with this environment, keep
  // WebKit's own.
  ::unsetenv(kSystemAllocatorName);
}

}  // namespace qor::platform
