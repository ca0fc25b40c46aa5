/*
 * Ties the sensor hub's rings to the filter's task and to callers on other tasks. Commands make or
 * drop a reader ring and an optional writer ring per endpoint; a reader's signal or the silence
 * timer then runs the matching pass, whose records and presence states come back through the sinks
 * here and go on to the motion service and the outputs. A request notes what reply it expects,
 * writes its packet, drops its locks and waits until a pass sets its done flag. Passes and
 * requests meet in the endpoint structs, and where a request lock and a writer lock are both held,
 * the request lock is taken first.
 */
#include "camera/motion_capture.h"

#include <cstring>

#include "bsp/heap.h"
#include "camera/motion_service.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/iop_ring_buffer.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
// The ISP time code runs at 6 a microsecond.
constexpr uint32_t kTimeCodePerUs = 6;
constexpr uint64_t kDoorbellBits = 0xF0000000ull;

// The division drops the remainder: a time code of 6000005 gives 1000000 us.
uint64_t NowUs() { return IspTimeCodeGet() / kTimeCodePerUs; }

TICKS Ticks(uint32_t ms) { return static_cast<TICKS>(rtxc_timer_convert_ms_to_ticks(ms)); }

}  // namespace

// --- The filter -------------------------------------------------------------------

CMotionCaptureLUMBRE::CMotionCaptureLUMBRE(char const* name, CObject* parent, int priority, unsigned long outputs,
                                           bool initWriterRings)
    : CMotionCaptureBase(name, parent, priority, outputs), initedWriteRinbBuffer(initWriterRings) {
  // The endpoint structs have no initialisers of their own, so they are filled here, before Spawn
  // starts a task that could use them. Zeroed control and glimra mean that no request is waiting
  // yet.
  McInitMotionEndpoint(&motion);
  std::memset(&control, 0, sizeof control);
  std::memset(&glimra, 0, sizeof glimra);
  // Zero outputs still ask for one entry, so a null result can only mean that the allocation
  // failed.
  failedSendReport = static_cast<uint32_t*>(_yombleMalloc(sizeof(uint32_t) * (outputs ? outputs : 1)));
  if (failedSendReport) std::memset(failedSendReport, 0, sizeof(uint32_t) * (outputs ? outputs : 1));
  CSemaphorePool* const semas = CSemaphorePool::instance;
  bool ok = failedSendReport && semas && CSignalPool::instance && CTimerPool::instance;
  // Once one step fails, ok stops the later ones from acquiring anything. Their handles keep the 0
  // of their initialisers, which is how the destructor tells what there is to give back.
  if (ok) ok = (timer = CTimerPool::instance->Acquire()) != nullptr;
  for (SEMA& s : signals) ok = ok && (s = semas->ObjectAcquire()) != 0;
  for (SEMA& s : replies) ok = ok && (s = semas->ObjectAcquire()) != 0;
  for (; ok && signalsTaken < kSignals; ++signalsTaken) ok = CSignalPool::instance->Acquire();
  for (RESOURCE& l : locks) ok = ok && (l = YombleLockCreate()) != 0;
  long sigs[kSignals];
  for (unsigned i = 0; i < kSignals; ++i) sigs[i] = signals[i];
  // Spawn comes last because the task needs the semaphores, locks and timer from its first signal
  // on. If anything is missing the object still exists without a task, and resourcesOk stays
  // false, which makes the rate, I2C and projector command requests return -1.
  if (!ok || Spawn(kStack, kSignals, sigs, true) != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: resources missing, motion capture not started\n", Name());
  } else {
    resourcesOk = true;
  }
  instance = this;
  CMotionCaptureSignals::instance = this;
}

CMotionCaptureLUMBRE::~CMotionCaptureLUMBRE() {
  // The task has to end first: its passes use the timer, rings and locks that are given back
  // below.
  if (TaskId() != 0) {
    Stop();
    TearDown();
  }
  if (timer) {
    // Stopped before it goes back to the pool, since a running timer would still signal the
    // silence semaphore. Setting it to null makes RingReset below pass over it.
    KS_stop_timer(timer);
    CTimerPool::instance->Return(timer);
    timer = nullptr;
  }
  // Must come before the locks are deleted, because it takes each endpoint's writer lock.
  RingReset();
  for (RESOURCE l : locks)
    if (l) YombleLockDelete(l);
  if (CSemaphorePool::instance) {
    for (SEMA s : replies)
      if (s) CSemaphorePool::instance->Return(s);
  }
  // The task returns its signal semaphores when it ends; without a task
  // they are returned here.
  if (!resourcesOk) {
    for (SEMA s : signals)
      if (s && CSemaphorePool::instance) CSemaphorePool::instance->Return(s);
    for (; signalsTaken > 0; --signalsTaken) CSignalPool::instance->Return();
  }
  _yombleFree(failedSendReport);
  // Cleared only if it still points here, so that a filter made later keeps its own registration.
  if (instance == this) instance = nullptr;
  if (CMotionCaptureSignals::instance == this) CMotionCaptureSignals::instance = nullptr;
}

