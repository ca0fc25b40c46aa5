// The LTM filter's host-facing inputs: its commands with any id and
// arguments (sizes, modes, strengths, properties and the update controls
// the host reaches through the channel controller), then frames through
// the driver and core with the frame's integer fields, any thumbnail and
// histograms from the input. Every input must end with the sanitizers
// quiet, every status 0 or 0xFFFFFFFF, and every valid buffer's block
// curves pinned at 0 and 65535.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/lsc_types.h"
#include "camera/ltm_filter.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CLTMWendo {
 public:
  Probe() : CLTMWendo("LTMFuzz", nullptr, 20) {}
  unsigned long Command(unsigned long code, unsigned long length, void* args) {
    return CmdProcessor(code, length, yombleMsg::kCmdArgs, args);
  }
  void Trigger() { TriggerRun(); }
};

struct Reader {
  uint8_t const* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return U16() | uint32_t{U16()} << 16; }
  // A finite gain of 1/16 to 16.
  float Gain() { return std::ldexp(1.0f + Byte() / 256.0f, static_cast<int>(Byte() % 9) - 4); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 4) return 0;
  auto* f = new Probe;
  Reader in{data, size};
  static std::vector<uint8_t> buffer(sLTMOutput::kSize);
  static std::vector<uint16_t> thumb(32 * 24 * kLTMThumbComponents);
  static std::vector<float> blocks(kLTMMaxBlocks * kLTMBins), image(4 * kLTMImageHistBins);
  static sLensShadingMeta* lsc = static_cast<sLensShadingMeta*>(std::calloc(1, sizeof(sLensShadingMeta)));
  for (int step = 0; step < 32 && in.at + 4 <= size; ++step) {
    uint8_t const op = in.Byte();
    if (op % 4 == 0) {
      // A frame through the driver and the core.
      sLTMFrameMeta m{};
      m.frame = in.U32() % 16, m.sequenceState = in.Byte() % 8, m.luxLevel = in.U32(), m.luminance2 = in.U32();
      m.overrideLuminance = in.U16(), m.integration = in.U32(), m.heldFrameGain = in.U16();
      m.ccmStrength = in.U16() % 512, m.gamutRatioEnable = in.Byte() & 1, m.ltmProcessingMode = in.Byte() % 4;
      m.thumbBaseGain = in.Gain(), m.thumbMaxGain = in.Gain(), m.thumbLumaGain = in.Gain();
      m.flashStrength = in.Gain(), m.adaptationGain = in.Gain();
      m.hdrRatio = in.U16(), m.exposureBias = in.U16(), m.sensorGain = in.U16(), m.digitalGain = in.U16();
      m.digitalGain2 = in.U16(), m.highlightGain = in.U16(), m.gainField0 = in.U16(), m.gainField1 = in.U16();
      for (uint16_t& w : m.wbGain) w = in.U16();
      m.ccmRefWbGainR = in.U16(), m.ccmRefWbGainB = in.U16();
      for (uint16_t& c : m.ltmCcm) c = in.U16();
      m.flashWbGainR = in.U16(), m.flashWbGainB = in.U16();
      uint8_t const flags = in.Byte();
      m.hold = flags & 1, m.highlightGainEnable = flags >> 1 & 1, m.ccmEnable = flags >> 2 & 1;
      m.slowSyncFlash = flags >> 3 & 1, m.thumbHalfRange = flags >> 4 & 1, m.estimateOverride = flags >> 5 & 1;
      m.frameFlagBit = flags >> 6 & 1, m.curveMode = in.Byte() % 8, m.frameType = in.Byte() % 20;
      m.markFlags = in.Byte(), m.markCompanion = in.Byte();
      for (int i = 0; i < 256; i += 17) m.flashMap[i] = in.U16();
      for (size_t i = 0; i < thumb.size(); i += 7) thumb[i] = in.U16();
      for (int b = 0; b < kLTMMaxBlocks; ++b) {
        float sum = 0;
        for (int j = 0; j < kLTMBins; ++j) sum += blocks[b * kLTMBins + j] = (in.Byte() % 8);
        for (int j = 0; j < kLTMBins; ++j) blocks[b * kLTMBins + j] = sum > 0 ? blocks[b * kLTMBins + j] / sum : 0;
      }
      for (int h = 0; h < 4; ++h) image[h * kLTMImageHistBins + in.Byte()] = 1.0f;
      auto* drv = static_cast<CLTMDrvLTM51*>(f->Driver());
      unsigned int const r = drv->Process(&m, thumb.data(), blocks.data(), image.data(), kLTMThumbComponents,
                                          (flags & 0x80) ? nullptr : lsc, nullptr, buffer.data(), op & 0x10);
      Check(r == 0 || r == 0xFFFFFFFFu);
      Check(buffer[sLTMOutput::kValid] <= 1);
      if (r == 0 && drv->Core()->State()->mode != kLTMModeBypass) {
        uint32_t rowBytes;
        std::memcpy(&rowBytes, buffer.data() + sLTMOutput::kRecord + offsetof(sLTMMetaData, rowBytes), 4);
        Check(rowBytes <= kLTMMaxRowBytes);
        uint16_t first, last;
        std::memcpy(&first, buffer.data() + rowBytes, 2);
        std::memcpy(&last, buffer.data() + rowBytes + 64, 2);
        Check(first == 0 && last == 65535);
      }
      continue;
    }
    if (op % 4 == 1) {
      f->Trigger();
      continue;
    }
    uint32_t const id = in.Byte() % 26;
    unsigned long const length = in.Byte() % (yombleMsg::kCmdArgs + 1);
    uint8_t args[yombleMsg::kCmdArgs] = {};
    args[0] = op & 0x20 ? 1 : 0;
    for (unsigned long i = 1; i < length; ++i) args[i] = in.Byte();
    // Sizes the grid takes more often than not.
    if (id == kLTMCmdInitParamsSet || id == kLTMCmdParamsReset) {
      uint16_t const w = static_cast<uint16_t>(in.U16() % 5000), h = static_cast<uint16_t>(in.U16() % 4000);
      std::memcpy(args + 2, &w, 2);
      std::memcpy(args + 4, &h, 2);
    }
    unsigned long const r = f->Command(id, length, args);
    Check(r == 0 || r == kAFRefused);
  }
  f->Trigger();
  delete f;
  return 0;
}
