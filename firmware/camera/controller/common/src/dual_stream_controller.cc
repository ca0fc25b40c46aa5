// The camera controller: construction, power-on and power-off, the state
// machines and the routing of channel commands, notifications and the
// command history.
#include "camera/dual_stream_controller.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camera/cisp_command.h"
#include "camera/ds_controller_base.h"
#include "camera/isp_time_profiler.h"
#include "camera/parallel_task_proc.h"
#include "camera/power_supply.h"
#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "camera/trace_mark.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

using C = CDualStreamControllerBase;

constexpr uint32_t kTagCcmd = 0x43434D44;  // 'CCMD'
constexpr int kFsmQueue = 32;
constexpr int kFsmDebugLevel = 10;
constexpr int kPipeDepth = 10;
// Size of the buffers MakeName writes to. snprintf cuts a longer name at 31 characters plus the
// terminator, so a long controller name can lose the channel number at its end.
constexpr int kNameSize = 32;
constexpr int kProfilerEntries = 256;

// Whether a channel command is allowed before CISP_CMD_START, and how.
bool IsEarly(uint32_t id) {
  // ChannelPath uses this test twice. Before the start it lets the id through to the channel
  // machine as kChEarly. After the start it picks kChEarly instead of kChCommand for ids without a
  // case of their own. The two events differ in IDLE, where kChEarly runs the command and
  // kChCommand runs ChannelCmdInvalid.
  return (id >= 0x0104 && id <= 0x0106) || (id >= 0x010B && id <= 0x0110) || (id >= 0x0116 && id <= 0x0118) ||
         id == 0x0153 || id == 0x015A || id == CISP_CMD_CH_SENSOR_INSTALL || id == 0x0510;
}
// The other ids let through before the start. They are posted as kChCommand, so a channel still in
// IDLE answers them through ChannelCmdInvalid, while one that is set up runs them.
bool IsReadyCommand(uint32_t id) {
  switch (id) {
    case 0x0107: case 0x0114: case 0x0800: case 0x0801: case 0x080B:
    case 0x080C: case 0x0B00: case 0x0B01: case 0x0B08: case 0x0B09: return true;
  }
  return false;
}

uint32_t ReadU32(uint8_t const* p) {
  uint32_t v;
  // Copied bytewise because a record pointer plus an offset need not be aligned for a 32-bit load.
  // The caller must have checked that four bytes are there.
  std::memcpy(&v, p, 4);
  return v;
}

// Joins base and suffix, and adds a two-digit channel number unless channel is negative: "ISP",
// "NotifCh" and 2 give "ISPNotifCh02", while "ISP", "FSM" and -1 give "ISPFSM". `out` must hold
// kNameSize bytes.
void MakeName(char* out, char const* base, char const* suffix, int channel) {
  if (channel < 0)
    std::snprintf(out, kNameSize, "%s%s", base, suffix);
  else
    std::snprintf(out, kNameSize, "%s%s%02d", base, suffix, channel);
}

// Time for the log lines. A frequency of 0 gives 0.0 instead of a division by zero.
double Seconds() {
  uint32_t const f = IspTimestampFrequency();
  return f ? static_cast<double>(IspTimeCodeGet()) / f : 0.0;
}

// The pool manager's host callback: the channel controller's.
int BuffersToHost(void* context, yombleInterProcMsgBuff const* message) {
  // The context must have been installed as a CDSControllerBase pointer, as PowerOnEvent does,
  // since the cast back from void* adjusts nothing.
  return static_cast<CDSControllerBase*>(context)->BuffersToHost(message);
}


}  // namespace

// The main machine's table: each FSMState row is followed by the transitions that leave it. STOP
// in STARTED stays in STARTED, so a later START runs StartEvent again, and it is startedMask, not
// the state, that tells whether that start is a first one. POWER_OFF from STARTED takes the forced
// action, which stops the channels before anything is deleted. A null action changes state without
// doing work.
sCFSMElem const* C::MainTable() {
  static constexpr sCFSMElem kTable[] = {
      FSMBegin("ISPMain"),
      FSMState(kPoweredOff, "POWERED_OFF", nullptr, nullptr),
      FSMTransition(kMainPowerOn, "POWER_ON", kReady, "READY", PowerOnEvent),
      FSMState(kReady, "READY", nullptr, nullptr),
      FSMTransition(kMainReset, "RESET", kReady, "READY", ResetEvent),
      FSMTransition(kMainStop, "STOP", kReady, "READY", nullptr),
      FSMTransition(kMainStart, "START", kStarted, "STARTED", StartEvent),
      FSMTransition(kMainPowerOff, "POWER_OFF", kPoweredOff, "POWERED_OFF", PowerOffEvent),
      FSMState(kStopped, "STOPPED", nullptr, nullptr),
      FSMTransition(kMainReset, "RESET", kReady, "READY", ResetEvent),
      FSMTransition(kMainStop, "STOP", kStopped, "STOPPED", nullptr),
      FSMTransition(kMainStart, "START", kStarted, "STARTED", StartEvent),
      FSMTransition(kMainPowerOff, "POWER_OFF", kPoweredOff, "POWERED_OFF", PowerOffEvent),
      FSMState(kStarted, "STARTED", nullptr, nullptr),
      FSMTransition(kMainStart, "START", kStarted, "STARTED", StartEvent),
      FSMTransition(kMainStop, "STOP", kStarted, "STARTED", StopEvent),
      FSMTransition(kMainPowerOff, "POWER_OFF", kPoweredOff, "POWERED_OFF", ForcePowerOffEvent),
      FSMEnd(),
  };
  return kTable;
}

