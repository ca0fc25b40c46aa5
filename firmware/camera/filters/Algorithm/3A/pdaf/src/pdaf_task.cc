// Pixel-engine tasks and their pool: local runs, remote runs waited for or
// signalled, the completion's status, abort, kill and the update memory's
// life across deinit and init.
#include "camera/pdaf_task.h"

#include <cstring>

#include "bsp/cache.h"
#include "bsp/heap.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"

namespace PDAF {
namespace PixelEngine {

// When set, this client takes the place of the camera's back channel in TaskPool::lookup().
RemoteClient* RemoteClient::instance = nullptr;

namespace {

// Indexed by the kind passed to process(). `inputs` decides how many buffers are retained, which
// remote procedure is requested and which local routine runs.
struct sKind {
  char const* name;
  uint32_t inputs;
};
constexpr sKind kKinds[5] = {{"FPC+AFE", 2}, {"FPC+AFE-DUAL", 4}, {"AFE", 1}, {"AFE-DUAL", 2}, {"SHIFTMAP", 1}};

char const* EngineName(uint32_t impl) { return impl == SCALAR ? "SCALAR" : "NEON64"; }

// One, two and four inputs map to procedures 14, 15 and 17; Task::handleSignal() accepts replies
// in the range 14 to 17.
uint32_t Procedure(uint32_t inputs) { return inputs == 1 ? 14u : inputs == 2 ? 15u : 17u; }

double Ms(uint64_t us) { return static_cast<double>(us) / 1000.0; }

// Elapsed milliseconds from a time code, through whole microseconds.
double ElapsedMs(uint64_t startCode) {
  uint32_t const f = IspTimestampFrequency();
  if (!f) return 0.0;
  uint64_t const now = IspTimeCodeGet();
  // A start later than the current time counts as 0 instead of wrapping to a huge value. At 24
  // MHz, 36000 ticks give 1500 whole microseconds, so 1.5 ms.
  uint64_t const ticks = now >= startCode ? now - startCode : 0;
  return static_cast<double>(ticks * 1000000u / f) / 1000.0;
}

// Reads as 0 when there is no environment, and 0 is the value that isSupported() and init() take
// as enabled.
uint32_t BootArg5() {
  unsigned int v = 0;
  if (CEnvironment::instance) CEnvironment::instance->BootArg(5, &v);
  return v;
}

}  // namespace

char const* StatusName(uint32_t status) {
  // The position in the table is the status code, so the order must follow the status values. The
  // strings are static, which lets a task keep just the pointer in statusName_.
  static char const* const kNames[7] = {"OK", "ERROR_TIMEOUT", "ERROR_NO_RESOURCE", "ERROR_PARAMETER",
                                        "ERROR_FILE_ACCESS", "ERROR_OTHERS", "ERROR_ISP_TEAR_DOWN"};
  return status < 7 ? kNames[status] : "UNKNOWN";
}

// Returns 0 for an unknown kind, which process() takes as a reason to refuse.
uint32_t KindInputs(uint32_t kind) { return kind < 5 ? kKinds[kind].inputs : 0; }

// --- Task -------------------------------------------------------------

UpdateBuffer* Task::buffer() const {
  // Null while the task holds no update buffer, that is, before getTask() and after
  // releaseUpdate().
  return update_ ? static_cast<UpdateBuffer*>(update_->Data(0)) : nullptr;
}

void* Task::getUpdate(bool) const {
  // The simulated core maps its device addresses one to one.
  return update_ ? update_->Data(0) : nullptr;
}

// Stamps the time at which the state was entered. setState(FINALIZED) later prints the differences
// between these stamps.
void Task::enter(State s) {
  times_[s] = TaskPool::NowUs();
  state_ = s;
}

void Task::log(char const* what) const {
  if (owner_ && owner_->logging())
    CLogger::Print("PDAF:CH%d %-10s #%08lld\n", channel_, what, static_cast<long long>(frame_));
}

void Task::setState(State s) {
  if (s > FINALIZED) return;
  enter(s);
  if (s != FINALIZED || !owner_ || !owner_->logging()) return;
  // The log reads the task's own copy of the header, since the buffer itself has been shared with
  // the host.
  Update const& u = own_;
  CLogger::Print("PDAF:CH%d %-10s #%08lld [RECT %04d x %04d @ (%04d, %04d)] [TILES %02d x %02d, %04d x %04d px]\n",
                 channel_, "UPDATE", static_cast<long long>(frame_), u.crop.width, u.crop.height, u.crop.x, u.crop.y,
                 u.tilesX, u.tilesY, u.tileWidth, u.tileHeight);
  CLogger::Print("PDAF:               [%-13s] %6.1f ms (%+7.1f ms)\n", "RUNNING", 0.0, 0.0);
  uint64_t const run = times_[RUNNING], done = times_[DONE], fin = times_[FINALIZED];
  // The stamps are not cleared between runs, so a time before RUNNING belongs to an earlier run
  // and is shown as pending.
  if (done < run)
    CLogger::Print("PDAF:               [%-13s] <pending>\n", "DONE");
  else
    CLogger::Print("PDAF:               [%-13s] %6.1f ms (%+7.1f ms)\n", "DONE", Ms(done - run), Ms(done - run));
  if (fin < run)
    CLogger::Print("PDAF:               [%-13s] <pending>\n", "FINALIZED");
  else
    CLogger::Print("PDAF:               [%-13s] %6.1f ms (%+7.1f ms)\n", "FINALIZED", Ms(fin - run),
                   fin >= done ? Ms(fin - done) : -Ms(done - fin));
}

// Drops the references taken in process(). Released entries become null, so a second call releases
// nothing twice.
void Task::releaseBuffers() {
  for (unsigned long i = 0; i < 4; ++i) {
    if (!inputs_[i]) continue;
    if (owner_ && owner_->logging())
      CLogger::Print("PDAF:CH%d %-10s #%08lld (id: %zu, %p)\n", channel_, "BUFRELEASE", static_cast<long long>(frame_),
                     static_cast<size_t>(i), inputs_[i]->Data(0));
    inputs_[i]->Release(false, false);
    inputs_[i] = nullptr;
  }
}

void Task::releaseUpdate() {
  // Channel and frame are wiped here, so callers that log them do so before this call.
  channel_ = -1, frame_ = -1;
  if (update_) update_->Release(false, false);
  update_ = nullptr;
}

bool Task::process(uint32_t kind, CBuffer* const* inputs) {
  uint32_t const n = KindInputs(kind);
  UpdateBuffer* const b = buffer();
  // Everything is checked before the task changes, so a refusal leaves it FREE with its update
  // buffer. That buffer must already have been attached by getTask().
  if (!owner_ || !n || !inputs || !b || state_ != FREE) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!inputs[i]) return false;
  TaskPool& pool = *owner_;
  uint8_t const* data[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    inputs_[i] = i < n ? inputs[i] : nullptr;
    if (!inputs_[i]) continue;
    // The task holds its own reference for the whole run, so the caller may drop its own while a
    // remote host still reads the input. releaseBuffers() gives it back.
    inputs_[i]->Retain(false, false);
    data[i] = static_cast<uint8_t const*>(inputs_[i]->Data(0));
  }
  // The firmware's own copy of the header, before the host sees the buffer.
  std::memcpy(&own_, &b->update, sizeof own_);
  sanitised_ = 0;
  abandoned_ = false;
  // These flags describe a single run. One left over from the last run would make this one look
  // abandoned or still held by the host.
  unanswered_ = letGo_ = false;
  enter(RUNNING);
  b->context.engineImpl = pool.engineImpl_;
  // Without a client the run falls through to the local branch, whatever the protocol. lookup()
  // limits itself to one attempt a second, so asking on each run stays cheap.
  if (!pool.client_) pool.lookup();
  char const* const kindName = kKinds[kind].name;
  char const* const engine = EngineName(pool.engineImpl_);
  if (pool.client_ && pool.protocol_ != LOCAL) {
    bool const blocking = pool.protocol_ == REMOTE_BLOCKING;
    // The run's channel and frame as it started: a failed blocking run
    // leaves the task FREE before its end is logged.
    int const channel = channel_;
    long long const frame = static_cast<long long>(frame_);
    if (pool.logging())
      CLogger::Print("PDAF:CH%d %-10s #%08lld <<< %s >>>, %s\n", channel_, "REMOTE_B", static_cast<long long>(frame_),
                     kindName, engine);
    uint64_t const start = IspTimeCodeGet();
    // Pushes the header and the engine choice out of the data cache, since the host reads memory
    // and not this core's cache. It has to follow the last write to the context and come before
    // the request is sent.
    WriteBackDataCacheRange(&b->context, kContextSize);
    std::memset(&request_, 0, sizeof request_);
    request_.procedure = Procedure(n);
    for (uint32_t i = 0; i < n; ++i)
      request_.entry[i] = {static_cast<uint32_t>(inputs_[i]->Address(0)), inputs_[i]->Size(0), 1};
    // The context goes right after the n inputs and is marked 0 where the inputs carry 1.
    // Addresses are passed as 32 bits.
    request_.entry[n] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&b->context)), kContextSize, 0};
    request_.entries = n + 1;
    // Cleared before sending, because a completion may set them before SendUserRequest() returns.
    failed_ = false, tornDown_ = false;
    if (blocking) {
      request_.noWait = 0;
      request_.semaphore = semaphore_;
      uint32_t const status = pool.client_->SendUserRequest(&request_);
      // The reply's status is examined as a signalled completion's is.
      failed_ = status != STATUS_OK;
      statusName_ = StatusName(status);
      if (status == ERROR_ISP_TEAR_DOWN) tornDown_ = true;
      finishRemote();
    } else {
      // The client keeps pointers to request_ and to this task until it calls remoteDone(), so
      // neither may be reused while the run is outstanding.
      request_.noWait = 1;
      request_.done = &Task::remoteDone;
      request_.context = this;
      request_.cookie = static_cast<uint32_t>(frame_);
      uint32_t const refused = pool.client_->SendUserRequest(&request_);
      // A request the client refused completes at once with its status.
      if (refused != STATUS_OK) remoteDone(&request_, refused);
    }
    if (pool.logging())
      CLogger::Print("PDAF:CH%d %-10s #%08lld (%.2f ms, %s)\n", channel, "REMOTE_E", frame, ElapsedMs(start),
                     blocking ? "BLOCKING" : "NON_BLOCKING");
  } else {
    uint64_t const start = IspTimeCodeGet();
    if (pool.logging())
      CLogger::Print("PDAF:CH%d %-10s #%08lld <<< %s >>>, %s\n", channel_, "LOCAL_B", static_cast<long long>(frame_),
                     kindName, engine);
    // Discards cached lines so the local routine reads what was written to memory for these
    // inputs.
    for (uint32_t i = 0; i < n; ++i) InvalidateDataCacheRange(data[i], inputs_[i]->Size(0));
    if (n == 1) Process_x1(data[0], &b->context);
    else if (n == 2) Process_x2(data[0], data[1], &b->context);
    else Process_x4(data[0], data[1], data[2], data[3], &b->context);
    releaseBuffers();
    enter(DONE);
    if (pool.logging())
      CLogger::Print("PDAF:CH%d %-10s #%08lld (%.2f ms)\n", channel_, "LOCAL_E", static_cast<long long>(frame_),
                     ElapsedMs(start));
  }
  // A signalled run is normally still RUNNING here, so false can mean "not finished yet" as well
  // as refused or failed. The caller learns the outcome through handleSignal().
  return state_ == DONE;
}

