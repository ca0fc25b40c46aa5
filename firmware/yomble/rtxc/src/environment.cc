/*
 * Brings the image up on the target, owns the kernel object pools, managers and locks, and takes
 * the core through suspend, resume and shutdown. yombleMain calls Create, which constructs the
 * environment and then runs Start; Start builds the managers, sets up the kernel through OSInit,
 * meets the host and only then enables interrupts. What the handshake returns is kept in fields
 * which ExtraHeapAdd, the logger binding and the report in LocalInfo read afterwards, so those
 * have to follow it. Once the MAIN task is spawned, the boot thread stays in Idle. Suspend undoes
 * its own steps on the way back, while Shutdown does not return.
 */
#include "yomble/rtxc/environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bsp/arm.h"
#include "bsp/build_info.h"
#include "bsp/cache.h"
#include "bsp/exceptions.h"
#include "bsp/heap.h"
#include "bsp/memory_map.h"
#include "bsp/reset.h"
#include "soc/access.h"
#include "soc/doorbell_registers.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/boot_handshake.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/channel_startup.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/ip_synchro.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/task_pool.h"

namespace {

constexpr CEnvironment::sResourceConfiguration kPlatformCounts = {0, 2048, 1536, 128, 512, 32, 128, 1152};
constexpr uint64_t kStartBit = 0x22B400040ull;
constexpr uint64_t kWakeFromShutdown = 0x22B400048ull;
constexpr uint64_t kCorePower = 0x22B140008ull;
constexpr uint64_t kClockRegister = 0x22B160020ull;
constexpr uint64_t kAliasBit = 1ull << 32;

int PrintOut(char const* format, va_list args) { return std::vprintf(format, args); }
int ErrorOut(char const* prefix, char const* file, unsigned long line, char const* format, va_list args) {
  // A null file prints as an empty string. The result adds the prefix's count to that of the
  // message.
  int n = std::printf("%s%s:%lu: ", prefix, file ? file : "", line);
  return n + std::vprintf(format, args);
}

// Copies the whole text or nothing: a text that does not fit with its terminator leaves an empty
// string and returns 0. "abc" needs a size of 4; with 3 the caller gets "" and 0.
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

// The megabyte figure is built from integers: the upper bits give the whole part and the low 20
// bits, times 100 and shifted down by 20, give hundredths. 0x180000 has 1 above and 0x80000 below,
// so it prints 1.50. The hex field shows the low 32 bits of the size.
int SizeLine(tOutputter print, uint64_t size) {
  return print("                  size : %zu [%#08x] [%zu.%zu MB]\n", static_cast<size_t>(size),
               static_cast<unsigned>(size), static_cast<size_t>(size >> 20),
               static_cast<size_t>(((size & 0xFFFFF) * 100) >> 20));
}

// Clears bit 9 by read and write back, so the register's other bits keep their state. Both
// power-down paths call it before they signal the host and again in their wait loops.
void ClearPowerReady() { soc::Write64(kCorePower, soc::Read64(kCorePower) & ~(uint64_t{1} << 9)); }


}  // namespace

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
  BSP_init();  // the vector base: the relocated vectors
  mmu = new CMMU("MMUManager", this, pageWiring, mmuLogger);
  std::srand(1);
  // Start passes this on to the handshake as the amount of extra heap to ask for.
  extraHeapWanted = sys_extra_heap_size_min;
  bootArgs = capacity ? static_cast<uint32_t*>(_yombleCalloc(capacity, sizeof(uint32_t))) : nullptr;
  // Without a buffer both counts drop to 0, so the bounds check in BootArg and the report never
  // index a null pointer. Otherwise bootArgCount holds the capacity until Start puts the host's
  // count there.
  if (!bootArgs) bootArgCapacity = bootArgCount = 0;
  gpTimers = gpCount ? static_cast<CTimerManager**>(_yombleCalloc(gpCount, sizeof(CTimerManager*))) : nullptr;
  // The loops over the timers run to gpTimerCount, so a failed or skipped allocation has to bring
  // it to 0. Slots that were allocated start out null, which the destructor's delete accepts.
  if (!gpTimers) gpTimerCount = 0;
  // The C library's output, unless the image's runner routed it already.
  if (!CLogger::PrintOutMethod) CLogger::PrintOutMethod = PrintOut;
  if (!CLogger::ErrorOutMethod) CLogger::ErrorOutMethod = ErrorOut;
  // The lambda reads the counter at each call, so the logger sees the nesting depth of that moment
  // and not the one at construction.
  CLogger::InterruptNesting = [] { return isrcnt; };
  CObject::infoOutputterDefault = CLogger::Print;
  // Published last, when the fields above are set; the destructor takes it back as its final step.
  instance = this;
}

