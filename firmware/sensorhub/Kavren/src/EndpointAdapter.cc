// The endpoint adapter and the endpoint store (Kavren/EndpointAdapter.h).
#include "Kavren/EndpointAdapter.h"

#include <cstring>

#include "Kavren/Endpoint.h"
#include "Kavren/KAVRENService.h"
#include "Kavren/profile.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"

namespace {

// Connects endpoints to services: packets from the host are split up and handed to the service
// behind their connection, and reports and replies are wrapped in headers and queued on the
// endpoint. Each connection has one request record, busy from the moment a command is passed to
// its handler until the completion callback sends the answer. The second half is a byte store,
// shared by all EndpointStore objects and guarded by one lock, that keeps reports while the host
// sleeps. Entries are linked by offset, replayed oldest first, and their space is reused only once
// the store is empty.
const KavrenRemoteMemory* g_remote;

// Packet fields are read by copy, as a packet starts wherever the one before it ended.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The sequence and time are the caller's; reply() passes time 0 and puts the time in its packet
// header instead.
kavren_buffer_header BufferHeader(uint16_t sequence, uint64_t timestamp) {
  kavren_buffer_header h{};
  h.version = KAVREN_PACKET_VERSION;
  h.sequence = sequence;
  h.timestamp = timestamp;
  return h;
}

}  // namespace

void KAVREN_set_remote_memory(const KavrenRemoteMemory* memory) { g_remote = memory; }

kavren_connection* EndpointAdapter::find(uint32_t id) {
  for (uint8_t i = 0; i < count_; ++i) {
    if (connections_[i].id == id) return &connections_[i];
  }
  return nullptr;
}

// Both the row and the id must be new to this adapter: find() looks up by id and Connection() by
// row, and a duplicate would make one of them pick the wrong entry.
void EndpointAdapter::attach(kavren_service_entry* row, uint32_t connection) {
  if (count_ >= capacity_) KAVREN_assert_fail("EndpointAdapter", 33, count_);
  for (uint8_t i = 0; i < count_; ++i) {
    if (connections_[i].row == row || connections_[i].id == connection) NBRK_abort("bad endpoint connection");
  }
  kavren_connection& c = connections_[count_++];
  // Clears the whole slot, so the request starts out not busy and without mappings.
  c = kavren_connection{};
  c.id = connection;
  c.row = row;
  c.request.adapter = this;
  c.request.connection = connection;
}

void EndpointAdapter::opened() {
  for (uint8_t i = 0; i < count_; ++i)
    KAVREN_service_call(connections_[i].row, KAVREN_OP_ENDPOINT_OPENED, reinterpret_cast<uintptr_t>(endpoint_), 0, 0, 0,
                        endpoint_);
}

void EndpointAdapter::power(uint32_t state) {
  for (uint8_t i = 0; i < count_; ++i)
    KAVREN_service_call(connections_[i].row, KAVREN_OP_ENDPOINT_POWER, reinterpret_cast<uintptr_t>(endpoint_), state, 0,
                        0, endpoint_);
}

