// The flow graph's base: what every channel has (the capture's outputs,
// the 3A feedback pipes and metadata pools), the 3A loop round the
// capture, the getters, the channel reset.
#include <initializer_list>

#include "camera/image_flow.h"
#include "camera/algo_control_wendo.h"
#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
#include "camera/awb_filter.h"
#include "camera/pdaf_filter.h"
#include "camera/af_filter.h"
#include "camera/sync_sink_filter.h"
#include "camera/lsc_filter.h"
#include "camera/time_machine_filter.h"
#include "camera/tone_curve.h"
#include "camera/dpc_filter.h"
#include "camera/ltm_filter.h"
#include "camera/depth_hist.h"

#include <cstdio>
#include <cstring>

#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "camera/trace_mark.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/time_profiler.h"

// One lock shared by all graph objects, with 0 meaning not yet acquired. It guards the set-up
// count and the pools that channels share, so code that makes or deletes those pools must hold it.
long CImageFlow::mutex = 0;
// Raised at the end of a channel's set-up and lowered in its tear-down. When it falls to zero the
// tear-down deletes the pools the channels shared, and the destructor gives the lock back only at
// zero.
int CImageFlow::channelSetupCnt = 0;
int CImageFlow::fdActiveCnt = 0;
CBufferPoolStatic* CImageFlow::fdMapPool = nullptr;
void* CImageFlow::pFDMapMem = nullptr;

// Length of the pool pointer array of a filter slot, with 0 meaning the slot has no such array.
// SlotAlloc, SlotFree and PoolEntry take their bounds from here, so a set-up step that writes a
// higher index needs a larger number first. The capture's binding loop, for instance, runs over
// pools 0 to 10 and needs 11 entries.
unsigned long const CImageFlow::kPoolEntries[FILTER_SLOTS] = {11, 1, 1, 2, 1, 3, 1, 1, 1, 1, 1, 2, 12, 0, 3,
                                                              28, 0, 28, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 1, 0};
// The same for pipes: the capture's binding loop runs over outputs 0 to 13 and therefore needs 14
// entries.
unsigned long const CImageFlow::kPipeEntries[FILTER_SLOTS] = {14, 1, 2, 2, 1, 8, 2, 1, 1, 2, 1, 7, 7, 0, 3,
                                                              7, 0, 7, 18, 2, 3, 1, 2, 2, 2, 1, 1, 0, 1, 1};

// A running total that the set-up methods compare before and after their work. Helpers can then
// carry on after a failed allocation, and the caller still learns that something is missing.
unsigned long CImageFlow::checkFailures = 0;

// Returns its condition so that a caller can test and report in one expression. A failure is
// counted before the assertion is logged, and the caller decides whether to go on.
bool CImageFlow::Check(bool ok, char const* text) {
  if (ok) return true;
  ++checkFailures;
  CLogger::Assert("ASSERT: ", nullptr, 0, "%s", text);
  return false;
}

bool CImageFlow::traceEcho = false;

void CImageFlow::TracePoint(uint32_t id) {
  KTraceMark(id);
  if (traceEcho) CLogger::Print("[Flow] %s\n", KTraceLabel(id));
}

// The range test comes before the table lookup, so the index stays within 0 to 7. Chip 5 reads
// entry 0 and gets 4136, chip 6 reads entry 1 and gets 0, and chip 13 fails the test and gets 0.
uint32_t CImageFlow::DpcPoolSize(uint32_t chip) {
  static constexpr uint32_t kSizes[8] = {4136, 0, 0, 0, 4136, 4136, 4136, 4136};
  return chip >= 5 && chip <= 12 ? kSizes[chip - 5] : 0;
}

