// The hub's start-up register work: boot register defaults (tunables),
// power-domain register fields and pad fields.
#pragma once

#include <cstdint>

struct kavren_tunable {
  uint64_t base;
  uint64_t size;
  uint32_t offset;
  uint32_t width;  // 32 or 64 ("Invalid tunable size %d" otherwise)
  uint64_t and_mask;
  uint64_t or_value;
  uint64_t unused[2];
};
static_assert(sizeof(kavren_tunable) == 56);

struct kavren_domain_field {
  uint32_t domain;
  uint32_t offset;
  uint32_t mask;
  uint32_t value;
};

struct kavren_pad_field {
  uint32_t index;
  uint32_t value;
};

// Read-AND-OR-write of each row in order; consecutive rows with the same
// base share one mapping.
void KAVREN_apply_tunables(const kavren_tunable* rows, uint32_t count);
// (old AND NOT mask) OR (value AND mask) at each row's offset of the
// 24-byte window at `window`; with a power manager, each row's domain
// first gets target state 0 and bit 28 of its state register.
class KavrenPowerManager;
void KAVREN_apply_domain_fields(uint64_t window, const kavren_domain_field* rows, uint32_t count,
                                KavrenPowerManager* pmgr = nullptr);
// 2-bit fields in an array of 32-bit registers at `array`.
void KAVREN_apply_pad_fields(uint64_t array, const kavren_pad_field* rows, uint32_t count);
