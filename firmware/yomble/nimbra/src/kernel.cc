// The framework's kernel services over Nimbra threads, semaphores, locks
// and software timers (yomble/nimbra/kernel.h).
//
// Every table is made by the port's create functions from the framework
// heap, with record 0 never handed out (timers: exactly n). Records change
// with interrupts masked; semaphores are signalled after the change, so a
// thread that a signal makes run sees the record complete.
#include "yomble/nimbra/kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "nimbra/abort.h"
#include "nimbra/interrupt.h"
#include "nimbra/timebase.h"
#include "nimbra/timer.h"
#include "rtxc/port.h"  // the kinds and task states the port's queries answer in
#include "yomble/nimbra/environment.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/task_pool.h"

extern "C" int isrcnt;
int isrcnt;

struct _clkblk {
  nbrk_timer_call call;
  SEMA sema;
  bool inUse;
};

namespace {

enum : uint8_t { kFree = 0, kAllocated = 1, kRunning = 2 };
enum : int32_t { kMsgIdle = 0, kMsgQueued = 1, kMsgReceived = 2, kMsgAcked = 3 };

struct Task {
  uint8_t state;
  bool fp;
  int priority;
  void* stack;
  size_t stackSize;
  void (*entry)();
  void* argument;
  nbrk_thread_t thread;
  nbrk_semaphore wake;          // the task's own: acknowledgements it waits for
  rtxcmsg* awaiting;            // the record whose acknowledgement it waits for
  char name[32];
};

struct Resource {
  nbrk_lock lock;
  uint32_t nesting;
};

struct Mbox {
  rtxcmsg* head;
  int count;
  SEMA arrival;
  nbrk_semaphore arrived;
};

struct Queue {
  uint8_t* storage;
  size_t width, depth, head, count;
  SEMA notEmptySema, fullSema;
  nbrk_semaphore notEmpty, notFull;
};

struct Tables {
  Task* tasks;
  size_t taskRecords;
  nbrk_semaphore* semas;
  size_t semaRecords;
  Resource* resources;
  size_t resourceRecords;
  Mbox* mboxes;
  size_t mboxRecords;
  Queue* queues;
  size_t queueRecords;
  _clkblk* timers;
  size_t timerCount;
  size_t counts[8];
  uint32_t tlsKey;
  bool tlsReady;
};
Tables g;
uint32_t gTicksPerSecond = 1000;
constexpr uint64_t kStackFill = kRtxcStackFill;
constexpr size_t kPoolStackAlignment = 4096;

class Masked {
 public:
  Masked() : previous_(NBRK_disable_interrupts()) {}
  ~Masked() { NBRK_restore_interrupts(previous_); }
  Masked(Masked const&) = delete;
  Masked& operator=(Masked const&) = delete;

