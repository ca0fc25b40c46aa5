// The front end's statistics pipes (two, each with a statistics block at
// 0x1C000 / 0x28000 of the ISP window, a pipe-control window and a
// statistics-DMA window, all in two register banks).
//
// `CFEStatsProgram` is the programming of one statistics block by register
// offset, shared by the direct driver (`CFEStatsDrvWendo`, which writes the
// registers of the bank in use) and the engine's block driver (which writes
// the register shadow of a job): the windows, histograms, tiles, filters,
// colour stages, thumbnails, the header and the per-window records.
//
// Window and table indices come from callers that pass through host
// commands: an AE/AWB window of 8 or more, an AF window of 16 or more, a
// pixel filter of 8 or more, a colour-histogram threshold past 14, a
// histogram index of 3 or more or a thumbnail of 6 or more writes nothing
// and reads as zero (the record getters return 1 with a zeroed record), so
// no register outside the block's map is reached.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"
#include "camera/fe_blocks.h"
#include "camera/fe_dma.h"
#include "camera/fe_stats_header.h"
#include "camera/fe_stats_records.h"
#include "camera/ic_base.h"  // sBTRect

enum eFEStatsColor : int {};
enum eFEStatsPFCondSel : int {};
enum eFEStatsChannel : int {};
enum eFEStatsThumbnailGenSel : int {};
enum eFEStatsThumbnailInputSel : int {};
enum eFEStatsLocalHistInputSel : int {};
enum eFEAF2DFitlerColorSpace : int {};
enum eAFTileOutSelMode : int {};
// 0 DPR, 1 BLC, 2 IBLC with AFIBLC, 3 colour histogram, 4 luma row sums,
// 5 histogram, 6 histogram 1, 7 tiles, 8 LSC, 9 thumbnail, 10 local
// histogram, 11 FPNS, 12 SLin, 13 none, 14 histogram 0B.
enum eCFEStatComponent : int {};

struct sFEStatColorHistConfig {
  uint16_t lumaThreshold[15];
  uint8_t binParameter[16];
  uint16_t zoomPan0;
  uint32_t zoomPan1;
  uint16_t zoomPan2;
  uint32_t zoomPan3;
};

struct sFEStatCSCConfig {
  uint16_t first[9], second[9], third[9];
  uint16_t pair[2];
  uint8_t flag;
};

struct sFEStatCSC2Config {
  uint16_t coefficient[9];
  uint16_t outputOffset[3];
  uint16_t value[6];
  uint16_t pair[2];
  uint8_t flag;
};

// The colour-histogram configuration as it travels between the controller,
// the statistics filter and the white-balance filter (58 bytes, packed):
// u16 thresholds[15], u8 bin selects[16], u16, u32, u16, u32.
constexpr uint32_t kFEStatColorHistRecord = 58;
sFEStatColorHistConfig FEStatColorHistRecordRead(uint8_t const* p);
void FEStatColorHistRecordWrite(sFEStatColorHistConfig const& c, uint8_t* p);

// The colour conversion and colour histogram a channel starts with, until
// the host sets its own. They put the chroma plane's columns along the
// colour temperature and its rows along the green-magenta tint:
//  - luma by the BT.601 weights (the conversion's middle row);
//  - the log-chroma rotated by 45 degrees (cos = sin = 2896 in 2.12), so a
//    column follows log2(R / B) and a row log2(R B / Y^2);
//  - both bin steps 8192 (16.16: an eighth of a bin a unit, one bin for
//    log2(R / B) 0.35) and the bin scale 1 (threshold 0 under 257);
//  - offsets 247 and 310 that put the white that gives the white-balance
//    engine's first gains (R / G 0.538, B / G 0.446: 4000 K) on the
//    temperature table's 4000 K bin (x 15.67, y 18.75).
// The table's 2500 K to 6500 K then covers every light whose red share is
// 0.37 to 6.8 times its blue share, and those lights' rows stay well
// inside the engine's 32 x 32 window.
constexpr sFEStatCSCConfig kFEStatCSCDefault = {
    {4096, 0, 0, 1225, 2404, 467, 0, 0, 4096},
    {2896, static_cast<uint16_t>(-2896), 0, 2896, 2896, 0, 0, 0, 4096},
    {4096, 0, 0, 0, 4096, 0, 0, 0, 4096},
    {247, 310},
    0};