// Tears down timers and managers first and then the pools. The resource pool stays until both
// locks are gone, because OSInit created the locks after it. Members that were never created are
// null and their delete does nothing.
CEnvironment::~CEnvironment() {
  for (unsigned long i = 0; i < gpTimerCount; ++i) delete gpTimers[i];
  delete rtosTimer;
  delete ipiManager;
  delete isrManager;
  delete gpioManager;
  delete mmu;
  delete taskPool;
  delete timerPool;
  delete signalPool;
  delete mailboxPool;
  delete semaphorePool;
  // The tree lets go of its lock before the lock is deleted; otherwise the next tree operation
  // would take a lock that no longer exists.
  CObjectTree::Initialize(nullptr, nullptr, nullptr);
  YombleLockDelete(treeLock);
  // The same order for the heap: hooks out first, then the lock. The frees that follow run without
  // locking.
  BSP_heap_multitasking(nullptr, nullptr, nullptr);
  YombleLockDelete(heapLock);
  delete resourcePool;
  delete queuePool;
  _yombleFree(gpTimers);
  _yombleFree(bootArgs);
  instance = nullptr;
}

uint64_t CEnvironment::SystemClock() const { return YombleSystemClock(); }

// Hands the kernel the size of each object table before rtxcinit, then wraps the tables in pool
// objects built from the same counts. The counts in resources must therefore be final before this
// runs.
void CEnvironment::OSInit() {
  rtxc_mailbox_create(resources.mailboxes);
  rtxc_partition_create(resources.partitions);
  rtxc_queue_create(resources.queues);
  rtxc_resource_create(resources.resources);
  rtxc_semaphore_create(resources.semaphores);
  rtxc_signal_create(resources.signals);
  rtxc_task_create(resources.tasks);
  rtxc_timer_create(resources.timers);
  rtxcinit();
  queuePool = new CQueuePool("QueuePool", this, resources.queues);
  mailboxPool = new CMailboxPool("MailboxPool", this, resources.mailboxes);
  resourcePool = new CResourcePool("ResourcePool", this, resources.resources);
  // The heap runs unlocked until here, so the three pools above are allocated without a lock. The
  // lock is a number carried in the hooks' pointer argument; it is converted, not pointed to.
  heapLock = YombleLockCreate();
  BSP_heap_multitasking(YombleLockGet, YombleLockGive, reinterpret_cast<void*>(static_cast<intptr_t>(heapLock)));
  treeLock = YombleLockCreate();
  // The object tree gets a lock of its own, so work on the tree does not hold up the heap. The
  // pools created below come after both sets of hooks are in place.
  CObjectTree::Initialize(YombleLockGet, YombleLockGive, reinterpret_cast<void*>(static_cast<intptr_t>(treeLock)));
  semaphorePool = new CSemaphorePool("SemaphorePool", this, resources.semaphores);
  signalPool = new CSignalPool("SignalPool", this, resources.signals);
  timerPool = new CTimerPool("TimerPool", this, resources.timers);
  taskPool = new CTaskPool("TaskPool", this, static_cast<int>(resources.tasks));
}

// Start calls this after it has copied the host's grant into extraHeapBase and extraHeapSize. A
// diagnostics image gives up the grant, and the zero size also keeps the region out of the report.
void CEnvironment::ExtraHeapAdd() {
  if (bDiagsImage) {
    extraHeapSize = 0;
    return;
  }
  if (extraHeapSize == 0) return;
  // The region the host granted joins the heap only when it lies in the
  // shared memory the host declared.
  if (!IOProcessorRangeValid(extraHeapBase, extraHeapSize)) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "extra heap %#zx (%#zx bytes) outside the shared memory\n",
                   static_cast<size_t>(extraHeapBase), static_cast<size_t>(extraHeapSize));
    // Clearing both fields makes a refused region look like no grant at all, so LocalInfo leaves
    // it out and Start prints 0 for it.
    extraHeapBase = 0;
    extraHeapSize = 0;
    return;
  }
  // The heap uses the region through its cached alias. The host's memory is
  // coherent and one mapping stands for both views, so the host build hands
  // the heap the address it can reach.
  const uint64_t alias = BSP_SHARED_CACHED_VIRTUAL_VP(extraHeapBase);
  // Bit 32 is removed from the alias before the heap sees it: 0x180000000 would be passed as
  // 0x80000000, and an address with the bit already clear is unchanged.
  _yombleHeapAddExtra(reinterpret_cast<void*>(alias & ~kAliasBit), extraHeapSize);
}




