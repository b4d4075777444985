#pragma once
// How the process's allocator treats large blocks.

namespace qor::platform {

// State documents of up to a megabyte come and go all day: blocks that large
// are mapped on their own and given back to the system when freed, so the
// host's memory stays flat under a flood instead of growing the heaps.
// Called first thing, before any thread or process starts.
void keep_large_blocks_out_of_the_heap();

// WebKit allocates the host's copies of those documents on their way to a
// page from its own allocator, which kept their pages: the host grew by
// about 8 MiB an hour under a flood of near-limit documents, and by about 1
// with this set. WebKit reads it before the program's first line, so the
// launchers (the desktop entries) set it; the host then takes it out of its
// environment (above).
inline constexpr const char* kSystemAllocatorName = "Malloc";
inline constexpr const char* kSystemAllocator = "Malloc=1";

}  // namespace qor::platform
