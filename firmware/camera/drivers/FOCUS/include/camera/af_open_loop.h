// The open-loop voice-coil focus drivers and the charge-pulse driver: a
// current DAC (or a pulse controller) holds the lens where the spring
// balances the coil, with no position sensor. Each probes its chip (after
// checking the actuator kind the sensor names), maps logical positions
// 0-255 onto its code range and writes the code queued, one trigger per
// operation. They have no start, ringing control, position system or
// stabilisation: the base answers those.
//
// `CAutoFocusOpenLoop` is what they share: the queued writes to their
// address and the plain mapping min + ((max - min + 1) x pos) >> 8.
#pragma once

#include <cstdint>

#include "camera/auto_focus_device.h"

struct sCImageSensorInfo;
class CSMBusController;

class CAutoFocusOpenLoop : public CAutoFocusDevice {
 public:
  CAutoFocusOpenLoop(char const* name, CObject* parent, CSMBusController* bus, uint8_t address, uint16_t min,
                     uint16_t max);
  void SoftwareSlewRateControl(uint16_t) override {}
  // Codes are 10 bits: an empty, reversed or wider range is refused and
  // the old limits stay (more bits would reach the chips' control bits).
  void FocusLimitsSet(uint16_t min, uint16_t max) override;
  uint8_t AddressGet() const { return address; }
  uint16_t CodeGet() const { return currentDAC; }
  // The sensor names kind a, b or c, or none (-1).
  static bool KindAccepted(sCImageSensorInfo const* info, int16_t a, int16_t b, int16_t c);
  // A probe read (reg < 0: none); a failure is taken back from the bus's
  // error count.
  static int ProbeRead(CSMBusController* bus, uint8_t address, int reg, uint8_t* data, size_t len);

 protected:
  // A register write of 1 or 2 value bytes, or a bare data word (reg < 0).
  int Queue(int reg, uint32_t value, size_t len);
  int Trigger();
  int QueueAndTrigger(int reg, uint32_t value, size_t len);
  uint16_t CodeOf(uint16_t position) const;
  // The plain probe: the kind accepted (or -1), then a read that succeeds.
  template <class T>
  static CAutoFocusDevice* ProbePlain(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel, int16_t kind, int reg,
                                      size_t len);
  // Standby(enter) of the chips that write one word to enter it (only when
  // the code is not 0 with `onlyWithCode`).
  int StandbyWrite(bool enter, int reg, uint32_t value, bool onlyWithCode);
  // One parking step of the standby step, written to `reg` (2 bytes), and
  // the way back to the lower limit with `orBits` set.
  int ParkStep(int reg, uint32_t* delay, uint32_t delayNs);
  int LeaveToMin(int reg, uint32_t orBits, uint32_t* delay, uint32_t delayNs);
  // (lower limit / parking step) x perStep ns, 0 without a step.
  uint32_t StepsDelay(uint32_t perStep) const { return standbyStep ? (minPosition / standbyStep) * perStep : 0; }
  // The end-zone step limiter of the soft-slewing chips: a move into the
  // bottom zone (below 52) stops first at 51 and then goes down by 20 (10
  // below 26) a call; into the top zone (above 203) it stops at 204 and
  // goes up by 20 (10 from 229) a call. The logical position to take.
  static uint16_t EndZoneStep(uint16_t target, uint16_t current);

  uint8_t address;
};

class CAutoFocusAD5816 : public CAutoFocusOpenLoop {
 public:
  static constexpr uint8_t kAddress = 0x0E;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusAD5816(char const* name, CObject* parent, CSMBusController* bus);

  using CAutoFocusDevice::Info;
  int Info() const override;
  uint32_t IDGet() const override { return 0x5816; }
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  void FocusLimitsSet(uint16_t min, uint16_t max) override;
  void NativeFocusLimitsSet(uint16_t min, uint16_t max) override;
  uint32_t SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override;
  int UpdateZGravity(float g, bool write) override;
  int GetNominalEFL() override { return 0x34CCC; }
  void GetHyperFocalObjectDistance(int efl, float* c, int* h) override;
  virtual uint16_t applyAFDACLimits(uint16_t code);
  virtual int MoveToDac(uint16_t code);
  void SoftwareSlewRateControl(uint16_t position) override;

