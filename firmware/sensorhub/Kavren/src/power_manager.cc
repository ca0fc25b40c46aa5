// The hub's power manager (power_manager.h).
#include "Kavren/power_manager.h"

#include "nimbra/arch.h"
#include "soc/access.h"

namespace {
// Drives power domains through their registers, which are looked up by id in a table given to
// init. The public calls share a pattern: find the domain, refuse one without the register, check
// the arguments, then read or rewrite the register. A state register holds the request in bits
// 3..0, the reached state in 7..4, a target in 19..16 and status in 8 and 9. Writing a status bit
// as one clears it, so ordinary updates mask both out. Zero means success.
constexpr uint32_t kUnknown = 0x8000000C, kLacks = 0x8000000B, kBad = 0x80000001, kOdd = 0x8000000A,
                   kTimeout = 0x8000000F;
// Counts register reads, not time, so the real wait depends on how fast the bus answers.
constexpr uint32_t kSpinLimit = 100000;
// Indexed by the state number 0 to 2; Decode is the inverse and must change with it.
constexpr uint32_t kEncode[3] = {0, 4, 15};

// A code outside the three known ones gives state 3 together with kOdd, so the output is set
// either way.
uint32_t Decode(uint32_t v, uint32_t* state) {
  switch (v) {
    case 0: *state = 0; return 0;
    case 4: *state = 1; return 0;
    case 15: *state = 2; return 0;
    default: *state = 3; return kOdd;
  }
}
}  // namespace

// The table is kept by pointer, so it must outlive the manager, and it must end in a row with id
// 0.
void KavrenPowerManager::init(uint64_t base, const kavren_power_domain* domains) {
  base_ = base;
  domains_ = domains;
}

// Id 0 marks the table's end and is therefore refused as a domain.
const kavren_power_domain* KavrenPowerManager::find(uint32_t id) const {
  if (id == 0 || domains_ == nullptr) return nullptr;
  for (const kavren_power_domain* d = domains_; d->id != 0; ++d) {
    if (d->id == id) return d;
  }
  return nullptr;
}

uint32_t KavrenPowerManager::reg(uint64_t offset) const { return soc::Read32(base_ + offset); }
void KavrenPowerManager::setReg(uint64_t offset, uint32_t value) const { soc::Write32(base_ + offset, value); }

// All ones stands for an unknown domain or one without a state register.
uint32_t KavrenPowerManager::stateRegister(uint32_t id) const {
  const kavren_power_domain* d = find(id);
  return d == nullptr || d->state == KAVREN_PMGR_NONE ? 0xFFFFFFFFu : reg(d->state);
}

uint32_t KavrenPowerManager::setState(uint32_t id, uint32_t state) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  if (state > 2) return kBad;
  const uint32_t v = kEncode[state];
  // Clears the old request and both status bits before adding the new code: 0x3FF with state 1
  // becomes 0xF0 | 4 = 0xF4.
  setReg(d->state, (reg(d->state) & ~0x30Fu) | v);
  for (uint32_t i = 0; i < kSpinLimit; ++i) {
    // Done when the reached state equals the request. On kTimeout the request stays in the
    // register.
    if (((reg(d->state) >> 4) & 0xF) == v) return 0;
  }
  return kTimeout;
}

uint32_t KavrenPowerManager::getState(uint32_t id, uint32_t* state) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  if (state == nullptr) return kBad;
  // Reads the state reached, not the one asked for; during a change the two can differ.
  return Decode((reg(d->state) >> 4) & 0xF, state);
}

// Stores a target and returns at once, without the wait that setState makes. State 2 puts 0xF into
// bits 19..16.
uint32_t KavrenPowerManager::setTarget(uint32_t id, uint32_t state) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  if (state > 2) return kBad;
  setReg(d->state, (reg(d->state) & ~(0xF0000u | 0x300u)) | (kEncode[state] << 16));
  return 0;
}

uint32_t KavrenPowerManager::getTarget(uint32_t id, uint32_t* state) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  if (state == nullptr) return kBad;
  return Decode((reg(d->state) >> 16) & 0xF, state);
}

