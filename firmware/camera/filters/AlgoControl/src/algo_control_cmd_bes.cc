// The back-end commands (83-102): the back-end scaler's outputs, crops,
// chroma siting and sharpness, the output streams and their switching, the
// auxiliary scaler's pyramid and cascade, the pyramid output for VIO, tiled
// distortion correction, the YUV replay, and the three queries that need
// the channel's distortion configuration.
#include <cstddef>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "camera/algo_misc.h"

#define ALGO_BES_SOURCE "./tovraisp/filters/AlgoControl/CAlgoControlCmdBES"
#define ALGO_BES_WRN(...) \
  (dbgLevel >= kDbgLevelWarning ? CLogger::Error("WRN: ", ALGO_BES_SOURCE, __LINE__, __VA_ARGS__) : 0)
#define ALGO_BES_ERR(...) \
  (dbgLevel >= kDbgLevelError ? CLogger::Error("ALGO ERR: ", ALGO_BES_SOURCE, __LINE__, __VA_ARGS__) : 0)

sAlgoGdcMetaWords AlgoGdcMetaWords(sAlgoGdcQueryConfig const& cfg) {
  sAlgoGdcMetaWords m{};
  for (unsigned i = 0; i < 8; ++i) m.w[i] = cfg.c[1 + i];
  m.w[8] = cfg.c[7] + 2 * cfg.c[5];
  m.w[9] = cfg.c[8] + 2 * cfg.c[6];
  m.w[10] = cfg.c[9];
  m.w[11] = cfg.c[10];
  m.value = cfg.value;
  m.c0 = cfg.c[0];
  return m;
}

void AlgoBESDefaults(sAlgoBESSettings& b) {
  b = {};
  for (unsigned o = 0; o < kAlgoBESOutputs; ++o) {
    b.outW[o] = 640;
    b.outH[o] = 480;
    b.outFormat[o] = 4;
    b.outPack[o] = 1;
  }
  for (sBTRect& c : b.scalerCrop) c = {0, 0, 640, 480};
  b.gdcStrength[0] = b.gdcStrength[1] = -1.0f;
  b.auxSclCascade = 2;
}

sAlgoPyrVioAnswer AlgoPyrVioOutputSize(sAlgoBESSettings const& b, uint32_t level) {
  sAlgoPyrVioAnswer a{0, 0, 0, false};
  uint32_t const k = level >> 10;
  uint32_t w, h;
  sBTRect ref{};
  unsigned source;
  if (b.vioOutSize[0] && b.vioOutSize[1]) {
    w = b.vioOutSize[0], h = b.vioOutSize[1], source = 1;
  } else if (b.outEnable[1]) {
    w = b.outW[1], h = b.outH[1], source = 2;
  } else if (b.clrOutPending) {
    w = b.clrCrop.width, h = b.clrCrop.height, ref = b.clrCrop, source = 3;
  } else if (b.outEnable[0]) {
    w = b.outW[0], h = uint32_t{b.outH[0]} + b.outExtraRows[0], ref = b.scalerCrop[0], source = 4;
  } else {
    a.status = -1;
    return a;
  }
  if (source >= 3 && k != 1) {
    if (w < 2305) {
      // The auxiliary scaler shrinks at most 2x an axis.
      if (!(ref.width / 2 <= w && ref.height / 2 <= h)) {
        a.limited = true;
        w = ref.width / 2, h = ref.height / 2;
      }
    } else {
      uint32_t const step = static_cast<uint32_t>((uint64_t{w} * 65536) / 1920);
      h = step ? static_cast<uint32_t>((uint64_t{h} * 65536) / step) & ~1u : 0;
      w = 1920;
    }
    w &= ~3u, h &= ~3u;
  }
  if (level >= 2048)
    for (uint32_t n = k; n > 1; n >>= 1) w = (w + 1) / 2, h = (h + 1) / 2;
  a.width = static_cast<uint16_t>(w);
  a.height = static_cast<uint16_t>(h);
  return a;
}

