// Tables, tasks, the scheduler, waiting and semaphores.
#include "kernel.h"

#include <cstring>

#include "rtxc/priority.h"
#include "simcore/core.h"

int isrcnt;

namespace rtxc {

Tables gTables;

namespace {

simcore::Core* gCore;
Tcb* gCurrent;
Tcb* gZombie;         // ended itself; its context goes once another runs
bool gNeedSchedule;   // a task became ready since the last decision
bool gIdling;         // the scheduler waits for an interrupt
uint64_t gSeq;
uint64_t gTicks;

template <typename T>
T* Record(T* table, size_t records, long id) {
  if (!table || id <= 0 || static_cast<size_t>(id) >= records) return nullptr;
  return &table[id];
}

void ReapZombie() {
  if (gZombie && gZombie != gCurrent) {
    if (gZombie->context) gCore->DestroyContext(gZombie->context);
    gZombie->context = nullptr;
    gZombie = nullptr;
  }
}

void TaskMain(void* tcb) {
  auto* t = static_cast<Tcb*>(tcb);
  isrcnt = 0;
  ReapZombie();
  if (t->entry) t->entry();
  KS_terminate(0);
}

void SwitchTo(Tcb* next) {
  if (!next->context) next->context = gCore->CreateContext(TaskMain, next);
  if (!next->context) {  // no host stack: the task cannot run
    next->state |= RTXC_STATE_INACTIVE;
    return;
  }
  int nesting = isrcnt;
  gCurrent = next;
  gCore->SwitchTo(next->context);
  isrcnt = nesting;
  ReapZombie();
}

Tcb* MostUrgentReady() {
  Tcb* best = nullptr;
  for (size_t i = 0; i < gTables.taskRecords; ++i) {
    Tcb* t = &gTables.tasks[i];
    if (!t->allocated || t->state != RTXC_STATE_READY) continue;
    if (!best || MoreUrgent(t->priority, best->priority) ||
        (t->priority == best->priority && t->readySeq < best->readySeq))
      best = t;
  }
  return best;
}

// Runs the most urgent ready task. The caller keeps the core when it is
// still ready and nothing more urgent is; with nothing ready at all the core
// waits for an interrupt, whose handlers may make a task ready.
void Schedule() {
  gNeedSchedule = false;
  for (;;) {
    Tcb* next = MostUrgentReady();
    if (next) {
      Tcb* cur = gCurrent;
      bool curRuns = cur->state == RTXC_STATE_READY && cur->allocated;
      if (next == cur || (curRuns && !MoreUrgent(next->priority, cur->priority))) return;
      SwitchTo(next);
      return;
    }
    gIdling = true;
    gCore->WaitForInterrupt();
    bool masked = gCore->MaskIrq();
    gCore->UnmaskIrq();  // take what is pending
    gCore->RestoreIrq(masked);
    gIdling = false;
  }
}

bool Listed(SEMA const* list, SEMA s) {
  for (; list && *list; ++list)
    if (*list == s) return true;
  return false;
}

}  // namespace

Tcb* TaskOf(TASK id) {
  if (id == 0) return gCurrent;
  return Record(gTables.tasks, gTables.taskRecords, id);
}
Sema* SemaOf(SEMA id) { return Record(gTables.semas, gTables.semaRecords, id); }
Mbox* MboxOf(MBOX id) { return Record(gTables.mboxes, gTables.mboxRecords, id); }
Queue* QueueOf(QUEUE id) { return Record(gTables.queues, gTables.queueRecords, id); }
Resource* ResourceOf(RESOURCE id) { return Record(gTables.resources, gTables.resourceRecords, id); }
TASK IdOf(Tcb const* t) { return t ? static_cast<TASK>(t - gTables.tasks) : 0; }
Tcb* Current() { return gCurrent; }
uint64_t Ticks() { return gTicks; }

void RunService(void (*body)(void*), void* argument) {
  if (!gCore || !gCurrent || !gCore->in_thread_context() || simcore::Core::Current() != gCore) {
    body(argument);
    return;
  }
  struct Call {
    void (*body)(void*);
    void* argument;
  } call{body, argument};
  gCore->SupervisorCall(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        c->body(c->argument);
        if (gNeedSchedule) Schedule();
      },
      &call);
}

