// The service base class, providers and client buffers.
#include "Kavren/KAVRENService.h"

#include <cstring>

#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/packet.h"
#include "nimbra/heap.h"
#include "nimbra/mmu.h"

namespace {

const KavrenHostMemory* g_host_memory;

uint64_t U64At(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t U32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The name of a named property: up to its first zero, at most limit - 1
// characters.
void CopyName(char out[64], const uint8_t* from, uint64_t limit) {
  const uint64_t most = (limit < 64 ? limit : 64) == 0 ? 0 : (limit < 64 ? limit : 64) - 1;
  uint64_t i = 0;
  for (; i < most && from[i] != 0; ++i) out[i] = static_cast<char>(from[i]);
  out[i] = 0;
}

}  // namespace

void KAVREN_set_host_memory(const KavrenHostMemory* memory) { g_host_memory = memory; }
const KavrenHostMemory* KAVREN_host_memory() { return g_host_memory; }

uint32_t KavrenProvider::start(RunLoop*) { return KAVREN_OK; }
uint32_t KavrenProvider::handleCommand(uint32_t, const void*, uint64_t, void*, uint64_t*) { return KAVREN_UNSUPPORTED; }
uint32_t KavrenProvider::getProperty(uint32_t, void*, uint64_t*, void*) { return KAVREN_UNSUPPORTED; }
uint32_t KavrenProvider::setProperty(uint32_t, const void*, uint64_t, void*) { return KAVREN_UNSUPPORTED; }
uint32_t KavrenProvider::getNamedProperty(const char*, void*, uint64_t*, void*) { return KAVREN_UNSUPPORTED; }
uint32_t KavrenProvider::setNamedProperty(const char*, const void*, uint64_t, void*) { return KAVREN_UNSUPPORTED; }

void KAVRENService::addProvider(KavrenProvider* provider) {
  provider->next = nullptr;
  if (providers_tail_ != nullptr) {
    providers_tail_->next = provider;
  } else {
    providers_ = provider;
  }
  providers_tail_ = provider;
}

KavrenClient* KAVRENService::findClient(uint64_t key) const {
  for (KavrenClient* c = clients_; c != nullptr; c = c->next) {
    if (c->key == key) return c;
  }
  return nullptr;
}

uint32_t KAVRENService::init(RunLoop* loop) {
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    const uint32_t st = p->start(loop);
    if (st != KAVREN_OK) return st;
  }
  return KAVREN_OK;
}

uint32_t KAVRENService::probe(RunLoop*, uint16_t*) { return KAVREN_OK; }
uint32_t KAVRENService::start(RunLoop*) { return KAVREN_OK; }
uint32_t KAVRENService::attachClient(KavrenClient*) { return KAVREN_UNSUPPORTED; }
uint32_t KAVRENService::detachClient(KavrenClient*) { return KAVREN_UNSUPPORTED; }
void KAVRENService::connected(RunLoop*) {}

void KAVRENService::announce(RunLoop*) {
  if (endpoint_ == nullptr || endpoint_->kind() != KAVREN_ENDPOINT_MAILBOX || row_ == nullptr) return;
  kavren_announcement a{};
  std::strncpy(a.name, row_->name, sizeof a.name - 1);
  a.id = row_->id;
  a.flags = row_->flags;
  kavren_packet_header h{};
  h.length = sizeof a;
  h.version = KAVREN_PACKET_VERSION;
  h.type = KAVREN_TYPE_ANNOUNCE;
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(h.timestamp, &now, 8);
  const kavren_iovec buffers[2] = {{&h, sizeof h}, {&a, sizeof a}};
  KAVREN_endpoint_send(endpoint_, row_, buffers, 2);
}

uint32_t KAVRENService::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key == 48) {
    if (output == nullptr || output_length == nullptr || *output_length < 4) return KAVREN_BAD_ARGUMENT;
    std::memcpy(output, &row_->unit, 4);
    *output_length = 4;
  }
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    const uint32_t st = p->getProperty(key, output, output_length, client);
    if (st != KAVREN_UNSUPPORTED) return st;
  }
  return key == 48 ? KAVREN_OK : KAVREN_UNSUPPORTED;
}

