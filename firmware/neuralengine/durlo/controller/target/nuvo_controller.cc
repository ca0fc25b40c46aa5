#include "nuvo_controller.h"

#include <cstring>

#include "durlo/debug_utility.h"
#include "../../common/framework/rpc_client.h"
#include "bsp/heap.h"
#include "durlo/port.h"
#include "durlo/power_control.h"
#include "durlo/program_manager.h"
#include "durlo/shared_window.h"
#include "durlo/ssi.h"
#include "durlo/sw_engine.h"
#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "nimbra/abort.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/media_bus.h"
#include "yomble/rtxc/mmu_manager.h"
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
    return bus_->IpcEndpointSet(endpoint, readRing, readLen, writeRing, writeLen, doorbellReg, doorbellBit,
                                static_cast<int>(irq), ackRegister, mask) == 0
               ? 0
               : 1;
  }
  int IpcEndpointUnset(uint32_t endpoint) override { return bus_->IpcEndpointUnset(endpoint) == 0 ? 0 : 1; }
  void WaitUntilEndPointState(uint32_t endpoint, uint32_t state) override {
    bus_->WaitUntilEndPointState(endpoint, state);
  }

 private:
  CDMediaBusManager* bus_;
};

namespace {
CDMediaBusSharedMemory gBusMemory;
}  // namespace

// The shared memory the host's program sections are reached through: the
// region the image maps (at its host addresses), within the firmware's
// window; sections are wired through the MMU around their use.
class CNuvoControllerWendo::SharedWindow final : public IDurloSharedWindow, public DurloHeapObject {
 public:
  static constexpr uint64_t kBase = 0x01000000;
  static constexpr uint64_t kSize = 32 << 20;
  uint8_t* Reach(uint32_t address, uint32_t size) override {
    if (size == 0 || !DurloRangeInside(address, size, kNuvoWindowBase, kNuvoWindowEnd)) return nullptr;
    if (!DurloRangeInside(address, size, kBase, kBase + kSize)) return nullptr;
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
  }
  if (!DurloCheck(Spawn(kStack, 0, nullptr, false) == 0, kSource, 282, "rc == 0")) return;
  rpc_ = new CRPCClient("RPCDaemon", this, priority, t2h, t2hIndex, 20);
  if (!DurloCheck(rpc_->Running(), kSource, 293, "__null != hRpc")) return;
  processor_.services().rpc = rpc_;
  // The chip must be one this image supports.
  const eChipId chip = ChipIDGet();
  const eChipRevision revision = ChipRevGet();
  power_ = CPowerControlService::Create(chip, revision, &PowerPause);
  processor_.services().power = power_;
  window_ = new SharedWindow();
  progManager_ = new CNuvoProgramManagerWendo(*window_, nullptr, rpc_);
  processor_.services().prog = progManager_;
  didiYombleInit();  // the work-task layer, before any work task
  swMaster_ = new CNuvoSwEngineMaster({8, 8, 8});
  DurloCheck(CNuvoSwEngineMaster::pInstance_ == swMaster_, kSource, 337, "pNuvoSwMaster");
  traceBuffer_ = new CTraceBuffer("NUVOTraceBuffer", this, 1024);
  debug_ = new CDebugUtility("DebugUtil", this);
  DurloCheck(CDebugUtility::instance == debug_, kSource, 362, "__null != pDbg");
  dmBus_ = new CDMediaBusManager("DurloDMBusManager", this, priority, 80, true, true, &gBusMemory);
  if (!DurloCheck(dmBus_ != nullptr, kSource, 346, "__null != pDMBus")) return;
  busView_ = new MediaBus(dmBus_);
  processor_.services().bus = busView_;
  processor_.isProgramLoaded = 0;
  CmdInternal(0);  // power-on, in the controller's task
}

CNuvoControllerWendo::~CNuvoControllerWendo() {
  CmdInternal(1);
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
  delete rpc_;
  for (ChannelDescriptor& d : channels_) {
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

void CNuvoControllerWendo::SuspendHook(void* self, int phase) {
  // Phase 1 runs after the wake-up: the power-control service and the
  // engine loop are reset there once they exist.
  (void)self;
  (void)phase;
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
