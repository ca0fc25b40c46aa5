// The algorithm control's structure and life cycle: construction of the
// channels (state machine, queues, statistics headers), the task, the
// static pools, the flat input index, channel start and stop, the
// defaults, and the command transport with its deferred acknowledgements.
#include "camera/algo_control.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "algo_control_log.h"
#include "bsp/heap.h"
#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "target/arith.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/time_profiler.h"

// One command as its handler takes it: the filter, the id, the argument
// block (at least the row's shortest), the channel and its record (none for
// a command of the whole filter), and whether the acknowledgement may wait.
struct sAlgoCommandCall {
  // Execute builds this record as a temporary for a single handler call, so a handler must not
  // keep a pointer or reference to it after it returns.
  CAlgoControl& ac;
  uint32_t code;
  // Handlers work directly on this block. Post copies it back into the caller's reply once the
  // command has run, so a handler that answers with data writes the data here.
  uint8_t* args;
  // For a command of the whole filter this is the first word of the block, or 0 if the row asks
  // for no block, and it has not been checked against the channel count. Such a handler must not
  // use it as an index.
  unsigned long ch;
  sAlgoControlChDescr* d;
  bool mayDefer;

  // Copies the start of the block into a T. The memcpy avoids reading a byte array through a
  // pointer of another type and needs no alignment, but T must be trivially copyable. No length is
  // checked here: the row in kCmdRows must ask for at least sizeof(T) bytes, or the copy reads
  // past the caller's block.
  template <typename T>
  T Arg() const {
    T a;
    std::memcpy(&a, args, sizeof a);
    return a;
  }
};

// The handlers of the command rows, one small function a command or a
// group of commands.
class CAlgoCommands {
 public:
  // Taken and answered 0 with nothing to do.
  static unsigned int Nothing(sAlgoCommandCall const&) { return 0; }
  // This forwarder and those below serve whole groups of rows, so they pass the id on for the
  // group's method to tell its commands apart.
  static unsigned int Window(sAlgoCommandCall const& c) { return c.ac.StatWindowCmd(c.code, c.args, c.ch, c.d); }
  static unsigned int Component(sAlgoCommandCall const& c) { return c.ac.StatComponentCmd(c.code, c.args, c.ch, c.d); }
  static unsigned int Config(sAlgoCommandCall const& c) { return c.ac.StatConfigCmd(c.code, c.args, c.ch, c.d); }
  static unsigned int FocusWindow(sAlgoCommandCall const& c) { return c.ac.StatFocusWindowCmd(c.code, c.args, c.ch, c.d); }
  // Takes no id because a single row leads here.
  static unsigned int ZoomUpdate(sAlgoCommandCall const& c) { return c.ac.StatZoomUpdateCmd(c.args, c.ch, c.d); }
  static unsigned int BES(sAlgoCommandCall const& c) { return c.ac.BESCmd(c.code, c.args, c.ch, c.d); }
  static unsigned int General(sAlgoCommandCall const& c) { return c.ac.GeneralCmd(c.code, c.args, c.ch, c.d); }