// A blocking reply: the output is taken (sanitised) or, on a failure, the
// result is discarded and the task goes back to FREE with the client
// looked up again (a tear-down disables the pool).
void Task::finishRemote() {
  TaskPool& pool = *owner_;
  UpdateBuffer* const b = buffer();
  // The host wrote the output behind this core's cache, so the stale lines must go before
  // sanitise() reads it.
  InvalidateDataCacheRange(&b->context.output, kOutputSize);
  releaseBuffers();
  // DONE has to be entered before abort(): on a RUNNING task abort() would merely note the wish,
  // and the task would not return to FREE.
  enter(DONE);
  if (failed_) {
    if (tornDown_) pool.enabled_ = 0;
    pool.dropClient();
    if (!tornDown_) pool.lookup();
    bool released = false;
    abort(&released);
    return;
  }
  sanitise();
}

// The host-written output made safe to read, against the run's own tiles.
void Task::sanitise() {
  // The tile count comes from own_, not from the shared buffer that the host can write. A negative
  // product becomes 0 and a large one is cut to kMaxTiles; the 64-bit product cannot overflow.
  int64_t const tiles = int64_t{own_.tilesX} * own_.tilesY;
  sanitised_ = SanitizeOutput(buffer()->context.output,
                              tiles < 0 ? 0u : tiles > kMaxTiles ? kMaxTiles : static_cast<uint32_t>(tiles));
}

