// Aggregate counters: the entry table and its batches to the host.
#include "Kavren/aggregate.h"

#include <cstring>

#include "Kavren/Endpoint.h"
#include "Kavren/answer.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/hubutil.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "Kavren/status.h"

#define AGGREGATE_FILE "AggregateCounterExtension.cpp"

AggregateCounterExtension::AggregateCounterExtension(KAVRENService* owner) : owner_(owner), used_(0), enabled_(false) {
  NBRK_lock_init(&lock_);
  std::memset(entries_, 0, sizeof entries_);
}

uint32_t AggregateCounterExtension::start(RunLoop*) { return KAVREN_OK; }

bool AggregateCounterExtension::record(uint8_t kind, uint8_t key, uint32_t value) {
  int found = -1, free_slot = -1;
  for (uint32_t i = 0; i < kCapacity; ++i) {
    uint8_t* e = entries_[i];
    if (e[0] != KAVREN_AGGREGATE_MARKER) {
      if (free_slot < 0) free_slot = int(i);
      continue;
    }
    if (kind == KAVREN_AGGREGATE_COUNT) {
      // One entry per key and value while its count can still grow.
      if (e[1] >= KAVREN_AGGREGATE_COUNT && e[1] <= 254 && e[2] == key && kavren_u32(e + 3) == value) {
        found = int(i);
        break;
      }
    } else if (e[1] == kind && e[2] == key) {
      found = int(i);
      break;
    }
  }
  if (found >= 0) {
    uint8_t* e = entries_[found];
    if (kind == KAVREN_AGGREGATE_COUNT) {
      ++e[1];
    } else if (kind == KAVREN_AGGREGATE_SUM) {
      const uint32_t sum = kavren_u32(e + 3) + value;
      std::memcpy(e + 3, &sum, 4);
    } else if (kind == KAVREN_AGGREGATE_VALUE) {
      std::memcpy(e + 3, &value, 4);
    }
    return true;
  }
  if (free_slot < 0) return false;
  uint8_t* e = entries_[free_slot];
  e[0] = KAVREN_AGGREGATE_MARKER;
  e[1] = kind;
  e[2] = key;
  std::memcpy(e + 3, &value, 4);
  ++used_;
  return true;
}

void AggregateCounterExtension::flush(bool forced) {
  if (!enabled_ || (!forced && used_ < kThreshold)) return;
  // Groups of up to seven sub-packets, each {header, 7 entry bytes}, one
  // buffer list per group.
  struct __attribute__((packed)) Item {
    kavren_packet_header header;
    uint8_t entry[KAVREN_AGGREGATE_ENTRY];
  };
  Item items[KAVREN_AGGREGATE_GROUP];
  static_assert(sizeof items == KAVREN_AGGREGATE_GROUP * (sizeof(kavren_packet_header) + KAVREN_AGGREGATE_ENTRY));
  uint32_t n = 0;
  const uint64_t now = KAVREN_get_current_timestamp();
  SharedMemoryEndpoint* endpoint = owner_ != nullptr ? owner_->endpoint() : nullptr;
  kavren_service_entry* row = owner_ != nullptr ? owner_->row() : nullptr;
  auto send = [&] {
    const kavren_iovec group = {items, n * sizeof(Item)};
    if (n != 0 && endpoint != nullptr) KAVREN_endpoint_send(endpoint, row, &group, 1);
    n = 0;
  };
  for (uint32_t i = 0; i < kCapacity; ++i) {
    if (entries_[i][0] != KAVREN_AGGREGATE_MARKER) continue;
    Item& it = items[n];
    it.header = kavren_packet_header{};
    it.header.length = KAVREN_AGGREGATE_ENTRY;
    it.header.version = KAVREN_PACKET_VERSION;
    it.header.kind = uint8_t(KAVREN_KIND_DATA << 4);
    it.header.type = KAVREN_TYPE_AGGREGATE;
    it.header.tag = uint16_t(i);
    std::memcpy(it.header.timestamp, &now, 8);
    std::memcpy(it.entry, entries_[i], KAVREN_AGGREGATE_ENTRY);
    if (++n == KAVREN_AGGREGATE_GROUP) send();
  }
  send();
  std::memset(entries_, 0, sizeof entries_);
  used_ = 0;
}

uint32_t AggregateCounterExtension::handleCommand(uint32_t operation, const void* input, uint64_t input_length,
                                                  void*, uint64_t* output_length) {
  uint8_t kind = 0;
  bool now = false;
  switch (operation) {
    case 5: kind = KAVREN_AGGREGATE_COUNT; now = true; break;
    case 24: kind = KAVREN_AGGREGATE_COUNT; break;
    case 8: kind = KAVREN_AGGREGATE_SUM; now = true; break;
    case 23: kind = KAVREN_AGGREGATE_SUM; break;
    case 19: kind = KAVREN_AGGREGATE_MARK; now = true; break;
    case 21: kind = KAVREN_AGGREGATE_MARK; break;
    case 20: kind = KAVREN_AGGREGATE_VALUE; now = true; break;
    case 22: kind = KAVREN_AGGREGATE_VALUE; break;
    case 9:
    case 30: {
      KavrenLocked hold(&lock_);
      if (operation == 30) enabled_ = true;
      flush(true);
      if (output_length != nullptr) *output_length = 0;
      return KAVREN_OK;
    }
    default:
      return KAVREN_UNSUPPORTED;
  }
  // {u32 key, u32 value}; an entry's key is one byte.
  if (input == nullptr || input_length < 8) return KAVREN_BAD_ARGUMENT;
  const auto* in = static_cast<const uint8_t*>(input);
  const uint32_t key = kavren_u32(in), value = kavren_u32(in + 4);
  if (key > 0xFF) return KAVREN_BAD_ARGUMENT;
  KavrenLocked hold(&lock_);
  if (!record(kind, uint8_t(key), value)) {
    KAVREN_ASSERT_LOG(AGGREGATE_FILE, 120, KAVREN_NO_RESOURCES);
    return KAVREN_NO_RESOURCES;
  }
  flush(now);
  if (output_length != nullptr) *output_length = 0;
  return KAVREN_OK;
}