KSRC Block(Wait what, long id, void const* ptr, void* transfer, TICKS ticks) {
  Tcb* t = gCurrent;
  t->state |= RTXC_STATE_WAITING;
  t->wait = what;
  t->waitId = id;
  t->waitPtr = ptr;
  t->transfer = transfer;
  t->waitSeq = ++gSeq;
  t->timed = ticks > 0;
  t->deadline = gTicks + static_cast<uint64_t>(ticks > 0 ? ticks : 0);
  t->result = RC_GOOD;
  t->woke = 0;
  Schedule();
  return t->result;
}

namespace {
template <typename Match>
Tcb* FindWaiter(Match const& match) {
  Tcb* best = nullptr;
  for (size_t i = 0; i < gTables.taskRecords; ++i) {
    Tcb* t = &gTables.tasks[i];
    if (!t->allocated || !(t->state & RTXC_STATE_WAITING) || !match(t)) continue;
    if (!best || MoreUrgent(t->priority, best->priority) ||
        (t->priority == best->priority && t->waitSeq < best->waitSeq))
      best = t;
  }
  return best;
}
}  // namespace

Tcb* Waiter(Wait what, long id) {
  return FindWaiter([&](Tcb const* t) { return t->wait == what && t->waitId == id; });
}

Tcb* WaiterFor(Wait what, void const* ptr) {
  return FindWaiter([&](Tcb const* t) { return t->wait == what && t->waitPtr == ptr; });
}

void Wake(Tcb* t, KSRC result) {
  t->state &= ~(RTXC_STATE_WAITING | RTXC_STATE_DELAYED);
  t->wait = Wait::kNone;
  t->timed = false;
  t->result = result;
  if (t->state == RTXC_STATE_READY) {
    t->readySeq = ++gSeq;
    gNeedSchedule = true;
  }
}

void Signal(SEMA id) {
  Sema* s = SemaOf(id);
  if (!s) return;
  Tcb* t = FindWaiter([&](Tcb const* w) {
    return (w->wait == Wait::kSema && w->waitId == id) ||
           (w->wait == Wait::kSemaList && Listed(static_cast<SEMA const*>(w->waitPtr), id));
  });
  if (!t) {
    s->occurred = true;
    return;
  }
  t->woke = id;
  Wake(t, RC_GOOD);
}

}  // namespace rtxc

using namespace rtxc;