unsigned int CEnvironment::RestartCounter() const { return bsp_restart_cntr; }

unsigned int CEnvironment::LinkTime(char* out, unsigned int size) const {
  if (!out || size == 0) return 0;
  // The 3 is for the " - " between the two texts; the terminator is not counted, which is why a
  // need equal to size is refused below. A date of 11 characters and a time of 8 need 22, so the
  // smallest buffer that works has 23 bytes.
  const size_t need = std::strlen(GetLinkDate()) + std::strlen(GetLinkTime()) + 3;
  if (need >= size) {
    out[0] = 0;
    return 0;
  }
  return static_cast<unsigned int>(std::snprintf(out, size, "%s - %s", GetLinkDate(), GetLinkTime()));
}

unsigned int CEnvironment::ToolChainName(char* out, unsigned int size) const {
  return CopyText(out, size, GetToolchainName());
}
unsigned int CEnvironment::ToolChainVersion(char* out, unsigned int size) const {
  return CopyText(out, size, GetToolchainVersion());
}
unsigned int CEnvironment::Release(char* out, unsigned int size) const { return CopyText(out, size, GetRelease()); }

// Joins the entries as name:version pairs with commas between them, keeping as many whole entries
// as fit, and returns the length. A null version is written as an empty one.
unsigned int CEnvironment::RepositoryInfo(char* out, unsigned int size) const {
  if (!out || size == 0) return 0;
  size_t used = 0;
  out[0] = 0;
  char const *name, *version;
  for (unsigned i = 0; GetRepositoryInfo(i, &name, &version) == 0 || name; ++i) {
    int n = std::snprintf(out + used, size - used, "%s:%s,", name, version ? version : "");
    // snprintf returns the length the entry would have had, not what it wrote, so this test
    // detects a cut entry. used is not advanced then, and stays at the end of the last whole
    // entry.
    if (n < 0 || used + static_cast<size_t>(n) >= size) break;
    used += static_cast<size_t>(n);
  }
  // Ending the string at the last comma also drops the start of an entry that was cut. With "a:1,"
  // and "b:2," in 6 bytes the buffer holds "a:1,b" and used is 4; the terminator goes to position
  // 3, leaving "a:1" and a result of 3.
  if (used && out[used - 1] == ',') out[--used] = 0;
  return static_cast<unsigned int>(used);
}


// A wake ends one wait only, so the loop goes straight back to waiting and the call never returns.
void CEnvironment::Idle() {
  for (;;) ArmWaitForInterrupt();
}
void CEnvironment::Shutdown() { Idle(); }
void CEnvironment::Suspend() { Idle(); }



