// The framework's start-up on a Nimbra image.
//
// The image's kernel configuration names a main routine; that routine
// calls YombleNimbraMain with the image's settings. It sets the scheduler's
// time slice, reserves the Nimbra thread list and semaphore registry, makes
// the boot context the thread "System Thread" (priority 1), builds the
// platform environment (CPlatformEnvironment::Create: the kernel's tables
// and the framework's pools, the interrupt, IPI and shared-register
// managers, the host handshake with the IOP channels, the shared-memory
// manager, the logger on "TERMINAL" and the state-machine registry), spawns
// "MAIN", which runs the top constructor the image installed
// (YombleTopConstructorSet) and ends, and stays as the idle loop. No
// periodic kernel timer runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yomble/rtxc/boot_handshake.h"
#include "yomble/rtxc/environment.h"

class CMMU;

// The host handshake that lays out the channel table and creates the
// channel managers (under `parent`, their tasks at `priority`): the
// framework's is RealChannelCreateTarget (yomble/rtxc/boot_handshake.h).
using YombleHandshake = int (*)(CObject* parent, int priority, CMMU* mmu, unsigned long extraHeapWanted,
                                bool hostFlag, uint32_t* args, unsigned long capacity, sBootResult* out);

struct sYombleNimbraSetup {
  char const* platformName;  // the environment object's name
  uint64_t quantum;          // microseconds of time slice; 0 for none
  uint32_t threads;          // Nimbra thread-list slots reserved
  uint32_t semaphores;       // Nimbra semaphore-registry entries reserved
  // The framework's kernel tables and pools; null for the framework's
  // defaults.
  CEnvironment::sResourceConfiguration const* resources;
  int mainPriority;
  unsigned long mainStack;
  // The stack the task pool gives a task that asks for n bytes: n times
  // the factor, rounded up to a multiple of the granule (1 for none), on a
  // 4,096-byte boundary.
  unsigned long taskStackFactor, taskStackGranule;
  unsigned long bootArgCapacity;
  // The environment's options (CPlatformEnvironment::Create): ranges wired
  // on request, the wiring logger, the host flag of the handshake.
  bool pageWiring, mmuLogger, hostFlag;
  // The image's window of memory shared with the host: every address the
  // host hands over must lie in it.
  uint64_t sharedBase, sharedSize;
  // The handshake (null: the framework's), and the shared register and
  // word by which the host then says it is ready; the environment writes 0
  // there once the channels are matched.
  YombleHandshake handshake;
  unsigned readyRegister;
  uint32_t readyWord;
};

// What the host is told when CEnvironment::Suspend powers the core down;
// the host's next start resumes it.
inline constexpr char kYombleSuspendText[] = "powered down to suspend";
// What the host is told when CEnvironment::Shutdown halts the core for
// good.
inline constexpr char kYombleShutdownText[] = "shut down";

// The test image's settings (and a start for an image's own): quantum
// 10,000 us, 256 threads, 2,048 semaphores, MAIN at 64 with 1,024 bytes,
// task pool stacks of four times the request,
// the framework's handshake with its ready word in register 3.
sYombleNimbraSetup YombleNimbraDefaults();

// Runs the start-up above with `setup` on the boot context; never returns.
[[noreturn]] void YombleNimbraMain(sYombleNimbraSetup const& setup);

// The settings of the running image.
sYombleNimbraSetup const& YombleNimbraSettings();

// The task pool's stack size under `setup` for a request of `requested`
// bytes; 0 when it does not fit the address range.
size_t YombleNimbraTaskStackSize(sYombleNimbraSetup const& setup, size_t requested);