namespace {

// One command as its handler takes it: the filter, the id, the block (at
// least the shortest record of its row in the filter's command table), the
// channel with its record and back-end settings (null without a channel),
// and the block's first words.
struct sBESCall {
  CAlgoControl& ac;
  uint32_t code;
  uint8_t* args;
  unsigned long ch;
  sAlgoControlChDescr* d;
  sAlgoBESSettings* b;
  sAlgoCmdBESWords p;

  template <typename T>
  T Arg() const {
    T a;
    std::memcpy(&a, args, sizeof a);
    return a;
  }
};

}  // namespace

// The handlers, one small function a command (or a pair that differ only
// by the id). An output or index past its range is refused with a line.
class CAlgoBESCommands {
 public:
  using Call = sBESCall const&;

  // A setting changed: the back end hears of it.
  static unsigned int Changed(Call k) {
    k.ac.BESSettingsChanged(k.ch, k.code);
    return 0;
  }
  static unsigned int OutOfRange(Call k) {
    int const dbgLevel = k.ac.DbgLevelGet();  // the report macros' level, by the name they read
    ALGO_CMD_ERR("command=%u: ch=%lu output or index out of range", static_cast<unsigned>(k.code), k.ch);
    return kAlgoControlRefused;
  }

  // The two commands that need no channel.
  static unsigned int VisAlgParamSet(Call k) {
    k.ac.mVisAlgParams[0] = k.p.a, k.ac.mVisAlgParams[1] = k.p.b, k.ac.mVisAlgParams[2] = k.p.c;
    k.ac.mVisAlgParams[3] = k.p.d;
    return 0;
  }
  static unsigned int StripFrameCountGet(Call k) {
    std::memcpy(k.args + offsetof(sAlgoCmdBESWords, a), &k.ac.mStripFrameCount, sizeof k.ac.mStripFrameCount);
    return 0;
  }

