// The newest generation's algorithm control: construction, channel
// defaults, drivers, channel initialisation, processing requests, the
// distortion look-up and the per-frame group order with the destination
// mask.
#include "camera/algo_control_wendo.h"
#include "camera/festat_dense_grid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "algo_control_log.h"
#include "camera/adaptive_ls.h"
#include "camera/algo_misc.h"
#include "camera/algo_vis_ctrl.h"
#include "camera/dist_drv.h"
#include "camera/lens_shading.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// The frame's sizes from the capture's raw geometry of the frame: the raw
// window's origin and size (also the size of a frame that keeps its sizes:
// nothing bins the frame after the sensor), the whole raw window as the
// crop (relative to the window's origin, as the flow's input takes it), the
// sensor's read-out window as the sensor crop, and the raw size as the
// frame's full size. The other size fields stay as the record has them.
void SizesFromCapture(sICFrameMeta const& c, sAlgoSizeMeta& s) {
  uint32_t const w = c.rawWindow.width, h = c.rawWindow.height;
  s.rawOrigin[0] = static_cast<uint16_t>(c.rawWindow.x);
  s.rawOrigin[1] = static_cast<uint16_t>(c.rawWindow.y);
  s.rawSize[0] = w;
  s.rawSize[1] = h;
  s.rawSizeBinned = {static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  s.cropRect = {0, 0, w, h};
  s.sensorCropRect = c.sensorWindow;
  s.fullWidth = w;
  s.fullHeight = h;
}

// The default forward and inverse curves of tables 69 and 77 (257 entries
// of 32 bits): a linear foot (1152 and 57 a step), then a monotonic rise to
// the table's last entries (61107, 65536 and 65536).
void ForwardCurve(uint32_t* c) {
  for (unsigned i = 0; i < 257; ++i)
    c[i] = i < 5 ? 1152 * i : static_cast<uint32_t>(5707 + (61107 - 5707) * std::pow((i - 5) / 250.0, 0.8) + 0.5);
  c[256] = 65536;
}
void InverseCurve(uint32_t* c) {
  for (unsigned i = 0; i < 257; ++i)
    c[i] = i < 5 ? 57 * i : static_cast<uint32_t>(284 + (65536 - 284) * std::pow((i - 5) / 251.0, 2.2) + 0.5);
}

// The HDR-score rows of channels 0 and 1/2.
constexpr float kHdrWeights[2][6] = {{-0.36525f, 1.3629f, 0.91765f, -1.2352f, -0.31802f, 0.97048f},
                                     {-0.11724f, 0.86547f, 0.40305f, -0.10341f, 0.17414f, 0.32938f}};
constexpr uint16_t kHdrTypes[6] = {1, 1, 2, 2, 3, 3};
constexpr uint16_t kHdrBins[6] = {254, 255, 254, 255, 254, 255};

constexpr char const* kDriverNames[kDrvCount] = {"RawProcDrv", "MsProcDrv",      "NoiProcDrv",     "ClrProcDrv",
                                                 "BESProcDrv", "BEIFProcDrv",    "FEStatsProcDrv", "FEStatsProcDrv",
                                                 "FDDrv",      "VisStatsDrv"};

}  // namespace

CAlgoControlWendo::CAlgoControlWendo(char const* name, CObject* parent, int priority, unsigned long queueDepth,
                                     unsigned long channelCount)
    : CAlgoControl(name, parent, priority, queueDepth, channelCount) {
  if (!ready) return;
  mW = new sAlgoWendoCh[mChannelCount]();
  for (unsigned long ch = 0; ch < mChannelCount; ++ch) {
    for (unsigned s = 0; s < 2; ++s) {
      mW[ch].feStat[s].table = new uint8_t[16384];
      std::memset(mW[ch].feStat[s].table, 0, 16384);
    }
    for (float& s : mW[ch].tileGDCStrength) s = -1.0f;
    mW[ch].auxCascade = 2;
    mW[ch].gdcM3Mode = 1;
    mW[ch].auxPyrLevels = 1;
    mW[ch].ispReq[0].index = mW[ch].ispReq[1].index = kNone;
    Defaults(ch);
  }
}

