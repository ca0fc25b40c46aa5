// The image's top object: the controller task that takes the host's
// commands from "IO" and answers them in place (through the command
// processor), the main state machine, and the services it creates in
// order: the back channel, the trace buffer and the debug utility.
#pragma once

#include <cstdint>

#include "durlo/nuvo_cmd_processor.h"
#include "yomble/rtxc/controller.h"
#include "yomble/rtxc/fsm.h"

class CPowerControlService;
class CNuvoProgramManagerWendo;
class CNuvoCallManagerWendo;
class CNuvoEngineExeLoopWendo;
class CNuvoHWState;
class CNuvoEngineClient;
class TunableManager;
class CNuvoServer;

class CChannelManager;
class CPipe;
struct yombleMsg;
class CBufferPoolDynamicManagerSynch;
class CDMediaBusManager;
class CRPCClient;
class CTraceBuffer;
class CDebugUtility;
class CNuvoSwEngineMaster;

class CNuvoControllerWendo : public CController, private INuvoControllerHost {
 public:
  static constexpr unsigned long kStack = 14336;
  static constexpr uint32_t kCcmdTag = 0x43434D44;  // 'CCMD'

  CNuvoControllerWendo(char const* name, CObject* parent, int priority, CChannelManager* io, unsigned long ioIndex,
                       CChannelManager* t2h, unsigned long t2hIndex, CChannelManager* bufH2T,
                       unsigned long bufH2TIndex, CChannelManager* bufT2H, unsigned long bufT2HIndex, bool flag1,
                       bool flag2, unsigned long, bool spare);
  ~CNuvoControllerWendo() override;
  bool Ready() const { return ready_; }

  char const* CmdStringGet(unsigned int id) const override { return processor_.CmdStringGet(id); }
  void CmdInternalProcessor(unsigned int code) override;
  unsigned int CmdProcessor(void* record, unsigned int size, unsigned int* replySize) override;
  using CObject::Info;
  int Info() const override;
  int MainState() const { return state_; }
  CBufferPoolDynamicManagerSynch* PoolManager() const { return poolMan_; }

 private:
  static int PowerOnEvent(void* self);
  static int PowerOffEvent(void* self);
  static int Nothing(void*) { return 0; }
  template <int kState>
  static int EnterState(void* self, int);
  static sCFSMElem const kMain[];
  static sCFSMElem const kChannel[];
  static int ChannelCmd(void* descriptor);
  static int ChannelCmdInvalid(void* descriptor);
  static int ChannelSetup(void* descriptor);
  static void Callback(void* self, int status);
  static void SuspendHook(void* self, int phase);

  // INuvoControllerHost
  int MainEvent(int event) override;
  int Post(void* record, uint32_t size) override;
  int WireShared(uint32_t address, uint32_t size) override;
  int UnwireShared(uint32_t address, uint32_t size) override;
  void Suspend() override;
  void Shutdown() override;
  void BuildString(int which, char* out, uint32_t size) override;
  void Pause(uint64_t microseconds) override;
  static void PowerPause(uint64_t microseconds);
  void DebugTrap() override;
  void RpcCheck() override;

  CNuvoCmdProcessor processor_;
  void* fsm_ = nullptr;
  // One descriptor per channel: its state machine, built and kept in state
  // 0 (no host command of this image addresses a channel), and its
  // notification pipe (depth 10) with the semaphore that wakes the
  // controller's task when a notification waits there. This image defines
  // no notification and nothing posts one.
  struct ChannelDescriptor {
    uint32_t index;
    void* fsm;
    CNuvoControllerWendo* controller;
    uint64_t spare;  // cleared at power-on
    CPipe* notificationPipe;
    long notificationSema;
  };
  static constexpr uint32_t kChannels = 3;
  static constexpr int kNotificationDepth = 10;
  static constexpr uint32_t kNotificationCount = 3;  // ids 0..2, none defined
  ChannelDescriptor channels_[kChannels] = {};
  long signals_[kChannels] = {};  // the notification semaphores, for the task's wait
  // A notification semaphore of a channel was signalled: its pipe's next
  // message goes to NotificationProcessor; -1 for a semaphore of no channel.
  unsigned int SignalProcessor(long semaphore) override;
  int NotificationProcessor(unsigned long channel, yombleMsg const* message);
  int lastStatus_ = 0;
  int state_ = 0;
  void* sharedCommandBlock_ = nullptr;
  CRPCClient* rpc_ = nullptr;
  long rpcWaitSem_ = 0;  // the back channel's wait semaphore, with a signal
  bool rpcWaitSignal_ = false;
  CTraceBuffer* traceBuffer_ = nullptr;
  CDebugUtility* debug_ = nullptr;
  CNuvoSwEngineMaster* swMaster_ = nullptr;
  CPowerControlService* power_ = nullptr;
  class SharedWindow;
  SharedWindow* window_ = nullptr;
  CNuvoProgramManagerWendo* progManager_ = nullptr;
  class ServiceTask;
  class EngineView;
  TunableManager* tunables_ = nullptr;
  CNuvoHWState* hwState_ = nullptr;
  CNuvoEngineExeLoopWendo* engine_ = nullptr;
  ServiceTask* engineTask_ = nullptr;
  EngineView* engineView_ = nullptr;
  CNuvoEngineClient* engineClient_ = nullptr;
  CNuvoCallManagerWendo* callManager_ = nullptr;
  class ServerBus;
  ServerBus* serverBus_ = nullptr;
  CNuvoServer* server_ = nullptr;
  ServiceTask* callTask_ = nullptr;
  SEMA repeatSema_ = 0;  // a batch of a repeated host call completed
  void CreateCallPath();
  void DeleteCallPath();
  CBufferPoolDynamicManagerSynch* poolMan_ = nullptr;
  class MediaBus;
  CDMediaBusManager* dmBus_ = nullptr;
  MediaBus* busView_ = nullptr;
  CChannelManager *bufH2T_, *bufT2H_;
  unsigned long bufH2TIndex_, bufT2HIndex_;
  bool flag2_;
  int priority_;
  bool ready_ = false;
};

// The image's first task: builds the controller and ends.
void target_task(bool flag1, bool flag2);
