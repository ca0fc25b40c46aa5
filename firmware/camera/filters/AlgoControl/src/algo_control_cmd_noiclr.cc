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

namespace {

// One command as its handler takes it: the filter, the id, the block (at
// least the shortest record of its row in the filter's command table), the
// channel with its record and noise and colour settings, and the block's
// first words as most of these commands carry them.
struct sNoiClrCall {
  CAlgoControl& ac;
  uint32_t code;
  uint8_t* args;
  unsigned long ch;
  sAlgoControlChDescr* d;
  sAlgoNoiClrSettings& c;
  sAlgoCmdPair p;
  bool at;  // p.a != 0: the switch of the commands that carry one

  template <typename T>
  T Arg() const {
    T a;
    std::memcpy(&a, args, sizeof a);
    return a;
  }
  // A getter's answer, in the block's first word.
  void Answer(uint32_t v) const { std::memcpy(args + offsetof(sAlgoCmdPair, a), &v, sizeof v); }
};

// What a handler gives for a table, flow type or output index past its
// range: NoiClrCmd refuses it with the line "index out of range".
constexpr unsigned int kOutOfRange = 0xFFFFFFFFu;
static_assert(kOutOfRange != kAlgoControlRefused && kOutOfRange != 0, "the range refusal is a status of its own");

}  // namespace

// The handlers, one small function a command (or a pair that differ only
// by the id).
class CAlgoNoiClrCommands {
 public:
  using Call = sNoiClrCall const&;

