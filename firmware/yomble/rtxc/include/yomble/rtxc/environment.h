// The environment of a framework image: it sizes and starts the kernel and
// its object pools, creates the platform managers, runs the start-up
// handshake with the host and keeps the run-time facts of the image (boot
// arguments, board id, build information, the extra heap), and it idles,
// suspends and shuts the image down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

class CMMU;
class CQueuePool;
class CMailboxPool;
class CResourcePool;
class CSemaphorePool;
class CSignalPool;
class CTaskPool;
class CTimerPool;
class CISRManager;
class CIPIManager;
class CGPIOManager;
class CTimerManager;
class CChannelManager;

class CEnvironment : public CObject {
 public:
  struct sResourceConfiguration {
    uint64_t partitions, semaphores, signals, tasks, resources, timers, mailboxes, queues;
  };
  static constexpr sResourceConfiguration kFrameworkDefaults = {0, 255, 127, 63, 255, 16, 39, 319};
  using SuspendHook = void (*)(void* context, int phase);
  using ManagerGet = CChannelManager* (*)(char const* name);
  using IndexGet = unsigned long (*)(char const* name);

  CEnvironment(char const* name, bool pageWiring, unsigned long bootArgCapacity, unsigned long gpTimerCount,
               sResourceConfiguration const* cfg, bool mmuLogger);
  ~CEnvironment() override;

  using CObject::Info;
  int Info() const override;
  virtual void Idle();
  virtual void Shutdown();
  virtual void Suspend();
  virtual void InstallExceptionPrinter() {}
  virtual void EnvDbgMode(bool) {}

  void OSInit();
  void ExtraHeapAdd();
  unsigned int BootArg(unsigned long index, unsigned int* out) const;
  void UnitTestStatusGet(bool* flag, unsigned int* a, unsigned int* b, unsigned int* c) const;
  void LogToGPR(unsigned long value, unsigned long index);
  unsigned int RestartCounter() const;
  unsigned int LinkTime(char* out, unsigned int size) const;
  unsigned int ToolChainName(char* out, unsigned int size) const;
  unsigned int ToolChainVersion(char* out, unsigned int size) const;
  unsigned int Release(char* out, unsigned int size) const;
  unsigned int RepositoryInfo(char* out, unsigned int size) const;
  void Configuration(tOutputter print, bool framed) const;
  void ChannelMatching(ManagerGet managerGet, IndexGet indexGet);
  CChannelManager* ChannelManagerGet(char const* name) const;
  unsigned long ChannelIndexGet(char const* name) const;

  sResourceConfiguration const& Resources() const { return resources; }
  unsigned long BootArgCount() const { return bootArgCount; }
  uint32_t BoardId() const { return boardId; }
  uint64_t ExtraHeapSize() const { return extraHeapSize; }
  uint64_t SystemClock() const;
  // The motion-clock correlation table's reprocess word: set (1) while raw
  // frames are processed again, which also forgets both pairs (next and
  // last -1); the pair indexes as they stand.
  void ReprocessSet(bool on) {
    reprocess = on ? 1 : 0;
    if (on) nextPair = lastPair = -1;
  }
  uint32_t Reprocess() const { return reprocess; }
  int8_t NextPair() const { return nextPair; }
  int8_t LastPair() const { return lastPair; }
  // A pair of the correlation table written: pair 0 while none is written
  // yet, then alternately 1 and 0; the last-written index names it.
  void CorrelationPairWrite(uint64_t motion, uint64_t isp) {
    int8_t const pair = nextPair < 0 ? 0 : nextPair;
    motionTime[pair] = motion;
    ispTime[pair] = isp;
    lastPair = pair;
    nextPair = static_cast<int8_t>(1 - pair);
  }
  uint64_t MotionTime(unsigned pair) const { return pair < 2 ? motionTime[pair] : 0; }
  // The host's clock value (all ones until the host sets one).
  void HostClockSet(uint64_t value) { hostClock = value; }
  uint64_t HostClock() const { return hostClock; }
  uint64_t IspTime(unsigned pair) const { return pair < 2 ? ispTime[pair] : 0; }