bool CMotionCaptureLUMBRE::OnOwnTask() const { return TaskId() != 0 && KS_inqtask() == TaskId(); }

// --- Rings ------------------------------------------------------------------------

uint32_t CMotionCaptureLUMBRE::RingSet(sMcRingSetup const& s) {
  // Both rings are built in local pointers and stored in the members only once they are usable, so
  // a refused set-up leaves the endpoint as it was. The status returned becomes the command's
  // status.
  sMcRingSetup const* live[kMcEndpoints];
  // The ring pointers decide whether an endpoint is in use. RingReset does not clear setups, so an
  // entry there may describe rings that are already gone.
  for (uint32_t e = 0; e < kMcEndpoints; ++e)
    live[e] = readers[e] != nullptr || writers[e] != nullptr ? &setups[e] : nullptr;
  uint64_t doorbell = 0;
  int const status = McCheckRingSetup(s, live, &doorbell);
  // s.endpoint indexes the member arrays below without another test, so nothing but kMcSetupOk may
  // get past this point.
  if (status != kMcSetupOk) {
    YOMBLE_ERR(kDbgLevelError, "%s: ring set-up of endpoint %u refused: %s\n", Name(), s.endpoint,
               McSetupStatusText(status));
    return static_cast<uint32_t>(status);
  }
  uint32_t const e = s.endpoint;
  void* const readerBase = reinterpret_cast<void*>(static_cast<uintptr_t>(s.readerAddress));
  // signals[e] is the right semaphore only because kSigMotion, kSigControl and kSigGlimra have the
  // values 0, 1 and 2 of their endpoints. Keep the two numberings equal.
  CIOPRingBuffer* reader = new CIOPRingBuffer("IOPRingBufferReader", this, readerBase, s.readerLength, true,
                                              static_cast<int>(kMcLumbreInterrupt), signals[e], kMcInterruptAck,
                                              kMcInterruptAckValue, false, IspTimeCodeGet);
  // Deleting a null pointer does nothing, so one branch serves both a failed allocation and an
  // unusable ring.
  if (!reader || !reader->Usable()) {
    delete reader;
    return kMcSetupReaderBlock;
  }
  // Messages left in the ring from before this set-up are dropped, so the first pass does not take
  // them for new ones.
  reader->DiscardAllMessage();
  CIOPRingBuffer* writer = nullptr;
  // A doorbell still 0 after the check means an endpoint without a writer ring. It can be read,
  // but requests on it return -1 for want of a writer.
  if (doorbell != 0) {
    CLogger::Print("CmdLUMBRERingBufferSet(): create writeRingBufferLen with CmdLUMBRERingBufferSet = %d\n",
                   initedWriteRinbBuffer ? 1 : 0);
    void* const writerBase = reinterpret_cast<void*>(static_cast<uintptr_t>(s.writerAddress));
    writer = new CIOPRingBuffer("IOPRingBufferWriter", this, writerBase, s.writerLength, false, -1, 0,
                                doorbell | kDoorbellBits, s.doorbellValue, initedWriteRinbBuffer, nullptr);
    // The reader goes too, so an endpoint is never left with half of its rings.
    if (!writer || !writer->Usable()) {
      delete writer;
      delete reader;
      return kMcSetupWriterLength;
    }
    CLogger::Print("Writer regAddr 0x%lx regValue 0x%x\n", static_cast<unsigned long>(doorbell | kDoorbellBits),
                   s.doorbellValue);
  }
  readers[e] = reader;
  writers[e] = writer;
  setups[e] = s;
  // The silence timer starts with the rings and not with the first sample, so a hub that never
  // sends anything is noticed as well.
  if (e == kMcEndpointMotion) {
    motion.stats.receivedReport = 0;
    if (timer) KS_start_timer(timer, Ticks(kNoMotionMs), 0, signals[kSigNoMotion]);
  }
  // The base class keeps its own pointer to this writer. It changes under the lock that
  // SendGlimraMsgToLUMBRE holds while using it.
  if (e == kMcEndpointGlimra) {
    Locked hold(locks[kLockGlimraWriter]);
    GlimraWriterSet(writer);
  }
  // The first endpoint set up, of whichever kind, turns this on, and a reset leaves it on. It does
  // not tell which rings exist, so requests also test the writer pointer under the writer lock.
  endpointReady = true;
  return kMcSetupOk;
}

