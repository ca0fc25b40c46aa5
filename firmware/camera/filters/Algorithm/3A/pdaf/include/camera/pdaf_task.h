// Pixel-engine runs in flight and the pool that owns them. A task holds one
// update buffer (update, context, output) of the pool's host-shared memory,
// the run's retained inputs and its remote request; a run executes on the
// firmware (LOCAL) or on the host (procedures 14, 15 and 17 for one, two
// or four inputs), waiting for the host's reply or told of the completion
// by a kernel signal.
//
// What the host writes back is never trusted: after every remote
// completion the output is sanitised against the task's own copy of the
// update header (taken before the host saw the buffer), and callers read
// region, chunk and tile grid from that copy (`OwnUpdate`), never from
// the shared buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/pdaf_engine.h"
#include "rtxc/rtxc.h"

class CBuffer;
class CBufferPoolStatic;
class CObject;

namespace PDAF {
namespace PixelEngine {

enum Protocol : uint32_t { LOCAL = 0, REMOTE_BLOCKING = 1, REMOTE_NON_BLOCKING = 2 };

constexpr uint32_t kUpdateBufferSize = 520704;  // 0x7F200
constexpr uint32_t kContextOffset = 512, kContextSize = 520076;
constexpr uint32_t kOutputOffset = 470308, kOutputSize = 17448;
// The host's engine finds the context and the output at these bytes of the
// update buffer.
static_assert(offsetof(UpdateBuffer, context) == kContextOffset && sizeof(Context) == kContextSize);
static_assert(kContextOffset + offsetof(Context, output) == kOutputOffset && sizeof(Output) == kOutputSize);
static_assert(sizeof(UpdateBuffer) <= kUpdateBufferSize);
constexpr uint32_t kUpdateTag = 0x50444146;  // "PDAF"
constexpr uint32_t kMaxTasks = 6;
constexpr uint32_t kProcedureMask = 0x3C000;  // procedures 14 to 17
constexpr uint32_t kLogBit = 2;

// The remote-call client's user request as the host reads it (144 bytes).
struct RemoteRequest {
  struct Entry {
    uint32_t address, size, direction;  // direction: 1 input, 0 context
  };
  uint8_t noWait;  // 0 blocking, 1 non-blocking
  uint8_t pad1[7];
  int64_t semaphore;
  uint32_t procedure;
  uint32_t entries;
  Entry entry[8];
  void (*done)(RemoteRequest* request, uint32_t status);
  void* context;
  uint32_t cookie;
  uint32_t pad140;
};
static_assert(offsetof(RemoteRequest, semaphore) == 8);
static_assert(offsetof(RemoteRequest, procedure) == 16);
static_assert(offsetof(RemoteRequest, entry) == 24);
static_assert(offsetof(RemoteRequest, done) == 120);
static_assert(offsetof(RemoteRequest, context) == 128);
static_assert(offsetof(RemoteRequest, cookie) == 136);
static_assert(sizeof(RemoteRequest) == 144);

// Completion statuses; any other value is "UNKNOWN" and a failure.
enum RemoteStatus : uint32_t {
  STATUS_OK = 0, ERROR_TIMEOUT = 1, ERROR_NO_RESOURCE = 2, ERROR_PARAMETER = 3, ERROR_FILE_ACCESS = 4,
  ERROR_OTHERS = 5, ERROR_ISP_TEAR_DOWN = 6,
};
char const* StatusName(uint32_t status);
// What a non-blocking request's client reports beyond the host's statuses:
// it gave the request up unanswered (a failure named "ERROR_TIMEOUT"; the
// host may still write the request's buffers), and later that the host has
// let go of them (its late answer came, or the request never reached it).
constexpr uint32_t kNoAnswer = 0xFFFFFFFFu, kLetGo = 0xFFFFFFFEu;

// The remote-call client as the pool speaks to it. `instance` is another
// client given in place of the camera's back channel (null: the back
// channel, `BackChannelClient`).
class RemoteClient {
 public:
  static RemoteClient* instance;
  virtual ~RemoteClient() = default;
  // The remote procedures the host enabled (bit n = procedure n).
  virtual uint32_t ProcedureMask() const = 0;
  // A blocking request (no-wait 0) returns once the host replied: the
  // host's status, ERROR_TIMEOUT when it gave no reply within `Timeout`.
  // A non-blocking one returns at once: 0 when it is on its way (the
  // request's `done` runs on its completion), otherwise the status of the
  // refusal and `done` never runs. A completion of kNoAnswer is followed by
  // one of kLetGo once the host has let go of the request's buffers.
  virtual uint32_t SendUserRequest(RemoteRequest* request) = 0;
  // How long the client waits for the host, in kernel ticks.
  virtual TICKS Timeout() const { return 500000; }
};

// The camera's back channel (`CRPCClient`) as the pool's client: the
// enable mask the host set is the procedure mask, a request goes as a user
// request of its procedure with the entries' {address, size, direction}.
// A non-blocking request is made by the back channel's task, which calls
// its `done`; the completion reaches the task through its signal. No
// answer in time is ERROR_TIMEOUT for a blocking request, kNoAnswer (then
// kLetGo when the host's late answer comes) for a non-blocking one.
RemoteClient* BackChannelClient();

class TaskPool;

// Run kinds: "FPC+AFE", "FPC+AFE-DUAL", "AFE", "AFE-DUAL", "SHIFTMAP".
uint32_t KindInputs(uint32_t kind);  // 0 for a kind outside 0..4

class Task {
 public:
  enum State : uint32_t { UNSET = 0, FREE = 1, RUNNING = 2, DONE = 3, FINALIZED = 4 };

  Task() = default;
  virtual ~Task() = default;
  Task(Task const&) = delete;
  Task& operator=(Task const&) = delete;

