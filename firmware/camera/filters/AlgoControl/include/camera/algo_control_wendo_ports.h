// What the newest generation's algorithm control reaches outside itself,
// as small ports: the channel's engine client (its shared request pool,
// the channel's base register shadows and the requests' shadows), the
// back-end scaler driver of a channel, and the distortion multi-driver.
// The engine-side implementations (`camera/algo_control_wendo_engine.h`)
// sit on the ISP engine's client and the block drivers; tests record them.
#pragma once

#include <cstdint>

#include "camera/algo_control_types.h"  // sAlgoStripConfig
#include "camera/ic_base.h"              // sBTRect

class CDistDrv;
struct _FE_3A_Stats_Wendo;
namespace PDAF::ISP {
struct PDP;
struct PDC;
}  // namespace PDAF::ISP

// The units the component commands switch and bound, by the block driver
// that owns them. `UnitSwitch` hands the unit's operation its value as it
// is: a bypass for most units, an enable for the units named "Enable".
enum eAlgoUnit : uint8_t {
  // The raw-processing block.
  kUnitRawSLIN,
  kUnitRawFPNR,
  kUnitRawBLC0Enable,
  kUnitRawPDC,
  kUnitRawDPC,  // regions only
  kUnitRawRNF,
  kUnitRawRVF,
  kUnitRawHRD,
  kUnitRawLSCEnable,
  kUnitRawWBGEnable,
  kUnitRawHR,
  kUnitRawCSC,
  kUnitRawDemosaic,
  kUnitRawGamma,
  kUnitRawCSC2,
  kUnitRawFSCL,
  kUnitRawMBNR,
  // The noise block (the conversion and gamma stages by their component).
  kUnitNoiCSC0,
  kUnitNoiGamma1,
  kUnitNoiCSC2,
  kUnitNoiCTF,
  kUnitNoiNF,
  kUnitNoiCSC5,
  kUnitNoiGamma6,
  kUnitNoiCSC7,
  // The colour block.
  kUnitClrLTM,
  kUnitClrGOC1,
  kUnitClrCCM,
  kUnitClrCLUT,
  kUnitClrHist,
  kUnitClrGOC2,
  kUnitClrGamma,
  kUnitClrCSC,
  kUnitClrCPP,
  kUnitClrBHist,
  kUnitClrHDEC,
  kUnitClrThumbnail,  // regions only
  kUnitClrLocalHistEnable,
  kUnitClrGlobalHistEnable,
  kUnitClrCPPHueSatLutEnable,
};

// The unit operations every block port offers: its switch, and its region
// {x0, y0, x1, y1} (end exclusive) set and read back; a unit the port does
// not own, or one without the operation, is left alone (a read gives
// zeros).
class IAlgoUnits {
 public:
  virtual ~IAlgoUnits() = default;
  virtual void UnitSwitch(eAlgoUnit, bool) {}
  virtual void UnitRegionSet(eAlgoUnit, uint16_t, uint16_t, uint16_t, uint16_t) {}
  virtual void UnitRegionGet(eAlgoUnit, sBTRect* rect) { *rect = {}; }
};

