// The environment of a framework image on Nimbra (yomble/nimbra/environment.h).
#include "yomble/nimbra/environment.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bsp/arm.h"
#include "bsp/build_info.h"
#include "bsp/heap.h"
#include "bsp/memory_map.h"
#include "nimbra/abort.h"
#include "nimbra/config.h"
#include "nimbra/interrupt.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "yomble/logger.h"
#include "yomble/nimbra/kernel.h"
#include "yomble/nimbra/managers.h"
#include "yomble/rtxc/boot_handshake.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/channel_startup.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/task_pool.h"

// Brings a framework image up on Nimbra and supplies the environment object that the rest of the
// framework queries. YombleNimbraMain stores the settings, sizes the kernel, then goes through
// yombleMain to CPlatformEnvironment::Create, whose Start builds the kernel tables, pools and
// managers and runs the host handshake. Only then can go_application spawn MAIN, because the task
// pool is made on the way. The boot context ends in a suspend loop. The settings in gSetup are the
// shared state: they are written once at entry and read by later steps and by the task pool's
// stack sizing.
extern "C" int isrcnt;

namespace {

constexpr char kSystemThread[] = "System Thread";
// YombleNimbraPriority maps no task below 1, so a framework task's mapped priority is never under
// that of the boot thread.
constexpr uint8_t kSystemThreadPriority = 1;
// The mapping of framework priorities stops at 62 too, so the terminator is not outranked by a
// framework task.
constexpr uint8_t kTerminatorPriority = 62;
constexpr uint64_t kTerminatorStack = 1024;
constexpr char kRelease[] = "yomble-nimbra";
#if defined(__clang__)
constexpr char kToolChain[] = "clang";
#else
constexpr char kToolChain[] = "gcc";
#endif

// Holds the defaults until YombleNimbraMain copies the image's settings over them. The copy is
// shallow: the name and the resource configuration it points to must outlive the start-up that
// reads them.
sYombleNimbraSetup gSetup = YombleNimbraDefaults();

int PrintOut(char const* format, va_list args) { return std::vprintf(format, args); }
int ErrorOut(char const* prefix, char const* file, unsigned long line, char const* format, va_list args) {
  int n = std::printf("%s%s:%lu: ", prefix, file ? file : "", line);
  return n + std::vprintf(format, args);
}

// Copies all or nothing and returns the length without the terminator. "clang" needs a size of 6
// and returns 5; with a size of 5 the buffer becomes an empty string and the result is 0. A null
// buffer or zero size is left untouched.
unsigned int CopyText(char* out, unsigned int size, char const* text) {
  if (!out || size == 0) return 0;
  size_t n = std::strlen(text);
  if (n + 1 > size) {
    out[0] = 0;
    return 0;
  }
  std::memcpy(out, text, n + 1);
  return static_cast<unsigned int>(n);
}


// The loop matters because the suspension can be undone: KS_resume on the boot task makes the
// thread runnable again, and it must then suspend itself once more instead of returning.
[[noreturn]] void SuspendForGood() {
  for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
}

}  // namespace

sYombleNimbraSetup YombleNimbraDefaults() {
  sYombleNimbraSetup s{};
  s.platformName = "Gelbrin";
  s.quantum = 10000;
  s.threads = 256;
  s.semaphores = 2048;
  // Null makes the CEnvironment constructor take kFrameworkDefaults.
  s.resources = nullptr;
  // On the Nimbra side this becomes 40 + (64 - 40 + 3) / 4 = 46.
  s.mainPriority = 64;
  s.mainStack = 1024;
  // With this factor and a granule of 1, MAIN's request of 1,024 bytes gives a stack of 4,096.
  s.taskStackFactor = 4;
  s.taskStackGranule = 1;
  s.bootArgCapacity = 20;
  s.pageWiring = false;
  s.mmuLogger = false;
  s.hostFlag = false;
  // The window runs from 0x01000000 up to, but not including, 0xE0000000. ExtraHeapAdd refuses a
  // host range that leaves it.
  s.sharedBase = 0x01000000;
  s.sharedSize = 0xDF000000;
  s.handshake = nullptr;
  // Start polls this register until it reads readyWord, and writes 0 to it once the channel users
  // exist.
  s.readyRegister = yomble::boot::kRegExtraHeap;
  s.readyWord = yomble::boot::kHandshakeWord;
  return s;
}

