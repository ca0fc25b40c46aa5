// The power-chip supply's board variants: `CPowerSupplyTolvarKemblo`
// (boards 194 and 195) and `CPowerSupplyTolvarRibbel` (board 196, on which
// camera 1 is not switched). Their switching orders are configuration
// scripts, chosen at construction by a mode (0-2) from the chip's strap
// (bit 3 of 0x09C3) and boot arguments 13, 12 and 0. A camera found
// half-powered (its enable register reads non-zero while the supply thinks
// it off) is switched off by its script before it is switched on.
#pragma once

#include <cstdint>

#include "camera/power_supply_tolvar.h"

class CPowerSupplyTolvarVariant : public CPowerSupplyTolvar {
 public:
  enum eScript : unsigned {
    kCam0On, kCam0Off, kCam1On, kCam1Off, kCam2On, kCam2Off, kCam3On, kCam3Off, kBit4On, kClock2Off,
    kRails01On, kRails01Off, kSharedOn, kSharedOff, k030BOff, kScripts,
  };
  // 2 when argument 13's low bits are 2; 1 when they are 1 or the shared
  // 3V3 is forced (argument 0 bit 31, or argument 12 not as bit 30 of
  // argument 0 asks, or the strap); else 0.
  static uint32_t Mode(bool strap, uint32_t arg13, uint32_t arg12, uint32_t arg0);

  CPowerSupplyTolvarVariant(char const* name, CObject* parent, CSMBusController* bus, char const* tag);
  uint32_t ModeGet() const { return mode; }
  // Tests: the mode (and so the scripts) as if the arguments gave it.
  void ModeSet(uint32_t m) { mode = m > 2 ? 2 : m; }

 protected:
  virtual sConfigScript const* Script(eScript which) const = 0;
  void RunScript(eScript which) { sendScript(0xFFFF, Script(which)); }
  bool HalfPowered(unsigned camera, uint8_t enable, uint32_t bitfield);
  // The variants' dump: converter channels 10, 30, 31 and the chip's GPIO
  // line 2 (the DVDD enable) through its GPIO driver.
  void OstrelDump() override;

  uint32_t mode = 0;
};

class CPowerSupplyTolvarRibbel : public CPowerSupplyTolvarVariant {
 public:
  CPowerSupplyTolvarRibbel(char const* name, CObject* parent, CSMBusController* bus);
  int MiscOutputSet(ePowerOutputSrc source, float, int p, unsigned long q) override;

 protected:
  sConfigScript const* Script(eScript which) const override;
  void CmdInit(bool init) override;
  int CmdTurnOnDevicePower(uint32_t bitfield) override;
  void CmdTurnOffDevicePower(uint32_t bitfield) override;
};

class CPowerSupplyTolvarKemblo : public CPowerSupplyTolvarVariant {
 public:
  CPowerSupplyTolvarKemblo(char const* name, CObject* parent, CSMBusController* bus);
  int MiscOutputSet(ePowerOutputSrc source, float, int p, unsigned long q) override;

 protected:
  sConfigScript const* Script(eScript which) const override;
  void CmdInit(bool init) override;
  int CmdTurnOnDevicePower(uint32_t bitfield) override;
  void CmdTurnOffDevicePower(uint32_t bitfield) override;
};
