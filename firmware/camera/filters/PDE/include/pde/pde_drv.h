// The depth engine's device driver "PDEDrv": prepares a register image for
// a register preset through the register computation and copies it into
// the engine's window, points the read and write DMA channels at buffers,
// triggers jobs and reads results back. Called on the depth filter's task
// (the interrupt handler only latches and resets the DMA status).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/device_driver.h"
#include "pde/depth_inputs.h"
#include "pde/regs_update.h"

class CBuffer;
class CIspEngineServerWendo;

// Register presets (`eCPDERegsType`); 28 means none is loaded.
enum eCPDERegsType : uint32_t {
  CPDE_REGS_REAR_SDOF = 12,
  CPDE_REGS_FRONT_RGB = 13,
  CPDE_REGS_FRONT_SECOND = 14,
  CPDE_REGS_FRONT_SECOND_GMC = 15,
  CPDE_REGS_REAR_FIXED_FIRST = 17,
  CPDE_REGS_REAR_FIXED_SECOND = 18,
  CPDE_REGS_NONE = 28,
};

// Trigger masks (`ePDERMACh`).
enum ePDERMACh : uint32_t { CPDE_RMA_PATH0 = 0, CPDE_RMA_PATH1 = 1, CPDE_RMA_BOTH = 12, CPDE_RMA_THREE = 13 };

namespace pde::reg {
constexpr uint32_t kReadDone = 0x2C, kStart0 = 0x3C, kStart1 = 0x40, kStartA = 0x48, kStartB = 0x4C, kStartC = 0x50;
constexpr uint32_t kReadMode0 = 0x74, kReadSize0 = 0xB0, kReadSize1 = 0xC4, kDoubleRate = 0x1000;
constexpr uint32_t kBin0 = 0x8050, kRgRoi0 = 0x90B0, kRgRoi1 = 0x90B4, kOutputSize = 0x90B8, kInputSize = 0x19008;
constexpr uint32_t kWriteEnable = 0x1A000, kTiled = 0x1A02C, kWriteEnable2 = 0x1A07C, kDmaStatus = 0x1A0A8;
constexpr uint32_t kCounters = 0x1A0D0, kDoubleRateControl = 0x1B02C;
constexpr uint32_t kReadLine0 = 0x1E054, kReadLine1 = 0x1E07C, kDoubleRateGeometry = 0x1E05C;
constexpr uint64_t kWindow = 0x22BA00000ull;
constexpr uint32_t kWindowBytes = 0x1F310;
// The write channel's register block (0 for a channel without one).
uint32_t WriteBlock(unsigned channel);
uint32_t ReadAddress(unsigned channel);  // 0 above 4
}  // namespace pde::reg

class CPDEDrv : public CDeviceDriver {
 public:
  CPDEDrv(char const* name, CObject* parent, void* base);
  ~CPDEDrv() override;

  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  // False when the register computation could not be made.
  bool Valid() const { return regs != nullptr && regs->Valid(); }

  // size + alignment + 8 bytes of host-shared memory ('MISC'); the first
  // address at or after raw + 8 that is a multiple of the alignment, with
  // the raw address kept in the 8 bytes before it. Null when no memory.
  static void* allocateAligneddMem(size_t size, size_t alignment);
  static void aligned_free(void* pointer);
  // Where the shared memory comes from when the image's shared-memory
  // manager is not there (tests); null restores the manager.
  using SharedAlloc = void* (*)(unsigned long size);
  using SharedFree = void (*)(void* pointer);
  static void SetSharedMemory(SharedAlloc alloc, SharedFree free);

  void SetRMAChannel(unsigned channel, uint64_t address, uint32_t size);
  void SetRMAStride(unsigned channel, uint32_t lineLength);
  void SetRMAChannelDR(unsigned channel, uint64_t address, uint32_t size, uint32_t lineLength);
  void ResetWMAChannels();
  void SetWMAChannel(unsigned channel, CBuffer* buffer, uint32_t headerOffset);
  void SetWMAChannelBuffer(unsigned channel, uint64_t address, uint32_t lineLength, uint32_t size,
                           uint32_t headerOffset);
  void SetWMAChannelBufferTiled(unsigned channel, uint64_t address, uint32_t lineLength, uint32_t size,
                                uint32_t headerOffset);
  void setMemForOutputTileWma(unsigned channel, uint64_t address);
  void DMATrigger(uint32_t mask);
  void DMAResetStatus();
  void StoreRMADoneStatus();
  uint32_t RMADoneStatus() const { return rmaDone; }
  void ReleaseHW() {}
  uint32_t GetWMADataCounter(unsigned channel);

  bool SetInputFormat(uint32_t format, uint32_t packType, uint32_t lineLength);
  void SetOutputFormatFP16(bool on);
  void SetBitExact(bool) {}

  // The configuration of a register preset computed and copied into the
  // window: the computation's status (a negative code on error, when
  // nothing is copied), -1 without a calibration.
  int PrepareCfg(sCIspCmdChGlimraCalibration const* calibration, uint32_t preset, uint32_t variant, uint16_t width,
                 uint16_t height, bool, int16_t, int16_t, int16_t, int16_t);
  int SetDepthScaleCrop(sCIspCmdChGlimraCalibration const* calibration, uint32_t preset, uint16_t width,
                        uint16_t height, bool crop, int16_t cropX0, int16_t cropY0, int16_t cropX1, int16_t cropY1);
  void GetNormalizedDxToCanoncialDisparity(double* offset, double* scale);
  void GetRgROI0(uint32_t* first, uint32_t* second);
  void GetRGSize(uint32_t* width, uint32_t* height);
  void GetRMASize(unsigned channel, uint32_t* width, uint32_t* height);
  uint32_t GetPSBDepthBin0();
  void SetShiftParams();
  ShiftParams const* GetShiftParams() const { return &shift; }
  PCEDepthConfig const& Config() const { return config; }

 private:
  uint32_t Read(uint32_t offset) const;
  void Write(uint32_t offset, uint32_t value);
  void SetMaskBit(unsigned channel);
  // The image's blocks into the window (words +4/+8 of the descriptors the
  // driver programs kept).
  void CopyImage(bool targetOnly);

  uint64_t window;
  RegsUpdate* regs = nullptr;
  PCEDepthConfig config;
  ShiftParams shift{};
  // The driver's user of the ISP's hardware resource service ('FEDP'), and
  // the engine server whose service holds it (null: none registered).
  uint32_t hwUser = 0xFFFFFFFF;
  CIspEngineServerWendo* hwServer = nullptr;
  uint32_t rmaDone = 0;
};