  static unsigned int OutputSizeSet(Call k) {
    auto const a = k.Arg<sAlgoCmdOutputSize>();
    unsigned const o = a.output;
    if (o >= kAlgoBESOutputs) return OutOfRange(k);
    sAlgoBESSettings& b = *k.b;
    b.outW[o] = a.width, b.outH[o] = a.height, b.outP4[o] = a.p4, b.outP5[o] = a.p5;
    uint16_t rows = a.rows;
    if (o == 1) {
      b.secondSize[0] = a.width, b.secondSize[1] = a.height;
      rows = 0;
    } else if (o == 0) {
      b.mainSize[0] = a.width, b.mainSize[1] = a.height;
    }
    // No rows below the image while the depth output is on.
    b.outExtraRows[o] = k.d->general.pdeEnable ? 0 : rows;
    b.configChanged = 1;
    return Changed(k);
  }
  static unsigned int OutputFormatSet(Call k) {
    auto const a = k.Arg<sAlgoCmdOutputFormat>();
    if (a.output >= kAlgoBESOutputs) return OutOfRange(k);
    k.b->outFormat[a.output] = a.format, k.b->outPack[a.output] = a.pack, k.b->outFlag[a.output] = a.flag != 0;
    return Changed(k);
  }
  // The scaler's crops and the 1x zoom's.
  static unsigned int CropSet(Call k) {
    auto const a = k.Arg<sAlgoCmdBESCrop>();
    bool const scaler = k.code == kAlgoCmdScalerCropSet;
    if (a.index >= (scaler ? kAlgoBESCrops : kAlgoBESOutputs)) return OutOfRange(k);
    (scaler ? k.b->scalerCrop : k.b->zoom1xCrop)[a.index] = a.crop;
    return Changed(k);
  }
  static unsigned int ChromaSampleOffsetSet(Call k) {
    auto const a = k.Arg<sAlgoCmdChromaOffset>();
    if (a.output >= kAlgoBESOutputs) return OutOfRange(k);
    k.b->chromaOffH[a.output] = a.h, k.b->chromaOffV[a.output] = a.v;
    return Changed(k);
  }
  static unsigned int SharpnessKnobSet(Call k) {
    k.b->sharpnessKnob = static_cast<uint8_t>(k.p.a > 10 ? 10 : k.p.a);
    return Changed(k);
  }
  static unsigned int SharpnessKnobGet(Call k) {
    uint32_t const knob = k.b->sharpnessKnob;
    std::memcpy(k.args + offsetof(sAlgoCmdBESWords, a), &knob, sizeof knob);
    return 0;
  }
  static unsigned int OutputStreamEnable(Call k) {
    sAlgoBESSettings& b = *k.b;
    unsigned const o = k.p.a;
    bool const e = k.p.b != 0;
    if (o >= kAlgoBESOutputs) return OutOfRange(k);
    if (e && k.p.c) {
      // Switched on at the frame the parameter designates.
      b.outEnablePending[o] = 1;
      b.outEnableParam[o] = k.p.c;
      return 0;
    }
    b.outEnable[o] = e;
    b.outBothEnabled = b.outEnable[0] && b.outEnable[1];
    b.configChanged = 1;
    if (!e && b.outEnablePending[o]) {
      b.outEnablePending[o] = 0;
      b.outEnableParam[o] = k.p.c;
    }
    return Changed(k);
  }
  static unsigned int InterleaveSet(Call k) {
    k.b->interleave = k.p.a != 0;
    return Changed(k);
  }
  static unsigned int AuxSclPyrConfig(Call k) {
    k.b->auxPyrEnable = k.p.a != 0, k.b->auxPyrB = k.p.b != 0, k.b->auxPyrParam = static_cast<uint8_t>(k.p.c);
    return Changed(k);
  }
  static unsigned int PyrVioOutputConfig(Call k) {
    auto a = k.Arg<sAlgoCmdPyrVio>();
    sAlgoPyrVioAnswer const r = AlgoPyrVioOutputSize(*k.b, a.level);
    int const dbgLevel = k.ac.DbgLevelGet();  // the report macros' level, by the name they read
    if (r.status) ALGO_BES_ERR("No output is enabled!");
    if (r.limited) ALGO_BES_WRN("AuxScl can only downscale upto 4x!!");
    a.width = r.width, a.height = r.height, a.status = r.status;
    std::memcpy(k.args, &a, sizeof a);
    // The handler's status is the command's answer.
    return static_cast<unsigned int>(r.status);
  }
  static unsigned int TileGdcEnable(Call k) {
    sAlgoBESSettings& b = *k.b;
    b.tileGdc[0] = k.p.a != 0, b.tileGdc[1] = k.p.b != 0, b.tileGdc[2] = k.p.c != 0, b.tileGdc[3] = k.p.d != 0;
    // The frame path's tile-distortion enables (video, still) and the
    // second pair.
    k.d->gdcEnable[0] = b.tileGdc[0], k.d->gdcEnable[1] = b.tileGdc[1];
    k.d->gdcEnable2[0] = b.tileGdc[2], k.d->gdcEnable2[1] = b.tileGdc[3];
    return Changed(k);
  }
  static unsigned int TileGdcStrengthSet(Call k) {
    auto const a = k.Arg<sAlgoCmdGDCStrength>();
    k.b->gdcStrength[0] = a.a, k.b->gdcStrength[1] = a.b;
    k.b->gdcStrengthSet = 1;
    return Changed(k);
  }
  // The output's valid rectangle or the largest distortion strength, from
  // the channel's distortion configuration (the defaults without one).
  static unsigned int GdcQuery(Call k) {
    auto a = k.Arg<sAlgoCmdGDCQuery>();
    sAlgoGdcMetaWords const meta = AlgoGdcMetaWords(a.cfg);
    sBTRect rect{};
    float strength = 0.0f;
    if (k.ac.GDCQuery(k.ch, meta, &rect, &strength)) {
      a.rect = rect;
      a.strength = strength;
    } else {
      int const dbgLevel = k.ac.DbgLevelGet();  // the report macros' level, by the name they read
      ALGO_BES_WRN("ch=%ld, no GDC config available!", static_cast<long>(k.ch));
      a.rect = {0, 0, a.cfg.c[9], a.cfg.c[10]};
      a.strength = kAlgoDefaultMaxGDCStrength;
    }
    if (k.code == kAlgoCmdBESOutputValidRectGet) {
      std::memcpy(k.args + offsetof(sAlgoCmdGDCQuery, rect), &a.rect, sizeof a.rect);
    } else {
      std::memcpy(k.args + offsetof(sAlgoCmdGDCQuery, strength), &a.strength, sizeof a.strength);
    }
    return 0;
  }
  static unsigned int AuxSclCascadeEnable(Call k) {
    k.b->auxSclCascade = k.p.a != 0;
    return Changed(k);
  }
  static unsigned int YuvReplayEnable(Call k) {
    k.b->yuvReplay = k.p.a != 0;
    k.b->yuvReplayChanged = 1;
    return Changed(k);
  }
  static unsigned int MaxInputTileLinesGet(Call k) {
    sAlgoBESSettings& b = *k.b;
    uint32_t lines = kAlgoMaxFrameHeight;
    sAlgoGdcLens lens{};
    if (AlgoMisc::mpInstance && !b.tileGdc[2] && !b.tileGdc[3] && !b.clrOutPending && k.ac.GetGDCConfig(k.ch, &lens)) {
      uint64_t const calc = AlgoMisc::mpInstance->CalcMaxInputTileLines(kAlgoMaxFrameWidth, kAlgoMaxFrameHeight, &lens);
      uint64_t const sum = (calc + k.p.a + 7) & ~uint64_t{7};
      lines = sum > 0xFFFFFFFFu ? 0xFFFFFFF8u : static_cast<uint32_t>(sum);
    }
    b.maxInputTileLines = lines;
    std::memcpy(k.args + offsetof(sAlgoCmdBESWords, b), &lines, sizeof lines);
    return 0;
  }
};

