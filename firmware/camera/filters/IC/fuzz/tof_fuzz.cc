// The time-of-flight sequencer under any host records: frames, offset
// frames and preloads of any bytes, banks and ids, sequence lists of any
// counts and ranges, agile arrays, compliance modes and built-in ids, and
// frames read out with any header, buffer and metadata sizes, streaming
// or not. Every input must end with the sanitizers quiet, nothing written
// past the frame buffer or the metadata record, an active sequence with a
// current frame, and, after the stop's reset, every record back in its
// pool.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/ic_tof.h"
#include "ic_tof_fixture.h"

namespace {

class Host : public CICTofHost {
 public:
  char const* Name() const override { return "IC3"; }
  bool Streaming() override { return streaming; }
  uint8_t Revision() override { return revision; }
  uint32_t MultiSyncMode() override { return syncMode; }
  void MultiSyncModeSet(uint32_t m) override { syncMode = m; }
  int TimerStart(uint64_t) override { return 0; }
  bool streaming = false;
  uint8_t revision = 1;
  uint32_t syncMode = 3;
};

struct Input {
  uint8_t const* p;
  uint8_t const* end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | Byte();
    return v;
  }
  // `n` bytes of the record from the input, the rest kept.
  void Fill(void* out, size_t n) {
    size_t const take = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
    std::memcpy(out, p, take);
    p += take;
  }
};

constexpr size_t kGuard = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Input in{data, data + size};
  Host host;
  host.revision = in.Byte() & 1;
  camera::ic_testing::DepthSensor sensor;
  CICTof* tof = new CICTof(&host, &sensor, nullptr);
  if (!tof || tof->Init() != 0) std::abort();
  // A plausible frame the records start from (one modulation entry).
  static sCIspTofFrameConfig frame;
  for (int step = 0; step < 64 && in.p < in.end; ++step) {
    uint8_t const op = in.Byte();
    sCIspTofBankCommandParams cmd{};
    cmd.bank = static_cast<uint8_t>(in.Byte() % 6);
    cmd.pairBank = in.Byte();
    switch (op % 9) {
      case 0:
      case 1: {
        std::memset(&frame, 0, sizeof frame);
        frame.b[ICTofAt::kGlobal + 2] = 50;
        frame.b[ICTofAt::kGlobal + 3] = 1;
        frame.b[ICTofAt::kTE + 2] = 0x0F;
        // Some of its fields from the input, at offsets the input picks.
        for (int k = in.Byte() % 8; k > 0; --k) {
          uint16_t const at = static_cast<uint16_t>(in.Byte() << 8 | in.Byte()) % sizeof frame.b;
          frame.b[at] = in.Byte();
        }
        uint32_t const id = in.Byte() % 24;
        if (op % 9 == 0) tof->TofFrameSeqAddFrame(&cmd, &frame, id, (op & 0x10) != 0);
        else tof->PreloadFrame(&cmd, &frame, (op & 0x10) != 0);
        break;
      }
      case 2: {
        sCIspTofGlobalConfig g{};
        in.Fill(&g, sizeof g);
        uint8_t pair[2] = {in.Byte(), in.Byte()};
        sCIspTofBankXyShiftParams shift{in.Byte(), in.Byte()};
        tof->TofFrameSeqAddOffsetFrame(&cmd, (op & 0x20) ? nullptr : &shift, (op & 0x40) ? nullptr : pair, &g,
                                       in.Byte() % 24, in.Word());
        break;
      }
      case 3: {
        sCIspTofFrameSequences s{};
        s.count = in.Byte() % 20;
        s.tbc = in.Byte() % 7;
        for (auto& q : s.seq) {
          q.first = in.Byte() % 24;
          q.last = static_cast<uint16_t>(q.first + in.Byte() % 6);
          q.repeat = in.Byte() % 3;
        }
        tof->CreateSequence(&s);
        break;
      }
      case 4: {
        size_t const frameBytes = (op & 0x10) ? ICTofAt::kFrameBufferMin : in.Byte();
        size_t const metaBytes = (op & 0x20) ? ICTofAt::kMetaSize : in.Byte();
        std::vector<uint8_t> f(frameBytes + kGuard, 0xA5), m(metaBytes + kGuard, 0xA5);
        if (frameBytes > 13) {
          f[4] = 0;
          f[5] = in.Byte() % 24;
          f[8] = in.Byte();
          f[12] = in.Byte();
        }
        tof->OnFrameDone(frameBytes ? f.data() : nullptr, frameBytes, metaBytes ? m.data() : nullptr, metaBytes);
        for (size_t k = frameBytes; k < f.size(); ++k)
          if (f[k] != 0xA5) std::abort();
        for (size_t k = metaBytes; k < m.size(); ++k)
          if (m[k] != 0xA5) std::abort();
        tof->ApplyNextFrameConfig();
        break;
      }
      case 5: {
        uint32_t agile[9];
        for (uint32_t& w : agile) w = in.Byte();
        tof->TofCurrAgileFreqArraySet(agile, in.Byte() % 10);
        if (op & 0x10) tof->TofAgileClockingParamsUpdate();
        break;
      }
      case 6:
        tof->TofStartComplianceMode(in.Byte() % 44, (op & 0x10) != 0);
        tof->StartInternalFSyncTimer();
        tof->TofOnFakeFSyncTimer();
        break;
      case 7: {
        static constexpr uint32_t kIds[] = {101, 102, 201, 202, 203, 204, 205, 301, 302, 303, 304, 0};
        uint32_t const id = kIds[in.Byte() % 12];
        tof->ConfigureBuiltinSequence(id, (op & 0x10) ? 0xFFFFFFFFu : in.Byte(), in.Byte(), in.Byte(), in.Byte() % 6);
        break;
      }
      default:
        host.streaming = !host.streaming;
        if (op & 0x10) tof->ConfigureHW();
        break;
    }
    if (tof->Active() && !tof->Current()) std::abort();
  }
  tof->Reset(true);
  if (tof->FreeOffsetFrames() != CICTof::kOffsetPool) std::abort();
  if (tof->FreeFrames() + tof->PreloadSlots() != CICTof::kFramePool) std::abort();
  delete tof;
  return 0;
}
