// The firmware's host-facing handlers fed host memory the host got wrong:
// a world with channels, barriers, work items, groups and control
// commands, then the input's patches (u32 offset, u32 value) written over
// the host's blocks and the input's endpoint 7 kicks, wakes and recovery
// requests, through the runner, the end of published work and the map
// queue. A stop (a host-triggered abort) ends the run; nothing may crash.
#include <cstdlib>
#include <memory>

#include "../tests/fake_port.h"
#include "host/gfx_world.h"

namespace {

using W = host::gfx::World;
constexpr uint64_t kPa = 0x2000'0000;

void Build(W& w) {
  W::Channel producer = w.NewChannel(0, 1);
  W::Channel consumer = w.NewChannel(1, 2);
  W::Channel pixel = w.NewChannel(2, 3);
  const uint64_t word = w.NewWord();
  w.Append(producer, w.NewWork(3, 1, 1, w.NewGroup(1, 2), word));
  w.Append(consumer, w.NewBarrier(word, 1, 1, 0, false));
  w.Append(consumer, w.NewBarrier(w.NewWord(), 1, 9, 0, true));
  w.Append(consumer, w.NewWork(0, 2, 0, w.NewGroup(2, 1), w.NewWord()));
  const uint64_t item = w.NewWork(1, 3, 5, w.NewGroup(3, 1), w.NewWord());
  W::Set<uint32_t>(w.At(item), 0x80c, 1);
  W::Set<uint32_t>(w.At(item), 0x818, 1);
  w.Append(pixel, item);
  w.Append(pixel, w.NewWork(2, 3, 6, w.NewGroup(4, 1), w.NewWord()));
  w.PutWork(2, producer.va, producer.write, 1, 2);
  w.PutWork(0, consumer.va, consumer.write, 2, 0);
  w.PutWork(1, pixel.va, pixel.write, 3, 1);
  const uint64_t object = w.Alloc(132, 8);
  W::Set<uint32_t>(w.At(object), 128, 1);
  w.PutControl(12, 1, object, 0);
  w.PutControl(3, 1);
  w.PutControl(11, 1, 2, 3);
  w.PutControl(13, 0);
  w.PutControl(20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* base = static_cast<uint8_t*>(std::aligned_alloc(0x4000, W::kSize));
  host::gfx::Regions regions;
  for (uint32_t k : {0u, 3u, 10u, 12u}) {
    regions.pa[k] = 0x2'6000'0000ull + k * 0x100000;
    regions.size[k] = 0x20000;
  }
  {
    W world(base, kPa, reinterpret_cast<uint64_t>(base), regions);
    gfx::test::FakePort port(base, kPa, W::kSize);
    port.init_message = world.InitMessage();
    auto fw = std::make_unique<gfx::Firmware>(&port);
    // A firmware-queue request waits for the interpreter, which the
    // interrupt thread runs meanwhile.
    bool in_streams = false;
    port.on_wait = [&] {
      if (in_streams) return;
      in_streams = true;
      fw->RunCommandStreams();
      in_streams = false;
    };
    if (fw->ReceiveInitData() && fw->MapHostRegions()) {
      fw->BootServices("");
      fw->SetReady();
      Build(world);
      // Patches over the blocks past the init and descriptor pages.
      size_t at = 0;
      const uint32_t patches = size > 0 ? data[at++] % 48 : 0;
      for (uint32_t i = 0; i < patches && at + 8 <= size; ++i, at += 8) {
        uint32_t offset, value;
        std::memcpy(&offset, data + at, 4);
        std::memcpy(&value, data + at + 4, 4);
        offset = 0x8000 + (offset % (W::kSize - 0x8000 - 4));
        std::memcpy(base + offset, &value, 4);
      }
      for (uint32_t q = 0; q < 4; ++q) world.Publish(q);
      for (int round = 0; round < 6 && !fw->stopped() && port.stops.empty(); ++round) {
        uint8_t pick = at < size ? data[at++] : 0;
        const uint64_t message = (pick & 3) == 0   ? 3ull << 48 | (pick >> 2 & 3)
                                 : (pick & 3) == 1 ? 4ull << 48
                                 : (pick & 3) == 2 ? 5ull << 48 | W::Get<uint64_t>(world.map_queue(), 0x10)
                                                   : 3ull << 48 | 2;
        fw->HandleIntsMessage(message);
        const uint32_t bits = port.Take(0);
        for (uint32_t g : {1u, 0u, 2u})
          if ((bits >> g) & 1 || round == 0) fw->RunQueueGroup(g);
        for (uint32_t bit = 0; bit < 15; ++bit)
          if ((port.Take(3) >> bit) & 1) fw->PowerEvent(bit);
        fw->RunCommandStreams();
        fw->ProcessMapRequests();
        world.Drain();
      }
    }
  }
  std::free(base);
  return 0;
}