// The channel count is clamped to kMaxChannels, and later loops and bounds tests use the clamped
// member, not the argument.
CImageFlow::CImageFlow(char const* name, CObject* parent, int priority_, CBufferPoolDynamicManagerSynch* poolManager,
                       unsigned long channels)
    : CObject(name, parent), channelCount(channels > kMaxChannels ? kMaxChannels : channels), priority(priority_) {
  char sinkName[32];
  NameAppend(sinkName, "Sink");
  sink = new CSyncSinkFilter(sinkName, this, priority, channelCount, poolManager);
  Check(sink != nullptr, "sink != 0");
  chDescr = HeapNew<sImageFlowChannel>(channelCount);
  // The first graph built while the resource pool exists acquires the lock; later ones find it
  // non-zero and reuse it.
  if (!mutex && CResourcePool::instance) {
    mutex = CResourcePool::instance->ObjectAcquire();
    if (mutex) KS_defres(static_cast<RESOURCE>(mutex), 1);
  }
}

// A derived destructor has run by now. The newest graph's destructor has already deleted the time
// machine and set the pointer to null, which makes this delete a no-op there.
CImageFlow::~CImageFlow() {
  delete timeMachine;
  timeMachine = nullptr;
  delete sink;
  // The lock is static and may still be needed by a channel that is set up, so it is returned only
  // when the shared count is zero. Clearing it lets a later graph acquire a new one.
  if (channelSetupCnt == 0 && mutex && CResourcePool::instance) {
    CResourcePool::instance->Return(mutex);
    mutex = 0;
  }
  HeapDelete(chDescr);
}

// The pipe is named from the suffix and the channel number. It is returned even when it is not
// ready: the failure is recorded through Check, and the caller stores the pointer so that the
// tear-down can delete it.
CPipe* CImageFlow::PipeMake(char const* suffix, unsigned long ch, int entries) {
  char pipeName[32];
  NameAppend(pipeName, suffix, static_cast<int>(ch));
  auto* pipe = new CPipe(pipeName, this, entries);
  Check(pipe != nullptr && pipe->Ready(), suffix);
  return pipe;
}

// Makes a pool with one plane per buffer. As with PipeMake, a pool that came out short is still
// returned and counted as a failure, so its owner must keep the pointer for deletion.
CBufferPoolStatic* CImageFlow::PoolMake(char const* poolName, unsigned long count, uint32_t size, uint32_t alignment,
                                        uint32_t stride) {
  auto* pool = new CBufferPoolStatic(poolName, this, count, 1, &size, &alignment, &stride);
  // A pool without its memory has fewer buffers than asked.
  Check(pool != nullptr && pool->BufferInPoolGet() == static_cast<int>(count), poolName);
  return pool;
}

// Makes the pointer arrays a slot still lacks and keeps those that exist, so repeated calls for a
// slot are harmless. The result is true when each requested array exists or has length 0: a slot
// with 0 pool entries and 1 pipe entry succeeds with just its pipe array.
bool CImageFlow::SlotAlloc(unsigned long ch, unsigned long slot, bool pools, bool pipes) {
  sImageFlowChannel& d = chDescr[ch];
  if (pools && kPoolEntries[slot] && !d.pool[slot]) d.pool[slot] = HeapNew<CBufferPool*>(kPoolEntries[slot]);
  if (pipes && kPipeEntries[slot] && !d.pipe[slot]) d.pipe[slot] = HeapNew<CPipe*>(kPipeEntries[slot]);
  return (!pools || !kPoolEntries[slot] || d.pool[slot]) && (!pipes || !kPipeEntries[slot] || d.pipe[slot]);
}

// Deletes what the arrays point to and then the arrays. A slot may also hold borrowed pointers, to
// pools shared between channels or lent from outside; those must be set to null beforehand or they
// would be deleted here under their other users.
void CImageFlow::SlotFree(unsigned long ch, unsigned long slot, bool pools, bool pipes) {
  sImageFlowChannel& d = chDescr[ch];
  if (pools && d.pool && d.pool[slot]) {
    for (unsigned long e = 0; e < kPoolEntries[slot]; ++e) delete d.pool[slot][e];
    HeapDelete(d.pool[slot]);
  }
  if (pipes && d.pipe && d.pipe[slot]) {
    for (unsigned long e = 0; e < kPipeEntries[slot]; ++e) delete d.pipe[slot][e];
    HeapDelete(d.pipe[slot]);
  }
}