// The back-end scaler driver of one channel (its register writes go into
// the channel's base shadow).
class IAlgoBESDriver {
 public:
  virtual ~IAlgoBESDriver() = default;
  virtual void EnableScaler(bool on, uint32_t scaler) = 0;
  virtual void EnableScalerOutput(bool on, uint32_t scaler) = 0;
  // The vertical filter's tap count of a scaler.
  virtual void SetScalerVertNumTap(uint32_t, uint32_t) {}
  virtual void SetScalerCropStart(uint32_t x, uint32_t y, uint32_t scaler) = 0;
  virtual void SetSrcSize(uint32_t width, uint32_t height, uint32_t scaler) = 0;
  virtual void SetOutputPictureSizeFormat(uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH, uint32_t extra,
                                          uint32_t format, uint32_t chromaH, uint32_t chromaV, uint32_t scaler,
                                          bool updateCoefficients, uint32_t sharpness, uint32_t dmaFormat,
                                          bool reducedTaps) = 0;
  virtual void SetAuxSclPyrConfig(bool enable, bool chroma, uint32_t levels) = 0;
  virtual void SetBesProcTileConfig(uint32_t scaler, uint32_t tiledIn, uint32_t tiledOut, uint32_t flag) = 0;
  virtual uint32_t GetWarpConfig() = 0;
  virtual void SetWarpConfig(uint32_t word) = 0;
  virtual uint32_t SetupWarpConfig(uint32_t const args[12]) = 0;
  virtual uint32_t GetAuxSclConfig() = 0;
  virtual void SetAuxSclConfig(uint32_t word) = 0;
  // The geometric distortion of the warp (M3): its switch, the radial
  // table and header of each pass from the channel's distortion
  // configuration and geometry, and the CPU-built mesh of a pass into
  // `mesh` (`capacity` bytes; its size in bytes through `size`, 0 on a
  // failure). The defaults build none.
  struct sGDCHeader {
    uint8_t b[12];
  };
  struct sGDCTable {
    int16_t v[256];
  };
  virtual void EnableGDC(bool, uint32_t) {}
  virtual uint32_t GetM3GDCParamters(sGDCHeader*, sGDCTable*, uint32_t) { return 0xFFFFFFFF; }
  // The frame's distortion geometry the mesh and the strength are worked
  // out on: the sensor crop (binned pixels), the second crop (first-output
  // pixels), the size the crop is scaled to, the final output, the
  // sensor's binned size and binning shifts. The strength is the largest
  // the scaler supports for the geometry (status 0; the default has none).
  struct sGDCGeometry {
    uint32_t cropX, cropY, cropWidth, cropHeight;
    int32_t crop2X, crop2Y;
    uint32_t crop2Width, crop2Height;
    uint32_t outWidth1, outHeight1, finalWidth, finalHeight;
    uint16_t sensorWidth, sensorHeight, binShiftX, binShiftY;
  };
  virtual void SetGDCGeometry(sGDCGeometry const&) {}
  virtual uint32_t GetMaxGDCStrength(float*) { return 0xFFFFFFFF; }
  virtual uint32_t SetGDCCpuBuffer(sGDCHeader const*, sGDCTable const*, void*, uint32_t, uint32_t* size,
                                   uint32_t) {
    *size = 0;
    return 0xFFFFFFFF;
  }
  // The one-pass mesh of a radial table: centre in pixels x 16, the radius
  // shift, the table, the source crop and the output size; its size in
  // bytes through `size`, 0 when refused. The default builds none.
  virtual uint32_t SetGDCM3Buffer(void*, uint32_t, uint32_t* size, int32_t, int32_t, uint8_t, sGDCTable const*,
                                  sBTRect const&, uint32_t, uint32_t) {
    *size = 0;
    return 0xFFFFFFFF;
  }
  // The warp core's command buffer of a stabilised frame: one row-major
  // 3 x 3 transform per strip of `stripStep` rows, the input and output
  // sizes, with the distortion header and table when both are combined;
  // written into `mesh` (`capacity` bytes), its size in bytes through
  // `size` (0 when refused). The defaults build none.
  virtual uint32_t SetWarperM3DmaBuffer(float const (*)[9], uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                        uint32_t, void*, uint32_t, uint32_t* size) {
    *size = 0;
    return 0xFFFFFFFF;
  }
  virtual uint32_t SetWarperGDCM3DmaBuffer(float const (*)[9], uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, sGDCHeader const*, sGDCTable const*, void*, uint32_t,
                                           uint32_t* size) {
    *size = 0;
    return 0xFFFFFFFF;
  }
  // The warp core's radius shift for a shift of the older scale.
  virtual uint32_t RadScaleQuibToTovra(uint32_t) { return 0; }
  // The two strips of a two-pass warp from the last parameters: false
  // when there are none.
  virtual bool GDCStrips(sAlgoStripConfig*) { return false; }
  // The part of the distortion-corrected output that carries image (the
  // distortion geometry's result); false when there is none.
  virtual bool GDCValidRect(sBTRect*) { return false; }
};

// The channel's video-stabilisation driver: a frame's warp mesh from its
// motion data (with an M3 header and table when both are combined); the
// mesh size in bytes through `size`, 0 on a failure.
class IAlgoVisCtrl {
 public:
  struct sFrameInfo {
    uint16_t inW, inH, outW, outH, cropW, cropH;
    uint32_t scaler, extraLines, format, chromaH, chromaV, sharpness;
    uint8_t flag0;
  };
  virtual ~IAlgoVisCtrl() = default;
  virtual uint32_t Process(sFrameInfo const& frame, void* mesh, uint32_t capacity, uint32_t* size,
                           IAlgoBESDriver::sGDCHeader const* header, IAlgoBESDriver::sGDCTable const* table) = 0;
};

// The noise-processing driver's temporal-filter start-up as the filter
// uses it at the channel's processing-pipe initialisation.
class IAlgoNoiDriver : public IAlgoUnits {
 public:
  virtual ~IAlgoNoiDriver() = default;
  virtual void CTFConfig(uint16_t a, uint16_t b, bool flag, bool second, uint32_t mode) = 0;
  virtual void CTFBypass(bool on) = 0;
  virtual void CTFChromaCoeffInOutSet(int8_t const* in, int8_t const* out) = 0;
  // The conversion stages by component (7: the colour matrix behind the
  // noise filters).
  virtual void CSCCoefficientsSet(uint32_t component, int16_t const* nine) = 0;
  virtual void CSCOffsetSet(uint32_t component, int32_t const* in, int32_t const* out) = 0;
  // The temporal filter per frame: its switch, the full configuration, the
  // frame's processing (the five band deviations and the scale come back),
  // the motion table with its shift and mode words, the data format.
  virtual bool IsCTFBypass() = 0;
  virtual void CTFConfig(uint16_t a, uint16_t b, bool flag, bool second, uint32_t mode, uint32_t e, uint32_t f,
                         uint32_t g, uint32_t h) = 0;
  struct sCTFFrame {
    uint8_t channel;
    uint16_t width, height;
    uint64_t time, prevTime;
    bool optionA, optionB;
    uint16_t gainA, gainB;
    uint32_t ispGain;
    uint16_t rangeGain;
    bool captureFlag, nrFlag;
    uint16_t processingLevel, gainWord;
    uint32_t nrScale;  // x 1024
    bool sbs, singleStream;
    float headroom;
    uint16_t strength;
  };
  virtual void CTFProcess(sCTFFrame const& frame, float* sigmas, float* scale) = 0;
  virtual void CTFMotionMemAccess(uint16_t* table, uint16_t start, uint16_t count, uint16_t shift, uint16_t mode,
                                  bool write) = 0;
  virtual void CTFDataFormatConfig(uint8_t code, uint8_t first, bool a, bool b, bool c, bool d) = 0;
  // The spatial noise filter: the frame's processing (applied by NFApply),
  // the chroma filter's switch and the bypass.
  struct sNFFrame {
    uint32_t sensor;
    bool keepFrame;
    uint8_t knobA, knobB;
    uint16_t gainA, ispGain, gainB, rangeGain;
    bool captureFlag, nrFlag;
    uint16_t processingLevel, processingGain;
    uint32_t ratio;  // scaled over unscaled area, 1024 = 1.0
    bool sbs;
    uint16_t wb[4];  // R, Gr, Gb, B
    int16_t ccm[9];
  };
  virtual void NFProcess(sNFFrame const& frame) = 0;
  virtual void NFApply() = 0;
  virtual void EnableCNF(bool on) = 0;
  virtual void NFBypass(bool on) = 0;
  // The frame's size entering the noise stage.
  virtual void SetSrcSize(uint16_t width, uint16_t height) = 0;
};