// One table serves all channel machines; what differs is the context, the channel's own sChannel.
// TEARDOWN leaves from SET_UP and CONFIGURED, so StopEvent first brings a streaming channel to
// CONFIGURED with STOP. START in STREAMING has no action, so a repeated start does not reach
// ChannelStart again. An early command leaves IDLE as it is but moves SET_UP to CONFIGURED, as an
// ordinary command does.
sCFSMElem const* C::ChannelTable() {
  static constexpr sCFSMElem kTable[] = {
      FSMBegin("ISPChannel"),
      FSMState(kIdle, "IDLE", nullptr, nullptr),
      FSMTransition(kChEarly, "EARLY_COMMAND", kIdle, "IDLE", ChannelCmd),
      FSMTransition(kChCommand, "COMMAND", kIdle, "IDLE", ChannelCmdInvalid),
      FSMTransition(kChStop, "STOP", kIdle, "IDLE", nullptr),
      FSMTransition(kChSetup, "SETUP", kSetUp, "SET_UP", ChannelSetupAction),
      FSMState(kSetUp, "SET_UP", nullptr, nullptr),
      FSMTransition(kChReset, "RESET", kSetUp, "SET_UP", ChannelResetAction),
      FSMTransition(kChEarly, "EARLY_COMMAND", kConfigured, "CONFIGURED", ChannelCmd),
      FSMTransition(kChCommand, "COMMAND", kConfigured, "CONFIGURED", ChannelCmd),
      FSMTransition(kChStop, "STOP", kSetUp, "SET_UP", nullptr),
      FSMTransition(kChStart, "START", kStreaming, "STREAMING", ChannelStartAction),
      FSMTransition(kChTeardown, "TEARDOWN", kIdle, "IDLE", ChannelTearDownAction),
      FSMState(kConfigured, "CONFIGURED", nullptr, nullptr),
      FSMTransition(kChReset, "RESET", kSetUp, "SET_UP", ChannelResetAction),
      FSMTransition(kChEarly, "EARLY_COMMAND", kConfigured, "CONFIGURED", ChannelCmd),
      FSMTransition(kChCommand, "COMMAND", kConfigured, "CONFIGURED", ChannelCmd),
      FSMTransition(kChStop, "STOP", kConfigured, "CONFIGURED", nullptr),
      FSMTransition(kChStart, "START", kStreaming, "STREAMING", ChannelStartAction),
      FSMTransition(kChTeardown, "TEARDOWN", kIdle, "IDLE", ChannelTearDownAction),
      FSMState(kStandby, "STANDBY", nullptr, nullptr),
      FSMTransition(kChStop, "STOP", kConfigured, "CONFIGURED", ChannelStopAction),
      FSMTransition(kChStart, "START", kStreaming, "STREAMING", ChannelStartAction),
      FSMTransition(kChEarly, "EARLY_COMMAND", kStandby, "STANDBY", ChannelCmd),
      FSMTransition(kChCommand, "COMMAND", kStandby, "STANDBY", ChannelCmd),
      FSMState(kStreaming, "STREAMING", nullptr, nullptr),
      FSMTransition(kChStart, "START", kStreaming, "STREAMING", nullptr),
      FSMTransition(kChEarly, "EARLY_COMMAND", kStreaming, "STREAMING", ChannelCmd),
      FSMTransition(kChCommand, "COMMAND", kStreaming, "STREAMING", ChannelCmd),
      FSMTransition(kChStandby, "STANDBY", kStandby, "STANDBY", ChannelStandbyAction),
      FSMTransition(kChStop, "STOP", kConfigured, "CONFIGURED", ChannelStopAction),
      FSMEnd(),
  };
  return kTable;
}