// The tests run from left to right, so the channel is checked before its descriptor is read and
// the slot before its length is looked up. A channel that is not set up gives null just like an
// index out of range.
CBufferPool* CImageFlow::PoolEntry(unsigned long ch, unsigned long s, unsigned long e) const {
  if (ch >= channelCount || s >= FILTER_SLOTS || e >= kPoolEntries[s] || !chDescr[ch].pool || !chDescr[ch].pool[s])
    return nullptr;
  return chDescr[ch].pool[s][e];
}

CPipe* CImageFlow::PipeEntry(unsigned long ch, unsigned long s, unsigned long e) const {
  if (ch >= channelCount || s >= FILTER_SLOTS || e >= kPipeEntries[s] || !chDescr[ch].pipe || !chDescr[ch].pipe[s])
    return nullptr;
  return chDescr[ch].pipe[s][e];
}

// Fills the slots of the 3A loop. The caller must already have made the channel's outer pipe and
// pool tables, because they are indexed here without a test.
void CImageFlow::ChannelSetupCommon(unsigned long ch, int depth, bool extra) {
  sImageFlowChannel& d = chDescr[ch];
  d.depth = depth;
  d.streaming = d.generalProcess = d.fdEnabled = d.zeRazBound = d.commonHR = 0;
  d.fdAllowed = 1;
  // When the caller has made these arrays in advance, as ChannelSlotsMake does, these calls find
  // them present and change nothing.
  for (unsigned long s = 0; s <= FILTER_DEPTHHIST; ++s) SlotAlloc(ch, s, true, true);
  CPipe*** p = d.pipe;
  CBufferPool*** q = d.pool;
  p[FILTER_TIMEMACHINE][1] = PipeMake("TimeMachineSink", ch, 2);
  p[FILTER_TIMEMACHINE][5] = PipeMake("TimeMachinePDE", ch, 2);
  p[FILTER_TIMEMACHINE][0] = PipeMake("TimeMachineOut", ch, 16);
  p[FILTER_IC][0] = PipeMake("ICOut", ch, depth);
  p[FILTER_IC][4] = PipeMake("ICLSCOut", ch, 1);
  p[FILTER_IC][10] = PipeMake("ICDHPOut", ch, 1);
  p[FILTER_IC][6] = PipeMake("ICFESOut", ch, 1);
  p[FILTER_IC][7] = PipeMake("ICPDAFFPCAFE", ch, 2);
  p[FILTER_AE][0] = PipeMake("AE2IC", ch, depth);
  p[FILTER_AF][0] = PipeMake("AF2IC", ch, depth);
  p[FILTER_AF][1] = PipeMake("AF2LC", ch, depth);
  p[FILTER_AWB][0] = PipeMake("AWB2IC", ch, depth);
  p[FILTER_AWB][1] = PipeMake("AWB2Algo", ch, depth);
  p[FILTER_LTM][0] = PipeMake("ltmOut", ch, depth);
  p[FILTER_DPC][0] = PipeMake("dpcSettingsOut", ch, depth);
  p[FILTER_GAMMACURVE][0] = PipeMake("gammaOut", ch, depth);
  p[FILTER_GAMMACURVE][1] = PipeMake("hdrOut", ch, depth);
  p[FILTER_LSC][0] = PipeMake("LSCOut", ch, 1);
  p[FILTER_DEPTHHIST][0] = PipeMake("DHPOut", ch, 1);
  p[FILTER_PDAF][0] = PipeMake("ICPDAFToCAF", ch, depth);
  // The second phase-detection output has no pipe; Bind3AControlLoop passes this null on to the
  // filter.
  p[FILTER_PDAF][1] = nullptr;

  char poolName[32];
  // Builds a pool's name from the filter that uses it, or from the graph when the channel lacks
  // that filter. A negative number leaves the number out. This affects the name alone: the graph
  // remains the pool's parent.
  auto owned = [&](CObject const* owner, char const* suffix, int n) -> char* {
    if (!owner) owner = this;
    if (n < 0)
      owner->NameAppend(poolName, suffix);
    else
      owner->NameAppend(poolName, n, suffix);
    return poolName;
  };
  uint32_t const sizes0[1] = {0}, align[1] = {static_cast<uint32_t>(rawAlignment)}, strides0[1] = {0};
  q[FILTER_IC][1] = new CBufferPoolDiscrete(owned(d.hIC, "LocalRaw", -1), this, 16, 1, sizes0, align, strides0);
  Check(q[FILTER_IC][1] != nullptr, "LocalRaw");
  q[FILTER_IC][4] = PoolMake(owned(d.hIC, "ICMeta", -1), 30, sizeof(sMetaData), 64);
  sCICHwInfo hw;
  int const hwStatus = CICBase::HwInfoGet(ch, &hw, false);
  // The larger exposure record needs hardware information that was read successfully and is marked
  // valid, and then either the front colour channel or mode 1. If the read fails, the size falls
  // back to 8008 unless the channel uses the infrared filter.
  bool const bigFlash = hwStatus == 0 && hw.valid && (ch == CIMAGEFLOW_FCAM_RGB || hw.mode == 1);
  CObject const* const ae = d.hAE ? static_cast<CObject const*>(d.hAE) : d.hAEIR;
  // The infrared filter's outputs carry their extension: 8944 bytes.
  q[FILTER_AE][0] =
      PoolMake(owned(ae, "AEFLASHDATA", 0), static_cast<unsigned long>(depth), bigFlash || d.hAEIR ? 8944 : 8008, 8);
  // A channel without a white-balance filter gets no pool here, and the binding code makes the
  // same test. The pool holds four records more than the depth: a depth of 4 gives 8.
  if (d.hAWB)
    q[FILTER_AWB][0] = PoolMake(owned(d.hAWB, "AWBMETADATA1", 0), static_cast<unsigned long>(depth + 4),
                                CAWBVelmor::kRecordSize, 8);
  q[FILTER_AF][0] = PoolMake(owned(d.hAF, "AFMETADATA", 0), static_cast<unsigned long>(depth), CAFVelmor::kOutputSize, 8);
  q[FILTER_LSC][0] = PoolMake(owned(d.hLSC, "LSCPool", 0), 7, 157120, 8);
  q[FILTER_DEPTHHIST][0] = PoolMake("DHPPool", 1, 256, 8);
  // The extra flag adds one tone-curve buffer beyond the depth, and raises the tone-mapping pool
  // below from 12 buffers to 13.
  q[FILTER_GAMMACURVE][0] = PoolMake(owned(d.hGammaCurve, "ToneCurvePool", static_cast<int>(ch)),
                                     static_cast<unsigned long>(depth + (extra ? 1 : 0)), 4644, 8);
  q[FILTER_LTM][0] = PoolMake(owned(d.hLTM, "ltmPool", static_cast<int>(ch)), extra ? 13 : 12, 63376, 64);
  q[FILTER_DPC][0] = PoolMake(owned(d.hDpc, "DpcPool", static_cast<int>(ch)), static_cast<unsigned long>(depth),
                              DpcPoolSize(ChipIDGet()), 64);
  q[FILTER_PDAF][0] = PoolMake(owned(pdaf, "PDAFMetadata", 0), static_cast<unsigned long>(depth), 30320, 8);
  if (pdaf) pdaf->BindOutput(ch, 0, 1, nullptr);
}

