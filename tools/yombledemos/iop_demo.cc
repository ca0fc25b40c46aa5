// Boots the framework test image under a simulated host and shows its host
// link: the channel table, the image's log as decoded terminal records, the
// shared-memory manager's requests, host commands on "IO" answered in
// place, and a host that breaks the protocol without stopping the image.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "demo.h"
#include "test_image.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/controller.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

using host::yomble::FrameworkLink;
using host::yomble::SlotMessage;
using namespace yombledemos;

// "IO" commands of the demo: the record's first word is the opcode, the
// second its operand; 1 doubles the operand, 2 prints the managers.
class DemoController : public CController {
 public:
  using CController::CController;
  unsigned int CmdProcessor(void* message, unsigned int size, unsigned int* replySize) override {
    auto* words = static_cast<uint32_t*>(message);
    CLogger::Print("ISP: command %u, %u bytes, operand %u\n", words[0], size, words[1]);
    if (words[0] == 1) words[1] *= 2;
    if (words[0] == 2) RealChannelManagerTargetGet("IO")->Info(CLogger::Print);
    *replySize = 8;
    return 0;
  }
};

void Top(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
  auto* isp = new DemoController("ISP", env, 56, false, env->ChannelManagerGet("IO"), env->ChannelIndexGet("IO"),
                                 env->ChannelManagerGet("IO_T2H"), env->ChannelIndexGet("IO_T2H"));
  isp->Spawn(4096, 0, nullptr, false);
  uint32_t handle = 0;
  void* block = CSharedMemory::instance->Malloc(100, 0x43434D44, nullptr, &handle, eCacheModePacked, __FILE__, __LINE__);
  CLogger::Print("MAIN: 'CCMD' block at %p, handle %u\n", block, handle);
  CSharedMemory::instance->Free(block, 0);
  CLogger::Error("WRN: ", "main.cc", 42, "a warning for the host\n");
  CLogger::Log("MAIN: ready\n");
}

// The image booted (at the first step) with the host's view of its link.
class Demo {
 public:
  bool Started() {
    return once_.Run([this] { return Boot(); });
  }
  // The steps, in the order they run.
  bool ChannelTable();
  bool Doubled();
  bool AtAddressZero();
  bool EmptyDoorbells();
  bool Managers();
  bool ProtocolErrors();

 private:
  bool Boot();
  // The top object's last line logged (waited for once).
  bool Ready();
  // An "IO" command: the record written, sent, its reply taken.
  bool Command(uint32_t opcode, uint32_t operand);

  std::unique_ptr<yomble::testing::TestImage> image_;
  uint64_t table_ = 0;
  Once once_;
  bool ready_ = false;
};

bool Demo::Boot() {
  image_ = std::make_unique<yomble::testing::TestImage>();
  image_->link.OnLine([](std::string const& line) {
    const bool own = line.rfind("[host] ", 0) == 0;
    std::fputs((own ? "host: " + line.substr(7) : "image " + line).c_str(), stdout);
  });
  std::printf("host: starting the framework test image\n");
  image_->Start();
  return image_->host.ColdBoot(image_->Layout(0x0C1, {}), nullptr, &table_) || Fail("the image did not boot");
}

bool Demo::Ready() {
  const auto logged = [this](char const* text) {
    bool seen = false;
    image_->OnService([&](FrameworkLink& link) { seen = link.Log().find(text) != std::string::npos; });
    return seen;
  };
  if (!ready_) ready_ = image_->Until([&] { return logged("MAIN: ready\n"); });
  return ready_ || Fail("MAIN did not run");
}

