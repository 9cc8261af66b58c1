#pragma once
// Pages of a block mapped in one request. A fresh block the size of a bank item, written once
// at load, otherwise takes a page fault for each of its pages as it is first written, and
// the library's embedded data one for each few pages as it is first read; asking for them
// all at once spares the thousands of separate faults.

#include <cstddef>

namespace platform {

// Backs every whole page of the size bytes at bytes with memory now, as a write would. The
// contents stay as they are. A hint: where the system cannot, the pages come with the first
// writes as usual. Where the block holds whole 2 MB stretches, they get large pages where
// the system offers them. Never for the audio thread (it enters the system).
void backPagesForWriting(void* bytes, size_t size) noexcept;
// The same for reading bytes that are mapped already (the library's own data, a mapped
// file): their pages are mapped now, as a read would.
void mapPagesForReading(const void* bytes, size_t size) noexcept;

} // namespace platform