void CMotionCaptureLUMBRE::RingReset() {
  if (timer) KS_stop_timer(timer);
  // kLockMotionWriter + e finds the right lock because the three writer locks stand next to each
  // other in endpoint order in the enum.
  for (uint32_t e = 0; e < kMcEndpoints; ++e) {
    // The writer lock keeps a request on another task off a ring going away.
    RESOURCE const lock = locks[kLockMotionWriter + e];
    // A lock can be 0 here when the constructor ran out of resources and the destructor calls this
    // method.
    if (lock) KS_lockw(lock);
    // The base class's copy is cleared before the ring it points to is deleted.
    if (e == kMcEndpointGlimra) GlimraWriterSet(nullptr);
    delete readers[e];
    readers[e] = nullptr;
    delete writers[e];
    writers[e] = nullptr;
    if (lock) KS_unlock(lock);
  }
}

// --- The task ---------------------------------------------------------------------

unsigned long CMotionCaptureLUMBRE::SignalProcessor(long sema) {
  if (sema == signals[kSigMotion]) {
    MotionPass();
  } else if (sema == signals[kSigControl]) {
    ControlPass();
  } else if (sema == signals[kSigGlimra]) {
    GlimraPass();
  } else if (sema == signals[kSigNoMotion]) {
    // packetErrStat is copied into errorCount of the posted records, so consumers of the outputs
    // see the silences too.
    ++motion.stats.packetErrStat;
    ++noMotionTimeouts;
    YOMBLE_WRN(20, "MC: No Motion for 3 seconds : (%d %d)\n", motion.receivedFrames, startReceiving);
    // The timer is started with no repeat period, so each expiry has to start it again for a
    // longer silence to be counted every 3 seconds.
    if (timer) KS_start_timer(timer, Ticks(kNoMotionMs), 0, signals[kSigNoMotion]);
    // The ring is read even though no interrupt asked for it, which picks up messages that wait
    // there unsignalled.
    MotionPass();
  }
  return 0;
}

// Called from inside McMotionPass, while MotionPass holds both rate locks and the motion writer
// lock. Work added here delays rate requests and other writes to that ring.
void CMotionCaptureLUMBRE::RecordSink(void* context, sMotionDataMeta const& record) {
  auto* self = static_cast<CMotionCaptureLUMBRE*>(context);
  // A sample restarts the silence timer.
  if (self->timer) {
    KS_stop_timer(self->timer);
    KS_start_timer(self->timer, Ticks(kNoMotionMs), 0, self->signals[kSigNoMotion]);
  }
  // Records of kind 2 go on even when capture is stopped, because Output feeds the motion service
  // before it looks at startReceiving. Other kinds are dropped until a start.
  if (record.kind != 2 && self->startReceiving == 0) return;
  self->Output(record);
}

void CMotionCaptureLUMBRE::MotionPass() {
  // A done flag stays true after its answer until the next request clears it. Comparing with the
  // state before the pass keeps a later pass from signalling the old answer again.
  bool const setBefore = motion.rateSetDone, getBefore = motion.rateGetDone;
  {
    // The pass may complete either rate request, so it needs both rate locks. They are taken
    // before the writer lock, the order Rate uses; the reverse could leave the two tasks waiting
    // for each other.
    Locked set(locks[kLockRateSet]);
    Locked get(locks[kLockRateGet]);
    Locked writer(locks[kLockMotionWriter]);
    // Read under the writer lock: a reset deletes the rings under it.
    if (!readers[kMcEndpointMotion]) return;
    motion.dbgLevel = DbgLevelGet();
    motion.logFlag = logFlag;
    CEnvironment const* env = CEnvironment::instance;
    motion.clockPair = env ? env->LastPair() : int8_t(-1);
    // The pair's two times are copied only when there is a pair. With -1 the old values stay in
    // place and must not be used.
    if (motion.clockPair >= 0) {
      motion.pairIspTimeCode = env->IspTime(unsigned(motion.clockPair));
      motion.pairHubUs = env->MotionTime(unsigned(motion.clockPair));
    }
    // Read once, so that the samples' time code and the microseconds for ping replies belong to
    // the same instant.
    uint64_t const now = IspTimeCodeGet();
    McMotionPass(readers[kMcEndpointMotion], writers[kMcEndpointMotion], &motion, now, kTimeCodePerUs,
                 now / kTimeCodePerUs, RecordSink, this);
  }
  // Signalled after the locks are released, since Rate takes its lock again as soon as its wait
  // ends.
  if (motion.rateSetDone && !setBefore) KS_signal(replies[kReplyRateSet]);
  if (motion.rateGetDone && !getBefore) KS_signal(replies[kReplyRateGet]);
}

void CMotionCaptureLUMBRE::ControlPass() {
  bool const readBefore = control.readDone, writeBefore = control.writeDone;
  {
    // Same order as in I2C: request locks first, writer lock last. The read lock also keeps
    // control.readData unchanged while a caller copies from it.
    Locked read(locks[kLockI2CRead]);
    Locked write(locks[kLockI2CWrite]);
    Locked writer(locks[kLockControlWriter]);
    if (!readers[kMcEndpointControl]) return;
    control.dbgLevel = DbgLevelGet();
    McControlPass(readers[kMcEndpointControl], writers[kMcEndpointControl], &control, NowUs());
  }
  if (control.readDone && !readBefore) KS_signal(replies[kReplyI2CRead]);
  if (control.writeDone && !writeBefore) KS_signal(replies[kReplyI2CWrite]);
}

