// Boots the framework test image under a simulated host in this process and
// prints a transcript: the host's side of the start-up handshake, the
// image's start-up report, then a suspend and a resume through the boot
// status word.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "demo.h"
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
using namespace yombledemos;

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

// The image started and its start-up handshake answered (at the first
// step), its top object built.
class Demo {
 public:
  bool Started() {
    return once_.Run([this] { return Boot(); });
  }
  bool Handshake() { return true; }  // the start-up itself
  bool Suspend();

 private:
  bool Boot();
  std::unique_ptr<yomble::testing::TestImage> image_;
  Once once_;
};

bool Demo::Boot() {
  image_ = std::make_unique<yomble::testing::TestImage>();
  yomble::testing::TestImage& image = *image_;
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
  return Seen("MAIN: top object built\n") || Fail("MAIN did not run");
}

// IPI 0 suspends the image; powered off and restarted with boot status 1,
// it resumes where it stopped.
bool Demo::Suspend() {
  yomble::testing::TestImage& image = *image_;
  std::printf("host: IPI 0 (suspend)\n");
  image.board.ipi.RaiseIpi(0);
  if (!image.host.WaitSuspended()) return Fail("the image did not suspend");
  std::printf("host: image suspended, powering it off; restarting with boot status 1\n");
  if (!image.host.Resume(1)) return Fail("the image did not resume");
  if (!Seen("SUSPENDER: running again\n")) return Fail("the suspended task did not go on");
  std::printf("host: image resumed (register 7 = %#x)\n", image.board.ipi.Register(kRegStatus));
  return true;
}

const runner::Usage kUsage{
    "yomble_boot_demo",
    "Boots the framework test image under a simulated host in this process and prints a\n"
    "transcript: the host's side of the start-up handshake, the image's start-up report,\n"
    "then a suspend and a resume through the boot status word. Every step runs on the\n"
    "booted image (the handshake first).",
    {}};

}  // namespace

int main(int argc, char** argv) {
  CLogger::PrintOutMethod = FirmwareOut;
  YombleTopConstructorSet(Top);
  Demo demo;  // starts nothing until a step needs it
  return runner::RunMain(
      argc, argv, kUsage,
      {On(demo, "handshake", "the start-up handshake and the image's start-up report", &Demo::Handshake),
       On(demo, "suspend", "a suspend on IPI 0 and a resume through the boot status word", &Demo::Suspend)});
}