  uint8_t RevisionGet() const { return revision; }
  uint16_t InfinityGravityGet() const { return infGravity; }
  uint16_t MacroGravityGet() const { return macGravity; }

 protected:
  template <class T>
  static CAutoFocusDevice* Probe(CSMBusController* bus, char const* name, CObject* parent,
                                 sCImageSensorInfo const* info, unsigned long channel, int16_t kind);
  void Characterise(float sensitivity, float maPerCode, float infDistance, float macroDistance);

  uint8_t revision = 0;
  uint16_t minCode = 0;
  uint16_t infMax = 0, macMax = 0, infGravity = 0, macGravity = 0;
  float gravityNow = 0.0f;
  float sensitivity = 0.0f, maPerCode = 0.0f, sfrInf = 0.0f, sfrMacro = 0.0f;
  uint16_t infDown = 0, macroUp = 0, peakInf = 0, peakMacro = 0;
};

class CAutoFocusAD5816IMX149 : public CAutoFocusAD5816 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusAD5816IMX149(char const* name, CObject* parent, CSMBusController* bus);
};

class CAutoFocusAD5816OV5690 : public CAutoFocusAD5816 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusAD5816OV5690(char const* name, CObject* parent, CSMBusController* bus);
};

class CAutoFocusAD5820 : public CAutoFocusOpenLoop {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusAD5820(char const* name, CObject* parent, CSMBusController* bus);
  uint32_t IDGet() const override { return 0x5820; }
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
};

class CAutoFocusAD5823 : public CAutoFocusOpenLoop {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusAD5823(char const* name, CObject* parent, CSMBusController* bus);
  uint32_t IDGet() const override { return 0x5823; }
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  uint32_t SettlingTimeGet() override { return 30000; }
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override;
};

class CAutoFocusDW9712 : public CAutoFocusOpenLoop {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusDW9712(char const* name, CObject* parent, CSMBusController* bus);
  uint32_t IDGet() const override { return 0x9712; }
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override;
};

class CAutoFocusDW9717A : public CAutoFocusOpenLoop {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusDW9717A(char const* name, CObject* parent, CSMBusController* bus);
  uint32_t IDGet() const override { return 0x9717A; }
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
};

class CAutoFocusDW9718 : public CAutoFocusOpenLoop {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusDW9718(char const* name, CObject* parent, CSMBusController* bus);
  uint32_t IDGet() const override { return 0x9718; }
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  uint32_t SettlingTimeGet() override { return 30000; }
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override;
};

class CAutoFocusSX8750 : public CAutoFocusOpenLoop {
 public:
  static constexpr uint16_t kLow = 320, kHigh = 620;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusSX8750(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusSX8750() override;
  uint32_t IDGet() const override { return 0x8750; }
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  uint32_t SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return 33333000; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return 33333000; }
  int FocusEnable(bool enable, uint16_t code) override;
  // The chip-revision byte that picks the slew profile: no read sets it,
  // it is 0 (the first profile).
  uint8_t RevisionGet() const { return revision; }

 private:
  int WriteCode(uint16_t code);
  uint8_t revision = 0;
  bool focusEnabled = true;
  uint16_t targetCode = kLow, fixedCode = kLow;
};

// The charge-pulse focus actuator's controller at 0x70: one discharge
// pulse empties the actuator, one charge pulse whose energy grows with the
// logical position sets the lens.
class CAutoFocusSTAMFI : public CAutoFocusOpenLoop {
 public:
  static constexpr uint8_t kAddress = 0x70;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusSTAMFI(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusSTAMFI() override;
  uint32_t IDGet() const override { return 0x57AF1; }
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  uint32_t SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return 33333000; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return 33333000; }
  int FocusEnable(bool enable, uint16_t code) override;
  void Discharge(unsigned amplitude, unsigned length);
  void Charge(unsigned amplitude, unsigned length);
  uint16_t TargetGet() const { return targetCode; }
  // The pulse a move to `position` charges with (amplitude, length).
  static void ChargeFor(uint16_t position, unsigned* amplitude, unsigned* length);

 private:
  void Pulse(unsigned amplitude, unsigned length, bool charge);
  int ReadBack(uint8_t reg);
  bool focusEnabled = true;
  uint16_t targetCode = 0, fixedCode = 0;
};