sYombleNimbraSetup const& YombleNimbraSettings() { return gSetup; }

// Computes requested times factor, rounded up to the granule. A request of 1,000 with factor 3 and
// granule 4,096 gives 3,000, then 4,096. A result of 0 makes rtxc_pool_stack_alloc return null, so
// an overflowing request fails instead of getting a small stack.
size_t YombleNimbraTaskStackSize(sYombleNimbraSetup const& setup, size_t requested) {
  // A granule of 0 counts as 1, which also keeps the division below from dividing by zero.
  size_t const granule = setup.taskStackGranule ? setup.taskStackGranule : 1;
  size_t size = 0;
  // The second test leaves room for the granule - 1 that the rounding adds, so that sum cannot
  // wrap.
  if (__builtin_mul_overflow(requested, setup.taskStackFactor, &size) || size > SIZE_MAX - (granule - 1)) return 0;
  // Division, not a bit mask, does the rounding, so the granule need not be a power of two.
  return (size + granule - 1) / granule * granule;
}

// --- CEnvironment --------------------------------------------------------------

CEnvironment::CEnvironment(char const* name, bool pageWiring_, unsigned long capacity, unsigned long gpCount,
                           sResourceConfiguration const* cfg, bool mmuLogger_)
    : CObject(name, nullptr),
      resources(cfg ? *cfg : kFrameworkDefaults),
      gpTimerCount(gpCount),
      bootArgCapacity(capacity),
      bootArgCount(capacity),
      pageWiring(pageWiring_),
      mmuLogger(mmuLogger_) {
  mmu = new CMMU("MMUManager", this, pageWiring, mmuLogger);
  bootArgs = capacity ? static_cast<uint32_t*>(_yombleCalloc(capacity, sizeof(uint32_t))) : nullptr;
  // With no buffer the capacity must be 0 as well, since Start hands both to the handshake.
  if (!bootArgs) bootArgCapacity = bootArgCount = 0;
  gpTimers = nullptr;
  gpTimerCount = 0;
  // Set only when empty, so output routines installed before the environment is built stay in
  // place.
  if (!CLogger::PrintOutMethod) CLogger::PrintOutMethod = PrintOut;
  if (!CLogger::ErrorOutMethod) CLogger::ErrorOutMethod = ErrorOut;
  CLogger::InterruptNesting = [] { return isrcnt; };
  CObject::infoOutputterDefault = CLogger::Print;
  instance = this;
}

// The order carries dependencies. The object tree is detached from its lock before the lock is
// deleted, and the lock goes before the resource pool it came from. The last two pools are
// therefore deleted with no tree lock installed.
CEnvironment::~CEnvironment() {
  delete ipiManager;
  delete isrManager;
  delete gpioManager;
  delete mmu;
  delete taskPool;
  delete timerPool;
  delete signalPool;
  delete mailboxPool;
  delete semaphorePool;
  CObjectTree::Initialize(nullptr, nullptr, nullptr);
  YombleLockDelete(treeLock);
  delete resourcePool;
  delete queuePool;
  _yombleFree(bootArgs);
  instance = nullptr;
}

uint64_t CEnvironment::SystemClock() const { return YombleSystemClock(); }