// Frees the slots that ChannelSetupCommon filled, pools in a first pass and pipes in a second.
// Borrowed pools must have been cleared from these slots by the caller.
void CImageFlow::ChannelTearDownCommon(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  if (!d.pool || !d.pipe) return;
  static constexpr unsigned long kOrder[] = {FILTER_DPC, FILTER_LTM, FILTER_GAMMACURVE, FILTER_LSC, FILTER_DEPTHHIST,
                                             FILTER_AWB, FILTER_AF, FILTER_AE, FILTER_IC, FILTER_TIMEMACHINE,
                                             FILTER_PDAF};
  for (unsigned long s : kOrder) SlotFree(ch, s, true, false);
  for (unsigned long s : kOrder) SlotFree(ch, s, false, true);
}

// Closes the loop: the capture's outputs feed the filters, and the filters' output pipes return to
// the capture's input pins. It binds what the tables hold at this moment, so a pool stored later
// is not seen by the capture until it is bound again.
void CImageFlow::Bind3AControlLoop(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  CImageCaptureWendo* ic = d.hIC;
  CPipe*** p = d.pipe;
  CBufferPool*** q = d.pool;
  if (ic) {
    ICInputBind(ch, 0, p[FILTER_AE][0]);
    ICInputBind(ch, 1, p[FILTER_AF][0]);
    ICInputBind(ch, 2, p[FILTER_AWB][0]);
    ICInputBind(ch, 4, p[FILTER_LSC][0]);
    ICInputBind(ch, 11, p[FILTER_DEPTHHIST][0]);
    for (unsigned long k = 0; k <= 10; ++k) ic->BindBufferPool(ch, 0, k, q[FILTER_IC][k]);
    for (unsigned long k = 0; k <= 13; ++k) ic->BindOutput(ch, 0, k, p[FILTER_IC][k]);
  }
  // Lens shading reads capture output 4 and answers through the pipe bound to capture input 4
  // above. The depth histogram does the same with output 10 and input 11.
  if (d.hLSC) {
    d.hLSC->BindBufferPool(0, q[FILTER_LSC][0]);
    d.hLSC->BindOutput(0, p[FILTER_LSC][0]);
    d.hLSC->BindInput(0, p[FILTER_IC][4]);
  }
  if (d.hDepthHist) {
    d.hDepthHist->BindBufferPool(0, q[FILTER_DEPTHHIST][0]);
    d.hDepthHist->BindOutput(0, p[FILTER_DEPTHHIST][0]);
    d.hDepthHist->BindInput(0, p[FILTER_IC][10]);
  }
  if (pdaf) {
    pdaf->BindBufferPool(ch, 0, 0, q[FILTER_PDAF][0]);
    pdaf->BindOutput(ch, 0, 0, p[FILTER_PDAF][0]);
    pdaf->BindOutput(ch, 0, 1, p[FILTER_PDAF][1]);
    pdaf->BindInput(ch, 0, 0, p[FILTER_IC][7]);
  }
  // The lambda is generic because a channel's exposure filter may be of the colour or the infrared
  // type, and both take the same binding calls.
  WithAE(d, [&](auto* f) { f->BindBufferPool(ch, 0, 0, q[FILTER_AE][0]); });
  if (d.hAF) d.hAF->BindBufferPool(ch, 0, 0, q[FILTER_AF][0]);
  if (d.hAWB) {
    d.hAWB->BindBufferPool(ch, 0, 0, q[FILTER_AWB][0]);
    d.hAWB->BindBufferPool(ch, 0, 1, q[FILTER_AWB][1]);
  }
  // Phase detection hands its result to contrast focus through this pipe, which is output 0 of the
  // one and input 2 of the other.
  if (d.hAF) d.hAF->BindInput(ch, 0, 2, p[FILTER_PDAF][0]);
  WithAE(d, [&](auto* f) { f->BindOutput(ch, 0, 0, p[FILTER_AE][0]); });
  if (d.hAF) {
    d.hAF->BindOutput(ch, 0, 0, p[FILTER_AF][0]);
    d.hAF->BindOutput(ch, 0, 1, p[FILTER_AF][1]);
  }
  if (d.hAWB) {
    d.hAWB->BindOutput(ch, 0, 0, p[FILTER_AWB][0]);
    d.hAWB->BindOutput(ch, 0, 1, p[FILTER_AWB][1]);
  }
}

