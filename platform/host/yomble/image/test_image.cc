#include "test_image.h"

#include <string>

#include "bsp/reset.h"
#include "capture.h"
#include "vectors.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/logger_interprocessor.h"

namespace yomble::testing {

TestImage::TestImage() {
  std::string error;
  arena = soc::Arena::Create({{"ram", kHeapBase, kHeapSize, false, false}, {"shared", kSharedBase, kSharedSize, true, true}},
                             soc::Arena::Placement::kAtPhysical, &error);
  soc::Bus::Install(&bus);
  bus.AttachMemory(arena.get());
  bus.SetAccessHook([] {
    if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
  });
  bus.SetAbortHook([](soc::Abort const& a) {
    simcore::Core* core = simcore::Core::Current();
    if (!core) return;
    core->TakeException({simcore::ExceptionClass::kDataAbort, 0, a.address, a.write, soc::AbortReasonName(a.reason)});
  });
  board.Attach(bus);
  board.Connect(&core);
  // What the image logs through the host reaches the same collector as
  // what it printed before its logger moved to the host.
  link.OnRecord([](uint32_t, std::string const& text) { Collect("%s", text.c_str()); });
}

TestImage::~TestImage() {
  core.Shutdown();
  board.Connect(nullptr);
  soc::Bus::Install(nullptr);
  // The image's logger back ends lived in its heap.
  CLoggerInterProcessor::instance = nullptr;
  CLogger::PrintOutMethod = print_;
  CLogger::LogOutMethod = log_;
  CLogger::ErrorOutMethod = error_;
  CLogger::DebugOutMethod = debug_;
  CLogger::AssertOutMethod = assert_;
}

void TestImage::Start() {
  core.Boot(&TestImage::BootEntry, this);
  Settle();
}

void TestImage::Settle() {
  do {
    core.RunUntil(core.Now());
  } while (Serve() != 0 && !core.stopped());
}

void TestImage::Step() {
  core.RunUntil(core.Now() + kStep);
  Settle();
}

bool TestImage::Until(std::function<bool()> const& done, int steps) {
  Settle();
  for (int i = 0; !done(); ++i) {
    if (i == steps || core.stopped()) return false;
    Step();
  }
  return true;
}

bool TestImage::Printed(std::string const& text) {
  return Until([&text] { return Snapshot().find(text) != std::string::npos; });
}

void TestImage::Steps(int steps) {
  for (int i = 0; i < steps; ++i) Step();
}

// The channels are served once the image has finished its start-up: the
// host took the (64-aligned) table's address from register 0 and
// acknowledged in register 3, and the image cleared it while register 7
// holds its word. Its rings are initialised by then, and the inbound ones
// were handed over before the acknowledgement.
size_t TestImage::Serve() {
  using namespace yomble::boot;
  if (linkOpen_) return link.Poll();
  const uint64_t table = host.Table();
  if (board.ipi.Register(kRegExtraHeap) == 0 && board.ipi.Register(kRegStatus) == kHandshakeWord && table &&
      table % 64 == 0) {
    std::string error;
    linkOpen_ = link.Open(table, false, &error);
    if (linkOpen_) return 1 + link.Poll();
  }
  return 0;
}

void TestImage::BootEntry(void* self) {
  auto* image = static_cast<TestImage*>(self);
  BSP_reset();
  YombleVectorsInstall(&image->core);
  BSP_cstartup(image->arena->HostAddress(kHeapBase, kHeapSize), kHeapSize);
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
  // The shared memory the host declares holds the block, the table, the
  // blocks it grants (Layout's link heap) and the extra heap.
  l.sharedBase = kSharedBase;
  l.sharedSize = kDeclaredSize;
  l.extraBase = extraHeap ? kSharedBase + 0x800000 : 0;
  l.extraSize = extraHeap;
  l.boardId = boardId;
  l.args = std::move(args);
  return l;
}

}  // namespace yomble::testing
