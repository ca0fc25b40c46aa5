// The infrared auto-exposure filter on the kernel as its callers could
// drive it: any command (its own 40, 62, 63 and 72 more often than the
// rest) with fields of any length and content and pointer fields at a
// scratch record of the input's bytes or null, any channel, capture starts
// with any value, frames on pin 0 whose record comes from the input
// (projector pattern, counters, bracketing bytes, request and status),
// face results on pin 3 whose face block (offset, count, entries, payload)
// comes from the input, GMC notifications on pin 2, and time for the flow's
// timer. Every input must end with the sanitizers quiet, every status 0 or
// 0xFFFFFFFF, and every buffer back in its pool.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "ae_fixture.h"
#include "bsp/heap.h"
#include "camera/ae_filter_ir.h"
#include "camera/fuzz_input.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Reader;

constexpr unsigned long kCh = 3;

// Capture's side of the output pipe: takes everything and gives the
// buffers back.
class Sink : public CFilter {
 public:
  Sink() : CFilter("AEIRFuzzSink", nullptr, 30, 1, 0, 0) {}
};

// Where a handler reads a pointer into the caller's memory in its fields
// (the caller's own records: they point at the scratch record or are null).
long PointerAt(uint32_t id) {
  switch (id) {
    case kAECmdControlParamGet:
    case kAECmdFDMeteringConfigGet:
    case kAECmdUnifiedBracketingParamsSet:
    case kAECmdMultiChUnifiedBracketingParamsSet:
    case kAECmdProjectorRepeatParamsSet: return 0;
    case kAECmdExpGainTableSet:
    case kAECmdExpGainTableGet: return 7;
    case kAECmdTileWeightsSet: return 8;
    case kAECmdBracketingParamsSet: return 19;  // then the block at 27 and the optional area at 35
    default: return -1;
  }
}

uint32_t const kCommands[] = {kAECmdBracketingParamsSet, kAECmdHEDRIXStart, kAECmdHEDRIXStop,
                              kAECmdProjectorRepeatParamsSet};

struct World {
  CFSM registry{"FSMMan", nullptr};
  CAEVelmorIR* f = nullptr;
  Sink* sink = nullptr;
  aetest::Stats stats;
  uint32_t oSize, align = 64, stride = 0, sSize, mSize = sizeof(sAEFrameRecord), hSize = 6144;
  CBufferPoolStatic* outPool = nullptr;
  CBufferPoolStatic* statsPool = nullptr;
  CBufferPoolStatic* metaPool = nullptr;
  CBufferPoolStatic* sharedPool = nullptr;
  CPipe* out = nullptr;
  CPipe* pins[4] = {};
  alignas(8) uint8_t scratch[16 * 32 * 4] = {};

  explicit World(bool bigOutputs) {
    f = new CAEVelmorIR("FuzzAEIR03", nullptr, 20, kCh, CAEVelmorIR::kUseCase);
    f->SetGlimraSender([](void*, uint32_t) { return 0; }, nullptr);
    sink = new Sink;
    Check(sink->Spawn(4096, 0, nullptr, false) == 0);
    stats.Flat(40);
    oSize = bigOutputs ? sAEFilterOutputIR::kSize : sAEFilterOutput::kSize;
    sSize = stats.Size();
    outPool = new CBufferPoolStatic("Out", nullptr, 4, 1, &oSize, &align, &stride);
    statsPool = new CBufferPoolStatic("Stats", nullptr, 2, 1, &sSize, &align, &stride);
    metaPool = new CBufferPoolStatic("Meta", nullptr, 2, 1, &mSize, &align, &stride);
    sharedPool = new CBufferPoolStatic("Shared", nullptr, 2, 1, &hSize, &align, &stride);
    out = new CPipe("AE2Cap3", nullptr, 16);
    for (unsigned long p = 0; p < 4; ++p) {
      pins[p] = new CPipe("AEIRPin", nullptr, 8);
      Check(f->BindInput(kCh, 0, p, pins[p]) == 0);
    }
    Check(sink->BindInput(0, out) == 0);
    Check(f->BindOutput(kCh, 0, 0, out) == 0);
    Check(f->BindBufferPool(kCh, 0, 0, outPool) == 0);
    Check(sink->Start() == 0 && f->Start() == 0 && f->ChannelStart(kCh) == 0);
  }
  ~World() {
    f->Stop();
    delete f;
    sink->Stop();
    delete sink;
    Check(outPool->BufferInPoolGet() == 4 && statsPool->BufferInPoolGet() == 2 && metaPool->BufferInPoolGet() == 2 &&
          sharedPool->BufferInPoolGet() == 2);
    for (CPipe* p : pins) delete p;
    delete out;
    delete outPool, delete statsPool, delete metaPool, delete sharedPool;
  }

  static void Post(CPipe* pipe, CBuffer* const* b, unsigned long n) {
    yombleMsg m{};
    if (yombleMsg::Refs(&m, n, b, 0, nullptr)) (void)pipe->Post(&m, 0);
    for (unsigned long i = 0; i < n; ++i) b[i]->Release(false, false);
  }

