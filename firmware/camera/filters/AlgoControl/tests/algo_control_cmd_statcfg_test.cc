// The statistics configuration commands on the kernel with the thin
// generation filter and a recording register stand-in: each command's
// calls to the unit's registers (in order), what the unit's set keeps,
// the header fields, the getters' answers, and the malformed commands
// refused with nothing changed.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo_world.h"
#include "camera/algo_control_festat.h"
#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"
#include "camera/festat_types.h"

namespace {

using algo_testing::World;

// The fixture adds nothing to KernelTest. It gives these tests a suite name of their own, and each
// test runs its whole body in a void lambda. That lambda must stay void, because a failing ASSERT
// leaves it through a plain return.
class CameraAlgoControlStatConfig : public algo_testing::KernelTest {};

// Formats into a fixed buffer of 160 bytes. vsnprintf cuts a longer text and still ends it with a
// null, so a new register line that outgrows the buffer would be compared in its cut form instead
// of overrunning the stack.
std::string Fmt(char const* f, ...) {
  char s[160];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(s, sizeof s, f, ap);
  va_end(ap);
  return s;
}

// Every configuration call of one unit as a line; the getters answer
// fixed values so the replies can be told from zeros.
struct ConfigRegs : IAlgoStatWindowDriver {
  // Calls gather here in the order they arrive, across commands. Nothing clears the list by
  // itself, so a test has to clear it before each command whose calls it wants to see alone.
  std::vector<std::string> calls;
  void L(std::string s) { calls.push_back(std::move(s)); }
  // Joins the calls with "; " between them. With no call recorded the result is the empty string,
  // which is why the commands that only keep values expect "".
  std::string Joined() const {
    std::string s;
    for (std::string const& c : calls) s += (s.empty() ? "" : "; ") + c;
    return s;
  }
  void DPRThresholdSet(uint32_t c, uint8_t a, uint16_t t) override { L(Fmt("DPR %u %u %u", c, a, t)); }
  void AWBAEPixelFilterSel(unsigned i, uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    L(Fmt("AWBAESel %u %u %u %u %u", i, a, b, c, d));
  }
  void TilePixelFilterSel(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    L(Fmt("TileSel %u %u %u %u", a, b, c, d));
  }
  void PixelFilterConfig(unsigned i, uint32_t colour, uint32_t cond, bool on) override {
    L(Fmt("PF %u %u %u %d", i, colour, cond, on));
  }
  void PixelFilterLumaMinMaxConfig(unsigned i, uint16_t lo, uint16_t hi) override {
    L(Fmt("PFLuma %u %u %u", i, lo, hi));
  }
  // The windows are passed as references to arrays of exactly four, so the sizes are checked at
  // compile time. The second array is signed and printed with %d, which lets a test see that -1
  // and -3 arrive with their signs.
  void PixelFilterWinConfig(unsigned i, uint16_t const (&w)[4], int32_t const (&p)[4]) override {
    L(Fmt("PFWin %u %u %u %u %u %d %d %d %d", i, w[0], w[1], w[2], w[3], p[0], p[1], p[2], p[3]));
  }
  // The stage number is printed as part of the name, so the three black level commands stay
  // distinct: the statistics one yields Gain0, the input one Gain1 and the focus input one Gain2.
  void StageGainSet(unsigned s, uint32_t c, uint16_t g) override { L(Fmt("Gain%u %u %u", s, c, g)); }
  void StageOffsetsSet(unsigned s, uint32_t c, uint32_t a, uint32_t b) override {
    L(Fmt("Offsets%u %u 0x%X 0x%X", s, c, a, b));
  }
  void StageClipsSet(unsigned s, uint32_t c, uint32_t a, uint32_t b) override { L(Fmt("Clips%u %u %u %u", s, c, a, b)); }
  void LSCConfigFirstPix(uint32_t f) override { L(Fmt("LSCFirst %u", f)); }
  void LSCGridIntervalSet(uint32_t x, uint32_t y) override { L(Fmt("LSCInterval %u %u", x, y)); }
  void LSCGridOffsetSet(uint32_t x, uint32_t y) override { L(Fmt("LSCOffset %u %u", x, y)); }
  void LSCGridSpacingSet(uint16_t x, uint16_t y) override { L(Fmt("LSCSpacing %u %u", x, y)); }
  void LSCTableSet(uint64_t a, uint32_t n) override { L(Fmt("LSCTable 0x%llX %u", static_cast<unsigned long long>(a), n)); }
  // Only the first value and the flag go into the line. A change in how the other fields are
  // passed would not show up here.
  void CSCSet(sFEStatCSCConfig const& c) override { L(Fmt("CSC %u %u", c.first[0], c.flag)); }
  // Writes one known value and records the call. The caller's record starts zeroed, so 77 in it
  // can only have come through this method.
  void CSCGet(sFEStatCSCConfig* c) override {
    c->first[0] = 77;
    L("CSCGet");
  }
  // Fills nine coefficients from 100 to 108 and deliberately leaves no line, so a set command that
  // reads them back still shows only its "CSC" line. The set then holds 108 at index 8.
  void CCMCoefficientsGet(int16_t* c) override {
    for (int i = 0; i < 9; ++i) c[i] = static_cast<int16_t>(100 + i);
  }
  void CSC2Set(sFEStatCSC2Config const& c) override { L(Fmt("CSC2 %u", c.coefficient[8])); }
  void CSC2Get(sFEStatCSC2Config* c) override {
    c->coefficient[0] = 88;
    L("CSC2Get");
  }
  // Answers 0, -1 and so on down to -8, so a reader that lost the sign of a 16-bit coefficient
  // would be caught when the set's last entry is compared with -8.
  void csc2CoefficientsGet(int16_t* c) override {
    for (int i = 0; i < 9; ++i) c[i] = static_cast<int16_t>(-i);
  }
  void SetColorHistConfig(sFEStatColorHistConfig const& c) override { L(Fmt("ColorHist %u", c.lumaThreshold[14])); }
  void GetColorHistConfig(sFEStatColorHistConfig* c) override {
    c->zoomPan3 = 99;
    L("ColorHistGet");
  }
  // Prints the count with the first and last entry, which shows that the table's end arrived. The
  // count must be at least 1, since t[n - 1] is read without a check.
  void SetCSCGamma(uint16_t const* t, uint16_t n) override { L(Fmt("Gamma %u %u..%u", n, t[0], t[n - 1])); }
  void HistogramScaleOffsetSet(unsigned i, uint32_t s, uint16_t o) override { L(Fmt("H0 %u %u %u", i, s, o)); }
  // Scale and offset differ by 10 and both depend on the index, so an answer with swapped fields
  // or a wrong index gives a different number: index 2 answers scale 12 and offset 22.
  void HistogramScaleOffsetGet(unsigned i, uint32_t* s, uint16_t* o) override {
    *s = 10 + i;
    *o = static_cast<uint16_t>(20 + i);
  }
  void HistogramConfig(uint32_t c) override { L(Fmt("H0Colour %u", c)); }
  void HistogramConfigGet(uint32_t* c) override { *c = 3; }
  void Histogram1ScaleOffsetSet(unsigned i, uint32_t s, uint16_t o) override { L(Fmt("H1 %u %u %u", i, s, o)); }
  // Uses 30 and 40 as bases, so answers from this histogram cannot be mistaken for those of
  // histogram 0, which start at 10 and 20.
  void Histogram1ScaleOffsetGet(unsigned i, uint32_t* s, uint16_t* o) override {
    *s = 30 + i;
    *o = static_cast<uint16_t>(40 + i);
  }
  void SetAF2DFilterCoef(uint32_t cs, uint16_t k, int16_t const* c) override {
    L(Fmt("AF2D %u %u %d..%d", cs, k, c[0], c[8]));
  }
  // Builds each value from both selectors and the position. With cs 1 and k 2 the nine values run
  // from 120 to 128, so swapped selectors would give 210 to 218 instead.
  void GetAF2DFilterCoef(uint32_t cs, uint16_t k, int16_t* c) override {
    for (int i = 0; i < 9; ++i) c[i] = static_cast<int16_t>(cs * 100 + k * 10 + i);
  }
  void StatThumbnailEnable(uint16_t i, bool on) override { L(Fmt("ThumbOn %u %d", i, on)); }
  void StatThumbnailConfig(uint16_t i, uint32_t g, uint32_t in) override { L(Fmt("Thumb %u %u %u", i, g, in)); }
  void StatThumbnailDownsampleFactorSet(uint16_t x, uint16_t y) override { L(Fmt("ThumbDown %u %u", x, y)); }
  void StatLocalHistogramConfig(uint32_t in) override { L(Fmt("LocalHist %u", in)); }
  void StatLocalHistogramBlockSizeSet(uint16_t w, uint16_t h) override { L(Fmt("LocalHistBlock %u %u", w, h)); }
  // Holds the last horizontal coefficients written, so that the matching getter returns what was
  // set and not a fixed answer. It starts at zero.
  int16_t horz[4][4] = {};
  // The parameter is a pointer to rows of four, so its row count is not checked by the compiler.
  // The copy takes the size from horz, 32 bytes, and the caller must therefore supply four full
  // rows.
  void AFHorzFiltCoefSet(int16_t const (*c)[4]) override {
    std::memcpy(horz, c, sizeof horz);
    L(Fmt("Horz %d..%d", c[0][0], c[3][3]));
  }
  void AFHorzFiltCoefGet(int16_t (*c)[4]) override { std::memcpy(c, horz, sizeof horz); }
  void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) override { L(Fmt("HorzOn %d%d%d%d", a, b, c, d)); }
  void AFHorzFiltSumModeSet(uint16_t m, bool a, bool b, bool c, bool d) override {
    L(Fmt("HorzSum 0x%X %d%d%d%d", m, a, b, c, d));
  }
  void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    L(Fmt("HorzThd %u %u %u %u", a, b, c, d));
  }
  void TileIntervalSet(uint16_t v, uint16_t hz) override { L(Fmt("TileInterval %u %u", v, hz)); }
  // Picks one value from each group that is treated differently: index 3 is unshifted, 4 belongs
  // to the group shifted horizontally, 8 to the one shifted vertically, and 12 is unshifted again.
  void FPNSConfigSet(uint32_t const* v) override { L(Fmt("FPNS %u %u %u %u", v[3], v[4], v[8], v[12])); }
  void FPNSSizeSet(uint32_t const* v) override { L(Fmt("FPNSSize %u %u %u", v[0], v[1], v[2])); }
  void ComponentRegionSet(unsigned c, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    L(Fmt("Region %u %u %u %u %u", c, x0, y0, x1, y1));
  }
  // The last number printed is the final entry of the passed table, indexed from the table's own
  // beginning and not from start. For 40 entries written from 10 it is t[39]. The count must not
  // be zero.
  void SLinMemAccess(uint32_t ch, uint32_t* t, uint32_t start, uint32_t n, bool wr) override {
    L(Fmt("SLin %u %u %u %d %u", ch, start, n, wr, t[n - 1]));
  }
  void DecimationClipPreserveSet(bool on) override { L(Fmt("ClipPreserve %d", on)); }
  void AFBayerYSumModeSet(uint16_t w, uint8_t a, uint8_t b) override { L(Fmt("BayerYSum %u %u %u", w, a, b)); }
  void AFSumEnableSet(bool on) override { L(Fmt("Sum %d", on)); }
  void AFSum2EnableSet(bool on) override { L(Fmt("Sum2 %d", on)); }
  void AFCountValidPixEnableSet(bool on) override { L(Fmt("Count %d", on)); }
  void AFCamYSumModeSet(uint16_t w, uint8_t a, uint8_t b) override { L(Fmt("CamYSum %u %u %u", w, a, b)); }
  void AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    L(Fmt("CamYOut %u %u %u %u", a, b, c, d));
  }
  void AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) override {
    L(Fmt("BayerYOut %u %u %u %u %u %u", a, b, c, d, e, f));
  }
};

