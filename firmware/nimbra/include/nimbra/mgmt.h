// The management endpoint (endpoint 0) and power states.
//
// The host greets the image, starts its endpoints, pings it and moves it
// between power states through 64-bit management messages whose bits
// 55..52 are the type. Power transitions run on the power thread "power",
// which calls the power callbacks that subsystems register.
#pragma once

#include <cstdint>

#include "nimbra/mbi.h"
#include "nimbra/status.h"
#include "nimbra/thread.h"
#include "nimbra/workloop.h"

using nbrk_mgmt_message = uint64_t;

enum : uint32_t {
  NBRK_MGMT_HELLO = 1,
  NBRK_MGMT_HELLO_REPLY = 2,
  NBRK_MGMT_PING = 3,
  NBRK_MGMT_PING_REPLY = 4,
  NBRK_MGMT_ENDPOINT = 5,
  NBRK_MGMT_IOP_POWER = 6,
  NBRK_MGMT_IOP_POWER_ACK = 7,
  NBRK_MGMT_BITMAP = 8,
  NBRK_MGMT_KEEP_AWAKE = 10,
  NBRK_MGMT_AP_POWER = 11,
};

inline constexpr uint64_t NBRK_MGMT_HELLO_VERSIONS = 0x000a0003;  // lowest 3, highest 10
inline constexpr uint32_t NBRK_MGMT_VERSION = 10;

constexpr uint32_t NBRK_MGMT_TYPE(nbrk_mgmt_message m) { return static_cast<uint32_t>(m >> 52) & 0xF; }
constexpr nbrk_mgmt_message NBRK_MGMT_MAKE(uint32_t type, uint64_t bits) {
  return uint64_t{type & 0xF} << 52 | (bits & ((uint64_t{1} << 52) - 1));
}

// Power states, higher is more awake.
enum : uint32_t {
  NBRK_POWER_OFF = 1,
  NBRK_POWER_SLEEP_3 = 3,
  NBRK_POWER_SLEEP_4 = 4,
  NBRK_POWER_SLEEP_7 = 7,
  NBRK_POWER_SLEEP_8 = 8,
  NBRK_POWER_IDLE = 9,
  NBRK_POWER_LOW = 10,
  NBRK_POWER_RUNNING = 16,
};

// Wire code to state; 0 for a code that names no state.
uint32_t _nbrk_power_state_from_wire(uint32_t wire_code);
// The code acknowledging a state; 0 for states without one.
uint32_t _nbrk_power_wire_from_state(uint32_t state);
// Whether a state keeps the processor's context: those above idle do, those
// below do not; idle (9) does when `retention` is asked for and the core has it.
bool _nbrk_power_state_retains_context(uint32_t state, bool retention);

// Management record states.
enum : uint32_t {
  NBRK_MGMT_DOWN = 1,
  NBRK_MGMT_HELLO_SENT = 2,
  NBRK_MGMT_HELLO_ACCEPTED = 3,
  NBRK_MGMT_ENDPOINTS_STARTED = 4,
  NBRK_MGMT_REFUSED = 4096,
};

struct management_endpoint {
  uint32_t state;
  uint32_t mbi_index;
  uint32_t address;
  uint32_t last_hello_reply;
  uint32_t host_value;  // 20 bits
  uint32_t last_power_state;
  nbrk_event_source source;
  uint32_t services_ready;
};

// The endpoint work loop of the system endpoints ("nbrk_ep_work").
extern nbrk_workloop _nbrk_ep_workloop;

nbrk_status_t _nbrk_mgmt_setup(uint32_t mbi_index);
management_endpoint* _nbrk_mgmt_endpoint();
void NBRK_mgmt_wait_for_services();

// Power.
using nbrk_power_callback_fn = void (*)(void* argument, uint32_t from, uint32_t to);
struct nbrk_power_callback {
  nbrk_power_callback_fn function;
  void* argument;
  uint32_t last_state;
};

struct nbrk_power_record {
  uint32_t keep_awake;
  nbrk_lock lock;
  uint32_t current;
  uint32_t target;
  uint32_t entering;
  nbrk_power_callback* callbacks;
  uint32_t callback_count;
  uint32_t callback_capacity;
  uint32_t ap_acknowledged;
  uint32_t ap_requested;
  nbrk_thread_t thread;
  uint32_t idle_entries;  // times the image idled (state 9) and woke again
  bool retention;         // the core keeps its context in retention
};

extern nbrk_power_record _nbrk_power;

nbrk_status_t NBRK_power_enable(uint32_t drop);
nbrk_status_t NBRK_power_register_callback(nbrk_power_callback_fn function, void* argument);
// Called with (old, new) AP power state before the image acknowledges the
// host's new state (NBRK_ST_NO_SPACE beyond four).
nbrk_status_t NBRK_power_register_ap_callback(nbrk_power_callback_fn function, void* argument);
void NBRK_power_keep_awake(bool take);
// Wakes the power thread (a new target or AP request, a keep-awake change).
void _nbrk_power_wake(bool raise);
nbrk_status_t NBRK_platform_ack_local_power_state(uint32_t state);
nbrk_status_t NBRK_platform_ack_remote_power_state(uint32_t state);
uint32_t NBRK_platform_hibernate(uint32_t state);
uint32_t NBRK_platform_resume(uint32_t state);

// The wrapper's start-up, once per boot (NBRK_ST_ALREADY after): the mailbox
// devices, instance 0 from the table, the work thread, the system endpoints.
nbrk_status_t _nbrk_wrapper_start(const nbrk_endpoint_desc* table);
// The set-up the start-up calls for a system endpoint of the table that a
// subsystem outside the kernel core provides (the crash log, syslog, I/O
// reporting); it registers itself before the start-up. Cold boot clears them.
using nbrk_endpoint_setup_fn = nbrk_status_t (*)(uint32_t mbi_index);
void _nbrk_wrapper_set_endpoint_setup(uint32_t endpoint, nbrk_endpoint_setup_fn setup);
void _nbrk_wrapper_setups_reset();
void _nbrk_mgmt_reset();
void _nbrk_power_reset();