// A buffer is one buffer header followed by packets back to back. An unknown connection, a short
// buffer or another version stops the image; a packet that claims more than is left merely ends
// the walk.
void EndpointAdapter::receive(uint32_t connection, const uint8_t* buffer, uint32_t length, uint32_t extra) {
  kavren_connection* c = find(connection);
  if (c == nullptr) KAVREN_assert_fail("EndpointAdapter", 99, connection);
  if (length < KAVREN_MIN_HOST_BUFFER) KAVREN_assert_fail("EndpointAdapter", 103, length);
  if (buffer[0] != KAVREN_PACKET_VERSION) NBRK_abort("Cannot handle version=%d", buffer[0]);
  uint64_t at = sizeof(kavren_buffer_header);
  // The subtraction is unsigned. The minimum length checked above keeps it from wrapping at the
  // start, so that minimum must not drop below the buffer header's size; the payload check keeps
  // it so on later rounds.
  while (length - at >= sizeof(kavren_packet_header)) {
    const uint8_t* packet = buffer + at;
    const uint64_t payload = U32(packet);
    // The declared payload must lie inside the buffer (64-bit sum).
    if (payload > length - at - sizeof(kavren_packet_header)) break;
    const uint32_t total = static_cast<uint32_t>(sizeof(kavren_packet_header) + payload);
    // The kind is the upper half of byte 5. Unknown kinds are stepped over by their length.
    switch (packet[5] >> 4) {
      case KAVREN_KIND_COMMAND:
        command(c, packet, total);
        break;
      case KAVREN_KIND_HOST_BUFFERS:
        hostBuffers(c, packet, total);
        break;
      case KAVREN_KIND_CONTROL:
        KAVREN_service_call(c->row, KAVREN_OP_HOST_CONTROL, reinterpret_cast<uintptr_t>(packet), extra, 0, 0, endpoint_);
        break;
      case KAVREN_KIND_DATA:
      case KAVREN_KIND_DATA4:
        KAVREN_service_call(c->row, KAVREN_OP_HOST_DATA, reinterpret_cast<uintptr_t>(packet), extra, 0, 0, endpoint_);
        break;
      default:
        break;
    }
    at += total;
  }
}

// A command for a connection whose command is still outstanding would
// re-arm the live record: it is answered busy, the record untouched. An
// operation only the image itself issues, or a command without the u32
// before its input, is refused as a bad argument; one for a service with
// no handler is answered not found. Each gets its answer: the host waits
// for it.
void EndpointAdapter::command(kavren_connection* c, const uint8_t* packet, uint32_t length) {
  const kavren_packet_header* h = reinterpret_cast<const kavren_packet_header*>(packet);
  uint16_t tag;
  std::memcpy(&tag, packet + 8, 2);
  // A command is the packet header, a u32 and then the input: with 12 bytes after the u32 the
  // handler gets an input length of 12, and with none it gets 0.
  if (length < sizeof(kavren_packet_header) + 4) return reply(c->id, h->type, tag, KAVREN_BAD_ARGUMENT, nullptr, 0);
  if (c->request.busy) return reply(c->id, h->type, tag, KAVREN_BUSY, nullptr, 0);
  if (KAVREN_op_internal(h->type)) return reply(c->id, h->type, tag, KAVREN_BAD_ARGUMENT, nullptr, 0);
  if (c->row->handler == nullptr) return reply(c->id, h->type, tag, KAVREN_NOT_FOUND, nullptr, 0);
  kavren_request& r = c->request;
  r.completion = kavren_completion{};
  r.completion.callback = &EndpointAdapter::sendResponse;
  r.completion.context = &r;
  r.completion.operation = h->type;
  r.type = h->type;
  r.tag = tag;
  r.kind = KAVREN_KIND_COMMAND;
  r.connection = c->id;
  // Set before the handler runs, because a handler may complete at once. sendResponse() then
  // clears it, and setting it afterwards would leave the connection busy for good.
  r.busy = true;
  const uint8_t* input = packet + sizeof(kavren_packet_header) + 4;
  const uint32_t input_length = length - static_cast<uint32_t>(sizeof(kavren_packet_header)) - 4;
  c->row->handler(c->row->object, reinterpret_cast<uintptr_t>(input), input_length, 0, 0, &r.completion, endpoint_);
}

