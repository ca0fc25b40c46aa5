// The board's power-supply driver and the serial camera link as their
// callers use them. `CPowerSupply::instance` is null on a board without a
// power-supply driver; callers check.
#pragma once

#include <cstdint>

class CPowerSupply {
 public:
  static CPowerSupply* instance;

  // Channels 0..3, rails 0..4; rail 5 asks whether all five are on.
  bool IsPowerOn(unsigned long channel, unsigned rail);
  // Rail on or off for a channel; 1 once done.
  int TurnOnPower(unsigned long channel, unsigned rail);
  int TurnOffPower(unsigned long channel, unsigned rail);
  void TurnOffSelRail(uint32_t channelMask, uint32_t channelCount);
  void TurnOffAllRail();
  void TurnOnDevicePower(uint32_t deviceMask);
  void TurnOffDevicePower(uint32_t deviceMask);
  void Reset();
  // 0 when the driver cannot say (nothing written).
  int GetBoardInfo(uint32_t* platformId, uint32_t* revision);
};

class CLPDP {};

class CLPDPWendo : public CLPDP {
 public:
  void Reset();
};