  void SetSuspendHook(SuspendHook hook, void* context) {
    suspendHook = hook;
    suspendContext = context;
  }

  static CEnvironment* instance;
  static bool bDiagsImage;

 protected:
  int LocalInfo(tOutputter print) const;

  RESOURCE heapLock = 0, treeLock = 0;
  CMailboxPool* mailboxPool = nullptr;
  CQueuePool* queuePool = nullptr;
  CResourcePool* resourcePool = nullptr;
  CSemaphorePool* semaphorePool = nullptr;
  CSignalPool* signalPool = nullptr;
  CTaskPool* taskPool = nullptr;
  CTimerPool* timerPool = nullptr;
  CMMU* mmu = nullptr;
  SuspendHook suspendHook = nullptr;
  void* suspendContext = nullptr;
  ManagerGet managerGet = nullptr;
  IndexGet indexGet = nullptr;
  sResourceConfiguration resources;
  CISRManager* isrManager = nullptr;
  CIPIManager* ipiManager = nullptr;
  CTimerManager* rtosTimer = nullptr;
  CTimerManager** gpTimers = nullptr;
  unsigned long gpTimerCount;
  CGPIOManager* gpioManager = nullptr;
  uint64_t sharedBase = 0, sharedSize = 0;
  uint64_t extraHeapWanted = 0, extraHeapBase = 0, extraHeapSize = 0;
  uint32_t hardware[2] = {};
  uint32_t boardId = 0;
  uint32_t* bootArgs = nullptr;
  unsigned long bootArgCapacity;
  unsigned long bootArgCount;
  bool simulation = false, unitTest = false;
  unsigned int unitTestCounters[3] = {};
  uint64_t hostClock = ~0ull;
  uint64_t motionTime[2] = {}, ispTime[2] = {};
  int8_t nextPair = -1, lastPair = -1;
  uint32_t reprocess = 0;
  bool pageWiring, mmuLogger;
};

class CPlatformEnvironment : public CEnvironment {
 public:
  static constexpr int kChannelPriority = 30;
  static CPlatformEnvironment* Create(unsigned long bootArgCapacity, sResourceConfiguration const* cfg,
                                      bool pageWiring, bool hostFlag, bool mmuLogger);
  ~CPlatformEnvironment() override;

  void Idle() override;
  void Shutdown() override;
  void Suspend() override;
  void InstallExceptionPrinter() override;
  static int PlatformExceptionPrinter(int type, unsigned long* frame);

 private:
  CPlatformEnvironment(char const* name, unsigned long bootArgCapacity, sResourceConfiguration const* cfg,
                       bool pageWiring, bool hostFlag, bool mmuLogger);
  void Start(bool hostFlag);
  [[noreturn]] void Park();
  uint64_t logBase = 0, logSize = 0, logOffset = 0;
};

// The image's entry after the C start-up: creates the environment, starts
// MAIN and idles.
extern "C" int yombleMain(void);
// Spawns MAIN ("MAIN", priority 64, stack 1024), which builds the image's
// top object through the constructor the image installed, then ends.
extern "C" int go_application(void);
using YombleTopConstructor = void (*)(bool flag0, bool flag1);
void YombleTopConstructorSet(YombleTopConstructor constructor);
// The kernel's table sizes the image's start-up uses (null: the
// framework's defaults); set before the start-up runs.
void YombleResourceConfigurationSet(CEnvironment::sResourceConfiguration const* configuration);
CEnvironment::sResourceConfiguration const* YombleResourceConfiguration();
// MAIN's body: the top constructor with the task's flags, then the task
// ends (go_application spawns it).
void YombleTargetTask();
// Whether this is a diagnostics image (CEnvironment::bDiagsImage, which the
// camera image never sets).
inline bool IsDiagsImage() { return CEnvironment::bDiagsImage; }