// A channel out of range or without a capture yields 0, the same value as a bind that returns 0,
// so callers cannot tell a skipped bind from the result.
unsigned int CImageFlow::ICInputBind(unsigned long ch, unsigned long pin, CPipe* pipe) {
  CImageCaptureWendo* ic = ch < channelCount ? chDescr[ch].hIC : nullptr;
  return ic ? ic->BindInput(ch, 0, pin, pipe) : 0;
}

// Must run before the channel's pipes and pools are deleted, since the filters would otherwise
// keep pointers to them. It clears more pins than Bind3AControlLoop sets, because other methods
// bind some too.
void CImageFlow::Unbind3AControlLoop(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  if (CImageCaptureWendo* ic = d.hIC) {
    // Pins 0 to 11 include pin 3, set by BindInput, and pin 7, set by BindICMotionCapture.
    for (unsigned long k = 0; k <= 11; ++k) ICInputBind(ch, k, nullptr);
    for (unsigned long k = 0; k <= 10; ++k) ic->BindBufferPool(ch, 0, k, nullptr);
    for (unsigned long k = 0; k <= 13; ++k) ic->BindOutput(ch, 0, k, nullptr);
  }
  if (pdaf)
    for (unsigned long k = 0; k <= 2; ++k) pdaf->BindInput(ch, 0, k, nullptr);
  if (d.hLSC) d.hLSC->BindInput(0, nullptr);
  if (pdaf) pdaf->BindBufferPool(ch, 0, 0, nullptr);
  if (d.hLSC) d.hLSC->BindBufferPool(0, nullptr);
  if (pdaf) {
    pdaf->BindOutput(ch, 0, 0, nullptr);
    pdaf->BindOutput(ch, 0, 1, nullptr);
  }
  if (d.hLSC) d.hLSC->BindOutput(0, nullptr);
  if (d.hDepthHist) {
    d.hDepthHist->BindBufferPool(0, nullptr);
    d.hDepthHist->BindInput(0, nullptr);
    d.hDepthHist->BindOutput(0, nullptr);
  }
  // Inputs 0 to 3 are cleared on both filters, although Bind3AControlLoop itself binds just input
  // 2 of the focus filter.
  for (unsigned long k = 0; k <= 3; ++k) {
    WithAE(d, [&](auto* f) { f->BindInput(ch, 0, k, nullptr); });
    if (d.hAF) d.hAF->BindInput(ch, 0, k, nullptr);
  }
  if (d.hAWB) {
    d.hAWB->BindInput(ch, 0, 0, nullptr);
    d.hAWB->BindInput(ch, 0, 1, nullptr);
  }
  WithAE(d, [&](auto* f) { f->BindBufferPool(ch, 0, 0, nullptr); });
  if (d.hAF) d.hAF->BindBufferPool(ch, 0, 0, nullptr);
  if (d.hAWB) {
    d.hAWB->BindBufferPool(ch, 0, 0, nullptr);
    d.hAWB->BindBufferPool(ch, 0, 1, nullptr);
  }
  WithAE(d, [&](auto* f) { f->BindOutput(ch, 0, 0, nullptr); });
  if (d.hAF) {
    d.hAF->BindOutput(ch, 0, 0, nullptr);
    d.hAF->BindOutput(ch, 0, 1, nullptr);
  }
  if (d.hAWB) {
    d.hAWB->BindOutput(ch, 0, 0, nullptr);
    d.hAWB->BindOutput(ch, 0, 1, nullptr);
  }
}

