// The front end's memory DMA engines: the destination (memory write) and
// the source (memory read) form, two register banks each. A source
// engine's registers sit one word lower from the format register on and it
// has no region or compression fields.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"
#include "camera/fe_types.h"


class CDMADrv : public CDeviceDriver {
 public:
  static constexpr int kFormats = 41;
  static char const* GetDMAPixelFormatString(eDMAPixelFormat format);
  static uint32_t GetBitsPerPixel(eDMAPixelFormat format);

  CDMADrv(char const* name, CObject* parent, void* bank0, void* bank1, bool source);

  int Reset() override { return 1; }
  int Standby(bool) override { return 1; }
  using CObject::Info;
  int Info() const override;

  virtual void Config(uint16_t width, uint16_t height, eDMAPixelFormat format, eFEPixelPackType pack,
                      eDMACompandExpandType compand);
  virtual void ConfigFormat(eDMAPixelFormat format, eFEPixelPackType pack, eDMACompandExpandType compand);
  virtual void Enable(bool on);
  virtual void CmpEnable(bool on);
  virtual void Unnamed0() {}
  virtual void DMAConfig(void* address, uint16_t stride, uint16_t x, uint16_t y);
  virtual void RTTraffic(bool) {}
  virtual void DMACmpConfig(void*, uint32_t, uint32_t) {}
  virtual void DMACmpConfig(void* address, uint32_t offset, uint32_t secondOffset, uint32_t pitch);
  virtual void DMAConfigBaseStride(void* address, uint16_t stride);
  virtual void PixelScaleOffsetConfig(uint16_t scale, uint16_t offset, bool flag);
  virtual void RegionSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
  virtual void Unnamed1() {}
  // The channel's next 40-byte DMA section of the frame's host metadata
  // (`size` bytes at `metadata`), filled when the engine is enabled and the
  // metadata service hands one out.
  virtual void DMAConfigInfoGet(uint64_t channel, uint8_t* metadata, uint32_t size);
  virtual void CompandSet(bool compand, bool expand);
  virtual void SrcSizeSet(uint16_t width, uint16_t height);
  virtual void OffsetSet(uint16_t x, uint16_t y);
  virtual uint32_t DMACmpTileOffsetGet();

  bool IsSource() const { return source; }

 protected:
  // The register of a field, by its destination-engine offset.
  uint64_t At(uint64_t destinationOffset) const;
  uint32_t Read(uint64_t destinationOffset) const;
  void Write(uint64_t destinationOffset, uint32_t value) const;
  void Field(uint64_t destinationOffset, uint32_t mask, uint32_t value) const;
  bool source;
};

class CDMADrvWendoDst : public CDMADrv {
 public:
  CDMADrvWendoDst(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDMADrv(name, parent, bank0, bank1, false) {}
};

class CDMADrvWendoSrc : public CDMADrv {
 public:
  CDMADrvWendoSrc(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDMADrv(name, parent, bank0, bank1, true) {}
};
