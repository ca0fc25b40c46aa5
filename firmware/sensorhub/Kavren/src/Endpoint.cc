// Host endpoints (Kavren/Endpoint.h).
#include "Kavren/Endpoint.h"

#include <cstring>
#include <initializer_list>

#include "Kavren/EndpointAdapter.h"
#include "Kavren/KAVRENService.h"
#include "Kavren/packet.h"
#include "Kavren/profile.h"
#include "Kavren/psm.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "nimbra/services.h"

namespace {

// Moves packets between the host and the services over rings in shared memory. At connection, each
// listed endpoint is initialised, gets its service rows attached to its adapter and is then
// started; a mailbox endpoint negotiates its memory with the host by messages, while an interrupt
// endpoint must have been given its rings by configure() first. Incoming entries go from the run
// loop source through drainReceiveRing() to the adapter's receive(); outgoing ones come through
// enqueueReport(), which pushes them to the to-host ring, keeps them in the store or refuses them.
// The power state decides between these, so the order of state changes around sleep and wake
// matters.
SharedMemoryEndpoint* g_list;
const nbrk_endpoint_desc* g_mailbox;
kavren_endpoint_config* g_configs;
const kavren_subchannel_route* g_routes;

constexpr uint32_t kDefaultRing = 16384;

void RingInvalidate(void*, const void* at, uint64_t n) { NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(at), n); }
void RingClean(void*, const void* at, uint64_t n) { NBRK_cache_clean(reinterpret_cast<uintptr_t>(at), n); }
// The ring hooks cast the owner back to an endpoint, so the owner handed to kavren_ring_init has
// to be the endpoint itself, also for the store's historical ring.
void RingNotify(void* owner, uint32_t value) { static_cast<SharedMemoryEndpoint*>(owner)->doorbell(value); }
// Logs the endpoint's name first, since the abort text carries just the file and line.
void RingCorrupt(void* owner, const char* file, int line) {
  KAVREN_log(3, "SharedMemoryEndpoint", line, "%s: ring refused, corrupt at %s:%d",
             static_cast<SharedMemoryEndpoint*>(owner)->name(), file, line);
  NBRK_abort("ringbuffer abort at %s:%d", file, line);
}
void RingAbove(void* owner) {
  KAVREN_profile_event6(KAVREN_profiler_for_index(0), 0, 2, reinterpret_cast<uintptr_t>(owner) & 0xFFFFFFFF, 0, 0, 0,
                        0);
}

// A ring size from a sizing row or the loader: below one ring's control
// block and header, or not a whole number of cells, it gives no ring; it
// never exceeds what a ring message can carry.
uint32_t RingSize(uint32_t size) {
  // 192 = 3 x 64 is the smallest size accepted; 200 is above it but leaves 8 over after division
  // by 64 and gives 0. Callers treat 0 as "no ring".
  if (size < 192 || size % 64 != 0) return 0;
  return size > KAVREN_REGION_MAX ? static_cast<uint32_t>(KAVREN_REGION_MAX) : size;
}

void RingBarrier(void*) { _nbrk_arch_barrier(); }

}  // namespace

const kavren_ring_ops SharedMemoryEndpoint::kRingOps = {&RingInvalidate, &RingClean,   &RingNotify,
                                                        &RingBarrier,    &RingCorrupt, &RingAbove};

const kavren_ring_ops* KAVREN_endpoint_ring_ops() { return &SharedMemoryEndpoint::kRingOps; }

void KAVREN_set_endpoint_tables(const nbrk_endpoint_desc* mailbox, kavren_endpoint_config* configs,
                                const kavren_subchannel_route* routes) {
  g_mailbox = mailbox;
  g_configs = configs;
  g_routes = routes;
}

