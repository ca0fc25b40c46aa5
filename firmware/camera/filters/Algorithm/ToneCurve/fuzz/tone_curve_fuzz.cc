// The tone curve's host-facing inputs: its commands with any id, arguments
// and lux tables of any content (addresses into a scratch record or null),
// and the driver's frames on histograms, parameters, lux levels and gains
// from the input; the HDR search on the resulting curves and any frame
// metadata. Every input must end with the sanitizers quiet, every status 0
// or 0xFFFFFFFF, every curve terminated and the bias ladder in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/tone_curve.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CToneCurve {
 public:
  Probe() : CToneCurve("TCFuzz", nullptr, 20) {}
  unsigned long Command(unsigned long code, unsigned long length, void* args) {
    return CmdProcessor(code, length, yombleMsg::kCmdArgs, args);
  }
  void Trigger() { TriggerRun(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 4) return 0;
  auto* f = new Probe;
  alignas(8) static uint8_t scratch[64];
  sRGBHistStats hist{};
  size_t at = 0;
  for (int step = 0; step < 40 && at + 4 <= size; ++step) {
    uint8_t const op = data[at++];
    if (op % 8 == 0) {
      // A frame through the driver and the ratio search.
      uint8_t const bin = data[at++];
      uint32_t v;
      std::memcpy(&v, data + at, 2);
      at += 2;
      hist.red[bin] = hist.green[bin ^ 1] = hist.blue[bin ^ 2] = hist.luma[bin] = v * (op >> 4 | 1);
      CToneCurveDrv* d = f->Driver();
      d->BuildHistogram(&hist, op & 0x10 ? kHistSelRGGB : kHistSelLuma, op & 0x20);
      uint16_t lux = 0, gain = 0;
      if (at + 4 <= size) std::memcpy(&lux, data + at, 2), std::memcpy(&gain, data + at + 2, 2), at += 4;
      d->Process(lux, gain);
      sToneCurveMetaData curve;
      d->GetMetaData(&curve);
      Check(curve.terminator == 0xFFFF);
      sToneCurveFrameMeta meta{};
      size_t const n = size - at < sizeof meta ? size - at : sizeof meta;
      std::memcpy(&meta, data + at, n);
      at += n;
      sAEHDRExposureOutputMeta out;
      f->HdrRatio()->BuildEndHist(&hist, &curve);
      f->HdrRatio()->Process(&meta, &out);
      Check(f->HdrRatio()->BiasIndex() < CAEHdrExposureRatio::kLadder);
      continue;
    }
    if (op % 8 == 1) {
      f->Trigger();
      continue;
    }
    uint32_t const id = data[at++] % 16;
    unsigned long const length = data[at++] % (yombleMsg::kCmdArgs + 1);
    uint8_t args[yombleMsg::kCmdArgs] = {};
    args[0] = op & 0x20 ? 1 : 0;
    for (unsigned long i = 1; i < length && at < size; ++i) args[i] = data[at++];
    if (id == kToneCurveCmdLuxAdaptationTableSet || id == kToneCurveCmdLuxAdaptationTableGet ||
        id == kToneCurveCmdLuxScaleGet) {
      for (int i = 0; i < 64 && at < size; ++i) scratch[i] = data[at++];
      void const* t = op & 0x40 ? static_cast<void const*>(scratch) : nullptr;
      void const* b = op & 0x80 ? static_cast<void const*>(scratch + 40) : nullptr;
      std::memcpy(args + 8, &t, 8);
      std::memcpy(args + 16, &b, 8);
    }
    unsigned long const r = f->Command(id, length, args);
    Check(r == 0 || r == kAFRefused);
  }
  f->Trigger();
  delete f;
  return 0;
}
