#include "nuvo_controller.h"

#include <cstddef>
#include <cstring>

#include "durlo/debug_utility.h"
#include "../../common/framework/rpc_client.h"
#include "bsp/heap.h"
#include "durlo/port.h"
#include "durlo/power_control.h"
#include "durlo/call_manager.h"
#include "durlo/engine.h"
#include "durlo/framework_queue.h"
#include "durlo/hw_state.h"
#include "durlo/nuvo_server.h"
#include "durlo/program_manager.h"
#include "durlo/tunables.h"
#include "durlo/shared_window.h"
#include "durlo/ssi.h"
#include "durlo/sw_engine.h"
#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "nimbra/abort.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/media_bus.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"
#include "yomble/rtxc/task_pool.h"

namespace {
constexpr char kSource[] = "./durlo/controller/target/CNUVOController";
constexpr char kTarget[] = "./durlo/apps/zulp/target/target";
}  // namespace

// The command processor's view of the framework's media-bus manager.
class CNuvoControllerWendo::MediaBus final : public INuvoMediaBus, public DurloHeapObject {
 public:
  explicit MediaBus(CDMediaBusManager* bus) : bus_(bus) {}
  int GetEndPointState(uint32_t endpoint, uint32_t* state) override {
    return bus_->GetEndPointState(endpoint, state) == 0 ? 0 : 1;
  }
  int Start() override { return static_cast<int>(bus_->Start()); }
  int Stop() override { return static_cast<int>(bus_->Stop()); }
  int IpcEndpointSet(uint32_t endpoint, uint32_t readRing, uint32_t readLen, uint32_t writeRing, uint32_t writeLen,
                     uint32_t doorbellReg, uint32_t doorbellBit, uint32_t irq, uint64_t ackRegister,
                     uint32_t mask) override {
    // The host names a doorbell register by its offset among the
    // platform's doorbell registers and a bit of it; the bus rings the
    // register's address with that bit.
    return bus_->IpcEndpointSet(endpoint, readRing, readLen, writeRing, writeLen,
                                YombleMediaBusDoorbellBase() + doorbellReg,
                                1u << (doorbellBit & 31),
                                static_cast<int>(irq), ackRegister, mask) == 0
               ? 0
               : 1;
  }
  int IpcEndpointUnset(uint32_t endpoint) override { return bus_->IpcEndpointUnset(endpoint) == 0 ? 0 : 1; }
  int WaitUntilEndPointState(uint32_t endpoint, uint32_t state) override {
    return bus_->WaitUntilEndPointState(endpoint, state) == 0 ? 0 : 1;
  }

 private:
  CDMediaBusManager* bus_;
};

namespace {
CDMediaBusSharedMemory gBusMemory;
}  // namespace

// The shared memory the host's program sections are reached through: the
// window the image maps (at its host addresses, as the start-up set it:
// the image's own shared region and any memory a host shares with a peer),
// within the firmware's window; sections are wired through the MMU around
// their use.
class CNuvoControllerWendo::SharedWindow final : public IDurloSharedWindow, public DurloHeapObject {
 public:
  uint8_t* Reach(uint32_t address, uint32_t size) override {
    if (size == 0 || !DurloRangeInside(address, size, kNuvoWindowBase, kNuvoWindowEnd)) return nullptr;
    if (!IOProcessorRangeValid(address, size)) return nullptr;
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  }
  int Wire(uint32_t address, uint32_t size) override {
    if (CMMU::instance == nullptr || Reach(address, size) == nullptr) return -1;
    return CMMU::instance->WireShared(reinterpret_cast<void const*>(static_cast<uintptr_t>(address)), size, 0, 0,
                                      false) == 0
               ? 0
               : -1;
  }
  int Unwire(uint32_t address, uint32_t size) override {
    if (CMMU::instance == nullptr || Reach(address, size) == nullptr) return -1;
    return CMMU::instance->UnwireShared(reinterpret_cast<void const*>(static_cast<uintptr_t>(address)), size, 0,
                                        0) == 0
               ? 0
               : -1;
  }
};

// A task of the image's own on a framework queue of fixed-width messages
// (the first word 0 stops it). While `busy` says so, the task also wakes
// every tick to run `idle` (the engine polls its events that way).
class CNuvoControllerWendo::ServiceTask final : public DurloHeapObject {
 public:
  using Handler = void (*)(void* owner, void const* message);
  using Hook = void (*)(void* owner);
  using Busy = bool (*)(void* owner);
  static constexpr size_t kWidth = 48;

