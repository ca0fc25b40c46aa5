/*
 * Runs the part of a camera flow that does not depend on the hardware generation: it takes in
 * frames, commands and engine acknowledgements and hands the block-specific work to virtual
 * methods. A frame enters through BufferProcessor, gets a pipeline record, waits in its channel's
 * inFrameQ and is offered to PrepareIspEngJob. The engine's callback merely queues a job id; Serve
 * later takes it out and finishes the job. Commands go through one table that checks the record
 * length before a handler reads it. The sync output has its own queues, emptied in pairs by
 * CheckSyncBufferQ. Whoever takes an entry out of a queue must give its buffer references back.
 */
#include "camera/flow_base.h"

#include <cstring>

#include "camera/shared_services.h"
#include "yomble/logger.h"

uint32_t CFlowBase::msFlowCnt = 0;

// Looks the pair (state, event) up in a table and leaves the state as it is when the pair has no
// row, so an event that comes at the wrong time changes nothing. A stop with work outstanding
// takes two steps: FlowRunning with FLOW_EV_STOP_PENDING gives FlowStopping, then
// FLOW_EV_LAST_JOB_DONE or FLOW_EV_STOP_TIMEOUT gives FlowConfigured.
int FlowNextState(int state, int event) {
  struct Row {
    int state, event, next;
  };
  static constexpr Row kRows[] = {
      {FlowIdle, FLOW_EV_STARTED, FlowReady},
      {FlowReady, FLOW_EV_SETUP, FlowConfigured},
      {FlowReady, FLOW_EV_STOPPED, FlowIdle},
      {FlowConfigured, FLOW_EV_START, FlowRunning},
      {FlowConfigured, FLOW_EV_EXIT, FlowReady},
      {FlowConfigured, FLOW_EV_STOP_DONE, FlowConfigured},
      {FlowRunning, FLOW_EV_STOP_PENDING, FlowStopping},
      {FlowRunning, FLOW_EV_STOP_DONE, FlowConfigured},
      {FlowStopping, FLOW_EV_LAST_JOB_DONE, FlowConfigured},
      {FlowStopping, FLOW_EV_STOP_TIMEOUT, FlowConfigured},
  };
  for (Row const& r : kRows)
    if (r.state == state && r.event == event) return r.next;
  return state;
}

// A channel count above kMaxChannels is cut down, since chInfo is indexed by it. The flow takes
// the count of living flows as its id, so the first gets 0, and engine job ids are matched against
// it later. Drop messages need a dropLogLevel of at least 10: flow 0 starts silent at 0, the
// others report at 200.
CFlowBase::CFlowBase(char const* name_, unsigned long channels_, IFlowFramework* framework)
    : name(name_), channels(channels_ > kMaxChannels ? kMaxChannels : channels_), fw(framework), flowId(msFlowCnt++) {
  dropLogLevel = flowId == 0 ? 0 : 200;
}

CFlowBase::~CFlowBase() { --msFlowCnt; }

// The drop level follows the debug level in flow 0; other flows stay at 200 whatever is set here.
void CFlowBase::DbgLevelSet(int32_t level) {
  dbgLevel1 = dbgLevel2 = dbgLevel3 = level;
  dropLogLevel = flowId == 0 ? static_cast<uint16_t>(level) : 200;
}

// Keeps the pointer to a record the caller supplies; an index past the channel count is ignored.
// Pass and step maxima start at 1 for each mode, that is, one pass of one step until a multi-pass
// command says otherwise.
void CFlowBase::InitChannelInfoBase(unsigned long ch, sChannelInfoBase* record) {
  if (ch >= channels) return;
  chInfo[ch] = record;
  record->channel = static_cast<uint32_t>(ch);
  record->state = FlowIdle;
  for (uint8_t& p : record->maxP) p = 1;
  for (uint8_t& s : record->maxS) s = 1;
}

// Starts the drop statistics afresh. The grace of 30 is a default that the metadata of frame 0 may
// replace in BufferProcessor.
void CFlowBase::ChannelStarted(unsigned long ch) {
  if (sChannelInfoBase* c = Channel(ch)) {
    c->frameDropped = c->dropsInWindow = 0;
    c->dropGrace = 30;
  }
}

unsigned CFlowBase::HeldJobs() const {
  unsigned n = 0;
  for (unsigned long ch = 0; ch < channels; ++ch)
    if (chInfo[ch]) n += chInfo[ch]->pplInfoQ.Size() + chInfo[ch]->pplInfoQ2.Size();
  return n;
}

// Gives back the references the entry holds. Setting the count to 0 makes a second call on the
// same entry harmless.
void CFlowBase::ReleaseEntry(sFlowBaseEntry* e) {
  for (unsigned long i = 0; i < e->count && i < sFlowBaseEntry::kBuffers; ++i)
    if (e->buffers[i]) fw->Release(e->buffers[i]);
  e->count = 0;
}