// Builds what lasts as long as the controller: the machines, pipes, workers and semaphores. The
// pool manager and channel controller come later, in PowerOnEvent. The environment must already
// exist, because the base initializer looks up "IO" through it.
C::CDualStreamControllerBase(char const* name, CObject* parent, int priority, unsigned long stackSize_, bool flagA_,
                             bool flagB_, bool flagC_)
    : CController(name, parent, priority, true, CEnvironment::instance->ChannelManagerGet("IO"),
                  CEnvironment::instance->ChannelIndexGet("IO"), nullptr, 0),
      flagA(flagA_), flagB(flagB_), flagC(flagC_), stackSize(stackSize_), priority(priority) {
  CEnvironment* env = CEnvironment::instance;
  bufH2T = env->ChannelManagerGet("BUF_H2T");
  bufH2TIndex = env->ChannelIndexGet("BUF_H2T");
  bufT2H = env->ChannelManagerGet("BUF_T2H");
  bufT2HIndex = env->ChannelIndexGet("BUF_T2H");
  env->SetSuspendHook(suspendWrapper, this);
  timeProfiler = new ISPCTimeProfiler("TimeProfiler", this, kProfilerEntries);
  timeProfiler->ProfilingBegin();
  KTraceMark(417);
  // The block is optional: without shared memory ccmd stays null. The destructor frees it with the
  // same tag.
  if (CSharedMemory::instance)
    ccmd = CSharedMemory::instance->Malloc(kCcmdSize, kTagCcmd, this, nullptr, 0, __FILE__, __LINE__);
  setupLock = YombleLockCreate();
  char object[kNameSize];
  MakeName(object, name, "FSM", -1);
  if (CFSM::instance) mainFsm = CFSM::instance->Create(MainTable(), object, this, kPoweredOff, kFsmQueue, 0, kFsmDebugLevel);
  for (unsigned long c = 0; c < channelCount; ++c) {
    sChannel& ch = channels[c];
    ch.index = static_cast<uint32_t>(c);
    // Channel actions and callbacks get only the sChannel as context; this back pointer is how
    // they reach the current record and the status being folded.
    ch.controller = this;
    MakeName(object, name, "FSMCh", static_cast<int>(c));
    if (CFSM::instance) ch.fsm = CFSM::instance->Create(ChannelTable(), object, &ch, kIdle, kFsmQueue, 0, kFsmDebugLevel);
    if (CSignalPool::instance) CSignalPool::instance->Acquire();
    ch.semaphore = CSemaphorePool::instance ? static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire()) : 0;
    MakeName(object, name, "NotifCh", static_cast<int>(c));
    ch.pipe = new CPipe(object, this, kPipeDepth);
    // The pipe and signals[] share one semaphore, so a notification put in the pipe wakes the
    // controller's task, and SignalProcessor finds the channel again by comparing semaphores.
    ch.pipe->AttachSemaphore(ch.semaphore);
    ch.pipe->AttachFilter(this);
    signals[c] = ch.semaphore;
    MakeName(object, name, "ParallelTask", static_cast<int>(c));
    ch.worker = new CParallelTaskProc(object, this, kWorkerPriority);
  }
  // Comes after the loop because the task waits on signals[], which must be filled by then, and
  // may use the pipes and machines as soon as it runs. A failure is logged and construction goes
  // on.
  if (Spawn(stackSize, channelCount, signals, true) != 0) CLogger::Print("ERR: [%s] the controller's task did not start\n", name);
  if (CSignalPool::instance) CSignalPool::instance->Acquire();
  rpcDone = CSemaphorePool::instance ? static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire()) : 0;
}

C::~CDualStreamControllerBase() {
  delete timeProfiler;
  if (rpcDone && CSemaphorePool::instance) CSemaphorePool::instance->Return(rpcDone);
  if (CSignalPool::instance) CSignalPool::instance->Return();
  for (unsigned long c = 0; c < channelCount; ++c) {
    sChannel& ch = channels[c];
    delete ch.worker;
    if (ch.pipe) {
      // The pipe is detached from this controller and from the semaphore before it is deleted, so
      // that its end does not involve either.
      ch.pipe->AttachFilter(nullptr);
      ch.pipe->AttachSemaphore(0);
      delete ch.pipe;
    }
    if (ch.semaphore) KS_pend(ch.semaphore);
    if (ch.fsm && CFSM::instance) CFSM::instance->Delete(ch.fsm);
  }
  if (mainFsm && CFSM::instance) CFSM::instance->Delete(mainFsm);
  if (setupLock) YombleLockDelete(setupLock);
  if (ccmd && CSharedMemory::instance) CSharedMemory::instance->Free(ccmd, kTagCcmd);
}

// Power-on and power-off go to the controller's task as internal codes 0 and 1, so the main
// machine is driven from the same task as the host's commands.
void C::Setup() { CmdInternal(0); }
void C::TearDown() { CmdInternal(1); }

void (*CDualStreamControllerBase::stopped)() = nullptr;

void C::CmdInternalProcessor(unsigned int code) {
  // No callback is given: there is no host record behind an internal code, so no status may be
  // folded into one.
  if (code == 0) CFSM::PostCallback(mainFsm, kMainPowerOn, nullptr);
  if (code == 1) CFSM::PostCallback(mainFsm, kMainPowerOff, nullptr);
}

// Prints nothing and returns 0 while printFlag is off. The arguments are still evaluated by the
// caller, so a Seconds() in the list reads the clock either way.
int C::Print(char const* format, ...) const {
  if (!printFlag) return 0;
  va_list args;
  va_start(args, format);
  int const n = CLogger::VPrint(format, args);
  va_end(args);
  return n;
}

// Gives -1, which is none of the eMainState values, when the machine was not created.
int C::MainState() const { return mainFsm ? CFSM::Get(mainFsm) : -1; }
int C::ChannelState(unsigned long c) const { return c < channelCount && channels[c].fsm ? CFSM::Get(channels[c].fsm) : -1; }

// Power-on and power-off.