// Like command(), but input and output lie in host memory, given by physical address and size. The
// buffers are mapped only after all refusals are past, so a refused packet leaves no mapping
// behind.
void EndpointAdapter::hostBuffers(kavren_connection* c, const uint8_t* packet, uint32_t length) {
  const kavren_packet_header* h = reinterpret_cast<const kavren_packet_header*>(packet);
  uint16_t tag;
  std::memcpy(&tag, packet + 8, 2);
  if (length < KAVREN_K3_BYTES) return reply(c->id, h->type, tag, KAVREN_BAD_ARGUMENT, nullptr, 0);
  if (c->request.busy) return reply(c->id, h->type, tag, KAVREN_BUSY, nullptr, 0);
  if (KAVREN_op_internal(h->type)) return reply(c->id, h->type, tag, KAVREN_BAD_ARGUMENT, nullptr, 0);
  if (c->row->handler == nullptr) return reply(c->id, h->type, tag, KAVREN_NOT_FOUND, nullptr, 0);
  kavren_request& r = c->request;
  const uint64_t output_pa = U64(packet + KAVREN_K3_OUTPUT_PA), input_pa = U64(packet + KAVREN_K3_INPUT_PA);
  const uint32_t output_size = U32(packet + KAVREN_K3_OUTPUT_SIZE), input_size = U32(packet + KAVREN_K3_INPUT_SIZE);
  uint8_t* input = nullptr;
  uint8_t* output = nullptr;
  // 0 stands for "not mapped"; hostBuffersDone() releases only what is nonzero.
  r.input_mapping = r.output_mapping = 0;
  if (input_size != 0) {
    // Without a remote memory the status counts as a failure, and a failed mapping stops the
    // image.
    const uint32_t st = g_remote != nullptr ? g_remote->map(input_pa, input_size, &input, &r.input_mapping) : 1;
    if (st != 0) KAVREN_assert_fail("EndpointAdapter", 196, st);
  }
  if (output_size != 0) {
    const uint32_t st = g_remote != nullptr ? g_remote->map(output_pa, output_size, &output, &r.output_mapping) : 1;
    if (st != 0) KAVREN_assert_fail("EndpointAdapter", 209, st);
  }
  r.completion = kavren_completion{};
  r.completion.callback = &EndpointAdapter::hostBuffersDone;
  r.completion.context = &r;
  r.completion.operation = h->type;
  // Kept in the request, not on the stack: the handler receives its address and may complete after
  // this function has returned.
  r.output_size = output_size;
  // 0 marks a request without output, for which hostBuffersDone() reports no address or length.
  r.output_physical = output_size != 0 ? output_pa : 0;
  r.type = h->type;
  r.tag = tag;
  r.kind = KAVREN_KIND_HOST_BUFFERS;
  r.connection = c->id;
  r.busy = true;
  c->row->handler(c->row->object, reinterpret_cast<uintptr_t>(input), input_size, reinterpret_cast<uintptr_t>(output),
                  output_size != 0 ? reinterpret_cast<uintptr_t>(&r.output_size) : 0, &r.completion, endpoint_);
}

// Releases the mappings and answers with 24 bytes: the output's physical address at 0 and the
// number of bytes written at 16, the rest zero. On failure, or with no output, all of them are
// zero.
void EndpointAdapter::hostBuffersDone(void* context, kavren_completion* completion, uint32_t status,
                                      const kavren_iovec* buffers, uint32_t count) {
  auto* r = static_cast<kavren_request*>(context);
  uint8_t payload[24] = {};
  if (status == KAVREN_OK && r->output_physical != 0) {
    uint64_t bytes = KAVREN_iovec_total(buffers, count);
    // Cut to the output size: completion buffers of 300 bytes for an output of 256 are reported as
    // 256.
    if (bytes > r->output_size) bytes = r->output_size;
    const uint32_t written = static_cast<uint32_t>(bytes);
    std::memcpy(payload, &r->output_physical, 8);
    std::memcpy(payload + 16, &written, 4);
  }
  // Both mappings are released before the reply is queued, since the reply tells the host that its
  // buffers are its own again.
  if (r->input_mapping != 0 && g_remote->release(r->input_mapping, false) != 0)
    KAVREN_assert_fail("EndpointAdapter", 278, r->input_mapping);
  if (r->output_mapping != 0 && g_remote->release(r->output_mapping, true) != 0)
    KAVREN_assert_fail("EndpointAdapter", 287, r->output_mapping);
  r->input_mapping = r->output_mapping = 0;
  const kavren_iovec one{payload, sizeof payload};
  sendResponse(context, completion, status, &one, 1);
}

