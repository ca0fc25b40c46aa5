// The sensor buses' controller: the platform's table of sensor buses and
// their register-sequence resources, created on first use. It answers the
// engine channels of each sensor function (the sample sequence's and the
// single accesses'), the pins the drivers use, and for buses 0-2 their
// kind (0 register-sequence bus, which the host's "i2c" service may not
// reach; 1 a controller given directly; 2 an I2C block by identity), their
// I2C controller and their identity.
#pragma once

#include <cstdint>

class I2CController;
class I2CSCMController;

class SCMBusController {
 public:
  static constexpr uint32_t kPins = 15;
  static constexpr uint32_t kBuses = 3;
  static constexpr uint32_t kDevices = 6;

  static SCMBusController* sharedInstance();
  // Back to the state at creation (tests).
  void initialise();

  // Method 2: the function's channels (record 1, record 0); either pointer
  // may be null. 0xE00002C7 with both -1 for a function without any.
  uint32_t channels(uint32_t function, int32_t* sample, int32_t* single) const;
  uint16_t pin(uint32_t index) const;                    // method 3; 255 beyond the table
  uint32_t restricted(uint32_t bus) const;               // method 4
  uint32_t present(uint32_t function) const;             // method 5
  uint32_t busKind(uint32_t bus) const;                  // method 6
  I2CController* controller(uint32_t bus) const;         // method 7
  I2CController* sharedController(uint32_t function) const;  // method 8
  const void* identity(uint32_t function) const;         // method 9
  const void* busIdentity(uint32_t bus) const;           // method 10
  // Method 11: for indexes 7 to 12, entry index - 7 of the platform's six
  // devices; none for others.
  const void* device(uint32_t index) const;
  // The I2C register-sequence controller of a register-sequence bus
  // identity (bus 0's or bus 1's); none for another identity.
  I2CSCMController* sequenceController(const void* identity) const;
  // The platform fills these at start-up.
  void setController(uint32_t bus, I2CController* c) {
    if (bus < kBuses) controllers_[bus] = c;
  }
  void setBusKind(uint32_t bus, uint32_t kind) {
    if (bus < kBuses) kinds_[bus] = kind;
  }
  void setDevice(uint32_t entry, const void* device) {
    if (entry < kDevices) devices_[entry] = device;
  }
  // The controllers of the two register-sequence bus identities (0 and 1).
  void setSequenceController(uint32_t which, I2CSCMController* c) {
    if (which < 2) sequence_[which] = c;
  }

 private:
  uint16_t pins_[kPins] = {};
  I2CController* controllers_[kBuses] = {};
  uint32_t kinds_[kBuses] = {};
  const void* identities_[kBuses] = {};
  I2CSCMController* sequence_[2] = {};
  const void* devices_[kDevices] = {};
};

// The sample and single-access channels of function 1 (255 when none).
uint32_t scm_query_value_a();
uint32_t scm_query_value_b();