extern "C" {

// --- Tables and initialisers -----------------------------------------------

size_t rtxc_record_size(eRtxcKind kind) {
  switch (kind) {
    case RTXC_TASK:
      return sizeof(Tcb);
    case RTXC_SEMA:
      return sizeof(Sema);
    case RTXC_MBOX:
      return sizeof(Mbox);
    case RTXC_QUEUE:
      return sizeof(Queue);
    case RTXC_RESOURCE:
      return sizeof(Resource);
    case RTXC_TIMER:
      return sizeof(Timer);
    case RTXC_PARTITION:
    case RTXC_SIGNAL:
      return 16;  // not used by this kernel beyond their counts
  }
  return 0;
}

void rtxc_table_set(eRtxcKind kind, void* table, size_t records) {
  switch (kind) {
    case RTXC_TASK:
      gTables.tasks = static_cast<Tcb*>(table), gTables.taskRecords = records;
      break;
    case RTXC_SEMA:
      gTables.semas = static_cast<Sema*>(table), gTables.semaRecords = records;
      break;
    case RTXC_MBOX:
      gTables.mboxes = static_cast<Mbox*>(table), gTables.mboxRecords = records;
      break;
    case RTXC_QUEUE:
      gTables.queues = static_cast<Queue*>(table), gTables.queueRecords = records;
      break;
    case RTXC_RESOURCE:
      gTables.resources = static_cast<Resource*>(table), gTables.resourceRecords = records;
      break;
    case RTXC_TIMER:
      gTables.timers = static_cast<Timer*>(table), gTables.timerRecords = records;
      break;
    case RTXC_PARTITION:
    case RTXC_SIGNAL:
      break;
  }
}

size_t rtxc_table_records(eRtxcKind kind) {
  switch (kind) {
    case RTXC_TASK:
      return gTables.taskRecords;
    case RTXC_SEMA:
      return gTables.semaRecords;
    case RTXC_MBOX:
      return gTables.mboxRecords;
    case RTXC_QUEUE:
      return gTables.queueRecords;
    case RTXC_RESOURCE:
      return gTables.resourceRecords;
    case RTXC_TIMER:
      return gTables.timerRecords;
    default:
      return 0;
  }
}

void clockinit(void) {
  gTicks = 0;
  for (size_t i = 0; i < gTables.timerRecords; ++i) gTables.timers[i] = Timer{};
}

void semainit(void) {
  for (size_t i = 0; i < gTables.semaRecords; ++i) gTables.semas[i] = Sema{};
}

void taskinit(void) {
  gCore = simcore::Core::Current();
  gZombie = nullptr;
  gNeedSchedule = false;
  gIdling = false;
  gSeq = 0;
  isrcnt = 0;
  for (size_t i = 0; i < gTables.taskRecords; ++i) gTables.tasks[i] = Tcb{};
  gCurrent = nullptr;
  if (!gTables.tasks || gTables.taskRecords == 0) return;
  // The boot context becomes the idle task 0, always the least urgent.
  Tcb* idle = &gTables.tasks[0];
  idle->allocated = true;
  idle->priority = kIdlePriority;
  idle->context = gCore ? gCore->current_context() : nullptr;
  idle->state = RTXC_STATE_READY;
  gCurrent = idle;
}

void mboxinit(void) {
  for (size_t i = 0; i < gTables.mboxRecords; ++i) gTables.mboxes[i] = Mbox{};
}

void queueinit(void) {
  for (size_t i = 0; i < gTables.queueRecords; ++i) gTables.queues[i] = Queue{};
}

void resinit(void) {
  for (size_t i = 0; i < gTables.resourceRecords; ++i) gTables.resources[i] = Resource{};
}

void* rtxc_task_record(TASK task) { return TaskOf(task); }
uint32_t rtxc_task_state_word(TASK task) {
  Tcb* t = TaskOf(task);
  return t ? t->state : RTXC_STATE_INACTIVE;
}
void* rtxc_task_stack_base(TASK task) {
  Tcb* t = TaskOf(task);
  return t ? t->stackBase : nullptr;
}
size_t rtxc_task_stack_size(TASK task) {
  Tcb* t = TaskOf(task);
  return t ? t->stackSize : 0;
}

// --- Tasks -------------------------------------------------------------------

TASK KS_alloc_task(void) {
  return Service([]() -> TASK {
    for (size_t i = 1; i < gTables.taskRecords; ++i) {
      Tcb* t = &gTables.tasks[i];
      if (t->allocated) continue;
      *t = Tcb{};
      t->allocated = true;
      t->state = RTXC_STATE_INACTIVE;
      return static_cast<TASK>(i);
    }
    return 0;
  });
}

KSRC KS_deftask(TASK task, int priority, void* stack, size_t stackSize, void (*entry)(void)) {
  return Service([&]() -> KSRC {
    Tcb* t = task ? TaskOf(task) : nullptr;
    if (!t || !t->allocated || !(t->state & RTXC_STATE_INACTIVE)) return RC_BAD_ID;
    t->priority = priority;
    t->stackBase = stack;
    t->stackSize = stack ? stackSize : 0;
    t->entry = entry;
    // Painted so that the port can tell how much of the stack was used.
    auto* words = static_cast<uint64_t*>(stack);
    for (size_t i = 0; words && i < stackSize / sizeof(uint64_t); ++i) words[i] = kRtxcStackFill;
    return RC_GOOD;
  });
}

KSRC KS_deftask_arg(TASK task, void* argument) {
  return Service([&]() -> KSRC {
    Tcb* t = TaskOf(task);
    if (!t || !t->allocated) return RC_BAD_ID;
    t->argument = argument;
    return RC_GOOD;
  });
}

KSRC KS_deftask_fp(TASK task) {
  return Service([&]() -> KSRC {
    Tcb* t = TaskOf(task);
    if (!t || !t->allocated) return RC_BAD_ID;
    t->usesFp = true;
    return RC_GOOD;
  });
}

KSRC KS_execute(TASK task) {
  return Service([&]() -> KSRC {
    Tcb* t = task ? TaskOf(task) : nullptr;
    if (!t || !t->allocated || !(t->state & RTXC_STATE_INACTIVE) || !t->entry) return RC_BAD_ID;
    t->state &= ~RTXC_STATE_INACTIVE;
    if (t->state == RTXC_STATE_READY) {
      t->readySeq = ++gSeq;
      gNeedSchedule = true;
    }
    return RC_GOOD;
  });
}

KSRC KS_suspend(TASK task) {
  return Service([&]() -> KSRC {
    Tcb* t = TaskOf(task);
    if (!t || !t->allocated) return RC_BAD_ID;
    t->state |= RTXC_STATE_SUSPENDED;
    if (t == gCurrent) gNeedSchedule = true;
    return RC_GOOD;
  });
}

KSRC KS_resume(TASK task) {
  return Service([&]() -> KSRC {
    Tcb* t = task ? TaskOf(task) : nullptr;
    if (!t || !t->allocated) return RC_BAD_ID;
    if (!(t->state & RTXC_STATE_SUSPENDED)) return RC_GOOD;
    t->state &= ~RTXC_STATE_SUSPENDED;
    if (t->state == RTXC_STATE_READY) {
      t->readySeq = ++gSeq;
      gNeedSchedule = true;
    }
    return RC_GOOD;
  });
}

KSRC KS_terminate(TASK task) {
  return Service([&]() -> KSRC {
    Tcb* t = TaskOf(task);
    if (!t || !t->allocated || t == &gTables.tasks[0]) return RC_BAD_ID;
    ReleaseResourcesOf(t);
    if (t->wait == Wait::kMboxAck) MboxWithdraw(const_cast<rtxcmsg*>(static_cast<rtxcmsg const*>(t->waitPtr)));
    simcore::Context* context = t->context;
    *t = Tcb{};
    if (t == gCurrent) {
      t->context = context;
      gZombie = t;
      Schedule();  // never comes back
    } else if (context) {
      gCore->DestroyContext(context);
    }
    return RC_GOOD;
  });
}

TASK KS_inqtask(void) { return IdOf(gCurrent); }

void* KS_inqtask_arg(TASK task) {
  Tcb* t = TaskOf(task);
  return t ? t->argument : nullptr;
}

int KS_inqpriority(TASK task) {
  Tcb* t = TaskOf(task);
  return t && t->allocated ? t->priority : -1;
}

KSRC KS_defpriority(TASK task, int priority) {
  return Service([&]() -> KSRC {
    Tcb* t = TaskOf(task);
    if (!t || !t->allocated || t == &gTables.tasks[0]) return RC_BAD_ID;
    t->priority = priority;
    gNeedSchedule = true;
    return RC_GOOD;
  });
}

KSRC KS_delay(TASK task, TICKS ticks) {
  return Service([&]() -> KSRC {
    Tcb* t = TaskOf(task);
    if (!t || t != gCurrent) return RC_BAD_ID;  // a task delays only itself
    if (ticks <= 0) return RC_GOOD;
    t->state |= RTXC_STATE_DELAYED;
    Block(Wait::kDelay, 0, nullptr, nullptr, ticks);
    return RC_GOOD;
  });
}

void KS_yield(void) {
  Service([] {
    gCurrent->readySeq = ++gSeq;
    Tcb* next = MostUrgentReady();
    if (next && next != gCurrent) SwitchTo(next);
  });
}

// --- Semaphores --------------------------------------------------------------

KSRC KS_signal(SEMA sema) {
  return Service([&]() -> KSRC {
    if (!SemaOf(sema)) return RC_BAD_ID;
    Signal(sema);
    return RC_GOOD;
  });
}

KSRC KS_ISRsignal(SEMA sema) {
  if (!SemaOf(sema)) return RC_BAD_ID;
  Signal(sema);
  return RC_GOOD;
}

KSRC KS_waitt(SEMA sema, TICKS ticks) {
  return Service([&]() -> KSRC {
    Sema* s = SemaOf(sema);
    if (!s) return RC_BAD_ID;
    if (s->occurred) {
      s->occurred = false;
      return RC_GOOD;
    }
    if (ticks == 0) return RC_TIMEOUT;
    return Block(Wait::kSema, sema, nullptr, nullptr, ticks);
  });
}

KSRC KS_wait(SEMA sema) { return KS_waitt(sema, -1); }

SEMA KS_waitmt(SEMA const* list, TICKS ticks) {
  return Service([&]() -> SEMA {
    if (!list || !*list) return 0;
    for (SEMA const* p = list; *p; ++p) {
      Sema* s = SemaOf(*p);
      if (s && s->occurred) {
        s->occurred = false;
        return *p;
      }
    }
    if (ticks == 0) return 0;
    if (Block(Wait::kSemaList, 0, list, nullptr, ticks) != RC_GOOD) return 0;
    return gCurrent->woke;
  });
}

SEMA KS_waitm(SEMA const* list) { return KS_waitmt(list, -1); }

KSRC KS_pend(SEMA sema) {
  return Service([&]() -> KSRC {
    Sema* s = SemaOf(sema);
    if (!s) return RC_BAD_ID;
    s->occurred = false;
    return RC_GOOD;
  });
}

long KS_inqsema(SEMA sema) {
  Sema* s = SemaOf(sema);
  if (!s) return SEMA_PENDING;
  if (s->occurred) return SEMA_DONE;
  Tcb* t = FindWaiter([&](Tcb const* w) {
    return (w->wait == Wait::kSema && w->waitId == sema) ||
           (w->wait == Wait::kSemaList && Listed(static_cast<SEMA const*>(w->waitPtr), sema));
  });
  return t ? IdOf(t) : SEMA_PENDING;
}

// --- Tick and interrupt exit -------------------------------------------------

void KS_ISRtick(void) {
  ++gTicks;
  TimersTick();
  for (size_t i = 0; i < gTables.taskRecords; ++i) {
    Tcb* t = &gTables.tasks[i];
    if (!t->allocated || !(t->state & RTXC_STATE_WAITING) || !t->timed || t->deadline > gTicks) continue;
    if (t->wait == Wait::kDelay) {
      Wake(t, RC_GOOD);
    } else if (t->wait == Wait::kMboxAck) {
      auto* msg = const_cast<rtxcmsg*>(static_cast<rtxcmsg const*>(t->waitPtr));
      if (msg->state == kMsgQueued) {
        MboxWithdraw(msg);
        Wake(t, RC_TIMEOUT);
      } else {
        t->timed = false;  // the receiver has it: wait for its acknowledgement
      }
    } else {
      Wake(t, RC_TIMEOUT);
    }
  }
}

void* KS_ISRexit(void* frame, SEMA sema) {
  if (sema) Signal(sema);
  if (gNeedSchedule && !gIdling && gCurrent) Schedule();
  return frame;
}

uint64_t KS_inqtime(void) { return gTicks; }

uint64_t KS_inqcounter(void) { return gCore ? gCore->ReadCounter() : 0; }

}  // extern "C"