void EndpointAdapter::sendResponse(void* context, kavren_completion*, uint32_t status, const kavren_iovec* buffers,
                                   uint32_t count) {
  auto* r = static_cast<kavren_request*>(context);
  // Cleared before the reply goes out, so the host's next command, sent as soon as it sees the
  // answer, does not find the record busy.
  r->busy = false;
  r->adapter->reply(r->connection, r->type, r->tag, status, buffers, count);
}

// Builds one ring entry: buffer header, packet header with status, then the caller's buffers, cut
// to KAVREN_REPLY_ROOM bytes and to the number of buffers an entry can hold.
void EndpointAdapter::reply(uint32_t connection, uint16_t type, uint16_t tag, uint32_t status,
                            const kavren_iovec* buffers, uint32_t count) {
  const kavren_buffer_header b = BufferHeader(nextSequence(), 0);
  struct __attribute__((packed)) {
    kavren_packet_header h;
    uint32_t status;
  } head{};
  head.h.version = KAVREN_PACKET_VERSION;
  head.h.kind = KAVREN_KIND_CONTROL << 4;
  // Bit 0x80 marks the answer to a request: type 0x10 is answered as 0x90, under the same tag.
  head.h.type = static_cast<uint16_t>(type | 0x80);
  head.h.tag = tag;
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(head.h.timestamp, &now, 8);
  head.status = status;
  // The entry points at head, so the length filled in further down still goes out with it.
  kavren_iovec out[KAVREN_RING_MAX_BUFFERS] = {{&b, sizeof b}, {&head, sizeof head}};
  uint32_t n = 2;
  uint64_t left = KAVREN_REPLY_ROOM;
  for (uint32_t i = 0; i < count && left != 0 && n < KAVREN_RING_MAX_BUFFERS; ++i) {
    // Empty buffers are passed over so they do not use up one of the entry's places.
    if (buffers[i].length == 0) continue;
    const uint64_t take = buffers[i].length < left ? buffers[i].length : left;
    out[n++] = {buffers[i].base, take};
    left -= take;
  }
  // The length counts what goes out: a reply of more buffers than a ring
  // entry holds is cut, and its header says so.
  head.h.length = static_cast<uint32_t>(4 + (KAVREN_REPLY_ROOM - left));
  if (endpoint_ == nullptr || endpoint_->enqueueReport(connection, out, n, KAVREN_SEND_REPLY, 0) == 0)
    KAVREN_log(1, "EndpointAdapter", 378, "%s: queue is full (%#x)", "_sendResponse", 0);
}

// Sends a report whose first buffer begins with its own packet header. Returns what the endpoint
// answers, 0 meaning not taken.
uint32_t EndpointAdapter::send(kavren_service_entry* row, uint32_t wake_reason, uint32_t flags,
                               const kavren_iovec* buffers, uint32_t count) {
  // One of the entry's places is needed for the buffer header, hence the limit of one less than
  // the maximum.
  if (endpoint_ == nullptr || count == 0 || count > KAVREN_RING_MAX_BUFFERS - 1) return 0;
  const kavren_buffer_header b = BufferHeader(nextSequence(), KAVREN_get_current_timestamp());
  kavren_iovec out[KAVREN_RING_MAX_BUFFERS];
  out[0] = {&b, sizeof b};
  for (uint32_t i = 0; i < count; ++i) out[i + 1] = buffers[i];
  // The report's own header, with bit 15 of its flags when it wakes the
  // host.
  kavren_packet_header h{};
  // Marking applies when the host is not running and the first buffer holds the whole header;
  // otherwise the report goes out unmarked.
  if ((flags & KAVREN_SEND_WAKE) != 0 && endpoint_->state() != KAVREN_EP_RUNNING &&
      buffers[0].length >= sizeof(kavren_packet_header)) {
    // The header is copied to h so that bit 15 can be set without writing to the caller's buffer.
    // split[0] points at h, which is filled in below.
    kavren_iovec split[2] = {{&h, sizeof h},
                             {static_cast<const uint8_t*>(buffers[0].base) + sizeof h, buffers[0].length - sizeof h}};
    // The marked header takes a buffer of its own: a report that then no
    // longer fits a ring entry is refused rather than sent without its
    // last buffer.
    if (split[1].length != 0 && count + 2 > KAVREN_RING_MAX_BUFFERS) return 0;
    KAVREN_profile_event6(KAVREN_profiler_for_index(0), 0, 3, wake_reason, 0, 0, 0, 0);
    std::memcpy(&h, buffers[0].base, sizeof h);
    h.flags |= 0x8000;
    out[1] = split[0];
    uint32_t n = 2;
    if (split[1].length != 0) out[n++] = split[1];
    // A first buffer longer than the header now takes two places: three buffers plus the buffer
    // header make five.
    for (uint32_t i = 1; i < count && n < KAVREN_RING_MAX_BUFFERS; ++i) out[n++] = buffers[i];
    return endpoint_->enqueueReport(Connection(row), out, n, flags, wake_reason);
  }
  return endpoint_->enqueueReport(Connection(row), out, count + 1, flags, wake_reason);
}