bool Demo::Command(uint32_t opcode, uint32_t operand) {
  yomble::testing::TestImage& image = *image_;
  uint32_t rec = 0;
  image.OnService([&](FrameworkLink& link) { rec = static_cast<uint32_t>(link.Allocate(64)); });
  uint32_t words[2] = {opcode, operand};
  std::memcpy(image.Shared(rec, 8), words, 8);
  bool sent = false;
  image.OnService([&](FrameworkLink& link) { sent = link.Send("IO", rec, 64, 8); });
  std::printf("host: IO command %u (operand %u) at %#x\n", opcode, operand, rec);
  SlotMessage reply;
  const bool got = sent && image.Until([&] {
    bool r = false;
    image.OnService([&](FrameworkLink& link) { r = link.Channel("IO")->Reply(&reply); });
    return r;
  });
  std::memcpy(words, image.Shared(rec, 8), 8);
  image.Settle();
  if (got) std::printf("host: IO reply in slot %u: %u bytes, operand now %u\n", reply.slot, reply.size, words[1]);
  return got || Fail("no reply to the command");
}

bool Demo::ChannelTable() {
  std::vector<host::yomble::ChannelRow> rows;
  std::string error;
  if (!host::yomble::ReadChannelTable(image_->port, table_, &rows, &error)) return Fail(error.c_str());
  std::printf("host: channel table at %#llx\n", static_cast<unsigned long long>(table_));
  for (auto const& r : rows)
    std::printf("host:   %-12s type %u group %u slots %3u ring +%#06llx\n", r.name.c_str(), r.type, r.group, r.slots,
                static_cast<unsigned long long>(r.ring - table_));
  return true;
}

bool Demo::Doubled() { return Ready() && Command(1, 21); }

bool Demo::AtAddressZero() {
  if (!Ready()) return false;
  yomble::testing::TestImage& image = *image_;
  std::printf("host: IO command at address 0 (refused by the image)\n");
  image.OnService([](FrameworkLink& link) { link.Send("IO", 0, 64, 8); });
  SlotMessage refused;
  image.Until([&] {
    bool r = false;
    image.OnService([&](FrameworkLink& link) { r = link.Channel("IO")->Reply(&refused); });
    return r;
  });
  image.Settle();
  std::printf("host: IO reply in slot %u: %u bytes\n", refused.slot, refused.size);
  return true;
}

// The first doorbell may still find the last command's traffic; the
// second one finds nothing moved.
bool Demo::EmptyDoorbells() {
  if (!Ready()) return false;
  for (int i = 0; i < 2; ++i) {
    std::printf("host: doorbell 1 with nothing in the ring\n");
    image_->board.ipi.RaiseIpi(1);
    image_->Settle();
  }
  return true;
}

bool Demo::Managers() {
  if (!Ready() || !Command(2, 0)) return false;
  image_->Settle();
  return true;
}

bool Demo::ProtocolErrors() {
  image_->OnService([](FrameworkLink& link) {
    std::printf("host: %zu protocol errors seen by the host\n", link.ProtocolErrors());
  });
  std::fflush(stdout);
  return true;
}

const runner::Usage kUsage{
    "yomble_iop_demo",
    "Boots the framework test image under a simulated host in this process and shows its\n"
    "host link: the channel table, the image's log as decoded terminal records, the\n"
    "shared-memory manager's requests, host commands on \"IO\" answered in place, and a\n"
    "host that breaks the protocol without stopping the image. Every step runs on the\n"
    "booted image.",
    {}};

}  // namespace

int main(int argc, char** argv) {
  YombleTopConstructorSet(Top);
  Demo demo;  // starts nothing until a step needs it
  return runner::RunMain(
      argc, argv, kUsage,
      {On(demo, "channel-table", "the channel table the image wrote", &Demo::ChannelTable),
       On(demo, "command", "an \"IO\" command answered in place (its operand doubled)", &Demo::Doubled),
       On(demo, "address-zero", "an \"IO\" command at address 0, refused", &Demo::AtAddressZero),
       On(demo, "doorbells", "two doorbells with nothing in the ring", &Demo::EmptyDoorbells),
       On(demo, "managers", "an \"IO\" command that prints the channel managers", &Demo::Managers),
       On(demo, "protocol-errors", "the protocol errors the host saw", &Demo::ProtocolErrors)});
}