// Writes the report line by line through the given outputter and returns the sum of what those
// calls returned. Start prints it once the handshake values are stored, as several lines come from
// them.
int CEnvironment::LocalInfo(tOutputter print) const {
  int n = print("  Restart count : %d\n", static_cast<int>(bsp_restart_cntr));
  n += print("  Platform : mode = %s, ID = %#08x, HW = %08x.%08x\n", simulation ? "HOST" : "TARGET", boardId,
             hardware[0], hardware[1]);
  n += print("  System Clock : %zu Hz\n", static_cast<size_t>(SystemClock()));
  n += print("  Processor mode : %s\n", BSP_processorMode());
  n += print("  Cache architecture type : %s\n", BSP_cacheArchitectureType());
  n += print("  Cache type : %s\n", BSP_cacheType());
  const size_t line = _yombleMMUGetCacheLineSize();
  n += print("  Data Cache Line Size: %zu [%#zx]\n", line, line);
  n += print("  Data Cache Size: %zu \n", static_cast<size_t>(ArmDataCacheSize()));
  n += print("  Instruction Cache Line Size: %zu \n", static_cast<size_t>(ArmInstructionCacheLineLength()));
  n += print("  Instruction Cache Size: %zu \n", static_cast<size_t>(ArmInstructionCacheSize()));
  n += print("  Boot arguments entries : %zu\n", static_cast<size_t>(bootArgCount));
  if (bootArgCount && bootArgs) {
    size_t i = 0;
    // Rows of six are printed only while more words follow, so the last one to six words are left
    // to the line built below, which is never empty. With 20 words the rows start at 0, 6 and 12
    // and the rest holds 18 and 19; with 12 words the rest holds 6 to 11.
    for (; i + 6 < bootArgCount; i += 6)
      n += print("    %04zu: %#08x %#08x %#08x %#08x %#08x %#08x\n", i, bootArgs[i], bootArgs[i + 1], bootArgs[i + 2],
                 bootArgs[i + 3], bootArgs[i + 4], bootArgs[i + 5]);
    char rest[160];
    int used = std::snprintf(rest, sizeof(rest), "    %04zu:", i);
    // used grows by the length wanted, not the length written, so it is checked against the buffer
    // before each append; going past it would wrap the remaining size.
    for (; i < bootArgCount && used > 0 && static_cast<size_t>(used) < sizeof(rest); ++i)
      used += std::snprintf(rest + used, sizeof(rest) - static_cast<size_t>(used), " %#0x", bootArgs[i]);
    n += print("%s\n", rest);
  }
  n += print("  Physical memory base : %p [TLB base %p]\n", reinterpret_cast<void*>(bsp_physical_base()),
             reinterpret_cast<void*>(ArmGetTranslationTableBaseAddress()));
  sMemoryLayout const* l = BSP_image_layout();
  n += print("  Main memory :   base : %p\n", reinterpret_cast<void*>(l->ramBase));
  n += SizeLine(print, l->ramSize);
  if (extraHeapSize) {
    n += print("  Extra heap :    base : %p [phy = %p]\n", reinterpret_cast<void*>(BSP_SHARED_CACHED_VIRTUAL_VP(extraHeapBase)),
               reinterpret_cast<void*>(extraHeapBase));
    n += SizeLine(print, extraHeapSize);
  }
  // With page wiring only the window from the image layout is shown. Static wiring adds the shared
  // memory range that the host gave in the handshake.
  if (pageWiring) {
    n += print("  Shared window : base : %p [dynamic wiring]\n", reinterpret_cast<void*>(l->sharedBase));
    n += SizeLine(print, l->sharedSize);
  } else {
    n += print("  Shared window : base : %p [static wiring]\n", reinterpret_cast<void*>(l->sharedBase));
    n += SizeLine(print, l->sharedSize);
    n += print("  Shared memory : base : %p\n", reinterpret_cast<void*>(sharedBase));
    n += SizeLine(print, sharedSize);
  }
  sImageSections sec;
  BSP_image_sections(&sec);
  // TEXT counts string literals and constants along with the code, and DATA counts the
  // uninitialised sections too.
  const size_t text = sec.text + sec.cstring + sec.constants;
  const size_t data = sec.data + sec.bss + sec.common + sec.noinit;
  n += print("  TEXT : %zu [%#x] - text %zu, cstring  %zu, const %zu\n", text, static_cast<unsigned>(text), sec.text,
             sec.cstring, sec.constants);
  n += print("  DATA : %zu [%#x] - data %zu, bss %zu, common %zu, noinit %zu\n", data, static_cast<unsigned>(data),
             sec.data, sec.bss, sec.common, sec.noinit);
  n += print("  Heap free space : %zu [%#08x]\n", heap_space_free(), static_cast<unsigned>(heap_space_free()));
  n += print("  Heap allocated space : %zu [%#08x]\n", heap_space_allocated(),
             static_cast<unsigned>(heap_space_allocated()));
  n += print("  Disclaimer : %s\n", GetDisclaimer());
  n += print("  Application : %s [%s]\n", GetApplication(), GetCompileMode());
  n += print("  Release : %s\n", GetRelease());
  n += print("  Device : %s\n", GetDeviceName());
  n += print("  Linked on : %s - %s\n", GetLinkDate(), GetLinkTime());
  char const *name, *version;
  for (unsigned i = 0; GetRepositoryInfo(i, &name, &version) == 0; ++i) n += print("  %s : %s\n", name, version);
  n += print("  Tool-chain : %s - %s [%s]\n", GetToolchainName(), GetToolchainVersion(), GetToolchainType());
  return n;
}

