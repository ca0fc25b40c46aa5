// The back-end scaler and warper: two scalers (0 the warp path, 1 the
// auxiliary scaler) whose registers go into a job's shadow, their input and
// output DMAs through the logical DMA manager, the coefficient sets chosen
// by the scaling step, the two microcontroller programs (the warp core and
// the sensor core) loaded with the first driver and stopped with the last,
// and the command buffers the warp core reads: the radial-correction table
// with its corners (commands 6 and 7) and the per-band homography corners.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"  // sBTRect
#include "camera/isp_block_drivers.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_logical_dma.h"
#include "rtxc/rtxc.h"

// The warp core's radial-correction header of one pass and its table.
struct GDCHeader {
  int32_t centreX16, centreY16;  // pixels x 16
  uint8_t xScale, yScale, radiusShift, tableShift;
};
struct GDCTable {
  int16_t v[256];
};

// The geometry the algorithm controller fills for the distortion
// correction (words only), with the driver's results.
struct sGdcPass {
  float inputX, inputY, inputWidth;
  uint32_t inputHeight, outputWidth, outputHeight;
};
struct sGdcMetaInfo {
  uint32_t cropX, cropY, cropWidth, cropHeight;  // sensor crop, binned pixels
  int32_t crop2X, crop2Y;                         // second crop, first-output pixels
  uint32_t crop2Width, crop2Height;
  uint32_t outWidth1, outHeight1;          // the size the sensor crop is scaled to
  uint32_t finalWidth, finalHeight;        // final output
  uint16_t sensorWidth, sensorHeight;      // binned
  uint16_t binShiftX, binShiftY;
  uint32_t validX, validY, validWidth, validHeight;  // results
  uint32_t split[6];
  uint32_t numPasses;
  float centreX, centreY;  // optical centre, first-output pixels
  sGdcPass pass[2];
};
struct sGdcCfg {
  float centreOffsetX, centreOffsetY;  // micrometres from the sensor centre
  double a[16], b[16];                 // even powers r^0 .. r^14; 0-7 first stage, 8-15 main model
  float pixelPitch;                    // micrometres
  float strength, blend;
};

class CISPBESProcDrvWendo : public CISPBESProcDrv {
 public:
  static constexpr uint32_t kStatusOk = 0, kStatusRefused = 0xFFFFFFFF;
  // The warp core reads at most this many point columns per row, and the
  // header's row count is one byte.
  static constexpr uint32_t kMaxPointColumns = 73, kMaxTileRows = 255;
  static constexpr uint32_t kGdcCommandBytes[2] = {564, 580};  // commands 6, 7
  static constexpr uint64_t kWarpMemory = 0x22BA40000ull, kWarpControl = 0x22BA50008ull;
  static constexpr uint64_t kSensorMemory = 0x22BA60000ull, kSensorControl = 0x22BA70008ull;
  static constexpr uint32_t kWarpClearBytes = 4092, kSensorClearBytes = 16380;