// Walks the table up to the row with a null name; kind and name must both match, so one name may
// have a row for each kind. Null when nothing matches, and init() then falls back to defaults.
kavren_endpoint_config* KAVREN_endpoint_config_for(const char* name, uint8_t kind) {
  for (kavren_endpoint_config* c = g_configs; c != nullptr && c->name != nullptr; ++c) {
    if (c->kind == kind && std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

SharedMemoryEndpoint::SharedMemoryEndpoint(const char* name, uint8_t kind, uint32_t flags, EndpointAdapter* client,
                                           EndpointStore* store)
    : name_(name), kind_(kind), flags_(flags), client_(client), store_(store) {
  // The adapter is bound before the endpoint is published below, so whoever finds it in the list
  // finds it complete.
  if (client_ != nullptr) client_->bind(this);
  SharedMemoryEndpoint* head = __atomic_load_n(&g_list, __ATOMIC_ACQUIRE);
  do {
    // A failed exchange reloads head, so next_ has to be set again on each try. New endpoints go
    // to the front: the list runs from the last constructed to the first.
    next_ = head;
  } while (!__atomic_compare_exchange_n(&g_list, &head, this, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}

SharedMemoryEndpoint* SharedMemoryEndpoint::list() { return g_list; }
void SharedMemoryEndpoint::resetList() { g_list = nullptr; }

void SharedMemoryEndpoint::init() { setState(KAVREN_EP_RUNNING); }

// Passes a real change of state on to the attached services through the adapter; repeating the
// current state tells them nothing.
void SharedMemoryEndpoint::setState(uint32_t state) {
  if (state == state_) return;
  state_ = state;
  // Translates the endpoint's states to the numbers the services receive: state 2 becomes 1, 3
  // stays 3 and 4 becomes 2, while 0 and 1 both become 0.
  static const uint32_t kMapped[5] = {0, 0, 1, 3, 2};
  if (client_ != nullptr && state <= 4) client_->power(kMapped[state]);
}

// Runs the loop until started_ is set. A mailbox endpoint sets it from its own event source, so
// the loop must be able to run that source meanwhile.
void SharedMemoryEndpoint::startAndWait(RunLoop* loop) {
  start(loop);
  RunLoop::runUntil(loop, &started_);
}

// The base endpoint has no way to wake the host; the mailbox endpoint overrides this.
void SharedMemoryEndpoint::wake(uint32_t) {}

// The room a push must leave free in the to-host ring. Replies may use the whole ring and ask for
// 0; reports leave the adapter's reply room, at most half the capacity, so that a flood of reports
// does not shut out answers.
uint32_t SharedMemoryEndpoint::reserveFor(uint32_t send_flags) const {
  if ((send_flags & KAVREN_SEND_REPLY) != 0 || client_ == nullptr) return 0;
  // A ring sized too small for the replies' room still carries reports.
  const uint32_t room = client_->replyRoom();
  return room < to_host_.capacity / 2 ? room : to_host_.capacity / 2;
}

bool SharedMemoryEndpoint::pushToHost(uint32_t connection, uint32_t extra, const kavren_iovec* buffers,
                                      uint32_t count, uint32_t reserve) {
  // The unlock below is tied to this result, so a lock that was not obtained is not released.
  const bool took = NBRK_lock_lock(&to_host_lock_) == NBRK_ST_OK;
  const bool ok = kavren_ring_push(&to_host_, connection, extra, buffers, count, reserve);
  if (took) NBRK_lock_unlock(&to_host_lock_);
  return ok;
}

// Returns 1 when the report was taken by a ring or the store and 0 when it was not. Order of
// choice: straight to the to-host ring, the historical ring, the store for the host's wake (kind
// 0), the store for the historical ring (kind 1), refusal.
uint32_t SharedMemoryEndpoint::enqueueReport(uint32_t connection, const kavren_iovec* buffers, uint32_t count,
                                             uint32_t send_flags, uint32_t wake_reason) {
  const bool storable = (send_flags & KAVREN_SEND_STORABLE) != 0;
  const bool historical = (send_flags & KAVREN_SEND_HISTORICAL) != 0;
  const bool has_ring = store_ != nullptr && store_->historical() && (flags_ & KAVREN_EP_HISTORICAL) != 0;
  // Besides the running state, three cases go straight to the ring: a report marked historical but
  // not storable (the form sendToHistorical() uses on replay), an endpoint that never stores, and
  // a storable historical report with no historical ring to take it.
  bool to_ring = state_ == KAVREN_EP_RUNNING || (historical && !storable) || (flags_ & KAVREN_EP_NEVER_STORE) != 0 ||
                 (storable && historical && !has_ring);
  if (to_ring) {
    if (pushToHost(connection, (send_flags & KAVREN_SEND_REPLY) != 0 ? KAVREN_RING_REPLY : 0, buffers, count,
                   reserveFor(send_flags))) {
      return 1;
    }
    // Logged once until the reader catches up again.
    if (!to_host_.full_reported) {
      to_host_.full_reported = true;
      KAVREN_log(1, "SharedMemoryEndpoint", 399, "%s: queue is full (%#x)", "enqueueReport", send_flags);
    }
    return 0;
  }
  // store_ cannot be null here: without a historical ring this combination was already sent to the
  // to-host ring above.
  if (storable && historical) return store_->store(this, 2, connection, buffers, count, send_flags, wake_reason);
  uint32_t kind = 0;
  bool wake_host = false;
  // Checked before the historical case, so a storable report that also wakes the host is kept as
  // kind 0 and is replayed to the to-host ring.
  if (store_ != nullptr && (flags_ & KAVREN_EP_STORE) != 0 &&
      (state_ == KAVREN_EP_WAKING || (flags_ & KAVREN_EP_WAKE_ON_STORE) != 0 || (send_flags & KAVREN_SEND_WAKE) != 0)) {
    // While the host is already waking, the report is stored without ringing again.
    wake_host = state_ != KAVREN_EP_WAKING;
  } else if (storable && has_ring) {
    kind = 1;
  } else {
    return 0;
  }
  // A store that refuses the entry has not taken the report: the sender
  // hears so, and the loss is logged once until a store is taken again.
  const uint32_t stored = store_->store(this, kind, connection, buffers, count, send_flags, wake_reason);
  if (stored == 0) {
    if (!queue_full_logged_) {
      queue_full_logged_ = true;
      KAVREN_log(1, "SharedMemoryEndpoint", 420, "%s: store is full (%#x)", name_, send_flags);
    }
    return 0;
  }
  queue_full_logged_ = false;
  // The wake comes after the entry is in the store, so a host that answers at once finds it there
  // to be replayed.
  if (wake_host) wake(wake_reason);
  return 1;
}

namespace {

struct DrainContext {
  EndpointAdapter* adapter;
};

void Deliver(void* context, uint32_t connection, const uint8_t* payload, uint32_t length, uint32_t extra) {
  auto* d = static_cast<DrainContext*>(context);
  if (d->adapter != nullptr) d->adapter->receive(connection, payload, length, extra);
}

}  // namespace

// A service a drained command reaches may wait on this run loop, which can
// run this endpoint's source again: that drain is only noted, and the
// outer one drains again, so no entry is handed out twice.
void SharedMemoryEndpoint::drainReceiveRing() {
  if (draining_) {
    drain_again_ = true;
    return;
  }
  draining_ = true;
  DrainContext context{client_};
  do {
    // Cleared before the drain, not after it: a nested call during the drain sets it again and so
    // forces another pass.
    drain_again_ = false;
    kavren_ring_drain(&to_firmware_, &Deliver, &context);
  } while (drain_again_);
  draining_ = false;
}

// ---- Mailbox endpoints -------------------------------------------------------

void MailboxSharedMemoryEndpoint::init() {
  const kavren_endpoint_config* c = KAVREN_endpoint_config_for(name_, kind_);
  percent_ = c != nullptr && c->percent != 0 ? c->percent : 50;
  to_host_size_ = RingSize(c != nullptr && c->to_host != 0 ? c->to_host : kDefaultRing);
  to_firmware_size_ = RingSize(c != nullptr && c->to_firmware != 0 ? c->to_firmware : kDefaultRing);
  historical_size_ = c != nullptr ? RingSize(c->historical) : 0;
  // The flag is dropped before the sum below, so total_, layOut() and enqueueReport() agree on
  // whether there is a historical ring.
  if (historical_size_ == 0) flags_ &= ~KAVREN_EP_HISTORICAL;
  // Added in 64 bits so that the limit check sees the true sum. With no configuration row this is
  // 16384 + 16384 = 32768 and no historical part.
  total_ = uint64_t{to_host_size_} + to_firmware_size_ + ((flags_ & KAVREN_EP_HISTORICAL) ? historical_size_ : 0);
  if (total_ > KAVREN_REGION_MAX) {
    // The region message carries size / 64 in 16 bits: the historical
    // ring gives way first.
    flags_ &= ~KAVREN_EP_HISTORICAL;
    total_ = uint64_t{to_host_size_} + to_firmware_size_;
  }
  setState(KAVREN_EP_RUNNING);
}

// Finds the endpoint's routing by name, hooks its messages to the run loop and begins the
// handshake. It returns before the rings exist; started_ tells when they do.
void MailboxSharedMemoryEndpoint::start(RunLoop* loop) {
  if (g_mailbox == nullptr) KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 104, 0);
  // The table ends at a row of capacity 0; reaching it means the board has no mailbox of this
  // name, which stops the image.
  const nbrk_endpoint_desc* row = g_mailbox;
  while (row->capacity != 0 && (row->name == nullptr || std::strcmp(row->name, name_) != 0)) ++row;
  if (row->capacity == 0) KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 115, 0);
  routing_ = NBRK_MBI_ADDRESS(0, row->endpoint);
  if (routing_ == 0) KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 118, 0);
  // A power client id is taken just for mailbox endpoints that store reports, as wake() is where
  // it is used.
  if (kind_ == KAVREN_ENDPOINT_MAILBOX && (flags_ & KAVREN_EP_STORE) != 0 && KAVREN_psm() != nullptr) {
    client_id_ = KAVREN_psm_next_client_id();
  }
  // The source is ready and enabled before the endpoint is attached, because OnMessage signals it
  // from the first message on.
  RunLoopEventSource::init(&source_, &Action, this);
  RunLoop::addEventSource(loop, &source_.base);
  RunLoopEventSource::enable(&source_, true);
  // Blocks this thread, with a log line for each try and no limit on tries, until the host has
  // enabled the endpoint.
  while (!NBRK_mbi_endpoint_host_enabled(routing_)) {
    KAVREN_log(1, "EndpointRunLoopEventSource", 41, "waiting for endpoint enable, _routing=%x", routing_);
    NBRK_scheduler_pause(1000000);
  }
  NBRK_mbi_endpoint_attach(routing_, &OnMessage, this);
  // Signalled once by hand: messages queued before the attach would otherwise wait for the next
  // one to arrive.
  RunLoopEventSource::signal(&source_);
  // Either the host opens with its ready message (step 1 waits for it), or this side sends the
  // hello now through step 0.
  if (flags_ & KAVREN_EP_WAIT_FOR_HOST) {
    handshake_ = 1;
  } else {
    handshake_ = 0;
    handshake(0, false);
  }
}

// Only signals; the message stays queued and processMessages() receives it on the run loop, where
// services may be called.
bool MailboxSharedMemoryEndpoint::OnMessage(void* endpoint, nbrk_mbi_message) {
  RunLoopEventSource::signal(&static_cast<MailboxSharedMemoryEndpoint*>(endpoint)->source_);
  return false;
}

uint32_t MailboxSharedMemoryEndpoint::Action(void* endpoint) {
  static_cast<MailboxSharedMemoryEndpoint*>(endpoint)->processMessages();
  return 0;
}

// Waits as long as it takes for room in the mailbox, so callers can rely on the order of their
// messages.
void MailboxSharedMemoryEndpoint::send(uint32_t type, uint64_t payload) {
  NBRK_mbi_endpoint_send_msg(routing_, KAVREN_MSG(type, payload), NBRK_MBI_WAIT_FOREVER);
}

void MailboxSharedMemoryEndpoint::doorbell(uint32_t value) { send(KAVREN_MSG_DOORBELL, value); }

// Acts only on a sleeping host; in any other state the call has no effect, so repeated wakes ring
// once.
void MailboxSharedMemoryEndpoint::wake(uint32_t reason) {
  if (state_ != KAVREN_EP_ASLEEP) return;
  // A reason kept in the upper 16 bits is moved down first: 0x190000 is sent as 25, while 16 is
  // sent as it is.
  send(KAVREN_MSG_DOORBELL, reason >= 0x10000 ? reason >> 16 : reason);
  // holds_power_ keeps the count balanced: one reference for a wake, given back when the host
  // reports awake. An id of 255 takes none.
  if (client_id_ != 255 && !holds_power_) {
    holds_power_ = true;
    netRefCount(client_id_, true);
  }
  setState(KAVREN_EP_WAKING);
}

// Receives without waiting until the mailbox is empty, as one signal may stand for several
// messages.
void MailboxSharedMemoryEndpoint::processMessages() {
  nbrk_mbi_message m;
  while (NBRK_mbi_endpoint_receive_msg(routing_, &m, 0) == NBRK_ST_OK) {
    switch (KAVREN_MSG_TYPE(m)) {
      case KAVREN_MSG_ENTRIES:
        drainReceiveRing();
        break;
      case KAVREN_MSG_AWAKE:
        // The stored reports are replayed while the state is still waking, before the
        // acknowledgement and before running, so they enter the ring ahead of reports that are
        // pushed directly once it is running. The arguments mean entries of all endpoints, with no
        // limit on their number.
        setState(KAVREN_EP_WAKING);
        if (store_ != nullptr) store_->sendToHistorical(nullptr, 0);
        send(KAVREN_MSG_AWAKE_ACK, 0);
        setState(KAVREN_EP_RUNNING);
        if (holds_power_) {
          holds_power_ = false;
          netRefCount(client_id_, false);
        }
        break;
      case KAVREN_MSG_ASLEEP:
        // The state leaves running before the acknowledgement goes out, so by the time the host
        // reads it, ordinary reports no longer go to the ring.
        setState(KAVREN_EP_SLEEPING);
        send(KAVREN_MSG_ASLEEP_ACK, 0);
        setState(KAVREN_EP_ASLEEP);
        break;
      case KAVREN_MSG_READY:
      case KAVREN_MSG_GRANT:
      case KAVREN_MSG_EXTRA_DONE:
        handshake(m, true);
        break;
      default:
        KAVREN_log(1, "MailboxSharedMemoryEndpoint", 376, "unexpected: msg=%016llx", static_cast<unsigned long long>(m));
        break;
    }
  }
}

// Hello, ready, region request, grant, mapping and layout, then optionally the extra exchange,
// then finish(). Steps that send return or go on; steps that wait return until called with a
// message. A handshake message of the wrong type for a waiting step stops the image.
void MailboxSharedMemoryEndpoint::handshake(uint64_t message, bool have_message) {
  for (;;) {
    switch (handshake_) {
      case 0:
        send(KAVREN_MSG_HELLO, 8);
        handshake_ = 1;
        return;
      case 1:
        if (!have_message) return;
        if (KAVREN_MSG_TYPE(message) != KAVREN_MSG_READY) KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 175, message);
        // One message serves one step: cleared here, it cannot also be taken as the answer to the
        // request about to be sent.
        have_message = false;
        handshake_ = 2;
        continue;
      case 2:
        send(KAVREN_MSG_REGION, KAVREN_REGION_WORD(0, total_));
        handshake_ = 3;
        return;
      case 3: {
        if (!have_message) return;
        if (KAVREN_MSG_TYPE(message) != KAVREN_MSG_GRANT) KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 208, message);
        have_message = false;
        // The grant's payload is the address of the host's region. It is mapped for total_ bytes,
        // the size asked for in step 2, and layOut() must stay inside that.
        host_address_ = KAVREN_MSG_PAYLOAD(message);
        const KavrenHostMemory* memory = KAVREN_host_memory();
        if (memory == nullptr) KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 219, host_address_);
        if (memory->map(host_address_, total_, &local_, &mapping_) != KAVREN_OK)
          KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 220, host_address_);
        if (local_ == nullptr) KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 224, host_address_);
        handshake_ = 5;
        continue;
      }
      case 5:
        layOut();
        if (flags_ & KAVREN_EP_EXTRA_STEP) {
          handshake_ = 6;
          continue;
        }
        handshake_ = 8;
        finish();
        return;
      case 6:
        send(KAVREN_MSG_EXTRA, 0);
        handshake_ = 7;
        return;
      case 7:
        if (!have_message) return;
        if (KAVREN_MSG_TYPE(message) != KAVREN_MSG_EXTRA_DONE)
          KAVREN_assert_fail("MailboxSharedMemoryEndpoint", 292, message);
        handshake_ = 8;
        finish();
        return;
      default:
        // Handshake messages after the handshake: ignored as any stray
        // message is.
        if (have_message)
          KAVREN_log(1, "MailboxSharedMemoryEndpoint", 376, "unexpected: msg=%016llx",
                     static_cast<unsigned long long>(message));
        return;
    }
  }
}