// --- CPlatformEnvironment --------------------------------------------------------

CPlatformEnvironment* CPlatformEnvironment::Create(unsigned long capacity, sResourceConfiguration const* cfg,
                                                   bool pageWiring, bool hostFlag, bool mmuLogger) {
  auto* env = new CPlatformEnvironment("Lunzik", capacity, cfg, pageWiring, hostFlag, mmuLogger);
  // A second step, so that Start works on a fully constructed object with the global instance
  // already set. It returns after the host has answered.
  if (env) env->Start(hostFlag);
  return env;
}

// The 1 given to the base reserves a slot for one general purpose timer, the one Start creates.
// The unnamed flag is unused here, as Create passes the host flag to Start itself.
CPlatformEnvironment::CPlatformEnvironment(char const* name, unsigned long capacity, sResourceConfiguration const* cfg,
                                           bool pageWiring, bool, bool mmuLogger)
    : CEnvironment(name, pageWiring, capacity, 1, cfg, mmuLogger) {
  simulation = false;
  // A provisional clock, so the timers can be set up before Start reads the real frequency from
  // the clock register.
  YombleSystemClockSet(24000000);
  // The base has already put the framework defaults in place when cfg is null. They are replaced
  // here, ahead of Start, because OSInit reads the counts there.
  if (!cfg) resources = kPlatformCounts;
}

// The order matters: the managers and the kernel exist before the timers, the handshake comes
// before everything that uses its results, and interrupts are enabled when the timers, the heap
// and the channel users are ready for them.
void CPlatformEnvironment::Start(bool hostFlag) {
  soc::Write32(kStartBit, soc::Read32(kStartBit) | 1);
  mmu->InitLogger();
  gpioManager = new CPlatformGPIOManager("GPIO", this);
  isrManager = new CPlatformISRManager("ISRManager", this);
  OSInit();
  ipiManager = new CPlatformIPIManager("IPIManager", this, simulation);
  rtosTimer = new CPlatformTimerManager("RTOSTimer", nullptr, 100, 1000000000, 105, true);
  rtosTimer->PeriodSet(1000000);
  if (gpTimerCount) gpTimers[0] = new CPlatformTimerManager("GPTimer0", nullptr, 100, 1000000000, 106, false);
  // The clock register gives MHz; the tick is computed again from it.
  YombleSystemClockSet(uint64_t{soc::Read32(kClockRegister)} * 1000000);
  // The period above was set under the provisional clock, so the timer is reset under the new one.
  // A register value of 48 gives 48000000 Hz.
  static_cast<CPlatformTimerManager*>(rtosTimer)->HWReset();
  // Zeroed first, so a field that the handshake does not fill reads as absent; an extraSize of 0,
  // for example, makes ExtraHeapAdd do nothing.
  sBootResult boot{};
  RealChannelCreateTarget(this, kChannelPriority, mmu, extraHeapWanted, hostFlag, bootArgs, bootArgCapacity, &boot);
  sharedBase = boot.sharedBase;
  sharedSize = boot.sharedSize;
  extraHeapBase = boot.extraBase;
  extraHeapSize = boot.extraSize;
  boardId = boot.boardId;
  logBase = boot.logBase;
  logSize = boot.logSize;
  logOffset = boot.logOffset;
  // From here the count is the host's and no longer the capacity of the buffer; it limits BootArg
  // and the report.
  bootArgCount = boot.argCount;
  while (CGPIOManager::instance->Read(yomble::boot::kRegExtraHeap) != yomble::boot::kHandshakeWord) ArmPollPause();
  // Comes before the channel users are created, so that their allocations can already draw on the
  // granted region.
  ExtraHeapAdd();
  YombleChannelUsersCreate(this);
  // Register 0 goes from the table's address to the free token.
  new CIPSynchroReal("IPSynchro", this, true);
  CGPIOManager::instance->Write(yomble::boot::kRegExtraHeap, 0);
  YombleLoggerBind();
  ArmEnableInterrupts();
  YombleLoggerSharedBufferBind(logBase, logSize, logOffset);
  new CFSM("FSMMan", this);
  // Started after interrupts are enabled and the objects above exist, so ticks find the system
  // complete.
  rtosTimer->Start();
  Configuration(CLogger::Print, true);
  InstallExceptionPrinter();
  // The shift gives whole megabytes: a grant of 0x800000 bytes prints 8, a refused or missing one
  // 0.
  CLogger::Print("ExtraHeapAdd():%ld\n", static_cast<long>(extraHeapSize >> 20));
  CLogger::Print("page wiring: %s\n", pageWiring ? "enabled" : "disabled");
  CLogger::Print("mmu logger : %s\n", mmuLogger ? "enabled" : "disabled");
}