  // A null manager leaves every DMA slot null: the DMA setters then skip
  // their slot with an error line.
  CISPBESProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow,
                      CISPLogicalDMAManagerWendo* manager);
  ~CISPBESProcDrvWendo() override;

  uint32_t Reset() override;
  uint32_t Standby(bool) override { return 0; }

  // DMA slots 0-15; a slot past them or without a DMA is refused with a line.
  void SetInputDMASize(uint16_t width, uint16_t height, uint32_t format, uint32_t slot);
  void SetInputDMAAddress(uint64_t address, uint32_t stride, uint32_t slot);
  void EnableDMAInput(bool on, uint32_t slot);
  void SetDMATransferAddress(uint64_t luma, uint64_t chroma, uint32_t lumaStride, uint32_t chromaStride,
                             uint32_t scaler);
  void EnableDMAOutput(bool luma, bool chroma, uint32_t scaler);

  // Scaler numbers other than 0 and 1 log "...: Scaler %d is not supported"
  // (the first four of these return silently).
  void SetScalerCropStart(uint32_t x, uint32_t y, uint32_t scaler);
  void SetSrcSize(uint32_t width, uint32_t height, uint32_t scaler);
  void SetDDAStep(uint32_t stepX, uint32_t stepY, uint32_t scaler);
  void SetBesProcTileConfig(uint32_t scaler, uint32_t a, uint32_t b, uint32_t c);
  void SetOutputPictureSizeFormat(uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH, uint32_t extraH,
                                  uint32_t format, bool flag, bool subMode, uint32_t scaler, bool updateCoeffs,
                                  uint32_t eleventh, uint32_t pixelFormat, bool fourTap);
  void SetAuxSclPyrConfig(bool enable, bool pyramid, uint32_t levels);
  void EnableGDC(bool on, uint32_t scaler);
  void SetGDCOpticalCenter(uint32_t, uint32_t, uint32_t);
  void GDCLUTAccess(void*, uint32_t, bool);
  void WarpLUTAccess(void*, uint32_t, bool) {}
  void ChromaOffsetGet(uint32_t*, uint32_t*) {}
  void EnableScalerOutput(bool, uint32_t) {}
  void EnableScalerInterleave(bool, uint32_t) {}
  void EnableScaler(bool on, uint32_t scaler);
  void SetScalerVertNumTap(uint32_t taps, uint32_t scaler);
  // 72 coefficients; a null array moves nothing.
  void ScalerCoeffYHorzAccess(int16_t* coeffs, uint32_t scaler, bool write);
  void ScalerCoeffYVertAccess(int16_t* coeffs, uint32_t scaler, bool write);
  void ScalerCoeffCHHorzAccess(int16_t* coeffs, uint32_t scaler, bool write);
  void ScalerCoeffCHVertAccess(int16_t* coeffs, uint32_t scaler, bool write);
  uint32_t SetupWarpConfig(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6, uint32_t p7,
                           uint32_t p8, uint32_t p9, uint32_t p10, uint32_t p11, uint32_t p12);
  void SetWarpConfig(uint32_t word) { regs.Write(0x4C000, word); }
  uint32_t GetWarpConfig() const { return regs.Read(0x4C000); }
  void SetAuxSclConfig(uint32_t word) { regs.Write(0x58000, word); }
  uint32_t GetAuxSclConfig() const { return regs.Read(0x58000); }
  void ConfigInputSource(uint32_t scaler, uint32_t source);
  uint32_t GetBesProcCompDmaDstLumaTileOffset() const { return regs.Read(0x7C7A4); }
  uint32_t GetBesProcCompDmaDstChromaTileOffset() const { return regs.Read(0x7C7FC); }
  uint32_t radScaleQuibToTovra(uint32_t) { return 0; }
  void SetWarpTestMode(uint32_t mode) { warpTestMode = mode; }

  // Command buffers for the warp core, written into `buffer` (at most
  // `capacity` bytes), the data cache cleaned over them, the size in words
  // through `sizeWords`. Refused (nothing written, size 0) when the buffer
  // is null or too small, or when the grid would not fit the core's point
  // list or the header's bytes.
  uint32_t SetGDCM3Buffer(int32_t centreX16, int32_t centreY16, uint8_t radiusShift, GDCTable const* table,
                          uint32_t width, uint32_t height, sBTRect const& rect, void* buffer, uint32_t capacity,
                          uint32_t* sizeWords);
  uint32_t SetGDCCpuBuffer(GDCHeader const* header, GDCTable const* table, sGdcMetaInfo const* meta, void* buffer,
                           uint32_t unused, uint32_t capacity, uint32_t* sizeWords, uint32_t pass);
  // `h` holds one row-major 3 x 3 matrix per band.
  uint32_t SetWarperM3DmaBuffer(float const (*h)[9], uint32_t bands, uint32_t bandHeight, uint32_t inW, uint32_t inH,
                                uint32_t outW, uint32_t outH, uint8_t startColumn, uint8_t startRow, uint16_t command,
                                void* buffer, uint32_t capacity, uint32_t* sizeWords);
  uint32_t SetWarperGDCM3DmaBuffer(float const (*h)[9], uint32_t bands, uint32_t bandHeight, uint32_t inW,
                                   uint32_t inH, uint32_t outW, uint32_t outH, GDCHeader const* header,
                                   GDCTable const* table, void* buffer, uint32_t capacity, uint32_t* sizeWords);

  // Distortion correction (isp_bes_gdc.cc). Each refuses (status
  // 0xFFFFFFFF, outputs zeroed) a null record or a geometry with a zero
  // size it would divide by.
  // The radial table for the warp core, its header, the passes, the valid
  // rectangle; for two passes the second header follows the first.
  uint32_t GetM3GDCParamters(sGdcCfg const* cfg, sGdcMetaInfo* meta, GDCHeader* header, GDCTable* table,
                             uint32_t passes);
  uint32_t CalculateM3GDCParamters(sGdcCfg const* cfg, sGdcMetaInfo* meta, GDCHeader* header, GDCTable* table);
  uint32_t CalculateBesOutValidRect(sGdcCfg const* cfg, sGdcMetaInfo* meta);
  uint32_t CalculateScalerInfo(sGdcMetaInfo* meta);
  // 256 radii (final-output pixels) and their corrected values.
  uint32_t GetGDCTable(sGdcCfg const* cfg, sGdcMetaInfo const* meta, float* undistorted, float* distorted);
  uint32_t GetMaxGDCStrength(sGdcCfg const* cfg, sGdcMetaInfo const* meta, float* out);

  // The two cores (shared by every driver object).
  static void LoadWarpM3();
  static void StopWarpM3();
  static void Suspend();
  static void Resume();
  static uint32_t Count() { return staticCount; }
  static bool WarpLoaded() { return staticWarpM3Loaded != 0; }
  static bool SensorLoaded() { return staticSensorM3Loaded != 0; }

  bool GdcEnabled() const { return gdcEnable != 0; }
  uint8_t CoefficientCache(uint32_t kind, uint32_t scaler) const {
    return kind < 3 && scaler < 3 ? coeffCache[kind][scaler] : 0xFF;
  }
  uint32_t WarpTestMode() const { return warpTestMode; }
  CISPLogicalDMAManagerWendo* Manager() const { return manager; }

 private:
  bool ScalerOk(uint32_t scaler, char const* operation) const;
  void CoeffAccess(uint32_t const first[2], char const* operation, int16_t* coeffs, uint32_t scaler,
                   bool write);
  CISPLogicalDMAWendo* Slot(uint32_t slot, char const* operation) const;
  uint32_t Homography(float const (*h)[9], uint32_t n, uint32_t bandHeight, uint32_t tilesAcross, uint32_t inW,
                      uint32_t inH, uint32_t outW, uint32_t outH, uint8_t* at);
  static void Load(uint64_t memory, uint32_t clearBytes, uint32_t const* image, uint32_t words, uint64_t control);
  static void Stop(uint64_t control);

  CISPShadowRegs regs;
  uint32_t sectionId;
  uint8_t coeffCache[3][3];  // horizontal, vertical, chroma vertical; scalers 0-2
  uint8_t furtherCache = 0xFF;
  uint32_t warpTestMode = 0;
  uint8_t gdcEnable = 0;
  CISPLogicalDMAManagerWendo* manager;

  static uint32_t staticCount;
  static RESOURCE staticCountLock;
  static uint32_t staticWarpM3Loaded, staticSensorM3Loaded;
  static uint32_t warpTestCounter;
};

// The two programs' images (bes_programs.cc): 735 and 446 words.
constexpr uint32_t kBesWarpM3Words = 735, kBesSensorM3Words = 446;
extern uint32_t const* const kBesWarpM3Image;
extern uint32_t const* const kBesSensorM3Image;
