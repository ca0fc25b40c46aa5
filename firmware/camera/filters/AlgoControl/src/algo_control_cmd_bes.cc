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

unsigned int CAlgoControl::BESCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  if (code == kAlgoCmdVisAlgParamSet) {
    sAlgoCmdBESWords a;
    std::memcpy(&a, args, sizeof a);
    mVisAlgParams[0] = a.a, mVisAlgParams[1] = a.b, mVisAlgParams[2] = a.c, mVisAlgParams[3] = a.d;
    return 0;
  }
  if (code == kAlgoCmdStripProcessingFrameCntGet) {
    std::memcpy(args + offsetof(sAlgoCmdBESWords, a), &mStripFrameCount, sizeof mStripFrameCount);
    return 0;
  }
  if (!d) return kAlgoControlRefused;
  sAlgoBESSettings& b = d->bes;
  sAlgoCmdBESWords p{};
  std::memcpy(&p, args, sizeof p);
  switch (code) {
    case kAlgoCmdOutputSizeSet: {
      sAlgoCmdOutputSize a;
      std::memcpy(&a, args, sizeof a);
      unsigned const o = a.output;
      if (o >= kAlgoBESOutputs) break;
      b.outW[o] = a.width, b.outH[o] = a.height, b.outP4[o] = a.p4, b.outP5[o] = a.p5;
      uint16_t rows = a.rows;
      if (o == 1) {
        b.secondSize[0] = a.width, b.secondSize[1] = a.height;
        rows = 0;
      } else if (o == 0) {
        b.mainSize[0] = a.width, b.mainSize[1] = a.height;
      }
      // No rows below the image while the depth output is on.
      b.outExtraRows[o] = d->general.pdeEnable ? 0 : rows;
      b.configChanged = 1;
      BESSettingsChanged(ch, code);
      return 0;
    }
    case kAlgoCmdOutputFormatSet: {
      sAlgoCmdOutputFormat a;
      std::memcpy(&a, args, sizeof a);
      if (a.output >= kAlgoBESOutputs) break;
      b.outFormat[a.output] = a.format, b.outPack[a.output] = a.pack, b.outFlag[a.output] = a.flag != 0;
      BESSettingsChanged(ch, code);
      return 0;
    }
    case kAlgoCmdScalerCropSet:
    case kAlgoCmdZoom1xCropSet: {
      sAlgoCmdBESCrop a;
      std::memcpy(&a, args, sizeof a);
      bool const scaler = code == kAlgoCmdScalerCropSet;
      if (a.index >= (scaler ? kAlgoBESCrops : kAlgoBESOutputs)) break;
      (scaler ? b.scalerCrop : b.zoom1xCrop)[a.index] = a.crop;
      BESSettingsChanged(ch, code);
      return 0;
    }
    case kAlgoCmdChromaSampleOffsetSet: {
      sAlgoCmdChromaOffset a;
      std::memcpy(&a, args, sizeof a);
      if (a.output >= kAlgoBESOutputs) break;
      b.chromaOffH[a.output] = a.h, b.chromaOffV[a.output] = a.v;
      BESSettingsChanged(ch, code);
      return 0;
    }
    case kAlgoCmdScalerSharpnessKnobSet:
      b.sharpnessKnob = static_cast<uint8_t>(p.a > 10 ? 10 : p.a);
      BESSettingsChanged(ch, code);
      return 0;
    case kAlgoCmdScalerSharpnessKnobGet: {
      uint32_t const k = b.sharpnessKnob;
      std::memcpy(args + offsetof(sAlgoCmdBESWords, a), &k, sizeof k);
      return 0;
    }
    case kAlgoCmdOutputStreamEnable: {
      unsigned const o = p.a;
      bool const e = p.b != 0;
      if (o >= kAlgoBESOutputs) break;
      if (e && p.c) {
        // Switched on at the frame the parameter designates.
        b.outEnablePending[o] = 1;
        b.outEnableParam[o] = p.c;
        return 0;
      }
      b.outEnable[o] = e;
      b.outBothEnabled = b.outEnable[0] && b.outEnable[1];
      b.configChanged = 1;
      if (!e && b.outEnablePending[o]) {
        b.outEnablePending[o] = 0;
        b.outEnableParam[o] = p.c;
      }
      BESSettingsChanged(ch, code);
      return 0;
    }
    case kAlgoCmdInterleaveSet:
      b.interleave = p.a != 0;
      BESSettingsChanged(ch, code);
      return 0;
    case kAlgoCmdAuxSclPyrConfig:
      b.auxPyrEnable = p.a != 0, b.auxPyrB = p.b != 0, b.auxPyrParam = static_cast<uint8_t>(p.c);
      BESSettingsChanged(ch, code);
      return 0;
    case kAlgoCmdPYRVIOOutputConfig: {
      sAlgoCmdPyrVio a;
      std::memcpy(&a, args, sizeof a);
      sAlgoPyrVioAnswer const r = AlgoPyrVioOutputSize(b, a.level);
      if (r.status) ALGO_BES_ERR("No output is enabled!");
      if (r.limited) ALGO_BES_WRN("AuxScl can only downscale upto 4x!!");
      a.width = r.width, a.height = r.height, a.status = r.status;
      std::memcpy(args, &a, sizeof a);
      // The handler's status is the command's answer.
      return static_cast<unsigned int>(r.status);
    }
    case kAlgoCmdTileGDCEnable:
      b.tileGdc[0] = p.a != 0, b.tileGdc[1] = p.b != 0, b.tileGdc[2] = p.c != 0, b.tileGdc[3] = p.d != 0;
      // The frame path's tile-distortion enables (video, still) and the
      // second pair.
      d->gdcEnable[0] = b.tileGdc[0], d->gdcEnable[1] = b.tileGdc[1];
      d->gdcEnable2[0] = b.tileGdc[2], d->gdcEnable2[1] = b.tileGdc[3];
      BESSettingsChanged(ch, code);
      return 0;
    case kAlgoCmdTileGDCStrengthSet: {
      sAlgoCmdGDCStrength a;
      std::memcpy(&a, args, sizeof a);
      b.gdcStrength[0] = a.a, b.gdcStrength[1] = a.b;
      b.gdcStrengthSet = 1;
      BESSettingsChanged(ch, code);
      return 0;
    }
    case kAlgoCmdBESOutputValidRectGet:
    case kAlgoCmdMaxGDCStrengthGet: {
      sAlgoCmdGDCQuery a;
      std::memcpy(&a, args, sizeof a);
      sAlgoGdcMetaWords const meta = AlgoGdcMetaWords(a.cfg);
      sBTRect rect{};
      float strength = 0.0f;
      if (GDCQuery(ch, meta, &rect, &strength)) {
        a.rect = rect;
        a.strength = strength;
      } else {
        ALGO_BES_WRN("ch=%ld, no GDC config available!", static_cast<long>(ch));
        a.rect = {0, 0, a.cfg.c[9], a.cfg.c[10]};
        a.strength = kAlgoDefaultMaxGDCStrength;
      }
      if (code == kAlgoCmdBESOutputValidRectGet) {
        std::memcpy(args + offsetof(sAlgoCmdGDCQuery, rect), &a.rect, sizeof a.rect);
      } else {
        std::memcpy(args + offsetof(sAlgoCmdGDCQuery, strength), &a.strength, sizeof a.strength);
      }
      return 0;
    }
    case kAlgoCmdAuxSclCascadeEnable:
      b.auxSclCascade = p.a != 0;
      BESSettingsChanged(ch, code);
      return 0;
    case kAlgoCmdYUVReplayEnable:
      b.yuvReplay = p.a != 0;
      b.yuvReplayChanged = 1;
      BESSettingsChanged(ch, code);
      return 0;
    case kAlgoCmdMaxInputTileLinesGet: {
      uint32_t lines = kAlgoMaxFrameHeight;
      sAlgoGdcLens lens{};
      if (AlgoMisc::mpInstance && !b.tileGdc[2] && !b.tileGdc[3] && !b.clrOutPending && GetGDCConfig(ch, &lens)) {
        uint64_t const calc = AlgoMisc::mpInstance->CalcMaxInputTileLines(kAlgoMaxFrameWidth, kAlgoMaxFrameHeight, &lens);
        uint64_t const sum = (calc + p.a + 7) & ~uint64_t{7};
        lines = sum > 0xFFFFFFFFu ? 0xFFFFFFF8u : static_cast<uint32_t>(sum);
      }
      b.maxInputTileLines = lines;
      std::memcpy(args + offsetof(sAlgoCmdBESWords, b), &lines, sizeof lines);
      return 0;
    }
    default:
      return kAlgoControlRefused;
  }
  ALGO_CMD_ERR("command=%u: ch=%lu output or index out of range", static_cast<unsigned>(code), ch);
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
