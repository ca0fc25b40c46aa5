#include "yomble/rtxc/boot_handshake.h"

#include <algorithm>
#include <cstring>

#include "bsp/arm.h"
#include "bsp/exceptions.h"
#include "bsp/memory_map.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/channel_startup.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/platform_managers.h"

using namespace yomble::boot;

namespace {

// Memory the host shared, reached at its physical address.
uint32_t Word(uint64_t block, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<void const*>(block + offset), sizeof(v));
  return v;
}

void WaitRegister(unsigned index, uint32_t value) {
  while (CGPIOManager::instance->Read(index) != value) ArmPollPause();
}

// Whether [address, address + size) lies in the shared window of the image.
bool InWindow(uint64_t address, uint64_t size) {
  sMemoryLayout const* l = BSP_image_layout();
  return address >= l->sharedBase && size <= l->sharedSize && address - l->sharedBase <= l->sharedSize - size;
}

void Map(CMMU* mmu, uint64_t address, uint64_t size) {
  if (mmu && address && size) mmu->WireShared(reinterpret_cast<void const*>(address), size, 0, __LINE__, false);
}
void Unmap(CMMU* mmu, uint64_t address, uint64_t size) {
  if (mmu && address && size) mmu->UnwireShared(reinterpret_cast<void const*>(address), size, 0, __LINE__);
}

}  // namespace

uint32_t ChannelTableSizeGet(uint32_t* count) {
  if (count) *count = kChannels;
  return kTableSize;
}

uint64_t ChannelTableCreate(uint64_t address) {
  const uint64_t table = (address + 63) & ~uint64_t{63};
  uint32_t ring = kFirstRing;
  for (uint32_t i = 0; i < kChannels; ++i) {
    auto* row = reinterpret_cast<uint8_t*>(table + uint64_t{i} * kRowSize);
    std::memset(row, 0, kRowType);
    std::strncpy(reinterpret_cast<char*>(row + kRowName), kChannelTable[i].name, kRowType - 1);
    uint32_t const fields[4] = {kChannelTable[i].type, kChannelTable[i].group, kChannelTable[i].slots,
                                static_cast<uint32_t>(table + ring)};
    std::memcpy(row + kRowType, fields, sizeof(fields));
    ring += kChannelTable[i].slots * kSlotSize;
  }
  return table;
}

int RealChannelCreateTarget(CObject* parent, int priority, CMMU* mmu, unsigned long extraHeapWanted, bool hostFlag,
                            uint32_t* args, unsigned long capacity, sBootResult* out) {
  CGPIOManager* regs = CGPIOManager::instance;
  if (!regs || !out) return -1;
  uint32_t count = 0;
  const uint32_t size = ChannelTableSizeGet(&count);
  regs->Write(kRegChannels, count);
  regs->Write(kRegTableSize, size);
  regs->Write(kRegRowSize, kRowSize);
  regs->Write(kRegExtraHeap, static_cast<uint32_t>(extraHeapWanted));
  regs->Write(kRegHostFlag, hostFlag ? 1 : 0);
  regs->Write(kRegStatus, kHandshakeWord);
  WaitRegister(kRegStatus, ~kHandshakeWord);

  // The block's header is read where the image's shared window says shared
  // memory can be; everything else the host gives must lie in the shared
  // memory the block declares (within that window). An address outside
  // stops the start-up: nothing of the host's can be trusted then.
  const uint64_t block = regs->Read(kRegChannels);
  if (!InWindow(block, kBlockHeader)) BSP_halt("boot block outside the shared window");
  Map(mmu, block, kBlockHeader);
  *out = sBootResult{};
  out->sharedBase = Word(block, kBlockSharedBase);
  out->sharedSize = Word(block, kBlockSharedSize);
  if (out->sharedSize == 0 || !InWindow(out->sharedBase, out->sharedSize))
    BSP_halt("declared shared memory outside the shared window");
  auto declared = [out](uint64_t address, uint64_t length) {
    return address >= out->sharedBase && length <= out->sharedSize &&
           address - out->sharedBase <= out->sharedSize - length;
  };
  // Only the arguments that are kept are read, so only they are mapped.
  const uint32_t n = static_cast<uint32_t>(
      std::min<unsigned long>(std::min(Word(block, kBlockArgCount), kMaxBootArgs), args ? capacity : 0));
  if (!declared(block, kBlockHeader + 4ull * n)) BSP_halt("boot block outside the shared memory");
  Map(mmu, block, kBlockHeader + 4ull * n);
  out->physicalBase = Word(block, kBlockPhysicalBase);
  bsp_physical_base_set(out->physicalBase);
  const uint64_t tableAt = Word(block, kBlockTable);
  out->extraSize = Word(block, kBlockExtraSize);
  out->extraBase = out->extraSize ? Word(block, kBlockExtraBase) : 0;
  out->boardId = Word(block, kBlockBoardId);
  out->logBase = Word(block, kBlockLogBase);
  out->logSize = Word(block, kBlockLogSize);
  out->logOffset = Word(block, kBlockLogOffset);
  const uint64_t region = std::max<uint64_t>(Word(block, kBlockTableRegion), size);
  if (!declared(tableAt, region)) BSP_halt("channel table outside the shared memory");
  out->argCount = n;
  for (unsigned long i = 0; i < out->argCount; ++i) args[i] = Word(block, kBlockArgs + 4 * static_cast<uint32_t>(i));
  // Everything of the block is read: its mappings go, newest first (the
  // regions below are mapped on their own).
  Unmap(mmu, block, kBlockHeader + 4ull * n);
  Unmap(mmu, block, kBlockHeader);

  // The log buffer and the extra heap are refused later, with a report,
  // when they do not lie in the shared memory; only what lies there is
  // mapped.
  if (out->logSize && declared(out->logBase, out->logSize)) Map(mmu, out->logBase, out->logSize);
  Map(mmu, tableAt, region);
  if (out->extraSize && declared(out->extraBase, out->extraSize)) Map(mmu, out->extraBase, out->extraSize);
  out->table = ChannelTableCreate(tableAt);
  // The sending rings are set up before the host is told where the table is.
  YombleChannelsCreate(parent, out->table, out->sharedBase, out->sharedSize, priority);
  regs->Write(kRegChannels, static_cast<uint32_t>(out->table));
  regs->Write(kRegStatus, kHandshakeWord);
  return 0;
}
