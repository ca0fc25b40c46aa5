// Boots the framework test image under a simulated host in this process and
// prints a transcript: the host's side of the start-up handshake, the
// image's start-up report, then a suspend and a resume through the boot
// status word.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "rtxc/rtxc.h"
#include "test_image.h"
#include "yomble/logger.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using namespace yomble::boot;

std::string gLog;
yomble::testing::TestImage* gImage;

int FirmwareOut(char const* format, va_list args) {
  char text[512];
  int n = std::vsnprintf(text, sizeof(text), format, args);
  gLog += text;
  std::fputs(text, stdout);
  return n;
}

// The image runs only while the host waits for it, on the host's steps.
bool Seen(char const* text) {
  return gImage->Until([text] { return gLog.find(text) != std::string::npos; });
}

SEMA gSema;
int OnIpi(void*) {
  CIPIManager::instance->Clear(0);
  KS_ISRsignal(gSema);
  return 1;
}

// The image's top object: a task that suspends the image on IPI 0.
void Top(bool, bool) {
  CLogger::Print("MAIN: top object built\n");
  gSema = CSemaphorePool::instance->ObjectAcquire();
  CISRManager::instance->Register(4, OnIpi, nullptr, false);
  CISRManager::instance->Unmask(4);
  CTaskPool::instance->Spawn("SUSPENDER", 40, 1024,
                             [] {
                               KS_wait(gSema);
                               CLogger::Print("SUSPENDER: suspending\n");
                               CEnvironment::instance->Suspend();
                               CLogger::Print("SUSPENDER: running again\n");
                             },
                             nullptr, false);
}

int Fail(char const* what) {
  std::printf("host: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  CLogger::PrintOutMethod = FirmwareOut;
  YombleTopConstructorSet(Top);
  yomble::testing::TestImage image;
  gImage = &image;
  // Once the image's logger has moved to the host, its lines come as
  // records on the terminal channel, decoded by the host.
  image.link.OnLine([](std::string const& line) {
    gLog += line;
    std::fputs(("image " + line).c_str(), stdout);
  });
  std::printf("host: starting the framework test image\n");
  image.Start();
  host::yomble::BootRequest request;
  if (!image.host.WaitRequest(&request)) return Fail("no request from the image");
  std::printf("host: image asks for %u channels, table %u bytes, rows %u, extra heap %#x, flag %u\n",
              request.channels, request.tableSize, request.rowSize, request.extraHeap, request.hostFlag);
  host::yomble::BootLayout layout = image.Layout(0x0C1, {1, 2, 3, 4, 5, 6, 7});
  if (!image.host.AnswerRequest(layout)) return Fail("the boot block does not fit");
  std::printf("host: boot block at %#llx, channel table at %#llx, board %#x, %zu arguments\n",
              static_cast<unsigned long long>(layout.block), static_cast<unsigned long long>(layout.table),
              layout.boardId, layout.args.size());
  uint64_t table = 0;
  if (!image.host.WaitTable(&table) || !image.host.PrepareInbound(table)) return Fail("no channel table");
  std::printf("host: channel table ready at %#llx; inbound slots handed to the image\n",
              static_cast<unsigned long long>(table));
  image.host.Acknowledge();
  if (!image.host.WaitBootDone()) return Fail("the image did not finish its start-up");
  std::printf("host: boot done\n");
  if (!Seen("MAIN: top object built\n")) return Fail("MAIN did not run");
  std::printf("host: IPI 0 (suspend)\n");
  image.board.ipi.RaiseIpi(0);
  if (!image.host.WaitSuspended()) return Fail("the image did not suspend");
  std::printf("host: image suspended, powering it off; restarting with boot status 1\n");
  if (!image.host.Resume(1)) return Fail("the image did not resume");
  if (!Seen("SUSPENDER: running again\n")) return Fail("the suspended task did not go on");
  std::printf("host: image resumed (register 7 = %#x)\n", image.board.ipi.Register(kRegStatus));
  return 0;
}