// The client's callback. It records the outcome and raises the signal, and leaves buffers and
// state alone; those are handled where the signal is received.
void Task::remoteDone(RemoteRequest* request, uint32_t status) {
  if (!request || !request->context) return;
  auto* t = static_cast<Task*>(request->context);
  // A host that does not answer produces two calls: kNoAnswer first, reported as a timeout, and
  // kLetGo later, when it no longer uses the buffers. The second raises the signal again so the
  // pool can reclaim the task.
  if (status == kLetGo) {
    // Only after the client gave the run up: the host is done with it.
    if (!t->unanswered_) return;
    t->letGo_ = true;
    if (t->signal_) KS_signal(static_cast<SEMA>(t->signal_));
    return;
  }
  if (status == kNoAnswer) {
    t->unanswered_ = true;
    status = ERROR_TIMEOUT;
  }
  t->failed_ = status != STATUS_OK;
  t->statusName_ = StatusName(status);
  if (status == ERROR_ISP_TEAR_DOWN) t->tornDown_ = true;
  if (t->signal_) KS_signal(static_cast<SEMA>(t->signal_));
}

bool Task::handleSignal(long signal, bool* done, bool* released) {
  // False means the signal is not for this task. Abandoned tasks are turned away here, because
  // their late completion belongs to TaskPool::handleSignal().
  if (!signal || signal != signal_ || state_ != RUNNING || abandoned_) return false;
  TaskPool& pool = *owner_;
  // A failure makes the pool forget its client. After a tear-down the pool is also disabled, so
  // getTask() hands out nothing more; after other failures a new client is looked up.
  if (failed_) {
    if (tornDown_) {
      pool.enabled_ = 0;
      pool.dropClient();
    } else {
      pool.dropClient();
      pool.lookup();
    }
  }
  if (request_.procedure < 14 || request_.procedure > 17) return false;
  if (pool.logging())
    CLogger::Print("PDAF:CH%d %-10s #%08lld (DONE, status=%s)\n", channel_, "SIGRECV", static_cast<long long>(frame_),
                   statusName_);
  if (heldByHost()) {
    // Given up unanswered: the host may still write the buffers, which
    // stay out until it lets go of them; the caller drops the task.
    abandoned_ = true;
    abortPending_ = true;
    if (done) *done = false;
    if (released) *released = true;
    return true;
  }
  releaseBuffers();
  enter(DONE);
  // The output counts only if the run succeeded and nobody asked for an abort while it was
  // running. Otherwise the task, now DONE, goes through abort() and becomes FREE.
  if (!abortPending_ && !failed_) {
    UpdateBuffer* const b = buffer();
    InvalidateDataCacheRange(&b->context.output, kOutputSize);
    sanitise();
    if (done) *done = true;
    if (released) *released = false;
    return true;
  }
  if (done) *done = false;
  bool r = false;
  abort(&r);
  if (released) *released = r;
  return true;
}

