// The hub's power manager: power domains by id, each with a control, a
// state and a third register. States 0 (off), 1 (intermediate) and 2 (on)
// are written as 0, 4 and 15. Statuses: 0x8000000C for an unknown or zero
// id, 0x8000000B for a register the domain lacks, 0x80000001 for a bad
// value (nothing written), 0x8000000A for a state that is none of the
// three, 0x8000000F when the domain does not reach a requested state.
#pragma once

#include <cstdint>

inline constexpr uint64_t KAVREN_PMGR_NONE = ~uint64_t{0};

struct kavren_power_domain {
  uint32_t id;  // 0 ends the table
  uint64_t control, state, third;  // offsets; KAVREN_PMGR_NONE: none
};

class KavrenPowerManager {
 public:
  void init(uint64_t base, const kavren_power_domain* domains);

  // Methods 3-6: the state (bits 0-3, waiting for bits 4-7) and the target (bits 16-19).
  uint32_t setState(uint32_t id, uint32_t state);
  uint32_t getState(uint32_t id, uint32_t* state);
  uint32_t setTarget(uint32_t id, uint32_t state);
  uint32_t getTarget(uint32_t id, uint32_t* state);
  // Methods 7-13: single bits of the state register (28, 13), the status
  // bits 8 and 9 (cleared when asked), the override bit 31.
  uint32_t setStateBit(uint32_t id, uint32_t bit, bool on);
  uint32_t getStateBit(uint32_t id, uint32_t bit, uint32_t* on);
  uint32_t testStatus(uint32_t id, uint32_t bit, bool clear, uint32_t* was);
  uint32_t setOverride(uint32_t id, bool on);
  // Method 14: the override held for `ticks` of the time base (with a non-zero `option`, the state read meanwhile).
  uint32_t pulse(uint32_t id, uint64_t ticks, uint32_t option);
  // Methods 15-26: fields of the control and third registers (field
  // writes to the control register wait until its bit 30 reads 0).
  enum Field : uint32_t { kControl31, kControl12, kControl24, kControl0, kThird31, kThird28 };
  uint32_t setField(uint32_t id, Field field, uint32_t value);
  uint32_t getField(uint32_t id, Field field, uint32_t* value);

  // The state register of a domain (0xFFFFFFFF for an unknown one).
  uint32_t stateRegister(uint32_t id) const;

 private:
  const kavren_power_domain* find(uint32_t id) const;
  uint32_t reg(uint64_t offset) const;
  void setReg(uint64_t offset, uint32_t value) const;
  uint64_t base_ = 0;
  const kavren_power_domain* domains_ = nullptr;
};