void CMotionCaptureLUMBRE::PresenceSink(void* context, sHeskerState const& state) {
  auto* self = static_cast<CMotionCaptureLUMBRE*>(context);
  CMotionService* const service = CMotionService::instance;
  if (!service) {
    YOMBLE_ERR(10, "LUMBRE ISP motion service not available\n");
    return;
  }
  service->AddHeskerState(&state);
  // latestPresence is read back from the service by type, not copied from state, so it holds what
  // the service gives as the latest. The pocket flag is looked at only if that succeeded.
  if (service->GetLatestHeskerState(&self->latestPresence, state.type) == 0 &&
      (self->latestPresence.flags & kHeskerPocket))
    CLogger::Print("%s: pocket state detected %d\n", self->Name(), 1);
}

void CMotionCaptureLUMBRE::GlimraPass() {
  bool const before = glimra.commandDone;
  {
    Locked command(locks[kLockGlimraCmd]);
    Locked writer(locks[kLockGlimraWriter]);
    if (!readers[kMcEndpointGlimra]) return;
    glimra.dbgLevel = DbgLevelGet();
    McGlimraPass(readers[kMcEndpointGlimra], writers[kMcEndpointGlimra], &glimra, NowUs(), PresenceSink, this);
  }
  if (glimra.commandDone && !before) KS_signal(replies[kReplyGlimra]);
}

// Returns true only when the pass has set the done flag. The caller must hold none of the locks
// that the endpoint's pass takes, or the pass could not deliver the reply.
bool CMotionCaptureLUMBRE::WaitReply(int reply, uint32_t endpoint, bool const volatile* done, int ticks) {
  // A signal alone is not enough: done is tested as well, so a wake-up without an answer counts as
  // no reply.
  if (!OnOwnTask()) return KS_waitt(replies[reply], static_cast<TICKS>(ticks)) == RC_GOOD && *done;
  // The filter's own task reads the replies: it reads the ring itself
  // between ticks.
  for (int t = 0; t <= ticks; ++t) {
    // With ticks 5 the loop makes up to 6 passes with 5 one-tick delays between them, so a reply
    // that is already there costs no delay and the last tick is still followed by a look.
    if (endpoint == kMcEndpointMotion) MotionPass();
    else if (endpoint == kMcEndpointControl) ControlPass();
    else GlimraPass();
    if (*done) {
      // The pass has just signalled the reply semaphore, though nobody waited on it. Setting it
      // back to pending keeps the next request from waking on this old signal.
      KS_pend(replies[reply]);
      return true;
    }
    if (t < ticks) KS_delay(0, 1);
  }
  return false;
}

// --- Output -----------------------------------------------------------------------

void CMotionCaptureLUMBRE::Output(sMotionDataMeta const& record) {
  if (CMotionService::instance) CMotionService::instance->AddMotionData(&record);
  // The motion service has its record by now; a stopped or paused capture holds back only the
  // buffers to the outputs.
  if (startReceiving == 0 || postPause) return;
  CBufferPool* const pool = Pool(0);
  CBuffer* const buffer = pool ? pool->Get(0) : nullptr;
  // Without a buffer large enough for the record, the loss is counted against every output, bound
  // or not.
  if (!buffer || buffer->Size(0) < sizeof(sMotionDataMeta)) {
    if (buffer) buffer->Release(false, false);
    for (unsigned long o = 0; o < OutputCount(); ++o) ++failedSendReport[o];
    return;
  }
  sMotionDataMeta copy = record;
  // Set in the copy because record is const. The service was given the record before this, so the
  // count goes only to the outputs.
  copy.errorCount = motion.stats.packetErrStat;
  std::memcpy(buffer->Data(0), &copy, sizeof copy);
  // The payload covers the whole of plane 0, which may be larger than the record at its start.
  buffer->PayloadSet(buffer->Size(0));
  // Has to follow the last write to the buffer and precede the first post, so that a consumer
  // reading memory directly finds the record there.
  buffer->WriteBack();
  if ((logFlag & 8) && motion.stats.lastSequence % 16 == 0)
    CLogger::Print("%s: %s Sending out the pool %i type %u\n", Name(), "Output", 0, record.kind);
  for (unsigned long o = 0; o < OutputCount(); ++o) {
    // An output with nothing bound to it is passed over and not counted as a failure.
    if (!OutputPipe(o)) continue;
    yombleMsg m;
    CBuffer* const one[1] = {buffer};
    yombleMsg::Refs(&m, 1, one, 0, nullptr);
    // The pipe holds the buffer for its consumer.
    if (OutputPost(o, &m, 0) != 0) {
      ++failedSendReport[o];
      // Failures on the last four outputs are counted but not logged: with 8 outputs, 0 to 3 log
      // and 4 to 7 stay quiet.
      if (o + 4 < OutputCount()) YOMBLE_ERR(10, "%s: %s Failed Post: %u\n", Name(), "Output", failedSendReport[o]);
    } else {
      ++postsMade;
    }
  }
  // Gives up this method's own hold. If no post succeeded, nothing else here keeps the buffer.
  buffer->Release(false, false);
}