// Stores a lent pool in the table entries that use it; id 8 goes to both the frame history and the
// capture. The graph does not own such a pool, so ChannelTearDown stores null for these ids before
// it frees the slots. Other ids change nothing and also return 0.
int CImageFlow::BindDynamicBufferPool(unsigned long ch, unsigned long id, CBufferPool* pool) {
  if (ch >= channelCount || !chDescr[ch].pool) return 0;
  CBufferPool*** q = chDescr[ch].pool;
  if (id == 0 && q[FILTER_IC]) q[FILTER_IC][5] = pool;
  if (id == 3 && q[FILTER_IC]) q[FILTER_IC][0] = pool;
  if (id == 8) {
    if (q[FILTER_TIMEMACHINE]) q[FILTER_TIMEMACHINE][0] = pool;
    if (q[FILTER_IC]) q[FILTER_IC][10] = pool;
  }
  return 0;
}

unsigned int CImageFlow::BindInput(unsigned long ch, unsigned long input, CPipe* pipe) {
  if (ch >= channelCount || input != 0 || !chDescr[ch].hIC) return 0;
  // The reprocessing sets go to the capture's input pin 3, through its
  // wrapper where the capture runs inside one (as its other inputs).
  return ICInputBind(ch, 3, pipe);
}

// Uses capture output 3. A missing capture gives 0xFFFFFFFF here, whereas BindInput gives 0.
unsigned int CImageFlow::BindNotificationChannel(unsigned long ch, CPipe* pipe) {
  if (ch >= channelCount || !chDescr[ch].hIC) return 0xFFFFFFFFu;
  return chDescr[ch].hIC->BindOutput(ch, 0, 3, pipe);
}