int C::PowerOnEvent(void* context) {
  auto* self = static_cast<C*>(context);
  KTraceMark(420);
  self->Print("[%s] POWERON\n", self->Name());
  // Made before the channel controller, which receives it as an argument. With four channels it is
  // sized for 31 * 4 = 124 pools.
  self->poolManager = new CBufferPoolDynamicManagerSynch("PoolMan", self, self->priority - 16, self->bufH2T,
                                                          self->bufH2TIndex, self->bufT2H, self->bufT2HIndex,
                                                          kPoolsPerChannel * self->channelCount, self->flagB);
  KTraceMark(421);
  self->channelController =
      self->ControllerCreate("MSC", self->priority - 11, self->poolManager, self->flagA, self->channelCount);
  // Without a channel controller no callback is installed, since BuffersToHost would call through
  // a null context.
  if (self->channelController) self->poolManager->InstallCallback(BuffersToHost, self->channelController);
  // Each channel keeps its own copy of the pointer for its actions; PowerOffEvent has to clear
  // these copies along with the original.
  for (unsigned long c = 0; c < self->channelCount; ++c) self->channels[c].channelController = self->channelController;
  if (CPowerSupply::instance) {
    // The mask of all channels but the last: with four channels, 0xF & ~0x8 = 0x7.
    uint32_t const withoutLast = ((1u << self->channelCount) - 1) & ~(1u << (self->channelCount - 1));
    CPowerSupply::instance->TurnOffSelRail(withoutLast, static_cast<uint32_t>(self->channelCount));
  }
  self->Print("[%s] CTRL READY\n", self->Name());
  KTraceMark(422);
  CLogger::Print("[%s] CTRL READY\n", self->Name());
  return 0;
}

int C::ResetEvent(void* context) {
  auto* self = static_cast<C*>(context);
  return self->channelController ? self->channelController->Reset() : 0;
}

// Takes down what PowerOnEvent made, in the reverse order. Each pointer is cleared after its
// object is gone, so a repeated run finds nothing to delete.
int C::PowerOffEvent(void* context) {
  auto* self = static_cast<C*>(context);
  // No give looks at the channel controller once it is gone.
  if (self->poolManager) self->poolManager->InstallCallback(nullptr, nullptr);
  if (self->channelController) self->ControllerDelete(self->channelController);
  self->channelController = nullptr;
  // With the copies null, a channel action posted after power-off returns -1 instead of calling a
  // deleted controller.
  for (unsigned long c = 0; c < self->channelCount; ++c) self->channels[c].channelController = nullptr;
  // Goes last because the channel controller was created with a pointer to this manager.
  delete self->poolManager;
  self->poolManager = nullptr;
  return 0;
}

int C::ForcePowerOffEvent(void* context) {
  // The stop needs the channel controller, so it runs before PowerOffEvent deletes it. Its result
  // is the one reported; power-off goes ahead whatever it is.
  int const result = StopEvent(context);
  PowerOffEvent(context);
  return result;
}

// Start and stop.

void C::SetUpChannel(unsigned long c) {
  // Posted before the lock is taken below, because ChannelSetupAction takes the same lock itself
  // for the length of the set-up.
  CFSM::PostCallback(channels[c].fsm, kChSetup, nullptr);
  // The workers of a many-channel start set channels up at once: each
  // read-modify-write of the started mask is made under the set-up lock.
  if (setupLock) KS_lockw(setupLock);
  startedMask = startedMask | (1u << c);
  if (setupLock) KS_unlock(setupLock);
}

// A CParallelTaskProc job. The second argument is a channel number carried in a pointer, not an
// address: 2 sets up channels 2 and 3. The bound on channelCount keeps a pair from running past
// the last channel.
void C::ChannelSetupPair(void* controller, void* firstChannel) {
  auto* self = static_cast<C*>(controller);
  auto const first = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(firstChannel));
  for (unsigned long c = first; c < first + 2 && c < self->channelCount; ++c) self->SetUpChannel(c);
}