 private:
  uint32_t previous_;
};

template <typename T>
T* Record(T* table, size_t records, long id) {
  return id > 0 && static_cast<size_t>(id) < records ? &table[id] : nullptr;
}
Task* TaskOf(TASK id) { return id >= 0 && static_cast<size_t>(id) < g.taskRecords ? &g.tasks[id] : nullptr; }
nbrk_semaphore* SemaOf(SEMA id) { return Record(g.semas, g.semaRecords, id); }
Resource* ResourceOf(RESOURCE id) { return Record(g.resources, g.resourceRecords, id); }
Mbox* MboxOf(MBOX id) { return Record(g.mboxes, g.mboxRecords, id); }
Queue* QueueOf(QUEUE id) {
  Queue* q = Record(g.queues, g.queueRecords, id);
  return q && q->storage ? q : nullptr;
}

// The calling thread's task: its id is in a thread-local value of each
// task's thread (one more than the id, 0 for none), checked against the
// task table, so a thread whose task was ended finds none.
TASK Self() {
  const nbrk_thread_t me = NBRK_thread_current();
  if (!g.tlsReady) return YombleThreadTask(me);
  const uint64_t value = _nbrk_tls_get(g.tlsKey);
  if (value == 0 || value > g.taskRecords) return -1;
  const Task& t = g.tasks[value - 1];
  return t.state == kRunning && t.thread == me ? static_cast<TASK>(value - 1) : -1;
}

void SetSelf(TASK id) {
  if (g.tlsReady) _nbrk_tls_set(g.tlsKey, static_cast<uint64_t>(id) + 1);
}

uint64_t Microseconds(TICKS ticks) {
  const uint64_t t = static_cast<uint64_t>(ticks);
  return t > INT64_MAX / kYombleMicrosecondsPerTick ? INT64_MAX : t * kYombleMicrosecondsPerTick;
}

// Ends the calling thread for good (Nimbra's terminator frees it).
[[noreturn]] void EndThisThread() {
  for (;;) {
    NBRK_thread_terminate(nullptr);
    // Only without memory for the terminator: the thread stays suspended.
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
  }
}

// A thread whose task was ended while it was blocked ends here when it
// wakes: its record may hold another task by now. Threads that never ran
// a task (the image's own) only pass.
void ParkIfEnded() {
  if (!g.tlsReady || _nbrk_tls_get(g.tlsKey) == 0 || Self() >= 0) return;
  EndThisThread();
}

// Waits for `sem` at most `ticks` (< 0: no limit, 0: only a pending signal).
KSRC WaitWord(nbrk_semaphore* sem, TICKS ticks) {
  nbrk_status_t status;
  if (ticks < 0)
    status = NBRK_semaphore_wait(sem);
  else if (ticks == 0)
    status = NBRK_semaphore_try(sem);
  else
    status = NBRK_semaphore_wait_timeout(sem, static_cast<int64_t>(Microseconds(ticks)));
  ParkIfEnded();
  return status == NBRK_ST_OK ? RC_GOOD : RC_TIMEOUT;
}

uint64_t Now() { return NBRK_timebase_get_time(); }
// What is left of a wait of `ticks` begun at `start` (microseconds), in
// ticks rounded up; 0 when it is over. Negative ticks stay negative.
TICKS Remaining(TICKS ticks, uint64_t start) {
  if (ticks < 0) return ticks;
  const uint64_t spent = Now() - start, total = Microseconds(ticks);
  if (spent >= total) return 0;
  return static_cast<TICKS>((total - spent + kYombleMicrosecondsPerTick - 1) / kYombleMicrosecondsPerTick);
}

void SignalWord(nbrk_semaphore* sem) {
  if (sem) NBRK_semaphore_signal(sem);
}

void TaskStart(void* argument) {
  auto* t = static_cast<Task*>(argument);
  // A new thread of higher priority runs before its creation returns.
  t->thread = NBRK_thread_current();
  SetSelf(static_cast<TASK>(t - g.tasks));
  // Only a thread itself may say that it uses the floating-point unit.
  if (t->fp) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_FPU, 1);
  t->entry();
  // An entry that returns ends its task.
  KS_terminate(0);
}

void TimerFired(void* argument) { SignalWord(SemaOf(static_cast<_clkblk*>(argument)->sema)); }

template <typename T>
int Create(T** table, size_t* records, int kind, size_t n, size_t count) {
  g.counts[kind] = n;
  *table = static_cast<T*>(_yombleCalloc(count ? count : 1, sizeof(T)));
  *records = *table ? count : 0;
  return *table ? 0 : -1;
}

// Semaphore words join Nimbra's registry when their table is made; so do
// the words that queues, mailboxes and tasks wait on.
bool InitWords(nbrk_semaphore* first, size_t count, size_t stride) {
  for (size_t i = 0; i < count; ++i)
    if (NBRK_semaphore_init(reinterpret_cast<nbrk_semaphore*>(reinterpret_cast<uint8_t*>(first) + i * stride)) !=
        NBRK_ST_OK)
      return false;
  return true;
}

TASK OwnerTask(nbrk_thread_t thread) { return thread ? YombleThreadTask(thread) : 0; }

}  // namespace

uint8_t YombleNimbraPriority(int priority) {
  // Up to kYombleDirectPriorities a framework priority is the Nimbra one;
  // above, every four framework steps make one Nimbra step, so the higher
  // priorities keep their order (no two tasks swap) instead of all
  // meeting at Nimbra's top.
  if (priority < 1) return 1;
  if (priority <= kYombleDirectPriorities) return static_cast<uint8_t>(priority);
  const int mapped = kYombleDirectPriorities + (priority - kYombleDirectPriorities + 3) / 4;
  return static_cast<uint8_t>(std::min(mapped, 62));
}

bool YombleKernelAdoptBoot(char const* name, uint8_t priority) {
  Task* t = TaskOf(0);
  if (!t) return false;
  nbrk_thread_t thread = NBRK_thread_create(name, [](void*) {}, nullptr, nullptr, 0, priority);
  if (!thread) return false;
  std::snprintf(t->name, sizeof(t->name), "%s", name);
  t->priority = priority;
  t->thread = thread;
  t->state = kRunning;
  // A thread now: it may take the key of its tasks' thread-local ids.
  g.tlsReady = _nbrk_tls_key_create(&g.tlsKey) == 0;
  SetSelf(0);
  return true;
}