uint32_t KAVRENService::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    const uint32_t st = p->setProperty(key, value, length, client);
    if (st != KAVREN_UNSUPPORTED) return st;
  }
  return KAVREN_UNSUPPORTED;
}

uint32_t KAVRENService::getNamedProperty(const char* name, void* output, uint64_t* output_length, void* client) {
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    const uint32_t st = p->getNamedProperty(name, output, output_length, client);
    if (st != KAVREN_UNSUPPORTED) return st;
  }
  return KAVREN_UNSUPPORTED;
}

uint32_t KAVRENService::setNamedProperty(const char* name, const void* value, uint64_t length, void* client) {
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    const uint32_t st = p->setNamedProperty(name, value, length, client);
    if (st != KAVREN_UNSUPPORTED) return st;
  }
  return KAVREN_UNSUPPORTED;
}

uint32_t KAVRENService::query(void*, uint64_t, uint64_t*) { return KAVREN_UNSUPPORTED; }
uint32_t KAVRENService::requestA(const void*, uint64_t, void*, uint64_t*, kavren_completion*) {
  return KAVREN_UNSUPPORTED;
}
uint32_t KAVRENService::requestB(const void*, uint64_t, void*, uint64_t*, kavren_completion*) {
  return KAVREN_UNSUPPORTED;
}

namespace {

// Operations 6 and 7: the request with the caller's output (or an inline
// one), completed with its status and output.
using Request = uint32_t (KAVRENService::*)(const void*, uint64_t, void*, uint64_t*, kavren_completion*);
void RequestSync(KAVRENService* service, Request request, const void* input, uint64_t input_length, void* output,
                 uint64_t* output_length, kavren_completion* completion) {
  alignas(8) uint8_t inline_output[KAVREN_REPLY_ROOM];
  const bool given = output != nullptr && output_length != nullptr;
  uint64_t length = given ? *output_length : sizeof inline_output;
  void* out = given ? output : inline_output;
  completion->output = out;
  completion->output_length = length;
  const uint32_t st = (service->*request)(input, input_length, out, &length, completion);
  KAVREN_complete_one(completion, st, st == KAVREN_OK ? out : nullptr, st == KAVREN_OK ? length : 0);
  if (output_length != nullptr) *output_length = st == KAVREN_OK ? length : 0;
}

}  // namespace

void KAVRENService::requestASync(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                                 kavren_completion* completion, void*) {
  RequestSync(this, &KAVRENService::requestA, input, input_length, output, output_length, completion);
}

void KAVRENService::requestBSync(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                                 kavren_completion* completion, void*) {
  RequestSync(this, &KAVRENService::requestB, input, input_length, output, output_length, completion);
}

uint32_t KAVRENService::write(uint32_t, const void*, uint64_t, void*, kavren_hook_record*) {
  return KAVREN_UNSUPPORTED;
}

void KAVRENService::broadcast(uint32_t type, uint64_t a, uint64_t b, uint64_t c, void* client) {
  if (type == 1) handleBroadcast(a, b, c, client);
}

uint32_t KAVRENService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                      uint64_t* output_length) {
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    const uint32_t st = p->handleCommand(operation, input, input_length, output, output_length);
    if (st != KAVREN_UNSUPPORTED) return st;
  }
  return KAVREN_UNSUPPORTED;
}

void KAVRENService::deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) {
  switch (type) {
    case 0:
      if (endpoint_ != nullptr) KAVREN_assert_fail("KAVRENService", 450, reinterpret_cast<uintptr_t>(endpoint_));
      endpoint_ = endpoint;
      break;
    case 1:
      if (endpoint == endpoint_ && endpoint != nullptr)
        KAVREN_service_register_data_callback(row_, &KAVREN_endpoint_forward, endpoint, endpoint);
      break;
    case 2:
      if (argument <= 1) setEndpointPower(endpoint, static_cast<uint32_t>(argument));
      break;
    default:
      break;
  }
}