// Reads a field out of a unit's raw header bytes. Copying with memcpy avoids any demand on
// alignment or aliasing, but T has to have the field's exact width, because neither the offset nor
// the compiler checks it.
template <typename T>
T Hdr(World& w, unsigned long ch, unsigned set, size_t offset) {
  T v;
  std::memcpy(&v, w.D(ch)->stat[set].header + offset, sizeof v);
  return v;
}

// Builds a zeroed argument block for one unit. The record travels as an integer address, so the
// object behind it must live until the command has been posted. The length is given separately,
// which lets the malformed cases state a length that does not match the record.
sAlgoCmdStatConfig Block(uint8_t unit, void const* record = nullptr, uint32_t length = 0) {
  sAlgoCmdStatConfig a{};
  a.unit = unit;
  a.record = reinterpret_cast<uintptr_t>(record);
  a.length = length;
  return a;
}

// Each command's register calls in order, on unit 1 of channel 1 with a
// pre-ISP crop at (100, 200) and both decimation shifts 1.
TEST_F(CameraAlgoControlStatConfig, EachCommandProgramsTheUnitInOrder) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    ConfigRegs regs;
    // The control now calls this local object through a plain pointer, so it has to stay alive for
    // as long as commands are posted.
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(1, 1, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(1)->stat[1];
    // Crop and shifts are written straight into the unit's set, after the input size has been
    // configured. The expected numbers of the grid, thumbnail, block and FPNS cases below all
    // depend on these values.
    s.preIspCrop = {100, 200, 3000, 2000};
    s.sx = s.sy = 1;

    sCFEStatPixelFilterSelect const sel{{1, 2, 3, 4}};
    // Interval x 1 is 0 after the shift: its reciprocal wraps and its
    // offset is 0.
    sCLSCConfig const lsc{2, 1, 100, 10, 20, 64, 32, {}, 0x1234, 512};
    sCFEStatPixelFilterConfig const pf{5, 2, 1, {1, 2, 3, 4}, {-1, 2, -3, 4}, 16, 240, 1};
    sFEStatCSCConfig csc{};
    csc.first[0] = 11;
    csc.flag = 1;
    sFEStatCSC2Config csc2{};
    csc2.coefficient[8] = 12;
    sFEStatColorHistConfig hist{};
    hist.lumaThreshold[14] = 13;
    uint16_t gamma[257];
    // The entries rise by 4, so the last of the 257 is 256 * 4 = 1024. A table cut to 256 entries
    // would end in 1020.
    for (unsigned i = 0; i < 257; ++i) gamma[i] = static_cast<uint16_t>(i * 4);
    sCFEStatHist0Config const h0{{100, 200, 300}, {1, 2, 3}, 2};
    sCFEStatHist1Config const h1{{5, 6, 7, 8}, {9, 10, 11, 12}};
    int16_t const af2d[9] = {-4, 1, 2, 3, 4, 5, 6, 7, 8};
    sCFEStatLocalhistConfig const local{3, 128, 96};
    int16_t horz[16];
    // Runs from -8 to 7, giving the first and last coefficient different signs. Read as four rows
    // of four, the last value lands at [3][3].
    for (int i = 0; i < 16; ++i) horz[i] = static_cast<int16_t>(i - 8);
    sCFEStatFPNSConfig fpns{};
    // Each value is 100 plus its index, so the result shows which index it came from: 104 halved
    // is 52, 108 halved is 54, and 103 and 112 pass unchanged.
    for (uint32_t i = 0; i < 15; ++i) fpns.value[i] = 100 + i;
    sCFEStatFPNSSize const fpnsSize{{7, 8, 9}};
    uint32_t slin[40];
    // Entry i holds 3 * i, so the 40th is 117, the number that closes the expected line.
    for (uint32_t i = 0; i < 40; ++i) slin[i] = i * 3;
    sCFEStatsOutConfig const flags{{0, 1, 0, 1, 0, 1, 0, 1, 0}};
    uint8_t pdp[48];
    // Counts from 1 so that no byte is zero, and a description that was only partly copied into
    // the set cannot match.
    for (unsigned i = 0; i < 48; ++i) pdp[i] = static_cast<uint8_t>(i + 1);

    // One command and the exact line of calls it must cause. An empty string states that the
    // command reaches no register; its effect is then checked on the set after the loop.
    struct Case {
      char const* what;
      uint32_t id;
      sAlgoCmdStatConfig a;
      char const* calls;
    };
    // This and the two helpers after it take the block by value and return the changed copy, so
    // they can be nested in one table row. Values fill the array from index 0 without a bounds
    // check, so a row must not give more than the array holds.
    auto withB = [](sAlgoCmdStatConfig a, std::initializer_list<uint8_t> b) {
      unsigned i = 0;
      for (uint8_t v : b) a.b[i++] = v;
      return a;
    };
    auto withH = [](sAlgoCmdStatConfig a, std::initializer_list<uint16_t> h) {
      unsigned i = 0;
      for (uint16_t v : h) a.h[i++] = v;
      return a;
    };
    auto withW = [](sAlgoCmdStatConfig a, std::initializer_list<uint32_t> v) {
      unsigned i = 0;
      for (uint32_t x : v) a.w[i++] = x;
      return a;
    };
    Case const cases[] = {
        {"defect threshold", kAlgoCmdStatDPRConfig, withH(withB(withW(Block(1), {2}), {9}), {300}), "DPR 2 9 300"},
        {"AE/AWB pixel filter selection", kAlgoCmdAWBAEPixelFilterSel, withW(Block(1, &sel, sizeof sel), {7}),
         "AWBAESel 7 1 2 3 4"},
        {"tile pixel filter selection", kAlgoCmdStatTilePixelFilterSel, Block(1, &sel, sizeof sel), "TileSel 1 2 3 4"},
        // iy = 50: 2^32 / 51; oy = ((((200 + 20) >> 1) << 17) / 50 / 2 + 1) / 2.
        {"lens-shading grid", kAlgoCmdStatLSCConfig, Block(1, &lsc, sizeof lsc),
         "LSCInterval 0 84215045; LSCOffset 0 72090; LSCSpacing 32 16; LSCFirst 2; LSCTable 0x1234 512"},
        {"pixel filter", kAlgoCmdPixelFilterConfig, Block(1, &pf, sizeof pf),
         "PF 5 2 1 1; PFLuma 5 16 240; PFWin 5 1 2 3 4 -1 2 -3 4"},
        // 12 bits, offsets 64, white 4095: k = 2^32 / 64512, offsets 0x1FC00.
        {"statistics black level", kAlgoCmdStatBLCConfig,
         withH(withW(Block(1), {3, 64, 64, 5, 4000, 4095}), {4096, 12}),
         "Gain0 3 4161; Offsets0 3 0x1FC00 0x1FC00; Clips0 3 5 4000"},
        {"input black level", kAlgoCmdStatIBLCConfig, withH(withW(Block(1), {1, 7, 8, 9, 10}), {300}),
         "Gain1 1 300; Offsets1 1 0x7 0x8; Clips1 1 9 10"},
        {"focus input black level", kAlgoCmdStatAFIBLCConfig, withH(withW(Block(1), {0, 7, 8, 9, 10}), {301}),
         "Gain2 0 301; Offsets2 0 0x7 0x8; Clips2 0 9 10"},
        {"colour conversion", kAlgoCmdStatCSCConfigSet, Block(1, &csc, sizeof csc), "CSC 11 1"},
        {"second colour conversion", kAlgoCmdStatCSC2ConfigSet, Block(1, &csc2, sizeof csc2), "CSC2 12"},
        {"colour histogram", kAlgoCmdStatColorHistConfigSet, Block(1, &hist, sizeof hist), "ColorHist 13"},
        {"gamma, all 257 entries", kAlgoCmdStatCSCGammaSet, withH(Block(1, gamma, sizeof gamma), {257}),
         "Gamma 257 0..1024"},
        {"histogram 0", kAlgoCmdStatHist0ConfigSet, Block(1, &h0, sizeof h0),
         "H0 0 100 1; H0 1 200 2; H0 2 300 3; H0Colour 2"},
        {"histogram 1", kAlgoCmdStatHist1ConfigSet, Block(1, &h1, sizeof h1), "H1 0 5 9; H1 1 6 10; H1 2 7 11; H1 3 8 12"},
        {"pixel output: kept", kAlgoCmdStatPixelOutputConfig, withW(Block(1), {4, 5}), ""},
        {"2-D focus filter", kAlgoCmdAF2DFilterCoefSet, withH(withW(Block(1, af2d, sizeof af2d), {2}), {1}),
         "AF2D 2 1 -4..8"},
        {"thumbnail down-sampling", kAlgoCmdStatThumbnailDownsampleSet, withH(Block(1), {8, 6}), "ThumbDown 4 3"},
        {"local histogram", kAlgoCmdStatLocalhistConfigSet, Block(1, &local, sizeof local),
         "LocalHist 3; LocalHistBlock 64 48"},
        {"horizontal focus filter", kAlgoCmdAFHorzFiltCoefSet, Block(1, horz, sizeof horz), "Horz -8..7"},
        {"horizontal filter switches", kAlgoCmdAFHorzFiltEnableSet, withB(Block(1), {1, 0, 1, 1}), "HorzOn 1011"},
        {"horizontal sum mode", kAlgoCmdAFHorzFiltSumModeSet, withB(withH(Block(1), {0x00F0}), {0, 5, 0, 1}),
         "HorzSum 0xF0 0101"},
        {"horizontal thresholds", kAlgoCmdAFHorzFiltThdSet, withH(Block(1), {1, 2, 3, 4}), "HorzThd 1 2 3 4"},
        // Values 4-7 shifted by sx, 8-11 by sy.
        {"FPNS configuration", kAlgoCmdFPNSConfigSet, Block(1, &fpns, sizeof fpns), "FPNS 103 52 54 112"},
        // (50, 100, 640, 480) against the crop at (100, 200): origin 0, far
        // edges 590 and 380 before the shift.
        {"FPNS size", kAlgoCmdFPNSSizeSet, withW(Block(1, &fpnsSize, sizeof fpnsSize), {50, 100, 640, 480}),
         "Region 11 0 0 295 190; FPNSSize 7 8 9"},
        {"linearisation, 40 entries from 10", kAlgoCmdStatSlinMemSet, withH(Block(1, slin, sizeof slin), {40, 10}),
         "SLin 4 10 40 1 117"},
        {"decimation clip", kAlgoCmdStatDecimationClipPreserveSet, withB(Block(1), {1}), "ClipPreserve 1"},
        {"Bayer sum mode, windows 0 and 15", kAlgoCmdAFBayerYSumModeSet, withB(withH(Block(1), {0x8001}), {2, 3}),
         "BayerYSum 0 2 3; BayerYSum 15 2 3"},
        {"Bayer sum mode, no window", kAlgoCmdAFBayerYSumModeSet, withB(withH(Block(1), {0}), {2, 3}), ""},
        {"luma sum mode", kAlgoCmdAFCamYSumModeSet, withB(withH(Block(1), {0x0006}), {1, 0}),
         "CamYSum 1 1 0; CamYSum 2 1 0"},
        {"focus sums", kAlgoCmdAFSumEnableSet, withB(Block(1), {7}), "Sum 1"},
        {"second focus sums", kAlgoCmdAFSum2EnableSet, withB(Block(1), {0}), "Sum2 0"},
        {"valid-pixel count", kAlgoCmdAFCountValidPixEnableSet, withB(Block(1), {1}), "Count 1"},
        {"luma output function", kAlgoCmdAFCamYOutputFunctionSet, withB(Block(1), {1, 2, 3, 4}), "CamYOut 1 2 3 4"},
        {"Bayer output function", kAlgoCmdAFBayerYOutputFunctionSet, withB(Block(1), {1, 2, 3, 4, 5, 6}),
         "BayerYOut 1 2 3 4 5 6"},
        {"output flags: kept", kAlgoCmdOutputStatsConfig, Block(1, &flags, sizeof flags), ""},
        {"phase-detection description: kept", kAlgoCmdStatPDPInfoSet, Block(1, pdp, sizeof pdp), ""},
        {"local-histogram metadata: kept", kAlgoCmdStatLocalHistMetaDataEnable, withB(Block(1), {1}), ""},
        {"raw averaging: kept", kAlgoCmdRawAvgModeEnable, withB(Block(1), {1}), ""},
        {"decimation: kept", kAlgoCmdStatDecimationConfig, withB(Block(1), {1, 0}), ""},
    };
    // The rows share one unit and run in table order, and what they leave in the set is compared
    // afterwards. A new row that posts the same command again would therefore change the values
    // expected below.
    for (Case const& c : cases) {
      regs.calls.clear();
      // The post takes a pointer to a block that is not const, so each row is copied first and the
      // table stays as written.
      sAlgoCmdStatConfig a = c.a;
      // A refused command ends the test here, since the checks after the loop assume that every
      // row was accepted.
      ASSERT_EQ(w.algo->StatConfigPost(c.id, 1, &a), 0u) << c.what;
      EXPECT_EQ(regs.Joined(), c.calls) << c.what;
    }
    // What the set keeps.
    EXPECT_EQ(s.blcGain[3], 66576u);
    // The offset of 64 is kept positive and multiplied by 16, which makes 1024. The register
    // receives 0x20000 - 1024 = 0x1FC00, the same amount negated in 17 bits.
    EXPECT_EQ(s.blcOffset1[3], 1024u);
    // Interval 100 and offset 20 are kept as commanded, although the registers got values derived
    // from the halved interval. Two numbers are folded into one comparison here, as in several
    // lines below.
    EXPECT_EQ(s.lscInterval[1] * 1000u + s.lscOffset[1], 100020u);
    EXPECT_EQ(s.cscCoeff[8], 108);
    EXPECT_EQ(s.csc2Coeff[8], -8);
    EXPECT_EQ(s.afHorzCoeff[3][3], 7);
    EXPECT_EQ(s.pixelOut[0] * 10 + s.pixelOut[1], 54u);
    // The set keeps the undecimated 8 and 6, while the register and the header get 4 and 3. The
    // local histogram block below follows the same rule with 128 by 96.
    EXPECT_EQ(s.thumbDownsample[0] * 10 + s.thumbDownsample[1], 86u);
    EXPECT_EQ(s.localHistBlock[0] * 1000u + s.localHistBlock[1], 128096u);
    EXPECT_EQ(s.fpnsConfig[4], 104u);  // as commanded
    EXPECT_TRUE(s.fpnsRect.x == 50 && s.fpnsRect.width == 640);
    EXPECT_EQ(std::memcmp(s.statOutFlags, flags.flag, 9), 0);
    EXPECT_EQ(std::memcmp(s.pdpInfo, pdp, 48), 0);
    EXPECT_EQ(s.localHistMetaData + s.rawAvgMode, 2);
    // Horizontal decimation was requested and vertical was not, so the two flags read as 10.
    // Swapped flags would give 1.
    EXPECT_EQ(s.reqDecimX * 10 + s.reqDecimY, 10);
    EXPECT_EQ(s.decimChanged, 1);
    // The header's fields: the down-sampling and block size decimated, the
    // FPNS size word.
    EXPECT_EQ(Hdr<uint16_t>(w, 1, 1, offsetof(_FE_3A_Stats_Wendo, thumbnailDownX)), 4u);
    EXPECT_EQ(Hdr<uint16_t>(w, 1, 1, offsetof(_FE_3A_Stats_Wendo, localHistBlockH)), 48u);
    // The height sits in the low half and the width in the high half. Both come from the commanded
    // 640 by 480, halved, and not from the region of 295 by 190 that remains after clipping to the
    // crop.
    EXPECT_EQ(Hdr<uint32_t>(w, 1, 1, offsetof(_FE_3A_Stats_Wendo, fpnsSizeWord)), 240u | 320u << 16);
    // The other unit took nothing.
    EXPECT_EQ(w.D(1)->stat[0].blcGain[3], 4096u);
    EXPECT_EQ(w.D(1)->stat[0].pixelOut[0], 7u);
    // A reset gives the defaults back.
    ASSERT_EQ(w.algo->Reset(1), 0u);
    // The reference taken at the top is still used after the reset, so this also relies on the
    // reset refilling the set where it stands.
    EXPECT_EQ(s.blcGain[3], 4096u);
    EXPECT_EQ(s.pixelOut[0] * 10 + s.pixelOut[1], 70u);
    // The default flags begin with 1 and 0, the reverse of the 0 and 1 commanded above, so flags
    // left over from before the reset would be noticed.
    EXPECT_EQ(s.statOutFlags[0] * 10 + s.statOutFlags[1], 10);
    w.Destroy();
  });
}