CAlgoControlWendo::~CAlgoControlWendo() {
  for (unsigned long ch = 0; mW && ch < mChannelCount; ++ch) {
    sAlgoWendoCh& w = mW[ch];
    for (unsigned k = 0; k < kDrvCount; ++k)
      if (w.drv[k] && w.engine) w.engine->DriverDelete(static_cast<eAlgoWendoDriver>(k), w.drv[k]);
    if (w.hueMapStats) w.hueMapStats->Release(false, false);
    for (CBuffer* b : w.staticDefectBuffer)
      if (b) b->Release(false, false);
    ReleaseToneMapping(w);
    ReleaseMeshes(w);
    delete w.ownVisCtrl;
    delete w.lsRebuild;
    for (auto& s : w.feStat) delete[] s.table;
    for (CFEStatDenseGrid* g : w.denseGrid) delete g;
  }
  delete[] mW;
}

void CAlgoControlWendo::Defaults(unsigned long ch) {
  sAlgoWendoCh& w = mW[ch];
  w.hrdParam[0] = 128;
  std::memset(w.hrdParam + 1, 0, 7);
  w.tfFlag = 0;
  w.tfConfig[0] = w.tfConfig[1] = 0;
  w.sizeSetupFlag = 1;
  w.tfBufferCode = 3;
  for (uint16_t& g : w.rnfRadialGain) g = 4096;
  w.rvfEnable = w.hrdEnable = 1;
  // The statistics' colour stages at unit gain: identity matrices and the
  // focus luma's 0.299, 0.587, 0.114 (2.14), until the commands set them.
  for (auto& st : w.feStat) {
    for (unsigned k = 0; k < 9; ++k) st.ccmCoef[k] = st.csc2Coef[k] = k % 4 == 0 ? 16384 : 0;
    st.afBayerYCSCCoef[0] = 4899;
    st.afBayerYCSCCoef[1] = 9617;
    st.afBayerYCSCCoef[2] = 1868;
  }
  // The colour group: unit gains, a linear default and manual tone curve
  // until the tone-curve filter or the host gives one, and the BT.601
  // RGB-to-YCbCr conversion (4.12) on both outputs, chroma centred, full
  // range.
  w.gocGain = 256;
  w.gocGainScale = 256;
  w.nrScale = 1.0f;
  w.headroomGain = 256;
  for (unsigned i = 0; i < 257; ++i)
    w.toneCurveDefault[i] = w.toneCurveManual[i] = static_cast<uint16_t>(i < 256 ? i * 256 : 65535);
  w.toneCurve = w.toneCurveDefault;
  static constexpr int16_t kBT601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
  for (sAlgoColorRange& r : w.colorRange) {
    std::memcpy(r.coef, kBT601, sizeof r.coef);
    for (unsigned k = 0; k < 3; ++k) {
      r.in[k] = 0;
      r.out[k] = k ? 32768 : 0;
      r.clipMin[k] = 0;
      r.clipMax[k] = 65535;
    }
  }
}

void CAlgoControlWendo::ParamReset(unsigned long ch) {
  CAlgoControl::ParamReset(ch);
  if (mW && ch < mChannelCount) Defaults(ch);
}

void CAlgoControlWendo::ResetDMAEnableState(unsigned long ch, uint32_t flowType) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  if (flowType == 0) {
    std::memset(w.dmaEnableSent, 0, sizeof w.dmaEnableSent);
    std::memset(w.stats0DmaEnableSent, 0, sizeof w.stats0DmaEnableSent);
    std::memset(w.stats1DmaEnableSent, 0, sizeof w.stats1DmaEnableSent);
    std::memset(w.visDmaEnableSent, 0, sizeof w.visDmaEnableSent);
  } else if (flowType == 1) {
    std::memset(w.stillDmaEnableSent, 0, sizeof w.stillDmaEnableSent);
  }
}

