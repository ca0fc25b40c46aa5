// The camera controller: the image's top controller "ISP". One task on
// "IO" takes every host command record; it runs the global commands itself
// (directly or through the main state machine) and routes every other
// command to the state machine of each camera channel it names. It owns
// what makes up a powered camera: the pool manager "PoolMan" that lends
// and takes back host buffers, the channel controller "MSC" (made through
// ControllerCreate), and per channel a state machine, a notification pipe
// and a parallel worker.
//
// Every record is answered exactly once, in place (status 0 done, 1
// failed, 2 rejected): a command meant for several channels is answered
// once, with 1 when any channel failed, else 2 when any rejected it, else
// 0; a command whose channels resolve to none is rejected. Only
// CISP_CMD_POWER_DOWN is never answered (the processor shuts down).
//
// Main machine: POWERED_OFF -> READY (power-on) -> STARTED (the first
// CISP_CMD_START; CISP_CMD_STOP keeps it there). Channel machine: IDLE ->
// SET_UP (a start's set-up) -> CONFIGURED (its first command) <->
// STREAMING <-> STANDBY, back to IDLE on the tear-down of a stop.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/rtxc/controller.h"

class CTimeProfiler;
class CBufferPoolDynamicManagerSynch;
class CDSControllerBase;
class CParallelTaskProc;
class CPipe;
class CSystemConfigurator;
struct sCFSMElem;
struct yombleMsg;

class CDualStreamControllerBase : public CController {
 public:
  static constexpr unsigned long kChannels = 4;
  static constexpr unsigned long kHistory = 16;
  static constexpr unsigned long kPoolsPerChannel = 31;
  static constexpr unsigned long kCcmdSize = 2716;
  static constexpr int kWorkerPriority = 110;
  // Called once the camera has stopped (the last started channel stopped
  // and every channel torn down), when set.
  static void (*stopped)();

  enum eMainState { kPoweredOff = 0, kReady = 1, kStopped = 2, kStarted = 3 };
  enum eMainEvent { kMainStart = 0, kMainStop = 1, kMainReset = 2, kMainPowerOn = 3, kMainPowerOff = 4 };
  enum eChState { kIdle = 0, kSetUp = 1, kConfigured = 2, kStandby = 3, kStreaming = 4 };
  enum eChEvent {
    kChStart = 0, kChStop = 1, kChStandby = 2, kChReset = 3, kChCommand = 4, kChEarly = 5, kChSetup = 6,
    kChTeardown = 7
  };

  struct sHistoryEntry {
    uint32_t id;
    uint64_t channelWord;
  };

  struct sChannel {
    uint32_t index;
    void* fsm;
    CDualStreamControllerBase* controller;
    CDSControllerBase* channelController;
    CPipe* pipe;
    CParallelTaskProc* worker;
    SEMA semaphore;
    int lastResult;  // of the channel command the machine ran last
    uint32_t lastDisposition;  // what that command said of the channel (1, 2), 0 when nothing
  };

  CDualStreamControllerBase(char const* name, CObject* parent, int priority, unsigned long stackSize, bool flagA,
                            bool flagB, bool flagC);
  ~CDualStreamControllerBase() override;

  // Power-on and power-off through the controller's task.
  void Setup();
  void TearDown();

  unsigned int CmdProcessor(void* message, unsigned int size, unsigned int* replySize) override;
  void CmdInternalProcessor(unsigned int code) override;
  unsigned int SignalProcessor(long semaphore) override;
  virtual int NotificationProcessor(unsigned long channel, yombleMsg const* message);
  virtual CDSControllerBase* ControllerCreate(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                              bool sharedCached, unsigned long channels) = 0;
  virtual void ControllerDelete(CDSControllerBase* controller) = 0;
  using CObject::Info;
  int Info() const override;
  int Print(char const* format, ...) const __attribute__((format(printf, 2, 3)));

  // State, for tests and the debug listing.
  int MainState() const;
  int ChannelState(unsigned long channel) const;
  uint32_t StartMask() const { return startMask; }
  uint32_t StartedMask() const { return startedMask; }
  bool PrintEnabled() const { return printFlag; }
  uint32_t CommandsTaken() const { return taken; }
  sHistoryEntry const& History(unsigned long k) const { return history[k % kHistory]; }
  // The shortest record (header included) of a global command, 0 for an id
  // without a global case.
  static uint32_t GlobalShortestRecord(uint32_t id);
  // The shortest record of a channel's life-cycle command the channel
  // state machine takes (CH_START, CH_STOP, CH_RESET: the channel header;
  // CH_STANDBY: its word at 12 too), 0 for any other id.
  static uint32_t LifecycleShortestRecord(uint32_t id);
  CDSControllerBase* ChannelController() const { return channelController; }
  CBufferPoolDynamicManagerSynch* PoolManager() const { return poolManager; }
  unsigned long ChannelCount() const { return channelCount; }
  void* Ccmd() const { return ccmd; }
  sChannel const& Channel(unsigned long c) const { return channels[c]; }