  // Binds a channel to its two output flows and its client. The pointers travel through the block
  // as integers, written by CAlgoControl::DownstreamInit, so they mean something only inside the
  // same address space. They are stored before CreateHWDriver and ProcessingPipeInit run, so both
  // find them in the channel's record. A repeated command replaces the three pointers and runs
  // ProcessingPipeInit again, but does not create the drivers again.
  static unsigned int DownstreamInit(sAlgoCommandCall const& c) {
    auto const a = c.Arg<sAlgoCmdDownstreamInit>();
    sAlgoControlChDescr* d = c.d;
    d->hVideoFlow = reinterpret_cast<IAlgoControlFlow*>(static_cast<uintptr_t>(a.video));
    d->hStillFlow = reinterpret_cast<IAlgoControlFlow*>(static_cast<uintptr_t>(a.still));
    d->engineClient = reinterpret_cast<void*>(static_cast<uintptr_t>(a.client));
    // A second initialisation keeps the drivers the first one made.
    if (!d->driversCreated) {
      c.ac.CreateHWDriver(c.ch);
      // ParamReset leaves this flag alone, so a Reset command between two initialisations does not
      // lead to a second set of drivers.
      d->driversCreated = 1;
    }
    // The trace point of the channel's drivers, to the profiler and the host.
    constexpr uint32_t kHWDriverCreated = 271;
    // The name is tested before the prefix length is added, since a null pointer plus an offset
    // would no longer compare as null. Adding the constant skips that many leading characters of
    // the name.
    char const* name = GetString_eKTraceEventLog(kHWDriverCreated);
    if (CTimeProfiler* profiler = CTimeProfiler::instance)
      profiler->Profiling(name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
    // The profiler and the RPC client are each optional: where one has no instance, its trace is
    // dropped and the initialisation goes on.
    if (CRPCClient* rpc = CRPCClient::instance)
      rpc->TracePost2Host(8, 8, kHWDriverCreated, static_cast<uint32_t>(KS_inqtask()), 0, 0);
    c.ac.ProcessingPipeInit(c.ch);
    return 0;
  }
  static unsigned int ComponentEnable(sAlgoCommandCall const& c) {
    auto const a = c.Arg<sAlgoCmdComponentEnable>();
    c.ac.EnableComponent(c.ch, a.component, a.enable != 0);
    return 0;
  }
  // Two command ids lead here and are treated alike. SetComponentRegion gets the address of a
  // rectangle in a local copy, so it must not keep that pointer after it returns.
  static unsigned int ComponentRegionSet(sAlgoCommandCall const& c) {
    auto a = c.Arg<sAlgoCmdComponentRegion>();
    c.ac.SetComponentRegion(c.ch, a.component, &a.rect);
    return 0;
  }
  // Accepts units 0, 1 and 2 and refuses a higher one before it can index the stat array. The flag
  // in the channel's record is already up to date when StatEnableSet runs.
  static unsigned int StatEnable(sAlgoCommandCall const& c) {
    auto const a = c.Arg<sAlgoCmdStatEnable>();
    if (a.unit >= 3) {
      int const dbgLevel = c.ac.DbgLevelGet();  // the level ALGO_CMD_ERR reads
      ALGO_CMD_ERR("ch=%lu: statistics set %u out of range", c.ch, static_cast<unsigned>(a.unit));
      return kAlgoControlRefused;
    }
    c.d->stat[a.unit].statEnable = a.on != 0;
    c.ac.StatEnableSet(c.ch, a.unit, a.on != 0);
    return 0;
  }
  // Lets a held reprocessed frame go on. Three cases: a stopped channel refuses, a channel in
  // ChWaitingRelease gets the release event at once, and in another state the go is remembered in
  // releaseRequested. The 0 returned for a deferred go is provisional, as DeferredCheck may
  // replace it with a refusal before the caller is answered.
  static unsigned int ReProcessingGo(sAlgoCommandCall const& c) {
    sAlgoControlChDescr* d = c.d;
    if (!d->started) {
      int const dbgLevel = c.ac.DbgLevelGet();  // the level ALGO_CMD_ERR reads
      ALGO_CMD_ERR("ch=%lu: reprocessing go on a stopped channel", c.ch);
      return kAlgoControlRefused;
    }
    // The deferral is recorded before the event is posted. AcknowledgeDeferred ignores a code that
    // is not on record, so an acknowledgement arising from the event before Defer had run would be
    // lost and the caller would keep waiting.
    if (c.ac.ChannelState(c.ch) == ChWaitingRelease) {
      // The acknowledgement waits for the frame's last statistics.
      if (c.mayDefer) c.ac.Defer(c.code, c.ch);
      c.ac.PostEvent(d, EV_CH_RELEASE);
    } else {
      // The go came before the frame reached its hold: the hold becomes a
      // plain output when it comes, and the go is answered after the
      // frame's last statistics, or by the channel's stop. A go with no
      // reprocessed frame to let go (a live stream) does not wait for
      // ever: unless such a frame reaches the channel in
      // kReprocessGoWaitTicks, it is refused then.
      d->releaseRequested = 1;
      // The deadline is started only for a deferred go, because its purpose is to answer a waiting
      // caller. A go run in place from the filter's own task just leaves releaseRequested set and
      // returns 0.
      if (c.mayDefer && c.ac.Defer(c.code, c.ch)) c.ac.GoWaitStart();
    }
    return 0;
  }
  // The flag belongs to the whole filter, not to a channel. Info prints it inverted, as FD=0 while
  // suspended.
  static unsigned int FDSuspend(sAlgoCommandCall const& c) {
    c.ac.fdSuspended = c.Arg<sAlgoCmdFlag>().on != 0;
    return 0;
  }
  // The order of the tests matters: Defer has a lasting effect, so it is tried last, when a change
  // is pending and waiting is allowed. If one test fails, the command is answered 0 at once. The
  // waitStreamChange mark is set only with a recorded deferral, and AcknowledgeDeferred clears it
  // again.
  static unsigned int WaitOutputStreamChange(sAlgoCommandCall const& c) {
    sAlgoControlChDescr* d = c.d;
    if (d->hVideoFlow && d->hVideoFlow->OutputStreamChangePending(c.ch) && c.mayDefer && c.ac.Defer(c.code, c.ch))
      d->waitStreamChange = 1;
    return 0;
  }
  // Puts the channel's parameters back to their defaults. ParamReset posts no event and empties no
  // queue, so the channel stays started or stopped as it was.
  static unsigned int Reset(sAlgoCommandCall const& c) {
    c.ac.ParamReset(c.ch);
    return 0;
  }
};

namespace {

// The served commands: each id with the shortest argument block it may come
// in, whether its first word names a channel, and its handler.
struct sCmdRow {
  uint32_t id;
  // Zero means that Execute reads no channel word and accepts a null block. A value above zero
  // must cover at least the 8-byte channel word, which Execute copies from the start of the block
  // before the handler runs.
  uint32_t minLength;
  // When true, Execute checks the channel word and passes the channel's record. When false, the
  // handler gets a null record and must not follow it.
  bool perChannel;
  unsigned int (*handler)(sAlgoCommandCall const&);
};
using A = CAlgoCommands;
// The order of the rows is free, since they are found through the index built below. A new command
// needs one row whose length is the size of the block its handler reads. Some rows that lead to
// General and BES are not per channel, so GeneralCmd and BESCmd get a null record for those ids.
constexpr sCmdRow kCmdRows[] = {
    {kAlgoCmdDownstreamInit, sizeof(sAlgoCmdDownstreamInit), true, A::DownstreamInit},
    {kAlgoCmdComponentEnable, sizeof(sAlgoCmdComponentEnable), true, A::ComponentEnable},
    {kAlgoCmdComponentRegionSet, sizeof(sAlgoCmdComponentRegion), true, A::ComponentRegionSet},
    {kAlgoCmdComponentRegionSet2, sizeof(sAlgoCmdComponentRegion), true, A::ComponentRegionSet},
    {kAlgoCmdOutputConfig, 0, false, A::Nothing},
    {kAlgoCmdRNFBinningModeSet, 0, false, A::Nothing},
    {kAlgoCmdAEPixelThresholdSet, 0, false, A::Nothing},
    {kAlgoCmdAEWindowSet, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAEWindowGet, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAEWindowEnable, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAFWindowSet, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAFWindowGet, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAFWindowEnable, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAFWindowsSet, sizeof(sAlgoCmdTable), true, A::Window},
    {kAlgoCmdAWBWindowSet, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAWBWindowGet, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdAWBWindowEnable, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdStatInputSizeConfig, sizeof(sAlgoCmdStatWindow), true, A::Window},
    {kAlgoCmdStatConfigGet, sizeof(sAlgoCmdPair), true, A::Window},
    {kAlgoCmdStatComponentEnable, sizeof(sAlgoCmdStatComponent), true, A::Component},
    {kAlgoCmdStatComponentRegionSet, sizeof(sAlgoCmdStatComponent), true, A::Component},
    {kAlgoCmdStatComponentRegionGet, sizeof(sAlgoCmdStatComponent), true, A::Component},
    {kAlgoCmdStatTileSetup, sizeof(sAlgoCmdStatComponent), true, A::Component},
    {kAlgoCmdStatTileIntervalSet, sizeof(sAlgoCmdStatComponent), true, A::Component},
    {kAlgoCmdStatAFTileSetup, sizeof(sAlgoCmdStatComponent), true, A::Component},
    {kAlgoCmdAFPixelThresholdSet, 0, false, A::Nothing},
    {kAlgoCmdAF4FDWindowSet, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdStatCropScaleWindowSet, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdAFWindow4BracketCaptureSet, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdAFFloatingWindowSet, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdAF4FDEnableSet, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdAFWindow4BracketCaptureConfigured, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdAF4FDSourceSet, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdAF4FDSourceGet, sizeof(sAlgoCmdStatConfig), true, A::FocusWindow},
    {kAlgoCmdStatZoomUpdate, sizeof(sAlgoCmdStatConfig), true, A::ZoomUpdate},
    {kAlgoCmdStatDPRConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAWBAEPixelFilterSel, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatTilePixelFilterSel, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatLSCConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdPixelFilterConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatBLCConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatIBLCConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatAFIBLCConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatCSCConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatCSCConfigGet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatCSC2ConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatCSC2ConfigGet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatColorHistConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatColorHistConfigGet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatCSCGammaSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatHist0ConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatHist0ConfigGet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatHist1ConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatHist1ConfigGet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatPixelOutputConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAF2DFilterCoefSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAF2DFilterCoefGet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatThumbnailConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatThumbnailDownsampleSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatLocalhistConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFHorzFiltCoefSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFHorzFiltEnableSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFHorzFiltSumModeSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFHorzFiltThdSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdFPNSConfigSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdFPNSSizeSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatLocalHistMetaDataEnable, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatSlinMemSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdOutputStatsConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatDecimationConfig, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatDecimationClipPreserveSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFBayerYSumModeSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFSumEnableSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFSum2EnableSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFCountValidPixEnableSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFCamYSumModeSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFCamYOutputFunctionSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdAFBayerYOutputFunctionSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatPDPInfoSet, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdRawAvgModeEnable, sizeof(sAlgoCmdStatConfig), true, A::Config},
    {kAlgoCmdStatEnable, sizeof(sAlgoCmdStatEnable), true, A::StatEnable},
    {kAlgoCmdReProcessingGo, sizeof(sAlgoCmdHead), true, A::ReProcessingGo},
    {kAlgoCmdFDSuspend, sizeof(sAlgoCmdFlag), false, A::FDSuspend},
    {kAlgoCmdWaitOutputStreamChangeReady, sizeof(sAlgoCmdHead), true, A::WaitOutputStreamChange},
    {kAlgoCmdReset, sizeof(sAlgoCmdHead), true, A::Reset},
    {kAlgoCmdPropertyWrite, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdPropertyRead, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdVisionResEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdVisionResCropSet, sizeof(sAlgoCmdVisionCrop), true, A::General},
    {kAlgoCmdVisionResSizeSet, sizeof(sAlgoCmdVisionSize), true, A::General},
    {kAlgoCmdPDEEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdSuspendAWB, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdSlaveCameraProcessingConfig, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdFocusPixelEnable, sizeof(sAlgoCmdFocusPixel), true, A::General},
    {kAlgoCmdRawPDPEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdKeyPointConfigSet, sizeof(sAlgoCmdKeyPoint), true, A::General},
    {kAlgoCmdKeyPointEnableSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdKeyPointConfigGet, sizeof(sAlgoCmdKeyPoint), true, A::General},
    {kAlgoCmdKeyPointEnableGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdSetMetaDataRequired, sizeof(sAlgoCmdMetaRequired), true, A::General},
    {kAlgoCmdManualControlEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdAEMasterSlaveRatioSet, sizeof(sAlgoCmdRatio), true, A::General},
    {kAlgoCmdVIOEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdDPCEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdDefectivePixelTableConfig, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdBLCConfig, sizeof(sAlgoCmdBLC), true, A::General},
    {kAlgoCmdZeroBiasSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFOptCenterSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFRadiusScaleSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFKnobGainAdaptationEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFKnobGainAdaptationTableSet, sizeof(sAlgoCmdKnobGainTable), true, A::General},
    {kAlgoCmdRNFKnobGainAdaptationTableGet, sizeof(sAlgoCmdKnobGainTable), true, A::General},
    {kAlgoCmdRNFRadialGainsInit, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdRNFKnobSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFKnobGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdFSCLCropSet, sizeof(sAlgoCmdVisionCrop), true, A::General},
    {kAlgoCmdFSCLOutputSizeSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdPDAFSensorSet, sizeof(sAlgoCmdPDAFSensor), true, A::General},
    {kAlgoCmdLSParamsCroppedImageSet, sizeof(sAlgoCmdLSCropped), true, A::General},
    {kAlgoCmdLensShadingModeSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdSBSEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdDualRsclEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdPDCRawEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdFPCDataEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdTFConfig, sizeof(sAlgoCmdQuad), true, A::General},
    {kAlgoCmdBufConfig, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdTFEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdTFTNRAverageEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdTFTNRAverageFrameCountSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdNFKnobSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdNFKnobGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdCNFKnobGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdCNFEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdSubBlockLock, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdGammaMemAccess, sizeof(sAlgoCmdGamma), true, A::General},
    {kAlgoCmdCSCCoefficientsSet, sizeof(sAlgoCmdCSCCoeffs), true, A::General},
    {kAlgoCmdCSCConfigSet, sizeof(sAlgoCmdCSCConfig), true, A::General},
    {kAlgoCmdThumbnailConfigSet, sizeof(sAlgoCmdThumbnail), true, A::General},
    {kAlgoCmdThumbnailDownsampleSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLocalHistConfigSet, sizeof(sAlgoCmdQuad), true, A::General},
    {kAlgoCmdLTMGridConfig, sizeof(sAlgoCmdQuad), true, A::General},
    {kAlgoCmdLTMRGBToneCurveEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLTMCompGainConfig, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLTMProcModeSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdHITHStatConfig, sizeof(sAlgoCmdHITHStat), true, A::General},
    {kAlgoCmdClrProcOutputFormatSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdClrProcCropSet, sizeof(sAlgoCmdVisionCrop), true, A::General},
    {kAlgoCmdClrProcOutputEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLTMMetaDataConfig, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdCNFKnobSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLuxAdaptationSuspend, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLuxAdaptationResume, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLuxAdaptationTableSet, sizeof(sAlgoCmdLuxTable), true, A::General},
    {kAlgoCmdLuxAdaptationTableGet, sizeof(sAlgoCmdLuxTable), true, A::General},
    {kAlgoCmdLuxAdaptationInputModeSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLuxAdaptationInputModeGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLuxAdaptationOpModeSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLsParamsFullImageSet, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdFlashLsParamsFullImageSet, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdALSEnableSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdALSCOperationModeSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdALSPolynomialTableSet, sizeof(sAlgoCmdALSPoly), true, A::General},
    {kAlgoCmdALSTestPatternSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdALS2ProfileSet, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdALSFastmodeEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdFlashLSCEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFStrengthSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdRNFStrengthGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdHITHBufferSizeGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdHREnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdMBNREnable, sizeof(sAlgoCmdQuad), true, A::General},
    {kAlgoCmdMBNRConfig, sizeof(sAlgoCmdQuad), true, A::General},
    {kAlgoCmdMBNRConfigGet, sizeof(sAlgoCmdMBNRGet), true, A::General},
    {kAlgoCmdMsMBNRMConfigGet, sizeof(sAlgoCmdMsMbnrGet), true, A::General},
    {kAlgoCmdSHKnobSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdSHKnobGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdSqrtToneCurveEnable, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLCEKnobSet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdLCEKnobGet, sizeof(sAlgoCmdPair), true, A::General},
    {kAlgoCmdMSControlEnable, sizeof(sAlgoCmdPair), false, A::General},
    {kAlgoCmdCTFParamSet, sizeof(sAlgoCmdCTFParams), true, A::General},
    {kAlgoCmdCTFStopRequest, sizeof(sAlgoCmdHead), true, A::General},
    {kAlgoCmdManualControlConfigWB, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdManualControlConfigCCM, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdManualControlConfigGTC, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdManualControlConfigLTM, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdManualControlConfigLTMGTC, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdBracketingTuningSet, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdBracketingTuningGet, sizeof(sAlgoCmdTable), true, A::General},
    {kAlgoCmdBESOutputValidRectGet, sizeof(sAlgoCmdGDCQuery), true, A::BES},
    {kAlgoCmdOutputSizeSet, sizeof(sAlgoCmdOutputSize), true, A::BES},
    {kAlgoCmdOutputFormatSet, sizeof(sAlgoCmdOutputFormat), true, A::BES},
    {kAlgoCmdScalerCropSet, sizeof(sAlgoCmdBESCrop), true, A::BES},
    {kAlgoCmdChromaSampleOffsetSet, sizeof(sAlgoCmdChromaOffset), true, A::BES},
    {kAlgoCmdZoom1xCropSet, sizeof(sAlgoCmdBESCrop), true, A::BES},
    {kAlgoCmdVisAlgParamSet, sizeof(sAlgoCmdBESWords), false, A::BES},
    {kAlgoCmdScalerSharpnessKnobSet, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdScalerSharpnessKnobGet, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdStripProcessingFrameCntGet, sizeof(sAlgoCmdBESWords), false, A::BES},
    {kAlgoCmdOutputStreamEnable, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdInterleaveSet, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdAuxSclPyrConfig, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdPYRVIOOutputConfig, sizeof(sAlgoCmdPyrVio), true, A::BES},
    {kAlgoCmdTileGDCEnable, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdTileGDCStrengthSet, sizeof(sAlgoCmdGDCStrength), true, A::BES},
    {kAlgoCmdMaxGDCStrengthGet, sizeof(sAlgoCmdGDCQuery), true, A::BES},
    {kAlgoCmdAuxSclCascadeEnable, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdYUVReplayEnable, sizeof(sAlgoCmdBESWords), true, A::BES},
    {kAlgoCmdMaxInputTileLinesGet, sizeof(sAlgoCmdBESWords), true, A::BES},
};

// The dispatch table: for every id its row in kCmdRows, or kNoRow for an id
// no row serves (the generation's), so that a command costs one bounds
// check and one look-up.
constexpr uint32_t kCmdRowCount = sizeof kCmdRows / sizeof kCmdRows[0];
// Zero cannot mark a missing row, because index 0 is a real row, the one for
// kAlgoCmdDownstreamInit.
constexpr uint16_t kNoRow = 0xFFFF;
static_assert(kCmdRowCount < kNoRow, "a row index fits the table's entries");
struct sCmdIndex {
  uint16_t row[kAlgoCmdCount];
  bool valid;  // every row's id inside the set and named by one row only
};
// Turns the row list into an array indexed by command id, evaluated by the compiler. For example
// kAlgoCmdComponentEnable is the second row, so row[kAlgoCmdComponentEnable] becomes 1. Ids
// without a row keep kNoRow.
constexpr sCmdIndex MakeCmdIndex() {
  sCmdIndex x{};
  // The braces above set each entry to 0, which would send unserved ids to the first row, so they
  // are overwritten before the rows are entered.
  for (uint16_t& r : x.row) r = kNoRow;
  x.valid = true;
  for (uint32_t i = 0; i < kCmdRowCount; ++i) {
    uint32_t const id = kCmdRows[i].id;
    // The bound is tested first, as it guards the array read after it. An entry that is no longer
    // kNoRow means that an earlier row already claimed the id; that earlier row stays in place.
    if (id >= kAlgoCmdCount || x.row[id] != kNoRow) {
      // A constant expression cannot log, so the problem is carried out in this flag, and the
      // static_assert below turns it into a build error.
      x.valid = false;
      continue;
    }
    x.row[id] = static_cast<uint16_t>(i);
  }
  return x;
}
// Being constexpr, the index is complete before any code runs, so a command cannot meet a
// half-filled table.
constexpr sCmdIndex kCmdIndex = MakeCmdIndex();
static_assert(kCmdIndex.valid, "each command row names its own id of the set");

// Gives null both for an id outside the set and for one inside it without a row. Execute needs to
// tell these apart, so it tests the range itself before it calls this.
sCmdRow const* CmdRow(uint32_t id) {
  if (id >= kAlgoCmdCount || kCmdIndex.row[id] == kNoRow) return nullptr;
  return &kCmdRows[kCmdIndex.row[id]];
}

}  // namespace

// These definitions give the arrays an address. Before C++17, a constexpr static member that is
// indexed or bound to a reference needs one outside the class, or the link fails.
constexpr uint8_t CAlgoControl::kPassCount[];
constexpr uint8_t CAlgoControl::kStepCount[];

// --- Construction ---------------------------------------------------------------

CAlgoControl::CAlgoControl(char const* name, CObject* parent, int priority, unsigned long queueDepth,
                           unsigned long channelCount)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, kAlgoInPorts, 1, kAlgoPinsPerPort,
                   kAlgoOutPins, kAlgoPoolsPerPort),
      mQueueDepth(queueDepth ? queueDepth : 1),
      mChannelCount(channelCount < kMaxChannels ? channelCount : kMaxChannels) {
  // A channel count outside the range makes the filter unready, yet construction goes on with the
  // clamped count, so that the loops here and in the destructor stay within the allocated records.
  // A queue depth of 0 is raised to 1 and is not a failure.
  bool ok = channelCount > 0 && channelCount <= kMaxChannels && InputCount() != 0;
  // The message queues made here are all given this one pool, so they share its entries. With a
  // depth of 4 and 2 channels it has 4 * 2 * 3 = 24.
  mEntryPool = new CPool(static_cast<int>(mQueueDepth * mChannelCount * 3), CMsgQueue::kEntrySize, 8);
  // The records come zeroed and no constructor runs on them, so zero must be a valid start for
  // their fields. The destructor relies on this: pointers that were not yet set when construction
  // failed are null. At least one record is asked for, so that a zero count does not ask for an
  // empty block.
  mChDescr = static_cast<sAlgoControlChDescr*>(_yombleCalloc(mChannelCount ? mChannelCount : 1, sizeof(sAlgoControlChDescr)));
  for (unsigned k = 0; k < 2; ++k) {
    mPendingOut[k] = new CMsgQueue(mEntryPool, this, mQueueDepth * mChannelCount);
    mOrderFifo[k] = new CFifo(mQueueDepth * mChannelCount * 2);
  }
  // The pool's capacity is tested as well as its pointer, since the object can exist while its
  // storage could not be allocated.
  ok = ok && mEntryPool && mEntryPool->Capacity() && mChDescr && mPendingOut[0] && mPendingOut[1] && mOrderFifo[0] &&
       mOrderFifo[1];
  // Processed entries of every pass and step of the frames in flight wait in
  // the sent queue for their statistics.
  unsigned long const sentDepth = mQueueDepth * 4 * 9;
  // The first failure ends the loop. The records after it stay zeroed, which the destructor can
  // handle.
  for (unsigned long ch = 0; ok && ch < mChannelCount; ++ch) {
    sAlgoControlChDescr& d = mChDescr[ch];
    d.pOwner = this;
    d.channel = ch;
    char fsmName[CObject::kNameSize];
    // Cut to the name size on purpose, as the object names are.
    if (std::snprintf(fsmName, sizeof fsmName, "%sFSMCh%lu", Name(), ch) < 0) fsmName[0] = 0;
    // The machine gets the channel's record as its context and begins in ChStopped. Without a CFSM
    // instance the pointer is null and the filter ends up not ready.
    d.fsm = CFSM::instance ? CFSM::instance->Create(channelFSMDefinition, fsmName, &d, ChStopped, kFsmQueue, 0, 10)
                           : nullptr;
    char luxName[CObject::kNameSize];
    d.hLuxCtrl = new CLuxAdaptiveController(NameAppend(luxName, "LUX_CTRL"), this);
    d.inQueue = new CMsgQueue(mEntryPool, this, mQueueDepth);
    d.sentQueue = new CMsgQueue(mEntryPool, this, sentDepth);
    d.stillQueue = new CMsgQueue(mEntryPool, this, mQueueDepth);
    for (unsigned s = 0; s < 2; ++s) d.stat[s].header = static_cast<uint8_t*>(_yombleCalloc(1, kStatHeaderSize));
    ok = d.fsm && d.hLuxCtrl && d.inQueue && d.sentQueue && d.stillQueue && d.stat[0].header && d.stat[1].header;
    // The class name is written out so that this class's version runs: in a constructor a derived
    // class's part does not exist yet.
    if (ok) CAlgoControl::ParamReset(ch);
  }
  // The static pools are made only once the channels stand. After an earlier failure their
  // pointers are not assigned here.
  if (ok) {
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const statSize[1] = {kStatHeaderSize}, ltmSize[1] = {35328}, warpSize[1] = {1728};
    char poolName[CObject::kNameSize];
    // Sized at one header for each channel and queue slot, for example 2 * 4 = 8 buffers for 2
    // channels at a depth of 4. The LTMAux pool grows with the channel count alone, and the
    // WarperM3Buf pool is a fixed 20 for the whole filter.
    mStatHeaderPool = new CBufferPoolStatic(NameAppend(poolName, "StatHeader"), this, mChannelCount * mQueueDepth, 1,
                                            statSize, align, stride);
    mLTMAuxPool = new CBufferPoolStatic(NameAppend(poolName, "LTMAux"), this, 2 * mChannelCount, 1, ltmSize, align,
                                        stride);
    mWarperPool = new CBufferPoolStatic(NameAppend(poolName, "WarperM3Buf"), this, 20, 1, warpSize, align, stride);
    ok = mStatHeaderPool && mLTMAuxPool && mWarperPool;
  }
  // The timer is not required for readiness. Without one, GoWaitStart still notes the deadline,
  // which is then noticed the next time DeferredCheck runs for another reason.
  if (ok && CTimerPool::instance) mGoTimer = CTimerPool::instance->Acquire();
  // A signal is claimed from the signal pool before the semaphore is taken, so each path that
  // fails to get the semaphore has to hand that claim back.
  if (ok && CSemaphorePool::instance && CSignalPool::instance && CSignalPool::instance->Acquire()) {
    mSignalSema = CSemaphorePool::instance->ObjectAcquire();
    if (mSignalSema) {
      // The task is spawned after the channels, queues and buffer pools have been made, because it
      // may run and use them before Spawn returns.
      spawned = Spawn(kStack, 1, &mSignalSema, false) == 0;
    } else {
      CSignalPool::instance->Return();
    }
    ok = spawned;
  } else {
    ok = false;
  }
  SetMultiPassDataDependency();
  mTraceMask = 0;
  // A constructor has no return value, so this flag is how the creator learns of a failure. The
  // object can be destroyed either way.
  ready = ok;
}

