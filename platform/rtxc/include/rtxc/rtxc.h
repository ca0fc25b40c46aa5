// Services of the RTXC real-time kernel, as the framework and the camera
// firmware call them. Objects are small integer ids (0 = none, which also
// ends wait lists); timers are handles. Time-outs count kernel ticks.
//
// The kernel runs on the simulated core (simcore): each task is one of its
// contexts, one runs at a time, and a service call from a task is a
// supervisor call. Interrupt handlers may only signal semaphores
// (KS_ISRsignal); the switch to a task they made ready happens when the
// interrupt leaves through KS_ISRexit.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef long TASK;
typedef long SEMA;
typedef long MBOX;
typedef long QUEUE;
typedef long RESOURCE;
typedef long TICKS;
typedef int KSRC;
struct _clkblk;

// Service results.
enum : KSRC {
  RC_GOOD = 0,
  RC_BUSY = 1,         // resource held by another task (KS_lock)
  RC_QUEUE_FULL = 2,   // KS_enqueue without waiting
  RC_QUEUE_EMPTY = 3,  // KS_dequeue without waiting
  RC_NO_MESSAGE = 4,
  RC_TIMEOUT = 5,
  RC_BAD_ID = 6,       // an id that is 0, out of range or not defined
  RC_NOT_OWNER = 7,    // KS_unlock by a task that does not hold the resource
};

// Semaphore states (KS_inqsema): not occurred and nobody waiting, occurred,
// or (> 0) the id of the waiting task.
enum : long { SEMA_PENDING = -1, SEMA_DONE = 0 };

// Queue conditions a semaphore can be attached to.
enum : int { QNE = 1, QF = 2 };

// The 32-byte kernel header at the start of every mailbox record. The
// record is sent by reference: the receiver writes its reply into the
// sender's record before it acknowledges.
struct rtxcmsg {
  rtxcmsg* link;
  TASK task;  // sender
  SEMA ack;   // signalled by KS_ack (0: none)
  int32_t priority;
  int32_t state;  // kernel bookkeeping
};
static_assert(sizeof(rtxcmsg) == 32, "mailbox header");

// Tasks. KS_alloc_task returns 0 when none is left. A task runs once made
// ready with KS_execute; an entry that returns ends its task.
TASK KS_alloc_task(void);
KSRC KS_deftask(TASK task, int priority, void* stack, size_t stackSize, void (*entry)(void));
KSRC KS_deftask_arg(TASK task, void* argument);
KSRC KS_deftask_fp(TASK task);  // the task uses the floating-point unit
KSRC KS_execute(TASK task);
KSRC KS_suspend(TASK task);  // 0 = the caller
KSRC KS_resume(TASK task);
KSRC KS_terminate(TASK task);  // 0 = the caller (does not return)
TASK KS_inqtask(void);           // 0 in the idle task (the boot context)
void* KS_inqtask_arg(TASK task); // 0 = the caller
int KS_inqpriority(TASK task);   // 0 = the caller; -1 for an unknown task
KSRC KS_defpriority(TASK task, int priority);
KSRC KS_delay(TASK task, TICKS ticks);  // 0 = the caller
void KS_yield(void);

// Semaphores (binary: signals merge until consumed).
KSRC KS_signal(SEMA sema);
KSRC KS_ISRsignal(SEMA sema);
KSRC KS_wait(SEMA sema);
KSRC KS_waitt(SEMA sema, TICKS ticks);  // RC_GOOD or RC_TIMEOUT
// Waits for any semaphore of a 0-terminated list and returns the one that
// occurred, consuming only that one (list order when several have);
// 0 on time-out or for an empty list.
SEMA KS_waitm(SEMA const* list);
SEMA KS_waitmt(SEMA const* list, TICKS ticks);
KSRC KS_pend(SEMA sema);  // back to not occurred
long KS_inqsema(SEMA sema);

// Mailboxes. KS_send queues the record and returns; KS_sendw waits until the
// receiver acknowledges; KS_sendt waits at most `ticks`, and a record still
// queued when the time is up is withdrawn (RC_TIMEOUT). A record the
// receiver has already taken stays the receiver's: the sender then waits
// for its acknowledgement, since the receiver writes into the record.
// Records of equal priority keep their order; a smaller priority goes first.
KSRC KS_send(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack);
KSRC KS_sendw(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack);
KSRC KS_sendt(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack, TICKS ticks);
rtxcmsg* KS_receive(MBOX mbox);  // null when empty
rtxcmsg* KS_receivew(MBOX mbox);
rtxcmsg* KS_receivet(MBOX mbox, TICKS ticks);
KSRC KS_ack(rtxcmsg* msg);
KSRC KS_defmboxsema(MBOX mbox, SEMA sema);  // signalled per arrival; 0 detaches
int KS_inqmbox(MBOX mbox);                  // records queued

// Queues of fixed-width entries over the caller's storage.
KSRC KS_defqueue(QUEUE queue, size_t width, size_t depth, void* storage);
KSRC KS_enqueue(QUEUE queue, void const* entry);
KSRC KS_enqueuew(QUEUE queue, void const* entry);
KSRC KS_enqueuet(QUEUE queue, void const* entry, TICKS ticks);
KSRC KS_dequeue(QUEUE queue, void* entry);
KSRC KS_dequeuew(QUEUE queue, void* entry);
KSRC KS_dequeuet(QUEUE queue, void* entry, TICKS ticks);
int KS_inqqueue(QUEUE queue);  // entries queued; -1 for an unknown queue
// QNE: signalled on every put, and again on a get that leaves entries.
// QF: signalled when a put fills the queue. Sema 0 detaches.
KSRC KS_defqsema(QUEUE queue, SEMA sema, int condition);

// Resources used as locks. The holder may lock again; each lock needs its
// unlock.
KSRC KS_defres(RESOURCE res, int option);
KSRC KS_lock(RESOURCE res);  // RC_GOOD, or RC_BUSY without waiting
KSRC KS_lockw(RESOURCE res);
KSRC KS_unlock(RESOURCE res);
TASK KS_inqres(RESOURCE res);  // holder, 0 when free

// Timers. Period 0 is a one-shot.
_clkblk* KS_alloc_timer(void);
void KS_free_timer(_clkblk* timer);
KSRC KS_start_timer(_clkblk* timer, TICKS ticks, TICKS period, SEMA sema);
KSRC KS_restart_timer(_clkblk* timer, TICKS ticks, TICKS period);
KSRC KS_stop_timer(_clkblk* timer);

// Interrupt side: the tick entry (from the tick interrupt), and the exit
// every interrupt leaves through. KS_ISRexit returns the frame to resume.
void KS_ISRtick(void);
void* KS_ISRexit(void* frame, SEMA sema);
uint64_t KS_inqtime(void);  // ticks since the kernel started
// The processor's free-running system counter (its generic timer, 24 MHz).
uint64_t KS_inqcounter(void);

// Interrupt nesting count; non-zero while an interrupt handler runs.
extern int isrcnt;
}
