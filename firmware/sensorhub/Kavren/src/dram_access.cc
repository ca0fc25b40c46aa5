// The host-memory window (dram_access.h).
#include "Kavren/dram_access.h"

#include "Kavren/hubutil.h"
#include "Kavren/psm.h"
#include "Kavren/service.h"
#include "nimbra/abort.h"

#define DRAM_FILE "DRAMAccess.cpp"

namespace {
const KavrenDramWindow* g_window;
nbrk_lock g_lock, g_inhibit_lock;
uint32_t g_users;
bool g_mapped;
uint32_t g_inhibit;
int g_host_in_16 = -1;  // not seen yet

void Map(bool on) {
  if (on == g_mapped) KAVREN_assert_fail(DRAM_FILE, 164, on);
  if (g_window != nullptr && g_window->physical != nullptr) {
    const uint64_t pa = g_window->physical();
    const uint64_t pages = DRAMAccess::pages(pa);
    const uint32_t st = on ? (g_window->map != nullptr ? g_window->map(pa & ~uint64_t{0xFFF}, pages) : 0)
                           : (g_window->unmap != nullptr ? g_window->unmap(pages) : 0);
    if (st != 0) KAVREN_assert_fail(DRAM_FILE, 186, st);
  }
  g_mapped = on;
}

// Sets or clears one bit of the inhibit word; the watchdog is off while
// any bit is set. Bit 0 is the host's state, kept in step with it: a bit
// already in the asked state is an assertion stop. Other bits are left
// as they are when already in that state.
void Inhibit(uint32_t bit, bool set) {
  KavrenLocked hold(&g_inhibit_lock);
  KavrenForceWakeLine* line = KAVREN_force_wake_line("DRAM");
  const bool host = bit == 1;
  if (set) {
    if ((g_inhibit & bit) != 0) {
      if (host) KAVREN_assert_fail(DRAM_FILE, 102, g_inhibit);
      return;
    }
    if (g_inhibit == 0 && line != nullptr && (KAVREN_force_wake_watchdog(line, false) & 0x80000000u) != 0)
      KAVREN_assert_fail(DRAM_FILE, 106, 0);
    g_inhibit |= bit;
  } else {
    if ((g_inhibit & bit) == 0) {
      if (host) KAVREN_assert_fail(DRAM_FILE, 92, g_inhibit);
      return;
    }
    g_inhibit &= ~bit;
    if (g_inhibit == 0 && line != nullptr && (KAVREN_force_wake_watchdog(line, true) & 0x80000000u) != 0)
      KAVREN_assert_fail(DRAM_FILE, 98, 0);
  }
}
}  // namespace

void DRAMAccess::setWindow(const KavrenDramWindow* window) { g_window = window; }

void DRAMAccess::reset() {
  g_window = nullptr;
  NBRK_lock_init(&g_lock);
  NBRK_lock_init(&g_inhibit_lock);
  g_users = 0;
  g_mapped = false;
  g_inhibit = 0;
  g_host_in_16 = -1;
}

uint64_t DRAMAccess::pages(uint64_t physical) {
  return ((physical & 0xFFF) + KAVREN_DRAM_WINDOW_BYTES + 4095) / 4096;
}

void DRAMAccess::acquire() {
  KavrenLocked hold(&g_lock);
  if (g_users++ == 0) Map(true);
}

void DRAMAccess::release() {
  KavrenLocked hold(&g_lock);
  if (g_users == 0) NBRK_abort("unbalanced refcount");
  if (--g_users == 0) Map(false);
}

uint32_t DRAMAccess::users() { return g_users; }
bool DRAMAccess::mapped() { return g_mapped; }
uint32_t DRAMAccess::inhibitWord() { return g_inhibit; }
void DRAMAccess::holdWatchdog(bool hold) { Inhibit(2, hold); }

void DRAMAccess::hostPowerChanged(void*, uint32_t, uint32_t to) {
  const int in_16 = to == 16 ? 1 : 0;
  if (in_16 == g_host_in_16) return;
  const bool was = g_host_in_16 == 1;
  g_host_in_16 = in_16;
  if (in_16 != 0) {
    acquire();
    if ((g_inhibit & 1) == 0) Inhibit(1, true);
  } else if (was) {
    release();
    if ((g_inhibit & 1) != 0) Inhibit(1, false);
  }
}
