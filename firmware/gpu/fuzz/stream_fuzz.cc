// The command-stream interpreter fed streams the host got wrong: a job of
// each data master built as the host driver builds it, then the input's
// patches (u16 word index, u32 value) written over the stream's words
// and extra words appended (with counter sampling active when the input
// asks), the GPU's events raised from the input, and
// the streams run through the interrupt service until they end or wait
// (and while a firmware-queue request waits). Nothing may crash; a
// register spin that never ends is cut by a recovery.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/fake_port.h"
#include "host/gfx_world.h"

namespace gfx {
class FirmwareTest {
 public:
  static void Recover(Firmware& fw) { fw.recovery_flag_ = true; }
};
}  // namespace gfx

namespace {

using W = host::gfx::World;
constexpr uint64_t kPa = 0x2000'0000;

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
    uint32_t waits = 0;
    bool in_streams = false;
    port.on_wait = [&] {
      if (++waits == 4096) gfx::FirmwareTest::Recover(*fw);
      if (in_streams) return;
      in_streams = true;
      fw->RunCommandStreams();
      in_streams = false;
    };
    if (fw->ReceiveInitData() && fw->MapHostRegions()) {
      fw->BootServices("");
      fw->SetReady();
      size_t at = 0;
      const uint8_t first = size > 0 ? data[at++] : 3;
      const uint32_t type = first % 4;
      // Bit 7: counter sampling active (a ring of 32 words, mode 2), so
      // that sampled regions meet it; bits 4-6 its flags, bit 2 software
      // sampling.
      if ((first & 0x80) != 0) {
        uint8_t* root = world.root();
        W::Set<uint64_t>(root, 0x840, world.Alloc(256, 8));
        W::Set<uint32_t>(root, 0x848, 256);
        W::Set<uint8_t>(root, 0x84c, 1);
        W::Set<uint8_t>(root, 0x84d, 2);
        W::Set<uint8_t>(root, 0x84e, (first >> 4) & 7);
        W::Set<uint8_t>(root, 0x84f, first & 4);
      }
      W::Channel ch = world.NewChannel(1, 1);
      const uint64_t stamp = world.NewWord();
      const uint64_t item = world.NewWork(type, 5, 1, world.NewGroup(1, 1), world.NewWord());
      const W::StreamJob job = world.JobStream(type, stamp, 2, 3);
      std::vector<uint32_t> words(job.bytes / 4);
      std::memcpy(words.data(), world.At(job.stream), job.bytes);
      const uint32_t patches = at < size ? data[at++] % 16 : 0;
      for (uint32_t i = 0; i < patches && at + 6 <= size; ++i, at += 6) {
        uint16_t index;
        uint32_t value;
        std::memcpy(&index, data + at, 2);
        std::memcpy(&value, data + at + 2, 4);
        words[index % words.size()] = value;
      }
      for (; at + 4 <= size && words.size() < 512; at += 4) {
        uint32_t value;
        std::memcpy(&value, data + at, 4);
        words.push_back(value);
      }
      const uint64_t stream = world.NewStream(words);
      world.UseStream(type, item, stream, static_cast<uint32_t>(4 * words.size()));
      world.Append(ch, item);
      const uint32_t dm = type == 0 ? 0 : type == 3 ? 2 : 1;
      world.PutWork(dm, ch.va, ch.write, 5, dm);
      world.Publish(dm);
      fw->RunQueueGroup(dm);
      for (uint32_t bit = 0; bit < 15; ++bit)
        if ((port.Take(3) >> bit) & 1) fw->PowerEvent(bit);
      for (int round = 0; round < 4 && port.stops.empty(); ++round) {
        fw->RunCommandStreams();
        port.regs[0x10a08] |= size > 0 ? uint32_t{data[size - 1]} << (round * 6) : 0;
        fw->GpuInterrupt();
        fw->GpuInterruptService();
        fw->RunQueueGroup(dm);
        world.Drain();
      }
    }
  }
  std::free(base);
  return 0;
}