uint32_t EndpointAdapter::replyRoom() const {
  // The largest reply: its ring entry's header, the buffer header, the
  // status sub-packet and the whole reply room.
  constexpr uint32_t kReplyEntry = KAVREN_RING_HEADER + sizeof(kavren_buffer_header) + sizeof(kavren_packet_header) +
                                   4 + KAVREN_REPLY_ROOM;
  // One largest reply for each connection, matching the one request record each has.
  // SharedMemoryEndpoint::reserveFor() keeps this much free of reports.
  return count_ * kReplyEntry;
}

uint32_t EndpointAdapter::Connection(kavren_service_entry* row) const {
  // With a single connection the row is not compared, so any sender uses that id. With several, an
  // unknown row gets 0.
  if (count_ == 1) return connections_[0].id;
  for (uint8_t i = 0; i < count_; ++i) {
    if (connections_[i].row == row) return connections_[i].id;
  }
  return 0;
}

// Returns the 1 or 0 of send(), whereas the waking variant below turns it into a status code;
// callers must not mix the two up.
uint32_t KAVREN_endpoint_send(SharedMemoryEndpoint* endpoint, kavren_service_entry* row, const kavren_iovec* buffers,
                              uint32_t count) {
  if (endpoint == nullptr || endpoint->client() == nullptr) return 0;
  return endpoint->client()->send(row, 16, 0, buffers, count);
}

uint32_t KAVREN_endpoint_send_wake(SharedMemoryEndpoint* endpoint, kavren_service_entry* row, uint32_t wake_reason,
                                   const kavren_iovec* buffers, uint32_t count) {
  if (endpoint == nullptr || endpoint->client() == nullptr) return KAVREN_ERROR;
  return endpoint->client()->send(row, wake_reason, KAVREN_SEND_WAKE, buffers, count) != 0 ? KAVREN_OK : KAVREN_ERROR;
}

// ---- The store ------------------------------------------------------------------

namespace {

// The header in front of each stored payload. next and previous are 16-bit offsets into g_store,
// so the store's size has to stay within their range. It is packed because entries start at
// multiples of 4 while the pointer has 8 bytes.
struct __attribute__((packed)) StoredEntry {
  SharedMemoryEndpoint* endpoint;
  uint16_t next;
  uint16_t previous;
  // Kind 1 with 100 bytes gives 0x4000 | 112 = 0x4070. The low 14 bits limit a payload to 0x3FFF -
  // 12 = 16371 bytes.
  uint16_t word;  // kind << 14 | (payload + 12)
  uint16_t pad;
  uint32_t connection;
  uint32_t flags;
  uint32_t wake_reason;
};
static_assert(sizeof(StoredEntry) == KAVREN_STORE_ENTRY_HEADER);

alignas(8) uint8_t g_store[KAVREN_STORE_BYTES];
// Means something only while g_last is not KAVREN_STORE_NONE; g_last is the test for an empty
// list.
uint16_t g_head;
uint16_t g_last = KAVREN_STORE_NONE;
// Grows with each entry and returns to 0 only when the last one has left, so gaps left by replayed
// entries are not refilled.
uint32_t g_fill;  // next free offset
uint32_t g_count;
nbrk_lock g_store_lock;
constexpr uint8_t kThreshold = 75;
void (*g_flush_hook)();

StoredEntry* At(uint16_t offset) { return reinterpret_cast<StoredEntry*>(g_store + offset); }

}  // namespace

