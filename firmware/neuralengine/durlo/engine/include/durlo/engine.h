// The engine execution loop: the one owner of the task manager's eight
// queues of two slots. Clients register, hand it requests (one network
// run: its TD list, BARs and identity) and hear through their callback when
// a request starts, completes or is aborted. A request starts at once when
// its queue has a free slot and nothing of its client waits before it, else
// it waits in the FIFO of its priority (or of its job, while the job's
// other requests run at another priority). The loop's work runs on its own
// task: clients post commands (Post); the task runs them (RunCommand) and
// polls the task manager's events while lists are out (PollEvents).
#pragma once

#include <cstdint>

#include "durlo/tm_drv.h"
#include "durlo/debug_events.h"
#include "durlo/engine_request.h"
#include "durlo/port.h"
#include "durlo/program_manager.h"
#include "durlo/shared_window.h"

class CPowerControlService;
class TunableManager;
class CNuvoHWState;

class CNuvoEngineExeLoopWendo : public DurloHeapObject {
 public:
  static constexpr uint32_t maxPriorityNbr = 8, maxJobNbr = 512, maxClinetNbr = 2, avgQueueDepth = 32,
                            maxUserRequest = 512;
  static constexpr uint32_t priorityQCount = maxClinetNbr * maxPriorityNbr, jobQCount = maxClinetNbr * maxJobNbr;
  static constexpr uint32_t kNids = 63;
  static constexpr uint64_t kRegisters = 0x281C00000ull;
  // The task manager's priority for each queue.
  static constexpr uint32_t kQueuePriority[8] = {1, 2, 3, 4, 5, 6, 30, 31};

  enum CommandId : uint32_t { kCmdRequest = 1, kCmdAbort = 2, kCmdCheckIdle = 3, kCmdPowerDown = 4, kCmdPowerUp = 5 };
  struct Command {
    uint32_t id;
    uint32_t record;  // kCmdRequest: the pool record
    uint32_t userId, jobId;
    uint32_t* idleAnswer;  // kCmdCheckIdle: kIdle, kHung (see Hung), else 0
    void* done;            // kCmdCheckIdle: what the task signals once it answered (the poster's)
  };
  // Hands a command to the loop's task; false when it could not be posted.
  // Without one, commands run at once in the caller's context.
  using PostFn = bool (*)(void* context, Command const& command);

  struct sNuvoRequest {
    _sEngineRequest req;
    uint32_t userId, jobId, priority;
    uint64_t startTime;
    uint32_t nid;
    bool isLastTDFetched, isLastTDCompleted, isAborting;
    NuvoDebugEvents* log;
  };

  CNuvoEngineExeLoopWendo(IDurloSharedWindow& window, CPowerControlService* power, TunableManager* tunables);
  ~CNuvoEngineExeLoopWendo();
  static CNuvoEngineExeLoopWendo* mInstance;

  // The image's one loop, kept in mInstance: null (after the assertion
  // report "mInstance == __null") while a loop exists, else the loop
  // LoadNuvoEngine builds with this generation's limits (8 priorities, 512
  // jobs per client, 2 clients, FIFOs of 32, 512 request records). The
  // hardware state is not used; `name` and `priority` are those of the
  // loop's task, which its creator runs.
  static CNuvoEngineExeLoopWendo* CreateNuvoEngine(char const* name, int priority, CNuvoHWState& hwState,
                                                   IDurloSharedWindow& window, CPowerControlService* power,
                                                   TunableManager* tunables);
  // Builds the loop for the given limits; null for limits other than the
  // ones this loop's tables are sized for (the constants above), after the
  // assertion report of the first bound a limit is over ("maxPriorityNbr
  // <= 8", "maxJobNbr <= 512", "maxClinetNbr <= 2", "avgQueueDepth <= 32",
  // "maxUserRequest <= (8 * 32 * 2)").
  static CNuvoEngineExeLoopWendo* LoadNuvoEngine(char const* name, int priority, uint32_t priorities, uint32_t jobs,
                                                 uint32_t clients, uint32_t queueDepth, uint32_t requests,
                                                 IDurloSharedWindow& window, CPowerControlService* power,
                                                 TunableManager* tunables);
  void SetPost(PostFn post, void* context) {
    post_ = post;
    postContext_ = context;
  }
  // The back channel the loop's trace points (type 2) go to; none: no
  // trace points. Its trace items go to the trace buffer with bit 30 of
  // dbgLevel.
  void SetBackChannel(INuvoBackChannel* rpc) { rpc_ = rpc; }

