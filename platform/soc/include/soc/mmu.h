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
//
// The bus keeps each page's translation once walked, as the core's TLB
// does: the kernel invalidates (TlbInvalidate, its TLBI) after it changes a
// descriptor, and until then an access to a page walked before still goes
// where the old descriptor said. Setting the translation or turning the
// MMU on or off starts with nothing kept.
#pragma once

#include <cstdint>

namespace soc {

// top_shift: 39, 30 or 21 (the level the walk starts at); va_bits: the
// size of the translated space (addresses at or above 2^va_bits fault).
void MmuSetTranslation(uint64_t table, unsigned top_shift, unsigned va_bits, uint64_t mair);
void MmuEnable(bool on);
bool MmuEnabled();
// Every kept translation goes.
void TlbInvalidate();

// A normal-memory mapping the image made: on the core its pointers then
// reach the memory. The host build makes them work as host pointers too,
// by mapping the memory arena's pages at those addresses (memory outside
// the arena, such as device registers, gets no host view: a pointer into
// it faults). Unmap takes the view away.
void MmuMirror(uint64_t virtual_address, uint64_t physical, uint64_t length);
void MmuUnmirror(uint64_t virtual_address, uint64_t length);
// Whether [physical, physical + length) is memory that such a mapping can
// show (in the host build: inside one region of the arena). A normal
// mapping of anything else would leave the image's pointers reaching
// nothing.
bool MmuIsMemory(uint64_t physical, uint64_t length);

}  // namespace soc