void EndpointStore::setFlushHook(void (*hook)()) { g_flush_hook = hook; }
uint32_t EndpointStore::used() { return g_fill; }
uint32_t EndpointStore::entries() { return g_count; }
// Also resets the lock, so nobody may hold it or be working in the store at this moment.
void EndpointStore::reset() {
  g_head = 0;
  g_last = KAVREN_STORE_NONE;
  g_fill = 0;
  g_count = 0;
  g_store_lock = 0;
}

// Lays the historical ring over the given memory, with the endpoint as the owner its hooks call
// back. A store not made for history stops the image.
void EndpointStore::initRing(SharedMemoryEndpoint* endpoint, void* memory, uint64_t size, uint32_t cell, bool format6,
                             uint8_t percent) {
  if (!historical_) NBRK_abort("not supported");
  kavren_ring_init(&ring_, endpoint, KAVREN_endpoint_ring_ops(), memory, size, true, cell, format6);
  // Multiplied in 64 bits before dividing: 50 percent of a capacity of 8192 is 4096.
  ring_.watermark = static_cast<uint32_t>(uint64_t{percent} * ring_.capacity / 100);
  ring_.batch = -1;
}

uint32_t EndpointStore::pushHistorical(uint32_t connection, const kavren_iovec* buffers, uint32_t count) {
  if (!historical_) NBRK_abort("not supported");
  // Before initRing() there is no ring, and the entry counts as refused.
  if (ring_.region == nullptr) return 0;
  return kavren_ring_push(&ring_, connection, KAVREN_RING_HISTORICAL, buffers, count) ? 1 : 0;
}

// Appends a copy of the report at the end of the store, whole or not at all: 0 means nothing was
// changed. Kind 2 on a historical store skips the store and goes directly to the ring.
uint32_t EndpointStore::store(SharedMemoryEndpoint* endpoint, uint32_t kind, uint32_t connection,
                              const kavren_iovec* buffers, uint32_t count, uint32_t flags, uint32_t wake_reason) {
  if (kind == 2 && historical_) return pushHistorical(connection, buffers, count);
  const uint64_t payload = KAVREN_iovec_total(buffers, count);
  // Rounded up to a multiple of 4: 10 bytes of payload with the 28-byte header take 40.
  const uint64_t bytes = (payload + KAVREN_STORE_ENTRY_HEADER + 3) / 4 * 4;
  const bool took = NBRK_lock_lock(&g_store_lock) == NBRK_ST_OK;
  // Checked before the narrowing casts below: the length must fit in 14 bits, and header and
  // payload must fit in what is left.
  if (payload + 12 > 0x3FFF || g_fill + bytes > KAVREN_STORE_BYTES) {
    if (took) NBRK_lock_unlock(&g_store_lock);
    return 0;
  }
  const uint16_t offset = static_cast<uint16_t>(g_fill);
  StoredEntry* e = At(offset);
  e->endpoint = endpoint;
  e->next = KAVREN_STORE_NONE;
  e->previous = g_last;
  e->word = static_cast<uint16_t>((kind & 3) << 14 | (payload + 12));
  e->pad = 0;
  e->connection = connection;
  e->flags = flags;
  e->wake_reason = wake_reason;
  KAVREN_iovec_copy(g_store + offset + KAVREN_STORE_ENTRY_HEADER, payload, buffers, count);
  if (g_last != KAVREN_STORE_NONE) {
    At(g_last)->next = offset;
  } else {
    g_head = offset;
  }
  g_last = offset;
  g_fill += static_cast<uint32_t>(bytes);
  ++g_count;
  // Decided under the lock, but the hook is called after its release: a hook that flushes through
  // sendToHistorical() takes the same lock. From 75 percent on, each further store calls it again.
  const bool flush = historical_ && g_fill * 100 >= uint32_t{kThreshold} * KAVREN_STORE_BYTES;
  if (took) NBRK_lock_unlock(&g_store_lock);
  if (flush && g_flush_hook != nullptr) g_flush_hook();
  return 1;
}