// Tears down in the reverse sense of ownership: entries go back to the pool first, then the queues
// go, and the pool and the records last. It also runs on a filter whose construction stopped half
// way, hence the null tests.
CAlgoControl::~CAlgoControl() {
  if (mGoTimer) {
    // Stopped before it goes back to the pool, so that a running wait cannot signal on behalf of
    // the timer's next owner.
    KS_stop_timer(mGoTimer);
    if (CTimerPool::instance) CTimerPool::instance->Return(mGoTimer);
  }
  Release(mHeldHostMeta);
  for (unsigned long ch = 0; mChDescr && ch < mChannelCount; ++ch) {
    sAlgoControlChDescr& d = mChDescr[ch];
    // Deleting a queue with entries in it would lose the buffer references they hold. Each entry
    // is taken out and passed to BuffRefFree, which drops the references and returns the entry to
    // mEntryPool.
    for (CMsgQueue* q : {d.inQueue, d.stillQueue, d.sentQueue})
      if (q)
        while (sAlgoEntry* e = q->Get(nullptr)) BuffRefFree(e);
    // The channel may still hold references of its own to buffers kept between frames. Release
    // accepts null, so unused slots need no test.
    for (CBuffer** b : {&d.heldAux, &d.heldAux2, &d.heldLTM, &d.heldLTMPrev, &d.heldToneCurve, &d.heldDPC,
                        &d.heldMpLTM, &d.mp.held})
      Release(*b);
    if (d.fsm && CFSM::instance) CFSM::instance->Delete(d.fsm);
    delete d.hLuxCtrl;
    delete d.lensShading;
    delete d.adaptiveLS;
    _yombleFree(d.raw.lscConfig);
    _yombleFree(d.raw.flashLscConfig);
    delete d.inQueue;
    delete d.sentQueue;
    delete d.stillQueue;
    for (unsigned s = 0; s < 2; ++s) _yombleFree(d.stat[s].header);
    _yombleFree(d.manual.ltm.data);
  }
  for (unsigned k = 0; k < 2; ++k) {
    if (mPendingOut[k])
      while (sAlgoEntry* e = mPendingOut[k]->Get(nullptr)) BuffRefFree(e);
    delete mPendingOut[k];
    delete mOrderFifo[k];
  }
  // Must come after the queues have been drained and deleted, since BuffRefFree hands entries back
  // to this pool.
  delete mEntryPool;
  // The records are freed as raw memory and no destructor runs for them, which is why each owned
  // member is released by hand above. A new owning field in the record needs its own line there.
  _yombleFree(mChDescr);
  mChDescr = nullptr;
  delete mStatHeaderPool;
  delete mLTMAuxPool;
  delete mWarperPool;
}

