// The front end's four sensor interfaces: each with its input (source),
// output and thumbnail (destination) DMAs and its front-end processing
// (FEP) block; control, input selection, format and size by chip revision,
// cropping, binning, thumbnail, pre-clip and PDM programming.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"
#include "camera/fe_dma.h"

// With a fixed int type and no named values, a value of this type is a plain number that the
// caller has to cast.
enum eImageSensorInterface : int {};

// Operations declared "= 0" must be supplied by each chip's class. The others have a default that
// does nothing or returns null, so a derived class overrides them only where it has such hardware.
class CSensorInterface : public CDeviceDriver {
 public:
  struct PDMParams {
    uint32_t first[16], second[16], third[16];
  };
  CSensorInterface(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDeviceDriver(name, parent, bank0, bank1) {}
  virtual void Unnamed0() {}
  virtual void Unnamed1() {}
  virtual void Enable(bool on, bool flag) = 0;
  virtual void Unnamed2() {}
  virtual void Config(uint16_t width, uint16_t height, eFEPixelFormat format) = 0;
  virtual void ConfigFEPSrcSize(uint16_t width, uint16_t height) = 0;
  virtual void Crop(uint16_t a, uint16_t b, uint16_t c, uint16_t d) = 0;
  virtual void PixelScaleOffsetConfig(uint16_t scale, uint16_t offset) = 0;
  virtual void StatPixelScaleOffsetConfig(uint16_t, uint16_t) {}
  virtual void TimeCodeGet(uint32_t* low, uint32_t* high) = 0;
  virtual void BinConfig(bool, uint16_t, uint16_t) {}
  virtual void SifDMAPacked(bool) {}
  virtual void InputSet(eImageSensorInterface input, uint64_t channel) = 0;
  // The defaults return null, so code that holds only the base type must check the DMA pointer
  // before using it.
  virtual CDMADrv* InputDMAGet() { return nullptr; }
  virtual CDMADrv* OutputDMAGet() { return nullptr; }
  virtual CDMADrv* ThumbOutputDMAGet() { return nullptr; }
  virtual uint32_t GetConnectivityMapping(uint64_t channel);
  virtual void UpdateBandwidth(uint32_t a, uint32_t b) = 0;
  virtual void ThumbConfig(bool on, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool flag) = 0;
  virtual void ThumbDownScaleSet(uint16_t x, uint16_t y) = 0;
  virtual void PreClipSet(uint16_t const* first, uint16_t const* second, uint16_t count, uint32_t word) = 0;
  virtual void PDMSetParams(PDMParams const& params) = 0;
  virtual void Unnamed3() {}
  virtual void Unnamed4() {}
  virtual void Unnamed5() {}
};

class CSensorInterfaceWendo : public CSensorInterface {
 public:
  // Sizes the four offset tables below, each of which is indexed by the interface number 0 to 3.
  static constexpr unsigned kInterfaces = 4;
  // The spacing is uneven (0x48, 0x48, then 0x24), so these offsets must be looked up and cannot
  // be computed from a stride.
  static constexpr uint64_t kDmaIn[kInterfaces] = {0x780E8, 0x78130, 0x78178, 0x7819C};
  static constexpr uint64_t kDmaOut[kInterfaces] = {0x7862C, 0x78708, 0x787E4, 0x788C0};
  // Each entry lies 0x34 below the same interface's kDmaOut entry, and both tables advance by 0xDC
  // per interface. A change to one table has to keep this pairing by index.
  static constexpr uint64_t kThumbOut[kInterfaces] = {0x785F8, 0x786D4, 0x787B0, 0x7888C};
  static constexpr uint64_t kFep[kInterfaces] = {0x0C000, 0x10000, 0x14000, 0x18000};

  // `base0` / `base1`: the interface's control registers in bank 0 / 1.
  CSensorInterfaceWendo(char const* name, CObject* parent, void* base0, void* base1);
  ~CSensorInterfaceWendo() override;

  // Reports success without touching a register, so settings made earlier survive a Reset or
  // Standby call.
  int Reset() override { return 1; }
  int Standby(bool) override { return 1; }
  void Enable(bool on, bool flag) override;
  void Config(uint16_t width, uint16_t height, eFEPixelFormat format) override;
  void ConfigFEPSrcSize(uint16_t width, uint16_t height) override;
  void Crop(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override;
  void PixelScaleOffsetConfig(uint16_t scale, uint16_t offset) override;
  void TimeCodeGet(uint32_t* low, uint32_t* high) override;
  void BinConfig(bool on, uint16_t width, uint16_t height) override;
  void SifDMAPacked(bool packed) override;
  void InputSet(eImageSensorInterface input, uint64_t channel) override;
  // This getter and the next two hand out the stored pointers as they are, which means null as
  // long as the member has not been set.
  CDMADrv* InputDMAGet() override { return in; }
  CDMADrv* OutputDMAGet() override { return out; }
  CDMADrv* ThumbOutputDMAGet() override { return thumb; }
  void UpdateBandwidth(uint32_t a, uint32_t b) override;
  void ThumbConfig(bool on, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool flag) override;
  void ThumbDownScaleSet(uint16_t x, uint16_t y) override;
  void PreClipSet(uint16_t const* first, uint16_t const* second, uint16_t count, uint32_t word) override;
  void PDMSetParams(PDMParams const& params) override;

  // The interface number, or -1 for a base that names none (every
  // operation then does nothing).
  int Interface() const { return interface; }

 private:
  // Interface 0 is a real one, so the test is for a negative number and not for zero.
  bool Valid() const { return interface >= 0; }
  uint32_t Sif(uint64_t offset) const;
  // Changes only the bits in the mask, going by its parameters; being const, it cannot alter the
  // object's own plain members.
  void SifField(uint64_t offset, uint32_t mask, uint32_t value) const;
  uint32_t Fep(uint64_t offset) const;
  void FepWrite(uint64_t offset, uint32_t value) const;
  void FepField(uint64_t offset, uint32_t mask, uint32_t value) const;

  // Starts as "no interface", so an object whose base matches nothing stays invalid.
  int interface = -1;
  uint64_t fep = 0;
  // The three DMA pointers start as null, so a getter called on an object without an interface has
  // a defined result.
  CDMADrvWendoSrc* in = nullptr;
  CDMADrvWendoDst* out = nullptr;
  CDMADrvWendoDst* thumb = nullptr;
};