unsigned int CAlgoControlWendo::CameraProcessingConfig(unsigned long ch, uint32_t config) {
  sAlgoCmdValue a{{ch, 1}, config, 0};
  return Post(kAlgoCmdCameraProcessingConfig, &a, sizeof a);
}

unsigned int CAlgoControlWendo::GenerationCmd(uint32_t code, uint8_t* args, unsigned long length) {
  if (code >= kAlgoCmdFDEnable && code <= kAlgoCmdBEIFPixelFormatSet) return FDCommand(code, args, length);
  if (code != kAlgoCmdCameraProcessingConfig) return CAlgoControl::GenerationCmd(code, args, length);
  if (!args || length < sizeof(sAlgoCmdValue)) {
    ALGO_ERR("command=%u: argument block of %lu bytes, %zu needed", code, length, sizeof(sAlgoCmdValue));
    return kAlgoControlRefused;
  }
  sAlgoCmdValue a;
  std::memcpy(&a, args, sizeof a);
  if (a.head.channel >= mChannelCount || a.value > 2) {
    ALGO_ERR("command=%u: ch=%llu config %u out of range", code, static_cast<unsigned long long>(a.head.channel),
             a.value);
    return kAlgoControlRefused;
  }
  mW[a.head.channel].cameraProcessingConfig = a.value;
  return 0;
}

void CAlgoControlWendo::StreamStopParamReset(unsigned long ch) {
  CAlgoControl::StreamStopParamReset(ch);
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  if (w.hueMapStats) w.hueMapStats->Release(false, false);
  w.hueMapStats = nullptr;
  w.videoFlowRunning = w.stillFlowRunning = 0;
  w.procDestMaskSent[0] = w.procDestMaskSent[1] = 0;
  w.ctfStopped = 0;
  w.ctfSizeSent[0] = w.ctfSizeSent[1] = 0;
  // The static defect lists go back to their pool with the stop.
  for (CBuffer*& b : w.staticDefectBuffer) {
    if (b) b->Release(false, false);
    b = nullptr;
  }
  w.staticDPCBuf = nullptr;
  ReleaseToneMapping(w);
  ReleaseMeshes(w);
}

void CAlgoControlWendo::ReleaseToneMapping(sAlgoWendoCh& w) {
  for (CBuffer** b : {&w.ltmDataNew, &w.ltmDataPrev, &w.ltmReplayBuf, &w.hppGridBuf, &w.ltmSharedBuf, &w.ltmPass2Buf,
                      &w.ltmStillBuf, &w.ltmGridBuf}) {
    if (*b) (*b)->Release(false, false);
    *b = nullptr;
  }
  w.ltmData = nullptr;
  w.ltmGridReplay = 0;
  w.hppOn = 0;
  w.sbmDirty = 1;
}

int CAlgoControlWendo::Info() const {
  int n = CAlgoControl::Info();
  for (unsigned long ch = 0; mW && ch < mChannelCount; ++ch) {
    sAlgoWendoCh const& w = mW[ch];
    n += CLogger::Print("ch %lu: video flow %s, still flow %s, dest %#x/%#x, request %u, config %u\n", ch,
                        w.videoFlowRunning ? "running" : "idle", w.stillFlowRunning ? "running" : "idle",
                        w.destMask[0], w.destMask[1], w.ispReq[0].index, w.cameraProcessingConfig);
  }
  return n;
}

// --- Drivers ---------------------------------------------------------------------