// Takes the head out before DropFrame sees it, so the derived flow works on a copy that is no
// longer queued. An empty queue leaves the dropped mark untouched.
void CFlowBase::DropOldest(sChannelInfoBase* c) {
  sFlowBaseEntry e;
  if (!c->inFrameQ.Pop(&e)) return;
  DropFrame(&e);
  c->dropped = 1;
}

// Takes over one reference for each buffer passed in: on every path the buffers are either
// released here or kept in a queue entry that releases them later. Frames on kInSyncFrame go to
// the sync queue and never become engine jobs; the other accepted pins feed inFrameQ.
void CFlowBase::BufferProcessor(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                                unsigned long extraLength, void const* extraIn) {
  sChannelInfoBase* c = Channel(ch);
  if (count > sFlowBaseEntry::kBuffers) count = sFlowBaseEntry::kBuffers;
  // A frame without its whole extra information cannot be placed: its
  // buffers go back at once.
  if (!c || extraLength < sizeof(sFrameExtraInfo) || !extraIn || pin > kInSyncFrame || pin == kInJobAck) {
    CLogger::Print("FLOW ERR: [%s] ch=%lu pin=%u: malformed frame (extra %lu bytes) released\n", name, ch, pin,
                   extraLength);
    for (unsigned long i = 0; i < count; ++i)
      if (buffers && buffers[i]) fw->Release(buffers[i]);
    return;
  }
  sFrameExtraInfo extra;
  std::memcpy(&extra, extraIn, sizeof extra);
  // The 256-frame report; the first frame's metadata gives the drop grace
  // (a record without its frame-rate word keeps the default).
  if (extra.frame == 0 && count >= 2 && buffers[1]) {
    sFlowFrameMeta m{};
    // The rate word carries its whole part above the low 8 bits: 7680 gives a grace of 30.
    if (fw->MetaRead(buffers[1], &m) && m.frameRateWord) c->dropGrace = m.frameRateWord >> 8;
  }
  if ((extra.frame & 0xFF) == 0 && c->dropsInWindow) {
    if (dropLogLevel >= 10)
      CLogger::Print("FLOW ERR: flow=%u, ch=%lu seq=%u: %u frames dropped over last 256 frames\n", flowId, ch,
                     c->seqNum, c->dropsInWindow);
    // The window restarts even when the log level hid the message, so one report never includes
    // drops of an earlier window.
    c->dropsInWindow = 0;
  }
  if (pin == kInSyncFrame) {
    sSyncFrame f{};
    f.ch = ch;
    f.count = count;
    for (unsigned long i = 0; i < count; ++i) f.buffers[i] = buffers[i];
    std::memcpy(f.info, &extra, sizeof f.info);
    // Without sync output nothing would ever emit it: it goes back at once.
    if (!syncOutputEnabled || !syncFrames.Push(f)) {
      CLogger::Print("FLOW ERR: [%s] ch=%lu frame=%u: sync frame %s, frame released\n", name, ch, extra.frame,
                     syncOutputEnabled ? "queue full" : "without sync output");
      for (unsigned long i = 0; i < count; ++i)
        if (buffers[i]) fw->Release(buffers[i]);
      return;
    }
    CheckSyncBufferQ();
    return;
  }
  if (c->frameSignal) fw->FrameSignal(c->frameSignal);
  sFlowBaseEntry e{};
  e.input = pin;
  e.count = count;
  for (unsigned long i = 0; i < count; ++i) e.buffers[i] = buffers[i];
  e.frame = extra.frame;
  e.second = extra.second;
  // Packs four conditions into bits 0 to 3: flow type 2, then bits 0, 3 and 4 of the flags. Flow
  // type 2 with flags 0x11 gives 1 + 2 + 0 + 8 = 11.
  e.flagWord = (extra.flowType == 2 ? 1u : 0u) | (extra.flags & 1u) << 1 | (extra.flags >> 3 & 1u) << 2 |
               (extra.flags >> 4 & 1u) << 3;
  // The record is fetched before the frame is queued, so an entry in inFrameQ has its pipeline
  // record from the start.
  e.ppl = GetPplInfo(&extra, ch);
  if (!e.ppl) {
    // No pipeline-info record left: the frame is released and counted.
    CLogger::Print("FLOW ERR: [%s] ch=%lu frame=%u: no pipeline record, frame dropped\n", name, ch, extra.frame);
    ReleaseEntry(&e);
    ++c->frameDropped;
    return;
  }
  c->finalInFlight += e.ppl->final;
  // Room is made first, so the new frame is kept and the oldest one is lost.
  if (c->inFrameQ.Full()) DropOldest(c);
  c->inFrameQ.Push(e);
  // Preparation is tried at once. A result of 2 marks the frame as dropped; 3 means that it could
  // not be prepared now, which counts as a missed opportunity while the frame stays queued for a
  // later attempt.
  unsigned const r = PrepareIspEngJob(ch);
  c->dropped = r == 2;
  if (r == 3) ++c->oppMissed;
  // Eight frames waiting: the oldest goes.
  if (c->inFrameQ.Size() == kQueue) {
    // Read before the drop, because the entry is gone from the queue afterwards and the message
    // still needs its number.
    uint32_t const oldest = c->inFrameQ.At(0).frame;
    DropOldest(c);
    if (dropLogLevel >= 10)
      CLogger::Print("FLOW ERR: flow=%u, ch=%lu inputFrameBufQ is full (%u,%u), drop frame=%u (%u) %u %u\n", flowId,
                     ch, c->finalInFlight & 0xFFFF, c->ispJobQ.Size() + c->pplInfoQ.Size() + kQueue, oldest,
                     c->frameDropped, c->jobPendingCnt, HeldJobs());
  }
}