// The colour-processing block as the colour, tone-mapping and SBM/HPP
// set-ups use it: the two gain stages, local contrast, the gamma curve,
// the output conversion, the local tone mapping with its statistics, and
// the SBM and HPP stages.
class IAlgoClrDriver : public IAlgoUnits {
 public:
  virtual ~IAlgoClrDriver() = default;
  // Gains, contrast, gamma and the output conversion.
  virtual bool IsLTMBypass() = 0;
  virtual void GOC1GainsSet(uint32_t const* three) = 0;
  virtual void GOC2GainsSet(uint32_t const* three) = 0;
  virtual void LCEBypass(bool on) = 0;
  virtual void LCEProcess(uint8_t strength, uint16_t v1, uint16_t v2, uint16_t v3, float level, float scale,
                          bool sqrtCurve) = 0;
  virtual bool IsGammaBypass() = 0;
  virtual void GammaMemAccess(uint16_t* data, uint16_t count, bool write) = 0;
  virtual void CSCCoefficientsSet(int16_t const* nine) = 0;
  virtual void CSCCoefficientsGet(int16_t* nine) = 0;
  virtual void CSCOffsetSet(int32_t const* in, int32_t const* out) = 0;
  // The block's input size (the noise stage's) and its output size.
  virtual void IOConfigSBM(uint16_t inWidth, uint16_t inHeight, uint16_t outWidth, uint16_t outHeight) = 0;
  virtual void CSCOffsetGet(int32_t* in, int32_t* out) = 0;
  virtual void CSCClipSet(int32_t const* low, uint32_t const* high) = 0;
  // Local tone mapping and its statistics (thumbnails, histograms).
  virtual void LTMHorzFiltEnable(bool on) = 0;
  virtual void LTMwMixLUTEnable(bool on) = 0;
  virtual void ThumbnailEnable(uint16_t index, bool on) = 0;
  virtual void ThumbnailConfig(uint16_t index, uint32_t gen, uint32_t input) = 0;
  virtual void ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) = 0;
  virtual void LocalHistogramEnable(bool on) = 0;
  virtual void GlobalHistogramEnable(bool on) = 0;
  virtual void LocalHistogramConfig(uint32_t input) = 0;
  virtual void LocalHistogramBlockSizeSet(uint16_t const* four) = 0;
  virtual void LocalHistogramShiftSet(uint8_t shift) = 0;
  virtual void LocalHistogramOffsetScaleSet(uint16_t offset, uint16_t scale) = 0;
  virtual void GlobalHistogramOffsetScaleSet(uint16_t const* offsets, uint16_t const* scales) = 0;
  virtual bool IsLTCEnable() = 0;
  virtual void LTMSelMixSet(uint32_t mode) = 0;
  virtual void LTMCoeffAvgYSet(int16_t const* three) = 0;
  virtual void LTMCoeffMaxYSet(uint16_t const* three) = 0;
  virtual void LTMGridSizeSet(uint16_t columns, uint16_t rows) = 0;
  virtual void LTMBorderReplicationEnable(bool on) = 0;
  virtual void LTMLumaShiftSet(uint8_t shift) = 0;
  virtual void LTMLinFiltCoeffSet(int16_t const* three) = 0;
  virtual void LTMBypass(bool on) = 0;
  virtual void LTCEnable(bool on) = 0;
  virtual void LTMCCMEnable(bool on) = 0;
  virtual void LTMPinWhiteEnable(bool on) = 0;
  virtual void LTMGTCEnable(bool on) = 0;
  virtual void LTMRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
  virtual void LTMGridConfig(int32_t x, int32_t y, uint16_t blockWidth, uint16_t blockHeight) = 0;
  virtual void CompGainMemAccess(uint16_t* data, uint16_t count, bool write) = 0;
  virtual void CLUTBypass(bool on) = 0;
  // What the host's commands give at once: the gamma curve from an entry
  // on, the LTM compensation gains, the local histogram's block.
  virtual void GammaMemAccessFrom(uint16_t*, uint16_t, uint16_t, bool) {}
  virtual void LTMCompGainConfig(uint16_t, uint16_t) {}
  virtual void LocalHistogramBlockSet(uint16_t, uint16_t) {}
  // SBM and HPP.
  virtual void SBMBypass(bool on) = 0;
  virtual void HPPBypass(bool on) = 0;
  virtual void SBMConfig(uint16_t width, uint16_t height, uint32_t gain, uint32_t weight, bool a, bool b) = 0;
  virtual void WMixMemAccess(uint16_t* data, uint16_t count, bool write) = 0;
  virtual void HPPConfig(uint8_t modeA, uint8_t modeB, uint32_t const* region, bool wide) = 0;
  virtual void SBMWMixMemAccess(uint16_t* data, uint16_t count, bool write) = 0;
  virtual void SBMwMixCSCOffsetSet(int32_t const* in, int32_t const* out) = 0;
  virtual void SBMwMixCSCCoefficientsSet(int16_t const* nine) = 0;
  virtual void BEConfig(bool a, bool b) = 0;
  // Luma sharpening.
  struct sYSHFrame {
    uint8_t knob;
    uint32_t gain, ispGain;
    uint16_t rangeGain;
    uint32_t nrParamA, nrParamB;
    bool sbs, mbnr;
    uint16_t nrScale;  // x 256
    bool highlightRecovery;
    float headroom;
    bool sqrtCurve;
  };
  virtual void YSHBypass(bool on) = 0;
  virtual void YSHProcess(sYSHFrame const& frame) = 0;
  // The tiled output of the colour block.
  virtual void TileBypass(bool) {}
  virtual void TileConfig(uint32_t, bool) {}
};

