// The camera processor's links (camera_links.h).
#include "Kavren/camera_links.h"

#include <cstdio>
#include <cstring>

#include "Kavren/EndpointAdapter.h"
#include "Kavren/hubutil.h"
#include "Kavren/packet.h"
#include "Kavren/ring.h"
#include "Kavren/answer.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/device.h"
#include "nimbra/mmu.h"
#include "nimbra/status.h"
#include "soc/access.h"

#define LINK_FILE "Dorvane"

namespace {


// Logs the status and hands it back unchanged, so an error path can report and return in one
// expression, as in `return Fail(50, st)`.
uint32_t Fail(int line, uint32_t status) {
  KAVREN_ASSERT_LOG(LINK_FILE, line, status);
  return status;
}

// The face-sensor link's run loop, one for the image.
RunLoop* g_glimra_loop = nullptr;
constexpr uint64_t kGlimraStack = 4096;
constexpr uint8_t kGlimraPriority = 20;

}  // namespace

// ---- the doorbell page

namespace {
// One page serves all the links. A zero `mapped` means not mapped yet; KAVREN_doorbell_control
// fills it in and KAVREN_doorbell_ring refuses to write before that.
kavren_doorbell_device g_doorbells{KAVREN_PEER_DOORBELL_PAGE, 0};
}  // namespace

kavren_doorbell_device* KAVREN_link_doorbells() { return &g_doorbells; }

// Forgets the mapping and the loop pointer without unmapping the page or stopping the loop. The
// next start maps the page again and the next Glimra::init creates a new loop.
void KAVREN_camera_links_reset() {
  g_doorbells = kavren_doorbell_device{KAVREN_PEER_DOORBELL_PAGE, 0};
  g_glimra_loop = nullptr;
}

uint32_t KAVREN_doorbell_control(kavren_doorbell_device* device, uint32_t operation) {
  if (device == nullptr) return NBRK_ST_BAD_ARGUMENT;
  switch (operation) {
    case 1:
      // Each link's start asks for the mapping, so only the first request maps the page; later
      // ones find it mapped and succeed at once.
      if (device->mapped != 0) return NBRK_ST_OK;
      return NBRK_vm_map_device(device->physical, NBRK_MMU_PAGE, &device->mapped);
    // Accepted without any effect, unlike unknown operations, which get an error.
    case 2: case 3: case 4: case 5:
      return NBRK_ST_OK;
    default:
      return NBRK_ST_UNKNOWN_OPERATION;
  }
}

uint32_t KAVREN_doorbell_ring(kavren_doorbell_device* device, uint64_t offset, uint32_t value) {
  // The offset comes from the camera side's descriptor.
  if (device == nullptr || device->mapped == 0 || offset % 4 != 0 || offset > NBRK_MMU_PAGE - 4)
    return NBRK_ST_BAD_ARGUMENT;
  soc::Write32(device->mapped + offset, value);
  return NBRK_ST_OK;
}

namespace {

// The callback has no way to return a status, so a refused ring is only logged. The context
// pointer goes unused because the doorbell page is common to all links.
void RingCameraSide(void*, uint64_t offset, uint32_t value) {
  if (KAVREN_doorbell_ring(KAVREN_link_doorbells(), offset, value) != NBRK_ST_OK) Fail(60, KAVREN_BAD_ARGUMENT);
}

}  // namespace

// ---- the shared part

uint32_t Dorvane::start(RunLoop* loop) {
  loop_ = loop;
  // The page is mapped before the service starts, so a link that cannot ring the camera side fails
  // here and never reaches the base start.
  const uint32_t st = KAVREN_doorbell_control(KAVREN_link_doorbells(), 1);
  if (st != NBRK_ST_OK) return Fail(50, st);
  return KAVRENService::start(loop);
}

void Dorvane::connected(RunLoop* loop) {
  loop_ = loop;
  // The link is found by its service row's name. The kind test comes first because it is what
  // makes the downcast below valid. The walk does not stop at a match, so the last matching
  // endpoint wins.
  for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::list(); e != nullptr; e = e->next()) {
    if (e->kind() == KAVREN_ENDPOINT_INTERRUPT && row_ != nullptr && std::strcmp(e->name(), row_->name) == 0)
      link_ = static_cast<InterruptSharedMemoryEndpoint*>(e);
  }
  // With no matching endpoint link_ stays null; linkSend then answers KAVREN_LINK_CLOSED and
  // setProperty KAVREN_NO_DEVICE.
  if (link_ != nullptr) link_->setDoorbell(&RingCameraSide, this);
}