  ServiceTask(char const* name, int priority, size_t depth, void* owner, Handler handler, Hook idle, Busy busy)
      : owner_(owner), handler_(handler), idle_(idle), busy_(busy) {
    startSema_ = DurloTakeSemaphore();
    if (startSema_ == 0 || !queue_.Create(kWidth, depth) || CTaskPool::instance == nullptr) return;
    task_ = CTaskPool::instance->Spawn(name, priority, 8192, &Entry, this, false);
    if (task_ != 0) KS_wait(startSema_);
  }
  ~ServiceTask() {
    if (task_ != 0) {
      uint8_t stop[kWidth] = {};
      queue_.Post(stop, true);
      while (CTaskPool::instance != nullptr && CTaskPool::instance->IsAlive(task_)) KS_delay(0, 1);
    }
    queue_.Destroy();
    DurloReturnSemaphore(startSema_);
  }
  bool running() const { return task_ != 0; }
  bool Post(void const* message, size_t size) {
    uint8_t m[kWidth] = {};
    memcpy(m, message, size < kWidth ? size : kWidth);
    return task_ != 0 && queue_.Post(m, true);
  }
  // Posts and waits until the task handled the message: `done` (the
  // message's word at `doneOffset`) is the semaphore the task signals.
  bool PostAndWait(void* message, size_t size, size_t doneOffset) {
    SEMA sema = DurloTakeSemaphore();
    if (sema == 0) return false;
    void* done = &sema;
    memcpy(static_cast<uint8_t*>(message) + doneOffset, &done, sizeof(done));
    const bool posted = Post(message, size);
    if (posted) KS_wait(sema);
    DurloReturnSemaphore(sema);
    return posted;
  }
  static void Signal(void* done) {
    if (done != nullptr) KS_signal(*static_cast<SEMA*>(done));
  }

 private:
  static void Entry() {
    static_cast<ServiceTask*>(KS_inqtask_arg(0))->Serve();
    CTaskPool::instance->Terminate(0);
  }
  void Serve() {
    KS_signal(startSema_);
    for (;;) {
      if (busy_ != nullptr && busy_(owner_)) {
        KS_waitt(queue_.Sema(), 1);
      } else {
        KS_wait(queue_.Sema());
      }
      uint8_t m[kWidth];
      while (queue_.Take(m)) {
        uint32_t first;
        memcpy(&first, m, 4);
        if (first == 0) return;
        handler_(owner_, m);
      }
      if (idle_ != nullptr) idle_(owner_);
    }
  }

  void* owner_;
  Handler handler_;
  Hook idle_;
  Busy busy_;
  DurloTaskQueue queue_;
  SEMA startSema_ = 0;
  TASK task_ = 0;
};

// The command processor's view of the engine loop.
class CNuvoControllerWendo::EngineView final : public INuvoEngine, public DurloHeapObject {
 public:
  explicit EngineView(CNuvoEngineExeLoopWendo* engine) : engine_(engine) {}
  bool WaitAllIdle() override { return engine_->WaitAllIdle(&CNuvoControllerWendo::PowerPause); }
  void updateDSID(uint32_t dsid) override { engine_->updateDSID(dsid); }
  void powerDownNuvo() override { engine_->RequestPower(false); }
  void powerUpNuvo() override { engine_->RequestPower(true); }

 private:
  CNuvoEngineExeLoopWendo* engine_;
};

// The program server's media bus: SAP 0 of endpoint 0 on the controller's
// bus manager. Requests arrive on the bus's task.
class CNuvoControllerWendo::ServerBus final : public INuvoServerBus, public DurloHeapObject {
 public:
  explicit ServerBus(CDMediaBusManager* bus) : bus_(bus) {}
  CNuvoServer* server = nullptr;
  int Register() override { return bus_->RegSAP(0, 0, &Received, this) == 0 ? 0 : -1; }
  int Unregister() override { return bus_->UnRegSAP(0, 0) == 0 ? 0 : -1; }
  int Send(uint32_t endpoint, uint32_t sapId, void const* payload, uint32_t length, uint32_t count,
           uint64_t const* addresses, uint64_t const* sizes, uint32_t const* handles) override {
    return bus_->SendBufMsg(endpoint, sapId, payload, length, count, addresses, sizes, handles) == 0 ? 0 : -1;
  }

