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

namespace {

// The shortest argument block each served command may come in (0: the id
// is not served here).
struct sCmdRow {
  uint32_t id;
  uint32_t minLength;
  bool perChannel;
};
constexpr sCmdRow kCmdRows[] = {
    {kAlgoCmdDownstreamInit, sizeof(sAlgoCmdDownstreamInit), true},
    {kAlgoCmdComponentEnable, sizeof(sAlgoCmdComponentEnable), true},
    {kAlgoCmdComponentRegionSet, sizeof(sAlgoCmdComponentRegion), true},
    {kAlgoCmdComponentRegionSet2, sizeof(sAlgoCmdComponentRegion), true},
    {kAlgoCmdOutputConfig, 0, false},
    {kAlgoCmdRNFBinningModeSet, 0, false},
    {kAlgoCmdAEPixelThresholdSet, 0, false},
    {kAlgoCmdAEWindowSet, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAEWindowGet, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAEWindowEnable, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAFWindowSet, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAFWindowGet, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAFWindowEnable, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAFWindowsSet, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdAWBWindowSet, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAWBWindowGet, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdAWBWindowEnable, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdStatInputSizeConfig, sizeof(sAlgoCmdStatWindow), true},
    {kAlgoCmdStatConfigGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdStatComponentEnable, sizeof(sAlgoCmdStatComponent), true},
    {kAlgoCmdStatComponentRegionSet, sizeof(sAlgoCmdStatComponent), true},
    {kAlgoCmdStatComponentRegionGet, sizeof(sAlgoCmdStatComponent), true},
    {kAlgoCmdStatTileSetup, sizeof(sAlgoCmdStatComponent), true},
    {kAlgoCmdStatTileIntervalSet, sizeof(sAlgoCmdStatComponent), true},
    {kAlgoCmdStatAFTileSetup, sizeof(sAlgoCmdStatComponent), true},
    {kAlgoCmdAFPixelThresholdSet, 0, false},
    {kAlgoCmdAF4FDWindowSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatCropScaleWindowSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFWindow4BracketCaptureSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFFloatingWindowSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAF4FDEnableSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFWindow4BracketCaptureConfigured, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAF4FDSourceSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAF4FDSourceGet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatZoomUpdate, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatDPRConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAWBAEPixelFilterSel, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatTilePixelFilterSel, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatLSCConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdPixelFilterConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatBLCConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatIBLCConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatAFIBLCConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatCSCConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatCSCConfigGet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatCSC2ConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatCSC2ConfigGet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatColorHistConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatColorHistConfigGet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatCSCGammaSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatHist0ConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatHist0ConfigGet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatHist1ConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatHist1ConfigGet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatPixelOutputConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAF2DFilterCoefSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAF2DFilterCoefGet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatThumbnailConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatThumbnailDownsampleSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatLocalhistConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFHorzFiltCoefSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFHorzFiltEnableSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFHorzFiltSumModeSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFHorzFiltThdSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdFPNSConfigSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdFPNSSizeSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatLocalHistMetaDataEnable, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatSlinMemSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdOutputStatsConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatDecimationConfig, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatDecimationClipPreserveSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFBayerYSumModeSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFSumEnableSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFSum2EnableSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFCountValidPixEnableSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFCamYSumModeSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFCamYOutputFunctionSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdAFBayerYOutputFunctionSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatPDPInfoSet, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdRawAvgModeEnable, sizeof(sAlgoCmdStatConfig), true},
    {kAlgoCmdStatEnable, sizeof(sAlgoCmdStatEnable), true},
    {kAlgoCmdReProcessingGo, sizeof(sAlgoCmdHead), true},
    {kAlgoCmdFDSuspend, sizeof(sAlgoCmdFlag), false},
    {kAlgoCmdWaitOutputStreamChangeReady, sizeof(sAlgoCmdHead), true},
    {kAlgoCmdReset, sizeof(sAlgoCmdHead), true},
    {kAlgoCmdPropertyWrite, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdPropertyRead, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdVisionResEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdVisionResCropSet, sizeof(sAlgoCmdVisionCrop), true},
    {kAlgoCmdVisionResSizeSet, sizeof(sAlgoCmdVisionSize), true},
    {kAlgoCmdPDEEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdSuspendAWB, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdSlaveCameraProcessingConfig, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdFocusPixelEnable, sizeof(sAlgoCmdFocusPixel), true},
    {kAlgoCmdRawPDPEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdKeyPointConfigSet, sizeof(sAlgoCmdKeyPoint), true},
    {kAlgoCmdKeyPointEnableSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdKeyPointConfigGet, sizeof(sAlgoCmdKeyPoint), true},
    {kAlgoCmdKeyPointEnableGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdSetMetaDataRequired, sizeof(sAlgoCmdMetaRequired), true},
    {kAlgoCmdManualControlEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdAEMasterSlaveRatioSet, sizeof(sAlgoCmdRatio), true},
    {kAlgoCmdVIOEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdDPCEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdDefectivePixelTableConfig, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdBLCConfig, sizeof(sAlgoCmdBLC), true},
    {kAlgoCmdZeroBiasSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFOptCenterSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFRadiusScaleSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFKnobGainAdaptationEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFKnobGainAdaptationTableSet, sizeof(sAlgoCmdKnobGainTable), true},
    {kAlgoCmdRNFKnobGainAdaptationTableGet, sizeof(sAlgoCmdKnobGainTable), true},
    {kAlgoCmdRNFRadialGainsInit, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdRNFKnobSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFKnobGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdFSCLCropSet, sizeof(sAlgoCmdVisionCrop), true},
    {kAlgoCmdFSCLOutputSizeSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdPDAFSensorSet, sizeof(sAlgoCmdPDAFSensor), true},
    {kAlgoCmdLSParamsCroppedImageSet, sizeof(sAlgoCmdLSCropped), true},
    {kAlgoCmdLensShadingModeSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdSBSEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdDualRsclEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdPDCRawEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdFPCDataEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdTFConfig, sizeof(sAlgoCmdQuad), true},
    {kAlgoCmdBufConfig, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdTFEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdTFTNRAverageEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdTFTNRAverageFrameCountSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdNFKnobSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdNFKnobGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdCNFKnobGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdCNFEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdSubBlockLock, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdGammaMemAccess, sizeof(sAlgoCmdGamma), true},
    {kAlgoCmdCSCCoefficientsSet, sizeof(sAlgoCmdCSCCoeffs), true},
    {kAlgoCmdCSCConfigSet, sizeof(sAlgoCmdCSCConfig), true},
    {kAlgoCmdThumbnailConfigSet, sizeof(sAlgoCmdThumbnail), true},
    {kAlgoCmdThumbnailDownsampleSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLocalHistConfigSet, sizeof(sAlgoCmdQuad), true},
    {kAlgoCmdLTMGridConfig, sizeof(sAlgoCmdQuad), true},
    {kAlgoCmdLTMRGBToneCurveEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLTMCompGainConfig, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLTMProcModeSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdHITHStatConfig, sizeof(sAlgoCmdHITHStat), true},
    {kAlgoCmdClrProcOutputFormatSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdClrProcCropSet, sizeof(sAlgoCmdVisionCrop), true},
    {kAlgoCmdClrProcOutputEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLTMMetaDataConfig, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdCNFKnobSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLuxAdaptationSuspend, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLuxAdaptationResume, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLuxAdaptationTableSet, sizeof(sAlgoCmdLuxTable), true},
    {kAlgoCmdLuxAdaptationTableGet, sizeof(sAlgoCmdLuxTable), true},
    {kAlgoCmdLuxAdaptationInputModeSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLuxAdaptationInputModeGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLuxAdaptationOpModeSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLsParamsFullImageSet, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdFlashLsParamsFullImageSet, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdALSEnableSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdALSCOperationModeSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdALSPolynomialTableSet, sizeof(sAlgoCmdALSPoly), true},
    {kAlgoCmdALSTestPatternSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdALS2ProfileSet, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdALSFastmodeEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdFlashLSCEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFStrengthSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdRNFStrengthGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdHITHBufferSizeGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdHREnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdMBNREnable, sizeof(sAlgoCmdQuad), true},
    {kAlgoCmdMBNRConfig, sizeof(sAlgoCmdQuad), true},
    {kAlgoCmdMBNRConfigGet, sizeof(sAlgoCmdMBNRGet), true},
    {kAlgoCmdSHKnobSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdSHKnobGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdSqrtToneCurveEnable, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLCEKnobSet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdLCEKnobGet, sizeof(sAlgoCmdPair), true},
    {kAlgoCmdMSControlEnable, sizeof(sAlgoCmdPair), false},
    {kAlgoCmdCTFParamSet, sizeof(sAlgoCmdCTFParams), true},
    {kAlgoCmdCTFStopRequest, sizeof(sAlgoCmdHead), true},
    {kAlgoCmdManualControlConfigWB, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdManualControlConfigCCM, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdManualControlConfigGTC, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdManualControlConfigLTM, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdManualControlConfigLTMGTC, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdBracketingTuningSet, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdBracketingTuningGet, sizeof(sAlgoCmdTable), true},
    {kAlgoCmdBESOutputValidRectGet, sizeof(sAlgoCmdGDCQuery), true},
    {kAlgoCmdOutputSizeSet, sizeof(sAlgoCmdOutputSize), true},
    {kAlgoCmdOutputFormatSet, sizeof(sAlgoCmdOutputFormat), true},
    {kAlgoCmdScalerCropSet, sizeof(sAlgoCmdBESCrop), true},
    {kAlgoCmdChromaSampleOffsetSet, sizeof(sAlgoCmdChromaOffset), true},
    {kAlgoCmdZoom1xCropSet, sizeof(sAlgoCmdBESCrop), true},
    {kAlgoCmdVisAlgParamSet, sizeof(sAlgoCmdBESWords), false},
    {kAlgoCmdScalerSharpnessKnobSet, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdScalerSharpnessKnobGet, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdStripProcessingFrameCntGet, sizeof(sAlgoCmdBESWords), false},
    {kAlgoCmdOutputStreamEnable, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdInterleaveSet, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdAuxSclPyrConfig, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdPYRVIOOutputConfig, sizeof(sAlgoCmdPyrVio), true},
    {kAlgoCmdTileGDCEnable, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdTileGDCStrengthSet, sizeof(sAlgoCmdGDCStrength), true},
    {kAlgoCmdMaxGDCStrengthGet, sizeof(sAlgoCmdGDCQuery), true},
    {kAlgoCmdAuxSclCascadeEnable, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdYUVReplayEnable, sizeof(sAlgoCmdBESWords), true},
    {kAlgoCmdMaxInputTileLinesGet, sizeof(sAlgoCmdBESWords), true},
};

sCmdRow const* CmdRow(uint32_t id) {
  for (sCmdRow const& r : kCmdRows)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

constexpr uint8_t CAlgoControl::kPassCount[];
constexpr uint8_t CAlgoControl::kStepCount[];

// --- Construction ---------------------------------------------------------------

CAlgoControl::CAlgoControl(char const* name, CObject* parent, int priority, unsigned long queueDepth,
                           unsigned long channelCount)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, kAlgoInPorts, 1, kAlgoPinsPerPort,
                   kAlgoOutPins, kAlgoPoolsPerPort),
      mQueueDepth(queueDepth ? queueDepth : 1),
      mChannelCount(channelCount < kMaxChannels ? channelCount : kMaxChannels) {
  bool ok = channelCount > 0 && channelCount <= kMaxChannels && InputCount() != 0;
  mEntryPool = new CPool(static_cast<int>(mQueueDepth * mChannelCount * 3), CMsgQueue::kEntrySize, 8);
  mChDescr = static_cast<sAlgoControlChDescr*>(_yombleCalloc(mChannelCount ? mChannelCount : 1, sizeof(sAlgoControlChDescr)));
  for (unsigned k = 0; k < 2; ++k) {
    mPendingOut[k] = new CMsgQueue(mEntryPool, this, mQueueDepth * mChannelCount);
    mOrderFifo[k] = new CFifo(mQueueDepth * mChannelCount * 2);
  }
  ok = ok && mEntryPool && mEntryPool->Capacity() && mChDescr && mPendingOut[0] && mPendingOut[1] && mOrderFifo[0] &&
       mOrderFifo[1];
  // Processed entries of every pass and step of the frames in flight wait in
  // the sent queue for their statistics.
  unsigned long const sentDepth = mQueueDepth * 4 * 9;
  for (unsigned long ch = 0; ok && ch < mChannelCount; ++ch) {
    sAlgoControlChDescr& d = mChDescr[ch];
    d.pOwner = this;
    d.channel = ch;
    char fsmName[CObject::kNameSize];
    std::snprintf(fsmName, sizeof fsmName, "%sFSMCh%lu", Name(), ch);
    d.fsm = CFSM::instance ? CFSM::instance->Create(channelFSMDefinition, fsmName, &d, ChStopped, kFsmQueue, 0, 10)
                           : nullptr;
    char luxName[CObject::kNameSize];
    d.hLuxCtrl = new CLuxAdaptiveController(NameAppend(luxName, "LUX_CTRL"), this);
    d.inQueue = new CMsgQueue(mEntryPool, this, mQueueDepth);
    d.sentQueue = new CMsgQueue(mEntryPool, this, sentDepth);
    d.stillQueue = new CMsgQueue(mEntryPool, this, mQueueDepth);
    for (unsigned s = 0; s < 2; ++s) d.stat[s].header = static_cast<uint8_t*>(_yombleCalloc(1, kStatHeaderSize));
    ok = d.fsm && d.hLuxCtrl && d.inQueue && d.sentQueue && d.stillQueue && d.stat[0].header && d.stat[1].header;
    if (ok) CAlgoControl::ParamReset(ch);
  }
  if (ok) {
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const statSize[1] = {kStatHeaderSize}, ltmSize[1] = {35328}, warpSize[1] = {1728};
    char poolName[CObject::kNameSize];
    mStatHeaderPool = new CBufferPoolStatic(NameAppend(poolName, "StatHeader"), this, mChannelCount * mQueueDepth, 1,
                                            statSize, align, stride);
    mLTMAuxPool = new CBufferPoolStatic(NameAppend(poolName, "LTMAux"), this, 2 * mChannelCount, 1, ltmSize, align,
                                        stride);
    mWarperPool = new CBufferPoolStatic(NameAppend(poolName, "WarperM3Buf"), this, 20, 1, warpSize, align, stride);
    ok = mStatHeaderPool && mLTMAuxPool && mWarperPool;
  }
  if (ok && CSemaphorePool::instance && CSignalPool::instance && CSignalPool::instance->Acquire()) {
    mSignalSema = CSemaphorePool::instance->ObjectAcquire();
    if (mSignalSema) {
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
  ready = ok;
}

CAlgoControl::~CAlgoControl() {
  Release(mHeldHostMeta);
  for (unsigned long ch = 0; mChDescr && ch < mChannelCount; ++ch) {
    sAlgoControlChDescr& d = mChDescr[ch];
    for (CMsgQueue* q : {d.inQueue, d.stillQueue, d.sentQueue})
      if (q)
        while (sAlgoEntry* e = q->Get(nullptr)) BuffRefFree(e);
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
  delete mEntryPool;
  _yombleFree(mChDescr);
  mChDescr = nullptr;
  delete mStatHeaderPool;
  delete mLTMAuxPool;
  delete mWarperPool;
}

int CAlgoControl::ChannelState(unsigned long ch) const {
  return ch < mChannelCount && mChDescr[ch].fsm ? CFSM::Get(mChDescr[ch].fsm) : -1;
}

// --- Flat index ---------------------------------------------------------------

unsigned long CAlgoControl::InputIndexGet(unsigned long ch, unsigned long port, unsigned long pin) {
  return (ch + mChannelCount * port) * kAlgoPinsPerPort + pin;
}

unsigned long CAlgoControl::InputChannelGet(unsigned long index) {
  if (!mChannelCount) return 0;
  return target::Mod(target::Div(index, kAlgoPinsPerPort), mChannelCount);
}

unsigned long CAlgoControl::InputPortGet(unsigned long index) {
  if (!mChannelCount) return 0;
  return target::Div(target::Div(index, kAlgoPinsPerPort), mChannelCount);
}

// --- Channel start and stop -------------------------------------------------------

unsigned int CAlgoControl::ChannelStart(unsigned long ch) {
  if (ch >= mChannelCount) return kYombleFail;
  InputsEnable(InputIndexGet(ch, 0, 0), kAlgoPinsPerPort, true);
  uint64_t const args[3] = {ch, InputIndexGet(ch, 1, 0), kAlgoPinsPerPort};
  return CmdPost(eCIOObjectCmdChannelStart, args, 3, -1);
}

unsigned int CAlgoControl::ChannelStop(unsigned long ch, int timeout) {
  if (ch >= mChannelCount) return kYombleFail;
  InputsEnable(InputIndexGet(ch, 0, 0), kAlgoPinsPerPort, false);
  // A command of the channel deferred for a frame or a stream change holds
  // the mailbox: the task answers it on its signal first, so the stop gets in.
  mChDescr[ch].stopRequested = 1;
  Signal();
  uint64_t const args[3] = {ch, InputIndexGet(ch, 1, 0), kAlgoPinsPerPort};
  unsigned int r = CmdPost(eCIOObjectCmdChannelStop, args, 3, timeout);
  mChDescr[ch].stopRequested = 0;
  if (r != 0) {
    ALGO_WRN("%s [ch %zu]: ChannelStop timed out!", Name(), static_cast<size_t>(ch));
    Info(CLogger::Print);
  }
  return r;
}

void CAlgoControl::ChannelStarted(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  d.sentVideo = d.sentStill = 0;
  PostEvent(&d, EV_CH_START);
  d.started = 1;
}

void CAlgoControl::ChannelStopped(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  if (ChannelState(ch) == ChWaitingResource)
    ALGO_WRN("ch %zu Unexpected stop invoked while waiting for resource", static_cast<size_t>(ch));
  PostEvent(&d, EV_CH_STOP);
  d.started = 0;
  StatsParamReset(ch);
  d.releaseRequested = 0;
  d.stopRequested = 0;
}

// --- Defaults --------------------------------------------------------------------

void CAlgoControl::ParamReset(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  WorkReset(d);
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
  StatsParamReset(ch);
}

void CAlgoControl::WorkReset(sAlgoControlChDescr& d) {
  d.resourceHeld = 0;
  d.ispReqId = kNone;
  Release(d.mp.held);
  d.mp = {};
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
    mChDescr[ch].stat[s].faceSrcChannel = ch;
    ResetDecimationSetting(ch, s);
  }
}

void CAlgoControl::ResetDecimationSetting(unsigned long ch, unsigned set) {
  if (ch >= mChannelCount || set >= 3) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  s.sx = s.sy = 0;
  s.reqDecimX = s.reqDecimY = 0;
  s.decimChanged = 1;
  s.preIspCrop = {};
  for (sBTRect& r : s.aeAwbWindows) r = {};
  for (sBTRect& r : s.afWindows) r = {};
  for (sBTRect& r : s.componentRegions) r = {};
  s.tileIntervalX = s.tileIntervalY = 0;
  s.cropScale = {0, 0, s.inputW, s.inputH};
}

void CAlgoControl::SetMultiPassDataDependency() {
  std::memset(mDataDep, 0, sizeof mDataDep);
  // Bit 0 local tone mapping, bit 1 white-balance metadata, bit 3 tone curve.
  mDataDep[2][1] = 2;
  mDataDep[2][2] = 1;
  mDataDep[2][3] = 8;
  mDataDep[3][2] = 1;
  mDataDep[4][2] = 1;
}

void CAlgoControl::TraceLevelsUpdate(sAlgoControlChDescr* d) {
  // Topics in level order: multiPass, stillCap, awbreflow, cmd, io, gdc,
  // depth, negStats; their mask bits: 1, 0, 6, 2, 3, 4, 5, 7.
  static constexpr unsigned kBit[8] = {1, 0, 6, 2, 3, 4, 5, 7};
  bool const sequence = d && (d->mp.going || d->ms.going);
  for (unsigned i = 0; i < 8; ++i) {
    bool on = mTraceMask >> kBit[i] & 1;
    if (i == 0) on = on && sequence;
    if (i == 1) on = on && d && (d->isStill || d->mp.going);
    mTraceLevel[i] = on ? (i == 7 ? 255 : 200) : dbgLevel;
  }
}

// --- Helpers ----------------------------------------------------------------------

sAlgoFrameMeta* CAlgoControl::Meta(sAlgoEntry const* e) {
  if (!e || e->ref.count < 2) return nullptr;
  return MetaDataStage<sAlgoFrameMeta>(e->ref.buffers[1]);
}

sFrameExtraInfo* CAlgoControl::FrameExtra(sAlgoEntry* e) {
  return e && e->ref.extraSize >= sizeof(sFrameExtraInfo) ? reinterpret_cast<sFrameExtraInfo*>(e->ref.extra) : nullptr;
}

sAlgoControlProcessedFrame* CAlgoControl::Processed(sAlgoEntry* e) {
  return e && e->ref.extraSize >= sizeof(sAlgoControlProcessedFrame)
             ? reinterpret_cast<sAlgoControlProcessedFrame*>(e->ref.extra)
             : nullptr;
}

void CAlgoControl::Retain(CBuffer* b) {
  if (b) b->Retain(false, false);
}

void CAlgoControl::Release(CBuffer*& b) {
  if (b) b->Release(false, false);
  b = nullptr;
}

void CAlgoControl::ReleaseAll(unsigned long count, CBuffer** buffers) {
  for (unsigned long i = 0; buffers && i < count && i < yombleMsg::kBuffers; ++i) Release(buffers[i]);
}

void CAlgoControl::BuffRefFree(sAlgoEntry const* e) {
  if (!e || e->type != eCListMsgBuffRef) return;
  auto* entry = const_cast<sAlgoEntry*>(e);
  for (unsigned long i = 0; i < entry->ref.count && i < CMsgQueue::kBuffers; ++i) Release(entry->ref.buffers[i]);
  mEntryPool->Return(entry);
}

void CAlgoControl::PostEvent(sAlgoControlChDescr* d, int event) {
  if (d && d->fsm) CFSM::PostCallback(d->fsm, event, nullptr);
}

void CAlgoControl::Signal() {
  if (mSignalSema) KS_signal(mSignalSema);
}

int CAlgoControl::Info() const {
  tOutputter out = Outputter();
  int n = CMultiFilter::Info();
  for (unsigned long ch = 0; ch < mChannelCount; ++ch) {
    sAlgoControlChDescr const& d = mChDescr[ch];
    n += out("  ch %lu: state %d in %lu still %lu sent %lu received %llu dropped %llu\n", ch, ChannelState(ch),
             d.inQueue ? d.inQueue->Count() : 0ul, d.stillQueue ? d.stillQueue->Count() : 0ul,
             d.sentQueue ? d.sentQueue->Count() : 0ul, static_cast<unsigned long long>(d.bufRecvd),
             static_cast<unsigned long long>(d.frameDropped + d.handoffDropped));
  }
  return n;
}

// --- Command transport ----------------------------------------------------------

unsigned int CAlgoControl::Post(uint32_t id, void* block, uint32_t length, void* reply, uint32_t replyLength) {
  if (length > yombleMsg::kCmdArgs || (length && !block)) return kYombleFail;
  // Negative codes are the framework's own (end, stop, bindings...): never
  // posted as a command of this set.
  if (static_cast<int32_t>(id) < 0) {
    ALGO_CMD_ERR("unexpted command=%ld", static_cast<long>(static_cast<int32_t>(id)));
    return kAlgoControlRefused;
  }
  // The filter's own task never waits for itself: it runs the command in
  // place (nothing of it can be deferred then).
  if (spawned && KS_inqtask() == TaskId()) {
    CLogger::Assert("ALGO ERR: ", ALGO_CMD_SOURCE, __LINE__, "command=%u posted from the filter's own task",
                    static_cast<unsigned>(id));
    uint8_t args[yombleMsg::kCmdArgs] = {};
    if (length) std::memcpy(args, block, length);
    unsigned int status = Execute(id, args, length, false);
    if (reply && replyLength) std::memcpy(reply, args, replyLength < length ? replyLength : length);
    return status;
  }
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), static_cast<int32_t>(id), length);
  if (length) std::memcpy(record.msg.cmd.args, block, length);
  record.msg.reserved = 0;
  unsigned int r = Cmd(&record, -1);
  if (r != 0) return r;
  if (reply && replyLength) std::memcpy(reply, record.msg.cmd.args, replyLength < length ? replyLength : length);
  return record.msg.reserved;
}

unsigned int CAlgoControl::DownstreamInit(unsigned long ch, IAlgoControlFlow* video, IAlgoControlFlow* still,
                                          void* client) {
  sAlgoCmdDownstreamInit a{{ch, 1}, reinterpret_cast<uintptr_t>(video), reinterpret_cast<uintptr_t>(still),
                           reinterpret_cast<uintptr_t>(client)};
  return Post(kAlgoCmdDownstreamInit, &a, sizeof a);
}

unsigned int CAlgoControl::ComponentEnable(unsigned long ch, int component, bool enable, bool flag) {
  sAlgoCmdComponentEnable a{{ch, flag}, component, enable, {}};
  return Post(kAlgoCmdComponentEnable, &a, sizeof a);
}

unsigned int CAlgoControl::ComponentRegionSet(unsigned long ch, int component, sBTRect const* rect, bool flag) {
  if (!rect) return kAlgoControlRefused;
  sAlgoCmdComponentRegion a{{ch, flag}, component, 0, *rect};
  return Post(kAlgoCmdComponentRegionSet, &a, sizeof a);
}

unsigned int CAlgoControl::StatEnable(unsigned long ch, uint8_t unit, bool on) {
  sAlgoCmdStatEnable a{{ch, 1}, unit, on, {}};
  return Post(kAlgoCmdStatEnable, &a, sizeof a);
}

unsigned int CAlgoControl::ReProcessingGo(unsigned long ch) {
  sAlgoCmdHead a{ch, 1};
  return Post(kAlgoCmdReProcessingGo, &a, sizeof a);
}

unsigned int CAlgoControl::FDSuspend(bool on) {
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

unsigned int CAlgoControl::GenerationCmd(uint32_t code, uint8_t*, unsigned long) {
  ALGO_CMD_ERR("command=%u is not served by this filter", static_cast<unsigned>(code));
  return kAlgoControlRefused;
}

unsigned long CAlgoControl::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  sCIOObjectCmd* current = CmdCurrent();
  // A record from the mailbox (not a command message from a pipe) may defer.
  bool const fromMailbox = current && current->msg.cmd.args == args;
  unsigned int status = Execute(static_cast<uint32_t>(code), static_cast<uint8_t*>(args), length, fromMailbox);
  if (fromMailbox) current->msg.reserved = status;
  return 0;
}

unsigned int CAlgoControl::Execute(uint32_t code, uint8_t* args, unsigned long length, bool mayDefer) {
  if (code >= kAlgoCmdCount) {
    ALGO_CMD_ERR("unexpted command=%ld", static_cast<long>(static_cast<int32_t>(code)));
    return kAlgoControlRefused;
  }
  sCmdRow const* row = CmdRow(code);
  if (!row) return GenerationCmd(code, args, length);
  if (length < row->minLength || (row->minLength && !args)) {
    ALGO_CMD_ERR("command=%u: argument block of %lu bytes, %u needed", static_cast<unsigned>(code), length,
                 static_cast<unsigned>(row->minLength));
    return kAlgoControlRefused;
  }
  uint64_t channel = 0;
  if (row->minLength) std::memcpy(&channel, args, sizeof channel);
  if (row->perChannel && channel >= mChannelCount) {
    ALGO_CMD_ERR("command=%u: ch=%llu out of range (%lu channels)", static_cast<unsigned>(code),
                 static_cast<unsigned long long>(channel), mChannelCount);
    return kAlgoControlRefused;
  }
  unsigned long const ch = static_cast<unsigned long>(channel);
  sAlgoControlChDescr* d = row->perChannel ? &mChDescr[ch] : nullptr;
  switch (code) {
    case kAlgoCmdDownstreamInit: {
      sAlgoCmdDownstreamInit a;
      std::memcpy(&a, args, sizeof a);
      d->hVideoFlow = reinterpret_cast<IAlgoControlFlow*>(static_cast<uintptr_t>(a.video));
      d->hStillFlow = reinterpret_cast<IAlgoControlFlow*>(static_cast<uintptr_t>(a.still));
      d->engineClient = reinterpret_cast<void*>(static_cast<uintptr_t>(a.client));
      // A second initialisation keeps the drivers the first one made.
      if (!d->driversCreated) {
        CreateHWDriver(ch);
        d->driversCreated = 1;
      }
      // The trace point of the channel's drivers, to the profiler and the host.
      {
        constexpr uint32_t kHWDriverCreated = 271;
        char const* name = GetString_eKTraceEventLog(kHWDriverCreated);
        if (CTimeProfiler* profiler = CTimeProfiler::instance)
          profiler->Profiling(name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
        if (CRPCClient* rpc = CRPCClient::instance)
          rpc->TracePost2Host(8, 8, kHWDriverCreated, static_cast<uint32_t>(KS_inqtask()), 0, 0);
      }
      ProcessingPipeInit(ch);
      return 0;
    }
    case kAlgoCmdComponentEnable: {
      sAlgoCmdComponentEnable a;
      std::memcpy(&a, args, sizeof a);
      EnableComponent(ch, a.component, a.enable != 0);
      return 0;
    }
    case kAlgoCmdComponentRegionSet:
    case kAlgoCmdComponentRegionSet2: {
      sAlgoCmdComponentRegion a;
      std::memcpy(&a, args, sizeof a);
      SetComponentRegion(ch, a.component, &a.rect);
      return 0;
    }
    case kAlgoCmdOutputConfig:
    case kAlgoCmdRNFBinningModeSet:
    case kAlgoCmdAEPixelThresholdSet:
    case kAlgoCmdAFPixelThresholdSet:
      return 0;
    case kAlgoCmdAEWindowSet:
    case kAlgoCmdAEWindowGet:
    case kAlgoCmdAEWindowEnable:
    case kAlgoCmdAFWindowSet:
    case kAlgoCmdAFWindowGet:
    case kAlgoCmdAFWindowEnable:
    case kAlgoCmdAFWindowsSet:
    case kAlgoCmdAWBWindowSet:
    case kAlgoCmdAWBWindowGet:
    case kAlgoCmdAWBWindowEnable:
    case kAlgoCmdStatInputSizeConfig:
    case kAlgoCmdStatConfigGet:
      return StatWindowCmd(code, args, ch, d);
    case kAlgoCmdStatComponentEnable:
    case kAlgoCmdStatComponentRegionSet:
    case kAlgoCmdStatComponentRegionGet:
    case kAlgoCmdStatTileSetup:
    case kAlgoCmdStatTileIntervalSet:
    case kAlgoCmdStatAFTileSetup:
      return StatComponentCmd(code, args, ch, d);
    case kAlgoCmdStatDPRConfig:
    case kAlgoCmdAWBAEPixelFilterSel:
    case kAlgoCmdStatTilePixelFilterSel:
    case kAlgoCmdStatLSCConfig:
    case kAlgoCmdPixelFilterConfig:
    case kAlgoCmdStatBLCConfig:
    case kAlgoCmdStatIBLCConfig:
    case kAlgoCmdStatAFIBLCConfig:
    case kAlgoCmdStatCSCConfigSet:
    case kAlgoCmdStatCSCConfigGet:
    case kAlgoCmdStatCSC2ConfigSet:
    case kAlgoCmdStatCSC2ConfigGet:
    case kAlgoCmdStatColorHistConfigSet:
    case kAlgoCmdStatColorHistConfigGet:
    case kAlgoCmdStatCSCGammaSet:
    case kAlgoCmdStatHist0ConfigSet:
    case kAlgoCmdStatHist0ConfigGet:
    case kAlgoCmdStatHist1ConfigSet:
    case kAlgoCmdStatHist1ConfigGet:
    case kAlgoCmdStatPixelOutputConfig:
    case kAlgoCmdAF2DFilterCoefSet:
    case kAlgoCmdAF2DFilterCoefGet:
    case kAlgoCmdStatThumbnailConfigSet:
    case kAlgoCmdStatThumbnailDownsampleSet:
    case kAlgoCmdStatLocalhistConfigSet:
    case kAlgoCmdAFHorzFiltCoefSet:
    case kAlgoCmdAFHorzFiltEnableSet:
    case kAlgoCmdAFHorzFiltSumModeSet:
    case kAlgoCmdAFHorzFiltThdSet:
    case kAlgoCmdFPNSConfigSet:
    case kAlgoCmdFPNSSizeSet:
    case kAlgoCmdStatLocalHistMetaDataEnable:
    case kAlgoCmdStatSlinMemSet:
    case kAlgoCmdOutputStatsConfig:
    case kAlgoCmdStatDecimationConfig:
    case kAlgoCmdStatDecimationClipPreserveSet:
    case kAlgoCmdAFBayerYSumModeSet:
    case kAlgoCmdAFSumEnableSet:
    case kAlgoCmdAFSum2EnableSet:
    case kAlgoCmdAFCountValidPixEnableSet:
    case kAlgoCmdAFCamYSumModeSet:
    case kAlgoCmdAFCamYOutputFunctionSet:
    case kAlgoCmdAFBayerYOutputFunctionSet:
    case kAlgoCmdStatPDPInfoSet:
    case kAlgoCmdRawAvgModeEnable:
      return StatConfigCmd(code, args, ch, d);
    case kAlgoCmdAF4FDWindowSet:
    case kAlgoCmdStatCropScaleWindowSet:
    case kAlgoCmdAFWindow4BracketCaptureSet:
    case kAlgoCmdAFFloatingWindowSet:
    case kAlgoCmdAF4FDEnableSet:
    case kAlgoCmdAFWindow4BracketCaptureConfigured:
    case kAlgoCmdAF4FDSourceSet:
    case kAlgoCmdAF4FDSourceGet:
      return StatFocusWindowCmd(code, args, ch, d);
    case kAlgoCmdStatZoomUpdate:
      return StatZoomUpdateCmd(args, ch, d);
    case kAlgoCmdStatEnable: {
      sAlgoCmdStatEnable a;
      std::memcpy(&a, args, sizeof a);
      if (a.unit >= 3) {
        ALGO_CMD_ERR("ch=%lu: statistics set %u out of range", ch, static_cast<unsigned>(a.unit));
        return kAlgoControlRefused;
      }
      d->stat[a.unit].statEnable = a.on != 0;
      StatEnableSet(ch, a.unit, a.on != 0);
      return 0;
    }
    case kAlgoCmdReProcessingGo:
      if (!d->started) {
        ALGO_CMD_ERR("ch=%lu: reprocessing go on a stopped channel", ch);
        return kAlgoControlRefused;
      }
      if (ChannelState(ch) == ChWaitingRelease) {
        // The acknowledgement waits for the frame's last statistics.
        if (mayDefer) Defer(code, ch);
        PostEvent(d, EV_CH_RELEASE);
      } else {
        // The go came before the frame reached its hold: the hold becomes a
        // plain output when it comes, and the go is answered after the
        // frame's last statistics, or by the channel's stop.
        d->releaseRequested = 1;
        if (mayDefer) Defer(code, ch);
      }
      return 0;
    case kAlgoCmdFDSuspend: {
      sAlgoCmdFlag a;
      std::memcpy(&a, args, sizeof a);
      fdSuspended = a.on != 0;
      return 0;
    }
    case kAlgoCmdWaitOutputStreamChangeReady:
      if (d->hVideoFlow && d->hVideoFlow->OutputStreamChangePending(ch) && mayDefer && Defer(code, ch))
        d->waitStreamChange = 1;
      return 0;
    case kAlgoCmdReset:
      ParamReset(ch);
      return 0;
    default:
      if (code >= kAlgoCmdBESOutputValidRectGet && code <= kAlgoCmdMaxInputTileLinesGet)
        return BESCmd(code, args, ch, d);
      return GeneralCmd(code, args, ch, d);
  }
}

bool CAlgoControl::Defer(uint32_t code, unsigned long ch) {
  CmdDeferringRequest();
  if (!IsDeferring()) return false;
  deferredCode = code;
  deferredChannel = ch;
  return true;
}

void CAlgoControl::AcknowledgeDeferred(uint32_t code, unsigned long ch) {
  if (deferredCode != code || deferredChannel != ch) return;
  deferredCode = kNone;
  if (code == kAlgoCmdWaitOutputStreamChangeReady && ch < mChannelCount) mChDescr[ch].waitStreamChange = 0;
  CmdAcknowledge();
}

void CAlgoControl::OutputStreamChangeApplied() { Signal(); }

void CAlgoControl::DeferredCheck() {
  if (deferredCode != kNone && deferredChannel < mChannelCount && mChDescr[deferredChannel].stopRequested) {
    mChDescr[deferredChannel].releaseRequested = 0;
    AcknowledgeDeferred(deferredCode, deferredChannel);
    return;
  }
  if (deferredCode != kAlgoCmdWaitOutputStreamChangeReady || deferredChannel >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[deferredChannel];
  if (!d.hVideoFlow || !d.hVideoFlow->OutputStreamChangePending(deferredChannel))
    AcknowledgeDeferred(kAlgoCmdWaitOutputStreamChangeReady, deferredChannel);
}
