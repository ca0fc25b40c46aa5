// Aggregate counters: small keyed counters and values a service keeps for
// the host (marks, values, sums and occurrence counts), sent in batches of
// 7-byte type-212 sub-packets once the host has enabled them. The
// extension is a provider of its service: it answers the service's host
// commands 5, 8, 9, 19-24 and 30.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "nimbra/thread.h"

inline constexpr uint8_t KAVREN_AGGREGATE_MARKER = 0x4A;
inline constexpr uint16_t KAVREN_TYPE_AGGREGATE = 212;
inline constexpr uint32_t KAVREN_AGGREGATE_ENTRY = 7;
inline constexpr uint32_t KAVREN_AGGREGATE_GROUP = 7;  // entries per sent buffer

enum : uint8_t {
  KAVREN_AGGREGATE_MARK = 1,
  KAVREN_AGGREGATE_VALUE = 2,
  KAVREN_AGGREGATE_SUM = 3,
  KAVREN_AGGREGATE_COUNT = 6,  // and above: the occurrence count, up to 255
};

class AggregateCounterExtension : public KavrenProvider {
 public:
  static constexpr uint32_t kCapacity = 16;
  static constexpr uint32_t kThreshold = 8;

  // The counters of `owner`, sent through its host endpoint.
  explicit AggregateCounterExtension(KAVRENService* owner);

  uint32_t start(RunLoop* loop) override;
  // {u32 key, u32 value} for the counting commands; none for 9 and 30.
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

  uint32_t used() const { return used_; }
  bool enabled() const { return enabled_; }
  const uint8_t* entry(uint32_t i) const { return i < kCapacity ? entries_[i] : nullptr; }

 private:
  // False when no entry is free.
  bool record(uint8_t kind, uint8_t key, uint32_t value);
  void flush(bool forced);

  nbrk_lock lock_;
  KAVRENService* owner_;
  uint8_t entries_[kCapacity][KAVREN_AGGREGATE_ENTRY];
  uint32_t used_;
  bool enabled_;
};