// More than a plain test: above the in-flight limit it drops the oldest waiting frame and answers
// true. With nothing in flight, a free DMA manager is enough. Up to maxFinalInFlight, the waiting
// frames and held jobs together must stay below maxQueuedJobs, unless AnyChannelHoldsJob says yes.
// The comparison uses the low 16 bits of finalInFlight.
bool CFlowBase::IsReadyToPrepare(sChannelInfoBase* c) {
  if (c->state != FlowRunning || c->inFrameQ.Empty()) return false;
  uint16_t const inFlight = static_cast<uint16_t>(c->finalInFlight);
  if (inFlight == 0) return !c->dmaMgrQ.Empty();
  if (inFlight <= c->maxFinalInFlight)
    return c->inFrameQ.Size() + c->pplInfoQ.Size() + c->pplInfoQ2.Size() < c->maxQueuedJobs || AnyChannelHoldsJob();
  DropOldest(c);
  return true;
}

// Without a decimation service no frame is held back. The values of -1 for interval, slot and
// pipeline are passed on as they are, and the service alone decides.
bool CFlowBase::ShouldOutputPreivewStrm(unsigned long, uint32_t frameNumber, float rate) const {
  CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
  if (!decimation) return true;
  float interval = -1.0f;
  int slot = -1, pipeline = -1;
  return decimation->IsSlotReadyToRun(17, 0, frameNumber, interval, slot, rate, pipeline);
}

// The channel that put out a frame last is served after all others, so it cannot keep taking
// shared resources ahead of them. The pending mark is cleared before the loop; a signal raised
// while jobs are being prepared therefore survives for the next round of Serve.
void CFlowBase::SignalProcessor() {
  signalPending = false;
  for (unsigned long ch = 0; ch < channels; ++ch)
    if (ch != lastOutputChannel && chInfo[ch] && !chInfo[ch]->inFrameQ.Empty()) PrepareIspEngJob(ch);
  if (lastOutputChannel < channels && chInfo[lastOutputChannel] && !chInfo[lastOutputChannel]->inFrameQ.Empty())
    PrepareIspEngJob(lastOutputChannel);
}

// Entry point for the engine. A job id of another flow is answered with 1 and left alone; an
// accepted one is only queued, and ProcessIspEngJobDone runs later from Serve, not in the engine's
// call.
uint32_t CFlowBase::IspEngineCallback(void* flow, uint32_t, uint32_t, uint32_t, uint32_t jobId) {
  auto* f = static_cast<CFlowBase*>(flow);
  if (!f || FlowJobFlow(jobId) != f->flowId) return 1;
  // The channel bits index the flow's records: another value is refused.
  if (FlowJobChannel(jobId) >= f->channels || !f->chInfo[FlowJobChannel(jobId)]) return 1;
  f->SendIspEngJobDoneAck(jobId);
  return 0;
}

// The lock covers just the push, and the wake-up comes after it is released, so the woken task
// does not run into a lock still held here. A full queue loses the acknowledgement; it is counted
// and logged, and the caller gets false.
bool CFlowBase::SendIspEngJobDoneAck(uint32_t jobId) {
  fw->AckLock(true);
  bool const queued = acks.Push({FlowJobChannel(jobId), jobId});
  fw->AckLock(false);
  if (queued) {
    fw->Wake();
    return true;
  }
  ++ackOverflows;
  CLogger::Print("FLOW ERR: IspEngine Job Ack queue is overflowed for ch=%u\n", FlowJobChannel(jobId));
  return false;
}