void Dorvane::deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) {
  // Type 1 is swallowed here and never reaches the base service.
  if (type == 1) return;
  KAVRENService::deviceNotification(endpoint, type, argument);
}

uint32_t Dorvane::linkSend(const void* payload, uint32_t length, uint16_t type, uint8_t kind, uint16_t tag) {
  // Guards running_, the sequence, the counters and the send itself, so a power-off that clears
  // running_ cannot fall in the middle of a packet.
  KavrenLocked hold(&link_lock_);
  if (!running_ || link_ == nullptr) return KAVREN_LINK_CLOSED;
  kavren_packet_header h{};
  h.length = length;
  h.version = KAVREN_PACKET_VERSION;
  // The kind sits in the upper four bits, so it must stay below 16: kind 4 becomes 0x40, and
  // Glimra::hostData shifts it down again to recognise a request.
  h.kind = uint8_t(kind << 4);
  h.type = type;
  h.tag = tag;
  // Taken once, so the header's timestamp and the latency below are measured from the same
  // instant.
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(h.timestamp, &now, 8);
  // Advances even when the send below fails, whereas sends_ counts only packets that went out.
  ++sequence_;
  // An empty payload is sent as the header alone: the second buffer is left out of the count, so
  // its possibly null pointer is not passed on.
  const kavren_iovec buffers[2] = {{&h, sizeof h}, {payload, length}};
  if (KAVREN_endpoint_send(link_, row_, buffers, length != 0 ? 2 : 1) == 0) return KAVREN_TOO_LONG;
  // The latency from the time at offset 2 of the payload, when it has one.
  if (length >= 10) {
    uint64_t stamp;
    std::memcpy(&stamp, static_cast<const uint8_t*>(payload) + 2, 8);
    const uint32_t latency = uint32_t(now - stamp);
    // Key 83 resets the minimum to 0xFFFFFFFF and the maximum to 0, so the first sample after a
    // reset sets both: a latency of 700 gives 700 and 700.
    if (latency < min_latency_) min_latency_ = latency;
    if (latency > max_latency_) max_latency_ = latency;
  }
  ++sends_;
  return KAVREN_OK;
}

void Dorvane::dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client) {
  // Control and data packets from the camera side are completed here with the handler's status and
  // no reply data. Every other operation goes to the base service, which is handed the completion
  // along with it.
  if (completion->operation == KAVREN_OP_HOST_CONTROL)
    return KAVREN_complete(completion, hostControl(reinterpret_cast<const uint8_t*>(uintptr_t(p)), client), nullptr, 0);
  if (completion->operation != KAVREN_OP_HOST_DATA) return KAVRENService::dispatch(p, b, q, r, completion, client);
  const auto* packet = reinterpret_cast<const uint8_t*>(uintptr_t(p));
  if (packet == nullptr) return KAVREN_complete(completion, Fail(180, KAVREN_BAD_ARGUMENT), nullptr, 0);
  kavren_packet_header h;
  // The header is copied out rather than read through a cast, so the packet needs no particular
  // alignment.
  std::memcpy(&h, packet, sizeof h);
  // The length is widened to 64 bits before the header size is added, so a very large h.length
  // cannot wrap to a small total and pass the limit in hostData.
  KAVREN_complete(completion, hostData(packet, sizeof h + uint64_t{h.length}), nullptr, 0);
}

// A control sub-packet of the camera side: the 64-bit word at offset 2 of
// its payload becomes the current tag, and the payload after its first
// four bytes goes to the link's own operation that the sub-packet's type
// names. The payload must hold the tag; an operation only the image itself
// issues is refused.
uint32_t Dorvane::hostControl(const uint8_t* packet, void* client) {
  constexpr uint64_t kHeader = sizeof(kavren_packet_header);
  if (packet == nullptr) return Fail(184, KAVREN_BAD_ARGUMENT);
  kavren_packet_header h;
  std::memcpy(&h, packet, sizeof h);
  // Ten is the tag's offset 2 plus its 8 bytes. It also keeps `h.length - 4` below from going
  // under zero: the shortest accepted payload forwards 6 bytes.
  if (h.length < 10 || KAVREN_op_internal(h.type)) return Fail(187, KAVREN_BAD_ARGUMENT);
  std::memcpy(&control_tag_, packet + kHeader + 2, 8);
  return KAVREN_service_call(row_, h.type, reinterpret_cast<uintptr_t>(packet + kHeader + 4), h.length - 4, 0, 0,
                             client);
}

