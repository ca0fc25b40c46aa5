// The gfx image's firmware side: boots Nimbra, takes its init data from
// the host on endpoint 6, maps the host regions, and runs the five service
// threads, each on its own event word: "background" (the boot context:
// host queues, map requests), "recovery", "interrupt" (the GPU's
// events and the command streams), "nebrik_power" and "sampler". Endpoint 7 carries the
// host's kicks.
#include "gfx/firmware.h"
#include "image.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/interrupt.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/semaphore.h"
#include "nimbra/services.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra/timer.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "gfx_main.c"

namespace {

// The entry with the null name ends the table. _nbrk_wrapper_start is given no count, so new
// endpoints go before that entry.
const nbrk_endpoint_desc kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"}, {6, 64, 0, "gfx_msgs"}, {7, 1024, 0, "gfx_ints"},
    {0, 0, 0, nullptr},
};
constexpr nbrk_mbi_address kMsgs = NBRK_MBI_ADDRESS(0, gfx::kMsgEndpoint);
constexpr nbrk_mbi_address kInts = NBRK_MBI_ADDRESS(0, gfx::kIntsEndpoint);
constexpr uint32_t kGpuLine = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, 0);
constexpr uint32_t kAlarmLine = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, 4);

alignas(16) uint8_t g_init_stack[16384];
alignas(64) uint8_t g_heap[262144];
const nbrk_heap_region kHeap[] = {{g_heap, sizeof g_heap}};

// A service thread: its event word, the semaphore it sleeps on, its handle.
struct Service {
  uint32_t word;
  nbrk_semaphore wake;
  nbrk_thread_t thread;
};
// Indexed by gfx::Thread in the port, but by plain numbers in Main and Context: 0 background, 1
// recovery, 2 interrupt, 3 power, 4 sampler. The enum's values, Main's thread creation and the
// context table have to keep the same order.
Service g_services[5];
nbrk_semaphore g_power_semaphores[2];
nbrk_semaphore* Sem(gfx::Semaphore s) { return &g_power_semaphores[static_cast<int>(s)]; }

nbrk_lock g_locks[7];
// Holds of each lock beyond the first. After boot a count changes only while its lock is held, so
// plain integers are enough.
uint32_t g_depth[7];
nbrk_timer_call g_progress_timer;
// The power thread's timers by code: controller, power-off delay,
// dithering, keep-awake.
constexpr uint32_t kPowerTimerCodes[4] = {0x40, 0x80, 0x100, 0x200};
nbrk_timer_call g_power_timers[4];
// Gives null for a code outside the table, and ArmPowerTimer and CancelPowerTimer then do nothing.
nbrk_timer_call* PowerTimer(uint32_t code) {
  for (int i = 0; i < 4; ++i)
    if (kPowerTimerCodes[i] == code) return &g_power_timers[i];
  return nullptr;
}
void OnPowerTimer(void* code);
void OnOsPower(void*, uint32_t from, uint32_t to);

bool OnInts(void*, nbrk_mbi_message message);