namespace {

using B = CAlgoBESCommands;

// One row: the id, whether the command acts on a channel, the handler.
struct sBESRow {
  uint32_t id;
  bool channel;
  unsigned int (*handler)(sBESCall const&);
};

sBESRow const kBESRows[] = {
    {kAlgoCmdVisAlgParamSet, false, B::VisAlgParamSet},
    {kAlgoCmdStripProcessingFrameCntGet, false, B::StripFrameCountGet},
    {kAlgoCmdOutputSizeSet, true, B::OutputSizeSet},
    {kAlgoCmdOutputFormatSet, true, B::OutputFormatSet},
    {kAlgoCmdScalerCropSet, true, B::CropSet},
    {kAlgoCmdZoom1xCropSet, true, B::CropSet},
    {kAlgoCmdChromaSampleOffsetSet, true, B::ChromaSampleOffsetSet},
    {kAlgoCmdScalerSharpnessKnobSet, true, B::SharpnessKnobSet},
    {kAlgoCmdScalerSharpnessKnobGet, true, B::SharpnessKnobGet},
    {kAlgoCmdOutputStreamEnable, true, B::OutputStreamEnable},
    {kAlgoCmdInterleaveSet, true, B::InterleaveSet},
    {kAlgoCmdAuxSclPyrConfig, true, B::AuxSclPyrConfig},
    {kAlgoCmdPYRVIOOutputConfig, true, B::PyrVioOutputConfig},
    {kAlgoCmdTileGDCEnable, true, B::TileGdcEnable},
    {kAlgoCmdTileGDCStrengthSet, true, B::TileGdcStrengthSet},
    {kAlgoCmdBESOutputValidRectGet, true, B::GdcQuery},
    {kAlgoCmdMaxGDCStrengthGet, true, B::GdcQuery},
    {kAlgoCmdAuxSclCascadeEnable, true, B::AuxSclCascadeEnable},
    {kAlgoCmdYUVReplayEnable, true, B::YuvReplayEnable},
    {kAlgoCmdMaxInputTileLinesGet, true, B::MaxInputTileLinesGet},
};

}  // namespace

