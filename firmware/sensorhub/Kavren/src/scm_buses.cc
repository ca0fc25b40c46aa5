// The sensor buses' controller (scm_buses.h).
#include "Kavren/scm_buses.h"

#include "Kavren/status.h"

namespace {
// The two register-sequence bus identities, and function 6's record.
const char kFirstIdentity[] = "scm-i2c0";
const char kSecondIdentity[] = "scm-i2c1";
const char kFunction6[] = "scm-f6";
}  // namespace

SCMBusController* SCMBusController::sharedInstance() {
  static SCMBusController* instance = [] {
    static SCMBusController c;
    c.initialise();
    return &c;
  }();
  return instance;
}

void SCMBusController::initialise() {
  for (uint16_t& p : pins_) p = 255;
  pins_[0] = 20;
  pins_[1] = 23;
  pins_[2] = 0x8009;
  pins_[3] = 7;
  pins_[4] = 8;
  pins_[8] = 21;
  for (I2CController*& c : controllers_) c = nullptr;
  for (I2CSCMController*& c : sequence_) c = nullptr;
  for (const void*& d : devices_) d = nullptr;
  kinds_[0] = 0;
  kinds_[1] = 0;
  kinds_[2] = 1;
  identities_[0] = kFirstIdentity;
  identities_[1] = kSecondIdentity;
  identities_[2] = nullptr;
}

uint32_t SCMBusController::channels(uint32_t function, int32_t* sample, int32_t* single) const {
  int32_t a = -1, b = -1;
  uint32_t st = KAVREN_OK;
  switch (function) {
    case 0: a = 0; b = 2; break;
    case 1: a = 3; b = 5; break;
    case 2: a = -1; b = 6; break;
    case 11: a = 1; b = 4; break;
    case 12: a = 4; b = 0; break;
    default: st = KAVREN_UNSUPPORTED; break;
  }
  if (sample != nullptr) *sample = a;
  if (single != nullptr) *single = b;
  return st;
}

uint16_t SCMBusController::pin(uint32_t index) const { return index < kPins ? pins_[index] : 255; }

uint32_t SCMBusController::restricted(uint32_t bus) const { return bus < kBuses && kinds_[bus] == 0 ? 1 : 0; }

uint32_t SCMBusController::present(uint32_t function) const { return function < 32 && ((0x1807u >> function) & 1) != 0; }

uint32_t SCMBusController::busKind(uint32_t bus) const { return bus < kBuses ? kinds_[bus] : 1; }

I2CController* SCMBusController::controller(uint32_t bus) const { return bus < kBuses ? controllers_[bus] : nullptr; }

I2CController* SCMBusController::sharedController(uint32_t function) const {
  if (function < 32 && ((0x182Fu >> function) & 1) != 0) return nullptr;
  return controllers_[1];
}

const void* SCMBusController::identity(uint32_t function) const {
  switch (function) {
    case 0: case 1: case 2: case 11: return identities_[0];
    case 12: return identities_[1];
    case 6: return kFunction6;
    default: return nullptr;
  }
}

const void* SCMBusController::busIdentity(uint32_t bus) const { return bus < kBuses ? identities_[bus] : nullptr; }

const void* SCMBusController::device(uint32_t index) const {
  return index >= 7 && index < 7 + kDevices ? devices_[index - 7] : nullptr;
}

I2CSCMController* SCMBusController::sequenceController(const void* identity) const {
  if (identity == nullptr) return nullptr;
  for (uint32_t i = 0; i < 2; ++i) {
    if (identity == identities_[i]) return sequence_[i];
  }
  return nullptr;
}

uint32_t scm_query_value_a() {
  int32_t sample = -1;
  SCMBusController::sharedInstance()->channels(1, &sample, nullptr);
  return sample < 0 ? 255 : uint32_t(sample);
}

uint32_t scm_query_value_b() {
  int32_t single = -1;
  SCMBusController::sharedInstance()->channels(1, nullptr, &single);
  return single < 0 ? 255 : uint32_t(single);
}