// The raw front as the black-level and fixed-pattern set-ups use it: the
// raw-processing driver's two raw scalers (`sel` 0 or 1), each with its
// black-level block and its linearisation curve (colour channel 4 of the
// curve is the table the four channels share).
class IAlgoRawDriver : public IAlgoUnits {
 public:
  virtual ~IAlgoRawDriver() = default;
  virtual void FPNRBypass(bool on) = 0;
  virtual void BLCGainSet(uint32_t sel, uint32_t channel, uint16_t gain) = 0;
  virtual void BLCOffsetsSet(uint32_t sel, uint32_t channel, uint32_t in, uint32_t out) = 0;
  virtual void BLCEnable(uint32_t sel, bool on) = 0;
  virtual void SLinMemAccess(uint32_t sel, uint32_t channel, uint32_t* data, uint32_t start, uint32_t count,
                             bool write) = 0;
  virtual void SLINBypass(uint32_t sel, bool on) = 0;
  virtual void SLinOffsetInSet(uint32_t sel, uint32_t channel, int32_t value) = 0;
  // The split frame's crop ahead of the scalers: input {width, height},
  // then per scaler {x, y, width, height} (x and y two's complement); off
  // (null) leaves the scalers unsplit.
  virtual void DualRsclCropConfig(bool on, uint32_t const* ten) = 0;
  // The split frame's merge behind the scalers: scaler 0 {width, height},
  // scaler 1 {width, height}, scaler 0 {start, end}, scaler 1 {start, end};
  // off (null) programs the unsplit default.
  virtual void DualRsclMergeConfig(bool on, uint32_t const* eight) = 0;
  virtual void FHSBypass(bool on, uint32_t sel) = 0;
  virtual void FHSConfig(uint16_t in, uint16_t out, uint32_t sel) = 0;
  // The scaler's static defect list of `bytes` (0: none).
  virtual void DPCInputStaticTableConfig(uint32_t sel, uint32_t bytes) = 0;
  // The lens-shading unit's grid (its switch is unit kUnitRawLSCEnable):
  // the first pixel's colour, the grid steps (2^32 / cells), the first
  // grid point's phase, the spacing; and the DMA window of its table for
  // (interval x, y, spacing x, y, offset x, y, 0, 0, output width, height).
  virtual void LSCConfigFirstPix(uint32_t first) = 0;
  virtual void LSCGridIntervalSet(uint32_t x, uint32_t y) = 0;
  virtual void LSCGridOffsetSet(uint32_t x, uint32_t y) = 0;
  virtual void LSCGridSpacingSet(uint16_t x, uint16_t y) = 0;
  virtual void LSCDMASetting(uint32_t const in[10], uint16_t out[4]) = 0;
  // The phase-detection blocks of a raw scaler: the pixel processor (PDP:
  // its bypass, a generated configuration placed at an offset, its black
  // level) and the pixel-correction unit (PDC: its bypass, a configuration
  // with its focus-pixel parts, or one with the parts bypassed, and the
  // defect-pixel correction's switch-off); whether scaler 0's PDC unit is
  // bypassed. Without the blocks nothing is written and both read as
  // bypassed.
  virtual void PDPBypass(uint32_t, bool) {}
  virtual bool IsPDPBypass(uint32_t) { return true; }
  virtual void PDPSetParams(uint32_t, PDAF::ISP::PDP const&, int32_t, int32_t) {}
  virtual void PDPSetBlackLevel(uint32_t, int16_t) {}
  virtual void PDCBypass(uint32_t, bool) {}
  virtual bool IsPDCBypass() { return true; }
  virtual void PDCSetFP(uint32_t, PDAF::ISP::PDC const&) {}
  virtual void PDCSetConfigFP(uint32_t, PDAF::ISP::PDC const&) {}
  virtual void DPCDisable(uint32_t) {}
  // The defect-pixel correction of a raw scaler: the settings record the
  // defect-pixel filter computed (its thresholds, kernels and tables; a
  // record shorter than the unit's is not taken), the configuration word
  // that switches its parts, and the dynamic defect output (on, its
  // capacity).
  virtual void DPCConfigSettings(uint32_t, uint8_t const*, uint32_t) {}
  virtual void DPCConfig(uint32_t, uint32_t) {}
  virtual void DynamicDPCOutputConfig(uint32_t, bool, uint32_t) {}
  // The white-balance-gain unit behind the scalers (channels 0-3) and the
  // highlight recovery's bypass.
  virtual void WBGGainSet(uint32_t channel, uint16_t gain) = 0;
  virtual void WBGGainShiftSet(uint32_t channel, uint16_t shift) = 0;
  virtual void WBGOffsetsSet(uint32_t channel, uint32_t in, uint32_t out) = 0;
  virtual void WBGClipsSet(uint32_t channel, uint32_t low, uint32_t high) = 0;
  virtual void HRBypass(bool on) = 0;
  // The conversion behind the local tone mapping (the output matrix).
  virtual void PostLTMCSC1CoefficientsSet(int16_t const* nine) = 0;
  // The curve behind the local tone mapping (65 entries, the gamma curve's
  // every fourth), read or written from an entry on like the gamma curve.
  virtual void PostLTMLutMemAccess(uint16_t*, uint16_t, bool, uint16_t, bool) {}
  // The raw side's copies of the tone mapping's luma coefficients.
  virtual void LTMCompCoeffAvgYSet(int16_t const* three) = 0;
  virtual void LTMCompCoeffMaxYSet(uint16_t const* three) = 0;
  // The multi-band noise reduction of the raw block and its sub-band (SBS)
  // stage; the white-balance unit's gains by colour channel 0-3.
  struct sNoiseMeta {
    uint32_t sensorId;
    bool binningH, binningV, noiseMode;
    uint16_t inputs[5];
  };
  virtual void MBNRBypass(bool on) = 0;
  virtual void MBNRSetup(uint16_t radiusScale, bool a, bool b) = 0;
  virtual void RsmProcCSC2Get(int16_t* nine) = 0;
  virtual void MBNRNFCoeffSet(int8_t const* first, int8_t const* second) = 0;
  virtual void MBNRConfig(sNoiseMeta const& meta, uint8_t mode, uint8_t keepDefault, uint16_t const* gains,
                          int16_t const* csc, float stdScale, float gainDiv, uint16_t dx, uint16_t dy) = 0;
  virtual void SBSBypass(bool on) = 0;
  virtual void SBSSetup(bool a, bool b, bool c) = 0;
  virtual void WBGGainGet(uint16_t* four) = 0;
  // The raw noise filter: its switch, four configuration switches, the
  // radial table's radius scale and the 257-entry table, a frame's
  // processing (the twenty inputs below) and its application.
  struct sRNFFrame {
    uint32_t sensorId;
    bool keepFrame;
    uint8_t knob;
    uint16_t gain, gainA, gainB;
    uint32_t ispGain;
    uint16_t rangeGain;
    uint32_t zero;
    uint16_t wb[3];  // R, Gr, B
    uint32_t processingGainB, processingGain;
    bool nrFlag, captureFlag;
    uint16_t processingLevel;
    bool sbs, mbnr;
    uint32_t rnfMode;
    bool sqrtCurve, last;
  };
  virtual void RNFBypass(bool) {}
  virtual void RNFConfig(bool, bool, bool, bool) {}
  virtual void RNFRadiusScaleSet(uint16_t) {}
  // The raw noise filter's, MBNR's and the CCF's optical centres, the
  // CCF's radius scale, a raw-scale unit's zero bias (the commands that set
  // them act at once).
  virtual void RNFOptCenterSet(uint16_t, uint16_t) {}
  virtual void MBNROptCenterSet(uint16_t, uint16_t) {}
  virtual void CCFOptCenterSet(uint16_t, uint16_t) {}
  virtual void CCFRadiusScaleSet(uint16_t) {}
  virtual void ZeroBiasSet(uint32_t, uint16_t) {}
  virtual void RNFRadialGainsInit(uint16_t const*) {}
  virtual void RNFProcess(sRNFFrame const&) {}
  virtual void RNFApply(bool, uint8_t) {}
  // The raw vertical filter's record (nine words, the first's low byte its
  // switch) and bypass; the highlight-recovery detail's record (fifteen
  // words), purple-fringe kernels (100 bytes, null: zeros), first pixel and
  // three flags, its bypass and a frame's noise table; the highlight
  // recovery's start-up tables.
  virtual void RVFConfig(uint16_t const*) {}
  virtual void RVFBypass(bool) {}
  virtual void HRDConfig(uint16_t const*, uint8_t const*, uint8_t, bool, bool, bool) {}
  // The raw processing's first pixel: the Bayer phase of the frame.
  virtual void SetFirstPixel(uint8_t) {}
  virtual void HRDBypass(bool) {}
  virtual void HRDProcess(sNoiseMeta const&, uint8_t) {}
  virtual void HRBlockInit() {}
  // The highlight recovery's three recovery tables (289 entries each), its
  // in-blend (129) and soft-clip (325) tables, and its parameters: the
  // 48-byte record (the caller's first 44 bytes and the image size; the
  // rest the driver computes) with the frame's level, three gains, lens
  // shading gain, parameter, curve and the hue map's downscale factors.
  virtual void HRTablesSet(uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*) {}
  virtual void HRParamSet(uint8_t*, float, float const*, float, uint16_t, float, uint32_t, uint32_t) {}
  // Demosaic: input, start-up, radius scale and a frame's gain adaptation;
  // the CCF's bypass; the feature scaler's picture size, a frame's tuning
  // and its application, and its dot fix.
  struct sDemosaicFrame {
    uint32_t sensorId;
    bool keepFrame;
    uint32_t totalGain, gainA, gainB;
    uint16_t rangeGain;
    uint32_t headroom, adaptLevel, processingGain;
    bool nrFlag, captureFlag, sbs;
    uint16_t processingLevel;
    uint16_t wb[4];
  };
  virtual void DemosaicSetInputSel(uint8_t) {}
  virtual void DemosaicInit() {}
  virtual void DemosaicRadiusScaleSet(uint16_t) {}
  virtual void DemosaicGainAdaptiveSet(sDemosaicFrame const&) {}
  virtual void CCFBypass(bool) {}
  virtual void SetPictureSize(uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, bool) {}
  virtual void FsclProcess(uint32_t, uint32_t, uint16_t, uint16_t, uint32_t, uint16_t, uint32_t) {}
  virtual void FsclApply(bool) {}
  virtual void FSCLDotFixEnable(bool) {}
};