void CMotionCaptureLUMBRE::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                           unsigned long, void*) {
  CBuffer* const first = count ? buffers[0] : nullptr;
  if (input == 0 && first && first->Payload(0) >= sizeof(sMotionDataMeta)) {
    sMotionDataMeta record;
    // Invalidated before the copy, so that the record is read from memory and not from stale cache
    // lines.
    first->Invalidate();
    std::memcpy(&record, first->Data(0), sizeof record);
    if (record.kind == 2) {
      // Only a strictly newer record passes: after time stamp 1000, another 1000 or a 900 is
      // dropped and 1001 goes out. A start command does not reset this mark.
      if (record.timeStamp > lastTsOfInputMotion) {
        lastTsOfInputMotion = record.timeStamp;
        Output(record);
      }
    } else if (writers[kMcEndpointMotion]) {
      Locked writer(locks[kLockMotionWriter]);
      // A record of another kind goes the other way, to the hub, as one message holding the whole
      // raw field.
      writers[kMcEndpointMotion]->WriteMessage(record.raw, sizeof record.raw, 0, 0);
    }
  }
  // All buffers of the message are released, including those after the first, whose content is not
  // looked at.
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
}

// --- Commands ---------------------------------------------------------------------

uint32_t CMotionCaptureLUMBRE::PropertyCommand(uint32_t property, uint32_t* value, bool write) {
  // value is both input and output: a write takes it, a read replaces it. An unknown property
  // returns 0 and leaves it as it came, so the caller gets its own number back.
  switch (property) {
    case 0x901:
      if (write) logFlag = *value;
      else *value = logFlag;
      return 0;
    case 0x902:
      if (write) motion.form = *value;
      else *value = motion.form;
      return 0;
    case 0x903:
      if (write) motion.loopBack = *value != 0;
      else *value = motion.loopBack ? 1 : 0;
      return 0;
    case 0x904: {
      // Sent on a property read as well as on a write. The low byte is the id and the next one the
      // state: 0x0102 sends id 2 with state 1.
      int const r = SendGlimraMsgToLUMBRE(static_cast<uint8_t>(*value), static_cast<uint8_t>(*value >> 8), 0);
      CLogger::Print("SendGlimraMsgToLUMBRE(%d) return = %d\n", *value, r);
      return 0;
    }
    default: return 0;
  }
}