class NimbraPort final : public gfx::Port {
 public:
  Window HostWindow(int which) override {
    return {which == 0 ? gfx_image::kHostWindow0 : gfx_image::kHostWindow1, gfx_image::kHostWindowSize};
  }
  uint64_t GpuWindowBase() override { return gfx_image::kGpuWindows; }
  uint32_t MapFixed(uint64_t va, uint64_t pa, uint64_t bytes, uint32_t attributes) override {
    return _nbrk_mmu_map_range(va, pa, bytes, attributes);
  }
  // A failed mapping comes back as address 0 and its status is dropped, so callers have to test
  // for 0.
  uint64_t MapDeviceRegion(uint64_t pa, uint64_t size) override {
    uint64_t va = 0;
    return NBRK_vm_map_device(pa, size, &va) == NBRK_ST_OK ? va : 0;
  }
  // Registers the remote range only for the length of the copy; the address is read only once
  // NBRK_mc_assume has succeeded. The copy stops at the smaller of the two lengths: with size 64
  // and bytes 100, the last 36 bytes of `out` keep their old content while the status is still OK.
  uint32_t CopyRemote(uint64_t pa, uint64_t size, void* out, uint64_t bytes) override {
    uint64_t va = 0, cookie = NBRK_MC_INVALID_COOKIE;
    nbrk_status_t status = NBRK_mc_register_remote(pa, size, &va, &cookie, 1);
    if (status != NBRK_ST_OK) return status;
    status = NBRK_mc_assume(cookie);
    if (status == NBRK_ST_OK) __builtin_memcpy(out, reinterpret_cast<const void*>(va), bytes < size ? bytes : size);
    NBRK_mc_release(cookie);
    NBRK_mc_unregister(cookie);
    return status;
  }
  bool ReceiveInit(uint64_t* message) override {
    return NBRK_mbi_endpoint_receive_msg(kMsgs, message, NBRK_MBI_WAIT_FOREVER) == NBRK_ST_OK;
  }
  // The base is 0 until Main calls this, so no register access may come earlier. Read32 to Write64
  // take offsets from this base, while ReadDevice32 and WriteDevice32 take whole addresses.
  void SetRegisters(uint64_t va) { registers_ = va; }
  uint32_t Read32(uint64_t o) override { return soc::Read32(registers_ + o); }
  uint64_t Read64(uint64_t o) override { return soc::Read64(registers_ + o); }
  void Write32(uint64_t o, uint32_t v) override { soc::Write32(registers_ + o, v); }
  void Write64(uint64_t o, uint64_t v) override { soc::Write64(registers_ + o, v); }
  uint32_t ReadDevice32(uint64_t va) override { return soc::Read32(va); }
  void WriteDevice32(uint64_t va, uint32_t v) override { soc::Write32(va, v); }
  void Doorbell() override { NBRK_mbi_endpoint_send_msg(kMsgs, gfx::kDoorbell, 0); }
  // The bits go in before the signal: in the other order the thread could wake, find its word
  // still 0 and go back to sleep without them. Posts made before the next pass merge, so posting
  // the same bit twice can give a single event.
  void Post(gfx::Thread t, uint32_t bits) override {
    Service& s = g_services[static_cast<int>(t)];
    __atomic_fetch_or(&s.word, bits, __ATOMIC_ACQ_REL);
    NBRK_semaphore_signal(&s.wake);
  }
  // The printing context: 5 in an exception or interrupt handler, else the
  // service thread's own, 1 for any other thread.
  uint32_t Context() override {
    if (!NBRK_arch_in_thread_context()) return 5;
    static constexpr uint32_t kContexts[5] = {1, 4, 0, 3, 2};
    const nbrk_thread_t self = NBRK_thread_current();
    // Handles are null until Main creates the threads, so a null `self` must not match them. Entry
    // 0 equals the fallback below, so background work reports 1 whether or not its handle matches.
    for (int i = 0; i < 5; ++i)
      if (self != nullptr && g_services[i].thread == self) return kContexts[i];
    return 1;
  }
  // Makes the locks recursive: when the caller already owns the lock, the depth goes up and the
  // result is 0. Two Takes leave the depth at 1; the first Give brings it back to 0 and the second
  // unlocks. Other failures, such as a try on a busy lock, return their status and leave the depth
  // alone.
  uint32_t Take(gfx::Lock lock, bool try_only) override {
    const int i = static_cast<int>(lock);
    const nbrk_status_t status = try_only ? NBRK_lock_try(&g_locks[i]) : NBRK_lock_lock(&g_locks[i]);
    if (status == NBRK_ST_ALREADY_OWNED) {
      ++g_depth[i];
      return 0;
    }
    return status;
  }
  void Give(gfx::Lock lock) override {
    const int i = static_cast<int>(lock);
    if (g_depth[i] != 0) {
      --g_depth[i];
      return;
    }
    NBRK_lock_unlock(&g_locks[i]);
  }
  bool InterruptsMasked() override { return !NBRK_are_interrupts_enabled(); }
  uint64_t Now() override { return _nbrk_timebase_read_counter(&_nbrk_timebase); }
  // The division truncates, so the result is raised to at least 1: 10 ticks pause for 1, 60 ticks
  // for 2.
  void Wait(uint64_t ticks) override { NBRK_scheduler_pause(ticks / 24 != 0 ? ticks / 24 : 1); }
  void CleanInvalidate(uint64_t va, uint64_t bytes) override { NBRK_cache_clean_invalidate(va, bytes); }
  void Invalidate(uint64_t va, uint64_t bytes) override { NBRK_dcache_invalidate(va, bytes); }
  void CleanInvalidateAll() override { soc::CacheMaintainAll(soc::CacheOp::kCleanInvalidate); }
  void Barrier() override { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
  // Only the low 16 bits of `line` count, so 0x10001 and 1 name the same hardware interrupt.
  void EnableLine(uint32_t line, bool on) override {
    const uint32_t n = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, line & 0xffff);
    if (on) {
      NBRK_interrupt_enable(n);
    } else {
      NBRK_interrupt_disable(n);
    }
  }
  // Holding takes the handler off the endpoint, and TakeHeldInt then polls for messages with a
  // zero timeout. Releasing puts OnInts back.
  void HoldInts(bool hold) override { NBRK_mbi_endpoint_attach(kInts, hold ? nullptr : &OnInts, nullptr); }
  bool TakeHeldInt(uint64_t* message) override {
    return NBRK_mbi_endpoint_receive_msg(kInts, message, 0) == NBRK_ST_OK;
  }
  // Cancelling first means a pending timer can't run while its fields change, and arming again
  // restarts the delay. The code itself is the argument, which is how OnPowerTimer knows which
  // timer fired.
  void ArmPowerTimer(uint32_t code, uint64_t delay_us) override {
    if (nbrk_timer_call* t = PowerTimer(code)) {
      NBRK_timer_cancel(t);
      t->callback = &OnPowerTimer;
      t->argument = reinterpret_cast<void*>(static_cast<uintptr_t>(code));
      NBRK_timer_call_after(t, delay_us);
    }
  }
  void CancelPowerTimer(uint32_t code) override {
    if (nbrk_timer_call* t = PowerTimer(code)) NBRK_timer_cancel(t);
  }
  void KeepAwake(bool take) override { NBRK_power_keep_awake(take); }
  void RegisterOsPower() override;
  // Looks at the posted bits without taking them; Loop still receives them.
  uint32_t Pending(gfx::Thread t) override {
    return __atomic_load_n(&g_services[static_cast<int>(t)].word, __ATOMIC_ACQUIRE);
  }
  // Drops bits that no pass has taken yet. The semaphore keeps its signals, so Loop may wake once
  // more, find 0 and sleep again.
  void ClearEvents(gfx::Thread t) override {
    __atomic_store_n(&g_services[static_cast<int>(t)].word, 0, __ATOMIC_RELEASE);
  }
  void ArmProgressTimer(uint64_t period_us) override { NBRK_timer_call_every(&g_progress_timer, period_us); }
  void CancelProgressTimer() override { NBRK_timer_cancel(&g_progress_timer); }
  // Passed through "%s" so that a percent sign in the text isn't read as a format.
  void Stop(const char* text) override { NBRK_abort("%s", text); }
  void RaisePriority(gfx::Thread t) override;
  bool Signal(gfx::Semaphore s) override { return NBRK_semaphore_signal(Sem(s)) == NBRK_ST_OK; }
  void WaitOn(gfx::Semaphore s) override { NBRK_semaphore_wait(Sem(s)); }
  bool TakeSignal(gfx::Semaphore s) override { return NBRK_semaphore_try(Sem(s)) == NBRK_ST_OK; }