void CAlgoControlWendo::CreateHWDriver(unsigned long ch) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  w.engine = static_cast<IAlgoEngineWendo*>(mChDescr[ch].engineClient);
  if (!w.engine) return;
  char name[CObject::kNameSize];
  auto make = [&](eAlgoWendoDriver k) {
    if (w.drv[k]) return;
    NameAppend(name, kDriverNames[k], static_cast<int>(ch));
    w.drv[k] = w.engine->DriverCreate(k, name);
  };
  for (eAlgoWendoDriver k : {kDrvRawProc, kDrvMsProc, kDrvNoiProc, kDrvClrProc, kDrvBESProc, kDrvBEIFProc}) make(k);
  w.bes = w.engine->BES(w.drv[kDrvBESProc]);
  // The channel's video stabilisation control, over its scaler port.
  if (!w.ownVisCtrl && w.bes) {
    NameAppend(name, "VisCtrlDrv", static_cast<int>(ch));
    w.ownVisCtrl = new CAlgoVisCtrl(name, this, static_cast<unsigned>(ch), w.bes);
    if (!w.visCtrl) w.visCtrl = w.ownVisCtrl;
  }
  // The channel's lens-shading generator and adaptive lens-shading engine
  // (plain objects, no name): the lens-shading commands act on them; the
  // base filter deletes them with the channel.
  sAlgoControlChDescr& d = mChDescr[ch];
  if (!d.lensShading) d.lensShading = new CLensShadingOska;
  if (!d.adaptiveLS) d.adaptiveLS = new CAdaptiveLS2;
  make(kDrvFEStats0);
  make(kDrvFEStats1);
  // The face detector is made anew on every call; the old one goes first.
  if (w.drv[kDrvFD]) w.engine->DriverDelete(kDrvFD, w.drv[kDrvFD]);
  w.drv[kDrvFD] = nullptr;
  make(kDrvFD);
  make(kDrvVisStats);
}

void CAlgoControlWendo::ProcessingPipeInit(unsigned long ch) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  // The temporal filter's start: its configuration and bypass from the TF
  // flags, its chroma coefficients.
  if (IAlgoNoiDriver* n = w.engine ? w.engine->Noi(w.drv[kDrvNoiProc]) : nullptr) {
    n->CTFConfig(w.tfConfig[0], w.tfConfig[1], w.tfFlag >> 2 & 1, false, 0);
    n->CTFBypass(w.tfFlag >> 1 & 1);
    static constexpr int8_t kIn[3] = {18, -2, 0}, kOut[5] = {16, 9, 0, -1, 0};
    n->CTFChromaCoeffInOutSet(kIn, kOut);
  }
  // The statistics colour-conversion set of both front-end instances: the
  // luma row, then four times the chroma row (2.14).
  static constexpr int16_t kLuma[3] = {4899, 9617, 1868}, kChroma[4] = {-871, -1149, -1358, 6757};
  for (auto& s : mW[ch].feColour) {
    std::memcpy(s.statColour, kLuma, sizeof kLuma);
    for (unsigned k = 0; k < 4; ++k) std::memcpy(s.statColour + 3 + 4 * k, kChroma, sizeof kChroma);
  }
}

// --- Channel initialisation ------------------------------------------------------------