// Takes the oldest acknowledgement of one channel, even from the middle of the queue, and leaves
// those of other channels in their order. False means none is queued, and jobId is then not
// written.
bool CFlowBase::TakeAck(unsigned long ch, uint32_t* jobId) {
  fw->AckLock(true);
  for (unsigned i = 0; i < acks.Size(); ++i)
    if (acks.At(i).ch == ch) {
      *jobId = acks.At(i).jobId;
      // Removal shifts the later entries, so the loop must end here rather than go on with the
      // same index.
      acks.RemoveAt(i);
      fw->AckLock(false);
      return true;
    }
  fw->AckLock(false);
  return false;
}

// Handles queued acknowledgements first and a pending signal second, so that frames are prepared
// after finished jobs have been dealt with. The result counts the acknowledgements plus one for
// the signal round; 0 means there was nothing to do.
unsigned CFlowBase::Serve() {
  unsigned n = 0;
  sAck a;
  for (;;) {
    fw->AckLock(true);
    bool const taken = acks.Pop(&a);
    // The lock is given back before the job is processed, so the engine can queue further
    // acknowledgements meanwhile; the loop picks those up too.
    fw->AckLock(false);
    if (!taken) break;
    ProcessIspEngJobDone(a.jobId);
    ++n;
  }
  if (signalPending) {
    SignalProcessor();
    ++n;
  }
  return n;
}

namespace {
// The argument record: u64 channel, u64 reserved, then the command's own.
constexpr unsigned long kHeader = 16;
}  // namespace

// One command as its handler takes it: the flow, the channel with its
// record, the id and the argument record, whose command part is at least
// the shortest of its row long.
struct sFlowCall {
  CFlowBase& f;
  unsigned long ch;
  // Never null in a handler: CmdProcessor refuses an unknown channel before it builds the call.
  CFlowBase::sChannelInfoBase* c;
  uint32_t code;
  void* args;
  unsigned long length;

  // Skips the 16-byte header without checking the length. The type must therefore fit in the
  // shortest length of the command's table row, or be tested with Holds first.
  template <typename T>
  T* Arg() const {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(args) + kHeader);
  }
  // Whether the record also holds a `T` (an optional part).
  template <typename T>
  bool Holds() const {
    return length >= kHeader + sizeof(T);
  }
  unsigned long Refuse(char const* why) const {
    CLogger::Print("FLOW ERR: [%s] ch=%lu command %u refused: %s\n", f.name, ch, code, why);
    return kFlowRefused;
  }
};

// The commands, one small function each (a friend: they reach the flow's
// channel records and operations).
class CFlowCommands {
 public:
  using Call = sFlowCall const&;