// The multi-scale block's noise reduction: its levels, the four stages'
// bypasses, the second conversion and the per-frame set-up.
class IAlgoMsDriver {
 public:
  virtual ~IAlgoMsDriver() = default;
  virtual void SetMsProcConfig(uint8_t levelsMinusOne) = 0;
  virtual void MsProcMsPYRBypass(bool on) = 0;
  virtual void MsProcMsMBNRBypass(bool on) = 0;
  virtual void MsProcMsSBSBypass(bool on) = 0;
  virtual void MsProcMsSBMBypass(bool on) = 0;
  virtual void MsProcMsMBNRCSC2CoeffSet(int16_t const* nine) = 0;
  virtual void MsMBNRSetup(IAlgoRawDriver::sNoiseMeta const& meta, uint16_t strength, uint16_t const* sigmaB,
                           uint16_t const* sigmaA, float stdScale, float gainDiv, uint8_t mode, uint16_t dx,
                           uint16_t dy, bool sqrtCurve, bool boost) = 0;
  // The side-by-side frame's source size and its MBNR centre.
  virtual void SetMsProcSrcFrame(uint16_t width, uint16_t height) = 0;
  virtual void MsMBNROptCenterSet(uint16_t x, uint16_t y) = 0;
};

// One front-end statistics instance as the per-frame statistics set-up
// uses it: the statistics block with its black-level, inverse black-level
// and lens-shading sub-blocks.
class IAlgoFEStatsDriver : public IAlgoStatWindowDriver {
 public:
  virtual void Config(uint16_t outWidth, uint16_t outHeight, uint8_t firstPixel, uint16_t width, uint16_t height) = 0;
  virtual void StatBESrcFrameSizeSet(uint16_t width, uint16_t height) = 0;
  virtual void BLCOffsetsSet(uint32_t channel, uint32_t in, uint32_t out) = 0;
  virtual void BLCEnable(bool on) = 0;
  virtual void IBLCOffsetsSet(uint32_t channel, uint32_t in, uint32_t out) = 0;
  virtual void IBLCGainSet(uint32_t channel, uint16_t gain) = 0;
  virtual void LSCEnable(bool on) = 0;
  virtual void LocalStatCCMSet(int const* nine) = 0;
  virtual void LocalStatOffsetSet(int const* in, int const* out) = 0;
  virtual void LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) = 0;
  virtual void SlinEnable(bool on) = 0;
  virtual void AFbayerYCSCCoeffSet(int16_t const* three) = 0;
  virtual void CCMCoefficientsSet(int16_t const* nine) = 0;
  virtual void CCMOffsetSet(int const* in, int const* out) = 0;
  virtual void AWBAEStatsDBOffsetSet(int const (*rows)[3]) = 0;
  virtual void AWBAEStatsDBGainSet(int const (*rows)[3]) = 0;
  virtual void csc2CoefficientsSet(int16_t const* nine) = 0;
  virtual void CSC2OffsetSet(int const* in, int const* out) = 0;
  // The lens-shading sub-block's region read back (its grid is the
  // window driver's), and the shading table's DMA
  // window for a grid and region (width, height, x, y).
  virtual void LSCRegionGet(sBTRect* rect) { *rect = {}; }
  virtual void LSCDMASetting(uint32_t const[10], uint16_t out[4]) { out[0] = out[1] = out[2] = out[3] = 0; }
  // The frame's statistics header from the instance's configuration: the
  // window sizes, enables and masks and the tile counts (the layout's
  // offsets are the caller's), and its focus part alone; the programmed
  // tile area (component 7).
  virtual void StatsHdrGet(_FE_3A_Stats_Wendo*) {}
  virtual void StatsAFHdrUpdate(_FE_3A_Stats_Wendo*) {}
  virtual void TileRegionGet(sBTRect* rect) { *rect = {}; }
  // The focus tiles: their area (x0, y0, x1, y1), tile height and width,
  // output selection and integral mode.
  virtual void AFTileRegisonSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
  virtual void AFTileIntervalSet(uint16_t, uint16_t) {}
  virtual void AFTileOutSelectSet(uint32_t) {}
  virtual void AFTileIntegralModeSet(uint32_t, bool) {}
  // The focus filters as the frame's set-up programs them: the source
  // (0 the default path, 1 the tuning's), the clip thresholds, the look-up
  // table, the sum, threshold and output modes, the filters' switches, the
  // IIR boundary and band-pass configuration, the thresholds of the 2D,
  // band-pass and IIR filters and the band-pass and IIR coefficients by
  // colour space and filter. The band-pass thresholds (`AFYBPThdSet`) have
  // no register on this generation's driver.
  virtual void AFInSelSet(unsigned) {}
  virtual void AFBayerYFiltClipThresSet(uint32_t) {}
  virtual void AFCamYFiltClipThresSet(uint32_t) {}
  virtual void AFHorzClipThresSet(uint16_t, uint16_t, uint16_t) {}
  virtual void AFLutEnable(bool) {}
  virtual void AFLutMemAccess(uint32_t*, uint32_t, uint32_t, bool) {}
  virtual void AFCountCamYValidPixEnableSet(bool) {}
  virtual void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void AFTileConfigHorizSumModeSet(bool, bool, bool, bool) {}
  virtual void AFTileConfigBayerYSumModeSet(bool, bool, bool, bool, bool, bool) {}
  virtual void AFTileConfigCamYSumModeSet(bool, bool) {}
  virtual void AFTileCountValidPixEnableSet(bool) {}
  virtual void AFTileCountCamYValidPixEnableSet(bool) {}
  virtual void AFThdModeSet(bool, bool, bool, bool, bool, bool) {}
  virtual void AFCamYFiltEnableSet(bool, bool) {}
  virtual void AFBayerYFiltEnableSet(bool, bool) {}
  virtual void AFBayerYBPFiltEnableSet(bool, bool) {}
  virtual void AFBayerYHIIRFiltEnableSet(bool) {}
  virtual void AFBayerYVIIRFiltEnableSet(bool) {}
  virtual void AFFiltIIRBoundarySet(uint8_t) {}
  virtual void AFYBPConfigSet(uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void AFbayerYThdF0Set(uint32_t) {}
  virtual void AFbayerYThdF1Set(uint32_t) {}
  virtual void AFcamYThdF0Set(uint32_t) {}
  virtual void AFcamYThdF1Set(uint32_t) {}
  virtual void SetAFYBPHorizCoeff(uint32_t, uint16_t, int16_t const*) {}
  virtual void SetAFYBPVertCoeff(uint32_t, uint16_t, int16_t const*) {}
  virtual void AFYBPThdSet(uint16_t, uint32_t) {}
  virtual void AFHIIRCoeffSet(uint32_t, uint16_t, int16_t const*) {}
  virtual void AFVIIRCoeffSet(uint32_t, uint16_t, int16_t const*) {}
  virtual void AFhiirBayerYThdSet(uint32_t) {}
  virtual void AFviirBayerYThdSet(uint32_t) {}
};