void CAlgoControlWendo::ChannelInit(unsigned long ch) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  if (IAlgoEngineWendo* e = w.engine) {
    uint32_t curve[257];
    ForwardCurve(curve);
    e->TableAccess32(IAlgoEngineWendo::kBaseShadow, 69, curve, 257, 0, true);
    InverseCurve(curve);
    e->TableAccess32(IAlgoEngineWendo::kBaseShadow, 77, curve, 257, 0, true);
  }
  if (IAlgoEngineWendo* e = w.engine) {
    // Table 103, sub-tables 1-3: the identity colour look-up of 17 x 17 x
    // 17 nodes, one output colour each (nodes 8192 apart, clipped to 65535);
    // tables 39 and 55: a 240-entry ramp.
    static uint16_t lut[4913];
    for (uint32_t c = 0; c < 3; ++c) {
      for (uint32_t i = 0; i < 4913; ++i) {
        uint32_t const node = c == 0 ? i / 289 : c == 1 ? i / 17 % 17 : i % 17;
        lut[i] = static_cast<uint16_t>(node * 8192 > 65535 ? 65535 : node * 8192);
      }
      e->TableAccess16(IAlgoEngineWendo::kBaseShadow, 103, lut, 4913, c + 1, true);
    }
    for (uint32_t i = 0; i < 240; ++i) lut[i] = static_cast<uint16_t>(i * 65535 / 239);
    e->TableAccess16(IAlgoEngineWendo::kBaseShadow, 39, lut, 240, 0, true);
    e->TableAccess16(IAlgoEngineWendo::kBaseShadow, 55, lut, 240, 0, true);
  }
  if (w.bes) {
    w.bes->EnableScaler(true, 0);
    w.bes->EnableScalerOutput(true, 0);
    w.bes->EnableScaler(true, 1);
    w.bes->EnableScalerOutput(true, 1);
  }
  // The raw block's highlight recovery starts from its built-in tables;
  // the raw vertical filter and the demosaic are set up again on the
  // channel's first frame.
  if (IAlgoRawDriver* raw = RawPort(ch)) raw->HRBlockInit();
  w.rvfConfigured = w.demosaicInitDone = 0;
  w.tfInitFlag = 1;
  ComputeRNFRadialGain(ch);
  PDEDecimationConfig(ch);
  w.sbmOptions[0] = w.sbmOptions[1] = 0;
  w.sbmModes[0] = 8;
  w.sbmModes[1] = 6;
  w.sbmOptions[2] = w.sbmOptions[3] = 1;
  w.sbmDirty = 1;  // the first frame computes the HPP grid
  w.flowPassMode[0] = w.flowPassMode[1] = 0;
  w.flowStepMode[0] = w.flowStepMode[1] = 0;
  w.tileGDCAny = w.tileGDCEnable[0] ? 1 : w.tileGDCEnable[1];
  if (ch <= 2) {
    auto& h = w.hdrScore;
    h.bias = -0.002257f;
    h.termCount = 6;
    for (unsigned i = 0; i < 6; ++i) {
      h.termType[i] = kHdrTypes[i];
      h.termBin[i] = kHdrBins[i];
      h.termWeight[i] = kHdrWeights[ch == 0 ? 0 : 1][i];
    }
    h.exponent = 0.25f;
  }
  if (mDist) {
    if (ch == 0 || ch == 4) DistortionLookUp(ch);
  } else {
    w.tileGDCStrength[0] = w.tileGDCStrength[1] = 1.0f;
    // The fifth channel's paths exist only where the filter has one.
    if (ch == 4) ALGO_ERR("%s: %s: No CDistMultiDrv found!", Name(), "ChannelInit");
  }
}

float CAlgoControlWendo::HDRScore(unsigned long ch, uint32_t const* r, uint32_t const* g, uint32_t const* b) const {
  if (!mW || ch >= mChannelCount) return 0;
  auto const& h = mW[ch].hdrScore;
  uint32_t const* hist[3] = {r, g, b};
  uint64_t total[3] = {};
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned i = 0; hist[c] && i < 256; ++i) total[c] += hist[c][i];
  float s = h.bias;
  for (unsigned t = 0; t < h.termCount && t < 16; ++t) {
    unsigned const type = h.termType[t], c = (type - 1) & 3;
    if (c > 2 || !hist[c] || h.termBin[t] > 255) continue;
    double v = hist[c][h.termBin[t]];
    if (type >= 5) v = total[c] ? v / static_cast<double>(total[c]) : 0;
    s += static_cast<float>(h.termWeight[t] * std::pow(v, h.exponent));
  }
  return s < 0 ? 0 : s > 1 ? 1 : s;
}

// --- Distortion look-up ------------------------------------------------------------------

uint32_t CAlgoDistMultiPort::ChannelToDistCamIdx(unsigned long channel) {
  return channel > 0xFFFFFFFFul ? kNoPair : CDistMultiDrv::ChannelToDistCamIdx(static_cast<uint32_t>(channel));
}

uint32_t CAlgoDistMultiPort::GetFirstPairByCamLensType(uint32_t camera, uint32_t type, bool calibrated) {
  return multi ? multi->GetFirstPairByCamLensType(camera, type, calibrated) : kNoPair;
}

CDistDrv* CAlgoDistMultiPort::PairDriver(uint32_t pair) { return multi ? multi->PairDriverGet(pair) : nullptr; }

uint32_t CAlgoDistMultiPort::OwnCalibration(uint32_t, double*, uint32_t) { return 1; }