CPlatformEnvironment::~CPlatformEnvironment() = default;

void CPlatformEnvironment::Idle() {
  for (;;) ArmWaitForInterrupt();
}

void CPlatformEnvironment::Park() {
  for (;;) ArmWaitForInterrupt();
}

// Stops the timers, saves the interrupt mask, turns the caches off and lets the core be powered
// down; on resume it puts these back and tells the host. The hook is called with 0 before anything
// stops and with 1 when the timers run again, so its user can rely on a working system in both
// calls.
void CPlatformEnvironment::Suspend() {
  using namespace yomble::boot;
  if (suspendHook) suspendHook(suspendContext, 0);
  suspended = 1;
  rtosTimer->Stop();
  struct Saved {
    bool running;
    unsigned int period;
    int remaining;
    CTimerManager::CallBack callBack;
    void* argument;
  } saved[1] = {};
  // The bound of 1 matches the size of saved, so the timer in slot 0 is the one kept across the
  // suspend.
  for (unsigned long i = 0; i < gpTimerCount && i < 1; ++i) {
    CTimerManager* t = gpTimers[i];
    // The state is read before Stop, so that it describes the timer as it was running.
    saved[i] = {t->Running(), t->Period(), t->Remaining(), t->Callback(), t->Argument()};
    t->Stop();
  }
  // The previous state is remembered so that a caller who came in with interrupts off gets them
  // back off.
  const int irqsWereOn = ArmDisableInterrupts();
  static_cast<CPlatformISRManager*>(isrManager)->SaveIntMask();
  // The data cache is handled while it is still on; what it alone holds would be lost once the
  // core has no power.
  arm_do_whole_dcache(0, false);
  ArmDisableDataCache();
  ArmDisableInstructionCache();
  // A result of 1 leads into the power-off loop; any other value goes straight to the restoring
  // steps below.
  if (suspend() == 1) {
    ClearPowerReady();
    // Sent after suspend() has done its part, since the host may act on the word as soon as it
    // appears.
    CGPIOManager::instance->Write(kRegChannels, kHandshakeWord);
    // Powered off until the host restarts the core; a restart that does not
    // resume this context is a cold start of the image.
    for (;;) {
      BSP_power_off_wait();
      ClearPowerReady();
      // The status register is read afresh after the wait, and only a resume decision leaves the
      // loop towards the saved context.
      if (BSP_reset_decide(CGPIOManager::instance->Read(kRegStatus)) == BSP_RESET_RESUME) break;
      BSP_halt("cold restart");
    }
    BSP_restore_context();
  }
  ArmEnableInstructionCache();
  ArmEnableDataCache();
  // The interrupt manager is set up again before interrupts are enabled, or they would arrive at a
  // controller that is not ready.
  static_cast<CPlatformISRManager*>(isrManager)->Init(true);
  if (irqsWereOn) ArmEnableInterrupts();
  for (unsigned long i = 0; i < gpTimerCount && i < 1; ++i) {
    // A timer that was stopped before the suspend stays stopped.
    if (!saved[i].running) continue;
    // A timer started without a count runs on with its period.
    if (saved[i].remaining != 0)
      gpTimers[i]->Start(saved[i].period, saved[i].remaining, saved[i].callBack, saved[i].argument);
    else
      gpTimers[i]->Start();
  }
  rtosTimer->Start();
  if (suspendHook) suspendHook(suspendContext, 1);
  CLogger::Print("------- Resumed -------\n");
  // The delay counts kernel ticks, so it has to follow the restart of the RTOS timer.
  KS_delay(0, 1);
  // Written last: the host learns of the resume when timers, interrupts and the hook's user are
  // back.
  CGPIOManager::instance->Write(kRegStatus, kHandshakeWord);
}

