// The framework test image (the media-bus image's top: the bus manager, the
// framework services and the IO controller) driven by a hostile host
// through its documented link: the boot block's fields and arguments, then
// messages on "IO", "DEBUG" and "BUF_H2T" (records of the image's commands
// or any bytes, in host blocks or at any address), answers to what it
// hands over on "BUF_T2H" and "IO_T2H", writes of its shared registers and
// doorbells of any group; its shared-memory requests ("SHAREDMALLOC",
// the logger's pool first) answered with other blocks, sizes or handles;
// and, once the host has set its media-bus endpoint (rings in the shared
// memory), a peer that writes any message on its read ring, or any bytes
// over the ring, and raises its read interrupt.
// The image answers, refuses or stops with a reason; it never crashes. The
// image runs on the host's steps, so each input replays the same way.
//
// Input: u16 mask of boot fields given (bit 15: the endpoint is set after
// the start-up), a u32 for each, an argument count
// and the arguments; a count of changed SHAREDMALLOC answers, each a mask
// and three u32 (address, size, argument) for the next request; then
// operations until the input ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework_services.h"
#include "host/yomble/ring_host.h"
#include "mediabus_client.h"
#include "soc/bus.h"
#include "soc/doorbell_registers.h"
#include "test_image.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/media_bus_commands.h"

std::unique_ptr<soc::Device> NewDoorbellSink();  // doorbell_sink.cc

namespace {

using namespace yomble::mbus;
using host::yomble::FrameworkLink;
using host::yomble::SlotMessage;

CDMediaBusSharedMemory gMemory;
sFrameworkServices gServices;
bool gReady;

void Top(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
  auto* bus = new CDMediaBusManager("DMBusManager", env, 30, 80, false, true, &gMemory);
  gServices = FrameworkServicesStart(env, 8, 4);
  auto* client = new CMediaBusClient("MBUS", env, 56, env->ChannelManagerGet("IO"), env->ChannelIndexGet("IO"), bus,
                                     &gServices);
  gReady = client->Spawn(4096, 0, nullptr, false) == 0;
}

struct Input {
  uint8_t const* data;
  size_t size;
  size_t at = 0;
  size_t left() const { return size - at; }
  uint32_t Take(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n && at < size; ++i) v |= uint32_t{data[at++]} << (8 * i);
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return Take(4); }
};

constexpr uint32_t kCommands[] = {kEndpointSet, kEndpointUnset, kRegisterSap, kAllocate, kPing,      kSend,
                                  kPassBack,    kReport,        kFreeAll,     kFrame,    kGiveFrames, kDump};
constexpr char const* kInbound[] = {"IO", "DEBUG", "BUF_H2T"};
constexpr char const* kOutbound[] = {"BUF_T2H", "IO_T2H"};
// Steps of 1 ms the host gives each answer.
constexpr int kAnswerSteps = 20;
// The endpoint's rings, in the shared memory the host declares.
constexpr uint64_t kRingSize = 0x4000;
constexpr uint64_t kReadRing = yomble::testing::TestImage::kSharedBase + 0xA00000;
constexpr uint64_t kWriteRing = kReadRing + kRingSize;

// The host sets the endpoint as the media-bus host does: the rings laid
// out, then the command on "IO".
bool SetEndpoint(yomble::testing::TestImage& image) {
  for (uint64_t ring : {kReadRing, kWriteRing})
    if (!host::yomble::RingInitialise(image.Shared(ring, kRingSize), kRingSize)) return false;
  const uint64_t record = image.link.Allocate(kRecordSize);
  uint32_t* r = record ? reinterpret_cast<uint32_t*>(image.Shared(record, kRecordSize)) : nullptr;
  if (!r) return false;
  std::memset(r, 0, kRecordSize);
  const uint64_t doorbell = (soc::kDoorbellBase & ~soc::kDoorbellSelect) + 4;
  uint32_t const words[] = {kEndpointSet,
                            0,
                            static_cast<uint32_t>(kReadRing),
                            kRingSize,
                            static_cast<uint32_t>(kWriteRing),
                            kRingSize,
                            static_cast<uint32_t>(doorbell),
                            static_cast<uint32_t>(doorbell >> 32),
                            1};
  std::memcpy(r, words, sizeof words);
  SlotMessage reply;
  return image.link.Send("IO", static_cast<uint32_t>(record), kRecordSize, kRecordSize) &&
         image.Until([&] { return image.link.Channel("IO")->Reply(&reply); }, kAnswerSteps);
}

// The peer: a message on the read ring, or bytes over it, then the read
// interrupt.
void Peer(yomble::testing::TestImage& image, Input& in, bool corrupt) {
  uint8_t* ring = image.Shared(kReadRing, kRingSize);
  const uint16_t n = in.U16();
  const size_t length = std::min<size_t>(in.left(), corrupt ? 16 : n % 512);
  if (corrupt) {
    std::memcpy(ring + n % (kRingSize - 16), in.data + in.at, length);
  } else {
    host::yomble::HostRing(ring, kRingSize).Write(0, 0, in.data + in.at, static_cast<uint32_t>(length));
  }
  in.at += length;
  image.board.irqc.SetExternal(kReadLine, true);
  image.Steps(1);
}