// Brings up the channels of startMask. Sensor information is read for every channel, the hardware
// set-up is done for the channels asked for, then the channels are set up through their machines.
// On a first start the whole-controller Setup comes before the channels and Start after them; a
// start that adds channels to running ones skips both.
int C::StartEvent(void* context) {
  auto* self = static_cast<C*>(context);
  CDSControllerBase* msc = self->channelController;
  if (!msc) return -1;
  // Taken before any channel is set up, because SetUpChannel changes startedMask. Starting 0x1 and
  // later 0x2 makes the first start true and the second false.
  bool const first = self->startedMask == 0 && self->startMask != 0;
  for (unsigned long c = 0; c < self->channelCount; ++c) {
    msc->ChannelSensorInfoGet(c);
    if (self->startMask & (1u << c)) {
      msc->ChannelHardwareSetup(c);
      KTraceMark(423);
    }
  }
  int const result = first ? msc->Setup(self->startMask) : 0;
  uint32_t const all = (1u << self->channelCount) - 1;
  if (self->channelCount == 4 && (self->startMask & all) == all) {
    // Channels 0-1 and 2-3 are set up in parallel by the workers of
    // channels 0 and 2, while this task waits for both.
    CParallelTaskProc* w0 = self->channels[0].worker;
    CParallelTaskProc* w2 = self->channels[2].worker;
    // The && means the second job is not submitted when the first is refused. The pointers passed
    // are plain channel numbers, 0 and 2.
    bool const both = w0->Submit(ChannelSetupPair, self, reinterpret_cast<void*>(uintptr_t{0})) == 0 &&
                      w2->Submit(ChannelSetupPair, self, reinterpret_cast<void*>(uintptr_t{2})) == 0;
    // Both waits are needed even after a refusal: one job may still be running, and startedMask
    // must be settled before it is read below.
    w0->Wait();
    w2->Wait();
    if (!both) {
      CLogger::Print("ERR: [%s] a set-up worker refused its job; the channels are set up in turn\n", self->Name());
      for (unsigned long c = 0; c < self->channelCount; ++c)
        if (!(self->startedMask & (1u << c))) self->SetUpChannel(c);
    }
  } else {
    for (unsigned long c = 0; c < self->channelCount; ++c) {
      // Tested before startMask, so a channel without a sensor is reported even when this start
      // did not ask for it.
      if (!msc->IsChannelSensorPresent(c)) {
        CLogger::Print("WRN: \033[31m\"ch[%zu] sensor not available\"\033[39m\n", static_cast<size_t>(c));
        continue;
      }
      if (self->startMask & (1u << c)) self->SetUpChannel(c);
    }
  }
  return first ? msc->Start() : result;
}

// Stops the channels of startMask and tears them down. When they were the last started ones, the
// whole controller is stopped between the channel stops and the tear-downs, and is torn down after
// them. With startedMask 0x3, a stop of 0x1 leaves 0x2 and the controller running; a following
// stop of 0x2 reaches 0 and runs those steps.
int C::StopEvent(void* context) {
  auto* self = static_cast<C*>(context);
  CDSControllerBase* msc = self->channelController;
  // Kept so that a stop that finds nothing started does not count as the last one and run the
  // controller's stop again.
  uint32_t const before = self->startedMask;
  int result = 0;
  for (unsigned long c = 0; c < self->channelCount && self->startedMask; ++c) {
    if (!(self->startMask & (1u << c))) continue;
    if (CFSM::Get(self->channels[c].fsm) == kStreaming) CFSM::PostCallback(self->channels[c].fsm, kChStop, nullptr);
    self->startedMask = self->startedMask & ~(1u << c);
  }
  bool const last = before != 0 && self->startedMask == 0;
  if (last && msc) msc->Stop();
  for (unsigned long c = 0; c < self->channelCount; ++c)
    if (self->startMask & (1u << c)) result = CFSM::PostCallback(self->channels[c].fsm, kChTeardown, nullptr);
  if (last && msc) result = msc->TearDown(self->startMask);
  // Comes after the tear-down, so the hook sees a camera that is already down. It is a static
  // member, shared by all controllers and null until set.
  if (last && stopped) stopped();
  return result;
}

// Channel-machine actions.

int C::ChannelCmd(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  C* self = ch->controller;
  self->Print("[%s: %.6f] CH = %x CMD = %#04x [%s]\n", self->Name(), Seconds(), ch->index, self->id,
              self->CmdStringGet(self->id));
  if (!ch->channelController) return -1;
  // Cleared first so that a handler that writes no disposition does not leave the previous
  // channel's in place.
  self->commandDisposition = 0;
  ch->lastResult = ch->channelController->ChannelCommand(self->record, self->length, &self->replyLength,
                                                         &self->commandDisposition, false);
  ch->lastDisposition = self->commandDisposition;
  return ch->lastResult;
}

int C::ChannelCmdInvalid(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  C* self = ch->controller;
  CLogger::Print("CH = %x NOT READY, CMD = %#04x [%s]\n", ch->index, self->id, self->CmdStringGet(self->id));
  // The value -1 rather than 1 matters: ChCmdQuickCallback turns a failed action into a rejection
  // when lastResult is 1.
  ch->lastResult = -1;
  return -1;
}

int C::ChannelSetupAction(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  C* self = ch->controller;
  if (!ch->channelController) return -1;
  // Set-up makes the channel's objects, pools and pipes: one channel at a
  // time, whichever task runs it.
  if (self->setupLock) KS_lockw(self->setupLock);
  int const result = ch->channelController->ChannelSetup(ch->index);
  // The pipe is handed over after the channel's set-up and still under the lock, so another
  // channel's set-up cannot come between the two.
  ch->channelController->NotificationPipeInstall(ch->index, ch->pipe);
  if (self->setupLock) KS_unlock(self->setupLock);
  return result;
}

int C::ChannelResetAction(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  return ch->channelController ? ch->channelController->ChannelReset(ch->index, 0) : -1;
}
int C::ChannelStartAction(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  return ch->channelController ? ch->channelController->ChannelStart(ch->index) : -1;
}
int C::ChannelStopAction(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  return ch->channelController ? ch->channelController->ChannelStop(ch->index, false) : -1;
}
int C::ChannelStandbyAction(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  return ch->channelController ? ch->channelController->ChannelStop(ch->index, true) : -1;
}
// The reverse of ChannelSetupAction: the pipe stays installed while the channel is torn down and
// is withdrawn afterwards.
int C::ChannelTearDownAction(void* context) {
  auto* ch = static_cast<sChannel*>(context);
  if (!ch->channelController) return -1;
  int const result = ch->channelController->ChannelTearDown(ch->index);
  ch->channelController->NotificationPipeInstall(ch->index, nullptr);
  return result;
}