// Gives -1 for a channel out of range or without a state machine, so callers can compare the
// result with a state without checking the channel first.
int CAlgoControl::ChannelState(unsigned long ch) const {
  return ch < mChannelCount && mChDescr[ch].fsm ? CFSM::Get(mChDescr[ch].fsm) : -1;
}

// --- Flat index ---------------------------------------------------------------

unsigned long CAlgoControl::InputIndexGet(unsigned long ch, unsigned long port, unsigned long pin) {
  // The pins of one channel's port lie next to each other, then come the channels, then the ports.
  // With, say, 2 channels and 4 pins a port, channel 1, port 1, pin 2 gives (1 + 2 * 1) * 4 + 2 =
  // 14. ChannelStart and ChannelStop rely on the pins being adjacent when they pass a first index
  // and a count. Nothing is range-checked here.
  return (ch + mChannelCount * port) * kAlgoPinsPerPort + pin;
}

// The inverse of InputIndexGet for the channel. A filter without channels answers 0, which avoids
// a division by zero.
unsigned long CAlgoControl::InputChannelGet(unsigned long index) {
  if (!mChannelCount) return 0;
  // In the example of index 14 with 4 pins and 2 channels, 14 / 4 = 3 drops the pin and 3 mod 2
  // leaves channel 1.
  return target::Mod(target::Div(index, kAlgoPinsPerPort), mChannelCount);
}