void Task::abort(bool* released) {
  switch (state_) {
    case DONE:
    case FINALIZED:
      // Logged first, because releaseUpdate() resets the channel and frame to -1.
      log("ABORT");
      releaseUpdate();
      abortPending_ = false;
      enter(FREE);
      if (released) *released = true;
      return;
    case FREE:
      log("ABORT");
      // A task abandoned between getTask and process gives its update
      // buffer back: kept, task and buffer stayed out of the pool's use.
      if (update_) releaseUpdate();
      abortPending_ = false;
      if (released) *released = true;
      return;
    case RUNNING:
      // The host may still be writing, so the abort is merely noted. handleSignal() carries it out
      // when the completion arrives; until then `released` is false and the task must be kept.
      abortPending_ = true;
      if (released) *released = false;
      return;
    case UNSET:
      abortPending_ = released ? !*released : abortPending_;
      return;
  }
}

// Waits for an outstanding run, up to the client's timeout, before giving the buffers back. The
// fallback limit of 500000 applies when there is neither a pool client nor a global one.
void Task::kill() {
  log("KILL");
  if (state_ == RUNNING && !abandoned_) {
    if (owner_ && owner_->logging())
      CLogger::Print("PDAF:CH%d %-10s #%08lld (DONE)\n", channel_, "WAIT", static_cast<long long>(frame_));
    RemoteClient* const c = owner_ ? owner_->client_ : nullptr;
    TICKS const limit = c ? c->Timeout() : RemoteClient::instance ? RemoteClient::instance->Timeout() : 500000;
    if (!signal_ || KS_waitt(static_cast<SEMA>(signal_), limit) != RC_GOOD || heldByHost()) {
      // A silent host: the buffers it may still write stay out of their
      // pools until its completion arrives.
      CLogger::Print("PDAF:CH%d KILL timeout\n", channel_);
      abandoned_ = true;
      abortPending_ = true;
      return;
    }
    if (owner_ && owner_->logging())
      CLogger::Print("PDAF:CH%d %-10s #%08lld (DONE)\n", channel_, "SIGRECV", static_cast<long long>(frame_));
    releaseBuffers();
    enter(DONE);
  }
  // A task abandoned earlier is left as it is, since its buffers are given back when the late
  // completion arrives.
  if (abandoned_) return;
  bool released = false;
  abort(&released);
}