  // The suspend callback the environment runs before the processor powers
  // down (mode 0) and after it has come back (any other mode).
  static void suspendWrapper(void* context, int mode);
  void SuspendHook(int mode);

 private:
  static sCFSMElem const* MainTable();
  static sCFSMElem const* ChannelTable();
  // Main-machine actions.
  static int PowerOnEvent(void* context);
  static int ResetEvent(void* context);
  static int StartEvent(void* context);
  static int StopEvent(void* context);
  static int PowerOffEvent(void* context);
  static int ForcePowerOffEvent(void* context);
  // Channel-machine actions (the context is the channel's record).
  static int ChannelCmd(void* context);
  static int ChannelCmdInvalid(void* context);
  static int ChannelSetupAction(void* context);
  static int ChannelResetAction(void* context);
  static int ChannelStartAction(void* context);
  static int ChannelStopAction(void* context);
  static int ChannelStandbyAction(void* context);
  static int ChannelTearDownAction(void* context);
  static void CmdQuickCallback(void* context, int result);
  static void ChCmdQuickCallback(void* context, int result);
  // The set-up jobs of a start on many channels (workers of channels 0, 2).
  static void ChannelSetupPair(void* controller, void* firstChannel);

  void SetUpChannel(unsigned long channel);
  uint16_t MainEvent(int event);
  void ChannelPath(uint8_t* record);
  // Folds one channel's status into the record's: failed over rejected
  // over done.
  void Fold(uint16_t status);
  void Reply();
  void ReplyWith(uint16_t status);
  // Whether [record, record + n) fits the record the host sent.
  bool Fits(uint32_t n) const { return n <= length; }
  // The global commands' table (global_commands.cc): each id's case with
  // its shortest record; the longer commands below, one each.
  friend class CGlobalCommands;
  uint16_t Start(uint8_t* record, char const* name);
  uint16_t Stop(uint8_t* record, char const* name);
  uint16_t PmpControl(uint8_t* record, char const* name, CSystemConfigurator* configurator);
  uint16_t StatsMaster(uint8_t* record, char const* name, CSystemConfigurator* configurator);
  uint16_t SpmiBases(uint8_t* record, char const* name);
  uint16_t MultiCamDestroy(char const* name);
  uint16_t Spmi(uint8_t* record, bool write);
  uint16_t Flicker(uint8_t* record);
  uint16_t MultiCamSessionCreate(uint8_t* record);
  uint16_t MultiCamZoom(uint8_t* record);
  uint16_t IpcEndpoint(uint8_t* record, bool set);
  // The ring and notifier lines of the IPC and motion endpoint commands.
  void RingsPrint(uint32_t readRing, uint32_t readLength, uint32_t writeRing, uint32_t writeLength, uint32_t notifier,
                  uint32_t value) const;
  uint16_t BuildInfo(uint8_t* record);
  void RpcCheck(uint32_t id);

  bool flagA, flagB, flagC;
  unsigned long stackSize;
  int priority;
  unsigned long channelCount = kChannels;
  bool printFlag = false;
  void* mainFsm = nullptr;
  CBufferPoolDynamicManagerSynch* poolManager = nullptr;
  CDSControllerBase* channelController = nullptr;
  CChannelManager* bufH2T = nullptr;
  CChannelManager* bufT2H = nullptr;
  unsigned long bufH2TIndex = 0, bufT2HIndex = 0;
  sChannel channels[kChannels] = {};
  long signals[kChannels] = {};
  RESOURCE setupLock = 0;

  // The current command.
  uint32_t id = 0, length = 0, replyLength = 0;
  uint8_t* record = nullptr;
  uint32_t commandDisposition = 0;
  uint16_t folded = 0;
  bool answered = false;

  uint32_t startMask = 0;
  uint32_t volatile startedMask = 0;
  void* ccmd = nullptr;
  SEMA rpcDone = 0;
  // "TimeProfiler": the start-up's trace marks until CISP_CMD_START shows
  // and ends the profile.
  CTimeProfiler* timeProfiler = nullptr;
  sHistoryEntry history[kHistory] = {};
  uint32_t taken = 0;
};

// The concrete camera controller "ISP": names the commands and makes the
// channel controller with the function the image gives (the real channel
// controller, or a stand-in until it is built).
class CDualStreamController : public CDualStreamControllerBase {
 public:
  using Factory = CDSControllerBase* (*)(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                         bool sharedCached, unsigned long channels, bool printEnabled, bool flagB);
  using Deleter = void (*)(CDSControllerBase*);

  CDualStreamController(char const* name, CObject* parent, int priority, unsigned long stackSize, Factory factory,
                        Deleter deleter);
  ~CDualStreamController() override;

  char const* CmdStringGet(unsigned int id) const override;
  CDSControllerBase* ControllerCreate(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                      bool sharedCached, unsigned long channels) override;
  void ControllerDelete(CDSControllerBase* controller) override;

 private:
  Factory factory;
  Deleter deleter;
};