unsigned long CAlgoControl::InputPortGet(unsigned long index) {
  if (!mChannelCount) return 0;
  // The same 3 divided by 2 channels leaves port 1.
  return target::Div(target::Div(index, kAlgoPinsPerPort), mChannelCount);
}

// --- Channel start and stop -------------------------------------------------------

unsigned int CAlgoControl::ChannelStart(unsigned long ch) {
  if (ch >= mChannelCount) return kYombleFail;
  // Port 0 of the channel is switched on here, in the caller's context. The first index of port 1
  // and the number of pins travel in the command instead.
  InputsEnable(InputIndexGet(ch, 0, 0), kAlgoPinsPerPort, true);
  uint64_t const args[3] = {ch, InputIndexGet(ch, 1, 0), kAlgoPinsPerPort};
  return CmdPost(eCIOObjectCmdChannelStart, args, 3, -1);
}

// Stops a channel from the caller's side. Port 0 is switched off before the stop is posted, so no
// further input is let in there while the stop waits its turn. A failed or late stop does not
// switch the inputs back on.
unsigned int CAlgoControl::ChannelStop(unsigned long ch, int timeout) {
  if (ch >= mChannelCount) return kYombleFail;
  InputsEnable(InputIndexGet(ch, 0, 0), kAlgoPinsPerPort, false);
  // A command of the channel deferred for a frame or a stream change holds
  // the mailbox: the task answers it on its signal first, so the stop gets in.
  mChDescr[ch].stopRequested = 1;
  // The flag has to be set before this wake-up: DeferredCheck looks at stopRequested when the task
  // runs, and a signal sent first could be used up while the flag was still 0.
  Signal();
  uint64_t const args[3] = {ch, InputIndexGet(ch, 1, 0), kAlgoPinsPerPort};
  unsigned int r = CmdPost(eCIOObjectCmdChannelStop, args, 3, timeout);
  // ChannelStopped clears the flag too, but only if the stop was carried out. After a timeout it
  // would stay set, and DeferredCheck would answer the channel's next deferred command at once.
  mChDescr[ch].stopRequested = 0;
  if (r != 0) {
    ALGO_WRN("%s [ch %zu]: ChannelStop timed out!", Name(), static_cast<size_t>(ch));
    Info(CLogger::Print);
  }
  return r;
}

// Brings the channel's record into the running state. The two sent counters restart at zero before
// the start event is posted. ReProcessingGo refuses commands until started is set.
void CAlgoControl::ChannelStarted(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  d.sentVideo = d.sentStill = 0;
  PostEvent(&d, EV_CH_START);
  d.started = 1;
}

// Ends a stream and clears what must not leak into the next one. The statistics settings return to
// their defaults here, while the general, raw, knob and manual settings stay until ParamReset.
void CAlgoControl::ChannelStopped(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  // Outputs armed for a frame of this stream are not switched on in the next.
  for (unsigned o = 0; o < kAlgoBESOutputs; ++o) d.bes.outEnablePending[o] = 0;
  // The state is read before the stop event is posted, because that event may move the machine on
  // and hide the condition.
  if (ChannelState(ch) == ChWaitingResource)
    ALGO_WRN("ch %zu Unexpected stop invoked while waiting for resource", static_cast<size_t>(ch));
  PostEvent(&d, EV_CH_STOP);
  d.started = 0;
  StatsParamReset(ch);
  // A go that found no frame in this stream must not release the first reprocessed frame of the
  // next.
  d.releaseRequested = 0;
  d.stopRequested = 0;
}

// --- Defaults --------------------------------------------------------------------

void CAlgoControl::ParamReset(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  WorkReset(d);
  // savedAWB is a raw byte block, so the head is filled in a local record and copied in. Zeroing
  // alone would leave frame number 0 in it, which could pass for a real frame; kNone marks the
  // block as holding none.
  std::memset(d.savedAWB, 0, sizeof d.savedAWB);
  sAlgoAWBRecordHead none{};
  none.frame = kNone;
  none.syncTag = kNone;
  std::memcpy(d.savedAWB, &none, sizeof none);
  d.hostSteps = d.autoStepsLeft = 0;
  GeneralDefaults(d.general);
  KnobDefaults(d.knobs);
  RawDefaults(d.raw);
  NoiClrDefaults(d.clr);
  ManualDefaults(d.manual);
  AlgoBESDefaults(d.bes);
  d.ackPending = 0;
  d.ackFrame = kNone;
  for (float& f : d.fovRatio) f = 1.0f;
  d.hrAllowed[0] = d.hrAllowed[1] = 1;
  d.lastPreviewSyncTag = d.lastStillSyncTag = kNone;
  d.ramp = 1024;
  d.rampStep = 17;
  d.previewMaster = 1;
  d.switchPending = 0;
  // Resets statistics sets 0 and 1, which the group defaults above do not touch.
  StatsParamReset(ch);
}

void CAlgoControl::WorkReset(sAlgoControlChDescr& d) {
  d.resourceHeld = 0;
  d.ispReqId = kNone;
  // Must come before mp is overwritten: the assignment below wipes the held pointer, and a
  // reference not yet dropped would be lost for good.
  Release(d.mp.held);
  d.mp = {};
  // An emptied record has frame number 0, so the fields that name a frame are set to kNone to say
  // that no sequence is in progress. The same is done for ms below.
  d.mp.frame = kNone;
  d.mp.reserved = kNone;
  d.ms = {};
  d.ms.frame = kNone;
  for (uint8_t& r : d.decimRun) r = 1;
  d.decimSummary = 1;
}

void CAlgoControl::StatsParamReset(unsigned long ch) {
  if (ch >= mChannelCount) return;
  for (unsigned s = 0; s < 2; ++s) {
    StatConfigDefaults(mChDescr[ch].stat[s]);
    // By default a channel takes its faces from itself; the zero left in the record would point
    // each channel at channel 0.
    mChDescr[ch].stat[s].faceSrcChannel = ch;
    // Runs after the configuration defaults, because the crop it sets is taken from inputW and
    // inputH as they stand at that moment.
    ResetDecimationSetting(ch, s);
  }
}

