// The firmware's side of the start-up handshake with the host: it asks for
// its channel table and extra heap on the shared registers, reads the
// host's boot block, lays out the channel table where the host said and
// builds the channel managers on it before handing the table to the host.
#pragma once

#include <cstddef>
#include <cstdint>

class CMMU;
class CObject;

struct sBootResult {
  uint64_t physicalBase;
  uint64_t table;  // the 64-aligned channel table
  uint64_t sharedBase, sharedSize;
  uint64_t extraBase, extraSize;
  uint32_t boardId;
  uint64_t logBase, logSize, logOffset;
  unsigned long argCount;  // arguments copied (at most the capacity)
};

// Runs the handshake up to the firmware's second ready word (the table's
// address in register 0); the channel managers (under `parent`, their tasks
// at `priority`) are built just before it. Waits without limit for the host.
int RealChannelCreateTarget(CObject* parent, int priority, CMMU* mmu, unsigned long extraHeapWanted, bool hostFlag,
                            uint32_t* args, unsigned long capacity, sBootResult* out);
// Lays out the channel table's rows at the address rounded up to 64;
// returns the table.
uint64_t ChannelTableCreate(uint64_t address);
uint32_t ChannelTableSizeGet(uint32_t* count);