 private:
  uint64_t registers_ = 0;
};

NimbraPort g_port;
// Declared after g_port, whose address it takes, so the port is constructed first.
gfx::Firmware g_fw(&g_port);

nbrk_power_notifier g_os_notifier;
void OnOsPowerState(void*, uint32_t state) { g_fw.OsPowerNotifier(state); }

// Defined outside the class because it needs OnOsPowerState, which needs g_fw, which in turn needs
// a complete NimbraPort.
void NimbraPort::RegisterOsPower() {
  NBRK_power_register_callback(&OnOsPower, nullptr);
  NBRK_power_register_notifier(&g_os_notifier, &OnOsPowerState, nullptr);
}

void NimbraPort::RaisePriority(gfx::Thread t) {
  if (nbrk_thread_t thread = g_services[static_cast<int>(t)].thread) _nbrk_thread_set_priority(thread, 62);
}

// Runs a service thread's passes for ever: each pass takes its event word
// and hands the bits to `pass`.
void Loop(gfx::Thread t, void (*pass)(uint32_t bits)) {
  Service& s = g_services[static_cast<int>(t)];
  for (;;) {
    // Reading and clearing in one step keeps a bit posted at the same moment from being lost. The
    // thread sleeps only on an empty word; signals left over from merged posts just cause another
    // look.
    const uint32_t bits = __atomic_exchange_n(&s.word, 0, __ATOMIC_ACQ_REL);
    if (bits == 0) {
      NBRK_semaphore_wait(&s.wake);
      continue;
    }
    pass(bits);
  }
}

