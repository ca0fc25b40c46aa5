// The framework's kernel services on the Nimbra OS.
//
// The framework's runtime is written against one set of kernel services
// (rtxc/rtxc.h: tasks, binary semaphores with waits on several at once,
// resources used as nested locks, mailboxes of records sent by reference,
// queues over the caller's storage, timers, all named by small ids) and the
// port's sizing and task queries (yomble/rtxc/rtxc_port.h). The RTXC build
// takes them from the RTXC kernel; this build implements them over Nimbra:
//
// - a task is a Nimbra thread; the boot context, once the environment has
//   made it the thread "System Thread", is task 0 (the idle task of the
//   framework's view);
// - a semaphore is a Nimbra semaphore word of a table sized at start-up, so
//   the Nimbra semaphore registry holds them all from the start;
// - a resource is a Nimbra thread lock with the nesting count the
//   framework's locks need (Nimbra answers an owner that locks again with
//   NBRK_ST_ALREADY_OWNED);
// - mailboxes and queues are the framework's own records, woken through
//   Nimbra semaphores; a timer is a Nimbra software timer that signals its
//   semaphore from the timer interrupt;
// - a tick is one millisecond (1,000 microseconds of Nimbra time).
//
// Framework priorities are Nimbra priorities (a larger number is more
// urgent); the task pool's priorities outside Nimbra's 1 to 62 are mapped
// into it (YombleNimbraPriority).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "rtxc/rtxc.h"

// The Nimbra time of one framework tick.
inline constexpr uint64_t kYombleMicrosecondsPerTick = 1000;

// The Nimbra priority of a framework task priority, order kept: 1 to 40 as
// they are (every task of the encoder and of the framework's own); 41 to
// 127 four to a Nimbra step, so the neural accelerator's MAIN (64), its
// software-engine workers (60 to 88, four apart) and its program manager
// (100) keep their order, 46, 45 to 52 and 55; 128 and above 62; below 1, 1.
inline constexpr int kYombleDirectPriorities = 40;
uint8_t YombleNimbraPriority(int priority);

// Makes the calling boot context the thread `name` of `priority` (task 0)
// and readies the task table's first record for it. Runs once, first, in
// the image's main; false when Nimbra refuses.
bool YombleKernelAdoptBoot(char const* name, uint8_t priority);

// The Nimbra thread of a task, or null (an id that holds no running task).
nbrk_thread_t YombleTaskThread(TASK task);
// The task a Nimbra thread runs, or -1 when it is none of the framework's.
TASK YombleThreadTask(nbrk_thread_t thread);

// The Nimbra semaphore word behind a semaphore id (null for an id out of
// range): for code that waits with Nimbra's own calls.
nbrk_semaphore* YombleSemaphoreWord(SEMA sema);

// Counts of the tables the port made (tasks, semaphores, resources,
// mailboxes, queues, timers), for the start-up report.
struct sYombleKernelCounts {
  size_t tasks, semaphores, resources, mailboxes, queues, timers;
};
sYombleKernelCounts YombleKernelCounts();

// Forgets every table (a test's or a cold start's fresh kernel).
void YombleKernelReset();

// A block of the framework heap of `size` bytes on an `alignment` boundary
// (a multiple of 64 bytes), given back with _yombleFree; null when none.
void* YombleAlignedMalloc(size_t alignment, size_t size);