nbrk_thread_t YombleTaskThread(TASK task) {
  Task* t = TaskOf(task);
  return t && t->state == kRunning ? t->thread : nullptr;
}

TASK YombleThreadTask(nbrk_thread_t thread) {
  for (size_t i = 0; i < g.taskRecords; ++i)
    if (g.tasks[i].state == kRunning && g.tasks[i].thread == thread) return static_cast<TASK>(i);
  return -1;
}

nbrk_semaphore* YombleSemaphoreWord(SEMA sema) { return SemaOf(sema); }

sYombleKernelCounts YombleKernelCounts() {
  return {g.counts[RTXC_TASK], g.counts[RTXC_SEMA], g.counts[RTXC_RESOURCE],
          g.counts[RTXC_MBOX], g.counts[RTXC_QUEUE], g.counts[RTXC_TIMER]};
}

void YombleKernelReset() {
  g = Tables{};
  gTicksPerSecond = 1000;
  isrcnt = 0;
}

extern "C" {

// ---- The port: tables, tick rate, task queries ----------------------------

int rtxc_mailbox_create(size_t n) {
  if (Create(&g.mboxes, &g.mboxRecords, RTXC_MBOX, n, n + 1) != 0) return -1;
  return InitWords(&g.mboxes[1].arrived, n, sizeof(Mbox)) ? 0 : -1;
}
int rtxc_partition_create(size_t n) {
  g.counts[RTXC_PARTITION] = n;  // the framework makes no partitions
  return 0;
}
int rtxc_queue_create(size_t n) {
  if (Create(&g.queues, &g.queueRecords, RTXC_QUEUE, n, n + 1) != 0) return -1;
  return InitWords(&g.queues[1].notEmpty, n, sizeof(Queue)) && InitWords(&g.queues[1].notFull, n, sizeof(Queue))
             ? 0
             : -1;
}
int rtxc_resource_create(size_t n) { return Create(&g.resources, &g.resourceRecords, RTXC_RESOURCE, n, n + 1); }
int rtxc_semaphore_create(size_t n) {
  if (Create(&g.semas, &g.semaRecords, RTXC_SEMA, n, n + 1) != 0) return -1;
  return InitWords(&g.semas[1], n, sizeof(nbrk_semaphore)) ? 0 : -1;
}
int rtxc_signal_create(size_t n) {
  g.counts[RTXC_SIGNAL] = n;  // a budget kept by the signal pool
  return 0;
}
int rtxc_task_create(size_t n) {
  if (Create(&g.tasks, &g.taskRecords, RTXC_TASK, n, n + 1) != 0) return -1;
  return InitWords(&g.tasks[0].wake, n + 1, sizeof(Task)) ? 0 : -1;
}
int rtxc_timer_create(size_t n) { return Create(&g.timers, &g.timerCount, RTXC_TIMER, n, n); }
size_t rtxc_count(int kind) { return kind >= 0 && kind < 8 ? g.counts[kind] : 0; }

// Nimbra is running before the environment exists: nothing to start.
void rtxcinit(void) {}

void rtxc_timer_ticks_per_second_set(uint32_t rate) { gTicksPerSecond = rate; }
uint32_t rtxc_timer_ticks_per_second(void) { return gTicksPerSecond; }
uint32_t rtxc_timer_convert_ms_to_ticks(uint32_t ms) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{gTicksPerSecond} * ms / 1000, UINT32_MAX));
}

size_t rtxc_task_stack_watermark(TASK task) {
  Task* t = TaskOf(task);
  if (!t || t->state != kRunning || !t->thread) return 0;
  uint64_t used = 0;
  NBRK_thread_get_attribute(t->thread, NBRK_THREAD_ATTR_STACK_USED, &used);
  return static_cast<size_t>(used);
}
uint32_t rtxc_task_state(TASK task) {
  Task* t = TaskOf(task);
  if (!t || t->state != kRunning || !t->thread) return RTXC_STATE_INACTIVE;
  switch (t->thread->rt_state) {
    case NBRK_THRSTATE_RUNNABLE: return RTXC_STATE_READY;
    case NBRK_THRSTATE_SUSPENDED: return RTXC_STATE_SUSPENDED;
    default: return RTXC_STATE_WAITING;
  }
}
void* rtxc_task_tcb(TASK task) { return YombleTaskThread(task); }

// A pool stack follows the image's rule (its settings) and starts on a
// 4,096-byte boundary of the framework heap.
size_t rtxc_pool_stack_size(size_t requested) { return YombleNimbraTaskStackSize(YombleNimbraSettings(), requested); }
void* rtxc_pool_stack_alloc(size_t size) { return size ? YombleAlignedMalloc(kPoolStackAlignment, size) : nullptr; }
void rtxc_pool_stack_free(void* stack) { _yombleFree(stack); }