// Clears the decimation request, windows, regions and tile intervals of one statistics set.
// Out-of-range channels and sets are ignored without a report.
void CAlgoControl::ResetDecimationSetting(unsigned long ch, unsigned set) {
  if (ch >= mChannelCount || set >= 3) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  s.sx = s.sy = 0;
  s.reqDecimX = s.reqDecimY = 0;
  // Raised although the values were just cleared, so that the reset itself counts as a change of
  // decimation.
  s.decimChanged = 1;
  s.preIspCrop = {};
  for (sBTRect& r : s.aeAwbWindows) r = {};
  for (sBTRect& r : s.afWindows) r = {};
  for (sBTRect& r : s.componentRegions) r = {};
  s.tileIntervalX = s.tileIntervalY = 0;
  // The crop becomes the whole input: with an input of 1920 by 1080 it is {0, 0, 1920, 1080}.
  s.cropScale = {0, 0, s.inputW, s.inputH};
}

void CAlgoControl::SetMultiPassDataDependency() {
  std::memset(mDataDep, 0, sizeof mDataDep);
  // Bit 0 local tone mapping, bit 1 white-balance metadata, bit 3 tone curve.
  mDataDep[2][1] = 2;
  // The entries are masks of the bits named above, not counts: 2 is bit 1, 1 is bit 0 and 8 is bit
  // 3. So row 2 depends on white-balance metadata at index 1, local tone mapping at index 2 and
  // the tone curve at index 3. Entries left at zero have no dependency.
  mDataDep[2][2] = 1;
  mDataDep[2][3] = 8;
  mDataDep[3][2] = 1;
  mDataDep[4][2] = 1;
}

// Recomputes the level of each of the eight trace topics from the filter's mask and the state of
// one channel. With a null channel the first two topics fall back to dbgLevel, as their conditions
// need a record.
void CAlgoControl::TraceLevelsUpdate(sAlgoControlChDescr* d) {
  // Topics in level order: multiPass, stillCap, awbreflow, cmd, io, gdc,
  // depth, negStats; their mask bits: 1, 0, 6, 2, 3, 4, 5, 7.
  static constexpr unsigned kBit[8] = {1, 0, 6, 2, 3, 4, 5, 7};
  bool const sequence = d && (d->mp.going || d->ms.going);
  for (unsigned i = 0; i < 8; ++i) {
    // The shift binds tighter than the mask, so this picks out one bit. With mTraceMask = 0x02,
    // only bit 1 is set, which is topic 0, multiPass; the next line then drops it again unless a
    // sequence is running.
    bool on = mTraceMask >> kBit[i] & 1;
    if (i == 0) on = on && sequence;
    if (i == 1) on = on && d && (d->isStill || d->mp.going);
    // A topic that is on gets level 200, or 255 for the last one, negStats. With mTraceMask = 0x80
    // only mTraceLevel[7] becomes 255 and the others take dbgLevel.
    mTraceLevel[i] = on ? (i == 7 ? 255 : 200) : dbgLevel;
  }
}

// --- Helpers ----------------------------------------------------------------------

sAlgoFrameMeta* CAlgoControl::Meta(sAlgoEntry const* e) {
  // The frame's metadata travels as the second buffer of the entry, so an entry with fewer than
  // two buffers has none. Callers must expect null.
  if (!e || e->ref.count < 2) return nullptr;
  return MetaDataStage<sAlgoFrameMeta>(e->ref.buffers[1]);
}

sFrameExtraInfo* CAlgoControl::FrameExtra(sAlgoEntry* e) {
  // The result points into the entry itself and is valid only as long as the entry is. The size
  // test keeps a short extra area from being read past its end.
  return e && e->ref.extraSize >= sizeof(sFrameExtraInfo) ? reinterpret_cast<sFrameExtraInfo*>(e->ref.extra) : nullptr;
}

sAlgoControlProcessedFrame* CAlgoControl::Processed(sAlgoEntry* e) {
  // This looks at the same bytes as FrameExtra under another layout. The size shows only that the
  // layout fits, not which of the two was written, so the caller has to know the stage the entry
  // is in.
  return e && e->ref.extraSize >= sizeof(sAlgoControlProcessedFrame)
             ? reinterpret_cast<sAlgoControlProcessedFrame*>(e->ref.extra)
             : nullptr;
}

void CAlgoControl::Retain(CBuffer* b) {
  if (b) b->Retain(false, false);
}

// Takes the pointer by reference and clears it, so a second release of the same slot does nothing.
// Other copies of the pointer are not cleared.
void CAlgoControl::Release(CBuffer*& b) {
  if (b) b->Release(false, false);
  b = nullptr;
}

void CAlgoControl::ReleaseAll(unsigned long count, CBuffer** buffers) {
  // The count is capped at the number of slots a message can carry, so too large a count cannot
  // run past the array.
  for (unsigned long i = 0; buffers && i < count && i < yombleMsg::kBuffers; ++i) Release(buffers[i]);
}

// Drops the buffer references of an entry and gives it back to the pool; the caller must not touch
// the entry afterwards. Null and entries of another message type are left as they are. The const
// is cast away because Release clears the slots.
void CAlgoControl::BuffRefFree(sAlgoEntry const* e) {
  if (!e || e->type != eCListMsgBuffRef) return;
  auto* entry = const_cast<sAlgoEntry*>(e);
  for (unsigned long i = 0; i < entry->ref.count && i < CMsgQueue::kBuffers; ++i) Release(entry->ref.buffers[i]);
  mEntryPool->Return(entry);
}

// Null records and channels without a state machine are ignored, so callers need not check whether
// construction got that far.
void CAlgoControl::PostEvent(sAlgoControlChDescr* d, int event) {
  if (d && d->fsm) CFSM::PostCallback(d->fsm, event, nullptr);
}

// Wakes the filter's task. The go timer is started on the same semaphore, so a wake-up does not
// say why it came, and DeferredCheck works out from the stored state what is due.
void CAlgoControl::Signal() {
  if (mSignalSema) KS_signal(mSignalSema);
}

