// The noise, colour and tone commands: the temporal filter (configuration,
// buffer format, switch, TNR averaging, sub-block lock), the noise-filter
// and chroma-noise-filter knobs and switches, the gamma curve, the colour
// conversion by flow type, the thumbnails, local histograms and HITH
// statistics configuration, the LTM grid, compensation gains, RGB tone
// curve, mode and metadata, and the colour block's output format, crops
// and output switch. Each is kept in the channel's `clr` for the setups of
// the next frame; those that act at once go to the generation's drivers
// as well (`DriverCmd`). The lux commands act on the channel's lux-adaptive
// controller. A flow type, thumbnail index, lux table or gamma range
// outside its table is refused with a line and changes nothing.
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"

void CAlgoControl::NoiClrDefaults(sAlgoNoiClrSettings& c) {
  c = sAlgoNoiClrSettings{};
  c.ctfCtrl = 3;
  c.ctfConfig[0] = c.ctfConfig[1] = 1;
  c.ctfBufFormat = 3;
  c.nfKnob = c.cnfKnobEffective = 128;
  // BT.601, full range, in 4.12.
  static int16_t const kBT601[kAlgoCSCCoeffs] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
  for (sAlgoCSC& csc : c.csc) {
    std::memcpy(csc.coeff, kBT601, sizeof kBT601);
    csc.settings.outOffset[1] = csc.settings.outOffset[2] = 32768;
    for (uint32_t& h : csc.settings.highClip) h = 65535;
  }
  c.hithParamA = c.hithParamB = 1;
}

// --- Posting operations ----------------------------------------------------------

unsigned int CAlgoControl::TFConfig(unsigned long ch, uint16_t a, uint16_t b, bool flag) {
  sAlgoCmdQuad q{{ch, 1}, a, b, flag, 0};
  return Post(kAlgoCmdTFConfig, &q, sizeof q);
}

unsigned int CAlgoControl::BufConfig(unsigned long ch, uint32_t pixelFormat) {
  return PostPair(kAlgoCmdBufConfig, ch, pixelFormat, 0);
}

unsigned int CAlgoControl::TFEnable(unsigned long ch, bool on) { return PostPair(kAlgoCmdTFEnable, ch, on, 0); }

unsigned int CAlgoControl::TFTNRAverageEnable(unsigned long ch, uint32_t on, uint32_t mode) {
  return PostPair(kAlgoCmdTFTNRAverageEnable, ch, on != 0, mode);
}

unsigned int CAlgoControl::TFTNRAverageFrameCountSet(unsigned long ch, uint32_t frames) {
  return PostPair(kAlgoCmdTFTNRAverageFrameCountSet, ch, frames, 0);
}

namespace {

unsigned int PostByteGet(CAlgoControl& algo, uint32_t id, unsigned long ch, uint8_t* out) {
  if (!out) return kAlgoControlRefused;
  sAlgoCmdPair a{{ch, 1}, 0, 0};
  unsigned int status = algo.Post(id, &a, sizeof a, &a, sizeof a);
  if (status == 0) *out = static_cast<uint8_t>(a.a);
  return status;
}

}  // namespace

unsigned int CAlgoControl::NFKnobSet(unsigned long ch, uint8_t knob) { return PostPair(kAlgoCmdNFKnobSet, ch, knob, 0); }

unsigned int CAlgoControl::NFKnobGet(unsigned long ch, uint8_t* knob) {
  return PostByteGet(*this, kAlgoCmdNFKnobGet, ch, knob);
}

unsigned int CAlgoControl::CNFKnobGet(unsigned long ch, uint8_t* knob) {
  return PostByteGet(*this, kAlgoCmdCNFKnobGet, ch, knob);
}

unsigned int CAlgoControl::RNFKnobGet(unsigned long ch, uint8_t* knob) {
  return PostByteGet(*this, kAlgoCmdRNFKnobGet, ch, knob);
}

unsigned int CAlgoControl::CNFEnable(unsigned long ch, bool on, bool second) {
  return PostPair(kAlgoCmdCNFEnable, ch, on, second);
}

unsigned int CAlgoControl::CNFKnobSet(unsigned long ch, uint8_t knob) {
  return PostPair(kAlgoCmdCNFKnobSet, ch, knob, 0);
}

unsigned int CAlgoControl::LuxAdaptationSuspend(unsigned long ch, uint32_t table) {
  return PostPair(kAlgoCmdLuxAdaptationSuspend, ch, table, 0);
}

unsigned int CAlgoControl::LuxAdaptationResume(unsigned long ch, uint32_t table) {
  return PostPair(kAlgoCmdLuxAdaptationResume, ch, table, 0);
}

