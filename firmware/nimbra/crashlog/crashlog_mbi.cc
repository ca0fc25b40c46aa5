// The crashlog endpoint (endpoint 1): the host's buffer at every power-up,
// and the host's requests for a crash, a message log or a clear.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/crashlog.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/syslog.h"

#define NBRK_ASSERT_FILE "crashlog_mbi.c"

namespace {

constexpr uint64_t kLow56 = (uint64_t{1} << 56) - 1;
constexpr uint32_t kRemoteKind = 2;  // mapped at once

uint32_t g_mbi_index;
uint64_t g_mapping = NBRK_MC_INVALID_COOKIE;

nbrk_mbi_address Address() { return NBRK_MBI_ADDRESS(g_mbi_index, NBRK_EP_CRASHLOG); }

// Interrupt context: the host's requests; its buffer words go to the queue
// for the power thread.
bool Receive(void*, nbrk_mbi_message m) {
  switch (m & kLow56) {
    case NBRK_CRASHLOG_MSG_CRASH:
      _nbrk_crashlog_capture(NBRK_CRASH_HOST_CRASH, nullptr, "Message Log");
      _nbrk_arch_dead_loop("Message Log");
    case NBRK_CRASHLOG_MSG_LOG: _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "Message Log"); return true;
    case NBRK_CRASHLOG_MSG_CLEAR: _nbrk_crashlog_clear(); return true;
    default: return false;
  }
}

// Asks the host for a buffer and makes the one it gives the crash log's.
// Messages the receive handler left queued before the request (none of
// its own) are not the answer: they are dropped, each logged.
void TakeHostBuffer() {
  nbrk_mbi_message stale = 0;
  while (NBRK_mbi_endpoint_receive_msg(Address(), &stale, 0) == NBRK_ST_OK)
    _nbrk_syslog_printf("crashlog: host message 0x%llx dropped", static_cast<unsigned long long>(stale));
  nbrk_status_t status = NBRK_mbi_endpoint_send_msg(Address(), nbrk_mbi_buffer_word(0, NBRK_CRASHLOG_WANTED_BUFFER),
                                                    NBRK_MBI_WAIT_FOREVER);
  NBRK_ASSERT(status == NBRK_ST_OK);
  nbrk_mbi_message word = 0;
  status = NBRK_mbi_endpoint_receive_msg(Address(), &word, NBRK_MBI_WAIT_FOREVER);
  NBRK_ASSERT(status == NBRK_ST_OK);
  const uint64_t physical = nbrk_mbi_buffer_address(word);
  const uint64_t size = nbrk_mbi_buffer_size(word);
  uint64_t va = 0;
  status = NBRK_mc_register_remote(physical, size, &va, &g_mapping, kRemoteKind);
  NBRK_ASSERT(status == NBRK_ST_OK);
  status = NBRK_mc_assume(g_mapping);
  NBRK_ASSERT(status == NBRK_ST_OK);
  status = _nbrk_crashlog_set_buffer(reinterpret_cast<void*>(va), size, physical, g_mapping);
  NBRK_ASSERT(status == NBRK_ST_OK);
}

void PowerCallback(void*, uint32_t from, uint32_t to) {
  if (to == NBRK_POWER_RUNNING && (from <= 6 || from == NBRK_POWER_LOW)) {
    TakeHostBuffer();
  } else if ((to < NBRK_POWER_SLEEP_7 || to == NBRK_POWER_LOW) && g_mapping != NBRK_MC_INVALID_COOKIE) {
    _nbrk_crashlog_clear_buffer();
    NBRK_mc_unregister(g_mapping);
    g_mapping = NBRK_MC_INVALID_COOKIE;
  }
}

}  // namespace

nbrk_status_t _nbrk_crashlog_setup(uint32_t mbi_index) {
  g_mbi_index = mbi_index;
  g_mapping = NBRK_MC_INVALID_COOKIE;
  nbrk_status_t status = NBRK_crashlog_register_handler(NBRK_CRASHLOG_TAG_MEMORY_MAP, NBRK_CRASHLOG_MEMORY_MAP_VALUE,
                                                        &_nbrk_crashlog_memory_map, nullptr);
  NBRK_ASSERT(status == NBRK_ST_OK);
  status = NBRK_mbi_endpoint_attach(Address(), &Receive, nullptr);
  NBRK_ASSERT(status == NBRK_ST_OK);
  status = NBRK_power_register_callback(&PowerCallback, nullptr);
  NBRK_ASSERT(status == NBRK_ST_OK);
  return NBRK_ST_OK;
}