// Prints the state of the filter and its channels and returns the sum of what the outputter
// returned. It takes no lock here, and ChannelStop calls for it from the caller's side after a
// failed stop, so values on different lines may belong to different moments.
int CAlgoControl::Info() const {
  tOutputter out = Outputter();
  int n = CMultiFilter::Info();
  // No supply reading reaches this filter: Vnom is 0.
  n += out("Vnom=%d, stillInQ=%d,outGoingQ=%d,%d\n", 0, static_cast<int>(mStillOutstanding),
           static_cast<int>(mPendingOut[0] ? mPendingOut[0]->Count() : 0),
           static_cast<int>(mPendingOut[1] ? mPendingOut[1]->Count() : 0));
  for (unsigned long ch = 0; ch < mChannelCount; ++ch) {
    sAlgoControlChDescr const& d = mChDescr[ch];
    n += out("  CH %d\n", static_cast<int>(ch));
    if (d.fsm) n += CFSM::Log(d.fsm, out);
    // The dropped figure joins two counters, the channel's own drops and those at the handoff.
    n += out("  bufRecvd=%ld, stillReq=%d, frameDropped=%d, orderSync=%d\n", static_cast<long>(d.bufRecvd),
             static_cast<int>(d.stillReq), static_cast<int>(d.frameDropped + d.handoffDropped), d.orderSync);
    n += out("  QueueSize:IN=%d,STILL=%d,SENT=%d\n", static_cast<int>(d.inQueue ? d.inQueue->Count() : 0),
             static_cast<int>(d.stillQueue ? d.stillQueue->Count() : 0),
             static_cast<int>(d.sentQueue ? d.sentQueue->Count() : 0));
    n += out("  SBS=%d,fscl=%d,stats0En=%d,stats1En=%d,camProcMode=%d\n", d.raw.sbsEnable, d.raw.fsclOutSizeSet,
             d.stat[0].statEnable, d.stat[1].statEnable, static_cast<int>(d.general.slaveCamProcMode));
    n += out("  mpMode=%d,frame=%d,passId=%d,dataExp=%#x,dataAct=%#x,going=%d\n", static_cast<int>(d.mp.mpMode),
             static_cast<int>(d.mp.frame), d.mp.passId, d.mp.dataExp, d.mp.dataAct, d.mp.going);
    n += out("  msMode=%d,frame=%d,stepId=%d,going=%d\n", static_cast<int>(d.ms.msMode), static_cast<int>(d.ms.frame),
             static_cast<int>(d.ms.stepId), d.ms.going);
    n += out("  DPCEn=%d,MBNR HW En=%d,%d DualRscl=%d\n", d.raw.dpcEnable, d.knobs.mbnrOn[0], d.knobs.mbnrOn[1],
             d.raw.dualRscl);
    // Only the lowest bit of ctfCtrl is shown as the enable.
    n += out("  Noi: TFEn=%d, config.bypassTF=%d, CNFEn=%d, CTFPixFmt=%d\n", d.clr.ctfCtrl & 1, d.clr.ctfConfigFlag,
             d.clr.cnfEnable, d.clr.ctfBufFormat);
    n += out(" ClrProc: format=%d, bCmp=%d, bUseLtmRgbGTC=%d, YCCEn=%d\n", static_cast<int>(d.clr.clrOutFormat),
             d.clr.clrOutFlag, d.clr.ltmRgbToneCurve, d.clr.clrOutEnable);
    sAlgoBESSettings const& b = d.bes;
    n += out("  BES[0]:outW=%d,outH=%d,outFormat=%d,En=%d,visOn=%#x,visEff=%#x\n", b.outW[0], b.outH[0],
             static_cast<int>(b.outFormat[0]), b.outEnable[0], d.general.vioEnable, 0u);
    n += out("  BES[1]:outW=%d,outH=%d,outFormat=%d,En=%d,AuxPYR=%d,%d,tileGDC=%d,%d,%d,%d,bVIOReplay=%d\n", b.outW[1],
             b.outH[1], static_cast<int>(b.outFormat[1]), b.outEnable[1], b.auxPyrEnable, b.auxPyrB, b.tileGdc[0],
             b.tileGdc[1], b.tileGdc[2], b.tileGdc[3], b.yuvReplay);
    n += out("  GDCStrength=%.2f, %.2f\n", static_cast<double>(b.gdcStrength[0]), static_cast<double>(b.gdcStrength[1]));
    n += out("  BES[2]:outW=%d,outH=%d,outFormat=%d,En=%d\n", b.outW[2], b.outH[2], static_cast<int>(b.outFormat[2]),
             b.outEnable[2]);
    // This filter keeps no depth map: its output line is never printed.
    n += out("  dpmEn=%d, pdeEnPreview=%d, pdeEnStill=%d,FD=%d, Key=%d,rawResize=%d\n", 0, d.general.pdeEnable,
             d.general.pdeEnable2, fdSuspended ? 0 : 1, d.general.keyPointEnable, 0);
    // Index 0 holds the preview settings and index 1 the still settings.
    for (unsigned k = 0; k < 2; ++k)
      n += out(k ? "  MBNR(still):mbnrMode=%d, chEn=%d, lumaStrength[0]=%d, rnfStrength=%d\n"
                 : "  MBNR(preview):mbnrMode=%d, chEn=%d, lumaStrength[0]=%d, rnfStrength=%d\n",
               static_cast<int>(d.knobs.mbnr[k].mode), d.knobs.mbnrOn[k], d.knobs.mbnr[k].level[0][0],
               d.knobs.rnfStrength[k]);
  }
  return n;
}

// --- Command transport ----------------------------------------------------------

unsigned int CAlgoControl::Post(uint32_t id, void* block, uint32_t length, void* reply, uint32_t replyLength) {
  // Sends one command to the filter's task and returns its status. The caller's block is copied,
  // and the answer comes back in the same space: a command that returns data needs a block long
  // enough for that answer, even if it has little to send.
  if (length > yombleMsg::kCmdArgs || (length && !block)) return kYombleFail;
  // Negative codes are the framework's own (end, stop, bindings...): never
  // posted as a command of this set.
  if (static_cast<int32_t>(id) < 0) {
    // An id such as 0xFFFFFFFF reads as -1 here. Positive ids beyond the set pass this test and
    // are refused by Execute.
    ALGO_CMD_ERR("unexpted command=%ld", static_cast<long>(static_cast<int32_t>(id)));
    return kAlgoControlRefused;
  }
  // The filter's own task never waits for itself: it runs the command in
  // place (nothing of it can be deferred then).
  if (spawned && KS_inqtask() == TaskId()) {
    CLogger::Assert("ALGO ERR: ", ALGO_CMD_SOURCE, __LINE__, "command=%u posted from the filter's own task",
                    static_cast<unsigned>(id));
    // The command works on a copy, so the caller's block is changed only if it was also passed as
    // the reply.
    uint8_t args[yombleMsg::kCmdArgs] = {};
    if (length) std::memcpy(args, block, length);
    // False, because this path has no mailbox record whose acknowledgement could be held back.
    unsigned int status = Execute(id, args, length, false);
    // The reply gets the shorter of the two lengths: with a 24-byte block and room for 32, 24
    // bytes are copied and the other 8 stay as they were. The copy is made even when the command
    // was refused.
    if (reply && replyLength) std::memcpy(reply, args, replyLength < length ? replyLength : length);
    return status;
  }
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), static_cast<int32_t>(id), length);
  if (length) std::memcpy(record.msg.cmd.args, block, length);
  // This field carries the command's status back from CmdProcessor. Clearing it keeps a leftover
  // value from being returned as one.
  record.msg.reserved = 0;
  unsigned int r = Cmd(&record, -1);
  // A transport failure is returned in place of a status, and the reply is then left unwritten.
  // The status is meaningful only if the record made the round trip.
  if (r != 0) return r;
  if (reply && replyLength) std::memcpy(reply, record.msg.cmd.args, replyLength < length ? replyLength : length);
  return record.msg.reserved;
}

unsigned int CAlgoControl::DownstreamInit(unsigned long ch, IAlgoControlFlow* video, IAlgoControlFlow* still,
                                          void* client) {
  // The head with the channel comes first, as Execute reads the channel word from the start of the
  // block.
  sAlgoCmdDownstreamInit a{{ch, 1}, reinterpret_cast<uintptr_t>(video), reinterpret_cast<uintptr_t>(still),
                           reinterpret_cast<uintptr_t>(client)};
  return Post(kAlgoCmdDownstreamInit, &a, sizeof a);
}

unsigned int CAlgoControl::ComponentEnable(unsigned long ch, int component, bool enable, bool flag) {
  sAlgoCmdComponentEnable a{{ch, flag}, component, enable, {}};
  return Post(kAlgoCmdComponentEnable, &a, sizeof a);
}

unsigned int CAlgoControl::ComponentRegionSet(unsigned long ch, int component, sBTRect const* rect, bool flag) {
  // Tested here because the rectangle is copied into the block on the next line.
  if (!rect) return kAlgoControlRefused;
  sAlgoCmdComponentRegion a{{ch, flag}, component, 0, *rect};
  return Post(kAlgoCmdComponentRegionSet, &a, sizeof a);
}

unsigned int CAlgoControl::StatEnable(unsigned long ch, uint8_t unit, bool on) {
  sAlgoCmdStatEnable a{{ch, 1}, unit, on, {}};
  return Post(kAlgoCmdStatEnable, &a, sizeof a);
}

// The caller may be held up for a while: its answer comes after the frame's last statistics, or as
// a refusal when the wait in GoWaitStart runs out, or with the stop of the channel.
unsigned int CAlgoControl::ReProcessingGo(unsigned long ch) {
  sAlgoCmdHead a{ch, 1};
  return Post(kAlgoCmdReProcessingGo, &a, sizeof a);
}

unsigned int CAlgoControl::FDSuspend(bool on) {
  // The channel in the head is just filler: the row for this command is not per channel, so it is
  // not checked.
  sAlgoCmdFlag a{{0, 1}, on, {}};
  return Post(kAlgoCmdFDSuspend, &a, sizeof a);
}