void Task::reset() {
  log("RESET");
  releaseUpdate();
  enter(FREE);
}

// --- TaskPool ---------------------------------------------------------

TaskPool::TaskPool(uint64_t count, Protocol protocol)
    : count_(count > kMaxTasks ? kMaxTasks : count), protocol_(protocol), lastProtocol_(protocol) {}

TaskPool::~TaskPool() {
  // The buffer pool is built on top of memory_, so it goes first.
  if (pool_) delete pool_;
  if (memory_) freeMemory(memory_, nullptr);
}

uint64_t TaskPool::NowUs() {
  uint32_t const f = IspTimestampFrequency();
  return f ? IspTimeCodeGet() * 1000000u / f : 0;
}

uint64_t TaskPool::NowMs() {
  uint32_t const f = IspTimestampFrequency();
  return f ? IspTimeCodeGet() * 1000u / f : 0;
}

bool TaskPool::isSupported() { return BootArg5() == 0; }

RemoteClient* TaskPool::lookup() {
  // At most one attempt a second, failed ones included, since the time is noted before the client
  // is tested. A clock that has gone backwards does not block the attempt.
  uint64_t const now = NowMs();
  if (lastLookup_ != 0 && lastLookup_ <= now && now - lastLookup_ <= 1000) return nullptr;
  lastLookup_ = now;
  // The camera's back channel unless another client is given.
  RemoteClient* const c = RemoteClient::instance ? RemoteClient::instance : BackChannelClient();
  // A client that lacks one of the required procedures is refused, and runs stay local.
  if (!c || (c->ProcedureMask() & kProcedureMask) != kProcedureMask) return nullptr;
  client_ = c;
  return c;
}