// Completions: each folds its status into the current record's; the
// record goes back once, after every channel of it has run.

void C::CmdQuickCallback(void* context, int result) {
  static_cast<C*>(context)->Fold(CIspCmdStatusFromResult(result));
}

void C::ChCmdQuickCallback(void* context, int result) {
  auto* ch = static_cast<sChannel*>(context);
  // A channel command the handler did not accept (1) is a rejection even
  // though the machine reports it as a failed action.
  // A command that succeeded but could not be applied as the channel is
  // (no configuration, not streaming, an empty bracket) says so through
  // its disposition: that is the host's status.
  uint16_t status = CIspCmdStatusFromResult(result, result == 0 ? ch->lastDisposition : 0);
  // Example: the handler returns 1, the machine reports eCFSMActionFailed, and lastResult still
  // holds the 1, so the host gets a rejection. With lastResult -1 the status from the result
  // stands.
  if (result == eCFSMActionFailed && ch->lastResult == 1) status = kCIspCmdStatusRejected;
  ch->lastDisposition = 0;
  ch->controller->Fold(status);
}

// The status can only get worse. Folding done, rejected, done, failed gives 0, 2, 2, 1, and a
// later rejection does not replace the failure, because it is accepted over done alone.
void C::Fold(uint16_t status) {
  if (status == kCIspCmdStatusFailed || (status == kCIspCmdStatusRejected && folded == kCIspCmdStatusDone))
    folded = status;
}

void C::Reply() {
  // Keeps the answer single: a second Reply for the same record returns without posting it.
  if (answered) return;
  answered = true;
  reinterpret_cast<uCIspCmd*>(record)->status = folded;
  CLogger::Print("[%s] CMD = 0x%04x [%s] -> status %u\n", Name(), id, CmdStringGet(id), folded);
  // The record is answered in its own memory, so the reply may not be longer than what the host
  // sent: a reply of 64 bytes to a record of 48 posts 48.
  uint32_t const n = replyLength < length ? replyLength : length;
  Post(record, n);
}

void C::ReplyWith(uint16_t status) {
  // Goes through Fold, so a status given here cannot hide a worse one already folded.
  Fold(status);
  Reply();
}

uint16_t C::MainEvent(int event) {
  // CmdQuickCallback folds the result of an event that runs. A post that fails is folded here
  // instead, and `folded` is read right after, so the machine must have called back before
  // PostCallback returns.
  if (CFSM::PostCallback(mainFsm, event, CmdQuickCallback) != 0) Fold(kCIspCmdStatusFailed);
  return folded;
}

// The channel path.