// With a horizontal shift of 1 and no vertical one, each command shifts
// its x values by the one and its y values by the other: the shading grid
// (intervals 32 and 32, offsets from the crop at (100, 200), spacings),
// thumbnail down-sampling, local-histogram blocks, FPNS values 4-7 and 8-11,
// the FPNS region (held to the crop's far edges and at least 8 from its
// origin) with its header word, and the tile interval (vertical first).
TEST_F(CameraAlgoControlStatConfig, EachAxisTakesItsOwnShift) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    ConfigRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(1, 1, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(1)->stat[1];
    // The width 601 is odd on purpose of the arithmetic: halved as a far edge it becomes 300,
    // rounded down, while the height 400 stays whole because the vertical shift is 0.
    s.preIspCrop = {100, 200, 601, 400};
    s.sx = 1;
    s.sy = 0;
    // Intervals 64 and 32 both become 32 only when each takes its own shift. With the shifts
    // exchanged they would be 64 and 16, and the two reciprocals would no longer be equal.
    sCLSCConfig const lsc{0, 64, 32, 10, 20, 64, 32, {}, 0x10, 16};
    sCFEStatLocalhistConfig const local{3, 128, 96};
    sCFEStatFPNSConfig fpns{};
    for (uint32_t i = 0; i < 15; ++i) fpns.value[i] = 100 + i;
    sCFEStatFPNSSize const size{{7, 8, 9}};
    // Posts one command to channel 1 and returns just that command's calls. It uses EXPECT because
    // a failing ASSERT returns without a value, which does not compile in a lambda that returns a
    // string.
    auto run = [&](uint32_t id, sAlgoCmdStatConfig a) {
      regs.calls.clear();
      EXPECT_EQ(w.algo->StatConfigPost(id, 1, &a), 0u) << id;
      return regs.Joined();
    };
    auto rect = [](sAlgoCmdStatConfig a, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
      a.w[0] = x;
      a.w[1] = y;
      a.w[2] = width;
      a.w[3] = height;
      return a;
    };
    // 2^32 / 33 both ways; x: ((((100 + 10) >> 1) << 17) / 32 / 2 + 1) / 2,
    // y: (((220 << 17) / 32 / 2) + 1) / 2.
    EXPECT_EQ(run(kAlgoCmdStatLSCConfig, Block(1, &lsc, sizeof lsc)),
              "LSCInterval 130150524 130150524; LSCOffset 56320 225280; LSCSpacing 32 32; LSCFirst 0; LSCTable 0x10 16");
    sAlgoCmdStatConfig down = Block(1);
    down.h[0] = 8;
    down.h[1] = 6;
    EXPECT_EQ(run(kAlgoCmdStatThumbnailDownsampleSet, down), "ThumbDown 4 6");
    EXPECT_EQ(Hdr<uint16_t>(w, 1, 1, offsetof(_FE_3A_Stats_Wendo, thumbnailDownY)), 6u);
    EXPECT_EQ(run(kAlgoCmdStatLocalhistConfigSet, Block(1, &local, sizeof local)), "LocalHist 3; LocalHistBlock 64 96");
    EXPECT_EQ(Hdr<uint16_t>(w, 1, 1, offsetof(_FE_3A_Stats_Wendo, localHistBlockH)), 96u);
    // Only one of the two groups changes here: 104 is halved to 52, while 108 keeps its value
    // because the vertical shift is 0.
    EXPECT_EQ(run(kAlgoCmdFPNSConfigSet, Block(1, &fpns, sizeof fpns)), "FPNS 103 52 108 112");
    // (150, 210, 640, 480): origin (50, 10), far edges held to the crop's
    // 601 and 400.
    EXPECT_EQ(run(kAlgoCmdFPNSSizeSet, rect(Block(1, &size, sizeof size), 150, 210, 640, 480)),
              "Region 11 25 10 300 400; FPNSSize 7 8 9");
    // The word holds the commanded size after the shifts, 640 / 2 = 320 and 480, even though the
    // region written to the registers was cut at the crop's edges.
    EXPECT_EQ(Hdr<uint32_t>(w, 1, 1, offsetof(_FE_3A_Stats_Wendo, fpnsSizeWord)), 480u | 320u << 16);
    // (0, 0, 4, 4) lies before the crop: its far edges are 8.
    EXPECT_EQ(run(kAlgoCmdFPNSSizeSet, rect(Block(1, &size, sizeof size), 0, 0, 4, 4)),
              "Region 11 0 0 4 8; FPNSSize 7 8 9");
    // The tile interval is set by a direct call and not through run, so the lines of the previous
    // command have to be cleared by hand.
    regs.calls.clear();
    ASSERT_EQ(w.algo->StatTileIntervalSet(1, 1, 100, 60, true), 0u);
    EXPECT_EQ(regs.Joined(), "TileInterval 60 50");
    // The set keeps 100 and 60 as given; only the register value is shifted, to 50 horizontally.
    EXPECT_EQ(s.tileIntervalX * 1000u + s.tileIntervalY, 100060u);
    w.Destroy();
  });
}