  // Client side (any task).
  // The client's number (0 or 1); -1 after the assertion report for too
  // many jobs or priorities or a third client.
  uint32_t RegisterClient(uint32_t jobCount, uint32_t priorityCount, NuvoEngineCallback cb);
  // Both stop (assertion report) for a number out of range
  // ("userId < maxClinetNbr") or not registered ("clientInfo[userId].valid").
  void UnregisterClient(uint32_t userId);
  NuvoEngineCallback GetCBFunc(uint32_t userId) const;
  // 0 when the request was taken in; non-zero when it is refused (ids out
  // of range, no free record): the client keeps its request.
  int SendHWRequest(uint32_t userId, _sEngineRequest const* request, uint32_t jobId, uint32_t priority);
  int SendAbortRequest(uint32_t userId, uint32_t jobId);
  // Blocks until the loop reports all idle (true); `pause` lets time pass
  // between questions. False when the loop cannot be asked, or when a run
  // holds a slot and none started for the watchdog's period: a hung engine
  // would keep the caller waiting for ever.
  bool WaitAllIdle(void (*pause)(uint64_t microseconds));
  // One question of WaitAllIdle: kIdle, kHung (or no answer to be had), else 0.
  static constexpr uint32_t kIdle = 1, kHung = 2;
  uint32_t AskIdle();
  // How the task-manager driver's waits (idle, queue abort) let time pass.
  void SetPause(void (*pause)(uint64_t microseconds));

  // The loop's task.
  void RunCommand(Command const& command);
  // Takes the task manager's completion and debug events and handles them;
  // then powers the accelerator down when all is idle.
  void PollEvents();
  bool Busy() const;  // a list is out: events are still to come
  bool isNuvoIdle();
  // Busy, and the newest running request started the watchdog's period ago.
  bool Hung() const;
  void powerUpNuvo();
  void powerDownNuvo();
  // The controller's power switch, run on the loop's task (never in the
  // middle of the loop's own work).
  void RequestPower(bool on);
  // The controller's DSID command: handed to the tunable manager, when
  // there is one, for all three of its DSIDs.
  void updateDSID(uint32_t dsid);
  void Reset();

  uint32_t abortMode = 1, resetMode = 0, taskSwitchEventDisp = 0;
  // The program manager's properties 0x1201 to 0x1203.
  void setAbortMode(uint8_t v) { abortMode = v; }
  void setResetMode(uint8_t v) { resetMode = v; }
  void setTaskSwitchEventDisp(uint8_t v) { taskSwitchEventDisp = v; }
  // The watchdog of a push in reset mode: 2 s of the time base.
  static constexpr uint64_t kWatchdogMicroseconds = 2000000;
  bool watchdogArmed() const { return watchdogArmed_; }
  uint32_t resets() const { return resets_; }
  int dbgLevel = 20;  // 20 and above: pushes, completions and power steps are logged
  uint32_t runningStatus(uint32_t queue) const { return reqRunningStatus_[queue]; }
  uint32_t recordsInUse() const;
  uint32_t pushes() const { return pushes_; }
  bool poweredOn() const { return isPoweredOn_; }
  bool allIdle() const { return isAllIdle_; }

 private:
  struct Fifo {
    uint16_t entries[avgQueueDepth];
    uint32_t head = 0, count = 0;
    bool Push(uint16_t r);
    bool Pop(uint16_t* r);
    bool Front(uint16_t* r) const;
  };
  struct ClientInfo {
    bool valid;
    uint32_t jobCount, priorityCount;
    NuvoEngineCallback cbFunc;
  };
  struct ScheduleInfo {
    uint32_t priority, count;
  };