uint32_t Dorvane::hostData(const uint8_t* packet, uint64_t length) {
  // The limit counts the header, so at most 232 payload bytes get through to the service layer.
  if (length > sizeof(kavren_packet_header) + 232) return Fail(182, KAVREN_BAD_ARGUMENT);
  KAVREN_service_deliver_packet(row_, packet, length, 0);
  return KAVREN_OK;
}

uint32_t Dorvane::write(uint32_t, const void* data, uint64_t length, void*, kavren_hook_record*) {
  // A null pointer is fine for an empty write, which linkSend turns into a packet with only a
  // header.
  if ((data == nullptr && length != 0) || length > KAVREN_REPLY_ROOM) return Fail(190, KAVREN_BAD_ARGUMENT);
  // Held from nextSequence() through the send, so tags are drawn and packets sent in the same
  // order. linkSend takes the same lock again, so this relies on a lock its holder can re-enter.
  KavrenLocked hold(&link_lock_);
  return linkSend(data, uint32_t(length), KAVREN_TYPE_LINK_COUNTERS, 0, nextSequence());
}

uint32_t Dorvane::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key != 83) return KAVRENService::getProperty(key, output, output_length, client);
  // The answer is 12 bytes: an 8-byte send count, then the 4-byte value_.
  // DorvaneControl::getProperty lays out its 36-byte reply on this size.
  if (output == nullptr || output_length == nullptr || *output_length < 12) return Fail(90, KAVREN_BAD_ARGUMENT);
  // The link's handle is the image's own: the host sees the link's number
  // of sends in its place.
  KavrenLocked hold(&link_lock_);
  const uint64_t handle = sends_;
  std::memcpy(output, &handle, 8);
  std::memcpy(static_cast<uint8_t*>(output) + 8, &value_, 4);
  *output_length = 12;
  return KAVREN_OK;
}

uint32_t Dorvane::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const auto* v = static_cast<const uint8_t*>(value);
  // While locked, everything but key 53 is refused, since key 53 is the only way to unlock again.
  if (lock_ != 0 && key != 53) return Fail(100, KAVREN_NOT_READY);
  if (link_ == nullptr) return Fail(103, KAVREN_NO_DEVICE);
  if (key != 53 && key != 83 && key != 208 && key != 211) return KAVRENService::setProperty(key, value, length, client);
  switch (key) {
    case 53:
      if (v == nullptr || length < 4) return Fail(106, KAVREN_BAD_ARGUMENT);
      // Any nonzero word locks; the stored flag is then 1.
      lock_ = kavren_u32(v) != 0;
      // Locking a started link also powers it down and closes it to sends. Unlocking does not
      // bring it back: running_ stays false until key 208 turns the link on.
      if (lock_ != 0 && link_->started()) {
        link_->setPower(false);
        KavrenLocked hold(&link_lock_);
        running_ = false;
      }
      return KAVREN_OK;
    case 83: {
      // Writing key 83 clears the statistics; no value is read.
      KavrenLocked hold(&link_lock_);
      min_latency_ = 0xFFFFFFFF;
      max_latency_ = 0;
      sends_ = 0;
      return KAVREN_OK;
    }
    case 208: {
      // Two 32-bit words: the second is on or off. The first is not read here; DorvaneControl uses
      // it to choose the link, so {2, 1} sent there turns on "ispglimra".
      if (v == nullptr || length < 8) return Fail(118, KAVREN_BAD_ARGUMENT);
      if (link_->to_host()->region == nullptr && link_->to_firmware()->region == nullptr)
        return Fail(120, KAVREN_NOT_READY);  // no rings given yet
      const bool on = kavren_u32(v + 4) != 0;
      // The endpoint is started once and stays on the loop the link was given; later power changes
      // go only through setPower.
      if (!link_->started()) link_->start(loop_ != nullptr ? loop_ : RunLoop::current());
      if (on) {
        // A start begins on empty rings: nothing of an earlier run is read
        // again by either side.
        kavren_ring_reset(link_->to_host());
        kavren_ring_reset(link_->to_firmware());
      }
      // running_ is set after the power, so on a power-on linkSend keeps refusing until the rings
      // are reset and the endpoint is powered.
      link_->setPower(on);
      {
        KavrenLocked hold(&link_lock_);
        running_ = on;
      }
      // Sent after link_lock_ is released. Type 9 with a zero argument is what Glimra::broadcast
      // takes as the signal to switch its projectors off.
      if (!on) KAVREN_service_call(row_, KAVREN_OP_BROADCAST, 9, 0, 0, 0, nullptr);
      return KAVREN_OK;
    }
    default: {  // 211: the rings the camera side gives
      if (v == nullptr || length != KAVREN_INTERRUPT_DESCRIPTOR) return Fail(130, KAVREN_BAD_ARGUMENT);
      // Rings can only be given before the endpoint is started, so key 211 has to come before the
      // first key 208.
      if (link_->started()) return Fail(132, KAVREN_NOT_READY);
      const uint32_t st = link_->configure(v, length);
      if (st != KAVREN_OK) return Fail(135, st);
      return KAVREN_OK;
    }
  }
}

