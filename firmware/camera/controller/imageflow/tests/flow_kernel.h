// The kernel's tables a flow graph of four channels needs on the ISP rig:
// each channel's statistics filter takes a task, nine signals with their
// semaphores and a timer; the frame history and the algorithm control
// take a semaphore for each of their inputs, the algorithm control and the
// video and still flows a task and a mailbox each (the flows a signal, and
// each channel's base register shadow two); the capture's
// stand-in streams with the dummy sensor's core (a task, a timer, a
// signal) and a task of its own; the focus, the two exposure and the two
// white-balance filters take a task and a mailbox each; each capture pair's
// camera takes its signals and two timers. Every input of a filter with a
// task takes a semaphore.
#pragma once

#include "kernel_pools.h"

namespace camera::testing {

inline yomble::testing::KernelCounts FlowKernelCounts() {
  yomble::testing::KernelCounts c;
  c.queues = 1200;
  c.semaphores = 2048;
  c.mailboxes = 64;
  c.signals = 320;
  c.tasks = 72;
  c.timers = 32;
  c.resources = 32;
  return c;
}

}  // namespace camera::testing