namespace {

// The first pair in which `camera` is a calibrated lens 1, else lens 0;
// `lens` says which. kNoPair when neither.
uint32_t DistPairOf(IAlgoDistortion* multi, uint32_t camera, uint32_t* lens) {
  *lens = 1;
  uint32_t const pair = multi->GetFirstPairByCamLensType(camera, 1, true);
  if (pair != IAlgoDistortion::kNoPair) return pair;
  *lens = 0;
  return multi->GetFirstPairByCamLensType(camera, 0, true);
}

// The static record of `lens` from the driver of `pair`; 1, with its lines,
// when the pair has no driver or the driver no record.
uint32_t DistPairStatic(IAlgoDistortion* multi, uint32_t pair, uint32_t lens, double* out) {
  static constexpr char const* kPairNames[2] = {"TeleWide", "WideSWide"};
  CDistDrv* drv = pair < 2 ? multi->PairDriver(pair) : nullptr;
  if (!drv) {
    CLogger::Error("ERR: ", ALGO_SOURCE, __LINE__, "%s: %s: Pair %u %s not instantiated Type %u", "AlgoCtrl",
                   "GetDistortionStatic", pair, pair < 2 ? kPairNames[pair] : "?", lens);
    CLogger::Error("ERR: ", ALGO_SOURCE, __LINE__, "Get param failed");
    return 1;
  }
  uint32_t const r = drv->GetDistortionStatic(lens, out);
  if (r) CLogger::Error("ERR: ", ALGO_SOURCE, __LINE__, "Get param failed");
  return r;
}

// The driver's record as the channel keeps it: optical centre, distortion
// centre and radius; the focal length gives the focal scale
// f x 1000 / (1000 - f) (a focal length of 1000 or more has no scale).
sAlgoDistStatic DistStaticOf(double const* rec) {
  sAlgoDistStatic s{};
  s.valueA = static_cast<float>(rec[4]);
  s.valueB = static_cast<float>(rec[5]);
  s.valueE = static_cast<float>(rec[6]);
  s.valueF = static_cast<float>(rec[7]);
  s.valueG = static_cast<float>(rec[3]);
  double const f = rec[1];
  s.focalScale = f < 1000.0 && f >= 0 ? static_cast<float>(f * 1000.0 / (1000.0 - f)) : 0.0f;
  s.word = static_cast<uint32_t>(rec[3]);
  return s;
}

}  // namespace

uint32_t GetDistortionStaticByCam(IAlgoDistortion* multi, uint32_t camera, double* out, uint32_t count) {
  if (!multi || camera >= 4 || !out || count < CDistDrv::kStaticCount) {
    CLogger::Error("ERR: ", ALGO_SOURCE, __LINE__, "%s: %s: Invalid param cam %u data %p", "AlgoCtrl",
                   "GetDistortionStaticByCam", camera, static_cast<void*>(out));
    return 1;
  }
  std::memset(out, 0, sizeof(double) * count);
  uint32_t lens = 1;
  uint32_t const pair = DistPairOf(multi, camera, &lens);
  if (pair == IAlgoDistortion::kNoPair) return multi->OwnCalibration(camera, out, count);
  return DistPairStatic(multi, pair, lens, out);
}

void CAlgoControlWendo::DistortionLookUp(unsigned long ch) {
  sAlgoWendoCh& w = mW[ch];
  double rec[CDistDrv::kStaticCount] = {};
  if (GetDistortionStaticByCam(mDist, mDist->ChannelToDistCamIdx(ch), rec, CDistDrv::kStaticCount) != 0) {
    ALGO_ERR("%s: %s: Distortion static get fail on ch %zu", Name(), "ChannelInit", static_cast<size_t>(ch));
    std::memset(rec, 0, sizeof rec);
  }
  w.distStatic = DistStaticOf(rec);
  for (float& g : w.tileGDCStrength)
    if (g == -1.0f) g = w.distStatic.valueG;
}

