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

// The face detector's pre-processing: every operation has a default.
class CISPAHFDDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
  uint32_t Reset() override { return 0; }
  virtual void SetPREOutputSize(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* width1, uint16_t* height1,
                                uint16_t* width2, uint16_t* height2);
  // The map sizes a crop would give, without changing the driver.
  virtual void GetActualMapSize(uint16_t, uint16_t, sBTRect const*, uint16_t, uint16_t, uint16_t, uint16_t,
                                uint16_t* width1, uint16_t* height1, uint16_t* width2, uint16_t* height2) const;
  virtual uint32_t GetPREMapSize() { return 64; }
  virtual uint32_t GetTMEMapSize() { return 64; }
  virtual uint32_t GetFVAR() { return 0; }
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