// The kernel's tables, the boot context as task 0, then the pools. The
// Nimbra heap has its own lock; the object tree gets one of the pool's.
void CEnvironment::OSInit() {
  // The tables must exist before the pools that hand out their ids, and the task table before
  // YombleKernelAdoptBoot, which fails when there is no record 0.
  rtxc_mailbox_create(resources.mailboxes);
  rtxc_partition_create(resources.partitions);
  rtxc_queue_create(resources.queues);
  rtxc_resource_create(resources.resources);
  rtxc_semaphore_create(resources.semaphores);
  rtxc_signal_create(resources.signals);
  rtxc_task_create(resources.tasks);
  rtxc_timer_create(resources.timers);
  rtxcinit();
  if (!YombleKernelAdoptBoot(kSystemThread, kSystemThreadPriority)) NBRK_abort("yomble: no \"%s\"", kSystemThread);
  // Ended tasks' threads are freed by Nimbra's terminator.
  _nbrk_thread_terminator_start(kTerminatorPriority, kTerminatorStack);
  queuePool = new CQueuePool("QueuePool", this, resources.queues);
  mailboxPool = new CMailboxPool("MailboxPool", this, resources.mailboxes);
  resourcePool = new CResourcePool("ResourcePool", this, resources.resources);
  // Can only follow the resource pool, which supplies the lock.
  treeLock = YombleLockCreate();
  // The lock's id itself travels in the pointer argument, so no storage has to stay alive for it.
  CObjectTree::Initialize(YombleLockGet, YombleLockGive, reinterpret_cast<void*>(static_cast<intptr_t>(treeLock)));
  semaphorePool = new CSemaphorePool("SemaphorePool", this, resources.semaphores);
  signalPool = new CSignalPool("SignalPool", this, resources.signals);
  timerPool = new CTimerPool("TimerPool", this, resources.timers);
  taskPool = new CTaskPool("TaskPool", this, static_cast<int>(resources.tasks));
}

// Adds the host's extra memory to the framework heap if it lies wholly inside the image's shared
// window. A diagnostics image, a size of 0 or a refusal leaves extraHeapSize at 0, which later
// reports read as no extra heap.
void CEnvironment::ExtraHeapAdd() {
  if (bDiagsImage || extraHeapSize == 0) {
    extraHeapSize = 0;
    return;
  }
  sMemoryLayout const* l = BSP_image_layout();
  // The tests are ordered so that no subtraction wraps, and base + size is never formed. With the
  // default window, base 0xDFF00000 and size 0x200000 give offset 0xDEF00000 against a limit of
  // 0xDEE00000: refused. Size 0x100000 raises the limit to 0xDEF00000: accepted.
  if (extraHeapBase < l->sharedBase || extraHeapSize > l->sharedSize ||
      extraHeapBase - l->sharedBase > l->sharedSize - extraHeapSize ||
      _yombleHeapAddExtra(reinterpret_cast<void*>(extraHeapBase), extraHeapSize) != 0) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "extra heap %#zx (%#zx bytes) refused\n",
                   static_cast<size_t>(extraHeapBase), static_cast<size_t>(extraHeapSize));
    extraHeapBase = 0;
    extraHeapSize = 0;
  }
}




unsigned int CEnvironment::RestartCounter() const { return bsp_restart_cntr; }
unsigned int CEnvironment::LinkTime(char* out, unsigned int size) const { return CopyText(out, size, ""); }
unsigned int CEnvironment::ToolChainName(char* out, unsigned int size) const { return CopyText(out, size, kToolChain); }
unsigned int CEnvironment::ToolChainVersion(char* out, unsigned int size) const {
  return CopyText(out, size, __VERSION__);
}
unsigned int CEnvironment::Release(char* out, unsigned int size) const { return CopyText(out, size, kRelease); }
unsigned int CEnvironment::RepositoryInfo(char* out, unsigned int size) const { return CopyText(out, size, ""); }


// The boot context's idle loop: it gives the processor to Nimbra, whose
// own idle waits for interrupts.
void CEnvironment::Idle() { SuspendForGood(); }
void CEnvironment::Shutdown() { Idle(); }
void CEnvironment::Suspend() {}