bool CAlgoControlWendo::GetGDCConfig(unsigned long ch, sAlgoGdcLens* out) {
  if (!mDist || !out) return false;
  *out = sAlgoGdcLens{};
  uint32_t lens = 1;
  uint32_t const pair = DistPairOf(mDist, mDist->ChannelToDistCamIdx(ch), &lens);
  if (pair == IAlgoDistortion::kNoPair) {
    ALGO_ERR("%s: %s: No pair with source or destination vc %zu", Name(), "GetGDCConfig", static_cast<size_t>(ch));
    return true;
  }
  double rec[CDistDrv::kStaticCount] = {};
  if (DistPairStatic(mDist, pair, lens, rec) != 0) return true;
  // The lens's correction as the driver computes it at its calibrated
  // focus x = f x 1000 / (1000 - f): coefficient k = offset_k + x slope_k
  // (percent, in even powers of the radius in mm), about the optical
  // centre given in mm from the sensor's centre.
  CDistDrv::Lens const* l = mDist->PairDriver(pair)->LensGet(lens);
  out->centerOffsetX = static_cast<float>(l->centreMm[0]);
  out->centerOffsetY = static_cast<float>(l->centreMm[1]);
  for (unsigned k = 0; k < 8; ++k) {
    out->radialA[k] = l->coefOffset[k];
    out->radialB[k] = l->coefSlope[k];
  }
  out->pixelPitch = static_cast<float>(l->pixelSizeUm);
  out->coeffBWeight = DistStaticOf(rec).focalScale;
  return true;
}

// --- Requests ------------------------------------------------------------------------

void CAlgoControlWendo::GetResource(unsigned long ch) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoWendoCh& w = mW[ch];
  if (d.resourceHeld) return;
  uint32_t index = kNone;
  // An empty pool, or an index without a request record, gives no
  // resource: the channel waits until a request comes back (a request
  // without its record would be written through a missing shadow).
  if (!w.engine || !w.engine->RequestTake(&index)) return;
  if (!w.engine->RequestValid(index)) {
    w.engine->RequestReturn(index);
    return;
  }
  w.ispReq[0] = w.ispReq[1] = {index, 1};
  d.resourceHeld = 1;
  d.ispReqId = index;
}

void CAlgoControlWendo::ReturnIspClientReq(unsigned long ch, uint32_t request) {
  if (!mW || ch >= mChannelCount || request == kNone) return;
  sAlgoWendoCh& w = mW[ch];
  if (w.engine) w.engine->RequestReturn(request);
  for (auto& r : w.ispReq)
    if (r.index == request) r = {kNone, 0};
}

// --- Metadata access -----------------------------------------------------------------------

CBuffer* CAlgoControlWendo::Slot(sAlgoEntry const* e, unsigned slot) {
  return e && slot < e->ref.count && slot < CMsgQueue::kBuffers ? e->ref.buffers[slot] : nullptr;
}

sAlgoFrameMetaWendo CAlgoControlWendo::MetaOf(CBuffer const* b) {
  sAlgoFrameMetaWendo m{};
  sMetaData const* r = MetaDataOf(b);
  if (!r) return m;
  std::memcpy(&m, MetaDataStage<sAlgoFrameMetaWendo>(r), sizeof m);
  // What the capture made of the frame is read from its part, when the
  // capture made the record.
  sICFrameMeta const& c = r->capture;
  if (c.valid && c.guard == sICFrameMeta::kGuard) {
    m.mdSensorId = c.sensorId;
    m.mdExposureTime = c.exposureUs;
    m.mdIspGain = c.ispGain;
    if (c.rawWindow.width && c.rawWindow.height) SizesFromCapture(c, m.mdSizes);
    m.mdSizes.pairMode = AlgoPairModeOfSyncWord(c.ae.syncCounter);
    // A bracketed capture's marks as the capture landed them with the
    // frame's exposure: the frame is in the capture, it is not the
    // capture's first frame, it is its last (the last two count only in
    // a capture).
    m.mdBracketActive = c.ae.bracketingHold ? 1 : 0;
    m.mdBracketSecond = c.bracketIndex != 0 ? 1 : 0;
    m.mdBracketLast = c.ae.bracketingCaptureLast ? 1 : 0;
  }
  return m;
}