  void Intake(uint16_t record);
  void Abort(uint32_t userId, uint32_t jobId);
  bool isHWReady(sNuvoRequest const& r);
  bool AvailableScheduleInfo(sNuvoRequest const& r) const;
  void AddScheduleInfo(sNuvoRequest const& r);
  void RemoveScheduleInfo(sNuvoRequest const& r);
  int ChooseSlot(uint32_t priority);
  void pushToHW(uint32_t priority, uint32_t slot, uint16_t record);
  void Complete(uint32_t queue, uint32_t slot, bool aborted);
  void Refill(uint32_t priority, uint32_t userId, uint32_t jobId);
  // One completion event: `aborted` marks the end a queue abort adds.
  void HandleEvent(uint32_t word, uint32_t status, bool aborted);
  void PowerDownWhenIdle();
  void AddDbgEvent(uint32_t word, uint64_t timestamp);
  void printTaskSwitchEvent(uint32_t word, uint64_t timestamp, sNuvoRequest const& r, uint32_t currTQ);
  bool FindRunning(uint32_t nid, uint32_t* queue, uint32_t* slot) const;
  void DrainDebugEvents();
  void QueueAbort(uint32_t queue, uint32_t userId, uint32_t jobId, int matched);
  void handleResetSimple();
  void Callback(sNuvoRequest& r, eEngineRequestCallBackEvent event);
  bool CheckClient(uint32_t userId) const;
  NuvoEngineCallback ClientCallback(uint32_t userId) const;
  void FreeRecord(uint16_t record);
  uint32_t Reg(uint64_t offset);
  void SetReg(uint64_t offset, uint32_t value);

  IDurloSharedWindow& window_;
  CPowerControlService* power_;
  TunableManager* tunables_;
  PostFn post_ = nullptr;
  void* postContext_ = nullptr;
  INuvoBackChannel* rpc_ = nullptr;
  uint32_t lastStatus_ = 0;  // EventIntStatus as the last pass of PollEvents read it
  void TracePoint(int code, uint32_t a = 0, uint32_t b = 0);
  void* poolMutex_ = nullptr;
  void* clientMutex_ = nullptr;
  ClientInfo clientInfo_[maxClinetNbr] = {};
  sNuvoRequest* pool_ = nullptr;  // maxUserRequest records
  bool* poolUsed_ = nullptr;
  Fifo* priorityQueue_ = nullptr;  // priorityQCount
  Fifo* jobQueue_ = nullptr;       // jobQCount
  ScheduleInfo* scheduleInfo_ = nullptr;
  bool nidUsed_[kNids] = {};
  uint32_t reqRunningStatus_[8] = {};
  sNuvoRequest reqRunning_[8][2] = {};
  bool isPoweredOn_ = true;
  bool isAllIdle_ = true;
  uint32_t pushes_ = 0;
  bool watchdogArmed_ = false;
  uint64_t watchdogDeadline_ = 0;
  uint32_t resets_ = 0;
  uint64_t regs_ = 0;  // the register block as the firmware reaches it
  CDurloTMDrv* tm_ = nullptr;
  CDurloNEDrv* ne_ = nullptr;
  bool pushed_[8][2] = {};  // the slot's NID register holds its run's NID
};

// The program manager's client of the loop: registered for 512 jobs (the
// process ids) and 8 priorities with the manager's callback.
class CNuvoEngineClient final : public INuvoEngineClient, public DurloHeapObject {
 public:
  CNuvoEngineClient(CNuvoEngineExeLoopWendo& loop, NuvoEngineCallback callback, void (*pause)(uint64_t));
  ~CNuvoEngineClient() override;
  bool registered() const { return userId_ < CNuvoEngineExeLoopWendo::maxClinetNbr; }
  int Request(_sEngineRequest& request, uint32_t procId, uint32_t priority) override {
    return registered() && loop_.SendHWRequest(userId_, &request, procId, priority) == 0 ? 1 : 0;
  }
  int RequestAbort(uint32_t procId) override {
    if (registered()) loop_.SendAbortRequest(userId_, procId);
    return 1;
  }
  void Pause(uint64_t microseconds) override {
    if (pause_ != nullptr) pause_(microseconds);
  }
  bool Hung() override { return loop_.AskIdle() == CNuvoEngineExeLoopWendo::kHung; }
  void LoopProperty(uint32_t property, uint32_t value) override;

 private:
  CNuvoEngineExeLoopWendo& loop_;
  uint32_t userId_;
  void (*pause_)(uint64_t);
};