// An id without a row, or a channel command without its channel, is refused.
unsigned int CAlgoControl::BESCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  for (sBESRow const& r : kBESRows) {
    if (r.id != code) continue;
    if (r.channel && !d) return kAlgoControlRefused;
    sAlgoCmdBESWords p{};
    std::memcpy(&p, args, sizeof p);
    return r.handler({*this, code, args, ch, d, d ? &d->bes : nullptr, p});
  }
  return kAlgoControlRefused;
}

// --- Posting operations. ---

namespace {

unsigned int PostWords(CAlgoControl* a, uint32_t id, unsigned long ch, uint32_t w0, uint32_t w1 = 0,
                       uint32_t w2 = 0, uint32_t w3 = 0, sAlgoCmdBESWords* reply = nullptr) {
  sAlgoCmdBESWords b{{ch, 1}, w0, w1, w2, w3};
  return a->Post(id, &b, sizeof b, reply, reply ? sizeof *reply : 0);
}

}  // namespace

unsigned int CAlgoControl::OutputSizeSet(unsigned long ch, uint16_t w, uint16_t h, uint16_t rows, uint16_t p4,
                                         uint16_t p5, uint32_t out) {
  sAlgoCmdOutputSize a{{ch, 1}, w, h, rows, p4, p5, 0, out};
  return Post(kAlgoCmdOutputSizeSet, &a, sizeof a);
}

unsigned int CAlgoControl::OutputFormatSet(unsigned long ch, uint32_t format, uint32_t pack, uint32_t out, bool flag) {
  sAlgoCmdOutputFormat a{{ch, 1}, format, pack, out, flag, {}};
  return Post(kAlgoCmdOutputFormatSet, &a, sizeof a);
}

unsigned int CAlgoControl::ScalerCropSet(unsigned long ch, sBTRect const* crop, uint32_t out) {
  if (!crop) return kAlgoControlRefused;
  sAlgoCmdBESCrop a{{ch, 1}, out, 0, *crop};
  return Post(kAlgoCmdScalerCropSet, &a, sizeof a);
}

unsigned int CAlgoControl::ChromaSampleOffsetSet(unsigned long ch, uint8_t h, uint8_t v, uint32_t out) {
  sAlgoCmdChromaOffset a{{ch, 1}, h, v, {}, out};
  return Post(kAlgoCmdChromaSampleOffsetSet, &a, sizeof a);
}

unsigned int CAlgoControl::Zoom1xCropSet(unsigned long ch, sBTRect const* crop, uint8_t index) {
  if (!crop) return kAlgoControlRefused;
  sAlgoCmdBESCrop a{{ch, 1}, index, 0, *crop};
  return Post(kAlgoCmdZoom1xCropSet, &a, sizeof a);
}

unsigned int CAlgoControl::VisAlgParamSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return PostWords(this, kAlgoCmdVisAlgParamSet, 0, a, b, c, d);
}

unsigned int CAlgoControl::ScalerSharpnessKnobSet(unsigned long ch, uint8_t knob) {
  return PostWords(this, kAlgoCmdScalerSharpnessKnobSet, ch, knob);
}

unsigned int CAlgoControl::ScalerSharpnessKnobGet(unsigned long ch, uint8_t* knob) {
  if (!knob) return kAlgoControlRefused;
  sAlgoCmdBESWords r{};
  r.a = *knob;
  unsigned int const s = PostWords(this, kAlgoCmdScalerSharpnessKnobGet, ch, *knob, 0, 0, 0, &r);
  if (s == 0) *knob = static_cast<uint8_t>(r.a);
  return s;
}