// Divides the region in the order historical, to-firmware, to-host, and tells the host each ring's
// offset and size. With sizes 8192, 16384 and 16384 the offsets are 0, 8192 and 24576, which uses
// up a total_ of 40960.
void MailboxSharedMemoryEndpoint::layOut() {
  const uint32_t cell = (flags_ & KAVREN_EP_CELL4) ? 4 : 64;
  const bool format6 = (flags_ & KAVREN_EP_FORMAT6) != 0;
  uint64_t offset = 0;
  if ((flags_ & KAVREN_EP_HISTORICAL) && store_ != nullptr) {
    store_->initRing(this, local_, historical_size_, cell, format6, percent_);
    // Each ring is initialised before its message is sent, so the host does not learn of a ring
    // whose control block is not written yet.
    send(KAVREN_MSG_HISTORICAL_RING, KAVREN_REGION_WORD(offset, historical_size_));
    offset += historical_size_;
  }
  if (to_firmware_size_ != 0) {
    kavren_ring_init(&to_firmware_, this, &kRingOps, local_ + offset, to_firmware_size_, true, cell, format6);
    send(KAVREN_MSG_TO_FW_RING, KAVREN_REGION_WORD(offset, to_firmware_size_));
    offset += to_firmware_size_;
  }
  if (to_host_size_ != 0) {
    kavren_ring_init(&to_host_, this, &kRingOps, local_ + offset, to_host_size_, true, cell, format6);
    to_host_.watermark = to_host_.capacity / 2;
    send(KAVREN_MSG_TO_HOST_RING, KAVREN_REGION_WORD(offset, to_host_size_));
  }
}