void BackgroundPass(uint32_t bits) { g_fw.BackgroundPass(bits); }

void InterruptPass(uint32_t bits) { g_fw.InterruptPass(bits); }

void PowerPass(uint32_t bits) {
  // A full reset stops the timers and drops the rest of the pass.
  if (bits & 0x400) {
    // Loop has already cleared the word, so the other bits of this pass are gone for good.
    g_fw.PowerEvent(10);
    return;
  }
  // Events run in this order, not by bit number: 0xC handles bit 3 before bit 2. Bit 10 is absent
  // because it is handled above, and bits over 14 are ignored.
  static constexpr uint32_t kOrder[] = {0, 1, 3, 2, 7, 4, 9, 5, 8, 11, 6, 12, 13, 14};
  for (uint32_t bit : kOrder)
    if (bits & (1u << bit)) g_fw.PowerEvent(bit);
}

void RecoveryPass(uint32_t bits) { g_fw.RecoveryPass(bits); }
// The sampler runs while sampling is on, one period apart.
void SamplerPass(uint32_t) {
  // Each step returns the ticks to wait before the next, and 0 ends the pass. Bits posted
  // meanwhile stay in the word until then.
  for (uint64_t ticks = g_fw.SamplerStep(); ticks != 0; ticks = g_fw.SamplerStep()) g_port.Wait(ticks);
}

// Empty because Main itself runs the background loop as its last act.
void Background(void*) {}
void Recovery(void*) { Loop(gfx::Thread::kRecovery, &RecoveryPass); }
void Interrupt(void*) { Loop(gfx::Thread::kInterrupt, &InterruptPass); }
void Power(void*) { Loop(gfx::Thread::kPower, &PowerPass); }
void Sampler(void*) { Loop(gfx::Thread::kSampler, &SamplerPass); }

void OnGpuLine(void*) { g_fw.GpuInterrupt(); }
void OnAlarmLine(void*) { g_fw.KorvelInterrupt(); }

// Lines 0x10001 to 0x10003 stay off; the alarm line and the GPU's event
// line get their handlers (the GPU line is enabled at power-up).
void AttachInterrupts() {
  for (uint32_t line = 1; line <= 3; ++line) NBRK_interrupt_disable(NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, line));
  NBRK_interrupt_attach(kAlarmLine, &OnAlarmLine, nullptr);
  NBRK_interrupt_attach(kGpuLine, &OnGpuLine, nullptr);
}

bool OnInts(void*, nbrk_mbi_message message) { return g_fw.HandleIntsMessage(message) != 0; }

// Shares TimerEventPost with the power timers, so this bit has to stay distinct from
// kPowerTimerCodes.
void OnProgressTimer(void*) { g_fw.TimerEventPost(0x40000000u); }
// The pointer holds the code as a number and must not be dereferenced.
void OnPowerTimer(void* code) { g_fw.TimerEventPost(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code))); }
void OnOsPower(void*, uint32_t from, uint32_t to) { g_fw.OsPowerCallback(from, to); }