uint32_t Dorvane::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                uint64_t* output_length) {
  const auto* in = static_cast<const uint8_t*>(input);
  switch (operation) {
    case 128:
      if (in == nullptr || input_length < 8) return Fail(145, KAVREN_BAD_ARGUMENT);
      // The stamp takes bytes 0 to 7 of the input, first word included; the text below starts at
      // byte 4, so the two overlap.
      std::memcpy(&pending_.stamp, in, 8);
      pending_.now = KAVREN_get_current_timestamp();
      pending_.pending = 1;
      // Only a zero first word brings new text; otherwise the text of the previous request stays.
      // The buffer is cleared first so a shorter text leaves no tail of a longer one, and longer
      // input is cut to the buffer's size.
      if (kavren_u32(in) == 0) {
        std::memset(pending_.text, 0, sizeof pending_.text);
        const uint64_t n = input_length - 4 < sizeof pending_.text ? input_length - 4 : sizeof pending_.text;
        std::memcpy(pending_.text, in + 4, n);
      }
      *output_length = 0;
      return KAVREN_OK;
    case 27:
      // Operation 27 collects what 128 stored, once. With nothing stored it answers
      // KAVREN_NOT_READY and zero length.
      if (pending_.pending == 0) {
        *output_length = 0;
        return KAVREN_NOT_READY;
      }
      if (output == nullptr || *output_length < sizeof pending_) return Fail(160, KAVREN_BAD_ARGUMENT);
      std::memcpy(output, &pending_, sizeof pending_);
      *output_length = sizeof pending_;
      // Cleared only after the copy: a caller whose buffer was too small can ask again, and the
      // copy handed out still has its pending mark set.
      pending_.pending = 0;
      return KAVREN_OK;
    case 0: {
      // The payload behind a zero word, as a command to the camera side.
      uint8_t b[KAVREN_REPLY_ROOM + 4] = {};
      // Checked before the copy so that the input always fits behind the four zero bytes. An input
      // of 2 bytes leaves as a 6-byte payload of kind 1.
      if (input_length > sizeof b - 4) return Fail(168, KAVREN_BAD_ARGUMENT);
      if (input_length != 0) std::memcpy(b + 4, in, input_length);
      *output_length = 0;
      KavrenLocked hold(&link_lock_);
      return linkSend(b, uint32_t(4 + input_length), 0, 1, nextSequence());
    }
    default:
      return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
  }
}

// ---- the face-sensor link

uint32_t Glimra::decode(const uint8_t* payload, uint64_t length, uint64_t now, GlimraRecord* record) {
  *record = GlimraRecord{};
  // The record is already cleared at this point, so a failed decode leaves defaults rather than
  // fields of an earlier payload.
  if (payload == nullptr || length == 0) return KAVREN_ERROR;
  switch (payload[0]) {
    case 0:
      // This form needs at least 49 bytes, which covers the time at bytes 9 to 16 and the value at
      // 17 and 18.
      if (length <= 48) return Fail(190, KAVREN_ERROR);
      std::memcpy(&record->time, payload + 9, 8);
      std::memcpy(&record->value, payload + 17, 2);
      record->kind = 0;
      return KAVREN_OK;
    case 1:
      if (length < 2) return Fail(196, KAVREN_ERROR);
      // The one-byte state form carries no time of its own, so the caller's clock stands in.
      record->time = now;
      record->kind = 1;
      record->state = payload[1];
      return KAVREN_OK;
    default:
      // An unknown first byte is refused without a log entry, unlike a payload that is too short.
      return KAVREN_UNSUPPORTED;
  }
}