void MailboxSharedMemoryEndpoint::finish() {
  // Releases startAndWait(); the services then hear of the opening with all rings in place.
  started_ = 1;
  if (client_ != nullptr) client_->opened();
}

// ---- Interrupt endpoints ------------------------------------------------------

void InterruptSharedMemoryEndpoint::init() { setState(KAVREN_EP_RUNNING); }

namespace {

uint32_t Action(void* endpoint) {
  static_cast<SharedMemoryEndpoint*>(endpoint)->drainReceiveRing();
  return 0;
}

// Runs as the interrupt's handler, so it only signals; the draining is done on the run loop by
// Action.
void OnInterrupt(void* source) { RunLoopEventSource::signalWithTimestamp(static_cast<RunLoopEventSource*>(source)); }

// Copies the bytes because a descriptor field need not be aligned for a direct load.
uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Needs a successful configure() with at least one ring. There is no handshake, so the endpoint
// counts as started on return.
void InterruptSharedMemoryEndpoint::start(RunLoop* loop) {
  if (!interrupt_set_ || (to_host_.region == nullptr && to_firmware_.region == nullptr))
    KAVREN_assert_fail_message("InterruptSharedMemoryEndpoint", 140, "interrupt endpoint failed");
  RunLoopEventSource::init(&source_, &Action, this);
  RunLoop::addEventSource(loop, &source_.base);
  // The line is the host's choice: one the interrupt controller does not
  // have is refused there, and the endpoint cannot run.
  if (NBRK_interrupt_attach(interrupt_, &OnInterrupt, &source_) != NBRK_ST_OK)
    KAVREN_assert_fail_message("InterruptSharedMemoryEndpoint", 141, "interrupt endpoint failed");
  // Enabled last, once the handler and its event source can take the first interrupt.
  NBRK_interrupt_enable(interrupt_);
  started_ = 1;
  if (client_ != nullptr) client_->opened();
}

// This kind has no store: a report is refused with 0 unless the endpoint is running and has a
// to-host ring, and the wake reason is ignored.
uint32_t InterruptSharedMemoryEndpoint::enqueueReport(uint32_t connection, const kavren_iovec* buffers, uint32_t count,
                                                      uint32_t send_flags, uint32_t) {
  const bool took = NBRK_lock_lock(&lock_) == NBRK_ST_OK;
  uint32_t taken = 0;
  if (state_ == KAVREN_EP_RUNNING && to_host_.region != nullptr) {
    taken = kavren_ring_push(&to_host_, connection, (send_flags & KAVREN_SEND_REPLY) ? KAVREN_RING_REPLY : 0, buffers,
                             count, reserveFor(send_flags))
                ? 1
                : 0;
  }
  if (took) NBRK_lock_unlock(&lock_);
  return taken;
}

void InterruptSharedMemoryEndpoint::setPower(bool on) {
  if (on) {
    // Running is set last, so reports are accepted only after interrupts and the event source are
    // back on.
    setState(KAVREN_EP_WAKING);
    if (interrupt_set_) NBRK_interrupt_enable(interrupt_);
    RunLoopEventSource::enable(&source_, true);
    setState(KAVREN_EP_RUNNING);
  } else {
    // Leaving the running state comes first: enqueueReport() refuses from here on, before the
    // interrupt goes away.
    setState(KAVREN_EP_SLEEPING);
    if (interrupt_set_) NBRK_interrupt_disable(interrupt_);
    RunLoopEventSource::disable(&source_);
    setState(KAVREN_EP_ASLEEP);
  }
}

// Rings the peer with the offset and value from the descriptor; the ring's own value is not used.
// Without a callback nothing happens.
void InterruptSharedMemoryEndpoint::doorbell(uint32_t value) {
  (void)value;
  if (doorbell_callback_ != nullptr) doorbell_callback_(doorbell_context_, doorbell_offset_, doorbell_value_);
}

void InterruptSharedMemoryEndpoint::setDoorbell(void (*callback)(void*, uint64_t, uint32_t), void* context) {
  doorbell_callback_ = callback;
  doorbell_context_ = context;
}

// Takes the rings, doorbell and interrupt line from the host's descriptor, once. Everything is
// checked before anything is mapped, and a refusal leaves the endpoint unconfigured, so a later
// call may try again.
uint32_t InterruptSharedMemoryEndpoint::configure(const void* descriptor, uint64_t length) {
  // The exact length is what permits the fixed offsets below; the furthest read, at 64, ends at
  // byte 68.
  if (descriptor == nullptr || length != KAVREN_INTERRUPT_DESCRIPTOR) return KAVREN_BAD_ARGUMENT;
  const auto* d = static_cast<const uint8_t*>(descriptor);
  const uint64_t bell = U64(d + 8);
  const uint64_t to_host = U64(d + 24), to_firmware = U64(d + 56);
  const uint32_t to_host_size = U32(d + 32), to_firmware_size = U32(d + 64);
  // No rings asked for is a success that configures nothing; start() would still refuse such an
  // endpoint.
  if (to_host_size == 0 && to_firmware_size == 0) return KAVREN_OK;
  // The doorbell address must lie in the peer's doorbell page; only its offset within that page is
  // kept further down.
  if (bell / NBRK_MMU_PAGE != KAVREN_PEER_DOORBELL_PAGE / NBRK_MMU_PAGE) return KAVREN_BAD_ARGUMENT;
  // Unlike RingSize(), a size above the limit is refused here, not cut: the host chose it and
  // would go on using the full ring.
  for (uint32_t size : {to_host_size, to_firmware_size}) {
    if (size != 0 && (size < 192 || size % 64 != 0 || size > KAVREN_REGION_MAX)) return KAVREN_BAD_ARGUMENT;
  }
  if (interrupt_set_) {
    KAVREN_log(1, "InterruptSharedMemoryEndpoint", 112, "Interrupt already initialized!");
    return KAVREN_NOT_READY;
  }
  if (memory_set_) {
    KAVREN_log(1, "InterruptSharedMemoryEndpoint", 63, "Shared Memory already initialized!");
    return KAVREN_NOT_READY;
  }
  const KavrenHostMemory* memory = KAVREN_host_memory();
  uint8_t* host_local = nullptr;
  uint8_t* fw_local = nullptr;
  uint64_t host_mapping = 0, fw_mapping = 0;
  if (memory == nullptr) return KAVREN_NOT_MAPPED;
  if (to_host_size != 0 && memory->map(to_host, to_host_size, &host_local, &host_mapping) != KAVREN_OK)
    return KAVREN_NOT_MAPPED;
  if (to_firmware_size != 0 && memory->map(to_firmware, to_firmware_size, &fw_local, &fw_mapping) != KAVREN_OK) {
    // The first mapping is given back, as neither ring is kept when the second fails.
    if (host_mapping != 0) memory->unmap(host_mapping);
    return KAVREN_NOT_MAPPED;
  }
  if (to_host_size != 0) {
    kavren_ring_init(&to_host_, this, &kRingOps, host_local, to_host_size, true, 64, false);
    to_host_.watermark = to_host_.capacity / 2;
  }
  if (to_firmware_size != 0) kavren_ring_init(&to_firmware_, this, &kRingOps, fw_local, to_firmware_size, true, 64, false);
  memory_set_ = true;
  doorbell_offset_ = bell & (NBRK_MMU_PAGE - 1);
  doorbell_value_ = U32(d + 16);
  interrupt_ = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, U32(d + 52) & 0x3FF);  // a hardware line
  interrupt_set_ = true;
  return KAVREN_OK;
}