// The getters answer into the poster's record what the unit's registers
// hold.
TEST_F(CameraAlgoControlStatConfig, GettersAnswerIntoThePostersRecord) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    ConfigRegs regs;
    w.algo->statWindows = &regs;
    // All records start at zero, and the values compared at the end are not zero, so a getter that
    // returned success without writing its answer would fail.
    sFEStatCSCConfig csc{};
    sFEStatCSC2Config csc2{};
    sFEStatColorHistConfig hist{};
    sCFEStatHist0Config h0{};
    sCFEStatHist1Config h1{};
    int16_t af2d[9] = {};
    // The block is rebuilt for every getter, which also clears the selectors. Each length is the
    // size of the record that receives the answer.
    sAlgoCmdStatConfig a = Block(0, &csc, sizeof csc);
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdStatCSCConfigGet, 0, &a), 0u);
    a = Block(0, &csc2, sizeof csc2);
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdStatCSC2ConfigGet, 0, &a), 0u);
    a = Block(0, &hist, sizeof hist);
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdStatColorHistConfigGet, 0, &a), 0u);
    a = Block(0, &h0, sizeof h0);
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdStatHist0ConfigGet, 0, &a), 0u);
    a = Block(0, &h1, sizeof h1);
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdStatHist1ConfigGet, 0, &a), 0u);
    a = Block(0, af2d, sizeof af2d);
    a.w[0] = 1;
    a.h[0] = 2;
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAF2DFilterCoefGet, 0, &a), 0u);
    EXPECT_EQ(csc.first[0], 77u);
    EXPECT_EQ(csc2.coefficient[0], 88u);
    EXPECT_EQ(hist.zoomPan3, 99u);
    // The histogram 0 record is put together from two kinds of register read: scale and offset for
    // each index, and one separate read for the colour value.
    EXPECT_TRUE(h0.scale[2] == 12 && h0.offset[0] == 20 && h0.colour == 3);
    EXPECT_TRUE(h1.scale[3] == 33 && h1.offset[3] == 43);
    EXPECT_TRUE(af2d[0] == 120 && af2d[8] == 128);
    w.Destroy();
  });
}

