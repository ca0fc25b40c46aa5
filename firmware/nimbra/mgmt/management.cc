// The management endpoint: hello, endpoint start and stop, ping, and the
// power requests of the host.
#include "nimbra/abort.h"
#include "nimbra/heap.h"
#include "nimbra/mgmt.h"

// Host messages enter through Receive in interrupt context, which settles the simple ones and
// signals the work loop, where Process handles the rest. Both work on one record whose state
// climbs from hello sent through hello accepted to endpoints started. PowerCallback starts that
// climb on the power thread and blocks until Process has finished it. The record also holds a
// second gate, services_ready, which opens when the image acknowledges the host's running state.
#define NBRK_ASSERT_FILE "management.c"

namespace {

// Its address is the wait object for state changes; the address of services_ready inside it is a
// separate one.
management_endpoint g_record;
bool g_ready;

constexpr nbrk_mbi_address Address(uint32_t endpoint) { return NBRK_MBI_ADDRESS(0, endpoint); }

// Never returns, so the cases that end in it need no break. A ping reply with payload 1 stops the
// image with "MGMT msg=0x40000000000001 st=80000003".
[[noreturn]] void Malformed(nbrk_mgmt_message m, nbrk_status_t status) {
  NBRK_abort("MGMT msg=0x%llx st=%x\n", static_cast<unsigned long long>(m), status);
}

// Any failed send stops the image, a full queue included; the two power acknowledgements below
// retry on that instead.
void Send(nbrk_mgmt_message m) {
  const nbrk_status_t status = NBRK_mbi_endpoint_send_msg(Address(NBRK_EP_MANAGEMENT), m, NBRK_MBI_WAIT_FOREVER);
  if (status != NBRK_ST_OK) Malformed(m, status);
}

// The host's requests that only change flags, counts and targets are taken
// here, in the receive interrupt; the rest go to the work loop.
bool Receive(void*, nbrk_mbi_message m) {
  const uint32_t low = static_cast<uint32_t>(m);
  switch (NBRK_MGMT_TYPE(m)) {
    case NBRK_MGMT_ENDPOINT: {
      // Eleven bits of address: 0x406 is endpoint 6 of interface 4.
      const auto address = static_cast<nbrk_mbi_address>((m >> 32) & 0x7FF);
      if (low != 1 && low != 2) Malformed(m, NBRK_ST_BAD_ARGUMENT);
      const nbrk_status_t status = low == 2 ? _nbrk_mbi_endpoint_start(address) : _nbrk_mbi_endpoint_stop(address);
      if (status != NBRK_ST_OK) Malformed(m, status);
      return true;
    }
    case NBRK_MGMT_IOP_POWER: {
      // A code that names no state is malformed; there is no state 0.
      const uint32_t state = _nbrk_power_state_from_wire(low);
      if (state == 0) Malformed(m, NBRK_ST_BAD_ARGUMENT);
      // Compared with the target, not the current state: repeating a pending request neither wakes
      // the power thread nor earns a second acknowledgement.
      if (state != _nbrk_power.target) {
        _nbrk_power.target = state;
        _nbrk_power_wake(false);
      }
      return true;
    }
    // Zero takes a reference, any other value drops one; the count stops at zero.
    case NBRK_MGMT_KEEP_AWAKE: NBRK_power_keep_awake(low == 0); return true;
    case NBRK_MGMT_AP_POWER: {
      const uint32_t state = _nbrk_power_state_from_wire(low);
      if (state == 0) Malformed(m, NBRK_ST_BAD_ARGUMENT);
      // Unlike the image's own power request, a repeat is fatal: 32 sent twice gives "Invalid AP
      // power: 16".
      if (state == _nbrk_power.ap_requested) NBRK_abort("Invalid AP power: %d\n", static_cast<int>(state));
      _nbrk_power.ap_requested = state;
      // Raises the power thread as well, since it may have dropped to priority 0 and would
      // otherwise wait behind every other thread.
      _nbrk_power_wake(true);
      return true;
    }
    case 0:
    case NBRK_MGMT_IOP_POWER_ACK:
    case 15: return true;
    // Returning false leaves the message for Process to fetch.
    default: NBRK_workloop_signal_event_source(&g_record.source); return false;
  }
}

// Runs on the endpoint work loop and reads with a zero timeout until nothing is left, so messages
// that piled up are handled in one run.
uint32_t Process(void*) {
  nbrk_mbi_message m;
  while (NBRK_mbi_endpoint_receive_msg(Address(NBRK_EP_MANAGEMENT), &m, 0) == NBRK_ST_OK) {
    const uint32_t low = static_cast<uint32_t>(m);
    switch (NBRK_MGMT_TYPE(m)) {
      case NBRK_MGMT_HELLO_REPLY: {
        g_record.last_hello_reply = low;
        // The upper half is the version the host chose: 0x000A0077 selects 10.
        if (((low >> 16) & 0xFFFF) != NBRK_MGMT_VERSION) {
          g_record.state = NBRK_MGMT_REFUSED;
          _nbrk_thread_wakeup(&g_record);
          Malformed(m, NBRK_ST_NOT_SUPPORTED);
        }
        g_record.state = NBRK_MGMT_HELLO_ACCEPTED;
        g_record.host_value = static_cast<uint32_t>(m >> 32) & 0xFFFFF;
        Send(NBRK_MGMT_MAKE(NBRK_MGMT_BITMAP, _nbrk_mbi_instance(g_record.mbi_index)->endpoint_bitmap));
        // A thread waiting for ENDPOINTS_STARTED also wakes here, finds the state short of it and
        // waits again.
        _nbrk_thread_wakeup(&g_record);
        break;
      }
      case NBRK_MGMT_PING: Send(NBRK_MGMT_MAKE(NBRK_MGMT_PING_REPLY, low)); break;
      case NBRK_MGMT_BITMAP: {
        nbrk_mbi_instance* in = _nbrk_mbi_instance(g_record.mbi_index);
        if (in == nullptr) Malformed(m, NBRK_ST_ABSENT);
        // Through the start routine, so that senders blocked on those
        // endpoints wake; bit 0, the management endpoint, is not the host's.
        for (uint32_t n = 1; n < 52; ++n) {
          // Bits without an endpoint are ignored, not fatal: 0x5F starts 1, 2, 3, 4 and 6, while a
          // bit 40 does nothing.
          if ((m >> n & 1) != 0 && n <= in->highest_endpoint && in->endpoints[n] != nullptr)
            _nbrk_mbi_endpoint_start(NBRK_MBI_ADDRESS(g_record.mbi_index, n));
        }
        // Set after the starts, so the power thread released by it finds the endpoints usable.
        g_record.state = NBRK_MGMT_ENDPOINTS_STARTED;
        _nbrk_thread_wakeup(&g_record);
        break;
      }
      case NBRK_MGMT_PING_REPLY: Malformed(m, NBRK_ST_UNKNOWN_OPERATION);
      default: Malformed(m, NBRK_ST_NOT_SUPPORTED);
    }
  }
  return 0;
}

// The wait object is set before the second look at the state; a change between the first look and
// the wait would otherwise be missed and the thread could sleep on.
void WaitForState(uint32_t state) {
  while (__atomic_load_n(&g_record.state, __ATOMIC_ACQUIRE) != state) {
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&g_record));
    if (__atomic_load_n(&g_record.state, __ATOMIC_ACQUIRE) == state) {
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, 0);
      break;
    }
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
  }
}