void C::ChannelPath(uint8_t* r) {
  if (length < kCIspChannelCmdHeaderSize) {
    CLogger::Print("ERR: [%s] CMD = %#04x [%s]: %u bytes, no channel header\n", Name(), id, CmdStringGet(id), length);
    return ReplyWith(kCIspCmdStatusFailed);
  }
  // Kept in its original form for the log lines and the history, since the loop overwrites the
  // channel in the record.
  uint32_t const word = ReadU32(r + 8);
  // `taken` already counts this record, so its slot is taken - 1: the 17th command goes to slot 0,
  // over the first.
  history[(taken - 1) % kHistory].channelWord = word;
  // With the top bit clear the low 16 bits are a channel number, so with four channels 0x00000004
  // is refused here. With it set, as in 0x80000004, the word is left for MultiChannelCommandCheck
  // to resolve.
  if (!(word & 0x80000000u) && (word & 0xFFFF) >= channelCount) {
    CLogger::Print("ERR: [%s] CH = 0x%x CMD = %#04x [%s]: no such channel\n", Name(), word, id, CmdStringGet(id));
    return ReplyWith(kCIspCmdStatusFailed);
  }
  // Checked up front because the standby case in the loop reads the word at offset 12.
  if (id == CISP_CMD_CH_STANDBY && length < LifecycleShortestRecord(id)) {
    CLogger::Print("ERR: [%s] CMD = %#04x [%s]: %u bytes, no standby word\n", Name(), id, CmdStringGet(id), length);
    return ReplyWith(kCIspCmdStatusFailed);
  }
  unsigned long list[CDSControllerBase::kMaxExpansion] = {};
  unsigned long n = 0;
  if (channelController) {
    unsigned long got[CDSControllerBase::kMaxExpansion] = {};
    unsigned long const total = channelController->MultiChannelCommandCheck(r, length, got);
    // The count is capped at kMaxExpansion, the size of both arrays. Channels that do not exist
    // are dropped and the order is kept: {1, 5, 2} becomes {1, 2} with four channels.
    for (unsigned long k = 0; k < total && k < CDSControllerBase::kMaxExpansion; ++k) {
      if (got[k] < channelCount)
        list[n++] = got[k];
      else
        CLogger::Print("WRN: [%s] CMD = %#04x: channel %lu is past the last, left out\n", Name(), id, got[k]);
    }
  }
  // A word that names no channel there is (a group past the last, a
  // member mask of channels past the last only) reaches nothing: failed.
  if (n == 0) {
    CLogger::Print("ERR: [%s] CH = 0x%x CMD = %#04x [%s]: no channel to run on\n", Name(), word, id, CmdStringGet(id));
    return ReplyWith(kCIspCmdStatusFailed);
  }
  int const state = MainState();
  for (unsigned long k = 0; k < n; ++k) {
    unsigned long const c = list[k];
    uint16_t const c16 = static_cast<uint16_t>(c);
    // ChannelCommand takes its channel from offset 8, so every pass writes the one channel it runs
    // for. Just two bytes change; the upper half of the word stays as the host sent it.
    std::memcpy(r + 8, &c16, 2);
    sChannel& ch = channels[c];
    // Only the command actions write lastResult. Without this reset, a 1 left by an earlier
    // command would turn a failed start or stop into a rejection.
    ch.lastResult = 0;
    ch.lastDisposition = 0;
    if (state == kReady || state == kStopped) {
      // Before the start there are two ways in, and the ready list is looked at first. Life-cycle
      // commands such as CISP_CMD_CH_START are in neither list and are rejected.
      int const event = IsReadyCommand(id) ? kChCommand : IsEarly(id) ? kChEarly : -1;
      if (event < 0) {
        CLogger::Print("ERR: [%s] CH = 0x%x CMD = %#04x [%s]: INVALID AT THIS TIME\n", Name(), word, id,
                       CmdStringGet(id));
        Fold(kCIspCmdStatusRejected);
        continue;
      }
      if (CFSM::PostCallback(ch.fsm, event, ChCmdQuickCallback) != 0) Fold(kCIspCmdStatusFailed);
      continue;
    }
    if (state != kStarted) {
      CLogger::Print("ERR: [%s] CMD = %#04x [%s]: Received at wrong status\n", Name(), id, CmdStringGet(id));
      Fold(kCIspCmdStatusRejected);
      continue;
    }
    int event = kChCommand;
    // Read afresh for each channel, as the channels of one record can be in different states.
    bool const streaming = CFSM::Get(ch.fsm) == kStreaming;
    switch (id) {
      case CISP_CMD_CH_START:
        // The channel's start is profiled on a profile of its own, from its
        // mark on.
        if (timeProfiler) {
          timeProfiler->ProfilingEnd();
          timeProfiler->ProfilingBegin();
        }
        KTraceMark(419);
        Print("[%s: %.6f] CH = 0x%x CMD = %#04x [%s]\n", Name(), Seconds(), static_cast<unsigned>(c), id,
              CmdStringGet(id));
        event = kChStart;
        break;
      case CISP_CMD_CH_STOP:
        Print("[%s: %.6f] CH = 0x%x CMD = %#04x [%s]\n", Name(), Seconds(), static_cast<unsigned>(c), id,
              CmdStringGet(id));
        event = kChStop;
        break;
      case CISP_CMD_CH_RESET:
        Print("[%s] CH = 0x%x CMD = %#04x [%s]\n", Name(), static_cast<unsigned>(c), id, CmdStringGet(id));
        event = kChReset;
        break;
      case CISP_CMD_CH_STANDBY:
        Print("[%s] CH = 0x%x CMD = %#04x [%s]\n", Name(), static_cast<unsigned>(c), id, CmdStringGet(id));
        // A non-zero word asks for standby. Zero asks for the way back and is posted as a start,
        // which takes STANDBY to STREAMING.
        event = ReadU32(r + 12) ? kChStandby : kChStart;
        break;
      case CISP_CMD_CH_SENSOR_NVM_GET:
      case CISP_CMD_CH_SENSOR_NVM_RELOAD:
      case 0xC01A:
        // These ids are refused on a streaming channel; otherwise they keep kChCommand.
        if (streaming) event = -1;
        break;
      case CISP_CMD_CH_AE_INTEGRATION_TIME_SET:
      case CISP_CMD_CH_FOCUS_POSITION_SET:
        // The opposite rule: these settings are accepted on a streaming channel only.
        if (!streaming) event = -1;
        break;
      default:
        if (IsEarly(id)) event = kChEarly;
    }
    if (event < 0) {
      CLogger::Print("ERR: [%s] CH = 0x%x CMD = %#04x [%s]: INVALID AT THIS TIME\n", Name(), static_cast<unsigned>(c),
                     id, CmdStringGet(id));
      Fold(kCIspCmdStatusRejected);
      continue;
    }
    // ChCmdQuickCallback folds the status of an event that ran; a post that failed has no callback
    // to rely on, so the failure is folded here.
    if (CFSM::PostCallback(ch.fsm, event, ChCmdQuickCallback) != 0) Fold(kCIspCmdStatusFailed);
  }
  Reply();
}