  static unsigned long Setup(Call k) { return k.f.CmdSetupFlow(k.ch, k.args, k.length); }
  static unsigned long Start(Call k) {
    auto const* a = k.Arg<sFlowCmdStart const>();
    if (a->pass >= 4) return k.Refuse("pass index past 3");
    // The algorithm-data block rides behind the request record when the
    // sender gives it.
    auto const* d = k.Holds<sFlowCmdStartAlgData>() ? k.Arg<sFlowCmdStartAlgData const>() : nullptr;
    return k.f.CmdStartFlow(k.ch, a, d ? &d->block : nullptr);
  }
  static unsigned long UpdateAlgData(Call k) {
    auto* a = k.Arg<sFlowCmdUpdateAlgData>();
    if (a->head.pass >= 4) return k.Refuse("pass index past 3");
    return k.f.CmdUpdateAlgData(k.ch, a);
  }
  // The sync queues are cleaned up after the stop, and the sender gets the stop's own result.
  static unsigned long Stop(Call k) {
    unsigned long const r = k.f.CmdStopFlow(k.ch);
    if (k.f.syncOutputEnabled) k.f.StopOutputSync(k.ch);
    return r;
  }
  static unsigned long Exit(Call k) { return k.f.CmdExitFlow(k.ch); }
  // Besides storing the id for its pass, this writes the channel's sequence number back into the
  // sender's record, so that record must be writable.
  static unsigned long RequestId(Call k) {
    auto* a = k.Arg<sFlowCmdRequestId>();
    if (a->pass >= 4) return k.Refuse("pass index past 3");
    k.c->reqId[a->pass] = a->requestId;
    k.c->currentRequestId = a->requestId;
    a->reply = k.c->seqNum;
    return 0;
  }
  static unsigned long InputConfig(Call k) {
    auto const* a = k.Arg<sFlowBaseInputConfig const>();
    k.c->inStrm = *a;
    // An override of 0xFF leaves the channel's data source as it was.
    if (a->dataSrcOverride != 0xFF) k.c->dataSrc = a->dataSrcOverride;
    return 0;
  }
  static unsigned long JobDone(Call k) {
    k.f.ProcessIspEngJobDone(*k.Arg<uint32_t const>());
    return 0;
  }
  static unsigned long EnableDma(Call k) {
    auto const* a = k.Arg<sFlowCmdEnableDma const>();
    if (a->block >= 13) return k.Refuse("DMA block past 12");
    return k.f.CmdEnableDma(k.ch, a);
  }
  static unsigned long StreamSelect(Call k) {
    auto const* a = k.Arg<sFlowCmdStreamSelect const>();
    if (a->pass >= 4) return k.Refuse("pass index past 3");
    if (a->select >= 5) return k.Refuse("stream selection past 4");
    return k.f.CmdConfigOutStreamSelect(k.ch, a);
  }
  static unsigned long StreamConfig(Call k) {
    auto const* a = k.Arg<sFlowCmdStreamConfig const>();
    if (a->select >= 5) return k.Refuse("stream selection past 4");
    // Selection s starts at entry 2s of a table of 10. Selection 4 with two streams ends at 8 + 2
    // = 10 and fits; with three it would end at 11 and is refused.
    if (a->count > 3 || 2 * a->select + a->count > 10) return k.Refuse("stream count past the table");
    return k.f.CmdConfigOutStrm(k.ch, a);
  }
  static unsigned long SyncOutput(Call k) {
    k.f.syncOutputEnabled = *k.Arg<uint8_t const>();
    if (!k.f.syncOutputEnabled) k.f.StopOutputSync(k.ch);
    return 0;
  }
  static unsigned long Property(Call k) {
    auto const* a = k.Arg<sFlowCmdProperty const>();
    return k.f.CmdPropertyWrite(k.ch, a->id, a->value);
  }
  static unsigned long OptionalDst(Call k) { return k.f.CmdEnableOptionalPipeDst(k.ch, *k.Arg<uint32_t const>()); }
  // Changes bit 10 of the destination word and keeps the other bits.
  static unsigned long CmdEnableBEIF(Call k) {
    k.c->dstEn = (k.c->dstEn & ~(1u << 10)) | (*k.Arg<uint8_t const>() ? 1u << 10 : 0u);
    return 0;
  }
  static unsigned long MultiPass(Call k) {
    auto const* a = k.Arg<sFlowCmdMultiPass const>();
    if (a->mpMode >= 5 || a->msMode >= 6) return k.Refuse("multi-pass or multi-step mode out of range");
    if (a->passes < 1 || a->passes > 4 || a->steps > 15) return k.Refuse("pass or step count out of range");
    CFlowBase::sChannelInfoBase* c = k.c;
    // A change of either mode clears the output selections, since they were made for the old mode.
    // Sending the same modes again, perhaps with new counts, keeps them.
    if (a->mpMode != c->mpMode || a->msMode != c->msMode) {
      c->mpMode = a->mpMode;
      c->msMode = a->msMode;
      for (uint8_t& s : c->outSel) s = 0;
    }
    // Counts are stored per mode, so a mode's last count remains while another mode is active.
    c->maxP[a->mpMode] = static_cast<uint8_t>(a->passes);
    c->maxS[a->msMode] = static_cast<uint8_t>(a->steps);
    return 0;
  }
  static unsigned long StatsBuffer(Call k) {
    // The record holds 64-bit words and may come at any 4-byte boundary:
    // it is read through an aligned copy.
    sFlowCmdStatsBuffer r;
    std::memcpy(&r, k.Arg<sFlowCmdStatsBuffer const>(), sizeof r);
    return k.f.CmdStatsBufferConfig(k.ch, &r);
  }
  static unsigned long StartCTF(Call k) { return k.f.CmdStartCTF(k.ch, k.Arg<sFlowCmdStartCTF const>()); }
  static unsigned long StopCTF(Call k) { return k.f.CmdStopCTF(k.ch); }
  static unsigned long Pyramid(Call k) {
    auto const* a = k.Arg<sFlowBasePyramidConfig const>();
    if (a->levels > 4) return k.Refuse("more than 4 pyramid levels");
    k.c->pyramid = *a;
    // The odometry size derives from the pyramid's input size and would be stale without this.
    k.f.VioSizeUpdate(k.c);
    return 0;
  }
  static unsigned long MsMbnr(Call k) {
    k.c->mbnr = *k.Arg<sFlowBaseMsMbnrConfig const>();
    return 0;
  }
  static unsigned long TileGdc(Call k) {
    auto const& a = *k.Arg<uint8_t const[2]>();
    k.c->tdc[0] = a[0];
    k.c->tdc[1] = a[1];
    return 0;
  }
  static unsigned long VioFactor(Call k) { return k.f.CmdSetVIODownScaleFactor(k.ch, *k.Arg<uint16_t const>()); }
  static unsigned long ReservedHook(Call k) { return k.f.CmdReservedHook(k.ch); }
  static unsigned long StripConfig(Call k) { return k.f.CmdSetStripConfig(k.ch, k.Arg<uint8_t const>()); }
};