// Replays entries from the oldest on, for one endpoint or for all with a null filter, up to
// max_count or without limit at 0. Returns how many left the store. The lock is held throughout,
// so nothing may be stored from inside the loop.
uint32_t EndpointStore::sendToHistorical(SharedMemoryEndpoint* filter, uint32_t max_count) {
  const bool took = NBRK_lock_lock(&g_store_lock) == NBRK_ST_OK;
  SharedMemoryEndpoint* failed = nullptr;
  uint32_t replayed = 0;
  uint16_t offset = g_last == KAVREN_STORE_NONE ? KAVREN_STORE_NONE : g_head;
  while (offset != KAVREN_STORE_NONE) {
    StoredEntry* e = At(offset);
    // Read before the entry is unlinked, as the walk goes on from here.
    const uint16_t next = e->next;
    if (filter != nullptr && e->endpoint != filter) {
      offset = next;
      continue;
    }
    // Undoes the packing of word: 0x4070 gives 112 - 12 = 100 bytes.
    const kavren_iovec payload{g_store + offset + KAVREN_STORE_ENTRY_HEADER, uint64_t{e->word & 0x3FFFu} - 12};
    uint32_t ok;
    // Kind 1 goes to the historical ring of the endpoint's own store, which need not be the store
    // this was called on.
    if ((e->word >> 14) == 1) {
      ok = e->endpoint->store() != nullptr ? e->endpoint->store()->pushHistorical(e->connection, &payload, 1) : 0;
    } else {
      // A kind-0 entry was kept for the host's wake: it goes to the to-host
      // ring. Still marked storable, the enqueue would take it for a report
      // meant for the historical ring and keep it there, where the host
      // that was woken for it does not look.
      const uint32_t flags = (e->flags & ~KAVREN_SEND_STORABLE) | KAVREN_SEND_HISTORICAL;
      ok = e->endpoint->enqueueReport(e->connection, &payload, 1, flags, e->wake_reason);
    }
    if (ok == 0) {
      // The ring refused the entry: it stays, and so does everything after
      // it, for the next flush.
      failed = e->endpoint;
      break;
    }
    // With a filter the entry may sit in the middle, so both neighbours are joined. For the sole
    // entry neither branch touches g_head; the reset at count 0 does.
    if (e->previous != KAVREN_STORE_NONE) {
      At(e->previous)->next = e->next;
    } else if (e->next != KAVREN_STORE_NONE) {
      g_head = e->next;
    }
    if (e->next != KAVREN_STORE_NONE) {
      At(e->next)->previous = e->previous;
    } else {
      g_last = e->previous;
    }
    --g_count;
    // The one place where a replay gives space back: with entries remaining, g_fill stays where it
    // is.
    if (g_count == 0) {
      g_head = 0;
      g_last = KAVREN_STORE_NONE;
      g_fill = 0;
    }
    ++replayed;
    offset = next;
    if (max_count != 0 && replayed == max_count) break;
  }
  if (took) NBRK_lock_unlock(&g_store_lock);
  // Logged after the lock is released; failed was remembered for this.
  if (failed != nullptr)
    KAVREN_log(1, "EndpointStore", 218, "sendToHistorical failed; ep=%p (%s)", static_cast<void*>(failed), failed->name());
  return replayed;
}