// Returns the sum of what the print calls return. The kernel object figures are the table sizes
// asked for at creation, not the number in use.
int CEnvironment::LocalInfo(tOutputter print) const {
  sYombleKernelCounts const k = YombleKernelCounts();
  int n = print("  Restart count : %d\n", static_cast<int>(bsp_restart_cntr));
  n += print("  Platform : mode = %s, ID = %#08x, kernel = Nimbra\n", simulation ? "HOST" : "TARGET", boardId);
  n += print("  Boot thread : \"%s\" [priority %d]\n", kSystemThread, kSystemThreadPriority);
  n += print("  Scheduler quantum : %zu us\n", static_cast<size_t>(gSetup.quantum));
  n += print("  Nimbra threads reserved : %u, semaphores reserved : %u\n", gSetup.threads, gSetup.semaphores);
  n += print("  Kernel objects : tasks %zu, semaphores %zu, resources %zu, mailboxes %zu, queues %zu, timers %zu\n",
             k.tasks, k.semaphores, k.resources, k.mailboxes, k.queues, k.timers);
  n += print("  Boot arguments entries : %zu\n", static_cast<size_t>(bootArgCount));
  // Six words to a row, labelled with the index of the first word, not a byte offset.
  for (size_t i = 0; bootArgs && i < bootArgCount; i += 6) {
    char row[128];
    // A full row takes at most 9 + 6 * 11 = 75 characters while the index has four digits, which
    // fits the 128-byte buffer.
    int used = std::snprintf(row, sizeof(row), "    %04zu:", i);
    for (size_t j = i; j < i + 6 && j < bootArgCount && used > 0 && static_cast<size_t>(used) < sizeof(row); ++j)
      used += std::snprintf(row + used, sizeof(row) - static_cast<size_t>(used), " %#08x", bootArgs[j]);
    n += print("%s\n", row);
  }
  // The window is the image's own setting; the shared memory printed after it is the range the
  // handshake reported.
  sMemoryLayout const* l = BSP_image_layout();
  n += print("  Shared window : base : %#zx, size : %#zx\n", static_cast<size_t>(l->sharedBase),
             static_cast<size_t>(l->sharedSize));
  n += print("  Shared memory : base : %#zx, size : %#zx\n", static_cast<size_t>(sharedBase),
             static_cast<size_t>(sharedSize));
  if (extraHeapSize)
    n += print("  Extra heap : base : %#zx, size : %#zx\n", static_cast<size_t>(extraHeapBase),
               static_cast<size_t>(extraHeapSize));
  n += print("  Heap allocated space : %zu\n", heap_space_allocated());
  n += print("  Release : %s\n", kRelease);
  return n;
}

// --- CPlatformEnvironment --------------------------------------------------------

CPlatformEnvironment* CPlatformEnvironment::Create(unsigned long capacity, sResourceConfiguration const* cfg,
                                                   bool pageWiring, bool hostFlag, bool mmuLogger) {
  auto* env = new CPlatformEnvironment(gSetup.platformName, capacity, cfg, pageWiring, hostFlag, mmuLogger);
  if (env) env->Start(hostFlag);
  return env;
}

CPlatformEnvironment::CPlatformEnvironment(char const* name, unsigned long capacity, sResourceConfiguration const* cfg,
                                           bool pageWiring, bool, bool mmuLogger)
    : CEnvironment(name, pageWiring, capacity, 0, cfg, mmuLogger) {
  simulation = false;
  YombleSystemClockSet(24000000);
}

// Order is the contract here. OSInit comes first because the managers and channel tasks need
// kernel objects; the register manager must exist before the ready poll. The handshake results are
// copied into members before ExtraHeapAdd and the logger binding read them.
void CPlatformEnvironment::Start(bool hostFlag) {
  using namespace yomble::boot;
  mmu->InitLogger();
  OSInit();
  gpioManager = new CNimbraGPIOManager("GPIO", this);
  isrManager = new CNimbraISRManager("ISRManager", this);
  ipiManager = new CNimbraIPIManager("IPIManager", this);
  // Zeroed, so a field the handshake does not fill reads as 0, for instance no extra heap.
  sBootResult boot{};
  YombleHandshake const handshake = gSetup.handshake ? gSetup.handshake : RealChannelCreateTarget;
  handshake(this, kChannelPriority, mmu, extraHeapWanted, hostFlag, bootArgs, bootArgCapacity, &boot);
  sharedBase = boot.sharedBase;
  sharedSize = boot.sharedSize;
  extraHeapBase = boot.extraBase;
  extraHeapSize = boot.extraSize;
  boardId = boot.boardId;
  logBase = boot.logBase;
  logSize = boot.logSize;
  logOffset = boot.logOffset;
  // Until here the count equalled the buffer's capacity; from now on it is the number the
  // handshake reported.
  bootArgCount = boot.argCount;
  while (CGPIOManager::instance->Read(gSetup.readyRegister) != gSetup.readyWord) ArmPollPause();
  ExtraHeapAdd();
  YombleChannelUsersCreate(this);
  // Clearing the word comes after the channel users are created, so the host does not see 0 before
  // they exist.
  CGPIOManager::instance->Write(gSetup.readyRegister, 0);
  YombleLoggerBind();
  YombleLoggerSharedBufferBind(logBase, logSize, logOffset);
  new CFSM("FSMMan", this);
  Configuration(CLogger::Print, true);
  // Shown in whole MiB: 0x200000 bytes print as 2, anything under 1 MiB as 0.
  CLogger::Print("ExtraHeapAdd():%ld\n", static_cast<long>(extraHeapSize >> 20));
  CLogger::Print("page wiring: %s\n", pageWiring ? "enabled" : "disabled");
  CLogger::Print("mmu logger : %s\n", mmuLogger ? "enabled" : "disabled");
}