bool CAlgoControlWendo::CaptureResizedVision(CBuffer const* b) {
  sMetaData const* r = MetaDataOf(b);
  if (!r) return false;
  sICFrameMeta const& c = r->capture;
  return c.valid && c.guard == sICFrameMeta::kGuard && (c.visionResized || c.visionResizedNext);
}

float CAlgoControlWendo::DecimationStepOf(CBuffer const* b) {
  sMetaData const* r = MetaDataOf(b);
  if (!r) return 1.0f;
  sICFrameMeta const& c = r->capture;
  return c.valid && c.guard == sICFrameMeta::kGuard ? c.decimationStep : 1.0f;
}

uint64_t CAlgoControlWendo::FormatWordOf(CBuffer const* b) {
  sMetaData const* r = MetaDataOf(b);
  if (!r) return 0;
  sICFrameMeta const& c = r->capture;
  return c.valid && c.guard == sICFrameMeta::kGuard ? c.outputDescriptor : 0;
}

void CAlgoControlWendo::MetaWriteBack(CBuffer* b, size_t offset, void const* value, size_t size) {
  auto* part = reinterpret_cast<uint8_t*>(MetaDataStage<sAlgoFrameMetaWendo>(b));
  if (part && offset <= sizeof(sAlgoFrameMetaWendo) && size <= sizeof(sAlgoFrameMetaWendo) - offset)
    std::memcpy(part + offset, value, size);
}

sAlgoFrameMetaWendo CAlgoControlWendo::MetaW(sAlgoEntry const* e) { return MetaOf(Slot(e, kSlotMeta)); }

hostmeta::CHostMetaView CAlgoControlWendo::HostMetaOf(CBuffer const* b) {
  return b ? hostmeta::CHostMetaView(b->Data(0), b->Size(0)) : hostmeta::CHostMetaView();
}

hostmeta::CHostMetaView CAlgoControlWendo::HostMeta(sAlgoEntry const* e) const {
  return HostMetaOf(Slot(e, kSlotHostMeta));
}

uint8_t CAlgoControlWendo::FrameKind(sFrameExtraInfo const* x) {
  return x && (x->flowType == kAlgoFlowStill || x->flowType == kAlgoFlowGeneral) ? static_cast<uint8_t>(x->flowType)
                                                                                  : 1;
}

void CAlgoControlWendo::HostRefusals(unsigned long ch, hostmeta::CHostMetaView const& v) {
  if (!mW || ch >= mChannelCount) return;
  uint64_t const fresh = v.Refused() & ~mW[ch].hostRefusedLogged;
  if (!fresh) return;
  mW[ch].hostRefusedLogged |= fresh;
  for (hostmeta::sSectionInfo const& s : hostmeta::kSections)
    if (fresh & hostmeta::SectionBit(s.word))
      ALGO_ERR("ch=%lu: host metadata section %s (word %#x) lies outside its block, ignored", ch, s.name, s.word);
}

uint32_t CAlgoControlWendo::PassModeOf(uint32_t mode, char const* where) {
  if (mode < kMultiPassModes) return mode;
  ALGO_ERR("%s: pass mode %u out of range, taken as 0", where, mode);
  return 0;
}

uint32_t CAlgoControlWendo::StepModeOf(uint32_t mode, char const* where) {
  if (mode < kMultiStepModes) return mode;
  ALGO_ERR("%s: step mode %u out of range, taken as 0", where, mode);
  return 0;
}

bool CAlgoControlWendo::IsPyramidOutputLarge(sAlgoControlChDescr* d, sAlgoFrameMeta*) {
  if (!d || !mW) return false;
  sAlgoWendoCh const& w = mW[d->channel];
  if (!w.auxPyrFlag || !w.genPyramid) return false;
  return w.pyrSource.width > w.besInWidth / 2 || w.pyrSource.height > w.besInHeight / 2;
}