void KAVRENService::setEndpointPower(SharedMemoryEndpoint*, uint32_t) {}
void KAVRENService::handleBroadcast(uint64_t, uint64_t, uint64_t, void*) {}
uint32_t KAVRENService::matches(uint32_t, uint32_t) { return 0; }

void KAVRENService::dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion,
                             void* client) {
  const uint32_t op = completion->operation;
  uint32_t st = KAVREN_OK;
  switch (op) {
    case KAVREN_OP_INIT:
      row_ = reinterpret_cast<kavren_service_entry*>(b);
      KAVREN_complete(completion, init(reinterpret_cast<RunLoop*>(p)), nullptr, 0);
      return;
    case KAVREN_OP_PROBE:
      KAVREN_complete(completion, probe(reinterpret_cast<RunLoop*>(p), reinterpret_cast<uint16_t*>(b)), nullptr, 0);
      return;
    case KAVREN_OP_START:
      KAVREN_complete(completion, start(reinterpret_cast<RunLoop*>(p)), nullptr, 0);
      return;
    case KAVREN_OP_CONNECTED:
      connected(reinterpret_cast<RunLoop*>(p));
      KAVREN_complete(completion, KAVREN_OK, nullptr, 0);
      return;
    case KAVREN_OP_BROADCAST:
      broadcast(static_cast<uint32_t>(p), b, q, r, client);
      KAVREN_complete(completion, KAVREN_OK, nullptr, 0);
      return;
    case KAVREN_OP_ANNOUNCE:
      announce(reinterpret_cast<RunLoop*>(p));
      KAVREN_complete(completion, KAVREN_OK, nullptr, 0);
      return;
    case KAVREN_OP_WRITE:
    case KAVREN_OP_COMMAND:
      KAVREN_complete(completion,
                      write(static_cast<uint32_t>(p), reinterpret_cast<const void*>(b), q, client,
                            reinterpret_cast<kavren_hook_record*>(r)),
                      nullptr, 0);
      return;
    case KAVREN_OP_REQUEST_A:
      requestASync(reinterpret_cast<const void*>(p), b, reinterpret_cast<void*>(q), reinterpret_cast<uint64_t*>(r),
                   completion, client);
      return;
    case KAVREN_OP_REQUEST_B:
      requestBSync(reinterpret_cast<const void*>(p), b, reinterpret_cast<void*>(q), reinterpret_cast<uint64_t*>(r),
                   completion, client);
      return;
    case KAVREN_OP_ATTACH_PROVIDER:
      KAVREN_complete(completion, attachClientBuffer(reinterpret_cast<const void*>(p), b), nullptr, 0);
      return;
    case KAVREN_OP_DETACH_PROVIDER:
      KAVREN_complete(completion, detachClientBuffer(reinterpret_cast<const void*>(p), b), nullptr, 0);
      return;
    default:
      break;
  }
  alignas(8) uint8_t inline_output[KAVREN_REPLY_ROOM];
  auto* input = reinterpret_cast<const uint8_t*>(p);
  uint64_t* given_length = reinterpret_cast<uint64_t*>(r);
  completion->input = input;
  completion->input_length = b;
  if (q != 0 && given_length != nullptr) {
    completion->output = reinterpret_cast<void*>(q);
    completion->output_length = *given_length;
  } else {
    completion->output = inline_output;
    completion->output_length = sizeof inline_output;
  }
  void* output = completion->output;
  uint64_t output_length = completion->output_length;
  bool has_output = true;
  switch (op) {
    case KAVREN_OP_SEND_TO_HOST:
      if (endpoint_ != nullptr)
        KAVREN_endpoint_send(endpoint_, row_, reinterpret_cast<const kavren_iovec*>(p), static_cast<uint32_t>(b));
      has_output = false;
      break;
    case KAVREN_OP_SET_PROPERTY:
      has_output = false;
      st = b < 5 || input == nullptr ? KAVREN_BAD_ARGUMENT : setProperty(U32At(input), input + 4, b - 4, client);
      break;
    case KAVREN_OP_GET_PROPERTY:
      st = b != 4 || input == nullptr ? KAVREN_BAD_ARGUMENT : getProperty(U32At(input), output, &output_length, client);
      break;
    case KAVREN_OP_SET_NAMED_PROPERTY: {
      has_output = false;
      // {u64 client key, u32 n, name (n bytes), value}: the value starts
      // after the whole n bytes, which must lie inside the buffer.
      if (input == nullptr || b < 12) {
        st = KAVREN_BAD_ARGUMENT;
        break;
      }
      const uint64_t n = U32At(input + 8);
      if (b < 12 + n) {
        st = KAVREN_BAD_ARGUMENT;
        break;
      }
      char name[64];
      CopyName(name, input + 12, n);
      KavrenClient* c = U64At(input) != 0 ? findClient(U64At(input)) : nullptr;
      st = setNamedProperty(name, input + 12 + n, b - n - 12, c != nullptr ? c : client);
      break;
    }
    case KAVREN_OP_GET_NAMED_PROPERTY: {
      if (input == nullptr || b < 8) {
        st = KAVREN_BAD_ARGUMENT;
        break;
      }
      char name[64];
      CopyName(name, input + 8, b - 8);
      KavrenClient* c = U64At(input) != 0 ? findClient(U64At(input)) : nullptr;
      st = getNamedProperty(name, output, &output_length, c != nullptr ? c : client);
      break;
    }
    case KAVREN_OP_ENDPOINT_ATTACH:
      deviceNotification(reinterpret_cast<SharedMemoryEndpoint*>(p), 0, b);
      has_output = false;
      break;
    case KAVREN_OP_ENDPOINT_POWER:
      deviceNotification(reinterpret_cast<SharedMemoryEndpoint*>(p), 2, b);
      has_output = false;
      break;
    case KAVREN_OP_ENDPOINT_OPENED:
      deviceNotification(reinterpret_cast<SharedMemoryEndpoint*>(p), 1, 0);
      has_output = false;
      break;
    case KAVREN_OP_QUERY:
      st = query(output, output_length, &output_length);
      break;
    default:
      st = handleCommand(op, input, b, output, &output_length);
      break;
  }
  if (!has_output || st != KAVREN_OK) output_length = 0;
  if (given_length != nullptr && q != 0) *given_length = output_length;
  KAVREN_complete_one(completion, st, st == KAVREN_OK && output_length != 0 ? output : nullptr, output_length);
}