void rtxc_logger_init(void) {}
void rtxc_logger_timestamp_register(uint32_t (*)(void)) {}
void rtxc_logger_timestamp_within_isr_register(uint32_t (*)(void)) {}

// ---- Tasks ----------------------------------------------------------------

TASK KS_alloc_task(void) {
  Masked m;
  for (size_t i = 1; i < g.taskRecords; ++i) {
    Task& t = g.tasks[i];
    if (t.state != kFree) continue;
    nbrk_semaphore wake = t.wake;
    t = Task{};
    t.wake = wake;
    t.state = kAllocated;
    return static_cast<TASK>(i);
  }
  return 0;
}

KSRC KS_deftask(TASK task, int priority, void* stack, size_t stackSize, void (*entry)(void)) {
  Task* t = TaskOf(task);
  if (!t || task == 0 || t->state != kAllocated || !entry) return RC_BAD_ID;
  t->priority = priority;
  t->stack = stack;
  t->stackSize = stackSize;
  t->entry = entry;
  if (stack && stackSize >= 8)
    for (size_t i = 0; i + 8 <= stackSize; i += 8) std::memcpy(static_cast<uint8_t*>(stack) + i, &kStackFill, 8);
  return RC_GOOD;
}

KSRC KS_deftask_arg(TASK task, void* argument) {
  Task* t = TaskOf(task);
  if (!t || task == 0 || t->state == kFree) return RC_BAD_ID;
  t->argument = argument;
  return RC_GOOD;
}

KSRC KS_deftask_fp(TASK task) {
  Task* t = TaskOf(task);
  if (!t || task == 0 || t->state == kFree) return RC_BAD_ID;
  t->fp = true;
  return RC_GOOD;
}

KSRC KS_execute(TASK task) {
  Task* t = TaskOf(task);
  if (!t || task == 0 || t->state != kAllocated || !t->entry) return RC_BAD_ID;
  char const* label = CTaskPool::instance ? CTaskPool::instance->LabelGet(task) : nullptr;
  std::snprintf(t->name, sizeof(t->name), "%s", label ? label : "task");
  // The thread runs on the stack the framework gave; without one Nimbra
  // takes it from the heap.
  void* stack = t->stack;
  uint64_t size = t->stackSize;
  if (stack && (reinterpret_cast<uintptr_t>(stack) & 15)) {
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(stack) + 15) & ~uintptr_t{15};
    size -= aligned - reinterpret_cast<uintptr_t>(stack);
    stack = reinterpret_cast<void*>(aligned);
  }
  if (size == 0) size = 4096;
  t->state = kRunning;  // before the thread runs: it looks itself up
  nbrk_thread_t const thread =
      NBRK_thread_create(t->name, TaskStart, t, stack, size, YombleNimbraPriority(t->priority));
  if (!thread) {
    t->state = kAllocated;
    return RC_BAD_ID;
  }
  // A more urgent thread has run already, and may even have ended.
  if (t->state == kRunning && !t->thread) t->thread = thread;
  return RC_GOOD;
}