 private:
  static int Received(sCDMediaBusManagerRecvBufMsg* record, unsigned int, void* subPacket, unsigned int size,
                      void* context) {
    auto* self = static_cast<ServerBus*>(context);
    if (self == nullptr || self->server == nullptr || record == nullptr) return 0;
    NuvoServerMessage m{};
    m.endpoint = record->endpoint;
    m.sapId = record->sapId;
    m.bufNbr = record->count;
    for (uint32_t k = 0; k < kNuvoServerBuffersPerMessage; ++k) {
      m.address[k] = record->address[k];
      m.size[k] = record->size[k];
      m.handle[k] = record->reference[k];
    }
    self->server->HandleRequest(m, subPacket, size);
    return 0;
  }
  CDMediaBusManager* bus_;
};

namespace {

using EngineCommand = CNuvoEngineExeLoopWendo::Command;
using CallMessage = CNuvoCallManagerWendo::Message;
static_assert(sizeof(EngineCommand) <= 48 && sizeof(CallMessage) <= 48);

}  // namespace

void CNuvoControllerWendo::CreateCallPath() {
  tunables_ = TunableManager::Create(NuvoVersionGet());
  hwState_ = new CNuvoHWState("hwState", this, 2, 1);
  if (!DurloCheck(hwState_ != nullptr, kSource, 304, "__null != pWState")) return;
  engine_ = CNuvoEngineExeLoopWendo::CreateNuvoEngine("NuvoEngine", 12, *hwState_, *window_, power_, tunables_);
  if (!DurloCheck(engine_ != nullptr, kSource, 307, "pNuvoExe")) return;
  engine_->SetBackChannel(rpc_);
  engine_->SetPause(&PowerPause);
  engineTask_ = new ServiceTask(
      "NuvoEngine", 12, 100, engine_,
      [](void* owner, void const* m) {
        EngineCommand c;
        memcpy(&c, m, sizeof(c));
        static_cast<CNuvoEngineExeLoopWendo*>(owner)->RunCommand(c);
        if (c.id == CNuvoEngineExeLoopWendo::kCmdCheckIdle) ServiceTask::Signal(c.done);
      },
      [](void* owner) { static_cast<CNuvoEngineExeLoopWendo*>(owner)->PollEvents(); },
      [](void* owner) { return static_cast<CNuvoEngineExeLoopWendo*>(owner)->Busy(); });
  if (!DurloCheck(engineTask_->running(), kSource, 0, "engine task")) return;
  engine_->SetPost(
      [](void* task, EngineCommand const& c) {
        EngineCommand copy = c;
        auto* t = static_cast<ServiceTask*>(task);
        if (c.id == CNuvoEngineExeLoopWendo::kCmdCheckIdle)
          return t->PostAndWait(&copy, sizeof(copy), offsetof(EngineCommand, done));
        return t->Post(&copy, sizeof(copy));
      },
      engineTask_);
  engineView_ = new EngineView(engine_);
  processor_.services().engine = engineView_;
  engineClient_ = new CNuvoEngineClient(*engine_, &CNuvoProgramManagerWendo::NuvoCallBack, &PowerPause);
  progManager_->SetClient(engineClient_);
  callManager_ = new CNuvoCallManagerWendo(progManager_, 120);
  if (!DurloCheck(callManager_ != nullptr, kSource, 321, "__null != pCallManager")) return;
  callTask_ = new ServiceTask(
      "NuvoCallManager", 24, 10, callManager_,
      [](void* owner, void const* m) {
        CallMessage msg;
        memcpy(&msg, m, sizeof(msg));
        static_cast<CNuvoCallManagerWendo*>(owner)->DataProcessor(msg);
      },
      nullptr, nullptr);
  if (!DurloCheck(callTask_->running(), kSource, 0, "call manager task")) return;
  repeatSema_ = DurloTakeSemaphore();
  if (!DurloCheck(repeatSema_ != 0, kSource, 0, "myDummyRepeatSema")) return;
  CNuvoCallManagerWendo::Port port;
  port.post = [](void* self, CallMessage const& m) {
    CallMessage copy = m;
    ServiceTask* t = static_cast<CNuvoControllerWendo*>(self)->callTask_;
    if (m.kind == CNuvoCallManagerWendo::kFlush) return t->PostAndWait(&copy, sizeof(copy), offsetof(CallMessage, done));
    return t->Post(&copy, sizeof(copy));
  };
  port.signal = [](void*, void* done) { ServiceTask::Signal(done); };
  // The call manager's task waits for each batch of a repeated host call
  // after the first; the batch's last run ends it (done or aborted). Every
  // 10 ms without it the engine is asked whether it hangs, which ends the
  // wait too.
  port.batchWait = [](void* self) {
    auto* c = static_cast<CNuvoControllerWendo*>(self);
    while (KS_waitt(c->repeatSema_, 10) != RC_GOOD) {
      if (c->engine_->AskIdle() == CNuvoEngineExeLoopWendo::kHung) return false;
    }
    return true;
  };
  port.batchSignal = [](void* self) { KS_signal(static_cast<CNuvoControllerWendo*>(self)->repeatSema_); };
  port.context = this;
  callManager_->SetPort(port);
  processor_.services().call = callManager_;
}

