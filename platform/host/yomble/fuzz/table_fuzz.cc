// What the host reads of a framework image at start-up, written by a
// hostile image: the eight shared registers (the request, the table's
// address) and the memory behind them (the channel table, its rows and
// rings). The host's start-up steps and the link's opening refuse what
// they cannot use, with a reason, and touch only the image's memory; an
// opened link is then served over whatever the rings hold.
//
// Input: 8 register words, then the image's shared memory from kBase.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/yomble/framework_boot.h"
#include "host/yomble/framework_link.h"
#include "host/yomble/iop_host.h"
#include "yomble/rtxc/boot_protocol.h"

namespace {

using namespace ::yomble::boot;

constexpr uint64_t kBase = 0x100000;
constexpr uint64_t kSize = 0x10000;

class HostileImage : public host::yomble::BootPort {
 public:
  uint32_t ReadRegister(unsigned index) override { return index < 8 ? registers[index] : 0; }
  void WriteRegister(unsigned index, uint32_t value) override {
    if (index < 8) registers[index] = value;
  }
  uint8_t* Memory(uint64_t physical, uint64_t length) override {
    if (physical < kBase || length > kSize || physical - kBase > kSize - length) return nullptr;
    return bytes.data() + (physical - kBase);
  }
  void PowerOn() override {}
  uint32_t registers[8] = {};
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  HostileImage image;
  const size_t regs = size < sizeof(image.registers) ? size : sizeof(image.registers);
  std::memcpy(image.registers, data, regs);
  std::memcpy(image.bytes.data(), data + regs, std::min(size - regs, static_cast<size_t>(kSize)));

  // The host's start-up steps, none waiting: what the registers say now.
  host::yomble::FrameworkBoot boot(image, std::chrono::milliseconds(0));
  host::yomble::BootRequest request;
  uint64_t table = 0;
  if (boot.WaitRequest(&request) && boot.WaitTable(&table)) (void)boot.PrepareInbound(table);
  if (table == 0) table = image.registers[0];

  std::vector<host::yomble::ChannelRow> rows;
  std::string error;
  if (!host::yomble::ReadChannelTable(image, table, &rows, &error) && error.empty()) std::abort();
  for (auto const& r : rows)
    if (!image.Memory(r.ring, uint64_t{r.slots} * kSlotSize)) std::abort();  // a row it took is in shared memory

  host::yomble::FrameworkLink link(image, nullptr, kBase + kSize / 2, kSize / 4);
  error.clear();
  if (!link.Open(table, size % 2 == 0, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (int i = 0; i < 3; ++i) link.Poll();
  return 0;
}
