#include "encoder_handshake.h"

#include <cstring>

#include "bsp/arm.h"
#include "bsp/exceptions.h"
#include "bsp/memory_map.h"
#include "yomble/rtxc/channel_startup.h"
#include "yomble/rtxc/platform_managers.h"

namespace kodo {

using namespace davev;

namespace {

uint64_t Read64(unsigned low) {
  CGPIOManager* g = CGPIOManager::instance;
  return static_cast<uint32_t>(g->Read(low)) | static_cast<uint64_t>(static_cast<uint32_t>(g->Read(low + 1))) << 32;
}

void Write64(unsigned low, uint64_t value) {
  CGPIOManager::instance->Write(low, static_cast<uint32_t>(value));
  CGPIOManager::instance->Write(low + 1, static_cast<uint32_t>(value >> 32));
}

// Sets IPI 0, waits (without limit) until the host has answered it, clears it.
void Exchange() {
  CIPIManager* ipi = CIPIManager::instance;
  ipi->Set(0);
  while (!ipi->Pending(0)) ArmPollPause();
  ipi->Clear(0);
}

bool Inside(uint64_t base, uint64_t size, uint64_t address, uint64_t length) {
  return address >= base && length <= size && address - base <= size - length;
}

uint32_t Word(uint64_t record, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(record + offset), 4);
  return v;
}

}  // namespace

int EncoderChannelCreate(CObject* parent, int priority, CMMU*, unsigned long, bool hostFlag, uint32_t* args,
                         unsigned long capacity, sBootResult* out) {
  CGPIOManager* gpio = CGPIOManager::instance;
  if (!gpio || !CIPIManager::instance || !out) return -1;
  *out = sBootResult{};
  uint32_t count = 0;
  const uint32_t tableSize = ChannelTableSizeGet(&count);
  gpio->Write(0, count);
  gpio->Write(1, tableSize);
  gpio->Write(2, 256);
  gpio->Write(3, hostFlag ? 1 : 0);
  Exchange();

  // The host's region: in this build shared memory is reached at its own
  // addresses, so the firmware address handed back is the host's.
  sMemoryLayout const* window = BSP_image_layout();
  const uint64_t region = Read64(0);
  const uint64_t regionSize = static_cast<uint32_t>(gpio->Read(2));
  if (regionSize == 0 || !Inside(window->sharedBase, window->sharedSize, region, regionSize))
    BSP_halt("host region outside the shared memory");
  Write64(0, region);
  Exchange();

  const uint64_t record = Read64(0);
  if (!Inside(region, regionSize, record, kRecWords)) BSP_halt("boot record outside the host region");
  const uint32_t words = Word(record, kRecWordCount);
  if (words > kMaxBootWords || !Inside(region, regionSize, record, kRecWords + 4ull * words))
    BSP_halt("boot record's words outside the host region");
  const uint64_t tableAt = Word(record, kRecTableLow) | static_cast<uint64_t>(Word(record, kRecTableHigh)) << 32;
  if (!Inside(region, regionSize, tableAt, tableSize)) BSP_halt("channel table outside the host region");
  const uint64_t second = Word(record, kRecRegionLow) | static_cast<uint64_t>(Word(record, kRecRegionHigh)) << 32;
  const uint64_t secondSize = Word(record, kRecRegionSize);
  if (secondSize && Inside(window->sharedBase, window->sharedSize, second, secondSize)) {
    out->extraBase = second;
    out->extraSize = secondSize;
  }
  out->boardId = Word(record, kRecValue);
  bsp_physical_base_set(0);
  out->physicalBase = 0;
  out->sharedBase = region;
  out->sharedSize = regionSize;
  out->argCount = args ? (words < capacity ? words : capacity) : 0;
  for (unsigned long i = 0; i < out->argCount; ++i) args[i] = Word(record, kRecWords + 4 * static_cast<uint32_t>(i));

  out->table = ChannelTableCreate(tableAt);
  YombleChannelsCreate(parent, out->table, out->sharedBase, out->sharedSize, priority);
  Write64(0, out->table);
  CIPIManager::instance->Set(0);
  return 0;
}

}  // namespace kodo