KSRC KS_suspend(TASK task) {
  Task* t = TaskOf(task == 0 ? Self() : task);
  if (!t || t->state != kRunning) return RC_BAD_ID;
  // A thread blocked in a wait is held there already.
  if (t->thread->rt_state == NBRK_THRSTATE_RUNNABLE || t->thread == NBRK_thread_current())
    NBRK_thread_set_attribute(t->thread, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
  ParkIfEnded();
  return RC_GOOD;
}

KSRC KS_resume(TASK task) {
  Task* t = TaskOf(task);
  if (!t || t->state != kRunning) return RC_BAD_ID;
  if (t->thread->rt_state == NBRK_THRSTATE_SUSPENDED)
    NBRK_thread_set_attribute(t->thread, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_RUNNABLE);
  return RC_GOOD;
}

// An ended task's thread is ended through Nimbra's terminator, at once
// when it runs or is suspended, else as soon as its wait ends; its record
// and id are free for a new task at once.
KSRC KS_terminate(TASK task) {
  const TASK self = Self();
  const TASK id = task == 0 ? self : task;
  Task* t = TaskOf(id);
  if (!t || id == 0 || t->state == kFree) return RC_BAD_ID;
  const bool own = id == self;
  nbrk_thread_t thread = t->state == kRunning ? t->thread : nullptr;
  {
    Masked m;
    nbrk_semaphore wake = t->wake;
    *t = Task{};
    t->wake = wake;
    if (thread) {
      // Its stack goes back to the framework's heap with the pool's entry.
      thread->stack_base = nullptr;
      thread->stack_size = 0;
    }
  }
  if (own) EndThisThread();
  // A thread blocked in a wait (NBRK_ST_BUSY) ends when the wait does.
  if (thread) NBRK_thread_terminate(thread);
  return RC_GOOD;
}

TASK KS_inqtask(void) {
  const TASK self = Self();
  return self > 0 ? self : 0;
}

void* KS_inqtask_arg(TASK task) {
  Task* t = TaskOf(task == 0 ? Self() : task);
  return t ? t->argument : nullptr;
}

int KS_inqpriority(TASK task) {
  Task* t = TaskOf(task == 0 ? Self() : task);
  return t && t->state != kFree ? t->priority : -1;
}

KSRC KS_defpriority(TASK task, int priority) {
  Task* t = TaskOf(task == 0 ? Self() : task);
  if (!t || t->state == kFree) return RC_BAD_ID;
  t->priority = priority;
  if (t->state == kRunning) _nbrk_thread_set_priority(t->thread, YombleNimbraPriority(priority));
  return RC_GOOD;
}

KSRC KS_delay(TASK task, TICKS ticks) {
  if (task != 0 && task != Self()) return RC_BAD_ID;
  if (ticks > 0) NBRK_scheduler_pause(Microseconds(ticks));
  ParkIfEnded();
  return RC_GOOD;
}

void KS_yield(void) { NBRK_scheduler_pause(0); }

// ---- Semaphores -----------------------------------------------------------

KSRC KS_signal(SEMA sema) {
  nbrk_semaphore* s = SemaOf(sema);
  if (!s) return RC_BAD_ID;
  NBRK_semaphore_signal(s);
  return RC_GOOD;
}

KSRC KS_ISRsignal(SEMA sema) { return KS_signal(sema); }

KSRC KS_wait(SEMA sema) {
  nbrk_semaphore* s = SemaOf(sema);
  return s ? WaitWord(s, -1) : RC_BAD_ID;
}

KSRC KS_waitt(SEMA sema, TICKS ticks) {
  nbrk_semaphore* s = SemaOf(sema);
  return s ? WaitWord(s, ticks) : RC_BAD_ID;
}

SEMA KS_waitmt(SEMA const* list, TICKS ticks) {
  constexpr size_t kMax = 64;
  nbrk_semaphore* words[kMax + 1];
  SEMA ids[kMax];
  size_t n = 0;
  for (; list && list[n]; ++n) {
    // A longer list is the framework's own mistake; waiting on part of it
    // would miss wake-ups.
    if (n == kMax) NBRK_abort("KS_waitm: more than %zu semaphores", kMax);
    words[n] = SemaOf(list[n]);
    ids[n] = list[n];
    if (!words[n]) return 0;
  }
  if (n == 0) return 0;
  if (ticks == 0) {
    for (size_t i = 0; i < n; ++i)
      if (NBRK_semaphore_try(words[i]) == NBRK_ST_OK) return ids[i];
    return 0;
  }
  nbrk_semaphore expired;
  nbrk_timer_call timer{};
  const bool timed = ticks > 0;
  if (timed) {
    if (NBRK_semaphore_init(&expired) != NBRK_ST_OK) return 0;
    timer.callback = [](void* s) { NBRK_semaphore_signal(static_cast<nbrk_semaphore*>(s)); };
    timer.argument = &expired;
    words[n] = &expired;
    NBRK_timer_call_after(&timer, Microseconds(ticks));
  }
  nbrk_semaphore* fired = nullptr;
  const nbrk_status_t status = _nbrk_semaphore_wait_multiple(&fired, words, static_cast<uint32_t>(n + (timed ? 1 : 0)));
  if (timed) {
    NBRK_timer_cancel(&timer);
    NBRK_semaphore_uninit(&expired);
  }
  ParkIfEnded();
  if (status != NBRK_ST_OK) return 0;
  for (size_t i = 0; i < n; ++i)
    if (words[i] == fired) return ids[i];
  return 0;
}

SEMA KS_waitm(SEMA const* list) { return KS_waitmt(list, -1); }

KSRC KS_pend(SEMA sema) {
  nbrk_semaphore* s = SemaOf(sema);
  if (!s) return RC_BAD_ID;
  NBRK_semaphore_try(s);
  return RC_GOOD;
}

long KS_inqsema(SEMA sema) {
  nbrk_semaphore* s = SemaOf(sema);
  if (!s) return SEMA_PENDING;
  Masked m;
  const uint64_t v = *s;
  if (v == NBRK_SEMAPHORE_STATE_EMPTY) return SEMA_PENDING;
  if (v == 1) return SEMA_DONE;
  // Waiters: one thread, or a list of nubs (bit 1) whose first is the next
  // to wake.
  nbrk_thread_t first = (v & 2) ? reinterpret_cast<_nbrk_semaphore_nub*>(v & ~uint64_t{3})->thread
                                : reinterpret_cast<nbrk_thread_t>(v & ~uint64_t{3});
  const TASK task = YombleThreadTask(first);
  return task > 0 ? task : SEMA_PENDING;
}

// ---- Resources ------------------------------------------------------------

KSRC KS_defres(RESOURCE res, int) {
  Resource* r = ResourceOf(res);
  if (!r) return RC_BAD_ID;
  NBRK_lock_init(&r->lock);
  r->nesting = 0;
  return RC_GOOD;
}

KSRC KS_lock(RESOURCE res) {
  Resource* r = ResourceOf(res);
  if (!r) return RC_BAD_ID;
  if (NBRK_lock_owner(&r->lock) == NBRK_thread_current()) {
    r->nesting++;
    return RC_GOOD;
  }
  if (NBRK_lock_try(&r->lock) != NBRK_ST_OK) return RC_BUSY;
  r->nesting = 1;
  return RC_GOOD;
}

KSRC KS_lockw(RESOURCE res) {
  Resource* r = ResourceOf(res);
  if (!r) return RC_BAD_ID;
  if (NBRK_lock_lock(&r->lock) == NBRK_ST_ALREADY_OWNED)
    r->nesting++;
  else
    r->nesting = 1;
  ParkIfEnded();
  return RC_GOOD;
}

KSRC KS_unlock(RESOURCE res) {
  Resource* r = ResourceOf(res);
  if (!r) return RC_BAD_ID;
  if (NBRK_lock_owner(&r->lock) != NBRK_thread_current()) return RC_NOT_OWNER;
  if (r->nesting > 1) {
    r->nesting--;
    return RC_GOOD;
  }
  r->nesting = 0;
  NBRK_lock_unlock(&r->lock);
  return RC_GOOD;
}

TASK KS_inqres(RESOURCE res) {
  Resource* r = ResourceOf(res);
  return r ? OwnerTask(NBRK_lock_owner(&r->lock)) : 0;
}

// ---- Mailboxes ------------------------------------------------------------

KSRC KS_send(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack) {
  Mbox* m = MboxOf(mbox);
  if (!m || !msg || (ack && !SemaOf(ack))) return RC_BAD_ID;
  {
    Masked masked;
    const TASK self = Self();
    msg->task = self > 0 ? self : 0;
    msg->ack = ack;
    msg->priority = priority;
    msg->state = kMsgQueued;
    rtxcmsg** p = &m->head;
    while (*p && (*p)->priority <= priority) p = &(*p)->link;
    msg->link = *p;
    *p = msg;
    m->count++;
  }
  NBRK_semaphore_signal(&m->arrived);
  SignalWord(SemaOf(m->arrival));
  return RC_GOOD;
}

namespace {

// Takes `msg` out of its mailbox while it is still queued.
bool Withdraw(rtxcmsg* msg) {
  Masked masked;
  if (msg->state != kMsgQueued) return false;
  for (size_t i = 1; i < g.mboxRecords; ++i) {
    Mbox& m = g.mboxes[i];
    for (rtxcmsg** p = &m.head; *p; p = &(*p)->link) {
      if (*p != msg) continue;
      *p = msg->link;
      msg->link = nullptr;
      msg->state = kMsgIdle;
      m.count--;
      return true;
    }
  }
  return false;
}

KSRC SendAndWait(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack, TICKS ticks) {
  // It waits on its own task's semaphore: only a task's thread can.
  Task* self = TaskOf(Self());
  if (!self) return RC_BAD_ID;
  NBRK_semaphore_try(&self->wake);
  self->awaiting = msg;
  KSRC rc = KS_send(mbox, msg, priority, ack);
  if (rc != RC_GOOD) {
    self->awaiting = nullptr;
    return rc;
  }
  const uint64_t start = Now();
  for (;;) {
    {
      Masked masked;
      if (msg->state == kMsgAcked) {
        self->awaiting = nullptr;
        return RC_GOOD;
      }
    }
    const TICKS left = Remaining(ticks, start);
    if (left == 0) {
      // Still queued: withdrawn. Taken already: the receiver writes into
      // it, so the sender waits for its acknowledgement after all.
      if (Withdraw(msg)) {
        self->awaiting = nullptr;
        return RC_TIMEOUT;
      }
      ticks = -1;
      continue;
    }
    WaitWord(&self->wake, left);
  }
}

rtxcmsg* Receive(MBOX mbox, TICKS ticks) {
  Mbox* m = MboxOf(mbox);
  if (!m) return nullptr;
  const uint64_t start = Now();
  for (;;) {
    rtxcmsg* msg = nullptr;
    bool more = false;
    {
      Masked masked;
      if ((msg = m->head)) {
        m->head = msg->link;
        msg->link = nullptr;
        msg->state = kMsgReceived;
        m->count--;
        more = m->head != nullptr;
      }
    }
    if (msg) {
      if (more) NBRK_semaphore_signal(&m->arrived);  // the next receiver's
      else NBRK_semaphore_try(&m->arrived);
      return msg;
    }
    const TICKS left = Remaining(ticks, start);
    if (left == 0) return nullptr;
    WaitWord(&m->arrived, left);
  }
}

}  // namespace

KSRC KS_sendw(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack) { return SendAndWait(mbox, msg, priority, ack, -1); }
KSRC KS_sendt(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack, TICKS ticks) {
  return SendAndWait(mbox, msg, priority, ack, ticks < 0 ? -1 : ticks);
}
rtxcmsg* KS_receive(MBOX mbox) { return Receive(mbox, 0); }
rtxcmsg* KS_receivew(MBOX mbox) { return Receive(mbox, -1); }
rtxcmsg* KS_receivet(MBOX mbox, TICKS ticks) { return Receive(mbox, ticks < 0 ? -1 : ticks); }

KSRC KS_ack(rtxcmsg* msg) {
  nbrk_semaphore* wake = nullptr;
  SEMA ack = 0;
  {
    Masked masked;
    if (!msg || msg->state != kMsgReceived) return RC_BAD_ID;
    msg->state = kMsgAcked;
    // A sender waiting in KS_sendw or KS_sendt is woken directly; one that
    // sent without waiting hears through its own semaphore.
    Task* sender = TaskOf(msg->task);
    if (sender && sender->awaiting == msg)
      wake = &sender->wake;
    else
      ack = msg->ack;
  }
  if (wake)
    NBRK_semaphore_signal(wake);
  else
    SignalWord(SemaOf(ack));
  return RC_GOOD;
}

KSRC KS_defmboxsema(MBOX mbox, SEMA sema) {
  Mbox* m = MboxOf(mbox);
  if (!m || (sema && !SemaOf(sema))) return RC_BAD_ID;
  m->arrival = sema;
  return RC_GOOD;
}

int KS_inqmbox(MBOX mbox) {
  Mbox* m = MboxOf(mbox);
  return m ? m->count : -1;
}

// ---- Queues ---------------------------------------------------------------

KSRC KS_defqueue(QUEUE queue, size_t width, size_t depth, void* storage) {
  Queue* q = Record(g.queues, g.queueRecords, queue);
  if (!q || !storage || width == 0 || depth == 0) return RC_BAD_ID;
  Masked masked;
  q->storage = static_cast<uint8_t*>(storage);
  q->width = width;
  q->depth = depth;
  q->head = q->count = 0;
  q->notEmptySema = q->fullSema = 0;
  NBRK_semaphore_try(&q->notEmpty);
  NBRK_semaphore_try(&q->notFull);
  return RC_GOOD;
}

namespace {

KSRC Put(QUEUE queue, void const* entry, TICKS ticks) {
  Queue* q = QueueOf(queue);
  if (!q || !entry) return RC_BAD_ID;
  const uint64_t start = Now();
  for (;;) {
    bool put = false, full = false;
    {
      Masked masked;
      if (q->count < q->depth) {
        std::memcpy(q->storage + ((q->head + q->count) % q->depth) * q->width, entry, q->width);
        q->count++;
        put = true;
        full = q->count == q->depth;
      }
    }
    if (put) {
      NBRK_semaphore_signal(&q->notEmpty);
      SignalWord(SemaOf(q->notEmptySema));
      if (full) SignalWord(SemaOf(q->fullSema));
      else NBRK_semaphore_signal(&q->notFull);  // the next putter's
      return RC_GOOD;
    }
    const TICKS left = Remaining(ticks, start);
    if (left == 0) return ticks == 0 ? RC_QUEUE_FULL : RC_TIMEOUT;
    WaitWord(&q->notFull, left);
  }
}

KSRC Get(QUEUE queue, void* entry, TICKS ticks) {
  Queue* q = QueueOf(queue);
  if (!q || !entry) return RC_BAD_ID;
  const uint64_t start = Now();
  for (;;) {
    bool got = false, more = false;
    {
      Masked masked;
      if (q->count > 0) {
        std::memcpy(entry, q->storage + q->head * q->width, q->width);
        q->head = (q->head + 1) % q->depth;
        q->count--;
        got = true;
        more = q->count > 0;
      }
    }
    if (got) {
      NBRK_semaphore_signal(&q->notFull);
      // Signals merge, so a reader woken once sees the rest through a new one.
      if (more) {
        NBRK_semaphore_signal(&q->notEmpty);
        SignalWord(SemaOf(q->notEmptySema));
      }
      return RC_GOOD;
    }
    const TICKS left = Remaining(ticks, start);
    if (left == 0) return ticks == 0 ? RC_QUEUE_EMPTY : RC_TIMEOUT;
    WaitWord(&q->notEmpty, left);
  }
}

}  // namespace

KSRC KS_enqueue(QUEUE queue, void const* entry) { return Put(queue, entry, 0); }
KSRC KS_enqueuew(QUEUE queue, void const* entry) { return Put(queue, entry, -1); }
KSRC KS_enqueuet(QUEUE queue, void const* entry, TICKS ticks) { return Put(queue, entry, ticks < 0 ? -1 : ticks); }
KSRC KS_dequeue(QUEUE queue, void* entry) { return Get(queue, entry, 0); }
KSRC KS_dequeuew(QUEUE queue, void* entry) { return Get(queue, entry, -1); }
KSRC KS_dequeuet(QUEUE queue, void* entry, TICKS ticks) { return Get(queue, entry, ticks < 0 ? -1 : ticks); }

int KS_inqqueue(QUEUE queue) {
  Queue* q = QueueOf(queue);
  return q ? static_cast<int>(q->count) : -1;
}

KSRC KS_defqsema(QUEUE queue, SEMA sema, int condition) {
  Queue* q = QueueOf(queue);
  if (!q || (sema && !SemaOf(sema))) return RC_BAD_ID;
  if (condition == QNE)
    q->notEmptySema = sema;
  else if (condition == QF)
    q->fullSema = sema;
  else
    return RC_BAD_ID;
  return RC_GOOD;
}

// ---- Timers ---------------------------------------------------------------

_clkblk* KS_alloc_timer(void) {
  Masked masked;
  for (size_t i = 0; i < g.timerCount; ++i) {
    if (g.timers[i].inUse) continue;
    g.timers[i] = _clkblk{};
    g.timers[i].inUse = true;
    return &g.timers[i];
  }
  return nullptr;
}

void KS_free_timer(_clkblk* timer) {
  if (!timer || timer < g.timers || timer >= g.timers + g.timerCount) return;
  NBRK_timer_cancel(&timer->call);
  timer->inUse = false;
}

KSRC KS_start_timer(_clkblk* timer, TICKS ticks, TICKS period, SEMA sema) {
  if (!timer || !timer->inUse || ticks <= 0 || period < 0 || (sema && !SemaOf(sema))) return RC_BAD_ID;
  NBRK_timer_cancel(&timer->call);
  timer->sema = sema;
  timer->call.callback = TimerFired;
  timer->call.argument = timer;
  // The first expiry after `ticks`, then every `period` (0: once).
  Masked masked;
  timer->call.deadline = _nbrk_timebase_read_counter(&_nbrk_timebase) +
                         _nbrk_timebase_time_to_ticks(&_nbrk_timebase, Microseconds(ticks));
  timer->call.period = period ? std::max<uint64_t>(1, _nbrk_timebase_time_to_ticks(&_nbrk_timebase,
                                                                                   Microseconds(period)))
                              : 0;
  _nbrk_timer_insert(&timer->call, true);
  return RC_GOOD;
}

KSRC KS_restart_timer(_clkblk* timer, TICKS ticks, TICKS period) {
  if (!timer || !timer->inUse) return RC_BAD_ID;
  return KS_start_timer(timer, ticks, period, timer->sema);
}

KSRC KS_stop_timer(_clkblk* timer) {
  if (!timer || !timer->inUse) return RC_BAD_ID;
  NBRK_timer_cancel(&timer->call);
  return RC_GOOD;
}

// ---- Interrupt side -------------------------------------------------------

// Nimbra has no periodic kernel tick in these images.
void KS_ISRtick(void) {}
// Nimbra switches on its own way out of the interrupt.
void* KS_ISRexit(void* frame, SEMA sema) {
  if (sema) KS_ISRsignal(sema);
  return frame;
}
uint64_t KS_inqtime(void) { return Now() / kYombleMicrosecondsPerTick; }
}