unsigned long CMotionCaptureLUMBRE::CmdProcessor(unsigned long code, unsigned long length, unsigned long replyLength,
                                                 void* argBytes) {
  // The arguments are up to eight 64-bit words. A shorter block leaves the remaining words 0, and
  // of a longer one only the first 64 bytes are used.
  uint64_t a[8] = {};
  unsigned long const n = length < sizeof a ? length : sizeof a;
  std::memcpy(a, argBytes, n);
  uint64_t status = 0;
  switch (code) {
    case kCmdStart:
      // A count and not a flag: after two starts, one stop leaves capture running. Each start also
      // clears the statistics, even when capture is already on.
      ++startReceiving;
      motion.stats.packetErrStat = 0;
      motion.stats.maxInterval = 0;
      // Starts high so that the first interval measured becomes the minimum.
      motion.stats.minInterval = 1048576.0f;
      motion.stats.frameSkipped = 0;
      motion.detectContinousFrame = 0;
      // These are the three outputs whose counts Info prints; the counts of the others run on
      // across starts.
      for (unsigned long o = 0; o < 3 && o < OutputCount(); ++o) failedSendReport[o] = 0;
      break;
    case kCmdStop:
      // Tested first because the count is unsigned: a stop too many would wrap it to a huge value
      // and leave capture on.
      if (startReceiving) --startReceiving;
      break;
    case kCmdPropertyWrite:
    case kCmdPropertyRead: {
      uint32_t value = static_cast<uint32_t>(a[2]);
      PropertyCommand(static_cast<uint32_t>(a[1]), &value, code == kCmdPropertyWrite);
      a[2] = value;
      break;
    }
    case kCmdAccelerate:
      // Each axis is a signed 16.16 fixed-point number in the low 32 bits of its word: 0x00018000
      // gives 1.5 and 0xFFFF0000 gives -1.0.
      for (int k = 0; k < 3; ++k) hostAcceleration[k] = float(int32_t(uint32_t(a[2 + k]))) * (1.0f / 65536.0f);
      CLogger::Print("ts %f x %f y %f z %f\n", double(a[1]), double(hostAcceleration[0]), double(hostAcceleration[1]),
                     double(hostAcceleration[2]));
      break;
    case kCmdRingSet: {
      // The values are matched to the fields by position, so a change in the field order of
      // sMcRingSetup has to be followed here.
      sMcRingSetup const s{static_cast<uint32_t>(a[7]), a[1], static_cast<uint32_t>(a[2]), a[3],
                           static_cast<uint32_t>(a[4]), a[5], static_cast<uint32_t>(a[6])};
      status = RingSet(s);
      break;
    }
    case kCmdRingReset:
      // A reset also takes back one start, with the same guard against going below 0.
      if (startReceiving) --startReceiving;
      RingReset();
      break;
    case kCmdRateSet: {
      uint32_t rate = static_cast<uint32_t>(a[1]);
      int const r = SetMotionDataRate(&rate);
      CLogger::Print("Send MotionData Rate to LUMBRE. ReturnCode: %d, Send Value: %u\n", r, rate);
      // The cast to 32 bits keeps the upper half of the status word 0: -1 is reported as
      // 0xFFFFFFFF.
      status = static_cast<uint32_t>(r);
      break;
    }
    case kCmdRateGet: {
      uint32_t rate = 0;
      int const r = GetMotionDataRate(&rate);
      CLogger::Print("Get MotionData Rate from LUMBRE. ReturnCode: %d, Get Value: %u\n", r, rate);
      status = static_cast<uint32_t>(r);
      a[1] = rate;
      break;
    }
    case kCmdPostPause:
      postPause = a[1] != 0;
      break;
    default:
      CLogger::Print("Got an unknown Command\n");
      status = kFail;
      break;
  }
  // The reply goes back in the block the command came in: the status in the first word, plus
  // whatever a case has put in a[1] or a[2].
  a[0] = status;
  if (replyLength) std::memcpy(argBytes, a, n);
  return 0;
}

// --- Requests on the caller's task ---------------------------------------------------

int CMotionCaptureLUMBRE::Rate(bool set, uint32_t* rate) {
  // A set needs its rate; a get may pass null, which makes the exchange and drops the value.
  if (!resourcesOk || (set && !rate)) return -1;
  RESOURCE const lock = locks[set ? kLockRateSet : kLockRateGet];
  int const reply = set ? kReplyRateSet : kReplyRateGet;
  sMcPending& pending = set ? motion.rateSet : motion.rateGet;
  bool volatile* const done = set ? &motion.rateSetDone : &motion.rateGetDone;
  uint8_t packet[kMcPacketMax];
  {
    Locked hold(lock);
    uint16_t const sequence = motionSequence++;
    uint32_t const size = McBuildRateRequest(packet, sequence, set, set ? *rate : 0);
    Locked writerHold(locks[kLockMotionWriter]);
    CIOPRingBuffer* const writer = writers[kMcEndpointMotion];
    if (!writer) {
      YOMBLE_ERR(kDbgLevelError, "%s : pLumbreRingBufferWriterLoop[CISP_CMD_LUMBREISP_ENDPOINT_TYPE_MOTIONDATA] is NULL",
                 Name());
      return -1;
    }
    // Everything the reply needs is in place before the write, since the hub may answer at once.
    // Pending the semaphore clears a signal left by an earlier request that had given up, and
    // clearing done makes the next answer count as a change in MotionPass.
    KS_pend(replies[reply]);
    pending = {static_cast<uint16_t>(set ? kMcTypeRateSet : kMcTypeRateGet), sequence, true};
    *done = false;
    int const w = writer->WriteMessage(packet, size, 0, 0);
    if (w != 0) {
      // The request never left, so no reply may be matched to it. The ring's own error code goes
      // back to the caller.
      pending.waiting = false;
      return w;
    }
  }
  // Both locks are released by now, and have to be: MotionPass takes them to read the reply, so
  // waiting with them held would end in a timeout.
  bool const answered = WaitReply(reply, kMcEndpointMotion, done, kRateTicks);
  Locked hold(lock);
  // Cleared on success and on timeout alike. A reply that comes after a timeout then counts as a
  // stray and does not answer a later request.
  pending.waiting = false;
  if (!answered) {
    YOMBLE_WRN(kDbgLevelWarning, "Timeout waiting for LUMBRE response\n");
    return -1;
  }
  if (!set && rate) *rate = motion.rate;
  return 0;
}

int CMotionCaptureLUMBRE::SetMotionDataRate(uint32_t* rate) { return Rate(true, rate); }
int CMotionCaptureLUMBRE::GetMotionDataRate(uint32_t* rate) { return Rate(false, rate); }