// A thumbnail's switch counts the enabled thumbnails in the header once:
// enabling an enabled one leaves the count.
TEST_F(CameraAlgoControlStatConfig, ThumbnailSwitchesKeepTheHeadersCount) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    ConfigRegs regs;
    w.algo->statWindows = &regs;
    // The steps build on each other because the header persists between them. Thumbnail 2 is
    // switched on twice and counts once, 5 raises the count to 2, and switching 2 off twice lowers
    // it by only one.
    struct Step {
      uint16_t index;
      uint8_t enable;
      uint32_t count;
    } const steps[] = {{2, 1, 1}, {2, 1, 1}, {5, 1, 2}, {2, 0, 1}, {2, 0, 1}, {5, 0, 0}};
    for (Step const& st : steps) {
      sCFEStatThumbnailConfig const t{st.index, st.enable, 3, 4};
      sAlgoCmdStatConfig a = Block(0, &t, sizeof t);
      regs.calls.clear();
      ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdStatThumbnailConfigSet, 0, &a), 0u);
      EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, offsetof(_FE_3A_Stats_Wendo, thumbnailCount)), st.count)
          << st.index << " " << int{st.enable};
      // The enable fields are 16 bits wide and lie next to each other, so the byte offset grows by
      // 2 for each index.
      EXPECT_EQ(Hdr<uint16_t>(w, 0, 0, offsetof(_FE_3A_Stats_Wendo, thumbnailEnabled) + 2 * st.index), st.enable);
      // Both registers are written at every step, the switch before the configuration, even if the
      // state is unchanged or the thumbnail is being disabled. Only the count depends on a change.
      EXPECT_EQ(regs.Joined(), Fmt("ThumbOn %u %d; Thumb %u 3 4", st.index, st.enable != 0, st.index));
    }
    w.Destroy();
  });
}