// Ends the image for good: interrupts, MMU, timers and caches go off before the host is told, as
// it may cut the power from then on. There is no way back into the kernel from here.
void CPlatformEnvironment::Shutdown() {
  ArmDisableInterrupts();
  ArmDisableMmu();
  rtosTimer->Stop();
  for (unsigned long i = 0; i < gpTimerCount; ++i) gpTimers[i]->Stop();
  // The interrupt manager goes with its lines masked: nothing is taken
  // again until the host restarts the core.
  delete isrManager;
  // Cleared so that a later delete of the environment does not free the manager twice.
  isrManager = nullptr;
  ArmDisableDataCache();
  ArmDisableInstructionCache();
  ClearPowerReady();
  CGPIOManager::instance->Write(yomble::boot::kRegChannels, yomble::boot::kHandshakeWord);
  // Any event can end the wait, so bit 0 of the wake register decides. The power bit is cleared
  // again on each pass in case it was set meanwhile.
  while (!(soc::Read32(kWakeFromShutdown) & 1)) {
    ClearPowerReady();
    ArmWaitForInterrupt();
    ArmPollPause();
  }
  // The MMU is off and nothing is left to return to: the caller stays here.
  Park();
}

void CPlatformEnvironment::InstallExceptionPrinter() { BSP_exception_register(PlatformExceptionPrinter); }

// Called by the BSP's exception handling with the saved registers. A null frame is accepted and
// prints zeros, so the type and the task still come out.
int CPlatformEnvironment::PlatformExceptionPrinter(int type, unsigned long* frame) {
  CLogger::Print("Exception:\n");
  CLogger::Print("  Type: %d (%s)\n", type, ARM_GetExceptionString(type));
  for (int i = 0; i < static_cast<int>(kExceptionFrameWords); ++i)
    CLogger::Print("  %4s: 0x%016zX\n", ARM_GetContextString(i), static_cast<size_t>(frame ? frame[i] : 0));
  // Before the task pool exists no task can be looked up, and the fixed name is used without
  // asking the kernel. The PC printed below is taken from the frame's kFrameLr slot.
  char const* task = CTaskPool::instance ? CTaskPool::instance->AbsoluteLabelGet(KS_inqtask()) : "IDLETASK";
  CLogger::Print("Possible Exception TASK = %s, PC: 0x%08zX\n", task ? task : "",
                 static_cast<size_t>(frame ? frame[kFrameLr] : 0));
  CLogger::Print("Backtrace:: \n");
  CLogger::Print("  Physical memory base : %p \n", reinterpret_cast<void*>(bsp_physical_base()));
  return 0;
}

// --- Entry -----------------------------------------------------------------------

extern "C" int go_application(void) {
  // Static because MAIN receives only the pointer and may read the flags after this function has
  // returned.
  static bool flags[2] = {false, false};
  CTaskPool::instance->Spawn("MAIN", 64, 1024, YombleTargetTask, flags, true);
  return 0;
}

extern "C" int yombleMain(void) {
  // Room for 20 boot argument words. The configuration is null unless
  // YombleResourceConfigurationSet was called earlier, and the platform counts apply then.
  CEnvironment* env = CPlatformEnvironment::Create(20, YombleResourceConfiguration(), false, false, false);
  go_application();
  // Does not return; the boot thread waits here while MAIN and the other tasks do the work.
  env->Idle();
  return 0;
}

// ---- The media bus's registers ----------------------------------------------

uint64_t YombleMediaBusDoorbellBase() { return soc::kDoorbellBase & ~soc::kDoorbellSelect; }

// Accepts an address with or without the select bits, since setting them twice changes nothing;
// one derived from YombleMediaBusDoorbellBase gets them back here. A result of 0 means that the
// address is no doorbell register.
uint64_t YombleMediaBusDoorbell(uint64_t given) {
  // Bits 31..28 of the address select the doorbell block.
  uint64_t const doorbell = given | soc::kDoorbellSelect;
  return soc::DoorbellRegister(doorbell) ? doorbell : 0;
}

uint64_t YombleMediaBusAckRegister(uint64_t physical) { return physical; }
