// The supply of the boards without the power chip (167-170, 180-183): it
// drives only the shutdown and clock pins of cameras 0, 2 and 3; bits 1,
// 4, 5 and 6 switch nothing there.
#pragma once

#include <cstdint>

#include "camera/power_supply.h"

class CSMBusController;

class CPowerSupplyAlt : public CPowerSupply {
 public:
  // On those boards the supply (its task started, no initialisation
  // request), else null; the bus is not used.
  static CPowerSupply* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  static bool BoardHasIt(uint32_t board);

  CPowerSupplyAlt(char const* name, CObject* parent);
  ~CPowerSupplyAlt() override;

  int Standby(bool) override { return 0; }
  uint32_t ConvertPowerRailBitfields(uint64_t channel, uint32_t rail) const override {
    return ConvertWithTable(kRailTable, channel, rail);
  }
  int Info() const override;
  using CObject::Info;

 protected:
  void CmdInit(bool init) override;
  int CmdTurnOnDevicePower(uint32_t bitfield) override;
  void CmdTurnOffDevicePower(uint32_t bitfield) override;
};