// Malformed configuration commands: each refused with a line, no register
// call, the unit's set and header as they were.
TEST_F(CameraAlgoControlStatConfig, MalformedCommandsAreRefusedWithNothingChanged) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    ConfigRegs regs;
    w.algo->statWindows = &regs;
    // The header's bytes are copied before the first command. The comparison at the end covers
    // exactly the 16392 bytes taken here.
    std::vector<uint8_t> const header0(w.D(0)->stat[0].header, w.D(0)->stat[0].header + 16392);
    sAlgoStatSet const before = w.D(0)->stat[0];
    sCFEStatPixelFilterConfig const pf{8, 0, 0, {}, {}, 0, 0, 1};
    sCFEStatThumbnailConfig const thumb{6, 1, 0, 0};
    // With 258 entries the buffer really holds what the oversized gamma command claims, so its
    // count is the reason for the refusal. The linearisation table is large enough in the same
    // way: 200 entries need only 800 of its 1032 bytes, but 200 from 58 reach 258, past 257.
    uint16_t gamma[258] = {};
    uint32_t slin[258] = {};
    sCFEStatFPNSSize const fpns{};
    auto w0 = [](sAlgoCmdStatConfig a, uint32_t v) { a.w[0] = v; return a; };
    auto h01 = [](sAlgoCmdStatConfig a, uint16_t x, uint16_t y) { a.h[0] = x; a.h[1] = y; return a; };
    // Fills the region's four values. The FPNS case uses x = 10 with a width of 0xFFFFFFFF, whose
    // sum wraps to 9 in 32 bits; a bounds check on the wrapped sum would accept it.
    auto rect = [](sAlgoCmdStatConfig a, uint32_t x, uint32_t y, uint32_t wd, uint32_t ht) {
      a.w[0] = x, a.w[1] = y, a.w[2] = wd, a.w[3] = ht;
      return a;
    };
    algo_testing::RefusedStatConfig const cases[] = {
        {"unit 2", kAlgoCmdStatDPRConfig, Block(2), "statistics unit 2 out of range"},
        {"unit 255 of a getter", kAlgoCmdStatCSCConfigGet, Block(255), "statistics unit 255 out of range"},
        {"black level of colour 4", kAlgoCmdStatBLCConfig, h01(w0(Block(0), 4), 4096, 12), "colour channel 4"},
        {"input black level of colour 9", kAlgoCmdStatIBLCConfig, w0(Block(0), 9), "colour channel 9"},
        {"focus black level of colour 4", kAlgoCmdStatAFIBLCConfig, w0(Block(0), 4), "colour channel 4"},
        {"black level of 0 bits", kAlgoCmdStatBLCConfig, h01(Block(0), 4096, 0), "cannot be normalised"},
        {"black level of 17 bits", kAlgoCmdStatBLCConfig, h01(Block(0), 4096, 17), "cannot be normalised"},
        {"black level above white", kAlgoCmdStatBLCConfig,
         [&] { sAlgoCmdStatConfig a = h01(Block(0), 4096, 12); a.w[1] = 300; a.w[5] = 200; return a; }(),
         "cannot be normalised"},
        {"pixel selection of window 8", kAlgoCmdAWBAEPixelFilterSel, w0(Block(0), 8), "window 8 out of range"},
        {"pixel filter 8", kAlgoCmdPixelFilterConfig, Block(0, &pf, sizeof pf), "pixel filter 8 out of range"},
        {"thumbnail 6", kAlgoCmdStatThumbnailConfigSet, Block(0, &thumb, sizeof thumb), "thumbnail 6 out of range"},
        {"gamma of 258 entries", kAlgoCmdStatCSCGammaSet, h01(Block(0, gamma, sizeof gamma), 258, 0),
         "table of 258 entries"},
        {"gamma table shorter than its count", kAlgoCmdStatCSCGammaSet, h01(Block(0, gamma, 20), 11, 0),
         "record of 20 bytes, 22 needed"},
        {"linearisation past entry 257", kAlgoCmdStatSlinMemSet, h01(Block(0, slin, sizeof slin), 200, 58),
         "table of 200 entries from 58"},
        {"linearisation table too short", kAlgoCmdStatSlinMemSet, h01(Block(0, slin, 16), 5, 0),
         "record of 16 bytes, 20 needed"},
        {"colour conversion without a record", kAlgoCmdStatCSCConfigSet, Block(0, nullptr, 60),
         "record of 0 bytes"},
        {"histogram record too short", kAlgoCmdStatHist0ConfigSet, Block(0, gamma, 8), "record of 8 bytes"},
        {"getter record too short", kAlgoCmdStatColorHistConfigGet, Block(0, gamma, 4), "record of 4 bytes"},
        {"phase-detection description too short", kAlgoCmdStatPDPInfoSet, Block(0, gamma, 47),
         "record of 47 bytes, 48 needed"},
        {"FPNS region past 32 bits", kAlgoCmdFPNSSizeSet, rect(Block(0, &fpns, sizeof fpns), 10, 0, 0xFFFFFFFF, 8),
         "outside the unit's frame"},
    };
    // Each row names a part of the expected message, which ties the refusal to its intended cause.
    // A null record is reported as 0 bytes whatever length the block claims, and table lengths
    // follow the count: 11 gamma entries need 22 bytes, 5 linearisation entries 20.
    algo_testing::ExpectRefusedStatConfigs(w, 0, cases, sizeof cases / sizeof cases[0]);
    // The transport's own refusals: a short block, a channel past the count.
    algo_testing::RefusedBlock const blocks[] = {
        {"configuration block too short", kAlgoCmdStatDecimationConfig, 0, 40, {}, "argument block of 40 bytes"},
        {"configuration on channel 5", kAlgoCmdStatDecimationConfig, 5, 72, {}, "ch=5 out of range"},
    };
    // The second block is given 72 bytes so that its length is not what gets it refused, leaving
    // the channel number as the reported reason.
    algo_testing::ExpectRefusedBlocks(w, blocks, sizeof blocks / sizeof blocks[0]);
    // The list was never cleared in this test, so being empty covers all the refused commands
    // together.
    EXPECT_TRUE(regs.calls.empty()) << regs.Joined();
    EXPECT_EQ(std::memcmp(header0.data(), w.D(0)->stat[0].header, header0.size()), 0);
    sAlgoStatSet const& after = w.D(0)->stat[0];
    // The set is compared by chosen members, one for each of several kinds of command: black
    // level, phase-detection description and FPNS region.
    EXPECT_EQ(std::memcmp(before.blcGain, after.blcGain, sizeof before.blcGain), 0);
    EXPECT_EQ(std::memcmp(before.blcOffset1, after.blcOffset1, sizeof before.blcOffset1), 0);
    EXPECT_EQ(std::memcmp(before.pdpInfo, after.pdpInfo, sizeof before.pdpInfo), 0);
    EXPECT_EQ(after.fpnsRect.width, before.fpnsRect.width);
    // A null block must be answered with the refusal code before anything is read from it.
    EXPECT_EQ(w.algo->StatConfigPost(kAlgoCmdStatDecimationConfig, 0, nullptr), kAlgoControlRefused);
    w.Destroy();
  });
}