uint32_t Glimra::write(uint32_t, const void* data, uint64_t length, void*, kavren_hook_record*) {
  GlimraRecord r;
  // Clients hand in the raw payload, but what travels is the decoded record; a payload that does
  // not decode is not sent and its status goes back to the writer.
  const uint32_t st = decode(static_cast<const uint8_t*>(data), length, KAVREN_get_current_timestamp(), &r);
  if (st != KAVREN_OK) return st;
  KavrenLocked hold(&link_lock_);
  return linkSend(&r, sizeof r, KAVREN_TYPE_GLIMRA_RECORD, 0, nextSequence());
}

RunLoop* Glimra::runLoop() { return g_glimra_loop; }

uint32_t Glimra::init(RunLoop* loop) {
  // A loop that cannot be created stops the image (RunLoop's own check).
  if (g_glimra_loop == nullptr) g_glimra_loop = RunLoop::create("glimra", nullptr, kGlimraStack, kGlimraPriority);
  return Dorvane::init(loop);
}

// The link's own loop takes precedence over the caller's, here and in connected, so its endpoint
// and sources are served on one loop.
uint32_t Glimra::start(RunLoop* loop) { return Dorvane::start(g_glimra_loop != nullptr ? g_glimra_loop : loop); }

void Glimra::connected(RunLoop* loop) {
  // A failed lookup leaves null rather than a stale row. Without "prox" the projector commands are
  // refused; without "dorvanecontrol" only the advance notice is skipped.
  if (!KAVREN_service_find_by_name("prox", &prox_)) prox_ = nullptr;
  if (!KAVREN_service_find_by_name("dorvanecontrol", &control_)) control_ = nullptr;
  Dorvane::connected(g_glimra_loop != nullptr ? g_glimra_loop : loop);
}

// One projector request to "prox"; a reply with data is a face-sensor
// payload, decoded into the record that becomes the answer.
uint32_t Glimra::projector(uint8_t request, uint8_t flag, void* output, uint64_t* output_length) {
  // The request, the reply and its length all live on this stack frame and are passed by address,
  // so the service must be finished with them when the call returns.
  GlimraProjectorRequest q{request, uint64_t(reinterpret_cast<uintptr_t>(row_)), flag};
  uint8_t reply[KAVREN_REPLY_ROOM] = {};
  uint64_t n = sizeof reply;
  const uint32_t st = KAVREN_service_call(prox_, KAVREN_OP_PROJECTOR, reinterpret_cast<uintptr_t>(&q), sizeof q,
                                          reinterpret_cast<uintptr_t>(reply), reinterpret_cast<uintptr_t>(&n), row_);
  // Callers that pass no length, as broadcast does, want only the status; the reply is dropped
  // undecoded.
  if (output_length == nullptr) return st;
  // No data is not an error: the call's own status goes back with zero length. The length reported
  // by the service is checked against the buffer before decode reads that far.
  if (st != KAVREN_OK || n == 0 || n > sizeof reply) {
    *output_length = 0;
    return st;
  }
  GlimraRecord r;
  const uint32_t decoded = decode(reply, n, KAVREN_get_current_timestamp(), &r);
  if (decoded != KAVREN_OK || output == nullptr || *output_length < sizeof r) {
    *output_length = 0;
    return decoded != KAVREN_OK ? decoded : Fail(240, KAVREN_BAD_ARGUMENT);
  }
  std::memcpy(output, &r, sizeof r);
  *output_length = sizeof r;
  return KAVREN_OK;
}

uint32_t Glimra::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                               uint64_t* output_length) {
  if (operation < 0x20 || operation > 0x23) return Dorvane::handleCommand(operation, input, input_length, output, output_length);
  if (prox_ == nullptr) {
    if (output_length != nullptr) *output_length = 0;
    return Fail(250, KAVREN_NOT_READY);
  }
  // Only 0x20 and 0x21 are announced, as 0x30 and 0x31. The result is ignored, so a failed notice
  // does not hold up the projector.
  if (operation <= 0x21 && control_ != nullptr) {
    // The stabilisation side hears of the projector first.
    const uint32_t note[2] = {operation == 0x20 ? 0x30u : 0x31u, 1};
    uint64_t none = 0;
    KAVREN_service_call(control_, 8, reinterpret_cast<uintptr_t>(note), sizeof note, 0,
                        reinterpret_cast<uintptr_t>(&none), row_);
  }
  // The operation maps to a request and a flag: 0x20 is (0, 1), 0x21 is (0, 0), 0x22 is (1, 1) and
  // 0x23 is (1, 0).
  return projector(operation <= 0x21 ? 0 : 1, (operation == 0x20 || operation == 0x22) ? 1 : 0, output, output_length);
}