  static unsigned int TFConfig(Call k) {
    auto const q = k.Arg<sAlgoCmdQuad>();
    bool const flag = q.c != 0;
    k.c.ctfCtrl = static_cast<uint8_t>((k.c.ctfCtrl & ~4u) | (flag ? 4u : 0u));
    k.c.ctfConfigFlag = flag;
    k.c.ctfConfig[0] = static_cast<uint16_t>(q.a);
    k.c.ctfConfig[1] = static_cast<uint16_t>(q.b);
    return 0;
  }
  static unsigned int BufConfig(Call k) {
    k.c.ctfBufFormat = k.p.a < 4 ? static_cast<uint8_t>(k.p.a + 1) : 255;
    return 0;
  }
  static unsigned int TFEnable(Call k) {
    // Switched on again after a switch-off: its frame count starts over.
    uint8_t& off = k.d->manual.ctfOff;
    if (off && k.at) k.c.ctfFramesOn = 0;
    k.c.ctfCtrl = static_cast<uint8_t>((k.c.ctfCtrl & ~3u) | (k.at ? 1u : 2u));
    off = !k.at;
    return 0;
  }
  static unsigned int TFTNRAverageEnable(Call k) {
    if (!k.c.tnrAvgOn && k.at) k.c.tnrAvgCount = 0;
    k.c.tnrAvgOn = k.at;
    k.c.tnrAvgMode = k.p.b;
    return 0;
  }
  static unsigned int TFTNRAverageFrameCountSet(Call k) {
    k.c.tnrAvgFrames = k.p.a;
    return 0;
  }
  static unsigned int NFKnobSet(Call k) {
    k.c.nfKnob = static_cast<uint8_t>(k.p.a);
    return 0;
  }
  static unsigned int NFKnobGet(Call k) {
    k.Answer(k.c.nfKnob);
    return 0;
  }
  static unsigned int CNFKnobGet(Call k) {
    // The knob the last frame used, not the one last set.
    k.Answer(k.c.cnfKnobEffective);
    return 0;
  }
  static unsigned int CNFEnable(Call k) {
    (k.p.b ? k.c.cnfEnable2 : k.c.cnfEnable) = k.at;
    return 0;
  }
  static unsigned int CNFKnobSet(Call k) {
    // The chroma-noise knob is the base knob of the lux table 4.
    k.d->hLuxCtrl->OpMode(static_cast<eLATableID>(4))->manualLevel = static_cast<uint8_t>(k.p.a);
    return 0;
  }
  // Suspend and resume.
  static unsigned int LuxAdaptationSwitch(Call k) {
    if (k.p.a >= kAlgoLuxTables) return kOutOfRange;
    k.c.luxSuspended[k.p.a] = k.code == kAlgoCmdLuxAdaptationSuspend;
    return 0;
  }
  static unsigned int LuxAdaptationTableSet(Call k) {
    auto const a = k.Arg<sAlgoCmdLuxTable>();
    if (a.tableId >= kAlgoLuxTables) return kOutOfRange;
    // A table of no node or more than eight is refused whole, bias too.
    if (a.table.count < 1 || a.table.count > sLATable::kNodes) {
      int const dbgLevel = k.ac.DbgLevelGet();  // the level ALGO_CMD_ERR reads
      ALGO_CMD_ERR("command=%u: ch=%lu lux table of %u nodes", static_cast<unsigned>(k.code), k.ch,
                   static_cast<unsigned>(a.table.count));
      return kAlgoControlRefused;
    }
    eLATableID const id = static_cast<eLATableID>(a.tableId);
    k.d->hLuxCtrl->SetLATable(id, &a.table);
    k.d->hLuxCtrl->SetLABias(id, &a.bias);
    return 0;
  }
  static unsigned int LuxAdaptationTableGet(Call k) {
    auto a = k.Arg<sAlgoCmdLuxTable>();
    if (a.tableId >= kAlgoLuxTables) return kOutOfRange;
    eLATableID const id = static_cast<eLATableID>(a.tableId);
    k.d->hLuxCtrl->GetLATable(id, &a.table);
    k.d->hLuxCtrl->GetLABias(id, &a.bias);
    std::memcpy(k.args, &a, sizeof a);
    return 0;
  }
  static unsigned int LuxAdaptationInputModeSet(Call k) {
    k.d->hLuxCtrl->SetLuxScale(static_cast<eLuxScale>(k.p.a));
    return 0;
  }
  static unsigned int LuxAdaptationInputModeGet(Call k) {
    eLuxScale scale = kLuxScaleLinear;
    k.d->hLuxCtrl->GetLuxScale(&scale);
    k.Answer(scale);
    return 0;
  }
  static unsigned int LuxAdaptationOpModeSet(Call k) {
    if (k.p.a >= kAlgoLuxTables) return kOutOfRange;
    k.d->hLuxCtrl->OpMode(static_cast<eLATableID>(k.p.a))->mode = k.p.b;
    return 0;
  }
  static unsigned int SubBlockLock(Call k) {
    // Only the temporal filter's block (28) is locked.
    if (k.p.a == 28) k.c.ctfCtrl = static_cast<uint8_t>((k.c.ctfCtrl & ~8u) | (k.p.b ? 8u : 0u));
    return 0;
  }
  static unsigned int GammaMemAccess(Call k) {
    auto const g = k.Arg<sAlgoCmdGamma>();
    if (uint32_t{g.start} + g.count > kAlgoCurvePoints) {
      int const dbgLevel = k.ac.DbgLevelGet();  // the level ALGO_CMD_ERR reads
      ALGO_CMD_ERR("command=%u: ch=%lu gamma entries %u-%u past %u", static_cast<unsigned>(k.code), k.ch,
                   static_cast<unsigned>(g.start), static_cast<unsigned>(g.start + g.count), kAlgoCurvePoints);
      return kAlgoControlRefused;
    }
    sAlgoCmdTable t;
    uint8_t* table = k.ac.CmdTable(k.code, k.ch, k.args, uint32_t{g.count} * 2u, &t);
    if (!table) return kAlgoControlRefused;
    k.ac.DriverCmd(k.ch, k.code, k.args);
    if (!g.read && g.count) std::memcpy(k.c.gammaCurve + g.start, table, uint32_t{g.count} * 2u);
    return 0;
  }
  static unsigned int CSCCoefficientsSet(Call k) {
    auto const a = k.Arg<sAlgoCmdCSCCoeffs>();
    if (a.flowType >= 2) return kOutOfRange;
    std::memcpy(k.c.csc[a.flowType].coeff, a.coeff, sizeof a.coeff);
    return 0;
  }
  static unsigned int CSCConfigSet(Call k) {
    auto const a = k.Arg<sAlgoCmdCSCConfig>();
    if (a.flowType >= 2) return kOutOfRange;
    k.c.csc[a.flowType].settings = a.settings;
    return 0;
  }
  static unsigned int ThumbnailConfigSet(Call k) {
    auto const a = k.Arg<sAlgoCmdThumbnail>();
    if (a.index >= kAlgoThumbnails) return kOutOfRange;
    uint16_t& e = k.c.thumbEnable[a.index];
    if ((e != 0) != (a.enable != 0)) {
      if (a.enable)
        ++k.c.thumbCount;
      else if (k.c.thumbCount)
        --k.c.thumbCount;
    }
    e = a.enable;
    k.c.thumbGenerator[a.index] = a.generator;
    k.c.thumbInput[a.index] = a.input;
    k.ac.DriverCmd(k.ch, k.code, k.args);
    return 0;
  }
  static unsigned int ThumbnailDownsampleSet(Call k) {
    k.c.thumbDownsample[0] = static_cast<uint16_t>(k.p.a);
    k.c.thumbDownsample[1] = static_cast<uint16_t>(k.p.b);
    k.ac.DriverCmd(k.ch, k.code, k.args);
    return 0;
  }
  static unsigned int LocalHistConfigSet(Call k) {
    auto const q = k.Arg<sAlgoCmdQuad>();
    k.c.localHistInput = q.a;
    k.c.localHistBlock[0] = static_cast<uint16_t>(q.b);
    k.c.localHistBlock[1] = static_cast<uint16_t>(q.c);
    k.ac.DriverCmd(k.ch, k.code, k.args);
    return 0;
  }
  static unsigned int LTMGridConfig(Call k) {
    auto const q = k.Arg<sAlgoCmdQuad>();
    k.c.ltmGrid[0] = static_cast<int32_t>(q.a);
    k.c.ltmGrid[1] = static_cast<int32_t>(q.b);
    k.c.ltmGridBlock[0] = static_cast<uint16_t>(q.c);
    k.c.ltmGridBlock[1] = static_cast<uint16_t>(q.d);
    k.ac.DriverCmd(k.ch, k.code, k.args);
    return 0;
  }
  static unsigned int LTMRGBToneCurveEnable(Call k) {
    k.c.ltmRgbToneCurve = k.at;
    return 0;
  }
  static unsigned int LTMCompGainConfig(Call k) {
    // The colour driver's alone: nothing is kept for a frame.
    k.ac.DriverCmd(k.ch, k.code, k.args);
    return 0;
  }
  static unsigned int LTMProcModeSet(Call k) {
    k.c.ltmProcMode = k.p.a;
    return 0;
  }
  static unsigned int HITHStatConfig(Call k) {
    auto const a = k.Arg<sAlgoCmdHITHStat>();
    sAlgoNoiClrSettings& c = k.c;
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
  static unsigned int ClrProcOutputFormatSet(Call k) {
    k.c.clrOutFormat = k.p.a;
    k.c.clrOutFlag = k.p.b != 0;
    return 0;
  }
  static unsigned int ClrProcCropSet(Call k) {
    auto const a = k.Arg<sAlgoCmdVisionCrop>();
    if (a.output >= 3) return kOutOfRange;
    k.c.clrCrop[a.output] = a.crop;
    return 0;
  }
  static unsigned int ClrProcOutputEnable(Call k) {
    // The frame input carries the switch out at a frame boundary.
    if (k.at) {
      k.c.clrOutParam = k.p.b;
    } else {
      k.c.clrOutPending = 0;
      k.c.clrOutDisableReq = 1;
    }
    k.c.clrOutEnable = k.at;
    return 0;
  }
  static unsigned int LTMMetaDataConfig(Call k) {
    k.d->general.ltmMetaData = k.at;
    return 0;
  }
};

namespace {

// The noise, colour and tone commands, each id with its handler (the
// shortest record of each is in the filter's command table, checked before
// the command reaches here).
struct sNoiClrRow {
  uint32_t id;
  unsigned int (*handler)(sNoiClrCall const&);
};
using N = CAlgoNoiClrCommands;
constexpr sNoiClrRow kNoiClrRows[] = {
    {kAlgoCmdTFConfig, N::TFConfig},
    {kAlgoCmdBufConfig, N::BufConfig},
    {kAlgoCmdTFEnable, N::TFEnable},
    {kAlgoCmdTFTNRAverageEnable, N::TFTNRAverageEnable},
    {kAlgoCmdTFTNRAverageFrameCountSet, N::TFTNRAverageFrameCountSet},
    {kAlgoCmdNFKnobSet, N::NFKnobSet},
    {kAlgoCmdNFKnobGet, N::NFKnobGet},
    {kAlgoCmdCNFKnobGet, N::CNFKnobGet},
    {kAlgoCmdCNFEnable, N::CNFEnable},
    {kAlgoCmdCNFKnobSet, N::CNFKnobSet},
    {kAlgoCmdLuxAdaptationSuspend, N::LuxAdaptationSwitch},
    {kAlgoCmdLuxAdaptationResume, N::LuxAdaptationSwitch},
    {kAlgoCmdLuxAdaptationTableSet, N::LuxAdaptationTableSet},
    {kAlgoCmdLuxAdaptationTableGet, N::LuxAdaptationTableGet},
    {kAlgoCmdLuxAdaptationInputModeSet, N::LuxAdaptationInputModeSet},
    {kAlgoCmdLuxAdaptationInputModeGet, N::LuxAdaptationInputModeGet},
    {kAlgoCmdLuxAdaptationOpModeSet, N::LuxAdaptationOpModeSet},
    {kAlgoCmdSubBlockLock, N::SubBlockLock},
    {kAlgoCmdGammaMemAccess, N::GammaMemAccess},
    {kAlgoCmdCSCCoefficientsSet, N::CSCCoefficientsSet},
    {kAlgoCmdCSCConfigSet, N::CSCConfigSet},
    {kAlgoCmdThumbnailConfigSet, N::ThumbnailConfigSet},
    {kAlgoCmdThumbnailDownsampleSet, N::ThumbnailDownsampleSet},
    {kAlgoCmdLocalHistConfigSet, N::LocalHistConfigSet},
    {kAlgoCmdLTMGridConfig, N::LTMGridConfig},
    {kAlgoCmdLTMRGBToneCurveEnable, N::LTMRGBToneCurveEnable},
    {kAlgoCmdLTMCompGainConfig, N::LTMCompGainConfig},
    {kAlgoCmdLTMProcModeSet, N::LTMProcModeSet},
    {kAlgoCmdHITHStatConfig, N::HITHStatConfig},
    {kAlgoCmdClrProcOutputFormatSet, N::ClrProcOutputFormatSet},
    {kAlgoCmdClrProcCropSet, N::ClrProcCropSet},
    {kAlgoCmdClrProcOutputEnable, N::ClrProcOutputEnable},
    {kAlgoCmdLTMMetaDataConfig, N::LTMMetaDataConfig},
};

}  // namespace

unsigned int CAlgoControl::NoiClrCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sNoiClrRow const* row = nullptr;
  for (sNoiClrRow const& r : kNoiClrRows)
    if (r.id == code) row = &r;
  // The lens-shading commands and what no row serves go on down the chain.
  if (!row) return LSCmd(code, args, ch, d);
  sAlgoCmdPair p{};
  std::memcpy(&p, args, sizeof p);
  unsigned int const status = row->handler({*this, code, args, ch, d, d->clr, p, p.a != 0});
  if (status != kOutOfRange) return status;
  ALGO_CMD_ERR("command=%u: ch=%lu index out of range", static_cast<unsigned>(code), ch);
  return kAlgoControlRefused;
}