namespace {

using F = CFlowCommands;

// One case: the id, the command's shortest part (after the header), the
// handler.
struct sFlowCase {
  uint32_t id;
  uint32_t shortest;
  unsigned long (*handler)(sFlowCall const&);
};

// The lengths are minima: a longer record passes, which is how a start command can carry its
// optional algorithm-data block. A zero means that the header alone is enough.
sFlowCase const kFlowCases[] = {
    {kFlowCmdSetup, 0, F::Setup},  // its handler checks its own record
    {kFlowCmdStart, sizeof(sFlowCmdStart), F::Start},
    {kFlowCmdStop, 0, F::Stop},
    {kFlowCmdExit, 0, F::Exit},
    {kFlowCmdUpdateAlgData, sizeof(sFlowCmdUpdateAlgData), F::UpdateAlgData},
    {kFlowCmdRequestId, sizeof(sFlowCmdRequestId), F::RequestId},
    {kFlowCmdInputConfig, sizeof(sFlowBaseInputConfig), F::InputConfig},
    {kFlowCmdJobDone, sizeof(uint32_t), F::JobDone},
    {kFlowCmdEnableDma, sizeof(sFlowCmdEnableDma), F::EnableDma},
    {kFlowCmdStatsBuffer, sizeof(sFlowCmdStatsBuffer), F::StatsBuffer},
    {kFlowCmdStreamSelect, sizeof(sFlowCmdStreamSelect), F::StreamSelect},
    {kFlowCmdStreamConfig, sizeof(sFlowCmdStreamConfig), F::StreamConfig},
    {kFlowCmdSyncOutput, sizeof(uint8_t), F::SyncOutput},
    {kFlowCmdProperty, sizeof(sFlowCmdProperty), F::Property},
    {kFlowCmdStartCTF, sizeof(sFlowCmdStartCTF), F::StartCTF},
    {kFlowCmdStopCTF, 0, F::StopCTF},
    {kFlowCmdOptionalDst, sizeof(uint32_t), F::OptionalDst},
    {kFlowCmdBEIF, sizeof(uint8_t), F::CmdEnableBEIF},
    {kFlowCmdMultiPass, sizeof(sFlowCmdMultiPass), F::MultiPass},
    {kFlowCmdMsMbnr, sizeof(sFlowBaseMsMbnrConfig), F::MsMbnr},
    {kFlowCmdPyramid, sizeof(sFlowBasePyramidConfig), F::Pyramid},
    {kFlowCmdVioFactor, sizeof(uint16_t), F::VioFactor},
    {kFlowCmdTileGdc, sizeof(uint8_t[2]), F::TileGdc},
    {kFlowCmdReservedHook, 0, F::ReservedHook},
    {kFlowCmdStripConfig, kFlowStripConfigSize, F::StripConfig},
};

}  // namespace

// Checks in order the header, the channel and the record length, then calls the row's handler. For
// a 2-byte command such as kFlowCmdVioFactor, the record must have at least 16 + 2 = 18 bytes.
unsigned long CFlowBase::CmdProcessor(uint32_t code, void* args, unsigned long length) {
  if (!args || length < kHeader) {
    CLogger::Print("FLOW ERR: [%s] command %u without its channel refused\n", name, code);
    return kFlowRefused;
  }
  uint64_t ch64;
  std::memcpy(&ch64, args, 8);
  // Ids from 25 up leave before the channel is checked, so an override of ExtraCmdProcessor must
  // validate the channel itself.
  if (code >= 25) return ExtraCmdProcessor(code, args, length);
  sChannelInfoBase* c = ch64 < channels ? chInfo[ch64] : nullptr;
  if (!c) {
    CLogger::Print("FLOW ERR: [%s] command %u for unknown channel %llu refused\n", name, code,
                   static_cast<unsigned long long>(ch64));
    return kFlowRefused;
  }
  sFlowCall const k{*this, static_cast<unsigned long>(ch64), c, code, args, length};
  for (sFlowCase const& row : kFlowCases) {
    if (row.id != code) continue;
    if (length < kHeader + row.shortest) return k.Refuse("short record");
    return row.handler(k);
  }
  // Every id below 25 has its row.
  return 0;
}

// A command no flow serves is refused, so its sender never takes it as done.
unsigned long CFlowBase::ExtraCmdProcessor(uint32_t code, void*, unsigned long) {
  if (dbgLevel2 >= 10) CLogger::Print("FLOW ERR: unsupported command=%u\n", code);
  return kFlowRefused;
}

// The factor counts in units of 1024. 2048 gives shift 0 and one halving, 4096 shift 1 and two,
// 8192 shift 2 and three; other values fall to shift 3 and four halvings, except 1024 to 2047,
// where VioSizeUpdate keeps the input size.
unsigned long CFlowBase::CmdSetVIODownScaleFactor(unsigned long ch, uint16_t factor) {
  sChannelInfoBase* c = Channel(ch);
  c->vioFactor = factor;
  unsigned const high = factor >> 10;
  c->vioShift = high == 1 || high == 2 ? 0 : high == 4 ? 1 : high == 8 ? 2 : 3;
  VioSizeUpdate(c);
  return 0;
}