constexpr sFEStatColorHistConfig kFEStatColorHistDefault = {{}, {}, 0, 8192, 0, 8192};

class CFEStatsProgram {
 public:
  static constexpr unsigned kAeWindows = 8, kAfWindows = 16, kPixelFilters = 8, kLumaThresholds = 15,
                            kHistogramIndices = 3, kThumbnails = 6;
  // Sub-blocks of the statistics block.
  static constexpr uint32_t kPDP = 0x094, kBLC = 0x274, kAFIBLC = 0x9A8, kLSC = 0xA30, kIBLC = 0xC50;
  static constexpr uint32_t kAFTileModeTable[3] = {0x001FFFFF, 0x000C5F30, 0x00085300};

  virtual ~CFEStatsProgram() = default;

  // Frame.
  void StatBESrcFrameSizeSet(uint16_t width, uint16_t height);

  // AE/AWB windows.
  void AWBAECongfig(unsigned w, bool enable);
  void AWBAEWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  void AWBAEPixelFilterSel(unsigned w, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  bool IsAWBAEWindowEnable(unsigned w) const;
  void AWBAEWindowGet(unsigned w, sBTRect* rect) const;
  int AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t w) const;
  void AWBAEStatsDBOffsetSet(int const (*values)[3]);
  void AWBAEStatsDBOffsetGet(int (*values)[3]) const;
  void AWBAEStatsDBGainSet(int const (*values)[3]);
  void AWBAEStatsDBGainGet(int (*values)[3]) const;

