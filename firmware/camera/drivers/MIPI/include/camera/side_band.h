// The front end's side-band channels of the four serial camera links: the
// input drivers (stream selection, destinations, go) and the output
// drivers (stream size, QoS chain, bandwidth, output DMA); each enables
// its link's interrupt source at the configuration driver. A link above 3
// has no registers: every operation does nothing.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"

enum eSBDataDestination : int {};

class CSideBandInDrv : public CDeviceDriver {
 public:
  CSideBandInDrv(char const* name, CObject* parent, uint64_t link) : CDeviceDriver(name, parent, nullptr), link(link) {}
  uint32_t Mode() const { return mode; }

 protected:
  uint64_t link;
  uint32_t mode = 1;
};

class CSideBandInDrvWendo : public CSideBandInDrv {
 public:
  static constexpr uint64_t kRegisters[4] = {0x181BC, 0x1825C, 0x182FC, 0x1839C};
  static constexpr uint64_t kGo[4] = {0x2C8, 0x2CC, 0x2D0, 0x2D4};
  static constexpr unsigned kStreams = 39;  // selection words in a link's block

  CSideBandInDrvWendo(char const* name, CObject* parent, uint64_t link);
  int Reset() override;
  int Standby(bool) override { return 1; }
  // The special-function entry: the mode word.
  int SpecialFunction(uint32_t, uint32_t value);
  void StreamIDSelect(bool on, uint8_t index, uint8_t streamId, eSBDataDestination destination);
  void Destination(eSBDataDestination destination);
  void Go();
  void Enable(bool on);

 private:
  uint64_t go = 0;
};

class CSideBandOutDrv : public CDeviceDriver {
 public:
  CSideBandOutDrv(char const* name, CObject* parent) : CDeviceDriver(name, parent, nullptr) {}

 protected:
  uint32_t destination = 0;
};

class CSideBandOutDrvWendo : public CSideBandOutDrv {
 public:
  static constexpr uint64_t kRegisters[4] = {0x18158, 0x181F8, 0x18298, 0x18338};
  static constexpr uint64_t kDma[4] = {0x786B8, 0x78794, 0x78870, 0x7894C};

  CSideBandOutDrvWendo(char const* name, CObject* parent, uint64_t link);
  int Reset() override;
  int Standby(bool) override { return 1; }
  void StreamSize(uint64_t bytes);
  void QChainSet(uint32_t chain);
  void UpdateBandwidth(uint32_t a, uint32_t b);
  void OutputDMAConfig(void* address, uint32_t size);
  void OutputDMAEnable(bool on);
  void Enable(bool on);

 private:
  uint64_t link = 0;
  uint64_t dma = 0;
  uint32_t kept = 0;
};