// Must run after any change of the factor or the pyramid input. With factor 4096, an input of 1920
// x 1081 becomes 960 x 541 and then 480 x 271.
void CFlowBase::VioSizeUpdate(sChannelInfoBase* c) {
  uint32_t w = c->pyramid.inWidth, h = c->pyramid.inHeight;
  // Factor 1 keeps the input's size; otherwise it is halved (rounding up)
  // shift + 1 times.
  if ((c->vioFactor >> 10) != 1)
    for (unsigned k = 0; k <= c->vioShift; ++k) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
  c->vioWidth = static_cast<uint16_t>(w);
  c->vioHeight = static_cast<uint16_t>(h);
}

// Accepts ids 0x2000 to 0x2007 and 0x2100 to 0x2107; bit 8 makes no difference, so 0x2103 acts
// like 0x2003. Any other id is ignored and still answered with 0.
unsigned long CFlowBase::CmdPropertyWrite(unsigned long ch, uint32_t id, uint32_t value) {
  sChannelInfoBase* c = Channel(ch);
  if ((id & ~0x1FFu) != 0x2000 || (id & 0xFF) > 7) return 0;
  switch (id & 0xFF) {
    case 0:
      // Values below 256 set levels 1 and 2 together. Above that, the lowest set bit from 8 to 11
      // picks one level and the low byte is its value: 0x132 sets dbgLevel1 to 50, 0x80A sets
      // dropLogLevel to 10.
      if (value < 256) {
        dbgLevel1 = dbgLevel2 = static_cast<int32_t>(value);
      } else if (value & 0x100) {
        dbgLevel1 = static_cast<int32_t>(value & 0xFF);
      } else if (value & 0x200) {
        dbgLevel2 = static_cast<int32_t>(value & 0xFF);
      } else if (value & 0x400) {
        dbgLevel3 = static_cast<int32_t>(value & 0xFF);
      } else if (value & 0x800) {
        dropLogLevel = static_cast<uint16_t>(value & 0xFF);
      }
      break;
    case 1:
      c->flag2001 = value != 0;
      break;
    case 2:
      // The high half of the value is the start offset and the low half the register count:
      // 0x00400010 asks for 16 registers from offset 64.
      DumpHWRegisters(ch, value >> 16, value & 0xFFFF, 0xFFFF, true);
      break;
    case 3:
      // The one property whose own result reaches the sender; the others answer 0.
      return DumpHWLutTables(ch, 0, value >> 16, value & 0xFFFF);
    case 4:
      propertyWord = static_cast<uint16_t>(value);
      break;
    case 5:
      c->flag2005 = value != 0;
      break;
    case 6:
      DumpHWRegisters(ch, value >> 16, value & 0xFFFF, 0xFFFF, false);
      break;
    case 7:
      DumpHWRegisters(ch, value >> 16, 0x100000 | (value & 0xFFFF), 0xFFFF, true);
      break;
    default:
      break;
  }
  return 0;
}

// The record joins syncQ at once, still without buffers, so the output order is the order of these
// calls and not the order in which records become ready. Null means the queue or the pool is
// exhausted.
sFlowBaseSyncBuffer* CFlowBase::GetSyncBuffer(sFrameExtraInfo const* extra, uint32_t channel) {
  if (syncQ.Size() >= kSyncQueue) {
    CLogger::Print("FLOW ERR: sync buffer is full already\n");
    return nullptr;
  }
  sFlowBaseSyncBuffer* r = nullptr;
  for (sFlowBaseSyncBuffer& k : syncPool)
    if (!k.inUse) {
      r = &k;
      break;
    }
  if (!r) {
    CLogger::Print("FLOW ERR: [%s] no sync record left\n", name);
    return nullptr;
  }
  *r = sFlowBaseSyncBuffer{};
  r->inUse = true;
  r->owner = this;
  r->channel = channel;
  r->pairIndex = syncPairIndex;
  std::memcpy(r->info, extra, sizeof r->info);
  // Indexes alternate 0, 1, 0, 1 to mark the halves of a pair. The switch comes after the failure
  // returns, so a refused call uses up no index.
  syncPairIndex ^= 1;
  syncQ.Push(r);
  return r;
}

// Takes a reference of its own, which SyncRelease gives back. A fifth buffer is ignored, and a
// state past kNew is not changed.
void CFlowBase::SyncAttach(sFlowBaseSyncBuffer* r, CBuffer* b) {
  if (!r || !b || r->count >= 4) return;
  fw->Retain(b);
  r->buffers[r->count++] = b;
  if (r->state == sFlowBaseSyncBuffer::kNew) r->state = sFlowBaseSyncBuffer::kFilling;
}

