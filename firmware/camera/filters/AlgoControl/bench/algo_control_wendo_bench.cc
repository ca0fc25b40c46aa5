// One frame's full set-up by the newest generation's algorithm control in
// host time: every block group's set-ups, the destination mask, the
// back-end scaler and the video flow's request, on drivers and a flow that
// do nothing (so the figure is the filter's own work, ns per frame), for a
// plain frame and for a frame on the SBS path with tone-mapping data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/algo_control_wendo.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"

namespace {

// Drivers that take every call and do nothing.
struct NullBESDriver : IAlgoBESDriver {
  // These bodies are empty because the benchmark has no hardware behind it. A call still costs its
  // virtual dispatch and the building of its arguments, so that part stays in the measured time.
  void EnableScaler(bool, uint32_t) override {}
  void EnableScalerOutput(bool, uint32_t) override {}
  void SetScalerCropStart(uint32_t, uint32_t, uint32_t) override {}
  void SetSrcSize(uint32_t, uint32_t, uint32_t) override {}
  void SetOutputPictureSizeFormat(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool, uint32_t, uint32_t, bool) override {}
  void SetAuxSclPyrConfig(bool, bool, uint32_t) override {}
  void SetBesProcTileConfig(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  // The warp getters and SetupWarpConfig must return something. They give 0 each time and do not
  // reflect what SetWarpConfig was given, so a read-modify-write through this driver starts from 0
  // on every frame.
  uint32_t GetWarpConfig() override { return 0; }
  void SetWarpConfig(uint32_t) override {}
  uint32_t SetupWarpConfig(uint32_t const*) override { return 0; }
  uint32_t GetAuxSclConfig() override { return 0; }
  void SetAuxSclConfig(uint32_t) override {}
};

struct NullNoiDriver : IAlgoNoiDriver {
  void CTFConfig(uint16_t, uint16_t, bool, bool, uint32_t) override {}
  void CTFBypass(bool) override {}
  void CTFChromaCoeffInOutSet(int8_t const*, int8_t const*) override {}
  void CSCCoefficientsSet(uint32_t, int16_t const*) override {}
  void CSCOffsetSet(uint32_t, int32_t const*, int32_t const*) override {}
  // Answers false whatever CTFBypass was last told, since the driver keeps no state. The answer is
  // therefore the same on every frame, and so is any path that depends on it.
  bool IsCTFBypass() override { return false; }
  void CTFConfig(uint16_t, uint16_t, bool, bool, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void CTFProcess(sCTFFrame const&, float*, float*) override {}
  void CTFMotionMemAccess(uint16_t*, uint16_t, uint16_t, uint16_t, uint16_t, bool) override {}
  void CTFDataFormatConfig(uint8_t, uint8_t, bool, bool, bool, bool) override {}
  void NFProcess(sNFFrame const&) override {}
  void NFApply() override {}
  void EnableCNF(bool) override {}
  void NFBypass(bool) override {}
  void SetSrcSize(uint16_t, uint16_t) override {}
};

struct NullClrDriver : IAlgoClrDriver {
  // Like the other queries of this driver, this is a constant and not a record of LTMBypass calls.
  // Returning true here would change what a caller sees on every frame and could alter the work
  // being timed.
  bool IsLTMBypass() override { return false; }
  void GOC1GainsSet(uint32_t const*) override {}
  void GOC2GainsSet(uint32_t const*) override {}
  void LCEBypass(bool) override {}
  void LCEProcess(uint8_t, uint16_t, uint16_t, uint16_t, float, float, bool) override {}
  bool IsGammaBypass() override { return false; }
  void GammaMemAccess(uint16_t*, uint16_t, bool) override {}
  void IOConfigSBM(uint16_t, uint16_t, uint16_t, uint16_t) override {}
  void CSCCoefficientsSet(int16_t const*) override {}
  void CSCCoefficientsGet(int16_t*) override {}
  void CSCOffsetSet(int32_t const*, int32_t const*) override {}
  void CSCOffsetGet(int32_t*, int32_t*) override {}
  void CSCClipSet(int32_t const*, uint32_t const*) override {}
  void LTMHorzFiltEnable(bool) override {}
  void LTMwMixLUTEnable(bool) override {}
  void ThumbnailEnable(uint16_t, bool) override {}
  void ThumbnailConfig(uint16_t, uint32_t, uint32_t) override {}
  void ThumbnailDownsampleFactorSet(uint16_t, uint16_t) override {}
  void LocalHistogramEnable(bool) override {}
  void GlobalHistogramEnable(bool) override {}
  void LocalHistogramConfig(uint32_t) override {}
  void LocalHistogramBlockSizeSet(uint16_t const*) override {}
  void LocalHistogramShiftSet(uint8_t) override {}
  void LocalHistogramOffsetScaleSet(uint16_t, uint16_t) override {}
  void GlobalHistogramOffsetScaleSet(uint16_t const*, uint16_t const*) override {}
  bool IsLTCEnable() override { return false; }
  void LTMSelMixSet(uint32_t) override {}
  void LTMCoeffAvgYSet(int16_t const*) override {}
  void LTMCoeffMaxYSet(uint16_t const*) override {}
  void LTMGridSizeSet(uint16_t, uint16_t) override {}
  void LTMBorderReplicationEnable(bool) override {}
  void LTMLumaShiftSet(uint8_t) override {}
  void LTMLinFiltCoeffSet(int16_t const*) override {}
  void LTMBypass(bool) override {}
  void LTCEnable(bool) override {}
  void LTMCCMEnable(bool) override {}
  void LTMPinWhiteEnable(bool) override {}
  void LTMGTCEnable(bool) override {}
  void LTMRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) override {}
  void LTMGridConfig(int32_t, int32_t, uint16_t, uint16_t) override {}
  void CompGainMemAccess(uint16_t*, uint16_t, bool) override {}
  void CLUTBypass(bool) override {}
  void SBMBypass(bool) override {}
  void HPPBypass(bool) override {}
  void SBMConfig(uint16_t, uint16_t, uint32_t, uint32_t, bool, bool) override {}
  void WMixMemAccess(uint16_t*, uint16_t, bool) override {}
  void HPPConfig(uint8_t, uint8_t, uint32_t const*, bool) override {}
  void SBMWMixMemAccess(uint16_t*, uint16_t, bool) override {}
  void SBMwMixCSCOffsetSet(int32_t const*, int32_t const*) override {}
  void SBMwMixCSCCoefficientsSet(int16_t const*) override {}
  void BEConfig(bool, bool) override {}
  void YSHBypass(bool) override {}
  void YSHProcess(sYSHFrame const&) override {}
};

struct NullRawDriver : IAlgoRawDriver {
  void FPNRBypass(bool) override {}
  void BLCGainSet(uint32_t, uint32_t, uint16_t) override {}
  void BLCOffsetsSet(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void BLCEnable(uint32_t, bool) override {}
  void SLinMemAccess(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t, bool) override {}
  void SLINBypass(uint32_t, bool) override {}
  void SLinOffsetInSet(uint32_t, uint32_t, int32_t) override {}
  void DualRsclCropConfig(bool, uint32_t const*) override {}
  void DualRsclMergeConfig(bool, uint32_t const*) override {}
  void FHSBypass(bool, uint32_t) override {}
  void FHSConfig(uint16_t, uint16_t, uint32_t) override {}
  void DPCInputStaticTableConfig(uint32_t, uint32_t) override {}
  void LSCConfigFirstPix(uint32_t) override {}
  void LSCGridIntervalSet(uint32_t, uint32_t) override {}
  void LSCGridOffsetSet(uint32_t, uint32_t) override {}
  void LSCGridSpacingSet(uint16_t, uint16_t) override {}
  // Unlike the empty setters around it, this one fills its output. All four entries are set to 0,
  // so the caller reads defined values, the same on each frame.
  void LSCDMASetting(uint32_t const*, uint16_t out[4]) override { out[0] = out[1] = out[2] = out[3] = 0; }
  void WBGGainSet(uint32_t, uint16_t) override {}
  void WBGGainShiftSet(uint32_t, uint16_t) override {}
  void WBGOffsetsSet(uint32_t, uint32_t, uint32_t) override {}
  void WBGClipsSet(uint32_t, uint32_t, uint32_t) override {}
  void HRBypass(bool) override {}
  void PostLTMCSC1CoefficientsSet(int16_t const*) override {}
  void LTMCompCoeffAvgYSet(int16_t const*) override {}
  void LTMCompCoeffMaxYSet(uint16_t const*) override {}
  void MBNRBypass(bool) override {}
  void MBNRSetup(uint16_t, bool, bool) override {}
  void RsmProcCSC2Get(int16_t*) override {}
  void MBNRNFCoeffSet(int8_t const*, int8_t const*) override {}
  void MBNRConfig(sNoiseMeta const&, uint8_t, uint8_t, uint16_t const*, int16_t const*, float, float, uint16_t,
                  uint16_t) override {}
  void SBSBypass(bool) override {}
  void SBSSetup(bool, bool, bool) override {}
  void WBGGainGet(uint16_t*) override {}
};

struct NullMsDriver : IAlgoMsDriver {
  void SetMsProcConfig(uint8_t) override {}
  void MsProcMsPYRBypass(bool) override {}
  void MsProcMsMBNRBypass(bool) override {}
  void MsProcMsSBSBypass(bool) override {}
  void MsProcMsSBMBypass(bool) override {}
  void MsProcMsMBNRCSC2CoeffSet(int16_t const*) override {}
  void SetMsProcSrcFrame(uint16_t, uint16_t) override {}
  void MsMBNROptCenterSet(uint16_t, uint16_t) override {}
  void MsMBNRSetup(IAlgoRawDriver::sNoiseMeta const&, uint16_t, uint16_t const*, uint16_t const*, float, float,
                   uint8_t, uint16_t, uint16_t, bool, bool) override {}
};

struct NullFEStatsDriver : IAlgoFEStatsDriver {
  void Config(uint16_t, uint16_t, uint8_t, uint16_t, uint16_t) override {}
  void StatBESrcFrameSizeSet(uint16_t, uint16_t) override {}
  void BLCOffsetsSet(uint32_t, uint32_t, uint32_t) override {}
  void BLCEnable(bool) override {}
  void IBLCOffsetsSet(uint32_t, uint32_t, uint32_t) override {}
  void IBLCGainSet(uint32_t, uint16_t) override {}
  void LSCEnable(bool) override {}
  void LocalStatCCMSet(int const*) override {}
  void LocalStatOffsetSet(int const*, int const*) override {}
  void LTMCoeffAvgYSet(int16_t, int16_t, int16_t) override {}
  void SLinMemAccess(uint32_t, uint32_t*, uint32_t, uint32_t, bool) override {}
  void SlinEnable(bool) override {}
  void AFHorzFiltCoefSet(int16_t const (*)[4]) override {}
  void AFbayerYCSCCoeffSet(int16_t const*) override {}
  void CCMCoefficientsSet(int16_t const*) override {}
  void CCMOffsetSet(int const*, int const*) override {}
  void AWBAEStatsDBOffsetSet(int const (*)[3]) override {}
  void AWBAEStatsDBGainSet(int const (*)[3]) override {}
  void csc2CoefficientsSet(int16_t const*) override {}
  void CSC2OffsetSet(int const*, int const*) override {}
};

struct NullEngine : IAlgoEngineWendo {
  NullBESDriver bes;
  NullNoiDriver noi;
  NullClrDriver clr;
  NullRawDriver raw;
  NullFEStatsDriver fe;
  NullMsDriver ms;
  // One flag per request slot, true from RequestTake until RequestReturn. The literal 4 in the
  // methods below must match this array's length.
  bool out[4] = {};
  // Hands out the lowest free slot. With slots 0 and 1 taken, the loop stops at i = 2, marks it,
  // writes 2 to *index and returns true. With all four taken it returns false and leaves *index
  // untouched.
  bool RequestTake(uint32_t* index) override {
    for (uint32_t i = 0; i < 4; ++i)
      if (!out[i]) {
        out[i] = true;
        *index = i;
        return true;
      }
    return false;
  }
  // The range check keeps a bad index from writing past the array. Returning a slot that is
  // already free changes nothing.
  void RequestReturn(uint32_t i) override {
    if (i < 4) out[i] = false;
  }
  // Tests only the range, not whether the slot is taken: index 3 is valid even while it is free,
  // and 4 is not.
  bool RequestValid(uint32_t i) override { return i < 4; }
  uint32_t SectionCopy(uint32_t, uint32_t, bool, bool, bool) override { return 0; }
  uint32_t FDSectionCopy(uint32_t, uint32_t, bool, bool, bool) override { return 0; }
  void PipeSelSet(uint32_t, uint32_t, uint32_t) override {}
  uint32_t TableAccess32(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t, bool) override { return 0; }
  uint32_t TableAccess16(uint32_t, uint32_t, uint16_t*, uint32_t, uint32_t, bool) override { return 0; }
  void PyramidWordSet(uint32_t) override {}
  // Gives out the address of a member as an untyped handle. Both front-end statistics kinds share
  // the one object, which works because that driver holds no state. A kind without a case gets
  // null.
  void* DriverCreate(eAlgoWendoDriver k, char const*) override {
    switch (k) {
      case kDrvBESProc: return &bes;
      case kDrvNoiProc: return &noi;
      case kDrvClrProc: return &clr;
      case kDrvRawProc: return &raw;
      case kDrvMsProc: return &ms;
      case kDrvFEStats0:
      case kDrvFEStats1: return &fe;
      default: return nullptr;
    }
  }
  // Must stay empty: the handles point at members of this engine, which were never allocated on
  // their own and are destroyed with it.
  void DriverDelete(eAlgoWendoDriver, void*) override {}
  // Turns a handle back into its interface by comparing addresses instead of casting the void
  // pointer. A handle of another kind, or null, gives null. The five methods below work the same
  // way.
  IAlgoBESDriver* BES(void* d) override { return d == &bes ? &bes : nullptr; }
  IAlgoNoiDriver* Noi(void* d) override { return d == &noi ? &noi : nullptr; }
  IAlgoClrDriver* Clr(void* d) override { return d == &clr ? &clr : nullptr; }
  IAlgoRawDriver* Raw(void* d) override { return d == &raw ? &raw : nullptr; }
  IAlgoFEStatsDriver* FEStats(void* d) override { return d == &fe ? &fe : nullptr; }
  IAlgoMsDriver* Ms(void* d) override { return d == &ms ? &ms : nullptr; }
};

// Stands in for both the video and the still flow. It accepts stop and exit calls without acting
// on them and keeps nothing, so one object can fill both roles.
struct NullFlow : IAlgoControlFlow {
  void StopCTF(unsigned long, bool) override {}
  void StopFlow(unsigned long) override {}
  void ExitFlow(unsigned long) override {}
  // With no change ever pending, the filter is never told by this flow that it has to wait for
  // one.
  bool OutputStreamChangePending(unsigned long) override { return false; }
};

// Adds no behaviour. The using declarations make the constructor and the per-frame steps public
// names here, so that Frames can call each step directly and in its own order.
struct BenchWendo : CAlgoControlWendo {
  using CAlgoControlWendo::CAlgoControlWendo;
  using CAlgoControlWendo::ChannelProcess;
  using CAlgoControlWendo::GetResource;
  using CAlgoControlWendo::ReturnIspClientReq;
  using CAlgoControlWendo::SendReqToFlow;
};

// Builds the filter and one reusable frame, then times the loop that sends this frame through
// again and again. Everything before and after the state loop is left out of the figure. The sbs
// argument chooses between the plain frame and the one with tone-mapping data.
void Frames(benchmark::State& state, bool sbs) {
  // 16 << 20 is 16777216 bytes, or 16 MiB. The library may call this function several times while
  // it settles the iteration count. The storage is static, so it is allocated once, and the next
  // line initialises the heap afresh for each call.
  static std::vector<uint8_t> heap(16 << 20);
  _yombleHeapInit(heap.data(), heap.size());
  yomble::testing::KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
  h.Run([&] {
    CFSM registry{"FSMMan", nullptr};
    // The filter receives pointers to the engine and the flow, so both are declared before it and
    // live until after it is deleted.
    NullEngine engine;
    NullFlow flow;
    auto* algo = new BenchWendo("AlgoCtrl", nullptr, 40, 3, 1);
    if (!algo) {
      state.SkipWithError("no heap for the filter");
      return;
    }
    // The checks run left to right and stop at the first failure, so the channel starts only once
    // the filter is ready, started and connected. The same flow is passed twice, for video and for
    // still.
    if (!algo->Ready() || algo->Start() != 0 || algo->DownstreamInit(0, &flow, &flow, &engine) != 0 ||
        algo->ChannelStart(0) != 0) {
      state.SkipWithError("the filter did not start");
      delete algo;
      return;
    }
    // The tone-mapping size, 0x10000 or 65536 bytes, has to cover the flag written below at offset
    // 0xF781, which is 63361. Shrinking the buffer below that would put the write outside it.
    uint32_t const metaSize[1] = {sizeof(sMetaData)}, hostSize[1] = {0x3000}, ltmSize[1] = {0x10000},
                   hppSize[1] = {4096}, align[1] = {64}, start[1] = {0};
    CBufferPoolStatic metas("Metas", nullptr, 1, 1, metaSize, align, start);
    CBufferPoolStatic hosts("Hosts", nullptr, 1, 1, hostSize, align, start);
    CBufferPoolStatic ltms("LtmData", nullptr, 1, 1, ltmSize, align, start);
    CBufferPoolStatic hpp("HPPGainGrid", nullptr, 2, 1, hppSize, align, start);
    algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolHPPGrid, &hpp);
    // These two references are held for the whole run. Every iteration reuses the same two
    // buffers, so no buffer handling for them enters the timing.
    CBuffer* meta = metas.Get(0);
    CBuffer* host = hosts.Get(0);
    // Clearing both buffers makes every field not set below zero, so that runs can be compared.
    std::memset(meta->Data(0), 0, metaSize[0]);
    std::memset(host->Data(0), 0, hostSize[0]);
    auto* m = MetaDataStage<sAlgoFrameMetaWendo>(meta);
    m->mdFrameFormat = 36;
    m->mdFrameWidth = 4000, m->mdFrameHeight = 3000;
    m->mdGainA = m->mdGainB = 256, m->mdIspGain = 512, m->mdExposureTime = 10000;
    m->mdScaledWidth = 1920, m->mdScaledHeight = 1080, m->mdUnscaledWidth = 4000, m->mdUnscaledHeight = 3000;
    // A reference into the filter's own channel state, valid only until the filter is deleted. The
    // sizes set through it repeat those in the metadata, 4000x3000 in and 1920x1080 out, and the
    // two should be changed together.
    sAlgoWendoCh& w = *algo->W(0);
    w.outputEnable[0] = 1;
    w.besInWidth = 4000, w.besInHeight = 3000;
    w.besOutWidth[0] = 1920, w.besOutHeight[0] = 1080;
    w.nfEnable = w.cnfEnable = w.lceEnable = w.statsOn = w.mbnrEnable = 1;
    w.feStat[0].enable = 1;
    sFrameExtraInfo x{};
    if (sbs) {
      w.sbsEnable = 1;
      x.flags = 1 << 3;
      CBuffer* data = ltms.Get(0);
      std::memset(data->Data(0), 0, ltmSize[0]);
      static_cast<uint8_t*>(data->Data(0))[0xF781] = 1;
      algo->LTMDataReceived(0, data);
      // Drops the benchmark's own reference once the data has been handed over. The buffer must
      // not be touched through this pointer afterwards.
      data->Release(false, false);
    }
    // Value-initialised, so buffer slot 0 stays null. The count is 3 because the metadata and host
    // buffers sit in slots 1 and 2.
    sAlgoEntry e{};
    e.type = eCListMsgBuffRef;
    e.ref.count = 3;
    e.ref.buffers[1] = meta;
    e.ref.buffers[2] = host;
    e.ref.extraSize = sizeof x;
    uint32_t frame = 0;
    for (auto _ : state) {
      // The increment comes first, so the first frame is number 1. The metadata and the extra
      // information must carry the same number, and the extra block is copied into the entry again
      // because x has just changed.
      m->base.tm.frame = ++frame;
      x.frame = frame;
      std::memcpy(e.ref.extra, &x, sizeof x);
      if (sbs) w.sbmDirty = 1;  // the HPP grid computed every frame
      // The order matters: a request is taken first, the frame is set up with it, and then it is
      // sent to the flow.
      algo->GetResource(0);
      algo->ChannelProcess(0, &e);
      algo->SendReqToFlow(0, &e);
      // The flow here does not complete any job, so the request is given back by hand. Without
      // this, the engine's four slots would be used up after a few frames.
      algo->ReturnIspClientReq(0, w.ispReq[0].index);
      // Matches the return just made: the channel no longer holds a request, so the next
      // GetResource starts from the same state as this one.
      algo->Descr(0)->resourceHeld = 0;
      // Makes the compiler treat memory as read here, so it cannot drop stores whose results
      // nothing else uses.
      benchmark::ClobberMemory();
    }
    // Every group ran (front, raw, demosaic, colour, back end).
    if (w.groupsRun != 0x1F) state.SkipWithError("not every group ran");
    // Reported as a bit mask, not a count: five groups give 0x1F, which shows as 31.
    state.counters["groups"] = w.groupsRun;
    // Gives back the two references taken before the loop. The filter is then stopped and deleted
    // while the pools, the flow and the engine still exist, since they are destroyed only when the
    // lambda ends.
    meta->Release(false, false);
    host->Release(false, false);
    algo->ChannelStop(0, -1);
    algo->Stop();
    delete algo;
  });
}

void BM_AlgoWendoFrameSetUp(benchmark::State& state) { Frames(state, false); }
void BM_AlgoWendoFrameSetUpSBSWithToneMapping(benchmark::State& state) { Frames(state, true); }
BENCHMARK(BM_AlgoWendoFrameSetUp)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AlgoWendoFrameSetUpSBSWithToneMapping)->Unit(benchmark::kNanosecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