// The face detector's pre-processing sizes and the back-end interface's
// source size, as the face-detection commands program them.
class IAlgoFDDriver {
 public:
  virtual ~IAlgoFDDriver() = default;
  // Programs the PRE output (and map) size; the actual sizes come back.
  virtual void SetPREOutputSize(uint16_t w, uint16_t h, uint16_t mapW, uint16_t mapH, uint16_t* preW,
                                uint16_t* preH, uint16_t* outMapW, uint16_t* outMapH) = 0;
  virtual uint32_t GetPREMapSize() = 0;
  virtual void SetInputPictureSize(uint16_t w, uint16_t h, sBTRect const& crop) = 0;
  // The sizes a configuration would give, nothing programmed.
  virtual uint32_t GetActualMapSize(uint16_t w, uint16_t h, sBTRect const& crop, uint16_t outW, uint16_t outH,
                                    uint16_t mapW, uint16_t mapH, uint16_t* four) = 0;
  // The tone-mapping map's bytes behind the face maps in a result buffer.
  virtual uint32_t GetTMEMapSize() = 0;
};
// The face detector's per-frame maps (PRE tuning, coefficient, maps'
// layout, input and output configuration, input format).
class IAlgoFDMapDriver {
 public:
  virtual ~IAlgoFDMapDriver() = default;
  virtual void ConfigPREAXIGenCache(uint32_t mode) = 0;
  virtual void PREInit(uint8_t const* tuning) = 0;
  virtual void SetCoefK(uint8_t k) = 0;
  // The seven maps' offsets, sizes, strides and kinds into the four arrays.
  virtual void ComputePREMapsInfo(uint32_t* offsets, uint32_t* sizes, uint16_t* strides, uint8_t* kinds) = 0;
  virtual void ConfigInputPictureSize() = 0;
  virtual void ConfigPREOutputSize() = 0;
  virtual void SetInputPictureFormat(bool second) = 0;
};