  // Starts a run over the kind's inputs: true when it completed before
  // returning (DONE), false while RUNNING. A blocking remote run whose
  // reply is a failure discards the result: false with the task back in
  // FREE (the caller drops it). A kind outside 0..4, missing inputs or no
  // update held: false and nothing started.
  bool process(uint32_t kind, CBuffer* const* inputs);
  // False when `signal` is not this task's; otherwise `done` says whether
  // a valid result is in the update buffer and, when not, `released`
  // whether the task went back to FREE.
  bool handleSignal(long signal, bool* done, bool* released);
  void abort(bool* released);
  // Abandons the update, first waiting (at most the client's time-out)
  // for a running remote run. On expiry, or when the client gave the run up
  // unanswered, the task is abandoned: its update buffer and inputs stay
  // held until the host has let go of them (the pool's `handleSignal`
  // takes that completion) and the caller drops the task.
  void kill();
  void reset();
  void setState(State s);
  void releaseBuffers();
  // The update buffer's address: cached virtual (true) or device (false).
  void* getUpdate(bool cached) const;
  static void remoteDone(RemoteRequest* request, uint32_t status);

  State state() const { return state_; }
  int32_t channel() const { return channel_; }
  int64_t frame() const { return frame_; }
  bool failed() const { return failed_; }
  bool tornDown() const { return tornDown_; }
  bool abandoned() const { return abandoned_; }
  // The client gave the run up unanswered and the host has not yet let go
  // of its buffers.
  bool heldByHost() const { return unanswered_ && !letGo_; }
  char const* statusName() const { return statusName_; }
  long signal() const { return signal_; }
  RemoteRequest const& request() const { return request_; }
  // The update header as it was when the run started (before the host saw
  // the buffer): region, chunk and tile grid are read here.
  Update const& OwnUpdate() const { return own_; }
  // The fields the last sanitising pass changed.
  uint32_t sanitised() const { return sanitised_; }

 private:
  friend class TaskPool;
  UpdateBuffer* buffer() const;
  void enter(State s);
  void log(char const* what) const;
  void finishRemote();
  void sanitise();
  void releaseUpdate();

  TaskPool* owner_ = nullptr;
  int32_t channel_ = -1;
  int64_t frame_ = -1;
  CBuffer* update_ = nullptr;
  State state_ = UNSET;
  bool abortPending_ = false;
  CBuffer* inputs_[4] = {};
  long semaphore_ = 0;
  uint64_t times_[5] = {};
  long signal_ = 0;
  RemoteRequest request_ = {};
  bool failed_ = false;
  char const* statusName_ = "NONE";
  bool tornDown_ = false;
  bool abandoned_ = false;
  bool unanswered_ = false, letGo_ = false;  // kNoAnswer, then kLetGo
  long nextSignal_ = 0;  // given by an init while the run was outstanding
  int quarantine_ = -1;  // the quarantined update memory its buffer lies in
  Update own_ = {};
  uint32_t sanitised_ = 0;
};

class TaskPool {
 public:
  TaskPool(uint64_t count, Protocol protocol);
  virtual ~TaskPool();
  TaskPool(TaskPool const&) = delete;
  TaskPool& operator=(TaskPool const&) = delete;

  static bool isSupported();
  // `signals` holds one kernel semaphore per task. The protocol and engine
  // the filter last set are kept across deinit and init.
  void init(CObject* owner, uint64_t count, long const* signals);
  // A RUNNING or abandoned task keeps its update buffer: the memory goes to
  // quarantine and is freed when the last such run completes.
  void deinit();
  Task* getTask(uint32_t channel, uint64_t frame);
  RemoteClient* getRPC(bool refresh);
  // Completions of abandoned runs (killed on a silent host, or running at
  // deinit): true when `signal` was one of theirs and has been taken.
  bool handleSignal(long signal);

  // Settings (the filter writes them through its properties).
  void setProtocol(Protocol p) { protocol_ = lastProtocol_ = p; }
  void setEngineImpl(uint32_t impl) { engineImpl_ = lastEngineImpl_ = impl ? NEON64 : SCALAR; }
  void setLogging(uint32_t mask) { logging_ = mask; }
  Protocol protocol() const { return protocol_; }
  uint32_t engineImpl() const { return engineImpl_; }
  bool enabled() const { return enabled_ != 0; }
  bool initialised() const { return initialised_ != 0; }
  uint64_t taskCount() const { return count_; }
  Task& task(uint32_t i) { return tasks_[i < kMaxTasks ? i : 0]; }
  unsigned quarantined() const;
  bool logging() const { return (logging_ & kLogBit) != 0; }

  static uint64_t NowUs();
  static uint64_t NowMs();

 private:
  friend class Task;
  struct Quarantine {
    void* memory = nullptr;
    CBufferPoolStatic* pool = nullptr;
    uint32_t outstanding = 0;
  };
  void dropClient() { client_ = nullptr, lastLookup_ = 0; }
  RemoteClient* lookup();
  void freeMemory(void* memory, CBufferPoolStatic* pool);
  void releaseQuarantine(int index);

  uint32_t initialised_ = 0;
  uint64_t enabled_ = 1;
  uint64_t count_;
  uint32_t logging_ = 0;
  Protocol protocol_;
  uint32_t engineImpl_ = NEON64;
  RemoteClient* client_ = nullptr;
  uint64_t lastLookup_ = 0;
  Task tasks_[kMaxTasks];
  void* memory_ = nullptr;
  bool sharedMemory_ = false;
  CBufferPoolStatic* pool_ = nullptr;
  Protocol lastProtocol_;
  uint32_t lastEngineImpl_ = NEON64;
  Quarantine quarantine_[kMaxTasks];
};

}  // namespace PixelEngine
}  // namespace PDAF
