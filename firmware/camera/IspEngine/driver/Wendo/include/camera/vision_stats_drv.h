// The vision units' direct-register drivers: `CVisionStatsDrvWendo` (a
// unit's input frame, pre-processing to luma, global table and VNF
// switches, MMS statistics, the front end's vision input selection) with
// its DMAs, two resizers (`CVisionResDrvWendo`, the vision pipe's and
// the key-point detector's) and its phase-detection pixel block
// (`CPDPDrvWendo`), each in the unit's two register banks.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"
#include "camera/fe_dma.h"
#include "camera/fe_pdp.h"

enum _eVisionResMode : int {};

class CVisionResDrvWendo : public CDeviceDriver {
 public:
  CVisionResDrvWendo(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDeviceDriver(name, parent, bank0, bank1) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 1; }
  virtual void Enable(bool enable);
  virtual void SetResMode(_eVisionResMode a, _eVisionResMode b);
  void SetSrcSize(uint32_t width, uint16_t height);
  // The crop rectangle in input pixels and the output size.
  void SetupRes(float x, float y, float width, float height, uint32_t outWidth, uint32_t outHeight);
  void SetupRes(uint32_t x8, uint32_t y8, uint32_t stepX, uint32_t stepY, uint32_t invX, uint32_t invY,
                uint32_t outWidth, uint32_t outHeight);

 private:
  void Field(uint32_t offset, uint32_t mask, uint32_t value) const;
};

struct sVisionDrvIOConfig {
  uint16_t width, height;
  uint32_t pixelOrder;
  int32_t formatIndex;
  uint32_t packing;
};

class CVisionStatsDrv : public CDeviceDriver {
 public:
  CVisionStatsDrv(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDeviceDriver(name, parent, bank0, bank1) {
    id = 0xFFFFFFFF;
  }
  // 0 the input DMA, 1 the output DMA; another value gives null.
  virtual CDMADrv* DMADrvGet(uint32_t which) const = 0;
  virtual CDMADrv* DMAInDrvGet() const = 0;
  virtual CDMADrv* DMAOutDrvGet() const = 0;
};

class CVisionStatsDrvWendo : public CVisionStatsDrv {
 public:
  static constexpr uint64_t kUnit0 = 0x22B85C000ull, kUnit0B = 0x22B95C000ull;
  static constexpr uint64_t kUnit1 = 0x22B860000ull, kUnit1B = 0x22B960000ull;
  static constexpr uint64_t kInputSelect0 = 0x22B800328ull, kInputSelect1 = 0x22B80032Cull;
  static constexpr uint32_t kNoFormat = 0xFFFFFFFF;

  CVisionStatsDrvWendo(char const* name, CObject* parent, void* bank0, void* bank1);
  ~CVisionStatsDrvWendo() override;

  int Reset() override;
  int Standby(bool) override { return 1; }
  // The unit's bank, and the same bank for its DMAs and resizers (the
  // phase-detection block keeps its own).
  void RegisterBankSelect(eRegisterBankSelection bank);

  CDMADrv* DMADrvGet(uint32_t which) const override;
  CDMADrv* DMAInDrvGet() const override { return dmaIn; }
  CDMADrv* DMAOutDrvGet() const override { return dmaOut; }
  CDMADrv* Pipe0ResOut() const { return pipe0ResOut; }
  CDMADrv* KeyResOut() const { return keyResOut; }
  CVisionResDrvWendo* Pipe0Res() const { return pipe0Res; }
  CVisionResDrvWendo* KeyRes() const { return keyRes; }
  CPDPDrvWendo* PDPDrv() const { return pdp; }

  // The input DMA's pixel format for a format index (kNoFormat when the
  // index has none or lies outside 0-15).
  static uint32_t InputFormat(int32_t index);
  // A null record does nothing.
  void InputConfig(sVisionDrvIOConfig const* config, uint32_t select, uint8_t which);
  void PreProcessingConfig(uint32_t pixelType, uint32_t downSize);
  void PreProcessingSubsampleFactorSet(uint8_t a, uint8_t b, bool flag);
  void PreProcessingOffsetSet(uint16_t a, uint16_t b);
  void PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c);
  void GlobalLutConfig(bool enable);
  void VNFEnable(bool enable);
  // The phase-detection pixel block: on is its bypass off; the record
  // and the black level go to its driver unchanged.
  void PDPEnable(bool enable);
  void PDPSetParams(PDAF::ISP::PDP const& record, int dx, int dy);
  void PDPSetBlackLevel(int16_t level);
  void MMSEnable(bool enable);
  void MMSConfig(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g);
  void MMSReadBack(uint32_t& r0, uint32_t& r1, uint32_t& r2, uint32_t& r3, uint32_t& r4, uint32_t& r5,
                   uint32_t& r6) const;

 private:
  uint32_t Read(uint32_t offset) const;
  void Field(uint32_t offset, uint32_t mask, uint32_t value) const;
  CDMADrv* dmaIn;
  CDMADrv* dmaOut;
  CDMADrv* pipe0ResOut;
  CDMADrv* keyResOut;
  CVisionResDrvWendo* pipe0Res;
  CVisionResDrvWendo* keyRes;
  CPDPDrvWendo* pdp;
};
