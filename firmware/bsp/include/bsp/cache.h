// Data-cache maintenance by address range (64-byte lines) and over the whole
// data cache. Callers clean before handing memory to another master and
// invalidate before reading what another master wrote.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void WriteBackDataCacheRange(void const* address, size_t length);
void InvalidateDataCacheRange(void const* address, size_t length);
void WriteBackInvalidateDataCacheRange(void const* address, size_t length);
// operation (bit 1 replaced by `invalidate`): 2 invalidates, 3 cleans and
// invalidates, anything else cleans.
void arm_do_whole_dcache(unsigned operation, bool invalidate);
}