void CNuvoControllerWendo::DeleteCallPath() {
  processor_.services().call = nullptr;
  delete callTask_;
  delete callManager_;
  DurloReturnSemaphore(repeatSema_);
  if (progManager_ != nullptr) progManager_->SetClient(nullptr);
  delete engineClient_;
  processor_.services().engine = nullptr;
  delete engineView_;
  delete engineTask_;
  delete engine_;
  delete hwState_;
  hwState_ = nullptr;
  delete tunables_;
  callTask_ = engineTask_ = nullptr;
  callManager_ = nullptr;
  engineClient_ = nullptr;
  engineView_ = nullptr;
  engine_ = nullptr;
  tunables_ = nullptr;
}

template <int kState>
int CNuvoControllerWendo::EnterState(void* self, int) {
  static_cast<CNuvoControllerWendo*>(self)->state_ = kState;
  return 0;
}

// Main state machine: 0 off, 1 ready, 2 (no transition enters it), 3
// started; events 0 start, 1 stop, 2 reset, 3 power-on, 4 power-off. The
// work of start, stop and reset is done by the command processor around
// the event.
sCFSMElem const CNuvoControllerWendo::kMain[] = {
    FSMBegin("NUVOMain"),
    FSMState(0, nullptr, &EnterState<0>, nullptr),
    FSMTransition(3, nullptr, 1, nullptr, &PowerOnEvent),
    FSMState(1, nullptr, &EnterState<1>, nullptr),
    FSMTransition(2, nullptr, 1, nullptr, &Nothing),
    FSMTransition(1, nullptr, 1, nullptr, nullptr),
    FSMTransition(0, nullptr, 3, nullptr, &Nothing),
    FSMTransition(4, nullptr, 0, nullptr, &PowerOffEvent),
    FSMState(2, nullptr, &EnterState<2>, nullptr),
    FSMTransition(2, nullptr, 1, nullptr, &Nothing),
    FSMTransition(1, nullptr, 2, nullptr, nullptr),
    FSMTransition(0, nullptr, 3, nullptr, &Nothing),
    FSMTransition(4, nullptr, 0, nullptr, &PowerOffEvent),
    FSMState(3, nullptr, &EnterState<3>, nullptr),
    FSMTransition(0, nullptr, 3, nullptr, &Nothing),
    FSMTransition(1, nullptr, 3, nullptr, &Nothing),
    FSMTransition(4, nullptr, 0, nullptr, &PowerOffEvent),
    FSMEnd(),
};