unsigned int CAlgoControl::WaitOutputStreamChangeReady(unsigned long ch) {
  sAlgoCmdHead a{ch, 1};
  return Post(kAlgoCmdWaitOutputStreamChangeReady, &a, sizeof a);
}

unsigned int CAlgoControl::Reset(unsigned long ch) {
  sAlgoCmdHead a{ch, 1};
  return Post(kAlgoCmdReset, &a, sizeof a);
}

// Execute comes here for an id inside the set that no row serves. This version refuses it, without
// looking at the arguments, whose length has not been checked.
unsigned int CAlgoControl::GenerationCmd(uint32_t code, uint8_t*, unsigned long) {
  ALGO_CMD_ERR("command=%u is not served by this filter", static_cast<unsigned>(code));
  return kAlgoControlRefused;
}

// Entry point for commands delivered to the task. Its own result is always 0; the handler's status
// goes into the record, where Post picks it up.
unsigned long CAlgoControl::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  // A mailbox record is recognised by its address: the arguments must be the very block inside the
  // current record. For arguments from elsewhere the current record may be missing or belong to
  // another command, so nothing is written to it.
  sCIOObjectCmd* current = CmdCurrent();
  // A record from the mailbox (not a command message from a pipe) may defer.
  bool const fromMailbox = current && current->msg.cmd.args == args;
  unsigned int status = Execute(static_cast<uint32_t>(code), static_cast<uint8_t*>(args), length, fromMailbox);
  // For a deferred command this is the status the caller will see later, unless DeferredCheck
  // overwrites it before the acknowledgement.
  if (fromMailbox) current->msg.reserved = status;
  return 0;
}

// Checks a command and runs its handler. The order is id range, row, block length, then channel:
// each check makes the next one possible, and handlers rely on all of them.
unsigned int CAlgoControl::Execute(uint32_t code, uint8_t* args, unsigned long length, bool mayDefer) {
  if (code >= kAlgoCmdCount) {
    ALGO_CMD_ERR("unexpted command=%ld", static_cast<long>(static_cast<int32_t>(code)));
    return kAlgoControlRefused;
  }
  sCmdRow const* row = CmdRow(code);
  if (!row) return GenerationCmd(code, args, length);
  // A longer block is accepted; only a shorter one is refused. A null block passes only for a row
  // that asks for no bytes.
  if (length < row->minLength || (row->minLength && !args)) {
    ALGO_CMD_ERR("command=%u: argument block of %lu bytes, %u needed", static_cast<unsigned>(code), length,
                 static_cast<unsigned>(row->minLength));
    return kAlgoControlRefused;
  }
  uint64_t channel = 0;
  // A block that is asked for must begin with the 8-byte channel word, also in commands that are
  // not per channel.
  if (row->minLength) std::memcpy(&channel, args, sizeof channel);
  // Compared at 64 bits, before the narrowing below. Where unsigned long has 32 bits, a channel
  // word of 2^32 would otherwise turn into channel 0 and pass.
  if (row->perChannel && channel >= mChannelCount) {
    ALGO_CMD_ERR("command=%u: ch=%llu out of range (%lu channels)", static_cast<unsigned>(code),
                 static_cast<unsigned long long>(channel), mChannelCount);
    return kAlgoControlRefused;
  }
  unsigned long const ch = static_cast<unsigned long>(channel);
  sAlgoControlChDescr* d = row->perChannel ? &mChDescr[ch] : nullptr;
  return row->handler({*this, code, args, ch, d, mayDefer});
}

// Asks the framework to hold back the acknowledgement of the command in hand and notes which one
// it was. There is one code and one channel on record, so a single command can be deferred at a
// time. On false nothing is recorded, and the caller must treat the command as answered normally.
bool CAlgoControl::Defer(uint32_t code, unsigned long ch) {
  CmdDeferringRequest();
  if (!IsDeferring()) return false;
  deferredCode = code;
  deferredChannel = ch;
  return true;
}

// Answers the deferred command if both code and channel match, and otherwise does nothing. Callers
// can therefore report an event without knowing whether anyone waits: with a go deferred on
// channel 1, a call for channel 0 has no effect.
void CAlgoControl::AcknowledgeDeferred(uint32_t code, unsigned long ch) {
  if (deferredCode != code || deferredChannel != ch) return;
  // Cleared before the acknowledgement, so that a second call finds nothing to answer and a
  // following command finds the record free.
  deferredCode = kNone;
  if (mGoDeadline && mGoTimer) KS_stop_timer(mGoTimer);
  mGoDeadline = 0;
  if (code == kAlgoCmdWaitOutputStreamChangeReady && ch < mChannelCount) mChDescr[ch].waitStreamChange = 0;
  CmdAcknowledge();
}

// Only wakes the task. DeferredCheck then asks the flow itself whether the change is still
// pending, so an early or repeated call does no harm.
void CAlgoControl::OutputStreamChangeApplied() { Signal(); }

void CAlgoControl::GoWaitStart() {
  // Zero in mGoDeadline means that no wait is running. The deadline is stored before the timer
  // starts, so the wake-up it causes finds it in place.
  mGoDeadline = KS_inqtime() + kReprocessGoWaitTicks;
  if (mGoTimer) KS_start_timer(mGoTimer, static_cast<TICKS>(kReprocessGoWaitTicks), 0, static_cast<SEMA>(mSignalSema));
}

// Looks through the input and still queues without removing anything. The sent queue is left out,
// as its entries have already been processed. Frames of metadata kind 5 or 6 count, and entries
// without metadata are skipped.
bool CAlgoControl::ReprocessQueued(sAlgoControlChDescr const& d) const {
  for (CMsgQueue const* q : {d.inQueue, d.stillQueue})
    for (unsigned long i = 0; q && i < q->Count(); ++i) {
      sAlgoFrameMeta const* m = Meta(q->PeekByIndex(i));
      if (m && (m->kind == 5 || m->kind == 6)) return true;
    }
  return false;
}

// Decides whether the one deferred command can be answered now. A stop request comes first and
// ends a wait of any kind; then comes the deadline of a go, then a finished stream change. If none
// applies, the command stays deferred for a later call.
void CAlgoControl::DeferredCheck() {
  if (deferredCode != kNone && deferredChannel < mChannelCount && mChDescr[deferredChannel].stopRequested) {
    // A go answered because of a stop must not stay in force for a later frame. The status is left
    // as the handler set it.
    mChDescr[deferredChannel].releaseRequested = 0;
    AcknowledgeDeferred(deferredCode, deferredChannel);
    return;
  }
  if (deferredCode == kAlgoCmdReProcessingGo && deferredChannel < mChannelCount && mGoDeadline &&
      KS_inqtime() >= mGoDeadline) {
    sAlgoControlChDescr& d = mChDescr[deferredChannel];
    // The deadline is used up whatever follows. If a frame is found below, the go has no time
    // limit any more and is answered by that frame's statistics or by a stop.
    mGoDeadline = 0;
    // A reprocessed frame took the go (its statistics answer it) or waits
    // in the queues (it takes it): the go waits for that frame.
    if (!d.releaseRequested || ReprocessQueued(d)) return;
    // The caller is about to be told that the go was refused, so a frame arriving later must hold
    // as usual and not be let through by it.
    d.releaseRequested = 0;
    ALGO_CMD_ERR("ch=%lu: reprocessing go with no reprocessed frame in %lu ticks", deferredChannel,
                 kReprocessGoWaitTicks);
    // Written before the acknowledgement, because after that the caller may read the status and
    // the record may be gone.
    if (sCIOObjectCmd* current = CmdCurrent()) current->msg.reserved = kAlgoControlRefused;
    AcknowledgeDeferred(kAlgoCmdReProcessingGo, deferredChannel);
    return;
  }
  // What remains is the wait for a stream change. A deferred go still inside its time limit leaves
  // here unanswered.
  if (deferredCode != kAlgoCmdWaitOutputStreamChangeReady || deferredChannel >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[deferredChannel];
  // A channel without a video flow has no change to wait for, so its command is answered as well
  // and cannot hang.
  if (!d.hVideoFlow || !d.hVideoFlow->OutputStreamChangePending(deferredChannel))
    AcknowledgeDeferred(kAlgoCmdWaitOutputStreamChangeReady, deferredChannel);
}