uint32_t KAVRENService::attachClientBuffer(const void* input, uint64_t length) {
  if (input == nullptr || length < KAVREN_CLIENT_DESCRIPTOR) return KAVREN_BAD_ARGUMENT;
  auto* d = static_cast<const uint8_t*>(input);
  auto* record = static_cast<KavrenClient*>(NBRK_calloc(1, sizeof(KavrenClient)));
  if (record == nullptr) {
    KAVREN_ASSERT_LOG("KAVRENService", 579, KAVREN_NO_MEMORY);
    return KAVREN_NO_MEMORY;
  }
  record->key = U64At(d);
  record->kind = U32At(d + 8);
  record->row = row_;
  if (record->kind == 0) {
    const uint64_t physical = U64At(d + 12);
    const uint32_t size = U32At(d + 20);
    const uint32_t record_size = U32At(d + 24);
    // The halves and the buffer are sized in 64 bits, so a record size
    // near 2^32 cannot wrap them; a buffer too small for two halves, or
    // one the image cannot map, is the host's mistake: refused.
    const uint64_t half = (uint64_t{record_size} + 12 + 63) / 64 * 64;
    uint8_t* local = nullptr;
    uint64_t mapping = 0;
    uint32_t st = KAVREN_OK;
    if (record_size == 0 || uint64_t{size} < 2 * half + 64) {
      st = KAVREN_BAD_ARGUMENT;
    } else if (g_host_memory == nullptr || g_host_memory->map(physical, size, &local, &mapping) != KAVREN_OK) {
      st = KAVREN_NOT_MAPPED;
    }
    auto* buffer = st == KAVREN_OK ? static_cast<PingPongBuffer*>(NBRK_calloc(1, sizeof(PingPongBuffer))) : nullptr;
    if (st == KAVREN_OK && buffer == nullptr) {
      g_host_memory->unmap(mapping);
      st = KAVREN_TOO_LONG;
    }
    if (st != KAVREN_OK) {
      NBRK_free(record);
      return st;
    }
    *buffer = PingPongBuffer{mapping, local, record_size, half, 0};
    record->buffer = buffer;
  }
  const uint32_t st = attachClient(record);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG("KAVRENService", 620, st);
    if (record->buffer != nullptr) {
      g_host_memory->unmap(record->buffer->mapping);
      NBRK_free(record->buffer);
    }
    NBRK_free(record);
    return st;
  }
  if (clients_tail_ != nullptr) {
    clients_tail_->next = record;
  } else {
    clients_ = record;
  }
  clients_tail_ = record;
  return KAVREN_OK;
}