void Glimra::broadcast(uint32_t type, uint64_t a, uint64_t b, uint64_t c, void* client) {
  if (type == 1) return handleBroadcast(a, b, c, client);
  // Only type 9 with a zero argument is acted on, the broadcast Dorvane::setProperty sends when a
  // link is turned off.
  if (type != 9 || a != 0) return;
  if (prox_ != nullptr) {
    KAVREN_service_call(prox_, KAVREN_OP_BROADCAST, 9, a, 0, 0, row_);
    // Both requests are sent with the flag at 0, as commands 0x21 and 0x23 do, so neither
    // projector request is left set once the link is down.
    projector(0, 0, nullptr, nullptr);
    projector(1, 0, nullptr, nullptr);
  }
  // Clients get a closing report even without "prox": the current time, which is also the
  // delivery's stamp, and a zero word.
  const uint64_t report[2] = {KAVREN_get_current_timestamp(), 0};
  KAVREN_service_deliver_data(row_, KAVREN_TYPE_GLIMRA_PAYLOAD, 0, report[0], report, sizeof report);
}

void Glimra::dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client) {
  const uint32_t op = completion->operation;
  // Sources are added to and removed from the link's own loop, so both operations have to resolve
  // to the same one; the rest goes to the shared dispatch.
  if (op != KAVREN_OP_ADD_SOURCE && op != KAVREN_OP_REMOVE_SOURCE) return Dorvane::dispatch(p, b, q, r, completion, client);
  RunLoop::sourceOperation(loop_ != nullptr ? loop_ : RunLoop::current(), op, p);
  KAVREN_complete(completion, KAVREN_OK, nullptr, 0);
}

// Produces one line per call, and 0 means there are no more, which ends the caller's loop. For 20
// bytes, index 0 gives the title, 1 the bytes from 0, 2 the last four at 00000010, and 3 returns
// 0.
uint32_t Glimra::hexDumpLine(const uint8_t* data, uint64_t length, uint32_t index, char* out, uint32_t size) {
  if (size == 0) return 0;
  out[0] = 0;
  int n = 0;
  if (index == 0) {
    n = std::snprintf(out, size, "== %s (size=%u) ==", "glimra_payload", uint32_t(length));
  } else {
    const uint64_t at = 16 * uint64_t(index - 1);
    if (at >= length) return 0;
    // Three characters for each of 16 bytes plus a terminator; zero filling ends the string
    // wherever a short last row stops.
    char bytes[16 * 3 + 1] = {};
    const uint64_t count = length - at < 16 ? length - at : 16;
    static const char kHex[] = "0123456789abcdef";
    for (uint64_t i = 0; i < count; ++i) {
      bytes[3 * i] = kHex[data[at + i] >> 4];
      bytes[3 * i + 1] = kHex[data[at + i] & 0xF];
      bytes[3 * i + 2] = ' ';
    }
    n = std::snprintf(out, size, "%08x: %s", uint32_t(at), bytes);
  }
  // snprintf returns the length the full text would have had, so the result can exceed size when
  // the line was cut.
  return n < 0 ? 0 : uint32_t(n);
}

