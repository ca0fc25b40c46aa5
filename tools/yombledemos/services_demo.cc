// Boots the framework test image under a simulated host and shows its
// services: debug-agent commands over "DEBUG" answered in place, a host
// buffer lent on "BUF_H2T" and delivered back on "BUF_T2H", refused host
// input, and the image's dump bundle read back by the host driver library.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "framework_services.h"
#include "demo.h"
#include "host/yomble/bundle_reader.h"
#include "test_image.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_exchange_format.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/environment.h"

namespace {

using host::yomble::FrameworkLink;
using host::yomble::SlotMessage;
using namespace bufexchange;
using namespace yombledemos;

std::atomic<CBundle*> gBundle;
std::atomic<bool> gReady;

void Top(bool, bool) {
  sFrameworkServices const services = FrameworkServicesStart(CEnvironment::instance, 4, 0);
  gBundle = services.bundle;
  CBufferPoolDynamic* out = services.frames;
  gReady = true;
  CBuffer* frame = out->Get(-1);
  std::memset(frame->Data(0), 0x5A, 100);
  frame->PayloadSet(100);
  CLogger::Print("ISP: frame of 100 bytes in host buffer %#llx, released\n",
                 static_cast<unsigned long long>(frame->Address(0)));
  frame->Release(false, false);
}

constexpr uint32_t kRecord = 4096;

struct Host {
  yomble::testing::TestImage& image;

  uint32_t Allocate(uint32_t size) {
    uint32_t a = 0;
    image.OnService([&](FrameworkLink& link) { a = static_cast<uint32_t>(link.Allocate(size)); });
    return a;
  }
  bool Exchange(char const* channel, uint32_t address, uint32_t size, uint32_t argument, SlotMessage* reply) {
    bool sent = false;
    image.OnService([&](FrameworkLink& link) { sent = link.Send(channel, address, size, argument); });
    return sent && image.Until([&] {
             bool got = false;
             image.OnService([&](FrameworkLink& link) { got = link.Channel(channel)->Reply(reply); });
             return got;
           });
  }
  // A debug record: sent, answered, its status back.
  uint8_t* Debug(uint16_t id, uint32_t handle, uint32_t text, uint16_t* status) {
    uint32_t const address = Allocate(kRecord);
    uint8_t* r = image.Shared(address, kRecord);
    std::memset(r, 0, kRecord);
    std::memcpy(r + 4, &id, 2);
    std::memcpy(r + 12, &handle, 4);
    std::memcpy(r + 16, &text, 4);
    SlotMessage reply;
    if (!Exchange("DEBUG", address, kRecord, 0, &reply)) return nullptr;
    std::memcpy(status, r + 6, 2);
    return r;
  }
};

// The image booted and its services started (at the first step).
class Demo {
 public:
  bool Started() {
    return once_.Run([this] { return Start(); });
  }
  // The steps, in the order they run.
  bool DebugAgent();
  bool Buffers();
  bool Dump();

 private:
  bool Start();
  // Prints the handle and name a debug answer at `r` holds; the handle.
  uint32_t Object(const char* what, uint8_t* r, uint16_t status);

