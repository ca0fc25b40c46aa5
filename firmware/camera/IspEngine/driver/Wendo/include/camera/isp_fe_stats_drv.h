// The engine's driver of a front-end statistics pipe ("FEStatsProcDrv" with
// the pipe number): the same programming as the direct driver
// (`CFEStatsProgram`), written into a job's register shadow (each write
// widening the written span of section 0 and of its own section), with the
// window results read from a second shadow, the read configuration, which
// holds the results the engine copied from the hardware. Without a read
// configuration the results read as zero.
#pragma once

#include <cstdint>

#include "camera/fe_stats_drv.h"
#include "camera/isp_block_drivers.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_raw_scale_drv.h"  // CISPPDPDrvWendo

class CISPFEStatsDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
  virtual void SetReadRegConfig(CIspHWRegConfig* config) { readConfig = config; }
  CIspHWRegConfig* ReadRegConfig() const { return readConfig; }

 protected:
  CIspHWRegConfig* readConfig = nullptr;
};

class CISPFEStatsDrvWendo : public CISPFEStatsDrv, public CFEStatsProgram {
 public:
  static constexpr uint32_t kBlock0 = 0x1C000, kBlock1 = 0x28000;
  // Memory tables of pipe 0 (pipe 1: + 12).
  static constexpr uint32_t kSLinTable = 0, kGammaTable = 5, kColorHistTable = 6, kAFLutTable = 8,
                            kComponentHistTable = 9, kPipe1Tables = 12;

  // `blockOffset` 0x1C000 is pipe 0; any other value is pipe 1 (0x28000).
  CISPFEStatsDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* config, uint32_t blockOffset);
  ~CISPFEStatsDrvWendo() override;

  uint32_t Reset() override;
  void DMAInfo() const {}
  void HostMetaDataDMAConfigInfoSet(unsigned long, void*) {}
  void RegisterBankSelect(uint32_t) {}
  uint32_t Standby(bool) { return 0; }
  void Config(uint16_t width, uint16_t height, eFEFirstPixelType first, uint16_t frameWidth, uint16_t frameHeight);

  // Nothing on this driver.
  void Histogram0BEnable(bool) override {}
  void AFbayerYBPThdSet(uint16_t, uint32_t) override {}

  void ColorHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) override;
  void ComponentHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) override;
  void AFLutMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) override;
  void SLinMemAccess(eFEStatsChannel ch, uint32_t* buffer, uint32_t start, uint32_t count, bool write) override;
  void SetCSCGamma(uint16_t const* table, uint16_t count) override;

  CISPGOCDrvWendo* BLCDrvGet() const { return blc; }
  CISPGOCDrvWendo* IBLCDrvGet() const { return iblc; }
  CISPGOCDrvWendo* AFIBLCDrvGet() const { return afiblc; }
  CISPLSCDrvWendo* LSCDrvGet() const { return lsc; }
  CISPPDPDrvWendo* PDPDrvGet() const { return pdp; }

  uint32_t BlockOffset() const { return blockOffset; }
  uint32_t SectionId() const { return sectionId; }
  uint16_t Width() const { return width; }
  uint16_t Height() const { return height; }

 protected:
  uint32_t Read(uint32_t offset) const override { return regs.Read(blockOffset + offset); }
  void Write(uint32_t offset, uint32_t value) override { regs.Write(blockOffset + offset, value); }
  uint32_t ResultRead(uint32_t offset) const override;
  bool WritesCsc2OutputOffsets() const override { return true; }

 private:
  uint32_t Table(uint32_t pipe0Table) const { return pipe0Table + (blockOffset == kBlock0 ? 0 : kPipe1Tables); }
  // A table access: writes into the job's shadow, reads from the read
  // configuration (none: the buffer is zeroed).
  void Access(uint32_t table, uint32_t* buffer, uint32_t start, uint32_t count, uint32_t component, bool write);
  void Widen(uint32_t offset) const;

  CIspHWRegConfigWendo* config;
  CISPShadowRegs regs;
  uint32_t sectionId = 0;
  CISPPDPDrvWendo* pdp = nullptr;
  CISPGOCDrvWendo* blc = nullptr;
  CISPLSCDrvWendo* lsc = nullptr;
  CISPGOCDrvWendo* iblc = nullptr;
  CISPGOCDrvWendo* afiblc = nullptr;
  uint32_t blockOffset;
  uint16_t width = 0, height = 0;
};