// The camera side's face-sensor payload: to the clients as type 231, its
// first 32 bytes kept for key 74, logged as a hex dump when asked, and a
// request (kind 4) answered with a zero word.
uint32_t Glimra::hostData(const uint8_t* packet, uint64_t length) {
  constexpr uint64_t kHeader = sizeof(kavren_packet_header);
  // Cannot go below zero on the path from Dorvane::dispatch, which builds the length by adding the
  // header size.
  const uint64_t n = length - kHeader;
  if (n > 232) return Fail(262, KAVREN_BAD_ARGUMENT);
  kavren_packet_header h;
  std::memcpy(&h, packet, sizeof h);
  uint64_t stamp;
  std::memcpy(&stamp, h.timestamp, 8);
  const uint8_t* data = packet + kHeader;
  KAVREN_service_deliver_data(row_, KAVREN_TYPE_GLIMRA_PAYLOAD, 0, stamp, data, n);
  // A shorter payload overwrites only the start of kept_, so kept_length_ marks how much belongs
  // to the latest one.
  kept_length_ = uint32_t(n < sizeof kept_ ? n : sizeof kept_);
  std::memcpy(kept_, data, kept_length_);
  if (hexdump_ != 0) {
    char line[kHexDumpLine];
    for (uint32_t i = 0; hexDumpLine(data, n, i, line, sizeof line) != 0; ++i) KAVREN_LOG(1, LINK_FILE, 270, "%s", line);
  }
  if ((h.kind >> 4) == 4) {
    const uint32_t zero = 0;
    // The answer repeats the request's tag so the camera side can match them, sets bit 0x80 in the
    // type and uses kind 5: a request of type 0x12 is answered as 0x92.
    return linkSend(&zero, sizeof zero, uint16_t(h.type | 0x80), 5, h.tag);
  }
  return KAVREN_OK;
}

uint32_t Glimra::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key != 74) return Dorvane::getProperty(key, output, output_length, client);
  // The room needed follows the last payload, 32 bytes at most, so a buffer of 32 is always
  // enough.
  if (output == nullptr || output_length == nullptr || *output_length < kept_length_)
    return Fail(220, KAVREN_BAD_ARGUMENT);
  std::memcpy(output, kept_, kept_length_);
  *output_length = kept_length_;
  return KAVREN_OK;
}

uint32_t Glimra::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  // Key 73 is handled ahead of Dorvane::setProperty, so the dump can be switched even while the
  // link is locked or has no endpoint.
  if (key != 73) return Dorvane::setProperty(key, value, length, client);
  if (value == nullptr || length < 4) return Fail(228, KAVREN_BAD_ARGUMENT);
  hexdump_ = kavren_u32(static_cast<const uint8_t*>(value)) != 0;
  return KAVREN_OK;
}

// ---- the control link

uint32_t IspControl::start(RunLoop* loop) {
  // Shares the face-sensor loop if Glimra::init has already run, otherwise uses the caller's. The
  // choice is kept so that connected uses the same loop even if the other appears later.
  own_loop_ = Glimra::runLoop() != nullptr ? Glimra::runLoop() : loop;
  return Dorvane::start(own_loop_);
}

void IspControl::connected(RunLoop* loop) {
  if (!KAVREN_service_find_by_name("i2c", &i2c_)) i2c_ = nullptr;
  Dorvane::connected(own_loop_ != nullptr ? own_loop_ : loop);
}

uint32_t IspControl::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                   uint64_t* output_length) {
  // These three belong to the link itself and work without "i2c"; all others are passed to that
  // service.
  if (operation == 0 || operation == 27 || operation == 128)
    return Dorvane::handleCommand(operation, input, input_length, output, output_length);
  if (i2c_ == nullptr) return KAVREN_NO_DEVICE;
  // Operations only the image itself issues are stopped here, since the call below would otherwise
  // forward whatever number the client gave.
  if (KAVREN_op_internal(operation)) return Fail(250, KAVREN_BAD_ARGUMENT);
  return KAVREN_service_call(i2c_, operation, reinterpret_cast<uintptr_t>(input), input_length,
                             reinterpret_cast<uintptr_t>(output), reinterpret_cast<uintptr_t>(output_length), nullptr);
}

// ---- the stabilisation link

void IspMotion::connected(RunLoop* loop) {
  if (!KAVREN_service_find_by_name("zvl", &zvl_)) zvl_ = nullptr;
  Dorvane::connected(loop);
}

uint32_t IspMotion::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key != 213) return Dorvane::getProperty(key, output, output_length, client);
  if (zvl_ == nullptr) return Fail(340, KAVREN_NO_DEVICE);
  return KAVREN_service_get_property(zvl_, 213, output, output_length, client);
}

uint32_t IspMotion::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (key != 212 && key != 213) return Dorvane::setProperty(key, value, length, client);
  // Keys 212 and 213 bypass Dorvane::setProperty, so its lock check is repeated here.
  if (lock_ != 0) return Fail(100, KAVREN_NOT_READY);
  if (zvl_ == nullptr) return Fail(346, KAVREN_NO_DEVICE);
  if (key == 213) return KAVREN_service_set_property(zvl_, 213, value, length, client);
  if (value == nullptr || length < 8) return Fail(349, KAVREN_BAD_ARGUMENT);
  // Key 212 arrives with a leading word, which DorvaneControl reads as the link kind; only the
  // second word is passed on, as a 4-byte value.
  const uint32_t word = kavren_u32(static_cast<const uint8_t*>(value) + 4);
  return KAVREN_service_set_property(zvl_, 212, &word, 4, client);
}

