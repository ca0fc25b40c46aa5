// The colour-processing stage's block driver: every operation writes or
// reads fields of the colour block in a job's register shadow (local tone
// mapping, thumbnails and histograms, two gain/offset/clip stages, the
// colour matrix, the 3-D look-up with its pre-gamma, gamma, the colour-space
// conversion, local contrast, and in the second range SBM, HPP, YSH detail,
// CPP, the second histogram, HDEC and the tile control), or passes a memory
// table to the shadow. `YSHProcess` and `LCEProcess` compute their settings.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"  // sBTRect
#include "camera/isp_block_drivers.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"

// Programs the colour-processing stage by editing fields of a job's register shadow through the
// single `regs` member. The inline switches change only their own bits of a control word, so
// switches sharing a word can be called in any order. Stages with the same register layout share
// private helpers that take a block base or a first register, and the public methods mostly bind
// those addresses. Larger tables go through the memory-access methods instead. Getters such as
// `IsLTMBypass` report what the shadow holds.
struct sBTRegion {
  uint32_t x0, y0, x1, y1;
};
using eCLRProcHistLocation = uint32_t;
using eCLRProcLTMConfigSelMix = uint32_t;
using eClrProcCLUT_CLUTMemConfig_Component = uint32_t;
using eClrProcCLUT_PreGammaMemConfig_Component = uint32_t;
using eCLRProcHITHThumbnailGenSel = uint32_t;
using eCLRProcHITHThumbnailInputSel = uint32_t;
using eCLRProcHITHLocalHistInputSel = uint32_t;

// `CISPShadowRegs` keeps a bare pointer to the shadow given at construction, so that shadow must
// stay alive for as long as this driver is used.
class CISPCLRProcDrvWendo : public CISPCLRProcDrv {
 public:
  // Both are counts, not last indices: thumbnails run from 0 to 5 and blend weights from 0 to 128.
  static constexpr uint32_t kThumbnails = 6, kBlendWeights = 129;
  // Register blocks of the stages.
  static constexpr uint32_t kGoc1 = 0x5023C, kGoc2 = 0x50364, kCcm = 0x502A0, kCsc = 0x504DC;

  CISPCLRProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow);
  ~CISPCLRProcDrvWendo() override;

  uint32_t Reset() override;
  // Accepts the request but changes no register, and reports 0 for both argument values.
  uint32_t Standby(bool) override { return 0; }
  void YSHInit();

  // SBM, wMix.
  void SBMwMixCSCOffsetSet(int const* first, int const* second);
  void SBMwMixCSCCoefficientsSet(short const* nine);
  uint32_t SBMWMixMemAccess(uint16_t* data, uint16_t first, uint16_t count, bool write);
  void IOConfigSBM(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  void BEConfig(bool first, bool second);

  // Local tone mapping.
  void LTCEnable(bool on) { regs.Bit(0x50030, 1, on); }
  void LTMGTCEnable(bool on) { regs.Bit(0x50030, 11, on); }
  // Bits 2 and 3 are switched as a pair, so this call never leaves just one of them set.
  void LTMCCMEnable(bool on) { regs.Field(0x50030, 0xC, on ? 0xC : 0); }
  void LTMHorzFiltEnable(bool on) { regs.Bit(0x50030, 6, on); }
  void LTMLinFiltCoeffSet(short const* three) { Words16(0x500D0, three, 3); }
  void LTMBypass(bool on) { regs.Bit(0x50030, 0, on); }
  bool IsLTMBypass() const { return regs.Read(0x50030) & 1; }
  // The shift binds tighter than the mask, so bit 1 is moved down before it is tested: 0x802
  // becomes 0x401 and yields true, while 0x801 becomes 0x400 and yields false.
  bool IsLTCEnable() const { return regs.Read(0x50030) >> 1 & 1; }
  void LTMRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  // The x mask here is 12 bits wide (up to 4095), while the thumbnail and histogram regions are
  // read with 13 bits (up to 8191). Copying the mask from one of those getters would let an extra
  // bit into x.
  void LTMRegionGet(sBTRect* rect) const { RegionGet(0x50038, 0xFFF, rect); }
  void LTMGridConfig(int a, int b, uint16_t c, uint16_t d);
  void LTMGridSizeSet(uint16_t a, uint16_t b);
  void LTMBorderReplicationEnable(bool on) { regs.Bit(0x50098, 0, on); }
  void LTMCompGainConfig(uint16_t a, uint16_t b);
  void LTMCoeffAvgYSet(short const* three) { Words16(0x50040, three, 3); }
  void LTMCoeffAvgYGet(short* three) const { Get16(0x50040, three, 3); }
  void LTMCoeffMaxYSet(uint16_t const* three);
  void LTMCoeffMaxYGet(uint16_t* three) const;
  // The argument has no effect: the word is written back with the value just read, so no field
  // changes. The write still counts as one for the shadow's written span.
  void LTMPinWhiteEnable(bool) { regs.Write(0x50030, regs.Read(0x50030)); }
  void LTMwMixLUTEnable(bool on) { regs.Bit(0x50030, 9, on); }
  void LTMSelMixSet(eCLRProcLTMConfigSelMix mode);
  // Only the low four bits of `shift` are kept, so larger values wrap instead of saturating: 18 is
  // stored as 2, giving 0x2000 in the word.
  void LTMLumaShiftSet(uint8_t shift) { regs.Field(0x50030, 0xF000, (shift & 15u) << 12); }
  void BlendWeightWhiteLUTSet();
  uint32_t CompGainMemAccess(uint16_t* data, uint16_t first, uint16_t count, bool write);
  uint32_t WMixMemAccess(uint16_t* data, uint16_t first, uint16_t count, bool write);

  // Gain/offset/clip and matrix stages.
  void GOC1Bypass(bool on) { regs.Bit(kGoc1, 0, on); }
  // Gains are passed in as 32-bit values but read back through `GOC1GainsGet` into 16-bit ones, so
  // the two calls cannot share a buffer.
  void GOC1GainsSet(uint32_t const* three) { GainsSet(kGoc1, three); }
  void GOC1GainsGet(uint16_t* three) const { GainsGet(kGoc1, three); }
  // Both gain/offset/clip stages use the same offsets from their base: +0x18 and +0x24 for the two
  // offset triples, +0x30 for the clips and +0x48 for the clip counts. A change to one of these
  // offsets has to be made in the set and get calls of both stages.
  void GOC1OffsetSet(int const* first, int const* second) { OffsetSet(kGoc1 + 0x18, kGoc1 + 0x24, first, second); }
  void GOC1OffsetGet(int* first, int* second) const { OffsetGet(kGoc1 + 0x18, kGoc1 + 0x24, first, second); }
  void GOC1ClipSet(int const* lower, uint32_t const* upper) { ClipSet(kGoc1 + 0x30, lower, upper); }
  void GOC1ClipGet(int* lower, uint32_t* upper) const { ClipGet(kGoc1 + 0x30, lower, upper); }
  void GOC1ClipCountGet(uint32_t* lower, uint32_t* upper) const { CountGet(kGoc1 + 0x48, lower, upper); }
  void GOC2Bypass(bool on) { regs.Bit(kGoc2, 0, on); }
  void GOC2GainsSet(uint32_t const* three) { GainsSet(kGoc2, three); }
  void GOC2GainsGet(uint16_t* three) const { GainsGet(kGoc2, three); }
  void GOC2OffsetSet(int const* first, int const* second) { OffsetSet(kGoc2 + 0x18, kGoc2 + 0x24, first, second); }
  void GOC2OffsetGet(int* first, int* second) const { OffsetGet(kGoc2 + 0x18, kGoc2 + 0x24, first, second); }
  void GOC2ClipSet(int const* lower, uint32_t const* upper) { ClipSet(kGoc2 + 0x30, lower, upper); }
  void GOC2ClipGet(int* lower, uint32_t* upper) const { ClipGet(kGoc2 + 0x30, lower, upper); }
  void GOC2ClipCountGet(uint32_t* lower, uint32_t* upper) const { CountGet(kGoc2 + 0x48, lower, upper); }
  void CCMBypass(bool on) { regs.Bit(kCcm, 0, on); }
  // Nine coefficients at one 32-bit register each take 0x24 bytes, so they run from +0x18 up to
  // +0x3C, exactly where the second offset triple starts. For this stage that is 0x502B8 up to
  // 0x502DC. A tenth value would overwrite the first of those offsets.
  void CCMCoefficientsSet(short const* nine) { Words16(kCcm + 0x18, nine, 9); }
  void CCMCoefficientsGet(short* nine) const { Get16(kCcm + 0x18, nine, 9); }
  void CCMOffsetSet(int const* first, int const* second) { OffsetSet(kCcm + 0x0C, kCcm + 0x3C, first, second); }
  void CCMOffsetGet(int* first, int* second) const { OffsetGet(kCcm + 0x0C, kCcm + 0x3C, first, second); }
  void CCMClipSet(int const* lower, uint32_t const* upper) { ClipSet(kCcm + 0x48, lower, upper); }
  void CCMClipGet(int* lower, uint32_t* upper) const { ClipGet(kCcm + 0x48, lower, upper); }
  void CCMClipCountGet(uint32_t* lower, uint32_t* upper) const { CountGet(kCcm + 0x60, lower, upper); }
  void CSCBypass(bool on) { regs.Bit(kCsc, 0, on); }
  // The conversion stage repeats the colour matrix's layout from its own base, with offsets at
  // +0x0C and +0x3C, coefficients at +0x18, clips at +0x48 and counts at +0x60.
  void CSCCoefficientsSet(short const* nine) { Words16(kCsc + 0x18, nine, 9); }
  void CSCCoefficientsGet(short* nine) const { Get16(kCsc + 0x18, nine, 9); }
  void CSCOffsetSet(int const* first, int const* second) { OffsetSet(kCsc + 0x0C, kCsc + 0x3C, first, second); }
  void CSCOffsetGet(int* first, int* second) const { OffsetGet(kCsc + 0x0C, kCsc + 0x3C, first, second); }
  void CSCClipSet(int const* lower, uint32_t const* upper) { ClipSet(kCsc + 0x48, lower, upper); }
  void CSCClipGet(int* lower, uint32_t* upper) const { ClipGet(kCsc + 0x48, lower, upper); }
  void CSCClipCountGet(uint32_t* lower, uint32_t* upper) const { CountGet(kCsc + 0x60, lower, upper); }

  // Gamma, CLUT, histogram.
  void GammaBypass(bool on) { regs.Bit(0x503C8, 0, on); }
  bool IsGammaBypass() const { return regs.Read(0x503C8) & 1; }
  // `component` comes before `count` here, but after it in the two CLUT access calls. The
  // parameters are plain integers, so swapped arguments compile without an error.
  uint32_t GammaMemAccess(uint16_t* data, uint16_t first, uint16_t component, uint16_t count, bool write);
  void CLUTBypass(bool on) { regs.Bit(0x5031C, 0, on); }
  bool IsCLUTBypass() const { return regs.Read(0x5031C) & 1; }
  // Second spelling of `CLUTBypass`; both end in bit 0 of 0x5031C, so the last call of either one
  // decides.
  void CLutBypass(bool on) { CLUTBypass(on); }
  void CLutConfig(bool first, bool second);
  void CLutOffsetSet(int const* first, int const* second) { OffsetSet(0x50320, 0x5032C, first, second); }
  // The component type is an alias of `uint32_t`, so the compiler does not stop a pre-gamma
  // component, or any other number, from being passed here.
  uint32_t CLutMemAccess(uint16_t* data, uint16_t first, uint16_t count, eClrProcCLUT_CLUTMemConfig_Component c,
                         bool write);
  uint32_t CLutPreGammaAccess(uint16_t* data, uint16_t first, uint16_t count,
                              eClrProcCLUT_PreGammaMemConfig_Component c, bool write);
  void HistBypass(bool on) { regs.Bit(0x503D8, 0, on); }
  bool IsHistBypass() const { return regs.Read(0x503D8) & 1; }
  // The location is ignored and the word keeps its value, including the bypass in bit 0; only the
  // write itself is recorded in the shadow.
  void HistConfig(eCLRProcHistLocation) { regs.Write(0x503D8, regs.Read(0x503D8)); }
  // Goes through `Aligned`, as the second histogram's region does, whereas the thumbnail, local
  // and global histogram regions go through `Region`.
  void HistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Aligned(0x503FC, x0, y0, x1, y1); }
  void HistRegionGet(sBTRect* rect) const { RegionGet(0x503FC, 0x1FFF, rect); }
  void HistScaleOffsetSet(uint32_t const* scales, int const* offsets);
  void HistScaleOffsetGet(uint32_t* scales, int* offsets) const;
  uint32_t HistMemAccess(uint32_t* data, uint16_t first, uint16_t count);

  // Local contrast, YSH, CPP, BHist, HDEC, HPP, SBM, tile.
  void LCEBypass(bool on) { regs.Bit(0x50558, 0, on); }
  void YSHBypass(bool on) { regs.Bit(0x540B0, 0, on); }
  uint32_t YSHProcess(void* meta, uint8_t strength, uint32_t gain, uint32_t, uint16_t, uint32_t, uint32_t, bool, bool,
                      uint16_t width, bool, float noise, float, bool useNoise, bool, bool);
  uint32_t LCEProcess(uint8_t strength, uint16_t g1, uint16_t g2, uint16_t g3, float width, float, bool, bool, bool);
  void CPPBypass(bool on) { regs.Bit(0x541DC, 0, on); }
  void CPPHueSatLutEnable(bool on) { regs.Bit(0x541DC, 18, on); }
  void BHistBypass(bool on) { regs.Bit(0x54208, 0, on); }
  void BHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Aligned(0x54224, x0, y0, x1, y1); }
  void BHistRegionGet(sBTRect* rect) const { RegionGet(0x54224, 0x1FFF, rect); }
  uint32_t BHistMemAccess(uint32_t* data, uint16_t first, uint16_t count);
  void HDECBypass(bool on) { regs.Bit(0x54238, 0, on); }
  // The polarity is reversed from the other bypass calls: bit 0 of this word is set when the block
  // is to run, so bypassing clears it. Dropping the negation would turn the block on when a caller
  // asks for bypass.
  void HPPBypass(bool bypass) { regs.Bit(0x54048, 0, !bypass); }
  void HPPConfig(uint8_t h, uint8_t v, sBTRegion const* region, bool flag);
  void SBMBypass(bool on) { regs.Bit(0x5402C, 0, on); }
  uint32_t SBMConfig(uint16_t, uint16_t, uint32_t, uint32_t, bool, bool);
  // The tile bit and its pipe-select register (through the shadow's
  // pipe-select cache, so the bank gets it).
  void TileBypass(bool bypass);
  void TileConfig(uint32_t first, bool second);

  // Thumbnails (0-5; another index is refused with a line) and histograms.
  void ThumbnailEnable(uint16_t index, bool on);
  void ThumbnailConfig(uint16_t index, eCLRProcHITHThumbnailGenSel gen, eCLRProcHITHThumbnailInputSel input);
  void ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy);
  void ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region(0x501D4, x0, y0, x1, y1); }
  void ThumbnailRegionGet(sBTRect* rect) const { RegionGet(0x501D4, 0x1FFF, rect); }
  void LocalHistogramEnable(bool on) { regs.Bit(0x501E8, 0, on); }
  // The selector is cut to three bits and placed in bits 8-10, leaving the enable in bit 0 alone.
  // An input of 9 is stored as 1, giving 0x100.
  void LocalHistogramConfig(eCLRProcHITHLocalHistInputSel input) { regs.Field(0x501E8, 0x700, (input & 7) << 8); }
  // Takes bits 16-18 of the same word; a shift of 5 gives 0x50000, and 8 wraps to 0.
  void LocalHistogramShiftSet(uint8_t s) { regs.Field(0x501E8, 0x70000, (s & 7u) << 16); }
  void LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region(0x501EC, x0, y0, x1, y1); }
  void LocalHistRegionGet(sBTRect* rect) const { RegionGet(0x501EC, 0x1FFF, rect); }
  void LocalHistogramBlockSizeSet(uint16_t w, uint16_t h);
  void LocalHistogramBlockSizeSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  void LocalHistogramOffsetScaleSet(uint16_t offset, uint16_t scale);
  void LocalHistogramOffsetScaleGet(uint16_t* offset, uint16_t* scale) const;
  void GlobalHistogramEnable(bool on) { regs.Bit(0x50204, 0, on); }
  void GlobalHistogramOffsetScaleSet(uint16_t const* offsets, uint16_t const* scales);
  void GlobalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) { Region(0x50228, x0, y0, x1, y1); }
  void GlobalHistRegionGet(sBTRect* rect) const { RegionGet(0x50228, 0x1FFF, rect); }

  // Helpers shared with the tests: the gain factor and the 5 x 5 kernel
  // (rows from the top left).
  static float GainFactor(float gain);
  // The kernel is a flat array, with row r and column c at index r * 5 + c, so the centre weight
  // is at 12. The bound in the parameter is not enforced by the language, so the caller must
  // provide 25 bytes.
  static void Kernel(float sigma, uint8_t weights[25]);
  // 2^32 / value, 0 for 0 and 1.
  static uint32_t Reciprocal(uint64_t value);

  CISPGOCDrvWendo* Goc1() const { return goc1; }
  CISPGOCDrvWendo* Goc2() const { return goc2; }
  uint32_t SectionId() const { return sectionId; }
  uint64_t State() const { return state; }
  // An index of 129 or more reads as 0 instead of running past the array.
  uint32_t BlendWeight(uint32_t j) const { return j < kBlendWeights ? blendWeights[j] : 0; }

 private:
  void Words16(uint32_t first, short const* values, uint32_t n);
  void Get16(uint32_t first, short* values, uint32_t n) const;
  void GainsSet(uint32_t g, uint32_t const* three);
  void GainsGet(uint32_t g, uint16_t* three) const;
  void OffsetSet(uint32_t first, uint32_t second, int const* a, int const* b);
  void OffsetGet(uint32_t first, uint32_t second, int* a, int* b) const;
  void ClipSet(uint32_t lower, int const* low, uint32_t const* up);
  void ClipGet(uint32_t lower, int* low, uint32_t* up) const;
  void CountGet(uint32_t lower, uint32_t* low, uint32_t* up) const;
  // The default x mask matches the 0x1FFF used by the getters of the regions set without an
  // explicit mask, so set and get agree on the field width. A narrower region needs its mask given
  // on both sides.
  void Region(uint32_t start, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint32_t xMask = 0x1FFF);
  void Aligned(uint32_t start, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  void RegionGet(uint32_t start, uint32_t xMask, sBTRect* rect) const;
  void KernelWords(uint32_t first, float sigma, uint32_t extra);
  // The element width of a table access is chosen by the type of `data`: this overload handles
  // 16-bit entries and the next one 32-bit entries, with the other parameters identical. Casting
  // the pointer would therefore silently select the other width.
  uint32_t Table(uint32_t table, uint16_t* data, uint16_t first, uint16_t count, uint32_t component, bool write);
  uint32_t Table(uint32_t table, uint32_t* data, uint16_t first, uint16_t count, uint32_t component, bool write);
  bool Thumbnail(uint16_t index, char const* operation) const;

  // Declared first, so it is initialized before the members below and their initializers may rely
  // on it.
  CISPShadowRegs regs;
  uint32_t sectionId;
  // Neither sub-driver pointer has a default here, so the constructor must set both before `Goc1`
  // or `Goc2` is used.
  CISPGOCDrvWendo* goc1;
  CISPGOCDrvWendo* goc2;
  uint64_t state = 0;
  // Starts zeroed, so `BlendWeight` returns 0 for entries that have not been filled in yet.
  uint32_t blendWeights[kBlendWeights] = {};
};