// ---- The connection phase --------------------------------------------------------

void KAVREN_connect_endpoints(RunLoop* loop) {
  for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::list(); e != nullptr; e = e->next()) e->init();
  uint32_t started = 0;
  kavren_service_entry** rows = KAVREN_started_list(&started);
  for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::list(); e != nullptr; e = e->next()) {
    // One matching route puts the endpoint entirely under the route table, which may give it
    // several services with their own subchannels. Without a route it serves the service of the
    // same name, under that row's id.
    bool routed = false;
    for (const kavren_subchannel_route* r = g_routes; r != nullptr && r->endpoint != nullptr; ++r)
      routed |= r->kind == e->kind() && std::strcmp(r->endpoint, e->name()) == 0;
    for (uint32_t i = 0; i < started; ++i) {
      kavren_service_entry* s = rows[i];
      if (s->flags & KAVREN_ROW_NO_ENDPOINT) continue;
      bool connect = false;
      uint32_t id = 0;
      if (routed) {
        // No null check is needed here: routed can be true only when g_routes was walked above.
        for (const kavren_subchannel_route* r = g_routes; r->endpoint != nullptr; ++r) {
          if (r->kind == e->kind() && std::strcmp(r->endpoint, e->name()) == 0 && std::strcmp(r->service, s->name) == 0) {
            connect = true;
            id = r->subchannel;
            break;
          }
        }
      } else if (std::strcmp(e->name(), s->name) == 0) {
        connect = true;
        id = s->id;
      }
      if (!connect || e->client() == nullptr) continue;
      e->client()->attach(s, id);
      KAVREN_service_call(s, KAVREN_OP_ENDPOINT_ATTACH, reinterpret_cast<uintptr_t>(e), e->kind(),
                          reinterpret_cast<uintptr_t>(e->name()), 0, nullptr);
    }
    // Its services are attached and informed, but starting it is left to someone else.
    if (e->flags() & KAVREN_EP_NOT_STARTED) continue;
    if (e->flags() & KAVREN_EP_START_NO_WAIT) {
      e->start(loop);
    } else {
      // Waiting here means that the next endpoint in the list is not attached or started until
      // this one is open.
      e->startAndWait(loop);
    }
  }
}