// Follows the same steps as Rate on the control endpoint. Returns -1 for a refused request, a
// missing ring or a timeout, the ring's error if the write fails, and otherwise the status from
// the reply.
int CMotionCaptureLUMBRE::I2C(bool write, uint32_t bus, uint8_t option, uint8_t address, uint16_t reg, uint8_t count,
                              uint8_t* data) {
  if (!resourcesOk || (count && !data)) return -1;
  if (!endpointReady) {
    YOMBLE_ERR(10, "LUMBRE: Endpoint not setup\n");
    return -1;
  }
  uint64_t const start = IspTimeCodeGet();
  RESOURCE const lock = locks[write ? kLockI2CWrite : kLockI2CRead];
  int const reply = write ? kReplyI2CWrite : kReplyI2CRead;
  sMcPending& pending = write ? control.write : control.read;
  bool volatile* const done = write ? &control.writeDone : &control.readDone;
  uint8_t packet[kMcPacketMax];
  {
    Locked hold(lock);
    uint16_t const sequence = controlSequence;
    int const size = McBuildI2CRequest(packet, sequence, write, bus, option, address, reg, count, data);
    if (size < 0) {
      YOMBLE_ERR(kDbgLevelError, "%s: I2C write of %u bytes refused (at most %u)\n", Name(), count, kMcI2CWriteMax);
      return -1;
    }
    // Advanced only after the packet has been built, so a refused request uses up no sequence
    // number.
    ++controlSequence;
    Locked writerHold(locks[kLockControlWriter]);
    CIOPRingBuffer* const writer = writers[kMcEndpointControl];
    if (!writer) {
      YOMBLE_ERR(kDbgLevelError,
                 write ? "%s : pLumbreRingBufferWriterLoop[CISP_CMD_LUMBREISP_ENDPOINT_TYPE_CONTROL] is NULL"
                       : "%s : ENDPOINT_TYPE_CONTROL is NULL",
                 Name());
      return -1;
    }
    KS_pend(replies[reply]);
    pending = {static_cast<uint16_t>(write ? kMcTypeI2CWrite : kMcTypeI2CRead), sequence, true};
    // McControlPass takes from the reply as many bytes as this says, so it must be set before the
    // request goes out.
    if (!write) control.readCount = count;
    *done = false;
    int const w = writer->WriteMessage(packet, static_cast<uint32_t>(size), 0, 0);
    if (w != 0) {
      pending.waiting = false;
      return w;
    }
  }
  // A read gives up after 5 ticks, a write after 1000.
  bool const answered = WaitReply(reply, kMcEndpointControl, done, write ? kI2CWriteTicks : kI2CReadTicks);
  int status = -1;
  {
    Locked hold(lock);
    pending.waiting = false;
    if (answered) {
      status = write ? control.writeStatus : control.readStatus;
      // Copied under the read lock, because a pass on the filter's task writes readData under the
      // same lock. On an error or a timeout the caller's buffer is left untouched.
      if (!write && status == 0) std::memcpy(data, control.readData, count);
    }
  }
  if (!answered && write) YOMBLE_WRN(kDbgLevelWarning, "Timeout waiting for LUMBRE response\n");
  if (!answered && !write) YOMBLE_WRN(kDbgLevelWarning, "%s : Timeout waiting for LUMBRE response\n", Name());
  // Counts from the start of the call, so waiting for the locks is included. The log starts at
  // 2001 whole microseconds, which is 12006 time code units.
  uint64_t const usedUs = (IspTimeCodeGet() - start) / kTimeCodePerUs;
  if (usedUs >= 2001)
    YOMBLE_ERR(10, write ? "%s I2CWrite used %lld us!\n" : "%s I2CRead used %lld us!\n", Name(),
               static_cast<long long>(usedUs));
  return status;
}

int CMotionCaptureLUMBRE::SendI2CReadMsgToLUMBRE(uint32_t bus, uint8_t option, uint8_t address, uint16_t reg,
                                                 uint8_t count, uint8_t* data) {
  return I2C(false, bus, option, address, reg, count, data);
}

int CMotionCaptureLUMBRE::SendI2CWriteMsgToLUMBRE(uint32_t bus, uint8_t option, uint8_t address, uint16_t reg,
                                                  uint8_t count, uint8_t const* data) {
  // I2C stores through data only when write is false, so the caller's const bytes are not changed
  // by it.
  return I2C(true, bus, option, address, reg, count, const_cast<uint8_t*>(data));
}