// On a fatal exception: the data cache cleaned and invalidated so that the
// host sees memory as the firmware left it, then the crash goes on.
uint32_t CrashCacheFlush(const nbrk_arch_exception*) {
  soc::CacheMaintainAll(soc::CacheOp::kCleanInvalidate);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return NBRK_EXCEPTION_DECLINE;
}

void Main() {
  g_fw.Reset();
  // Words, semaphores and locks are set up before the wrapper starts or a thread exists; anything
  // posted earlier would be wiped here.
  for (Service& s : g_services) {
    s.word = 0;
    s.thread = nullptr;
    NBRK_semaphore_init(&s.wake);
  }
  for (nbrk_semaphore& s : g_power_semaphores) NBRK_semaphore_init(&s);
  for (int i = 0; i < 7; ++i) {
    NBRK_lock_init(&g_locks[i]);
    g_depth[i] = 0;
  }
  nbrk_status_t status = _nbrk_wrapper_start(kEndpoints);
  NBRK_ASSERT(NBRK_ST_OK == status);
  NBRK_power_enable(0);
  status = NBRK_mbi_create_log(0, 128, ~0u);
  NBRK_ASSERT(NBRK_ST_OK == status);
  g_services[0].thread = NBRK_thread_create("background", &Background, nullptr, nullptr, 0, 15);
  // Returning here, or when MapHostRegions fails, leaves the recovery, interrupt, power and
  // sampler threads uncreated and OnInts unattached.
  if (!g_fw.ReceiveInitData()) return;
  g_port.SetRegisters(g_fw.region(3).va);
  _nbrk_exception_hook_add(&CrashCacheFlush);
  if (!g_fw.MapHostRegions()) return;
  g_fw.BootServices(__DATE__ " " __TIME__);
  g_fw.SetReady();
  // ArmProgressTimer passes only a period, so the callback has to be in place before the timer is
  // armed.
  g_progress_timer.callback = &OnProgressTimer;
  g_progress_timer.argument = nullptr;
  g_services[1].thread = NBRK_thread_create("recovery", &Recovery, nullptr, nullptr, 4096, 18);
  g_services[2].thread = NBRK_thread_create("interrupt", &Interrupt, nullptr, nullptr, 4096, 17);
  g_services[3].thread = NBRK_thread_create("nebrik_power", &Power, nullptr, nullptr, 4096, 16);
  g_services[4].thread = NBRK_thread_create("sampler", &Sampler, nullptr, nullptr, 4096, 2);
  // Interrupts and kicks are attached once the service threads exist, so the work they post has a
  // thread to run it.
  AttachInterrupts();
  NBRK_mbi_endpoint_attach(kInts, &OnInts, nullptr);
  g_port.Post(gfx::Thread::kPower, 0x1);
  // With no work, power may find 0x1 and 0x10 merged as 0x11; its order table still runs bit 0
  // before bit 4. With work, the 0x7 waits in the background's own word, and the first turn of the
  // loop below takes it without sleeping.
  if (g_fw.GpuHasWork()) {
    g_fw.EndIdlePeriods();
    g_fw.ProcessMapRequests();
    g_port.Post(gfx::Thread::kBackground, 0x7);
  } else {
    g_port.Post(gfx::Thread::kPower, 0x10);
  }
  Loop(gfx::Thread::kBackground, &BackgroundPass);
}

}  // namespace

const nbrk_image_config kGfxConfig = {
    .name = "gfx",
    .init_stack = g_init_stack,
    .init_stack_size = sizeof g_init_stack,
    .heap_regions = kHeap,
    .heap_region_count = 1,
    .threads = nullptr,
    .thread_count = 0,
    .wrapper_base = NBRK_WRAPPER_BASE,
    .wrapper_size = NBRK_WRAPPER_SIZE,
    .decrementer_interrupt = NBRK_DECREMENTER_INTERRUPT,
    .main = &Main,
    .quantum = 0,
};