// Keeps the sensor's properties in the channel descriptor for later steps. Init reads them to
// choose focus history and vision-resize mode, and ChannelSetup to allow the blur filter, so this
// has to run before those.
int CImageFlow::GetSensorInfo(unsigned long ch) {
  if (ch >= channelCount) return -1;
  sCICSensorInfo info;
  int const status = CICBase::SensorInfoGet(ch, &info);
  sImageFlowChannel& d = chDescr[ch];
  d.sensorPresent = info.present;
  d.afHistory = info.afHistory;
  d.sensorFlagB = info.flagB;
  d.sensorKind = info.kind;
  d.sensorFlagD = info.flagD;
  return status;
}

void CImageFlow::EnableCommonHRBuffer(unsigned long ch, bool on) {
  if (ch < channelCount) chDescr[ch].commonHR = on;
}

// The argument is a single 32-bit word, so more than 4 argument bytes are refused with the same
// value as a missing frame history.
unsigned int CImageFlow::TimeMachineCommand(uint32_t code, unsigned long ch, uint32_t arg, unsigned argBytes) {
  if (!timeMachine || argBytes > 4) return 0xFFFFFFFFu;
  // The frame history's record: the channel word, the apply byte, then
  // the command's own arguments.
  struct {
    uint64_t channel;
    uint8_t apply, pad[7];
    uint8_t arg[8];
  } record{ch, 1, {}, {}};
  std::memcpy(record.arg, &arg, argBytes);
  // The header takes 8 bytes for the channel and 8 for the apply byte with its padding. A command
  // without an argument sends 16 bytes; one with any argument sends 24, with the unused argument
  // bytes zero.
  return timeMachine->Command(code, &record, static_cast<uint32_t>(16 + (argBytes ? 8 : 0)));
}

// General processing is stopped first, so that the filters are not reset while it runs. A channel
// normally has one of the two exposure filters, hence the separate tests, and a missing frame
// history merely makes its command return an error that is ignored here.
int CImageFlow::Reset(unsigned long ch) {
  if (ch >= channelCount) return 0;
  sImageFlowChannel& d = chDescr[ch];
  if (d.generalProcess) GeneralProcessStop(ch);
  if (d.hAE) d.hAE->Reset(ch, true);
  if (d.hAEIR) d.hAEIR->Reset(ch, true);
  TimeMachineCommand(timemachine::kCmdReset, ch);
  if (algoControl) algoControl->Reset(ch);
  if (d.hLTM) d.hLTM->Reset(true);
  if (d.hAWB) d.hAWB->Reset(ch, true);
  return 0;
}

// Returns the sum of what the output calls report. Absent filters print as a dash, which also
// keeps Name from being called on a null pointer.
int CImageFlow::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  n += out("  Channels = %d\n", static_cast<int>(channelCount));
  n += out("  SINK = %p, [%s]\n", static_cast<void*>(sink), sink ? sink->Name() : "-");
  for (unsigned long c = 0; c < channelCount; ++c) {
    sImageFlowChannel const& d = chDescr[c];
    n += out("  Channel %d:\n", static_cast<int>(c));
    n += out("    IC = %p, [%s]\n", static_cast<void*>(d.hIC), d.hIC ? d.hIC->Name() : "-");
    CObject const* const ae = d.hAE ? static_cast<CObject const*>(d.hAE) : d.hAEIR;
    n += out("    AE = %p, [%s]\n", static_cast<void const*>(ae), ae ? ae->Name() : "-");
    n += out("    AF = %p, [%s]\n", static_cast<void*>(d.hAF), d.hAF ? d.hAF->Name() : "-");
    n += out("    AWB = %p, [%s]\n", static_cast<void*>(d.hAWB), d.hAWB ? d.hAWB->Name() : "-");
  }
  return n;
}