// Channel state machine: 0 to 4; events 0 start, 1 stop, 2 standby, 3
// reset, 4 a command that needs a set-up channel, 5 a command allowed in
// any state, 6 set-up, 7 tear-down.
sCFSMElem const CNuvoControllerWendo::kChannel[] = {
    FSMBegin("NUVOChannel"),
    FSMState(0, nullptr, nullptr, nullptr),
    FSMTransition(5, nullptr, 0, nullptr, &ChannelCmd),
    FSMTransition(4, nullptr, 0, nullptr, &ChannelCmdInvalid),
    FSMTransition(1, nullptr, 0, nullptr, nullptr),
    FSMTransition(6, nullptr, 1, nullptr, &ChannelSetup),
    FSMState(1, nullptr, nullptr, nullptr),
    FSMTransition(3, nullptr, 1, nullptr, &Nothing),
    FSMTransition(5, nullptr, 2, nullptr, &ChannelCmd),
    FSMTransition(4, nullptr, 2, nullptr, &ChannelCmd),
    FSMTransition(1, nullptr, 1, nullptr, nullptr),
    FSMTransition(0, nullptr, 4, nullptr, &Nothing),
    FSMTransition(7, nullptr, 0, nullptr, &Nothing),
    FSMState(2, nullptr, nullptr, nullptr),
    FSMTransition(3, nullptr, 1, nullptr, &Nothing),
    FSMTransition(5, nullptr, 2, nullptr, &ChannelCmd),
    FSMTransition(4, nullptr, 2, nullptr, &ChannelCmd),
    FSMTransition(1, nullptr, 2, nullptr, nullptr),
    FSMTransition(0, nullptr, 4, nullptr, &Nothing),
    FSMTransition(7, nullptr, 0, nullptr, &Nothing),
    FSMState(3, nullptr, nullptr, nullptr),
    FSMTransition(1, nullptr, 2, nullptr, &Nothing),
    FSMTransition(0, nullptr, 4, nullptr, &Nothing),
    FSMTransition(5, nullptr, 3, nullptr, &ChannelCmd),
    FSMTransition(4, nullptr, 3, nullptr, &ChannelCmd),
    FSMState(4, nullptr, nullptr, nullptr),
    FSMTransition(0, nullptr, 4, nullptr, nullptr),
    FSMTransition(5, nullptr, 4, nullptr, &ChannelCmd),
    FSMTransition(4, nullptr, 4, nullptr, &ChannelCmd),
    FSMTransition(2, nullptr, 3, nullptr, &Nothing),
    FSMTransition(1, nullptr, 2, nullptr, &Nothing),
    FSMEnd(),
};

int CNuvoControllerWendo::ChannelCmd(void* descriptor) {
  auto* d = static_cast<ChannelDescriptor*>(descriptor);
  return d->controller != nullptr ? d->controller->processor_.ChannelCmd() : 0;
}

int CNuvoControllerWendo::ChannelCmdInvalid(void* descriptor) {
  auto* d = static_cast<ChannelDescriptor*>(descriptor);
  return d->controller != nullptr ? d->controller->processor_.ChannelCmdInvalid() : -1;
}

int CNuvoControllerWendo::ChannelSetup(void* descriptor) {
  auto* d = static_cast<ChannelDescriptor*>(descriptor);
  if (d->controller != nullptr && d->controller->rpc_ != nullptr) d->controller->rpc_->TracePost2Host(0, 0, 0, 0, 0, 0);
  return 0;
}