// The vision pipe's statistics front (input, pre-processing) and its first
// resizer.
class IAlgoVisionDriver {
 public:
  virtual ~IAlgoVisionDriver() = default;
  virtual void InputConfig(uint16_t width, uint16_t height, uint32_t firstPixel) = 0;
  // The size of the processed image pipe 0 takes (the PDE path's input).
  virtual void SetPipe0SrcFrame(uint32_t, uint32_t) {}
  virtual void PDPEnable(bool on) = 0;
  virtual void GlobalLutConfig(bool on) = 0;
  virtual void VNFEnable(bool on) = 0;
  virtual void MMSEnable(bool on) = 0;
  virtual void PreProcessingConfig(uint32_t type, uint32_t down, bool wide) = 0;
  virtual void PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c) = 0;
  virtual void PreProcessingScaleFactorSet(uint8_t h, uint8_t v) = 0;
  virtual void ResEnable(bool on) = 0;
  virtual void ResSetMode(uint32_t h, uint32_t v) = 0;
  virtual void ResSetSrcSize(uint32_t w, uint16_t h) = 0;
  virtual void ResSetupRes(float x, float y, float w, float h, uint32_t outW, uint32_t outH) = 0;
  virtual void ResSetupResFixed(uint32_t x8, uint32_t y8, uint32_t stepX, uint32_t stepY, uint32_t invX, uint32_t invY,
                                uint32_t outW, uint32_t outH) = 0;
  // The hue map the highlight recovery reads: switch, source size, its
  // configuration (level, three gains, offset, scale, first pixel) and
  // motion compensation.
  virtual void HueMapEnable(bool) {}
  virtual void HueMapSrcSize(uint16_t, uint16_t) {}
  virtual void HueMapConfig(float, float const*, int, int, int) {}
  virtual void HueMapMCConfig(bool) {}
};

class IAlgoBEIFDriver {
 public:
  virtual ~IAlgoBEIFDriver() = default;
  virtual void SrcFrameSizeSet(uint16_t w, uint16_t h) = 0;
};