unsigned int CAlgoControl::LuxAdaptationTableSet(unsigned long ch, uint32_t table, sLATable const* t,
                                                 sLATableBias const* bias) {
  if (!t || !bias) return kAlgoControlRefused;
  sAlgoCmdLuxTable a{{ch, 1}, table, 0, *t, *bias};
  return Post(kAlgoCmdLuxAdaptationTableSet, &a, sizeof a);
}

unsigned int CAlgoControl::LuxAdaptationTableGet(unsigned long ch, uint32_t table, sLATable* t, sLATableBias* bias) {
  if (!t || !bias) return kAlgoControlRefused;
  sAlgoCmdLuxTable a{{ch, 1}, table, 0, {}, {}};
  unsigned int status = Post(kAlgoCmdLuxAdaptationTableGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) {
    *t = a.table;
    *bias = a.bias;
  }
  return status;
}

unsigned int CAlgoControl::LuxAdaptationInputModeSet(unsigned long ch, uint32_t scale) {
  return PostPair(kAlgoCmdLuxAdaptationInputModeSet, ch, scale, 0);
}

unsigned int CAlgoControl::LuxAdaptationInputModeGet(unsigned long ch, uint32_t* scale) {
  if (!scale) return kAlgoControlRefused;
  sAlgoCmdPair a{{ch, 1}, 0, 0};
  unsigned int status = Post(kAlgoCmdLuxAdaptationInputModeGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) *scale = a.a;
  return status;
}

unsigned int CAlgoControl::LuxAdaptationOpModeSet(unsigned long ch, uint32_t table, uint32_t mode) {
  return PostPair(kAlgoCmdLuxAdaptationOpModeSet, ch, table, mode);
}

unsigned int CAlgoControl::SubBlockLock(unsigned long ch, int32_t block, bool lock) {
  return PostPair(kAlgoCmdSubBlockLock, ch, static_cast<uint32_t>(block), lock);
}

unsigned int CAlgoControl::GammaMemAccess(unsigned long ch, uint16_t* table, uint16_t start, bool read, uint16_t count,
                                          bool flag) {
  if (!table) return kAlgoControlRefused;
  sAlgoCmdGamma g{{ch, 1}, reinterpret_cast<uintptr_t>(table), start, count, read, flag, 0,
                  static_cast<uint32_t>(count) * 2u, 0};
  return Post(kAlgoCmdGammaMemAccess, &g, sizeof g);
}

unsigned int CAlgoControl::CSCCoefficientsSet(unsigned long ch, int16_t const (&coeffs)[kAlgoCSCCoeffs],
                                              uint32_t flowType) {
  sAlgoCmdCSCCoeffs a{};
  a.head = sAlgoCmdHead{ch, 1};
  std::memcpy(a.coeff, coeffs, sizeof a.coeff);
  a.flowType = flowType;
  return Post(kAlgoCmdCSCCoefficientsSet, &a, sizeof a);
}

unsigned int CAlgoControl::CSCConfigSet(unsigned long ch, sAlgoCSCSettings const* settings, uint32_t flowType) {
  if (!settings) return kAlgoControlRefused;
  sAlgoCmdCSCConfig a{{ch, 1}, flowType, 0, *settings};
  return Post(kAlgoCmdCSCConfigSet, &a, sizeof a);
}

unsigned int CAlgoControl::ThumbnailConfigSet(unsigned long ch, uint16_t index, uint16_t enable, uint32_t generator,
                                              uint32_t input) {
  sAlgoCmdThumbnail a{{ch, 1}, index, enable, generator, input, 0};
  return Post(kAlgoCmdThumbnailConfigSet, &a, sizeof a);
}

unsigned int CAlgoControl::ThumbnailDownsampleSet(unsigned long ch, uint16_t x, uint16_t y) {
  return PostPair(kAlgoCmdThumbnailDownsampleSet, ch, x, y);
}

unsigned int CAlgoControl::LocalHistConfigSet(unsigned long ch, uint32_t input, uint16_t width, uint16_t height) {
  sAlgoCmdQuad q{{ch, 1}, input, width, height, 0};
  return Post(kAlgoCmdLocalHistConfigSet, &q, sizeof q);
}

unsigned int CAlgoControl::LTMGridConfig(unsigned long ch, int32_t x, int32_t y, uint16_t blockWidth,
                                         uint16_t blockHeight) {
  sAlgoCmdQuad q{{ch, 1}, static_cast<uint32_t>(x), static_cast<uint32_t>(y), blockWidth, blockHeight};
  return Post(kAlgoCmdLTMGridConfig, &q, sizeof q);
}

