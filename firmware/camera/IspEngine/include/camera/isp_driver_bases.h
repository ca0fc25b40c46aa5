// The bases of the ISP back end's block drivers. A block driver turns the
// algorithm controller's configuration calls into register and table values
// of a register image (an engine request's register shadow, the face
// detector's image, or a register block address it was handed); the engine
// loads the image into a hardware bank when the job runs. None of these
// drivers touches the hardware itself.
//
// The suspend and resume hooks of the back-end scaler live here so that the
// controller's power path can call them without pulling the drivers in
// (their storage is in engine_instances.cc).
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CISPLogicalDMAWendo;
struct sBTRect;
class CIspFDRegConfig;
enum eColorChannel : int;
struct sMetaData;

class CISPDriver : public CObject {
 public:
  CISPDriver(char const* name, CObject* parent) : CObject(name, parent) {}
  ~CISPDriver() override = default;
  virtual uint32_t Reset() = 0;
};

// The back-end interface block (frame size and packing of the back end's
// input).
class CISPBEIFDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
  uint32_t Reset() override { return 0; }
  virtual void SrcFrameSizeSet(uint16_t width, uint16_t height) = 0;
  virtual void BEIFConfig(uint64_t unused, uint32_t alignment, bool flag) = 0;
};

// The back-end scaler and warper. Sixteen logical DMA slots (the logical
// DMA manager owns the objects); slots past the last give null.
class CISPBESProcDrv : public CISPDriver {
 public:
  static constexpr uint32_t kDmaSlots = 16;
  CISPBESProcDrv(char const* name, CObject* parent);
  ~CISPBESProcDrv() override;
  virtual uint32_t Standby(bool) { return 0; }
  CISPLogicalDMAWendo* Dma(uint32_t slot) const { return slot < kDmaSlots ? dmas[slot] : nullptr; }
  virtual void DMAInfo() const;
  virtual void HostMetaDataDMAConfigInfoSet(uint32_t channel, sMetaData* meta);
  virtual uint32_t CalcMaxInputTileLines() { return 0; }

  // Called by the engine's power handling while no job runs; null while no
  // back-end scaler driver exists.
  static void (*suspendFunc)();
  static void (*resumeFunc)();

 protected:
  CISPLogicalDMAWendo* dmas[kDmaSlots] = {};
};

// The colour-processing stage.
class CISPCLRProcDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
  virtual void DMAInfo() const {}
  virtual void HostMetaDataDMAConfigInfoSet(uint32_t, sMetaData*) {}
  virtual uint32_t Standby(bool) { return 0; }
};

// The face detector's pre-processing: every operation has a default (the
// map sizes are 64, the read-back word 0, the rest does nothing).
class CISPAHFDDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
  uint32_t Reset() override { return 0; }
  virtual void SetReadRegConfig(CIspFDRegConfig*) {}
  virtual void SetInputStreamingMode(uint32_t) {}
  virtual void SetInputPictureFormat(uint32_t) {}
  virtual void SetInputPictureStride(uint16_t, uint16_t, uint16_t) {}
  virtual void SetInputPictureSize(uint16_t, uint16_t, sBTRect const*) {}
  virtual void ConfigInputPictureSize() {}
  virtual void SetUVAlignment(uint8_t, uint8_t, uint16_t) {}
  virtual void SetPREOutputSize(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* width1, uint16_t* height1,
                                uint16_t* width2, uint16_t* height2);
  virtual void ConfigPREOutputSize() {}
  virtual uint32_t GetPREMapSize() { return 64; }
  // The map sizes a crop would give, without changing the driver.
  virtual void GetActualMapSize(uint16_t, uint16_t, sBTRect const*, uint16_t, uint16_t, uint16_t, uint16_t,
                                uint16_t* width1, uint16_t* height1, uint16_t* width2, uint16_t* height2) const;
  virtual void PREBlockEnable(bool) {}
  virtual void PREMapEnable(bool, bool, bool) {}
  virtual void SetCoefK(uint8_t) {}
  virtual void ComputePREMapsInfo(uint32_t*, uint32_t*, uint16_t*, bool*) {}
  virtual uint32_t GetFVAR() { return 0; }
  virtual void PREInit(void const*) {}
  virtual uint32_t GetTMEMapSize() { return 64; }
  virtual void ConfigPREAXIGenCache(uint8_t) {}
};

// The vision blocks' bases: their operations are the drivers' own.
class CISPVisionDetKeyDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
};

class CISPVisionResDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
};

class CISPVisionStatsDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
};

// Blocks handed a register block address: they write plain words and mark
// nothing. A null address makes every operation do nothing (reads give 0).
class CISPBlockDrv : public CObject {
 public:
  CISPBlockDrv(char const* name, CObject* parent, uint64_t block) : CObject(name, parent), blockAddress(block) {}
  uint64_t BlockAddress() const { return blockAddress; }

 protected:
  uint32_t Read(uint32_t offset) const;
  void Write(uint32_t offset, uint32_t value) const;
  void Field(uint32_t offset, uint32_t mask, uint32_t value) const;
  uint64_t blockAddress;
};

// Gain, offset and clip over a register block.
class CISPGOCDrv : public CISPBlockDrv {
 public:
  using CISPBlockDrv::CISPBlockDrv;
  virtual void Enable(bool on) = 0;
  virtual void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
  virtual void RegionGet(sBTRect* rect) const = 0;
  virtual void GainSet(eColorChannel channel, uint16_t gain) = 0;
  virtual void GainShiftSet(eColorChannel, uint16_t) {}
  virtual void GainGet(uint16_t* four) const = 0;
  virtual void OffsetsSet(eColorChannel channel, uint32_t a, uint32_t b) = 0;
  virtual void ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) = 0;
  virtual uint32_t GetLowCount(eColorChannel channel) const = 0;
  virtual uint32_t GetHighCount(eColorChannel channel) const = 0;
};

// Lens shading over a register block.
class CISPLSCDrv : public CISPBlockDrv {
 public:
  using CISPBlockDrv::CISPBlockDrv;
  virtual void DMAInfo() const {}
  virtual void Enable(bool on) = 0;
  virtual void ConfigFirstPix(uint32_t first) = 0;
  virtual void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
  virtual void RegionGet(sBTRect* rect) const = 0;
  virtual void GridIntervalSet(uint32_t x, uint32_t y) = 0;
  virtual void GridAccessSet(uint16_t x, uint16_t y) = 0;
  virtual void GridOffsetSet(uint32_t x, uint32_t y) = 0;
  virtual void GridSpacingSet(uint16_t x, uint16_t y) = 0;
  virtual void LSCTableSet(void* table, uint32_t size) = 0;
  virtual void ConfigPixelFormat(uint32_t a, uint32_t b) = 0;
};

// The hue map over a register block.
class CISPHueMapDrv : public CISPBlockDrv {
 public:
  using CISPBlockDrv::CISPBlockDrv;
  virtual uint32_t Reset() = 0;
  virtual void Enable(bool on) = 0;
  virtual void SetSrcSize(uint16_t, uint16_t) {}
  virtual void Config(float, float const*, int, int, int) {}
  virtual void MCConfig(bool) {}
};
