// The newest generation's algorithm control fed frames the host and the
// engine could hand it: any metadata, host metadata with any directory
// offsets and section contents (replayed frames take their geometry from
// it), any pass and step state, and statistics bundles whose records give
// any layout. Every frame runs its groups, the scaler set-up and the video
// or still request on recording ports, and its statistics are taken apart;
// nothing may read or write outside its buffers (the sanitizers), and once
// the frame is done every request and buffer is home.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/algo_control_wendo_world.h"
#include "bsp/heap.h"
#include "camera/lsc_types.h"

namespace {

using namespace wendo_testing;

class AbortOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(::testing::TestPartResult const& r) override {
    if (r.failed()) std::abort();
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Reader {
  uint8_t const* p;
  uint8_t const* end;
  bool More() const { return p < end; }
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint16_t Half() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  uint32_t Word() { return static_cast<uint32_t>(Half()) << 16 | Half(); }
  void Fill(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = Byte();
  }
};

// Host-metadata sections the filter reads or writes, and a few others.
constexpr uint32_t kWords[] = {hostmeta::kFrameInfo, hostmeta::kScalerOutput, hostmeta::kExposure,
                               hostmeta::kPDConfig, hostmeta::kToneCurve, hostmeta::kNoise, 0x100, 0x13,
                               hostmeta::kPDE};
// The tone-mapping data's fields the filter reads.
constexpr uint32_t kLtmFields[] = {0xF458, 0xF468, 0xF488, 0xF48C, 0xF49A, 0xF746, 0xF748,
                                   0xF758, 0xF760, 0xF768, 0xF781, 0xF782, 0xF78C};

void Run(Reader& in) {
  CFSM registry{"FSMMan", nullptr};
  CProcWindowService windows(4, 4);
  EngineRec engine;
  FlowRec flow, still;
  CObject consumer{"Consumer", nullptr};
  Store store;
  auto* algo = new Wendo("AlgoCtrl", nullptr, 40, 3, 1);
  Check(algo->Ready());
  Check(algo->Start() == 0);
  Check(algo->DownstreamInit(0, &flow, &still, &engine) == 0);
  CPipe* pins[kAlgoOutPins] = {};
  for (unsigned long p : {0ul, 2ul, 3ul, 6ul, 7ul, 9ul, 10ul, 15ul}) {
    pins[p] = new CPipe("Out", nullptr, 4);
    pins[p]->AttachFilter(&consumer);
    Check(algo->BindOutput(0, 0, p, pins[p]) == 0);
  }
  auto drain = [&] {
    yombleMsg m{};
    for (CPipe* p : pins)
      while (p && p->Pend(&m, 0) == 0)
        for (unsigned long i = 0; i < m.ref.count; ++i)
          if (m.ref.buffers[i]) m.ref.buffers[i]->Release(false, false);
  };
  // Static defect lists go into small buffers, so long lists meet the limit.
  uint32_t const dpcSizes[1] = {64}, dpcAlign[1] = {64}, dpcStride[1] = {0};
  CBufferPoolStatic dpcPool("StaticDPC", nullptr, 2, 1, dpcSizes, dpcAlign, dpcStride);
  Check(algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolStaticDefect, &dpcPool) == 0);
  // Tone-mapping data (whole, or shorter than their fields) and HPP grids
  // from a pool that may run dry.
  uint32_t const ltmSizes[1] = {0x10000}, ltmAlign[1] = {64}, ltmStride[1] = {0};
  CBufferPoolStatic ltmPool("LtmData", nullptr, 4, 1, ltmSizes, ltmAlign, ltmStride);
  uint32_t const shadingSizes[1] = {sizeof(sLensShadingMeta)};
  CBufferPoolStatic shadingPool("Shading", nullptr, 1, 1, shadingSizes, ltmAlign, ltmStride);
  uint32_t const hppSizes[1] = {256};
  CBufferPoolStatic hppPool("HPPGainGrid", nullptr, 1, 1, hppSizes, ltmAlign, ltmStride);
  Check(algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolHPPGrid, &hppPool) == 0);
  VisCtrlRec vis;
  algo->VisCtrlSet(0, &vis);
  uint32_t defects[48] = {};
  sAlgoWendoCh& w = *algo->W(0);
  sAlgoControlChDescr* d = algo->Descr(0);
  for (int frame = 0; frame < 6 && in.More(); ++frame) {
    // The channel's state the frame meets.
    w.outputEnable[0] = in.Byte() & 1;
    w.outputEnable[1] = in.Byte() & 1;
    w.outputEnable[2] = in.Byte() & 1;
    w.besInWidth = in.Half();
    w.besInHeight = in.Half();
    w.besCrop[0] = {static_cast<int32_t>(in.Half()), static_cast<int32_t>(in.Half()), in.Half(), in.Half()};
    w.besCrop[1] = {static_cast<int32_t>(in.Half()), static_cast<int32_t>(in.Half()), in.Half(), in.Half()};
    w.besOutWidth[0] = in.Half();
    w.besOutHeight[0] = in.Half();
    w.besOutWidth[1] = in.Half();
    w.besOutHeight[1] = in.Half();
    w.besOutFormat[0] = in.Byte() % 9;
    w.genPyramid = in.Byte() & 1;
    w.auxPyrChroma = in.Byte() & 1;
    w.auxPyrLevels = in.Byte() % 6;
    w.auxCascade = in.Byte() % 3;
    d->gdcEnable[0] = in.Byte() & 1;
    d->gdcOn = in.Byte() & 1;
    w.vioReplay = in.Byte() & 1;
    w.stats0En = in.Byte() & 1;
    w.feStat[0].enable = in.Byte() & 1;
    w.feStat[1].enable = in.Byte() & 1;
    w.cameraProcessingConfig = in.Byte() % 4;
    w.flowRestart = in.Byte() & 1;
    d->mpOn = in.Byte() & 1;
    d->mp.mpMode = in.Byte() % 8;
    d->mp.passId = in.Byte() % 5;
    d->msOn = in.Byte() & 1;
    d->ms.going = d->msOn;
    d->ms.msMode = in.Byte() % 8;
    d->ms.stepId = in.Byte() % 10;
    d->isStill = in.Byte() & 1;
    // The frame: metadata and host metadata of any content.
    CBuffer* meta = Store::Take(store.metas);
    CBuffer* host = Store::Take(store.hosts);
    Check(meta && host);
    auto* m = MetaDataStage<sAlgoFrameMetaWendo>(meta);
    in.Fill(m, sizeof(sAlgoFrameMetaWendo) < 96 ? sizeof(sAlgoFrameMetaWendo) : 96);
    m->mdCaptureType = in.Byte() & 1 ? 5 : m->mdCaptureType;
    m->mdFrameFormat = 32 + in.Byte() % 10;
    m->mdStatsRequest = in.Byte();
    auto* hb = static_cast<uint8_t*>(host->Data(0));
    for (uint32_t word : kWords) {
      uint32_t const o = in.Word();
      if (word + 4 <= Store::kHost) std::memcpy(hb + word, &o, 4);
      uint32_t const at = in.Half() % Store::kHost;
      uint8_t const n = in.Byte();
      for (uint8_t i = 0; i < n && at + i < Store::kHost; ++i) hb[at + i] = in.Byte();
    }
    sFrameExtraInfo x{};
    x.flowType = in.Byte() % 4;
    x.flags = in.Byte();
    EntryBox box(meta, host, x);
    algo->GetResource(0);
    if (!d->resourceHeld) break;
    uint32_t const request = w.ispReq[0].index;
    if (d->msOn)
      algo->ChannelMultiStepProcess(0, &box.e);
    else
      algo->ChannelProcess(0, &box.e);
    if (x.flowType == kAlgoFlowStill)
      algo->SendReqToStillFlow(0, &box.e);
    else
      algo->SendReqToFlow(0, &box.e);
    if (in.Byte() & 1) d->sentVideo++, d->sentStill++;
    // The raw-front and statistics set-ups on any record tail, any channel
    // state and any sensor defect table.
    uint32_t const tail = in.Half() % (sizeof(sAlgoFrameMetaWendo) - 96);
    uint8_t const tailBytes = in.Byte();
    for (unsigned i = 0; i < tailBytes && 96 + tail + i < sizeof(sAlgoFrameMetaWendo); ++i)
      reinterpret_cast<uint8_t*>(m)[96 + tail + i] = in.Byte();
    w.statsOn = in.Byte() & 1;
    d->stat[0].sx = in.Byte() & 1;
    w.feStat[0].rawAvgMode = in.Byte() & 1;
    w.dualRscl = in.Byte() & 1;
    w.rawScalerWidth = in.Half();
    w.rawScalerHeight = in.Half();
    w.rawOutputWidth = in.Half();
    w.statFrameWidth = in.Half();
    w.staticDefectUseActiveArea = in.Byte() & 1;
    w.wbgMode[0] = in.Byte() % 3;
    w.algoUpdateDue = 1;
    uint8_t const nDefects = in.Byte() % 49;
    for (uint8_t i = 0; i < nDefects; ++i) defects[i] = in.Word();
    w.staticDefectCurrent = {reinterpret_cast<uintptr_t>(defects), nDefects};
    algo->RealFEStatSetup(0, meta, host, &x);
    algo->RealRsclCropMergeSetup(0, meta);
    algo->FHSSetup(0, meta, host, &x);
    algo->BLCSetup(0, meta, host, &x);
    algo->AdjustAWBForHR(0, meta);
    algo->WBGSetup(0, meta, host, &x);
    algo->PrepareStaticDPCBuffer(0, *m, &x);
    w.dualRscl = 0;
    // The colour, tone-curve and tone-mapping set-ups on any channel state
    // and data (the record's buffer pointers are whatever the tail says).
    w.ccmSource = in.Byte() % 3;
    w.ccmHalf = in.Byte() & 1;
    w.toneCurveCount = in.Half();
    w.toneCurveBuf = in.Byte() & 1 ? host : nullptr;
    w.holdSequence = in.Byte() & 1;
    w.sqrtToneCurve = in.Byte() & 1;
    w.lceEnable = in.Byte() & 1;
    w.ltmStatic = in.Byte() & 1;
    w.ltmSource = in.Byte() % 3;
    w.gtcSource = in.Byte() % 3;
    w.ltmManualGrid.address = in.Word();
    w.ltmManualGrid.rowEntries = in.Half();
    w.ltmGridStart = {static_cast<int32_t>(in.Word()), static_cast<int32_t>(in.Word()), in.Half(), in.Half()};
    w.multiPass = in.Byte() & 1;
    w.passMode = in.Byte() % 5;
    w.passIndex = in.Byte() % 4;
    w.sbsEnable = in.Byte() & 1;
    w.sbmDirty |= in.Byte() & 1;
    w.hppWide = in.Byte() & 1;
    w.totalGain = in.Word();
    if (in.Byte() & 1) {
      CBuffer* ltm = ltmPool.Get(0);
      if (ltm) {
        auto* lb = static_cast<uint8_t*>(ltm->Data(0));
        for (uint32_t at : kLtmFields)
          for (int i = 0; i < 8; ++i) lb[at + i] = in.Byte();
        algo->LTMDataReceived(0, in.Byte() & 1 ? ltm : host);  // the host buffer: data too short
        ltm->Release(false, false);
      }
    }
    algo->CCMSetup(0, meta, host, &x);
    algo->LTMSetup(0, meta, host, &x);
    algo->GOCSetup(0, meta, host, &x);
    algo->LCESetup(0, meta, host, &x);
    algo->ToneCurveSetup(0, meta, host, &x);
    algo->ColorRangeSetup(0, meta, host, &x);
    algo->SBMSetup(0, meta, host, &x);
    w.toneCurveBuf = nullptr;
    // The noise set-ups on any filter state.
    w.nfEnable = in.Byte() & 1;
    w.cnfEnable = in.Byte() & 1;
    w.tfMotionFixed = in.Byte() & 1;
    w.tfForceRestart = in.Byte() & 1;
    w.nrScale = static_cast<float>(in.Word()) / 65536.0f;
    engine.noi.scale = static_cast<float>(static_cast<int32_t>(in.Word())) / 1024.0f;
    for (float& v : engine.noi.sigmas) v = static_cast<float>(static_cast<int16_t>(in.Half())) / 64.0f;
    w.mbnrEnable = in.Byte() & 1;
    w.fsclEnable = in.Byte() & 1;
    w.fsclCropW = in.Half(), w.fsclOutW = in.Half(), w.fsclCropH = in.Half(), w.fsclOutH = in.Half();
    w.fsclSize[1][0] = in.Half(), w.fsclSize[1][1] = in.Half();
    w.rnfRadiusScale = in.Byte();
    w.sbsFrame = in.Byte() & 1;
    algo->MBNRSetup(0, meta, host, &x);
    w.fdEnable = in.Byte() & 1;
    w.fdBinning = in.Byte() & 1;
    w.fdPreTuned = in.Byte() & 1;
    w.fdSrc[0] = in.Half(), w.fdSrc[1] = in.Half();
    w.visRawResizeOn = in.Byte() & 1;
    w.visRawResizeMode = in.Byte() & 1;
    w.visForcePrescale = in.Byte() & 1;
    w.visRawOut[0] = in.Half(), w.visRawOut[1] = in.Half();
    // The warp mesh on any request, geometry change, pass count and sizes.
    w.stabRequest = in.Byte() & 3;
    w.frameTileGDC = in.Byte() & 1;
    w.gdcM3Mode = in.Byte() & 1;
    w.gdcMetaChanged = in.Byte() & 1;
    w.gdcTwoPass = in.Byte() & 1;
    engine.bes.meshSize[0] = in.Half(), engine.bes.meshSize[1] = in.Half();
    vis.size = in.Half();
    algo->orientation = in.Byte() & 1;
    algo->BESMeshSetup(0, meta, host, &x);
    algo->RealFDSetup(0, meta, &x);
    // The vision pipe's PDE path on any enables, limits, pass and warp
    // request (the frame's windows recorded in the service).
    w.pdePathEnable[0] = in.Byte() & 1;
    w.pdePathEnable[1] = in.Byte() & 1;
    w.pdeMaxSize = {in.Half(), in.Half(), in.Half()};
    w.pdeGDC = in.Byte() & 1;
    w.inPass = in.Byte() & 1;
    w.processedWidth = in.Half(), w.processedHeight = in.Half();
    w.clrProcCrop[2] = {static_cast<int32_t>(in.Half()), static_cast<int32_t>(in.Half()), in.Half(), in.Half()};
    algo->RealVisionSetup(0, meta, host, &x);
    w.inPass = 0;
    algo->RealCTFSetup(0, meta, host, &x);
    algo->NFSetup(0, meta, host, &x);
    algo->YSHSetup(0, meta, host, &x);
    // The raw processing behind the front on any settings: the noise
    // filter's profile, scale and full image, RVF, HRD, demosaic, CCF and
    // the feature scaler's sizes and tile formats.
    {
      sAlgoRawSettings& rs = d->raw;
      uint8_t* const keptConfig = rs.lscConfig;
      uint8_t lsConfig[96] = {};
      in.Fill(lsConfig + 14, 4);
      rs.lscConfig = in.Byte() & 1 ? lsConfig : nullptr;
      rs.rnfEnable = in.Byte() & 1;
      rs.rnfRadiusScale = in.Byte();
      rs.rnfRadialGainsSet = in.Byte() & 1;
      uint16_t const g0 = in.Half(), step = in.Half();
      for (uint32_t i = 0; i < 257; ++i) rs.rnfRadialGains[i] = static_cast<uint16_t>(g0 + step * i);
      w.tfState = in.Byte();
      w.inPass = in.Byte() & 1;
      algo->RealRNFSetup(0, meta, host, &x);
      algo->RVFSetup(0, meta, host, &x);
      algo->HRDSetup(0, meta, host, &x);
      w.demosaicInitDone = in.Byte() & 1;
      algo->RealDemosaicSetup(0, meta, &x);
      algo->CCFSetup(0, meta, host, nullptr, &x);
      w.fsclCropX = static_cast<int32_t>(in.Word()), w.fsclCropY = static_cast<int32_t>(in.Word());
      w.clrFormat = in.Word();
      w.tileDisable = in.Byte() & 1;
      w.tileOnlyInPass = in.Byte() & 1;
      algo->FSCLSetup(0, meta, host, &x);
      // Highlight recovery and its hue map with any parameters.
      algo->hrFrame = in.Byte() & 1;
      in.Fill(&algo->hr, sizeof algo->hr);
      w.statFrameWidth = in.Half(), w.statFrameHeight = in.Half();
      in.Fill(w.hrParams, 8);
      algo->HRSetup(0, meta, host, in.Byte() & 1 ? host : nullptr, &x);
      algo->RealHueMapSetup(0, meta, in.Byte() & 1 ? host : nullptr);
      w.inPass = 0;
      rs.lscConfig = keptConfig;
    }
    // The statistics' lens-shading grid from a shading record of any
    // content (or a buffer too short for one).
    if (CBuffer* shading = shadingPool.Get(0)) {
      auto* cfg = static_cast<uint8_t*>(shading->Data(0)) + offsetof(sLensShadingMeta, baseConfig);
      in.Fill(cfg, 40);
      d->stat[0].sx = in.Byte() & 1, d->stat[0].sy = in.Byte() & 1;
      d->stat[0].preIspCrop.x = in.Word(), d->stat[0].preIspCrop.y = in.Word();
      algo->FEStatLSCSetup(0, in.Byte() % 3, in.Byte() & 1 ? shading : host);
      shading->Release(false, false);
    }
    // The component commands with any id, switch and region.
    {
      int const id = static_cast<int8_t>(in.Byte());
      algo->RealEnableComponent(0, id, in.Byte() & 1);
      sBTRect rc{in.Word(), in.Word(), in.Word(), in.Word()};
      algo->RealSetComponentRegion(0, id, &rc);
      algo->GetComponentRegion(0, id, &rc);
    }
    // Its statistics: a bundle whose records say anything about their layout.
    CBuffer* alg = Store::Take(store.bundles);
    CBuffer* out = Store::Take(store.stats);
    CBuffer* hw = Store::Take(store.stats);
    Check(alg && out && hw);
    auto* r = static_cast<uint8_t*>(hw->Data(0));
    uint32_t const dOff = in.Word() % 40000;
    std::memcpy(r + 16272, &dOff, 4);
    for (uint32_t at : {132u, 140u, 148u, 168u, 172u, 174u, 180u, 264u, 266u, 268u, 270u, 16370u, 16376u})
      for (int i = 0; i < 8; ++i) r[at + i] = in.Byte();
    for (uint32_t at : {170u, 16372u}) {
      uint16_t const v = in.Half();
      std::memcpy(r + at, &v, 2);
    }
    static_cast<CBuffer**>(alg->Data(0))[7] = out;
    static_cast<CBuffer**>(alg->Data(0))[14] = in.Byte() & 1 ? Store::Take(store.stats) : nullptr;
    // HITH statistics whose header the filter writes, over any layout,
    // region and HITH enables of the channel.
    static_cast<CBuffer**>(alg->Data(0))[0] = in.Byte() & 1 ? Store::Take(store.stats) : nullptr;
    for (unsigned k = 0; k < 3; ++k) {
      d->hith.offset[k] = in.Byte() & 1 ? in.Word() : in.Half();
      d->hith.size[k] = in.Byte() & 1 ? in.Word() : in.Half();
    }
    d->sizes.hithEnables = in.Byte();
    d->sizes.hithRect[1] = {in.Half(), in.Half(), in.Half(), in.Half()};
    w.hithConfig.localEnable = in.Byte() & 1;
    box.e.ref.buffers[3] = hw;
    box.e.ref.buffers[4] = nullptr;
    box.e.ref.count = 5;
    sAlgoStatReturn sx{};
    sx.msMode = in.Byte() % 7;
    sx.mpMode = in.Byte() % 7;
    sx.pass = in.Byte() % 5;
    sx.step = in.Byte() % 5;
    CBuffer* msg[1] = {alg};
    algo->ChannelStatProcess(0, msg, &box.e, &sx);
    algo->ChannelStatStillProcess(0, msg, &box.e, &sx);
    drain();
    algo->StatsBuffFree(1, msg);
    hw->Release(false, false);
    algo->ReturnIspClientReq(0, request);
    d->resourceHeld = 0;
    d->ispReqId = CAlgoControl::kNone;
    meta->Release(false, false);
    host->Release(false, false);
  }
  d->mpOn = d->msOn = d->isStill = 0;
  d->ms.going = 0;
  algo->Stop();
  delete algo;  // lets the kept hue-map statistics and the static defect lists go
  Check(dpcPool.BufferInPoolGet() == static_cast<int>(dpcPool.Capacity()));
  Check(ltmPool.BufferInPoolGet() == static_cast<int>(ltmPool.Capacity()));
  Check(hppPool.BufferInPoolGet() == static_cast<int>(hppPool.Capacity()));
  drain();
  for (CPipe* p : pins) delete p;
  Check(engine.Free() == engine.requests && engine.returnsNotOut == 0);
  Check(store.metas->BufferInPoolGet() == static_cast<int>(store.metas->Capacity()));
  Check(store.hosts->BufferInPoolGet() == static_cast<int>(store.hosts->Capacity()));
  Check(store.bundles->BufferInPoolGet() == static_cast<int>(store.bundles->Capacity()));
  Check(store.stats->BufferInPoolGet() == static_cast<int>(store.stats->Capacity()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
    return true;
  }();
  (void)once;
  if (size < 8) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
  h.Run([&in] { Run(in); });
  return 0;
}