unsigned int CAlgoControl::LTMRGBToneCurveEnable(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdLTMRGBToneCurveEnable, ch, on, 0);
}

unsigned int CAlgoControl::LTMCompGainConfig(unsigned long ch, uint16_t a, uint16_t b) {
  return PostPair(kAlgoCmdLTMCompGainConfig, ch, a, b);
}

unsigned int CAlgoControl::LTMProcModeSet(unsigned long ch, uint32_t mode) {
  return PostPair(kAlgoCmdLTMProcModeSet, ch, mode, 0);
}

unsigned int CAlgoControl::HITHStatConfig(unsigned long ch, uint8_t const (&enable)[kAlgoThumbnails], uint8_t paramA,
                                          uint8_t paramB, uint32_t const (&regionA)[4], uint32_t const (&regionB)[4],
                                          uint16_t downsampleX, uint16_t downsampleY, uint32_t localHistBlock) {
  sAlgoCmdHITHStat a{};
  a.head = sAlgoCmdHead{ch, 1};
  std::memcpy(a.enable, enable, sizeof a.enable);
  a.paramA = paramA;
  a.paramB = paramB;
  std::memcpy(a.region[0], regionA, sizeof a.region[0]);
  std::memcpy(a.region[1], regionB, sizeof a.region[1]);
  a.downsampleX = downsampleX;
  a.downsampleY = downsampleY;
  a.localHistBlock = localHistBlock;
  return Post(kAlgoCmdHITHStatConfig, &a, sizeof a);
}

unsigned int CAlgoControl::ClrProcOutputFormatSet(unsigned long ch, uint32_t format, bool flag) {
  return PostPair(kAlgoCmdClrProcOutputFormatSet, ch, format, flag);
}

unsigned int CAlgoControl::ClrProcCropSet(unsigned long ch, sBTRect const* crop, uint32_t flowType) {
  if (!crop) return kAlgoControlRefused;
  sAlgoCmdVisionCrop a{{ch, 1}, flowType, 0, *crop};
  return Post(kAlgoCmdClrProcCropSet, &a, sizeof a);
}

unsigned int CAlgoControl::ClrProcOutputEnable(unsigned long ch, bool on, uint32_t param) {
  return PostPair(kAlgoCmdClrProcOutputEnable, ch, on, param);
}

unsigned int CAlgoControl::LTMMetaDataConfig(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdLTMMetaDataConfig, ch, on, 0);
}

// --- Handlers ----------------------------------------------------------------------