// Called with the power lock held. Going up, it holds back the later callbacks and the running
// acknowledgement until the host completes the handshake.
void PowerCallback(void*, uint32_t from, uint32_t to) {
  if (from == to) return;
  if (to == NBRK_POWER_RUNNING) {
    nbrk_status_t status = _nbrk_mbi_enable(g_record.mbi_index, 0);
    NBRK_ASSERT(NBRK_ST_OK == status);
    status = _nbrk_mbi_enable(g_record.mbi_index, 1);
    NBRK_ASSERT(NBRK_ST_OK == status);
    status = _nbrk_mbi_endpoint_start(Address(NBRK_EP_MANAGEMENT));
    NBRK_ASSERT(NBRK_ST_OK == status);
    // False after idle, which leaves the state alone, so waking from idle sends no new hello.
    if (g_record.state != NBRK_MGMT_ENDPOINTS_STARTED) {
      NBRK_dev_control(&_nbrk_mbi_instance(g_record.mbi_index)->inbox->dev, NBRK_MBOX_CTRL_DRAIN, 0, nullptr);
      // Stored before the send; stored after it, it could overwrite the state set by a quick
      // reply.
      g_record.state = NBRK_MGMT_HELLO_SENT;
      Send(NBRK_MGMT_MAKE(NBRK_MGMT_HELLO, NBRK_MGMT_HELLO_VERSIONS));
      WaitForState(NBRK_MGMT_ENDPOINTS_STARTED);
    }
    g_record.last_power_state = to;
    return;
  }
  if (from != NBRK_POWER_RUNNING || to >= NBRK_POWER_RUNNING) return;
  g_record.services_ready = 0;
  g_record.last_power_state = to;
  // Idle (9) ends here with its endpoints running; low power (10) and the sleep states go on, so
  // the next rise to running needs a fresh handshake.
  if (to >= NBRK_POWER_IDLE && to != NBRK_POWER_LOW) return;
  g_record.state = NBRK_MGMT_DOWN;
  g_record.last_hello_reply = 0;
  g_record.host_value = 0;
  nbrk_mbi_instance* in = _nbrk_mbi_instance(g_record.mbi_index);
  _nbrk_mbi_stop_all(in);
  // The management endpoint stays able to send, so that the image's
  // acknowledgement of this state still reaches the host.
  _nbrk_mbi_endpoint_start(Address(NBRK_EP_MANAGEMENT));
  if (to == NBRK_POWER_SLEEP_7 || to == NBRK_POWER_SLEEP_8) _nbrk_mbi_endpoint_start(Address(NBRK_EP_CRASHLOG));
}

}  // namespace