// The super-wide camera's sensor as the distortion calibration is read
// from it: the focal value, table size, centre, six coefficient arrays and
// four gains of its module.
struct sAlgoSWideDistCal {
  double f, t, centreX, centreY;
  int64_t r1[8], r2[8], r3[8], r4[8];
  uint8_t r5[8], r6[8];
  double g[4];
};
class IAlgoSWideSensor {
 public:
  virtual ~IAlgoSWideSensor() = default;
  // 0 when the calibration was read.
  virtual uint32_t DistCalGet(sAlgoSWideDistCal* out) = 0;
};

// The drivers the filter creates for a channel, by kind (their names are
// "<filter><driver name><channel, two digits>").
enum eAlgoWendoDriver : uint32_t {
  kDrvRawProc = 0,
  kDrvMsProc,
  kDrvNoiProc,
  kDrvClrProc,
  kDrvBESProc,
  kDrvBEIFProc,
  kDrvFEStats0,
  kDrvFEStats1,
  kDrvFD,
  kDrvVisStats,
  kDrvCount,
};

// A channel's engine client as the filter uses it. Request indices come
// from the client's shared pool; `kBaseShadow` names the channel's own
// base shadow (the values kept from frame to frame).
class IAlgoEngineWendo {
 public:
  static constexpr uint32_t kBaseShadow = 0xFFFFFFFF;
  virtual ~IAlgoEngineWendo() = default;

  // One index of the shared request pool under the client's lock; false
  // when the pool is empty or the index has no request record.
  virtual bool RequestTake(uint32_t* index) = 0;
  virtual void RequestReturn(uint32_t index) = 0;
  // Whether the index names a request record (and its face-detector one).
  virtual bool RequestValid(uint32_t index) = 0;

  // Section `section` of the base shadow into request `index`'s shadow
  // (the shadow's own copy flags); 0 when copied.
  virtual uint32_t SectionCopy(uint32_t index, uint32_t section, bool a, bool b, bool c) = 0;
  // The same for the face detector: section `section` of the channel's
  // detector image into request `index`'s detector record.
  virtual uint32_t FDSectionCopy(uint32_t index, uint32_t section, bool a, bool b, bool c) = 0;
  // The detector's frame variance as request `index`'s detector record
  // holds it after the job (the detector driver behind `fd` reads it); 0
  // without a driver or a record.
  virtual uint32_t FDVariance(void*, uint32_t) { return 0; }
  virtual void PipeSelSet(uint32_t index, uint32_t entry, uint32_t value) = 0;
  // Engine tables of a shadow, `component` the sub-table.
  virtual uint32_t TableAccess32(uint32_t index, uint32_t table, uint32_t* data, uint32_t count, uint32_t component,
                                 bool write) = 0;
  virtual uint32_t TableAccess16(uint32_t index, uint32_t table, uint16_t* data, uint32_t count, uint32_t component,
                                 bool write) = 0;
  // The base shadow's pyramid word.
  virtual void PyramidWordSet(uint32_t value) = 0;

  // Drivers over the base shadow: created once, deleted by the filter's
  // destructor (the face detector's on every re-creation). The back-end
  // scaler driver is reached through its port; the others are opaque until
  // their set-ups are built.
  virtual void* DriverCreate(eAlgoWendoDriver kind, char const* name) = 0;
  virtual void DriverDelete(eAlgoWendoDriver kind, void* driver) = 0;
  virtual IAlgoBESDriver* BES(void* driver) = 0;
  // The noise driver behind its handle; null while it is not made.
  virtual IAlgoNoiDriver* Noi(void*) { return nullptr; }
  // The raw front behind the raw-processing driver's handle; null while it
  // is not made.
  virtual IAlgoRawDriver* Raw(void*) { return nullptr; }
  // A front-end statistics instance behind its handle; null while it is
  // not made.
  virtual IAlgoFEStatsDriver* FEStats(void*) { return nullptr; }
  // The colour block behind its handle; null while it is not made.
  virtual IAlgoClrDriver* Clr(void*) { return nullptr; }
  // The multi-scale block behind its handle; null while it is not made.
  virtual IAlgoMsDriver* Ms(void*) { return nullptr; }
  // The face detector and the back-end interface behind their handles.
  virtual IAlgoFDDriver* FD(void*) { return nullptr; }
  virtual IAlgoBEIFDriver* BEIF(void*) { return nullptr; }
  virtual IAlgoFDMapDriver* FDMap(void*) { return nullptr; }
  virtual IAlgoVisionDriver* Vision(void*) { return nullptr; }
  // Whether the face detector of this hardware is the newer one.
  virtual bool NewerFaceDetector() { return true; }
};

// The distortion multi-driver: the calibrated lens pairs of the device.
class IAlgoDistortion {
 public:
  static constexpr uint32_t kNoPair = 0x7FFFFFFF;
  virtual ~IAlgoDistortion() = default;
  virtual uint32_t ChannelToDistCamIdx(unsigned long channel) = 0;
  // The first pair of `camera` whose lens of `type` is calibrated, or kNoPair.
  virtual uint32_t GetFirstPairByCamLensType(uint32_t camera, uint32_t type, bool any) = 0;
  // The pair's driver (pairs 0 and 1), null when not instantiated.
  virtual CDistDrv* PairDriver(uint32_t pair) = 0;
  // The multi-driver's own calibration of a camera: the static record.
  virtual uint32_t OwnCalibration(uint32_t camera, double* out, uint32_t count) = 0;
};