  // AF windows.
  void AFCongfig(unsigned w, bool enable);
  void AFWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  bool IsAFWindowEnable(unsigned w) const;
  void AFWindowGet(unsigned w, sBTRect* rect) const;
  int AFStatsGet(_AF_Stat_Elem_Tovra* out, uint16_t w) const;
  int AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Tovra* out, uint16_t w) const;
  void AFBayerYSumModeSet(uint16_t w, uint8_t a, uint8_t b);
  void AFCamYSumModeSet(uint16_t w, uint8_t a, uint8_t b);
  void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t w, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  void AFHorzFiltSumModeSet(uint16_t windowMask, bool a, bool b, bool c, bool d);
  void AFSumEnableSet(bool on);
  void AFSum2EnableSet(bool on);
  void AFCountValidPixEnableSet(bool on);
  void AFCountCamYValidPixEnableSet(bool on);

  // AF filters.
  void SetAF2DFilterCoef(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c);
  void GetAF2DFilterCoef(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const;
  void SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c);
  void GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const;
  void SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c);
  void GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const;
  void AFHIIRCoeffSet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c);
  void AFHIIRCoeffGet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const;
  void AFVIIRCoeffSet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c);
  void AFVIIRCoeffGet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const;
  void AFbayerYCSCCoeffSet(int16_t const* c);
  void AFbayerYCSCCoeffGet(int16_t* c) const;
  void AFHorzFiltCoefSet(int16_t const (*c)[4]);
  void AFHorzFiltCoefGet(int16_t (*c)[4]) const;
  void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d);
  void AFCamYFiltEnableSet(bool a, bool b);
  void AFBayerYFiltEnableSet(bool a, bool b);
  void AFBayerYBPFiltEnableSet(bool a, bool b);
  void AFBayerYHIIRFiltEnableSet(bool on);
  void AFBayerYVIIRFiltEnableSet(bool on);
  void AFThdModeSet(bool a, bool b, bool c, bool d, bool e, bool f);
  void AFInSelSet(unsigned select);
  void AFFiltIIRBoundarySet(uint8_t v);
  void AFYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  void AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  void AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
  void AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
  void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  void AFbayerYThdF0Set(uint32_t v) { Write(0x46CC, v); }
  void AFbayerYThdF1Set(uint32_t v) { Write(0x46D0, v); }
  virtual void AFbayerYBPThdSet(uint16_t i, uint32_t v);
  void AFcamYThdF0Set(uint32_t v) { Write(0x46DC, v); }
  void AFcamYThdF1Set(uint32_t v) { Write(0x46E0, v); }
  void AFhiirBayerYThdSet(uint32_t v) { Write(0x46E4, v); }
  void AFviirBayerYThdSet(uint32_t v) { Write(0x46E8, v); }
  void AFHorzClipThresSet(uint16_t a, uint16_t b, uint16_t c);
  void AFCamYFiltClipThresSet(uint32_t v) { Write(0x47FC, v); }
  void AFBayerYFiltClipThresSet(uint32_t v) { Write(0x4800, v); }
  void AFLutEnable(bool on) { Field(0x4570, 1, on ? 0 : 1); }
  virtual void AFLutMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write);

  // AF tiles.
  void AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region4(0x4838, x0, y0, x1, y1); }
  void AFTileIntervalSet(uint16_t vertical, uint16_t horizontal) { Interval(0x4840, vertical, horizontal); }
  void AFTileOutSelectSet(eAFTileOutSelMode m);
  void AFTileIntegralModeSet(eAFTileOutSelMode m, bool enable);
  void AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d);
  void AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e, bool f);
  void AFTileConfigCamYSumModeSet(bool a, bool b);
  void AFTileCountValidPixEnableSet(bool on) { Field(0x4834, 1u << 10, uint32_t{on} << 10); }
  void AFTileCountCamYValidPixEnableSet(bool on) { Field(0x4834, 1u << 11, uint32_t{on} << 11); }

  // Histograms (the component histogram and histogram 0B).
  void HistogramEnable(bool on);
  virtual void Histogram0BEnable(bool on);
  void HistogramConfig(eFEStatsColor c);
  void Histogram0BConfig(eFEStatsColor c);
  void HistogramConfigGet(eFEStatsColor* c) const;
  void Histogram0BConfigGet(eFEStatsColor* c) const;
  void HistogramScaleOffsetSet(unsigned i, uint32_t scale, uint16_t offset);
  void HistogramScaleOffsetGet(unsigned i, uint32_t* scale, uint16_t* offset) const;
  void Histogram0BScaleOffsetSet(unsigned i, uint32_t scale, uint16_t offset);
  void Histogram0BScaleOffsetGet(unsigned i, uint32_t* scale, uint16_t* offset) const;
  void HistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region4(0x4738, x0, y0, x1, y1); }
  void Histogram0BRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region4(0x4794, x0, y0, x1, y1); }
  void Histogram1Enable(bool) {}
  void Histogram1ScaleOffsetSet(unsigned, uint32_t, uint16_t) {}
  void Histogram1ScaleOffsetGet(unsigned, uint32_t* scale, uint16_t* offset) const;
  void Histogram1RegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
  virtual void ComponentHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write);
  void ComponentHist1MemAccess(uint32_t*, uint32_t, uint32_t, bool) {}

  // Colour histogram.
  void ColorHistogramEnable(bool on);
  void ColorHistogramConfig(eFEStatsColor c);
  void ColorHistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region4(0x4190, x0, y0, x1, y1); }
  void ColorHistograLumaThresholdSet(int i, uint16_t v);
  void ColorHistograZoomPanControl(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  virtual void ColorHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write);
  void SetColorHistConfig(sFEStatColorHistConfig const* config);
  void GetColorHistConfig(sFEStatColorHistConfig* config) const;

  // Luma sums, tiles, pixel filters.
  void LumaRowSumEnable(bool on) { Field(0x448C, 1, on ? 1 : 0); }
  void LumaColSumEnable(bool on) { Field(0x448C, 2, on ? 2 : 0); }
  void LumaRowSumRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region4(0x4490, x0, y0, x1, y1); }
  void TileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region4(0x4480, x0, y0, x1, y1); }
  void TileIntervalSet(uint16_t vertical, uint16_t horizontal) { Interval(0x4488, vertical, horizontal); }
  void TilePixelFilterSel(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  void PixelFilterConfig(unsigned i, eFEStatsColor colour, eFEStatsPFCondSel cond, bool enable);
  void PixelFilterWinConfig(unsigned i, uint16_t a, uint16_t b, uint16_t c, uint16_t d, int e, int f, int g, int h);
  void PixelFilterLumaMinMaxConfig(unsigned i, uint16_t min, uint16_t max);
  void RegionGet(eCFEStatComponent c, sBTRect* rect) const;

  // Colour conversion.
  void CCMCoefficientsSet(int16_t const* c) { Words16(0x405C, 9, c); }
  void CCMCoefficientsGet(int16_t* c) const { Words16Get(0x405C, 9, c); }
  void CCMOffsetSet(int const* in, int const* out);
  void CCMOffsetGet(int* in, int* out) const;
  void CSCSet(sFEStatCSCConfig const* config);
  void CSCGet(sFEStatCSCConfig* config) const;
  void csc2CoefficientsSet(int16_t const* c) { Words16(0x4134, 9, c); }
  void csc2CoefficientsGet(int16_t* c) const { Words16Get(0x4134, 9, c); }
  void CSC2OffsetSet(int const* in, int const* out);
  void CSC2OffsetGet(int* in, int* out) const;
  void CSC2Set(sFEStatCSC2Config const* config);
  void CSC2Get(sFEStatCSC2Config* config) const;
  virtual void SetCSCGamma(uint16_t const* table, uint16_t count);
  void LocalStatCCMSet(int const* values);
  void LocalStatOffsetSet(int const* a, int const* b);
  void LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c);

  // Thumbnails and local histograms.
  void ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region1(0x6188, x0, y0, x1, y1); }
  void ThumbnailEnable(uint16_t t, bool on);
  void ThumbnailConfig(uint16_t t, eFEStatsThumbnailGenSel gen, eFEStatsThumbnailInputSel input);
  void ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy);
  void LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region1(0x61A0, x0, y0, x1, y1); }
  void LocalHistogramEnable(bool on) { Field(0x619C, 1, on ? 1 : 0); }
  void LocalHistogramConfig(eFEStatsLocalHistInputSel input) { Field(0x619C, 0x700, (uint32_t(input) & 7) << 8); }
  void LocalHistogramBlockSizeSet(uint16_t w, uint16_t h) { Write(0x61A8, (w & 0x1FFFu) | (h & 0x1FFFu) << 16); }
  void FPNSRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
  void FPNSEnable(bool) {}
  void FPNSConfigSet(uint32_t) {}
  void FPNSSizeSet(uint16_t, uint16_t) {}

  // Correction stages and decimation.
  void SlinEnable(bool on) { Field(0x0054, 1, on ? 0 : 1); }
  virtual void SLinMemAccess(eFEStatsChannel ch, uint32_t* buffer, uint32_t start, uint32_t count, bool write);
  void DPREnable(bool on) { Field(0x01A8, 1, on ? 0 : 1); }
  void DPRThresholdSet(uint32_t) {}
  // A channel outside 0-3 reads 0.
  uint32_t DefectivePixelsGet(eFEStatsChannel c) const;
  void DecimationConfig(uint8_t horizontal, uint8_t vertical);
  void DecimationGet(uint8_t* horizontal, uint8_t* vertical) const;
  void DecimationClipPreserveSet(bool on) { Field(0x0260, 0x10, on ? 0x10 : 0); }
  void SDECRegionSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

  // The header's fields of this block and the AF part alone.
  virtual void StatsHdrGet(_FE_3A_Stats_Wendo* h) const;
  void StatsAFHdrUpdate(_FE_3A_Stats_Wendo* h) const;

  // The SLin code of a channel: 0 for channel 4 (and any other), channel + 1
  // for 0-3.
  static uint32_t SLinChannelCode(eFEStatsChannel ch);
  // A result register of the block by offset.
  uint32_t ResultWord(uint32_t offset) const { return ResultRead(offset); }

 protected:
  // A register of the block by offset, as this driver reaches it.
  virtual uint32_t Read(uint32_t offset) const = 0;
  virtual void Write(uint32_t offset, uint32_t value) = 0;
  // A result register (the window records).
  virtual uint32_t ResultRead(uint32_t offset) const { return Read(offset); }
  // The direct driver copies the histogram controls into the
  // statistics-DMA window; the engine's driver has no window.
  virtual void DmaWindowCopy(uint32_t, uint32_t) {}
  // The engine's driver writes the three output offsets of CSC2.
  virtual bool WritesCsc2OutputOffsets() const { return false; }

  void Field(uint32_t offset, uint32_t mask, uint32_t value);
  void Region4(uint32_t offset, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  void Region1(uint32_t offset, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  void Interval(uint32_t offset, uint16_t vertical, uint16_t horizontal);
  void RegionRead(uint32_t offset, sBTRect* rect) const;
  void Words16(uint32_t offset, unsigned n, int16_t const* values);
  void Words16Get(uint32_t offset, unsigned n, int16_t* values) const;
  void Words16(uint32_t offset, unsigned n, int const* values);
  void Words16Get(uint32_t offset, unsigned n, int* values) const;
  // A memory port: the start address (with `addressBits` set above the
  // address field) then `count` data accesses.
  void PortAccess(uint32_t address, uint32_t data, uint32_t addressMask, uint32_t addressBits, uint32_t dataMask,
                  uint32_t* buffer, uint32_t start, uint32_t count, bool write);
  // The 2-D filter / band-pass / IIR register of (cs, set), or 0 when the
  // pair has none.
  static uint32_t Filter2DBase(int cs, unsigned set);
  static uint32_t BandPassHorizBase(int cs, unsigned set);
  static uint32_t BandPassVertBase(int cs, unsigned set);
  static uint32_t IirBase(int cs, unsigned set, uint32_t base);
};

class CPDPDrvWendo;

class CFEStatsDrv : public CDeviceDriver, public CFEStatsProgram {
 public:
  static constexpr uint64_t kIspWindow = 0x22B800000ull, kBankB = 0x100000;
  static constexpr uint64_t kBlock[2] = {0x1C000, 0x28000}, kPipeControl[2] = {0x781C0, 0x78290},
                            kDmaWindow[2] = {0x78968, 0x78BC8}, kRawDma[2] = {0x780E8, 0x78130},
                            kOutDma[2] = {0x78AE0, 0x78D40}, kLscGroup[2] = {0x781DC, 0x782AC};
  static constexpr uint64_t kResetRegister = 0x22BAA4300ull;
  // Runs on every resume of the ISP once a direct driver was created
  // (stays set after the driver is gone).
  static void (*resumeFunc)();

  CFEStatsDrv(char const* name, CObject* parent, int);
  ~CFEStatsDrv() override = default;
};

class CFEStatsDrvWendo : public CFEStatsDrv {
 public:
  // The driver of `pipe` (0, anything else 1) for `channel`: bank 0 is
  // bank A for channels 0 and 3, bank B for channels 1 and 2.
  CFEStatsDrvWendo(char const* name, CObject* parent, int channel, int pipe);
  ~CFEStatsDrvWendo() override;

  static void Resume();

  using CObject::Info;
  int Reset() override;
  int Standby(bool) override { return 0; }
  // Bank 0 or 1 (the block, its windows and sub-drivers); other values
  // change nothing.
  void RegisterBankSelect(eRegisterBankSelection bank);
  void HostMetaDataDMAConfigInfoSet(unsigned long, void*) {}
  int DMAInfo() const;
  int RegDump();
  void ProcBlockReset(unsigned long channel);

  CDMADrvWendoSrc* RawDMADrvGet() const { return rawDma; }
  CDMADrvWendoDst* OutDMADrvGet() const { return outDma; }
  CGOCDrvWendo* BLCDrvGet() const { return blc; }
  CGOCDrvWendo* IBLCDrvGet() const { return iblc; }
  CGOCDrvWendo* AFIBLCDrvGet() const { return afiblc; }
  CLSCDrvWendo* LSCDrvGet() const { return lsc; }
  CPDPDrvWendo* PDPDrvGet() const { return pdp; }

  void Config(uint16_t width, uint16_t height, eFEFirstPixelType first);
  // Outputs 1 (miscellaneous) and 2 (tiles): 64-byte aligned addresses,
  // sizes in bytes; the geometry register takes a / 4 and b / 4.
  void StatsDMATransfer(void const* address1, void const* address2, unsigned long size1, unsigned long size2,
                        unsigned long a, unsigned long b);
  void TileMiscStatDMAOutputEnable(bool on);
  void AFTileDMATransfer(void const* address, unsigned long size);
  void AFTileDMAOutputEnable(bool on);
  void ThumbnailDMATransfer(void const* address, unsigned long size);
  void LocalHistogramDMATransfer(void const* address, unsigned long size);
  int FPNSDMATransfer(void const*) { return 0; }

  void StatsHdrGet(_FE_3A_Stats_Wendo* h) const override;

  uint32_t Pipe() const { return pipe; }
  uint16_t Width() const { return width; }
  uint16_t Height() const { return height; }
  bool DumpPending() const { return dumpPending != 0; }
  uint64_t BlockBase() const { return reinterpret_cast<uintptr_t>(registerBase); }
  uint64_t DmaWindowBase() const { return dmaWindow; }

 protected:
  uint32_t Read(uint32_t offset) const override;
  void Write(uint32_t offset, uint32_t value) override;
  void DmaWindowCopy(uint32_t offset, uint32_t value) override;

 private:
  uint32_t DmaRead(uint32_t offset) const;
  void DmaWrite(uint32_t offset, uint32_t value) const;
  void DmaField(uint32_t offset, uint32_t mask, uint32_t value) const;
  void LoadDefaults(eRegisterBankSelection bank);

  CDMADrvWendoSrc* rawDma = nullptr;
  CDMADrvWendoDst* outDma = nullptr;
  CGOCDrvWendo* blc = nullptr;
  CGOCDrvWendo* iblc = nullptr;
  CGOCDrvWendo* afiblc = nullptr;
  CLSCDrvWendo* lsc = nullptr;
  CPDPDrvWendo* pdp = nullptr;
  uint16_t width = 0, height = 0;
  uint32_t pipe = 0;
  uint8_t dumpPending = 0;
  uint64_t pipeControl = 0, dmaWindow = 0;
  uint64_t pipeControlBank[2] = {}, dmaWindowBank[2] = {};
};

// The default register pairs of a statistics block (offset from the block,
// value), loaded into both banks by construction, `Reset` and the resume
// hook; and the pipe-control window's default pair.
extern uint32_t const* const FEStatsDefaultRegisterTable;
extern unsigned long const FEStatsDefaultRegisterTableSize;  // bytes
constexpr uint32_t kFEStatsPipeControlDefault[2] = {0x28, 0x00030402};