// The configuration and focus-window operations through the statistics
// facade with the control as its primary: the values reach the command of
// the facade's unit, a setter's record follows the values in the block, a
// getter answers into the caller's record; malformed blocks are refused.
TEST_F(CameraAlgoControlStatConfig, TheFacadesConfigurationOperationsReachTheFacadesUnit) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    ConfigRegs regs;
    w.algo->statWindows = &regs;
    CAlgoControlStatTarget target;
    // The facade does not hold the control itself; it reaches it through this target, so target
    // and control must both outlive the facade's calls.
    target.algo = w.algo;
    CAlgoControlFEStat facade("AlgoCtrlFEStat10", nullptr);
    // The last two arguments bind the facade to channel 1 and unit 1. The argument blocks below
    // carry neither, so the facade has to supply them.
    facade.InitHandle(&target, nullptr, nullptr, 1, 1);
    sAlgoStatSet const& s = w.D(1)->stat[1];
    // The black level: 12 bits, offsets 64, white 4095, gain 1.0.
    sStatConfigArgs blc{};
    // The values stand in the same order as in the control's own block: colour, two offsets, two
    // clip limits and white, followed by gain and bit count. The same numbers as in the first test
    // must give the same register values, here for colour 2.
    blc.w[0] = 2, blc.w[1] = 64, blc.w[2] = 64, blc.w[3] = 5, blc.w[4] = 4000, blc.w[5] = 4095;
    blc.h[0] = 4096, blc.h[1] = 12;
    ASSERT_EQ(facade.Call(kStatBLCConfig, &blc, sizeof blc, nullptr), 0u);
    EXPECT_EQ(regs.Joined(), "Gain0 2 4161; Offsets0 2 0x1FC00 0x1FC00; Clips0 2 5 4000");
    EXPECT_EQ(s.blcGain[2], 66576u);
    // Unit 0 keeps its default gain, which shows that the facade passed on its own unit and not
    // the zero that an unset field would hold.
    EXPECT_EQ(w.D(1)->stat[0].blcGain[2], 4096u);
    // A setter's record behind the values.
    struct {
      // The record has to start right behind the values, since a setter finds it by position and
      // gets no pointer to it. The values must therefore stay the first member.
      sStatConfigArgs v;
      sCFEStatHist0Config h0;
    } withRecord{{}, {{100, 200, 300}, {1, 2, 3}, 2}};
    regs.calls.clear();
    ASSERT_EQ(facade.Call(kStatHist0ConfigSet, &withRecord, sizeof withRecord, nullptr), 0u);
    EXPECT_EQ(regs.Joined(), "H0 0 100 1; H0 1 200 2; H0 2 300 3; H0Colour 2");
    // A getter into the caller's record; the face source as a channel.
    sStatConfigArgs const none{};
    sCFEStatHist1Config h1{};
    ASSERT_EQ(facade.Call(kStatHist1ConfigGet, &none, sizeof none, &h1), 0u);
    EXPECT_TRUE(h1.scale[3] == 33 && h1.offset[0] == 40);
    sStatConfigArgs source{};
    source.b[0] = 1;
    source.w[4] = 1;
    ASSERT_EQ(facade.Call(kStatAF4FDSourceSet, &source, sizeof source, nullptr), 0u);
    // Starts at 7, a value the test never sets, so the later 1 has to come from the getter. The
    // answer is written as 64 bits, and the variable must be that wide.
    uint64_t channel = 7;
    ASSERT_EQ(facade.Call(kStatAF4FDSourceGet, &none, sizeof none, &channel), 0u);
    EXPECT_EQ(channel, 1u);
    // The floating window's mask.
    sStatConfigArgs mask{};
    // The facade takes a mask where the set keeps an index: 0x0010 has only bit 4 set, so
    // floatIndex becomes 4.
    mask.h[0] = 0x0010;
    ASSERT_EQ(facade.Call(kStatAFFloatingWindowSet, &mask, sizeof mask, nullptr), 0u);
    EXPECT_EQ(s.floatIndex, 4u);
    // The pixel thresholds: taken, nothing programmed.
    sStatConfigArgs thresholds{};
    thresholds.w[0] = 100, thresholds.w[1] = 3000, thresholds.b[0] = 1;
    regs.calls.clear();
    EXPECT_EQ(facade.Call(kStatAEPixelThresholdSet, &thresholds, sizeof thresholds, nullptr), 0u);
    EXPECT_EQ(facade.Call(kStatAFPixelThresholdSet, &thresholds, sizeof thresholds, nullptr), 0u);
    EXPECT_TRUE(regs.calls.empty()) << regs.Joined();

    // Clearing here makes the check after the loop speak for the refused calls alone.
    regs.calls.clear();
    // A copy that differs from the accepted block in its colour only, so that colour 4 must be the
    // cause of the refusal.
    sStatConfigArgs badColour = blc;
    badColour.w[0] = 4;
    // One refused call, with the block, the length claimed for it and the place for an answer. The
    // last may be null, which is right for a setter and is itself the error for a getter.
    struct Bad {
      char const* what;
      uint32_t op;
      void const* args;
      uint32_t length;
      void* out;
    } const bad[] = {
        {"short block", kStatBLCConfig, &blc, sizeof blc - 1, nullptr},
        {"no block", kStatDecimationConfig, nullptr, sizeof blc, nullptr},
        {"colour channel 4", kStatBLCConfig, &badColour, sizeof badColour, nullptr},
        {"record missing behind the values", kStatHist0ConfigSet, &withRecord, sizeof withRecord.v, nullptr},
        {"getter without an answer", kStatCSC2ConfigGet, &none, sizeof none, nullptr},
        {"source read without an answer", kStatAF4FDSourceGet, &none, sizeof none, nullptr},
        {"the colour histogram's capture", kStatColorHistCapture, &none, sizeof none, nullptr},
        {"short threshold block", kStatAEPixelThresholdSet, &thresholds, sizeof thresholds - 1, nullptr},
    };
    for (Bad const& c : bad)
      EXPECT_EQ(facade.Call(c.op, c.args, c.length, c.out), kAlgoControlRefused) << c.what;
    EXPECT_TRUE(regs.calls.empty()) << regs.Joined();
    // The gain and the floating index still hold what the accepted calls wrote earlier, so the
    // refused ones changed neither.
    EXPECT_EQ(s.blcGain[2], 66576u);
    EXPECT_EQ(s.floatIndex, 4u);
    w.Destroy();
  });
}

}  // namespace