// ---- the requests' router

kavren_service_entry* DorvaneControl::linkOfKind(uint32_t kind) {
  static const char* const kNames[3] = {"dorvane", "ispcontrol", "ispglimra"};
  kavren_service_entry* row = nullptr;
  // The range test comes first, so the table is never indexed past its three names. An unknown
  // kind and an unregistered service both give null.
  if (kind >= 3 || !KAVREN_service_find_by_name(kNames[kind], &row)) return nullptr;
  return row;
}

uint32_t DorvaneControl::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key == 74) {
    kavren_service_entry* g = linkOfKind(2);
    return g != nullptr ? KAVREN_service_get_property(g, 74, output, output_length, client) : KAVREN_BAD_ARGUMENT;
  }
  if (key != 83) return KAVRENService::getProperty(key, output, output_length, client);
  if (output == nullptr || output_length == nullptr || *output_length < 36) return Fail(280, KAVREN_BAD_ARGUMENT);
  auto* o = static_cast<uint8_t*>(output);
  // Cleared first so that a link that is not found reads as zeros in its slot.
  std::memset(o, 0, 36);
  static const uint32_t kOrder[3] = {0, 2, 1};  // dorvane, ispglimra, ispcontrol
  for (uint32_t i = 0; i < 3; ++i) {
    kavren_service_entry* l = linkOfKind(kOrder[i]);
    // Set afresh for each link because the call can change it. The slots start at 0 for dorvane,
    // 12 for ispglimra and 24 for ispcontrol.
    uint64_t n = 12;
    if (l != nullptr) KAVREN_service_get_property(l, 83, o + 12 * i, &n, client);
  }
  *output_length = 36;
  return KAVREN_OK;
}

uint32_t DorvaneControl::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const auto* v = static_cast<const uint8_t*>(value);
  kavren_service_entry* l = nullptr;
  switch (key) {
    case 208: case 211: case 212:
      if (v == nullptr || length < 4) return Fail(300, KAVREN_BAD_ARGUMENT);
      // The first word chooses the link, yet the whole value is forwarded, so the link's own
      // handler sees its fields at their offsets after that word.
      l = linkOfKind(kavren_u32(v));
      break;
    case 73:
      l = linkOfKind(2);
      break;
    case 53:
      // Accepted with no effect: the router passes no lock on to the links.
      return KAVREN_OK;
    case 83:
      // The reset reaches only "dorvane", although reading key 83 covers all three links.
      l = linkOfKind(0);
      break;
    default:
      return KAVRENService::setProperty(key, value, length, client);
  }
  if (l == nullptr) return Fail(315, KAVREN_BAD_ARGUMENT);
  // Key 83 carries no value; the service layer wants one byte at least.
  static const uint8_t kNone = 0;
  return KAVREN_service_set_property(l, key, key == 83 && length == 0 ? &kNone : value, key == 83 && length == 0 ? 1 : length,
                                     client);
}

uint32_t DorvaneControl::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                       uint64_t* output_length) {
  const auto* in = static_cast<const uint8_t*>(input);
  if (operation != 27 && operation != 0)
    return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
  if (in == nullptr || input_length < 1) return Fail(325, KAVREN_BAD_ARGUMENT);
  // The link is chosen by a single byte here, not by a 32-bit word as in setProperty.
  kavren_service_entry* l = linkOfKind(in[0]);
  if (l == nullptr) return Fail(327, KAVREN_BAD_ARGUMENT);
  // Operation 0 drops the selecting byte, since the rest is the payload to send: {1, 0xAA, 0xBB}
  // gives "ispcontrol" the two bytes AA BB. Operation 27 passes its input whole;
  // Dorvane::handleCommand does not read it.
  const uint8_t* pass = operation == 27 ? in : in + 1;
  const uint64_t n = operation == 27 ? input_length : input_length - 1;
  return KAVREN_service_call(l, operation, reinterpret_cast<uintptr_t>(pass), n, reinterpret_cast<uintptr_t>(output),
                             reinterpret_cast<uintptr_t>(output_length), nullptr);
}