// Standby needs four bytes beyond the channel header for its word. A result of 0 means the id is
// not a life-cycle command, not that an empty record will do.
uint32_t C::LifecycleShortestRecord(uint32_t id) {
  if (id == CISP_CMD_CH_STANDBY) return kCIspChannelCmdHeaderSize + 4;
  bool const lifecycle = id == CISP_CMD_CH_START || id == CISP_CMD_CH_STOP || id == CISP_CMD_CH_RESET;
  return lifecycle ? kCIspChannelCmdHeaderSize : 0;
}

// Notifications.

unsigned int C::SignalProcessor(long semaphore) {
  for (unsigned long c = 0; c < channelCount; ++c) {
    if (channels[c].semaphore != semaphore) continue;
    yombleMsg message;
    // Does not wait: a wake-up that finds the pipe empty returns 0. At most one message is taken
    // per signal.
    if (channels[c].pipe->Pend(&message, 0) != 0) return 0;
    return static_cast<unsigned int>(NotificationProcessor(c, &message));
  }
  // The semaphore belongs to none of the channels.
  return 0xFFFFFFFFu;
}

// Runs in the controller's task for a message from a channel's pipe. Code 0 is passed to the host,
// code 1 to the channel controller, and code 2 to the host first and then to the channel
// controller. Other codes are ignored and return 0.
int C::NotificationProcessor(unsigned long channel, yombleMsg const* message) {
  CRPCClient* rpc = CRPCClient::instance;
  switch (message->cmd.code) {
    case 0:
      CLogger::Print("ERR: %s: Notification (%d) sent back to the host.\n", Name(), 0);
      return rpc ? static_cast<int>(rpc->ControllerNotification(CISP_CMD_CH_FRAMEDONE_TIMEOUT,
                                                                static_cast<uint32_t>(channel)))
                 : 1;
    case 2: {
      CLogger::Print("ERR: %s: Notification (%d) sent back to the host.\n", Name(), 2);
      // The channel controller's acknowledgement step is reached only once the host notification
      // has gone out; with no RPC client, or a result of 1, it is skipped.
      if (!rpc || rpc->ControllerNotification(CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED, static_cast<uint32_t>(channel)) == 1)
        return 1;
      return channelController ? channelController->NotificationAckProcess(channel, 2) : 0;
    }
    case 1:
      if (channelController) channelController->ContextSwitchNotificaiton(channel, message->cmd.args);
      return 0;
  }
  return 0;
}

// The debug listing.

int C::Info() const {
  CController::Info();
  CLogger::Print("  Streams = %lu\n", channelCount);
  CLogger::Print("  Controller = %s\n", channelController ? "MSC" : "none");
  CLogger::Print("  Command log [Last issued first]:\n");
  if (taken == 0) {
    CLogger::Print("    No commands issued so far.\n");
  } else {
    // Limits the listing to slots that have been written: 3 commands list 3 entries, 20 list the
    // last 16.
    uint32_t const shown = taken < kHistory ? taken : kHistory;
    for (uint32_t k = 0; k < shown; ++k) {
      // Counts back from the newest. With 20 taken the sequences run from 19, in slot 3, down to
      // 4, in slot 4.
      uint32_t const sequence = taken - 1 - k;
      sHistoryEntry const& e = history[sequence % kHistory];
      // A channelWord equal to channelCount marks an entry listed without a channel.
      if (e.channelWord == channelCount)
        CLogger::Print("    [%08u] ->        %#08x [%s]\n", sequence, e.id, CmdStringGet(e.id));
      else
        CLogger::Print("    [%08u] -> [CH %u] %#08x [%s]\n", sequence, static_cast<unsigned>(e.channelWord), e.id,
                       CmdStringGet(e.id));
    }
  }
  if (channelController) channelController->Info();
  return 0;
}

// The concrete controller.

CDualStreamController::CDualStreamController(char const* name, CObject* parent, int priority, unsigned long stack,
                                             Factory factory_, Deleter deleter_)
    : CDualStreamControllerBase(name, parent, priority, stack, false, true, false),
      factory(factory_), deleter(deleter_) {}

CDualStreamController::~CDualStreamController() = default;

// Does not return null, so callers can pass the result straight to %s. An unknown id is reported
// at debug level 10 and above.
char const* CDualStreamController::CmdStringGet(unsigned int id) const {
  char const* name = GetString_eCIspCmdID(id);
  if (name) return name;
  if (DbgLevelGet() >= 10) CLogger::Print("ERR: ID 0x%x not supported!\n", id);
  return "UNKNOWN ID";
}

CDSControllerBase* CDualStreamController::ControllerCreate(char const* name, int priority,
                                                           CBufferPoolDynamicManagerSynch* pools, bool sharedCached,
                                                           unsigned long count) {
  // The print setting is handed over as it stands at power-on. Without a factory the result is
  // null: power-on still completes, and StartEvent then returns -1.
  return factory ? factory(name, priority, pools, sharedCached, count, PrintEnabled(), false) : nullptr;
}

void CDualStreamController::ControllerDelete(CDSControllerBase* controller) {
  // The deleter is the counterpart of the factory, so the object is released by the side that made
  // it.
  if (controller && deleter) deleter(controller);
}