CPlatformEnvironment::~CPlatformEnvironment() = default;

void CPlatformEnvironment::Idle() { SuspendForGood(); }
void CPlatformEnvironment::Park() { SuspendForGood(); }

// The hook's phase 0, then the core powers down with its context kept
// ("powered down to suspend" to the host); the host's next start resumes
// it here: interrupts as they were, then the hook's phase 1.
void CPlatformEnvironment::Suspend() {
  // The hook is optional. Its two calls bracket the power-down, so state saved in phase 0 can be
  // restored in phase 1.
  if (suspendHook) suspendHook(suspendContext, 0);
  NBRK_core_suspend(kYombleSuspendText);
  if (suspendHook) suspendHook(suspendContext, 1);
}

// Tells the host through shared register 0, then halts the core for good
// ("shut down", kYombleShutdownText). Suspending the calling thread with
// interrupts masked instead would be refused by the kernel, which stops
// the core with its own fault. A host that starts the core again only
// finds it halting again.
void CPlatformEnvironment::Shutdown() {
  CGPIOManager::instance->Write(yomble::boot::kRegChannels, yomble::boot::kHandshakeWord);
  for (;;) NBRK_core_suspend(kYombleShutdownText);
}

void CPlatformEnvironment::InstallExceptionPrinter() {}
int CPlatformEnvironment::PlatformExceptionPrinter(int, unsigned long*) { return 0; }

// --- Entry -----------------------------------------------------------------------

extern "C" int go_application(void) {
  // Static because the spawned task receives a pointer to the array and may use it after this
  // function has returned.
  static bool flags[2] = {false, false};
  CTaskPool::instance->Spawn("MAIN", gSetup.mainPriority, gSetup.mainStack, YombleTargetTask, flags, true);
  return 0;
}

extern "C" int yombleMain(void) {
  CEnvironment* env = CPlatformEnvironment::Create(gSetup.bootArgCapacity, gSetup.resources, gSetup.pageWiring,
                                                   gSetup.hostFlag, gSetup.mmuLogger);
  go_application();
  // Does not return, so the boot context stays suspended here while the other threads run.
  env->Idle();
  return 0;
}

void YombleNimbraMain(sYombleNimbraSetup const& setup) {
  // Stored first: the environment's creation, MAIN's spawn and every pool stack size read gSetup,
  // not the parameter.
  gSetup = setup;
  bsp_restart_cntr++;
  // Drops the table pointers and counts of an earlier start, so OSInit builds its tables from
  // empty state.
  YombleKernelReset();
  _nbrk_scheduler_set_quantum(setup.quantum);
  _nbrk_thread_list_reserve(setup.threads);
  // Must cover more than the framework's semaphores: each mailbox and task record adds one word
  // and each queue two. For 1,000 semaphores, 100 mailboxes, 50 queues and 99 tasks (100 records)
  // that is 1,000 + 100 + 100 + 100 = 1,300.
  _nbrk_semaphore_registry_reserve(setup.semaphores);
  sMemoryLayout layout{};
  layout.sharedBase = setup.sharedBase;
  layout.sharedSize = setup.sharedSize;
  // Has to precede yombleMain, because ExtraHeapAdd checks the host's range against this layout.
  BSP_image_layout_set(&layout);
  yombleMain();
  // yombleMain is declared to return, so this keeps the function's noreturn promise.
  SuspendForGood();
}