unsigned int CAlgoControl::StripProcessingFrameCntGet(uint32_t* count) {
  if (!count) return kAlgoControlRefused;
  sAlgoCmdBESWords r{};
  unsigned int const s = PostWords(this, kAlgoCmdStripProcessingFrameCntGet, 0, 0, 0, 0, 0, &r);
  if (s == 0) *count = r.a;
  return s;
}

unsigned int CAlgoControl::OutputStreamEnable(unsigned long ch, uint32_t out, bool enable, uint32_t param) {
  return PostWords(this, kAlgoCmdOutputStreamEnable, ch, out, enable, param);
}

unsigned int CAlgoControl::InterleaveSet(uint32_t enable, unsigned long ch) {
  return PostWords(this, kAlgoCmdInterleaveSet, ch, enable);
}

unsigned int CAlgoControl::AuxSclPyrConfig(unsigned long ch, bool enable, bool second, uint32_t param) {
  return PostWords(this, kAlgoCmdAuxSclPyrConfig, ch, enable, second, param);
}

int CAlgoControl::PYRVIOOutputConfig(unsigned long ch, uint16_t* width, uint16_t* height, uint16_t level) {
  if (!width || !height) return -1;
  // A command that could not be posted leaves the status at -1.
  sAlgoCmdPyrVio a{{ch, 1}, level, 0, 0, -1, 0};
  if (Post(kAlgoCmdPYRVIOOutputConfig, &a, sizeof a, &a, sizeof a) == kAlgoControlRefused) return -1;
  *width = a.width;
  *height = a.height;
  return a.status;
}

unsigned int CAlgoControl::TileGDCEnable(unsigned long ch, bool a, bool b, bool c, bool d) {
  return PostWords(this, kAlgoCmdTileGDCEnable, ch, a, b, c, d);
}

unsigned int CAlgoControl::TileGDCStrengthSet(unsigned long ch, float a, float b) {
  sAlgoCmdGDCStrength s{{ch, 1}, a, b};
  return Post(kAlgoCmdTileGDCStrengthSet, &s, sizeof s);
}

unsigned int CAlgoControl::BESOutputValidRectGet(unsigned long ch, sAlgoGdcQueryConfig const& cfg, sBTRect* rect) {
  if (!rect) return kAlgoControlRefused;
  sAlgoCmdGDCQuery a{{ch, 1}, cfg, {}, 0.0f, 0};
  unsigned int const s = Post(kAlgoCmdBESOutputValidRectGet, &a, sizeof a, &a, sizeof a);
  if (s == 0) *rect = a.rect;
  return s;
}

unsigned int CAlgoControl::MaxGDCStrengthGet(unsigned long ch, sAlgoGdcQueryConfig const& cfg, float* strength) {
  if (!strength) return kAlgoControlRefused;
  sAlgoCmdGDCQuery a{{ch, 1}, cfg, {}, 0.0f, 0};
  unsigned int const s = Post(kAlgoCmdMaxGDCStrengthGet, &a, sizeof a, &a, sizeof a);
  if (s == 0) *strength = a.strength;
  return s;
}

unsigned int CAlgoControl::AuxSclCascadeEnable(unsigned long ch, bool on) {
  return PostWords(this, kAlgoCmdAuxSclCascadeEnable, ch, on);
}

unsigned int CAlgoControl::YUVReplayEnable(unsigned long ch, bool on) {
  return PostWords(this, kAlgoCmdYUVReplayEnable, ch, on);
}

unsigned int CAlgoControl::MaxInputTileLinesGet(unsigned long ch, uint32_t margin, uint32_t* lines) {
  if (!lines) return kAlgoControlRefused;
  sAlgoCmdBESWords r{};
  unsigned int const s = PostWords(this, kAlgoCmdMaxInputTileLinesGet, ch, margin, 0, 0, 0, &r);
  if (s == 0) *lines = r.b;
  return s;
}