// Returns the ring's error if the write failed, -1 on a timeout and otherwise the status the hub
// gave, which can be kMcGlimraNotSupported.
int CMotionCaptureLUMBRE::SendGlimraCmdToLUMBRE(uint32_t command) {
  if (!resourcesOk || !endpointReady || command > 3) return -1;
  uint8_t packet[kMcPacketMax];
  uint16_t sequence;
  {
    Locked hold(locks[kLockGlimraCmd]);
    sequence = glimraCmdSequence++;
    KS_pend(replies[kReplyGlimra]);
    // Registered before the packet is built and written, so a quick reply finds its request. The
    // type follows the command: 0 to 3 wait as 0x20 to 0x23.
    glimra.command = {static_cast<uint16_t>(0x20 + command), sequence, true};
    glimra.commandDone = false;
  }
  uint32_t const size = McBuildGlimraCommand(packet, sequence, command);
  int w;
  {
    Locked writerHold(locks[kLockGlimraWriter]);
    CIOPRingBuffer* const writer = writers[kMcEndpointGlimra];
    if (!writer) {
      YOMBLE_ERR(40, "LUMBRE GLIMRA pLumbreRingBufferWriterLoop[ENDPOINT_GLIMRA] NULL\n");
      w = -1;
    } else {
      w = writer->WriteMessage(packet, size, 0, 0);
    }
  }
  // A failed write skips the wait. The command lock is free at this point, as GlimraPass needs it
  // to take the reply.
  bool const answered = w == 0 && WaitReply(kReplyGlimra, kMcEndpointGlimra, &glimra.commandDone, kGlimraTicks);
  Locked hold(locks[kLockGlimraCmd]);
  // Reached after a failed write too, so a command that never left does not stay registered.
  glimra.command.waiting = false;
  if (w != 0) return w;
  if (!answered) {
    YOMBLE_WRN(20, "LUMBRE Response time out after %d ms\n", kGlimraTicks);
    return -1;
  }
  return glimra.status;
}

int CMotionCaptureLUMBRE::SendGlimraMsgToLUMBRE(uint8_t id, uint8_t state, uint32_t value) {
  // The projector endpoint's writer is set by its set-up (and cleared by
  // the reset) under the writer lock.
  Locked hold(locks[kLockGlimraMsg]);
  Locked writerHold(locks[kLockGlimraWriter]);
  // Only logs: the call below still runs and returns -1 for the missing writer.
  if (!GlimraWriter()) YOMBLE_ERR(10, "LUMBRE Glimra EndPoint Null. Query validEndpoint(.) before sending message\n");
  // The class name in the call is needed. A plain virtual call would reach the override below,
  // which calls this method again, without end.
  return CMotionCaptureSignals::SendGlimraSignalToHesker(id, state, value);
}

int CMotionCaptureLUMBRE::SendGlimraSignalToHesker(uint32_t id, uint32_t state, uint32_t value) {
  // Only the low byte of id and state is kept: an id of 0x102 is sent as 2.
  return SendGlimraMsgToLUMBRE(static_cast<uint8_t>(id), static_cast<uint8_t>(state), value);
}

// --- Info -------------------------------------------------------------------------

int CMotionCaptureLUMBRE::Info() const {
  tOutputter out = Outputter();
  int n = CMotionCaptureBase::Info();
  n += out("maxInterval is %f\n", double(motion.stats.maxInterval));
  n += out("minInterval is %f\n", double(motion.stats.minInterval));
  n += out("frameSkipped is %u\n", motion.stats.frameSkipped);
  n += out("detectContinousFrame is %u\n", motion.detectContinousFrame);
  n += out("receivedFrames is %u\n", motion.receivedFrames);
  // FailedSendReport gives 0 for an output that does not exist, so the three columns also work
  // with fewer outputs.
  n += out("failedSendReport is %d %d %d\n", FailedSendReport(0), FailedSendReport(1), FailedSendReport(2));
  n += out("packetErrStat is %u\n", motion.stats.packetErrStat);
  n += out("receivedReport is %u\n", motion.stats.receivedReport);
  n += out("lastTime is %llu current time is %llu\n", static_cast<unsigned long long>(motion.lastTime),
           static_cast<unsigned long long>(IspTimeCodeGet()));
  n += out("startReceiving is %u\n", startReceiving);
  n += out("logFlag is %u\n", logFlag);
  n += out("mcOutPackType is %u\n", motion.form);
  n += out("loopBackTest is %u\n", motion.loopBack ? 1u : 0u);
  // Sums over the three endpoints; their separate counts are available through Motion(), Control()
  // and Glimra().
  n += out("shortPackets is %u strayReplies is %u\n", motion.shortPackets + control.shortPackets + glimra.shortPackets,
           motion.strayReplies + control.strayReplies + glimra.strayReplies);
  n += out("noMotionData is %u\n", noMotionData);
  n += out("noInstanceDuringChecking is %u\n", noInstanceDuringChecking);
  n += out("noMcStarted is %u\n", noMcStarted);
  for (uint32_t e = 0; e < kMcEndpoints; ++e) {
    // An endpoint that is not set up, or has no writer, adds no lines.
    if (readers[e]) n += readers[e]->Info();
    if (writers[e]) n += writers[e]->Info();
  }
  return n;
}