// Gives the buffers back but leaves the record in syncQ and in use; the caller that pops it must
// clear inUse. Calling it again on a released record does nothing more, which CheckSyncBufferQ
// relies on.
void CFlowBase::SyncRelease(sFlowBaseSyncBuffer* r) {
  for (uint32_t i = 0; i < r->count; ++i)
    if (r->buffers[i]) fw->Release(r->buffers[i]);
  r->count = 0;
  r->state = sFlowBaseSyncBuffer::kReleased;
}

// Works strictly from the head, so an unfinished record holds up the ones behind it.
void CFlowBase::CheckSyncBufferQ() {
  if (!syncOutputEnabled) return;
  while (!syncQ.Empty()) {
    sFlowBaseSyncBuffer* head = syncQ.At(0);
    if (head->state == sFlowBaseSyncBuffer::kDropped || head->state == sFlowBaseSyncBuffer::kReleased) {
      syncQ.Pop(nullptr);
      // Losing the first half of a pair makes its second half useless, so that one is to be
      // skipped too. If index 0 was dropped, a ready index 1 is discarded and clears the mark, and
      // the next pair goes out normally.
      syncSkipPair = head->pairIndex == 0;
      SyncRelease(head);
      head->inUse = false;
      continue;
    }
    if (head->state == sFlowBaseSyncBuffer::kReady) {
      syncQ.Pop(nullptr);
      if (!syncSkipPair) {
        CBuffer* slots[4] = {};
        for (uint32_t i = 0; i < head->count; ++i) slots[i] = head->buffers[i];
        if (!fw->Post(head->channel, kOutSyncBuf, 4, slots, sizeof head->info, head->info)) {
          uint32_t frame;
          std::memcpy(&frame, head->info, 4);
          if (dbgLevel1 >= 10)
            CLogger::Print("FLOW ERR: flow=%u, PDE can't catch up; drop frame=%u,%u ch=%u\n", flowId, frame,
                           head->pairIndex, head->channel);
        }
      } else {
        syncSkipPair = head->pairIndex == 0;
      }
      // The record's references go back whether it was posted, refused or skipped.
      SyncRelease(head);
      head->inUse = false;
      continue;
    }
    // An unfinished second half means that its pair is still open, so no sync frame may slip in
    // between. At an unfinished first half the scan is between pairs, and queued sync frames may
    // go out.
    if (head->pairIndex != 0) return;
    break;
  }
  // Sync frames also leave in twos; a single one waits for its partner.
  while (syncFrames.Size() >= 2)
    for (int k = 0; k < 2; ++k) {
      sSyncFrame f;
      syncFrames.Pop(&f);
      CBuffer* slots[4] = {};
      for (unsigned long i = 0; i < f.count && i < 4; ++i) slots[i] = f.buffers[i];
      if (!fw->Post(f.ch, kOutSyncBuf, 4, slots, sizeof f.info, f.info)) {
        uint32_t frame;
        std::memcpy(&frame, f.info, 4);
        CLogger::Print("FLOW ERR: flow=%u, still PDE can't catch up; drop frame=%u, ch=%lu\n", flowId, frame, f.ch);
      }
      for (unsigned long i = 0; i < f.count; ++i)
        if (f.buffers[i]) fw->Release(f.buffers[i]);
    }
}

// With no channel started, both queues are emptied and their records returned to the pool.
// Otherwise sync output stays on for the channels still running.
void CFlowBase::StopOutputSync(unsigned long ch) {
  syncOutputEnabled = startedMask != 0;
  if (!startedMask) {
    sFlowBaseSyncBuffer* r = nullptr;
    while (syncQ.Pop(&r)) {
      SyncRelease(r);
      r->inUse = false;
    }
    sSyncFrame f;
    while (syncFrames.Pop(&f))
      for (unsigned long i = 0; i < f.count; ++i)
        if (f.buffers[i]) fw->Release(f.buffers[i]);
    return;
  }
  // Only this channel's: its records stay queued, released, until the scan
  // takes them out.
  for (unsigned i = 0; i < syncQ.Size(); ++i)
    if (syncQ.At(i)->channel == ch) SyncRelease(syncQ.At(i));
  // The index advances only past frames that stay, because RemoveAt moves the next frame into the
  // current place. The buffers are released before the removal, as f refers to the entry inside
  // the queue.
  for (unsigned i = 0; i < syncFrames.Size();) {
    sSyncFrame& f = syncFrames.At(i);
    if (f.ch != ch) {
      ++i;
      continue;
    }
    for (unsigned long k = 0; k < f.count; ++k)
      if (f.buffers[k]) fw->Release(f.buffers[k]);
    syncFrames.RemoveAt(i);
  }
}