  std::unique_ptr<yomble::testing::TestImage> image_;
  std::unique_ptr<Host> host_;
  Once once_;
};

bool Demo::Start() {
  image_ = std::make_unique<yomble::testing::TestImage>();
  yomble::testing::TestImage& image = *image_;
  image.link.OnLine([](std::string const& line) {
    if (line.rfind("[print] ISP", 0) == 0 || line.rfind("[error]", 0) == 0) std::fputs(("image " + line).c_str(), stdout);
  });
  std::printf("host: starting the framework test image\n");
  image.Start();
  if (!image.host.ColdBoot(image.Layout(0x0C1, {}), nullptr, nullptr)) return Fail("the image did not boot");
  if (!image.Until([&] { return image.LinkOpen() && gReady; })) return Fail("the services did not start");
  host_ = std::make_unique<Host>(Host{image});
  return true;
}

uint32_t Demo::Object(const char* what, uint8_t* r, uint16_t status) {
  uint32_t handle;
  std::memcpy(&handle, r + 12, 4);
  std::printf("host: DEBUG %s -> status %u, handle %#x, name \"%s\"\n", what, status, handle,
              reinterpret_cast<char const*>(r + 16));
  return handle;
}

bool Demo::DebugAgent() {
  Host& host = *host_;
  uint16_t status = 0;
  uint8_t* root = host.Debug(0x04, 0, 0, &status);
  if (!root) return Fail("no answer on DEBUG");
  Object("0x04 ROOT GET", root, status);
  uint8_t* env = host.Debug(0x1B, 0, 0, &status);
  if (!env) return Fail("no answer on DEBUG");
  const uint32_t envHandle = Object("0x1B ENV GET", env, status);
  uint8_t* list = host.Debug(0x08, envHandle, kRecord - 20, &status);
  if (!list) return Fail("no answer on DEBUG");
  std::printf("host: DEBUG 0x08 object list of the environment -> status %u, text area:\n%s", status,
              reinterpret_cast<char const*>(list + 20));
  host.Debug(0x06, 0x1234, 0, &status);
  std::printf("host: DEBUG 0x06 with handle 0x1234 (no object) -> status %u\n", status);
  host.Debug(0x40, 0, 0, &status);
  std::printf("host: DEBUG 0x40 (unknown) -> status %u\n", status);
  return true;
}

bool Demo::Buffers() {
  Host& host = *host_;
  yomble::testing::TestImage& image = *image_;
  uint32_t const buffer = host.Allocate(256);
  SlotMessage reply;
  if (!host.Exchange("BUF_H2T", buffer, 0x1234, 5, &reply)) return Fail("no answer on BUF_H2T");
  std::printf("host: BUF_H2T buffer %#x, tag 0x1234, pool 5 -> answered (%#x, %u, %#x)\n", buffer, reply.address,
              reply.size, reply.argument);
  SlotMessage delivery;
  if (!image.Until([&] {
        bool got = false;
        image.OnService([&](FrameworkLink& link) { got = link.Channel("BUF_T2H")->Take(&delivery); });
        return got;
      }))
    return Fail("nothing delivered on BUF_T2H");
  yombleInterProcBlock block;
  std::memcpy(&block, image.Shared(delivery.address, kBlockSize), kBlockSize);
  std::printf("host: BUF_T2H (%#x, %u, %#x): kind %u, %u buffer, address %#x, pool %u, tag %#llx\n", delivery.address,
              delivery.size, delivery.argument, block.kind, block.message.count, block.message.descriptors[0].address[0],
              block.message.descriptors[0].poolId, static_cast<unsigned long long>(block.message.descriptors[0].tag));
  image.OnService([&](FrameworkLink& link) {
    link.Channel("BUF_T2H")->Answer(delivery.address, 0, 0);
    image.board.ipi.RaiseIpi(link.Channel("BUF_T2H")->Row().group);
  });
  std::printf("host: block answered\n");
  if (!host.Exchange("BUF_H2T", host.Allocate(256), 1, 99, &reply)) return Fail("no answer on BUF_H2T");
  std::printf("host: BUF_H2T for pool 99 (none) -> still answered (%#x)\n", reply.argument);
  return true;
}

bool Demo::Dump() {
  CBundle* bundle = gBundle;
  host::yomble::Bundle dump;
  std::string error;
  if (!host::yomble::ReadBundle(bundle->Block(), bundle->BlockSize(), &dump, &error)) return Fail(error.c_str());
  std::printf("host: dump bundle \"%s\", %u bytes\n", dump.name.c_str(), dump.blockSize);
  for (auto const& f : dump.files)
    std::printf("host:   %s (%zu of %u bytes): %s", f.path.c_str(), f.bytes.size(), f.size,
                std::string(f.bytes.begin(), f.bytes.end()).c_str());
  image_->Settle();
  std::printf("host: done\n");
  std::fflush(stdout);
  return true;
}

const runner::Usage kUsage{
    "yomble_services_demo",
    "Boots the framework test image under a simulated host in this process and shows its\n"
    "services: debug-agent commands over \"DEBUG\" answered in place, a host buffer lent on\n"
    "\"BUF_H2T\" and delivered back on \"BUF_T2H\", refused host input, and the image's dump\n"
    "bundle read back by the host driver library. Every step runs once the services have\n"
    "started.",
    {}};

}  // namespace

int main(int argc, char** argv) {
  YombleTopConstructorSet(Top);
  Demo demo;  // starts nothing until a step needs it
  return runner::RunMain(
      argc, argv, kUsage,
      {On(demo, "debug", "debug-agent commands over \"DEBUG\" (objects, an unknown handle and command)",
          &Demo::DebugAgent),
       On(demo, "buffers", "a host buffer lent on \"BUF_H2T\" and delivered back on \"BUF_T2H\"; an unknown pool",
          &Demo::Buffers),
       On(demo, "dump", "the image's dump bundle read back by the host driver library", &Demo::Dump)});
}