CNuvoControllerWendo::CNuvoControllerWendo(char const* name, CObject* parent, int priority, CChannelManager* io,
                                           unsigned long ioIndex, CChannelManager* t2h, unsigned long t2hIndex,
                                           CChannelManager* bufH2T, unsigned long bufH2TIndex,
                                           CChannelManager* bufT2H, unsigned long bufT2HIndex, bool, bool flag2,
                                           unsigned long, bool)
    : CController(name, parent, priority, true, io, ioIndex, nullptr, 0),
      processor_(name, this, {}),
      bufH2T_(bufH2T),
      bufT2H_(bufT2H),
      bufH2TIndex_(bufH2TIndex),
      bufT2HIndex_(bufT2HIndex),
      flag2_(flag2),
      priority_(priority) {
  if (CEnvironment::instance != nullptr) CEnvironment::instance->SetSuspendHook(&SuspendHook, this);
  sharedCommandBlock_ = DurloSharedMalloc(2648, kCcmdTag, "CNUVOController", 143);
  fsm_ = CFSM::instance != nullptr ? CFSM::instance->Create(kMain, "NUVOFSM", this, 0, 32, 10, 10) : nullptr;
  if (!DurloCheck(fsm_ != nullptr, kSource, 257, "fsm != 0")) return;
  for (uint32_t i = 0; i < kChannels; ++i) {
    char name[CObject::kNameSize];
    NameAppend(name, "FSMCh", static_cast<int>(i));
    channels_[i].index = i;
    channels_[i].controller = this;
    channels_[i].fsm = CFSM::instance->Create(kChannel, name, &channels_[i], 0, 32, 10, 10);
    if (!DurloCheck(channels_[i].fsm != nullptr, kSource, 269, "chDescr[i].fsm != 0")) return;
    const bool signalAvail = CSignalPool::instance != nullptr && CSignalPool::instance->Acquire();
    if (!DurloCheck(signalAvail, kSource, 272, "signalAvail == true")) return;
    channels_[i].notificationSema = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
    if (!DurloCheck(channels_[i].notificationSema != 0, kSource, 274, "chDescr[i].notificationSema != (SEMA)0")) {
      CSignalPool::instance->Return();
      return;
    }
    NameAppend(name, "NotifCh", static_cast<int>(i));
    channels_[i].notificationPipe = new CPipe(name, this, kNotificationDepth);
    if (!DurloCheck(channels_[i].notificationPipe != nullptr && channels_[i].notificationPipe->Ready(), kSource, 277,
                    "chDescr[i].notificationPipe != 0"))
      return;
    channels_[i].notificationPipe->AttachSemaphore(channels_[i].notificationSema);
    channels_[i].notificationPipe->AttachFilter(this);
    signals_[i] = channels_[i].notificationSema;
  }
  // The framework's task waits on the notification semaphores too, and
  // gives them (and their signals) back when it ends.
  if (!DurloCheck(Spawn(kStack, kChannels, signals_, false) == 0, kSource, 282, "rc == 0")) return;
  rpc_ = new CRPCClient("RPCDaemon", this, priority, t2h, t2hIndex, 20);
  if (!DurloCheck(rpc_->Running(), kSource, 293, "__null != hRpc")) return;
  processor_.services().rpc = rpc_;
  // The chip must be one this image supports.
  const eChipId chip = ChipIDGet();
  const eChipRevision revision = ChipRevGet();
  power_ = CPowerControlService::Create(chip, revision, &PowerPause);
  if (!DurloCheck(power_ != nullptr, kSource, 296, "__null != pPowerControlService")) return;
  processor_.services().power = power_;
  rpcWaitSignal_ = CSignalPool::instance != nullptr && CSignalPool::instance->Acquire();
  if (!DurloCheck(rpcWaitSignal_, kSource, 299, "signalAvail == true")) return;
  rpcWaitSem_ = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  if (!DurloCheck(rpcWaitSem_ != 0, kSource, 301, "rpcWaitSem != (SEMA)0")) return;
  window_ = new SharedWindow();
  progManager_ = new CNuvoProgramManagerWendo(*window_, nullptr, rpc_);
  if (!DurloCheck(progManager_ != nullptr, kSource, 312, "__null != pProgManager")) return;
  processor_.services().prog = progManager_;
  CreateCallPath();
  didiYombleInit();  // the work-task layer, before any work task
  swMaster_ = new CNuvoSwEngineMaster({8, 8, 8});
  DurloCheck(CNuvoSwEngineMaster::pInstance_ == swMaster_, kSource, 337, "pNuvoSwMaster");
  traceBuffer_ = new CTraceBuffer("NUVOTraceBuffer", this, 1024);
  debug_ = new CDebugUtility("DebugUtil", this);
  DurloCheck(CDebugUtility::instance == debug_, kSource, 362, "__null != pDbg");
  dmBus_ = new CDMediaBusManager("DurloDMBusManager", this, priority, 80, true, true, &gBusMemory);
  if (!DurloCheck(dmBus_ != nullptr, kSource, 346, "__null != pDMBus")) return;
  // MAIN sets the bus up and the controller's task drives it afterwards:
  // in this image commands from several tasks are the rule, not a warning.
  dmBus_->ShowCmdSendWarnMsg(false);
  busView_ = new MediaBus(dmBus_);
  processor_.services().bus = busView_;
  serverBus_ = new ServerBus(dmBus_);
  server_ = new CNuvoServer(*progManager_, *window_, serverBus_, rpc_);
  if (!DurloCheck(server_ != nullptr, kSource, 372, "__null != pServer")) return;
  serverBus_->server = server_;
  processor_.services().server = server_;
  processor_.isProgramLoaded = 0;
  CmdInternal(0);  // power-on, in the controller's task
}