uint32_t KavrenPowerManager::setStateBit(uint32_t id, uint32_t bit, bool on) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  // Bit 31 can be read through getStateBit but is written by setOverride.
  if (bit != 28 && bit != 13) return kBad;
  const uint32_t v = reg(d->state) & ~0x300u;  // the status bits are not written back
  setReg(d->state, on ? v | (1u << bit) : v & ~(1u << bit));
  return 0;
}

uint32_t KavrenPowerManager::getStateBit(uint32_t id, uint32_t bit, uint32_t* on) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  if ((bit != 28 && bit != 13 && bit != 31) || on == nullptr) return kBad;
  *on = (reg(d->state) >> bit) & 1;
  return 0;
}

uint32_t KavrenPowerManager::testStatus(uint32_t id, uint32_t bit, bool clear, uint32_t* was) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  if ((bit != 8 && bit != 9) || was == nullptr) return kBad;
  const uint32_t v = reg(d->state);
  *was = (v >> bit) & 1;
  // The tested bit alone goes back as one. The other status bit is written as 0 and so survives,
  // and *was keeps the value from before the clear.
  if (clear && *was != 0) setReg(d->state, (v & ~0x300u) | (1u << bit));
  return 0;
}

// The override is bit 31. Switching it on masks the status bits out, so they stay as they were.
uint32_t KavrenPowerManager::setOverride(uint32_t id, bool on) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  if (d->state == KAVREN_PMGR_NONE) return kLacks;
  const uint32_t v = reg(d->state);
  // Clearing it clears the status bits with it.
  setReg(d->state, on ? (v & ~0x300u) | 0x80000000u : (v & ~0x80000000u) | (v & 0x300u));
  return 0;
}

// Holds the override for the given ticks and blocks the caller meanwhile. A domain that cannot be
// overridden returns before the wait.
uint32_t KavrenPowerManager::pulse(uint32_t id, uint64_t ticks, uint32_t option) {
  uint32_t st = setOverride(id, true);
  if (st != 0) return st;
  if (option != 0) {
    uint32_t state = 0;
    getState(id, &state);  // the state read back while the override holds; the answer is not used
  }
  _nbrk_arch_busy_wait(ticks);
  return setOverride(id, false);
}

uint32_t KavrenPowerManager::setField(uint32_t id, Field field, uint32_t value) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  // Relies on the enum's order: the control fields must come no later than kControl0, and the
  // third register's fields after it.
  const bool control = field <= kControl0;
  const uint64_t at = control ? d->control : d->third;
  if (at == KAVREN_PMGR_NONE) return kLacks;
  uint32_t shift = 0, mask = 0;
  switch (field) {
    case kControl31: shift = 31; mask = 1; break;
    case kControl12: shift = 12; mask = 1; break;
    case kControl24: shift = 24; mask = 0xF; break;
    case kControl0: shift = 0; mask = 0x1F; break;
    case kThird31: shift = 31; mask = 1; break;
    case kThird28: shift = 28; mask = 3; break;
  }
  // The mask doubles as the largest value: 0x10 for the four-bit kControl24 is refused, while 5
  // lands as 5 << 24.
  if (value > mask) return kBad;
  setReg(at, (reg(at) & ~(mask << shift)) | (value << shift));
  // After a control write, bit 30 must drop before the call succeeds; a timeout leaves the new
  // value written. The third register needs no such wait.
  if (control) {
    uint32_t i = 0;
    while (i < kSpinLimit && (reg(at) & (1u << 30)) != 0) ++i;
    if (i == kSpinLimit) return kTimeout;
  }
  return 0;
}

// Reads at once, without waiting for bit 30.
uint32_t KavrenPowerManager::getField(uint32_t id, Field field, uint32_t* value) {
  const kavren_power_domain* d = find(id);
  if (d == nullptr) return kUnknown;
  const uint64_t at = field <= kControl0 ? d->control : d->third;
  if (at == KAVREN_PMGR_NONE) return kLacks;
  if (value == nullptr) return kBad;
  const uint32_t v = reg(at);
  switch (field) {
    case kControl31: *value = v >> 31; break;
    case kControl12: *value = (v >> 12) & 1; break;
    case kControl24: *value = (v >> 24) & 0xF; break;
    case kControl0: *value = v & 0x1F; break;
    case kThird31: *value = v >> 31; break;
    case kThird28: *value = (v >> 28) & 3; break;
  }
  return 0;
}
