#pragma once
// How the process's allocator treats large blocks.

namespace qor::platform {

// State documents of up to a megabyte come and go all day: blocks that large
// are mapped on their own and given back to the system when freed, so the
// host's memory stays flat under a flood instead of growing the heaps.
void keep_large_blocks_out_of_the_heap();

}  // namespace qor::platform