// With `refresh` the known client is dropped first, so the result can be null if the new lookup is
// refused or finds no suitable client.
RemoteClient* TaskPool::getRPC(bool refresh) {
  if (refresh)
    dropClient();
  else if (client_)
    return client_;
  return lookup();
}

void TaskPool::freeMemory(void* memory, CBufferPoolStatic* pool) {
  // The pool object is deleted before the memory it manages. sharedMemory_ remembers which
  // allocator init() used, because the block must go back to the same one.
  delete pool;
  if (!memory) return;
  if (sharedMemory_ && CSharedMemory::instance)
    CSharedMemory::instance->Free(memory, kUpdateTag);
  else
    _yombleFree(memory);
}

void TaskPool::init(CObject* owner, uint64_t count, long const* signals) {
  count_ = count > kMaxTasks ? kMaxTasks : count;
  // deinit() resets protocol and engine to LOCAL and SCALAR, so the last chosen values are
  // restored here.
  protocol_ = lastProtocol_;
  engineImpl_ = lastEngineImpl_;
  // Without this memory pool_ stays null and getTask() returns null, though the tasks themselves
  // are still set up.
  if (BootArg5() == 0 && count_ > 0) {
    uint32_t const sizes[1] = {kUpdateBufferSize};
    uint32_t const align[1] = {CMMU::cacheLineSize}, strides[1] = {0};
    unsigned long const size = CBufferPoolStatic::PoolSizeGet(count_, 1, sizes, align);
    sharedMemory_ = CSharedMemory::instance != nullptr;
    memory_ = sharedMemory_ ? CSharedMemory::instance->Malloc(size, kUpdateTag, owner, nullptr, 0, __FILE__, __LINE__)
                            : _yombleMalloc(size);
    if (memory_) pool_ = new CBufferPoolStatic("PDAFUpdatePool", owner, memory_, size, count_, 1, sizes, align, strides);
  }
  for (uint32_t i = 0; i < count_; ++i) {
    Task& t = tasks_[i];
    // A run from before the last deinit() may still be outstanding. Its old signal must stay in
    // place so the completion can be matched; the new one waits in nextSignal_.
    if (t.abandoned_) {  // back to FREE when its completion arrives
      t.nextSignal_ = signals ? signals[i] : 0;
      continue;
    }
    t.owner_ = this;
    t.enter(Task::FREE);
    t.semaphore_ = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    t.update_ = nullptr;
    t.signal_ = signals ? signals[i] : 0;
  }
  initialised_ = 1;
}

void TaskPool::deinit() {
  uint32_t outstanding = 0;
  // Goes through the whole array and not just count_, because an abandoned task can lie beyond the
  // count of a later init().
  for (uint32_t i = 0; i < kMaxTasks; ++i) {
    Task& t = tasks_[i];
    if (t.state_ == Task::RUNNING) {
      // The host may still write this buffer: kept until it completes.
      t.abandoned_ = true;
      t.abortPending_ = true;
      ++outstanding;
      continue;
    }
    if (i >= count_ && t.state_ == Task::UNSET) continue;
    if (t.update_) t.releaseUpdate();
    std::memset(t.times_, 0, sizeof t.times_);
    t.state_ = Task::UNSET;
    t.statusName_ = "NONE";
    t.failed_ = false;
    std::memset(&t.request_, 0, sizeof t.request_);
    t.signal_ = 0;
    if (t.semaphore_ && CSemaphorePool::instance) CSemaphorePool::instance->ObjectReturn(t.semaphore_);
    t.semaphore_ = 0;
    t.abortPending_ = false;
    t.owner_ = nullptr;
  }
  dropClient();
  count_ = 0, logging_ = 0, protocol_ = LOCAL, engineImpl_ = SCALAR, initialised_ = 0;
  // Memory that a host may still write cannot be freed, so block and pool move to an unused
  // quarantine slot and the running tasks remember its index. Clearing memory_ and pool_ keeps the
  // release further down from touching them.
  if (outstanding) {
    for (uint32_t q = 0; q < kMaxTasks; ++q) {
      if (quarantine_[q].outstanding) continue;
      quarantine_[q] = {memory_, pool_, outstanding};
      for (Task& t : tasks_)
        if (t.abandoned_ && t.quarantine_ < 0 && t.state_ == Task::RUNNING) t.quarantine_ = static_cast<int>(q);
      memory_ = nullptr, pool_ = nullptr;
      break;
    }
  }
  if (pool_ || memory_) freeMemory(memory_, pool_);
  memory_ = nullptr, pool_ = nullptr;
}

