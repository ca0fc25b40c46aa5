// The front end's pixel blocks beside the sensor interfaces: gain, offset
// and clip (`CGOCDrvWendo`) and lens shading (`CLSCDrvWendo`, with its
// table DMA "LSCDMA"), each in two register banks; and the lens-shading
// table's window rule (`GetLSCDMASetting`). The phase-detection pixel
// correction block is in camera/fe_pdp.h.
#pragma once

#include <cstdint>

#include "camera/fe_dma.h"
#include "camera/ic_base.h"  // sBTRect
#include "yomble/object.h"

enum eColorChannel : int {};
// The Bayer phase of a frame's first pixel (0-3); the lens-shading
// generator names its values, with this underlying type.
enum eFEFirstPixelType : uint32_t;

// A block in two banks: the active base, both banks' addresses, the bank
// in use (0 at construction).
class CFEBlockDrv : public CObject {
 public:
  CFEBlockDrv(char const* name, CObject* parent, void* bank0, void* bank1);
  using CObject::Info;
  int Info() const override;
  virtual void RegisterBankSelect(uint32_t bank);
  uint32_t BankInUse() const { return bankInUse; }

 protected:
  uint32_t Read(uint64_t offset) const;
  void Write(uint64_t offset, uint32_t value) const;
  void Field(uint64_t offset, uint32_t mask, uint32_t value) const;
  void* registerBase;
  void* bank0Base;
  void* bank1Base;
  uint32_t bankInUse = 0;
};

class CGOCDrvWendo : public CFEBlockDrv {
 public:
  static constexpr int kChannels = 4;
  CGOCDrvWendo(char const* name, CObject* parent, void* bank0, void* bank1) : CFEBlockDrv(name, parent, bank0, bank1) {}
  void Enable(bool on);
  void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  void RegionGet(sBTRect* rect) const;
  // Per colour channel 0-3; another channel does nothing (and counts 0).
  void GainSet(eColorChannel channel, uint16_t gain);
  void OffsetsSet(eColorChannel channel, uint32_t a, uint32_t b);
  void ClipsSet(eColorChannel channel, uint32_t low, uint32_t high);
  uint32_t GetLowCount(eColorChannel channel) const;
  uint32_t GetHighCount(eColorChannel channel) const;
};

class CLSCDrvWendo : public CFEBlockDrv {
 public:
  CLSCDrvWendo(char const* name, CObject* parent, void* block0, void* block1, void* dma0, void* dma1);
  ~CLSCDrvWendo() override;
  int DMAInfo() const;
  void Enable(bool on);
  // The stage runs (its bypass bit is clear) in the bank in use.
  bool Enabled() const;
  void ConfigFirstPix(eFEFirstPixelType first);
  void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  void RegionGet(sBTRect* rect) const;
  void GridIntervalSet(uint16_t x, uint16_t y, uint32_t);
  void GridAccessSet(uint16_t, uint16_t) {}
  void GridOffsetSet(uint32_t x, uint32_t y);
  void GridSpacingSet(uint16_t x, uint16_t y);
  void LSCTableSet(void* address, uint32_t stride);
  void ConfigPixelFormat(eDMAPixelFormat format, eFEPixelPackType pack);
  void RegisterBankSelect(uint32_t bank) override;
  void LSCDMASizeConfig();
  CDMADrvWendoSrc* TableDMA() const { return dma; }

 private:
  CDMADrvWendoSrc* dma;
};

// The table window of a lens-shading grid, from the reciprocal interval
// registers (2^32 / (n + 1)), spacing, offset and the region's start and
// end; a null output is not written.
void GetLSCDMASetting(uint32_t intervalX, uint32_t intervalY, uint32_t spacingX, uint32_t spacingY, uint32_t offsetX,
                      uint32_t offsetY, uint32_t startX, uint32_t startY, uint32_t endX, uint32_t endY,
                      uint16_t* width, uint16_t* height, uint16_t* x, uint16_t* y);