unsigned int CAlgoControl::NoiClrCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoNoiClrSettings& c = d->clr;
  sAlgoCmdPair p{};
  std::memcpy(&p, args, sizeof p);
  bool const at = p.a != 0;
  auto answer = [args](uint32_t v) { std::memcpy(args + offsetof(sAlgoCmdPair, a), &v, sizeof v); };
  switch (code) {
    case kAlgoCmdTFConfig: {
      sAlgoCmdQuad q;
      std::memcpy(&q, args, sizeof q);
      bool const flag = q.c != 0;
      c.ctfCtrl = static_cast<uint8_t>((c.ctfCtrl & ~4u) | (flag ? 4u : 0u));
      c.ctfConfigFlag = flag;
      c.ctfConfig[0] = static_cast<uint16_t>(q.a);
      c.ctfConfig[1] = static_cast<uint16_t>(q.b);
      return 0;
    }
    case kAlgoCmdBufConfig:
      c.ctfBufFormat = p.a < 4 ? static_cast<uint8_t>(p.a + 1) : 255;
      return 0;
    case kAlgoCmdTFEnable: {
      // Switched on again after a switch-off: its frame count starts over.
      uint8_t& off = d->manual.ctfOff;
      if (off && at) c.ctfFramesOn = 0;
      c.ctfCtrl = static_cast<uint8_t>((c.ctfCtrl & ~3u) | (at ? 1u : 2u));
      off = !at;
      return 0;
    }
    case kAlgoCmdTFTNRAverageEnable:
      if (!c.tnrAvgOn && at) c.tnrAvgCount = 0;
      c.tnrAvgOn = at;
      c.tnrAvgMode = p.b;
      return 0;
    case kAlgoCmdTFTNRAverageFrameCountSet:
      c.tnrAvgFrames = p.a;
      return 0;
    case kAlgoCmdNFKnobSet:
      c.nfKnob = static_cast<uint8_t>(p.a);
      return 0;
    case kAlgoCmdNFKnobGet:
      answer(c.nfKnob);
      return 0;
    case kAlgoCmdCNFKnobGet:
      // The knob the last frame used, not the one last set.
      answer(c.cnfKnobEffective);
      return 0;
    case kAlgoCmdCNFEnable:
      (p.b ? c.cnfEnable2 : c.cnfEnable) = at;
      return 0;
    case kAlgoCmdCNFKnobSet:
      // The chroma-noise knob is the base knob of the lux table 4.
      d->hLuxCtrl->OpMode(static_cast<eLATableID>(4))->manualLevel = static_cast<uint8_t>(p.a);
      return 0;
    case kAlgoCmdLuxAdaptationSuspend:
    case kAlgoCmdLuxAdaptationResume:
      if (p.a >= kAlgoLuxTables) break;
      c.luxSuspended[p.a] = code == kAlgoCmdLuxAdaptationSuspend;
      return 0;
    case kAlgoCmdLuxAdaptationTableSet: {
      sAlgoCmdLuxTable a;
      std::memcpy(&a, args, sizeof a);
      if (a.tableId >= kAlgoLuxTables) break;
      // A table of no node or more than eight is refused whole, bias too.
      if (a.table.count < 1 || a.table.count > sLATable::kNodes) {
        ALGO_CMD_ERR("command=%u: ch=%lu lux table of %u nodes", static_cast<unsigned>(code), ch,
                     static_cast<unsigned>(a.table.count));
        return kAlgoControlRefused;
      }
      eLATableID const id = static_cast<eLATableID>(a.tableId);
      d->hLuxCtrl->SetLATable(id, &a.table);
      d->hLuxCtrl->SetLABias(id, &a.bias);
      return 0;
    }
    case kAlgoCmdLuxAdaptationTableGet: {
      sAlgoCmdLuxTable a;
      std::memcpy(&a, args, sizeof a);
      if (a.tableId >= kAlgoLuxTables) break;
      eLATableID const id = static_cast<eLATableID>(a.tableId);
      d->hLuxCtrl->GetLATable(id, &a.table);
      d->hLuxCtrl->GetLABias(id, &a.bias);
      std::memcpy(args, &a, sizeof a);
      return 0;
    }
    case kAlgoCmdLuxAdaptationInputModeSet:
      d->hLuxCtrl->SetLuxScale(static_cast<eLuxScale>(p.a));
      return 0;
    case kAlgoCmdLuxAdaptationInputModeGet: {
      eLuxScale scale = kLuxScaleLinear;
      d->hLuxCtrl->GetLuxScale(&scale);
      answer(scale);
      return 0;
    }
    case kAlgoCmdLuxAdaptationOpModeSet:
      if (p.a >= kAlgoLuxTables) break;
      d->hLuxCtrl->OpMode(static_cast<eLATableID>(p.a))->mode = p.b;
      return 0;
    case kAlgoCmdSubBlockLock:
      // Only the temporal filter's block (28) is locked.
      if (p.a == 28) c.ctfCtrl = static_cast<uint8_t>((c.ctfCtrl & ~8u) | (p.b ? 8u : 0u));
      return 0;
    case kAlgoCmdGammaMemAccess: {
      sAlgoCmdGamma g;
      std::memcpy(&g, args, sizeof g);
      if (uint32_t{g.start} + g.count > kAlgoCurvePoints) {
        ALGO_CMD_ERR("command=%u: ch=%lu gamma entries %u-%u past %u", static_cast<unsigned>(code), ch,
                     static_cast<unsigned>(g.start), static_cast<unsigned>(g.start + g.count), kAlgoCurvePoints);
        return kAlgoControlRefused;
      }
      sAlgoCmdTable t;
      uint8_t* table = CmdTable(code, ch, args, uint32_t{g.count} * 2u, &t);
      if (!table) return kAlgoControlRefused;
      DriverCmd(ch, code, args);
      if (!g.read && g.count) std::memcpy(c.gammaCurve + g.start, table, uint32_t{g.count} * 2u);
      return 0;
    }
    case kAlgoCmdCSCCoefficientsSet: {
      sAlgoCmdCSCCoeffs a;
      std::memcpy(&a, args, sizeof a);
      if (a.flowType >= 2) break;
      std::memcpy(c.csc[a.flowType].coeff, a.coeff, sizeof a.coeff);
      return 0;
    }
    case kAlgoCmdCSCConfigSet: {
      sAlgoCmdCSCConfig a;
      std::memcpy(&a, args, sizeof a);
      if (a.flowType >= 2) break;
      c.csc[a.flowType].settings = a.settings;
      return 0;
    }
    case kAlgoCmdThumbnailConfigSet: {
      sAlgoCmdThumbnail a;
      std::memcpy(&a, args, sizeof a);
      if (a.index >= kAlgoThumbnails) break;
      uint16_t& e = c.thumbEnable[a.index];
      if ((e != 0) != (a.enable != 0)) {
        if (a.enable)
          ++c.thumbCount;
        else if (c.thumbCount)
          --c.thumbCount;
      }
      e = a.enable;
      c.thumbGenerator[a.index] = a.generator;
      c.thumbInput[a.index] = a.input;
      DriverCmd(ch, code, args);
      return 0;
    }
    case kAlgoCmdThumbnailDownsampleSet:
      c.thumbDownsample[0] = static_cast<uint16_t>(p.a);
      c.thumbDownsample[1] = static_cast<uint16_t>(p.b);
      DriverCmd(ch, code, args);
      return 0;
    case kAlgoCmdLocalHistConfigSet: {
      sAlgoCmdQuad q;
      std::memcpy(&q, args, sizeof q);
      c.localHistInput = q.a;
      c.localHistBlock[0] = static_cast<uint16_t>(q.b);
      c.localHistBlock[1] = static_cast<uint16_t>(q.c);
      DriverCmd(ch, code, args);
      return 0;
    }
    case kAlgoCmdLTMGridConfig: {
      sAlgoCmdQuad q;
      std::memcpy(&q, args, sizeof q);
      c.ltmGrid[0] = static_cast<int32_t>(q.a);
      c.ltmGrid[1] = static_cast<int32_t>(q.b);
      c.ltmGridBlock[0] = static_cast<uint16_t>(q.c);
      c.ltmGridBlock[1] = static_cast<uint16_t>(q.d);
      DriverCmd(ch, code, args);
      return 0;
    }
    case kAlgoCmdLTMRGBToneCurveEnable:
      c.ltmRgbToneCurve = at;
      return 0;
    case kAlgoCmdLTMCompGainConfig:
      c.ltmCompGain[0] = static_cast<uint16_t>(p.a);
      c.ltmCompGain[1] = static_cast<uint16_t>(p.b);
      DriverCmd(ch, code, args);
      return 0;
    case kAlgoCmdLTMProcModeSet:
      c.ltmProcMode = p.a;
      return 0;
    case kAlgoCmdHITHStatConfig: {
      sAlgoCmdHITHStat a;
      std::memcpy(&a, args, sizeof a);
      c.thumbCount = 0;
      for (unsigned i = 0; i < kAlgoThumbnails; ++i) {
        c.thumbEnable[i] = a.enable[i];
        c.thumbCount = static_cast<uint16_t>(c.thumbCount + (a.enable[i] != 0));
      }
      c.hithParamA = a.paramA;
      c.hithParamB = a.paramB;
      // Regions come as x, y, width, height and are kept as their corners.
      for (unsigned r = 0; r < 2; ++r) {
        uint32_t const* q = a.region[r];
        c.hithRect[r][0] = q[0];
        c.hithRect[r][1] = q[1];
        c.hithRect[r][2] = q[0] + q[2];
        c.hithRect[r][3] = q[1] + q[3];
      }
      c.thumbDownsample[0] = a.downsampleX;
      c.thumbDownsample[1] = a.downsampleY;
      c.localHistBlock[0] = static_cast<uint16_t>(a.localHistBlock);
      c.localHistBlock[1] = static_cast<uint16_t>(a.localHistBlock >> 16);
      return 0;
    }
    case kAlgoCmdClrProcOutputFormatSet:
      c.clrOutFormat = p.a;
      c.clrOutFlag = p.b != 0;
      return 0;
    case kAlgoCmdClrProcCropSet: {
      sAlgoCmdVisionCrop a;
      std::memcpy(&a, args, sizeof a);
      if (a.output >= 3) break;
      c.clrCrop[a.output] = a.crop;
      return 0;
    }
    case kAlgoCmdClrProcOutputEnable:
      // The frame input carries the switch out at a frame boundary.
      if (at) {
        c.clrOutParam = p.b;
      } else {
        c.clrOutPending = 0;
        c.clrOutDisableReq = 1;
      }
      c.clrOutEnable = at;
      return 0;
    case kAlgoCmdLTMMetaDataConfig:
      d->general.ltmMetaData = at;
      return 0;
    default:
      return LSCmd(code, args, ch, d);
  }
  ALGO_CMD_ERR("command=%u: ch=%lu index out of range", static_cast<unsigned>(code), ch);
  return kAlgoControlRefused;
}