// A stopped image says why.
bool Stopped(yomble::testing::TestImage& image) {
  if (!image.core.stopped()) return false;
  if (image.core.stop_info().text.empty()) std::abort();
  return true;
}

void Send(yomble::testing::TestImage& image, Input& in) {
  char const* channel = kInbound[in.U8() % 3];
  uint8_t const mode = in.U8();
  uint32_t const size = in.U16() % 8193;
  uint32_t const argument = in.U32();
  uint64_t at = 0;
  uint32_t address;
  if (mode & 1) {
    address = in.U32();
  } else {
    at = image.link.Allocate(size ? size : 1);
    uint8_t* block = at ? image.Shared(at, size) : nullptr;
    if (!block) return;
    std::memset(block, 0, size);
    const size_t n = std::min<size_t>({size, in.left(), 64});
    std::memcpy(block, in.data + in.at, n);
    in.at += n;
    if ((mode & 2) && size >= 4) {
      const uint32_t command = kCommands[in.U8() % (sizeof kCommands / sizeof kCommands[0])];
      std::memcpy(block, &command, 4);
    }
    address = static_cast<uint32_t>(at);
  }
  if (!image.link.Send(channel, address, size, argument)) {
    if (at) image.link.Release(at);
    return;
  }
  SlotMessage reply;
  // A block the image has not answered stays its own.
  if (image.Until([&] { return image.link.Channel(channel)->Reply(&reply); }, kAnswerSteps) && at)
    image.link.Release(at);
}

void Answer(yomble::testing::TestImage& image, Input& in) {
  host::yomble::HostChannel* ch = image.link.Channel(kOutbound[in.U8() % 2]);
  SlotMessage m;
  const uint8_t how = in.U8();
  const uint32_t address = in.U32(), size = in.U32(), argument = in.U32();
  if (!ch->Take(&m)) return;
  if (ch->Answer(how & 1 ? address : m.address, how & 2 ? size : 0, how & 4 ? argument : 0))
    image.board.ipi.RaiseIpi(ch->Row().group);
  image.Steps(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  Input in{data, size};
  YombleTopConstructorSet(Top);
  gReady = false;
  // The doorbell registers the image rings its peer with (nobody listens).
  const std::unique_ptr<soc::Device> doorbells = NewDoorbellSink();
  yomble::testing::TestImage image;
  image.bus.Attach(soc::kDoorbellBase, *doorbells);
  image.Start();

  host::yomble::BootLayout layout = image.Layout(1, {});
  uint64_t* const fields[] = {&layout.table,     &layout.tableRegion, &layout.physicalBase, &layout.sharedBase,
                              &layout.sharedSize, &layout.extraBase,  &layout.extraSize,    &layout.logBase,
                              &layout.logSize,   &layout.logOffset};
  const uint16_t given = in.U16();
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
    if (given & (1u << i)) *fields[i] = in.U32();
  // The shared memory the host declares is memory it has: the image reaches
  // it by plain loads and stores, which on the target fault where nothing
  // is behind an address but here would end the fuzzer's process.
  using yomble::testing::TestImage;
  if (layout.sharedBase < TestImage::kSharedBase || layout.sharedSize > TestImage::kSharedSize ||
      layout.sharedBase - TestImage::kSharedBase > TestImage::kSharedSize - layout.sharedSize) {
    layout.sharedBase = TestImage::kSharedBase;
    layout.sharedSize = TestImage::kDeclaredSize;
  }
  layout.args.resize(in.U8() % 33);
  for (uint32_t& a : layout.args) a = in.U32();
  struct Changed {
    uint8_t mask;
    uint32_t words[3];
  };
  std::vector<Changed> answers(in.U8() % 8);
  for (Changed& c : answers) c = {in.U8(), {in.U32(), in.U32(), in.U32()}};
  size_t next = 0;
  image.link.OnSharedMallocAnswer([&](SlotMessage const&, uint32_t* address, uint32_t* size, uint32_t* argument) {
    if (next == answers.size()) return;
    Changed const& c = answers[next++];
    uint32_t* const fields[] = {address, size, argument};
    for (int i = 0; i < 3; ++i)
      if (c.mask & (1u << i)) *fields[i] = c.words[i];
  });
  if (!image.host.ColdBoot(layout, nullptr, nullptr)) {
    Stopped(image);
    return 0;
  }
  if (!image.Until([] { return gReady; }, 100) || Stopped(image)) return 0;
  const bool endpoint = (given & 0x8000) && SetEndpoint(image);

  while (in.left() > 0 && !Stopped(image)) {
    const uint8_t op = in.U8() % 7;
    switch (op) {
      case 0:
      case 1:
        Send(image, in);
        break;
      case 2:
        Answer(image, in);
        break;
      case 3: {
        const unsigned index = in.U8() % 8;
        image.board.ipi.SetRegister(index, in.U32());
        image.Steps(1);
        break;
      }
      case 4:
        image.board.ipi.RaiseIpi(in.U8() % 8);
        image.Steps(1);
        break;
      case 5:
      case 6:
        if (endpoint) Peer(image, in, op == 6);
        break;
    }
  }
  return 0;
}