CNuvoControllerWendo::~CNuvoControllerWendo() {
  CmdInternal(1);
  // The server gives its programs back through the managers it uses.
  processor_.services().server = nullptr;
  delete server_;
  delete serverBus_;
  DeleteCallPath();
  processor_.services().power = nullptr;
  delete power_;
  processor_.services().prog = nullptr;
  delete progManager_;
  delete window_;
  processor_.services().bus = nullptr;
  delete busView_;
  delete dmBus_;
  delete swMaster_;
  delete debug_;
  delete traceBuffer_;
  if (rpcWaitSem_ != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->ObjectReturn(rpcWaitSem_);
  if (rpcWaitSignal_ && CSignalPool::instance != nullptr) CSignalPool::instance->Return();
  delete rpc_;
  for (ChannelDescriptor& d : channels_) {
    if (d.notificationPipe != nullptr) {
      d.notificationPipe->AttachFilter(nullptr);
      d.notificationPipe->AttachSemaphore(0);
      if (d.notificationSema != 0 && KS_inqsema(d.notificationSema) == SEMA_DONE) KS_wait(d.notificationSema);
      delete d.notificationPipe;
      d.notificationPipe = nullptr;
    }
    if (d.fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(d.fsm);
  }
  if (fsm_ != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(fsm_);
  didiYombleDeInit();
  DurloSharedFree(sharedCommandBlock_);
}

void CNuvoControllerWendo::CmdInternalProcessor(unsigned int code) {
  if (code > 1) {
    DurloCheck(false, kSource, 1700, "0");
    return;
  }
  CFSM::PostCallback(fsm_, code == 0 ? 3 : 4, nullptr);
}

unsigned int CNuvoControllerWendo::CmdProcessor(void* record, unsigned int size, unsigned int* replySize) {
  processor_.dbgLevel = DbgLevelGet();
  processor_.Process(record, size, *replySize);
  *replySize = 0;  // every answer went out through Post
  return 0;
}

int CNuvoControllerWendo::PowerOnEvent(void* self) {
  auto* c = static_cast<CNuvoControllerWendo*>(self);
  if (CTimeProfiler::instance != nullptr) CTimeProfiler::instance->Profiling("POWER_ON");
  c->processor_.Print("[%s] POWERON (this=%p)\n", c->Name(), self);
  for (ChannelDescriptor& d : c->channels_) {
    d.controller = c;
    d.spare = 0;
  }
  // The dynamic buffer-pool manager on "BUF_H2T"/"BUF_T2H": 20 pools per
  // channel, four priority steps below the controller's workers.
  if (c->poolMan_ == nullptr) {
    char name[CObject::kNameSize];
    c->NameAppend(name, "PoolMan");
    c->poolMan_ = new CBufferPoolDynamicManagerSynch(name, c, c->priority_ - 16, c->bufH2T_, c->bufH2TIndex_,
                                                     c->bufT2H_, c->bufT2HIndex_, 20 * kChannels, c->flag2_);
    if (!DurloCheck(c->poolMan_ != nullptr && c->poolMan_->Running(), kSource, 1772, "h->hPoolMan != 0")) {
      delete c->poolMan_;
      c->poolMan_ = nullptr;
      return -1;
    }
  }
  if (CTimeProfiler::instance != nullptr) CTimeProfiler::instance->Profiling("DYNPOOL_CREATED");
  c->processor_.Print("[%s] CTRL READY\n", c->Name());
  if (CTimeProfiler::instance != nullptr) CTimeProfiler::instance->Profiling("CTRL_READY");
  if (c->rpc_ != nullptr) c->rpc_->TracePost2Host(0, 0, 0, 0, 0, 0);
  c->ready_ = true;
  return 0;
}

int CNuvoControllerWendo::PowerOffEvent(void* self) {
  auto* c = static_cast<CNuvoControllerWendo*>(self);
  c->ready_ = false;
  delete c->poolMan_;
  c->poolMan_ = nullptr;
  return 0;
}

void CNuvoControllerWendo::Callback(void* self, int status) { static_cast<CNuvoControllerWendo*>(self)->lastStatus_ = status; }

int CNuvoControllerWendo::MainEvent(int event) {
  lastStatus_ = -1;
  if (CFSM::PostCallback(fsm_, event, &Callback) != 0) return 2;
  return lastStatus_ < 0 ? 2 : lastStatus_;  // the machine runs the event at once
}

int CNuvoControllerWendo::Post(void* record, uint32_t size) { return static_cast<int>(CController::Post(record, size)); }

int CNuvoControllerWendo::WireShared(uint32_t address, uint32_t size) {
  if (CMMU::instance == nullptr) return 0;
  return CMMU::instance->WireShared(reinterpret_cast<void const*>(static_cast<uintptr_t>(address)), size, 0, 0, false);
}

int CNuvoControllerWendo::UnwireShared(uint32_t address, uint32_t size) {
  if (CMMU::instance == nullptr) return 0;
  return CMMU::instance->UnwireShared(reinterpret_cast<void const*>(static_cast<uintptr_t>(address)), size, 0, 0);
}

void CNuvoControllerWendo::Suspend() {
  if (CEnvironment::instance != nullptr) CEnvironment::instance->Suspend();
}

void CNuvoControllerWendo::Shutdown() {
  if (CEnvironment::instance != nullptr) CEnvironment::instance->Shutdown();
}

void CNuvoControllerWendo::BuildString(int which, char* out, uint32_t size) {
  CEnvironment* env = CEnvironment::instance;
  if (env == nullptr) return;
  switch (which) {
    case 0:
      strncpy(out, env->Name(), size);
      break;
    case 1:
      env->LinkTime(out, size);
      break;
    case 2:
      env->Release(out, size);
      break;
    case 3:
      env->ToolChainName(out, size);
      break;
    default:
      env->ToolChainVersion(out, size);
      break;
  }
}

void CNuvoControllerWendo::PowerPause(uint64_t microseconds) {
  KS_delay(0, static_cast<TICKS>(microseconds / 1000));
}

void CNuvoControllerWendo::Pause(uint64_t microseconds) { KS_delay(0, static_cast<TICKS>(microseconds / 1000)); }

void CNuvoControllerWendo::DebugTrap() { NBRK_abort("debug trap (property 0xB0)"); }

void CNuvoControllerWendo::RpcCheck() {
  CLogger::Print("[%s] back-channel file test: %s\n", Name(), CDebugUtilityRPCTest() == 0 ? "passed" : "failed");
}

unsigned int CNuvoControllerWendo::SignalProcessor(long semaphore) {
  for (uint32_t i = 0; i < kChannels; ++i) {
    if (semaphore == 0 || channels_[i].notificationSema != semaphore) continue;
    yombleMsg message;
    int rc = static_cast<int>(channels_[i].notificationPipe->Pend(&message, 0));
    if (!DurloCheck(rc == 0, kSource, 1619, "rc == 0")) return 0xFFFFFFFF;
    rc = NotificationProcessor(i, &message);
    DurloCheck(rc == 0, kSource, 1622, "rc == 0");
    return 0;
  }
  return 0xFFFFFFFF;
}

// Only data messages are notifications, with an id below 3 in their first
// payload word; this image defines none of the three.
int CNuvoControllerWendo::NotificationProcessor(unsigned long, yombleMsg const* message) {
  if (!DurloCheck((message->header & 0xFF000000) == 0x01000000, kSource, 495,
                  "((pMsg)->hdr.data0 & 0xFF000000) == 0x01000000"))
    return -1;
  uint32_t id;
  memcpy(&id, message->data, sizeof id);
  if (!DurloCheck(id < kNotificationCount, kSource, 498, "pNotificationMsg->id < NOTIFICATION_TOT")) return -1;
  static constexpr int kLines[kNotificationCount] = {504, 509, 514};
  DurloCheck(false, kSource, kLines[id], "0");
  return -1;
}

// Phase 0 (before the core sleeps) does nothing; phase 1 (after the
// wake-up) resets the power-control service, then the engine loop.
void CNuvoControllerWendo::SuspendHook(void* self, int phase) {
  auto* c = static_cast<CNuvoControllerWendo*>(self);
  if (phase != 1 || c == nullptr) return;
  if (c->power_ != nullptr) c->power_->Reset();
  if (c->engine_ != nullptr) c->engine_->Reset();
}

int CNuvoControllerWendo::Info() const {
  int n = CController::Info();
  n += Outputter()("  Pool manager = [%s]%s\n", poolMan_ != nullptr ? poolMan_->Name() : "",
                   poolMan_ != nullptr && poolMan_->Running() ? " running" : "");
  processor_.Info(Outputter());
  return n;
}

void target_task(bool flag1, bool flag2) {
  CEnvironment* env = CEnvironment::instance;
  auto* controller = new CNuvoControllerWendo(
      "NUVO", CRoot::Instance(), 20, env->ChannelManagerGet("IO"), env->ChannelIndexGet("IO"),
      env->ChannelManagerGet("IO_T2H"), env->ChannelIndexGet("IO_T2H"), env->ChannelManagerGet("BUF_H2T"),
      env->ChannelIndexGet("BUF_H2T"), env->ChannelManagerGet("BUF_T2H"), env->ChannelIndexGet("BUF_T2H"), flag1,
      flag2, 2, false);
  DurloCheck(controller != nullptr && controller->Ready(), kTarget, 120, "controller");
  CLogger::Print("Heap used: %ld bytes\n", static_cast<long>(heap_space_allocated()));
  controller->Info();
}