void TaskPool::releaseQuarantine(int index) {
  if (index < 0 || index >= static_cast<int>(kMaxTasks)) return;
  Quarantine& q = quarantine_[index];
  // Two outstanding runs count down 2, 1, 0, and the memory is freed with the second.
  if (q.outstanding && --q.outstanding == 0) {
    freeMemory(q.memory, q.pool);
    q = {};
  }
}

unsigned TaskPool::quarantined() const {
  unsigned n = 0;
  for (Quarantine const& q : quarantine_) n += q.outstanding ? 1 : 0;
  return n;
}

// Takes the late completions of abandoned tasks, which Task::handleSignal() turns away. It returns
// true once a matching task is found, even if the host still holds that task's buffers.
bool TaskPool::handleSignal(long signal) {
  if (!signal) return false;
  for (uint32_t i = 0; i < kMaxTasks; ++i) {
    Task& t = tasks_[i];
    if (!t.abandoned_ || t.signal_ != signal) continue;
    if (t.failed_ && t.tornDown_) enabled_ = 0;
    // The client's give-up of a run already abandoned: still the host's.
    if (t.heldByHost()) return true;
    t.releaseBuffers();
    t.abandoned_ = false;
    t.abortPending_ = false;
    int const q = t.quarantine_;
    t.quarantine_ = -1;
    if (q >= 0) {
      // Its memory was quarantined at deinit: freed with its last run.
      t.releaseUpdate();
      releaseQuarantine(q);
      t.state_ = Task::UNSET;
      t.signal_ = 0;
      if (t.semaphore_ && CSemaphorePool::instance) CSemaphorePool::instance->ObjectReturn(t.semaphore_);
      t.semaphore_ = 0;
      t.owner_ = nullptr;
      // If the pool was set up again meanwhile and still covers this index, the task joins it with
      // a new semaphore and the signal that init() stored for it.
      if (initialised_ && i < count_) {
        t.owner_ = this;
        t.enter(Task::FREE);
        t.semaphore_ = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
        t.signal_ = t.nextSignal_;
      }
      t.nextSignal_ = 0;
    } else {
      // No deinit() came in between, so the pool is still in use: the buffer goes back and the
      // task can be handed out again.
      t.releaseUpdate();
      t.enter(Task::FREE);
    }
    return true;
  }
  return false;
}

Task* TaskPool::getTask(uint32_t channel, uint64_t frame) {
  if (!enabled_ || !pool_) return nullptr;
  // The buffer is taken before a task is searched for, and is released again if none is free. Null
  // therefore means disabled, no pool, no buffer or no task.
  CBuffer* const b = pool_->Get(0);
  if (!b) return nullptr;
  for (uint32_t i = 0; i < count_; ++i) {
    Task& t = tasks_[i];
    // A handed-out task stays FREE until process() starts it, so the state alone is not enough: an
    // attached update buffer shows that it is already taken.
    if (t.state_ != Task::FREE || t.update_) continue;
    t.channel_ = static_cast<int32_t>(channel);
    t.frame_ = static_cast<int64_t>(frame);
    t.update_ = b;
    return &t;
  }
  b->Release(false, false);
  return nullptr;
}

}  // namespace PixelEngine
}  // namespace PDAF