  // One step of the input; false: time for the flow's timer instead
  // (`ticks` of it).
  bool Step(Reader& in, uint8_t op, int& ticks) {
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        // A command.
        uint32_t id = op & 0x80 ? in.Byte() % 100 : kCommands[(op >> 3) & 3];
        // A suspend or a converge and save holds its sender until a frame
        // completes it (or a stop releases it): this task would wait for
        // ever, so they are left to the colour filter's tests.
        if (id == kAMFCmdUpdateSuspend || id == kAECmdConvergeAndSaveAEParams || id == kAECmdUpdateSuspendAutoResume)
          id = kAECmdHEDRIXStop;
        unsigned long const length = in.Byte() % 60;
        uint8_t fields[64] = {};
        in.Bytes(fields, length);
        in.Bytes(scratch, in.Byte() % 8 == 0 ? sizeof scratch : 64);
        void* const where = op & 0x40 ? static_cast<void*>(scratch) : nullptr;
        long const at = PointerAt(id);
        if (at >= 0) {
          // The pointer fields are the caller's: present whatever the length.
          for (long q : {at, id == kAECmdBracketingParamsSet ? 27L : at, id == kAECmdBracketingParamsSet ? 35L : at})
            std::memcpy(fields + q, &where, sizeof where);
        }
        unsigned long const ch = op & 0x20 ? in.Byte() % 8 : kCh;
        unsigned int const r = f->CmdPost3A(id, ch, true, fields, length, -1);
        Check(r == 0 || r == kAMFRefused);
        return true;
      }
      case 3: {
        // A frame with a record from the input.
        CBuffer* b[2] = {statsPool->Get(0), metaPool->Get(0)};
        if (!b[0] || !b[1]) {
          for (CBuffer* x : b)
            if (x) x->Release(false, false);
          return true;
        }
        std::memcpy(b[0]->Data(0), stats.bytes.data(), stats.Size());
        b[0]->PayloadSet(stats.Size());
        sAEFrameRecord r{};
        r.engine = aetest::FrameMeta(in.Half());
        r.engine.aeCounterInUse = in.Byte() & 1;
        r.engine.appliedCounter = in.Half();
        r.engine.exposure = in.Word(), r.engine.analogGain = in.Half();
        r.engine.frameLines = in.Half();
        r.engine.projectorPattern = in.Byte() % 8;
        r.engine.projectorExposureLimitUs = in.Word();
        r.aeRequest = in.Half(), r.aeStatus = in.Half();
        r.strobeState = in.Byte() % 8;
        r.bracketingCaptureLast = in.Byte() & 1;
        r.bracketingMode = in.Byte();
        r.bracketingHold = in.Byte() & 1;
        r.exposureUs = in.Word();
        r.applied.exposure = r.engine.exposure, r.applied.analogGain = 256, r.applied.digitalGain = 256;
        std::memcpy(b[1]->Data(0), &r, sizeof r);
        b[1]->PayloadSet(op & 0x10 ? sizeof r : in.Byte());
        Post(pins[0], b, 2);
        return true;
      }
      case 4: {
        // A face result: the offset, the count and the entries from the
        // input, a payload of any length.
        CBuffer* b = sharedPool->Get(0);
        if (!b) return true;
        auto* p = static_cast<uint8_t*>(b->Data(0));
        std::memset(p, 0, hSize);
        uint32_t const at = in.Half() % (hSize + 64);
        std::memcpy(p + CAEVelmorIR::kFaceBlockOffsetAt, &at, 4);
        if (at + 8 <= hSize) {
          uint16_t const count = in.Byte();
          std::memcpy(p + at + 4, &count, 2);
          in.Bytes(p + at + 8, std::min<uint32_t>(hSize - at - 8, 44u * (in.Byte() % 20)));
        }
        b->PayloadSet(op & 0x10 ? hSize : in.Half() % (hSize + 1));
        Post(pins[3], &b, 1);
        return true;
      }
      case 5: {
        CBuffer* b = sharedPool->Get(0);
        if (b) b->PayloadSet(16), Post(pins[2], &b, 1);
        return true;
      }
      case 6:
        f->CaptureStartInit(op & 0x10 ? kCh : in.Byte() % 8, in.Word());
        return true;
      default:
        ticks = 1 + in.Byte() % 200;
        return false;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(32 << 20);
  if (size < 4) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h;
  World* w = nullptr;
  h.Run([&] { w = new World(in.Byte() & 1); });
  // Commands, frames and inputs run on the kernel; time passes between
  // them, for the flow's timer.
  for (int step = 0; step < 64 && in.More(); ++step) {
    uint8_t const op = in.Byte();
    int ticks = 0;
    h.Do([&] { (void)w->Step(in, op, ticks); });
    if (ticks) h.Tick(ticks);
  }
  h.Do([&] { delete w; });
  return 0;
}
