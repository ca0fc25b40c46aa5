// Inside the kernel: records, the scheduler and the wait machinery shared by
// the services. Waiting tasks are not kept in per-object lists: a task
// records what it waits for, and a change of an object picks the most
// urgent task (earliest waiter among equals) waiting for it. Tables are a
// few hundred records, so a scan is cheap and there is no list to corrupt.
#pragma once

#include <cstdint>
#include <type_traits>

#include "rtxc/port.h"
#include "rtxc/rtxc.h"

namespace simcore {
class Context;
class Core;
}  // namespace simcore

namespace rtxc {

enum class Wait : uint8_t {
  kNone,
  kSema,
  kSemaList,
  kMboxReceive,
  kMboxAck,
  kQueuePut,
  kQueueGet,
  kResource,
  kDelay,
};

struct Tcb {
  uint32_t state;
  int32_t priority;
  void* stackBase;
  size_t stackSize;
  void (*entry)(void);
  void* argument;
  bool allocated;
  bool usesFp;
  simcore::Context* context;
  uint64_t readySeq;  // when it last became ready (first come, first served)
  // Waiting.
  Wait wait;
  long waitId;
  void const* waitPtr;  // the semaphore list, mailbox record or queue entry
  void* transfer;       // where a queue entry or a received record goes
  uint64_t waitSeq;
  bool timed;
  uint64_t deadline;
  KSRC result;
  SEMA woke;
};

struct Sema {
  bool occurred;
};

struct Mbox {
  rtxcmsg* head;
  SEMA arrival;
  int32_t count;
};

struct Queue {
  uint8_t* storage;
  size_t width;
  size_t depth;
  size_t count;
  size_t head;
  SEMA notEmpty;
  SEMA full;
};

struct Resource {
  bool defined;
  long ownerPlus1;  // 0 when free (task 0 can hold a resource too)
  uint32_t nesting;
};

struct Timer {
  bool allocated;
  bool active;
  TICKS remaining;
  TICKS period;
  SEMA sema;
};

// Mailbox record states (rtxcmsg::state).
enum : int32_t { kMsgIdle = 0, kMsgQueued = 1, kMsgReceived = 2, kMsgAcked = 3 };

struct Tables {
  Tcb* tasks;
  size_t taskRecords;
  Sema* semas;
  size_t semaRecords;
  Mbox* mboxes;
  size_t mboxRecords;
  Queue* queues;
  size_t queueRecords;
  Resource* resources;
  size_t resourceRecords;
  Timer* timers;
  size_t timerRecords;
};
extern Tables gTables;

// Record of id, or null for 0, out of range or no table.
Tcb* TaskOf(TASK id);  // 0 = the caller
Sema* SemaOf(SEMA id);
Mbox* MboxOf(MBOX id);
Queue* QueueOf(QUEUE id);
Resource* ResourceOf(RESOURCE id);
TASK IdOf(Tcb const* t);
Tcb* Current();
uint64_t Ticks();

// Blocks the caller for `what` (ticks < 0: no limit; 0 is handled by the
// callers) and returns the result its waker gave.
KSRC Block(Wait what, long id, void const* ptr, void* transfer, TICKS ticks);
// The most urgent task waiting for (what, id), or null.
Tcb* Waiter(Wait what, long id);
Tcb* WaiterFor(Wait what, void const* ptr);
void Wake(Tcb* t, KSRC result);
// Signals a semaphore: wakes its most urgent waiter or marks it occurred.
void Signal(SEMA id);
void ReleaseResourcesOf(Tcb* t);
// Withdraws a queued mailbox record (its sender timed out).
void MboxWithdraw(rtxcmsg* msg);
// One tick of the timers.
void TimersTick();

// Runs a service: from a task as a supervisor call, after which a task that
// the service made more urgent than the caller runs; from an interrupt
// handler (or before the kernel runs) directly, the switch then waiting for
// KS_ISRexit.
void RunService(void (*body)(void*), void* argument);
template <typename F>
auto Service(F const& f) -> decltype(f()) {
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    RunService([](void* p) { (*static_cast<F const*>(p))(); }, const_cast<F*>(&f));
  } else {
    struct Call {
      F const& f;
      R result;
    } call{f, R{}};
    RunService([](void* p) { auto* c = static_cast<Call*>(p); c->result = c->f(); }, &call);
    return call.result;
  }
}

}  // namespace rtxc