void _nbrk_mgmt_reset() {
  g_record = management_endpoint{};
  g_ready = false;
}

management_endpoint* _nbrk_mgmt_endpoint() { return g_ready ? &g_record : nullptr; }

// The event source joins the work loop before Receive is attached, because Receive signals it. The
// ready flag comes last, so nobody is handed a half-built record.
nbrk_status_t _nbrk_mgmt_setup(uint32_t mbi_index) {
  g_record = management_endpoint{};
  g_record.state = NBRK_MGMT_DOWN;
  g_record.mbi_index = mbi_index;
  g_record.last_power_state = NBRK_POWER_OFF;
  NBRK_event_source_init(&g_record.source, &Process, nullptr);
  nbrk_status_t status = NBRK_workloop_add_event_source(&_nbrk_ep_workloop, &g_record.source);
  NBRK_ASSERT(NBRK_ST_OK == status);
  status = NBRK_mbi_endpoint_attach(Address(NBRK_EP_MANAGEMENT), &Receive, nullptr);
  NBRK_ASSERT(NBRK_ST_OK == status);
  status = NBRK_power_register_callback(&PowerCallback, nullptr);
  NBRK_ASSERT(NBRK_ST_OK == status);
  g_ready = true;
  return NBRK_ST_OK;
}

// Returns at once if the services are ready; otherwise it waits as WaitForState does, on its own
// object.
void NBRK_mgmt_wait_for_services() {
  while (__atomic_load_n(&g_record.services_ready, __ATOMIC_ACQUIRE) != 1) {
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&g_record.services_ready));
    if (__atomic_load_n(&g_record.services_ready, __ATOMIC_ACQUIRE) == 1) {
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, 0);
      break;
    }
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
  }
}

// Waiters are released only after the send, so the acknowledgement is queued before the services
// start talking.
nbrk_status_t NBRK_platform_ack_remote_power_state(uint32_t state) {
  if (!g_ready) return NBRK_ST_ABSENT;
  const nbrk_mgmt_message m = NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, _nbrk_power_wire_from_state(state));
  nbrk_status_t status;
  do {
    status = NBRK_mbi_endpoint_send_msg(Address(NBRK_EP_MANAGEMENT), m, NBRK_MBI_WAIT_FOREVER);
  } while (status == NBRK_ST_FULL);
  if (state == NBRK_POWER_RUNNING) {
    __atomic_store_n(&g_record.services_ready, 1, __ATOMIC_RELEASE);
    _nbrk_thread_wakeup(&g_record.services_ready);
  }
  return status;
}

nbrk_status_t NBRK_platform_ack_local_power_state(uint32_t state) {
  if (!g_ready) return NBRK_ST_ABSENT;
  const nbrk_mgmt_message m = NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, _nbrk_power_wire_from_state(state));
  // Powering down calls this with interrupts masked, where the thread must not block; a full queue
  // is then polled by the loop.
  const uint32_t timeout = state == NBRK_POWER_RUNNING ? NBRK_MBI_WAIT_FOREVER : 0;
  nbrk_status_t status;
  do {
    status = NBRK_mbi_endpoint_send_msg(Address(NBRK_EP_MANAGEMENT), m, timeout);
  } while (status == NBRK_ST_FULL);
  return status;
}
