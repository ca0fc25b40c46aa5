// The core's MMU as the system's code programs it: the translation table
// base and its top level, the memory attributes, and the enable bit. On
// the core these are the translation system registers; in the host build
// enabling the MMU makes the bus translate every access by walking the
// image's own page tables, as the core's table walker does.
//
// The walker reads ARMv8 long descriptors (4 KB granule) at the addresses
// the tables hold; a table's address is where the image keeps it. A block
// or page descriptor gives the output address (bits 47..12), the memory
// attribute index (bits 4..2) into MAIR, and the access permission AP[2]
// (bit 7: read-only).
#pragma once

#include <cstdint>

namespace soc {

// top_shift: 39, 30 or 21 (the level the walk starts at); va_bits: the
// size of the translated space (addresses at or above 2^va_bits fault).
void MmuSetTranslation(uint64_t table, unsigned top_shift, unsigned va_bits, uint64_t mair);
void MmuEnable(bool on);
bool MmuEnabled();
void TlbInvalidate();

}  // namespace soc