uint32_t KAVRENService::detachClientBuffer(const void* input, uint64_t length) {
  if (input == nullptr || length < 8) return KAVREN_BAD_ARGUMENT;
  KavrenClient* record = findClient(U64At(static_cast<const uint8_t*>(input)));
  if (record == nullptr) {
    KAVREN_ASSERT_LOG("KAVRENService", 660, KAVREN_NOT_FOUND);
    return KAVREN_OK;
  }
  detachClient(record);
  KavrenClient** link = &clients_;
  KavrenClient* previous = nullptr;
  while (*link != record) {
    previous = *link;
    link = &(*link)->next;
  }
  *link = record->next;
  if (clients_tail_ == record) clients_tail_ = previous;
  if (record->buffer != nullptr) {
    g_host_memory->unmap(record->buffer->mapping);
    NBRK_free(record->buffer);
  }
  NBRK_free(record);
  return KAVREN_OK;
}

void KAVRENService::writeClient(KavrenClient* client, uint64_t timestamp, const void* payload, uint32_t length) {
  if (client == nullptr) KAVREN_assert_fail("KAVRENService", 732, 0);
  PingPongBuffer* b = client->buffer;
  if (b == nullptr || b->mapping == 0) {
    KAVREN_ASSERT_LOG("PingPongBuffer", 64, 0);
    return;
  }
  if (b->local == nullptr) {
    KAVREN_ASSERT_LOG("PingPongBuffer", 65, 0);
    return;
  }
  const uint64_t offset = (b->write_counter++ & 1) == 0 ? 64 : 64 + b->half;
  uint8_t* half = b->local + offset;
  const uint64_t room = b->half - 12;
  const uint32_t n = length < room ? length : static_cast<uint32_t>(room);
  NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(half), b->half);
  std::memcpy(half, &timestamp, 8);
  std::memcpy(half + 8, &n, 4);
  if (n != 0) std::memcpy(half + 12, payload, n);
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(half), b->half);
  NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(b->local), 64);
  std::memcpy(b->local, &offset, 8);
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(b->local), 64);
}

void KAVREN_endpoint_forward(void* endpoint, kavren_service_entry* row, const void* header, uint64_t header_length,
                             const void* data, uint64_t length, uint32_t flags) {
  const auto* h = static_cast<const kavren_packet_header*>(header);
  if (h->type == 211 || h->type == 244) return;
  auto* e = static_cast<SharedMemoryEndpoint*>(endpoint);
  if (e->client() == nullptr) return;
  kavren_iovec buffers[2] = {{header, header_length}, {data, length}};
  e->client()->send(row, flags >> 16, flags, buffers, data != nullptr ? 2 : 1);
}
