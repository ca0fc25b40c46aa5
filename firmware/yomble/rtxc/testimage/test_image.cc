/*
 * Builds the simulated board, bus and shared arena around a core, boots the image on the core's
 * own thread, and supplies a default boot layout. The hooks set in the constructor tie bus
 * accesses to interrupt delivery and data aborts.
 */
#include "test_image.h"

#include <string>

#include "bsp/reset.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/vectors.h"

namespace yomble::testing {

TestImage::TestImage() {
  std::string error;
  arena = soc::Arena::Create({{"shared", kSharedBase, kSharedSize, true, true}}, soc::Arena::Placement::kAtPhysical,
                             &error);
  // The destructor clears the installed bus, so two TestImages must not overlap in time.
  soc::Bus::Install(&bus);
  bus.AttachMemory(arena.get());
  bus.SetAccessHook([] {
    // Host threads have no current core, so their accesses deliver nothing.
    if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
  });
  bus.SetAbortHook([](soc::Abort const& a) {
    simcore::Core* core = simcore::Core::Current();
    if (!core) return;
    core->TakeException({simcore::ExceptionClass::kDataAbort, 0, a.address, a.write, soc::AbortReasonName(a.reason)});
  });
  board.Attach(bus);
  board.Connect(&core);
  heap_.resize(16 << 20);
}

TestImage::~TestImage() {
  // The core stops first, as its code still uses the board and the bus.
  core.Shutdown();
  board.Connect(nullptr);
  soc::Bus::Install(nullptr);
}

void TestImage::Start() {
  core.Boot(&TestImage::BootEntry, this);
  core.StartThread();
}

void TestImage::BootEntry(void* self) {
  auto* image = static_cast<TestImage*>(self);
  YombleVectorsInstall(&image->core);
  BSP_cstartup(image->heap_.data(), image->heap_.size());
  yombleMain();
}

uint8_t* TestImage::Shared(uint64_t physical, uint64_t length) const {
  return arena ? arena->HostAddress(physical, length) : nullptr;
}

host::yomble::BootLayout TestImage::Layout(uint32_t boardId, std::vector<uint32_t> args, uint64_t extraHeap) const {
  host::yomble::BootLayout l;
  l.block = kSharedBase + 0x1000;
  l.table = kSharedBase + 0x10004;  // deliberately not 64-aligned
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  // This range must match the one given to `link` in the header.
  l.sharedBase = kSharedBase + 0x100000;
  l.sharedSize = 0x400000;
  // Up to 4 MiB fits here: 0x800000 + 0x400000 ends exactly at kDeclaredSize.
  l.extraBase = extraHeap ? kSharedBase + 0x800000 : 0;
  l.extraSize = extraHeap;
  l.boardId = boardId;
  l.args = std::move(args);
  return l;
}

}  // namespace yomble::testing
