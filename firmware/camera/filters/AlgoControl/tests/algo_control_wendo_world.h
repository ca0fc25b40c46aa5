// The world of a test of the newest generation's algorithm control on the
// kernel: a recording engine client (a request pool that can run dry, the
// sections and pipe selects handed to each request, tables, drivers), a
// recording back-end scaler driver, a recording flow with scriptable
// statuses, the filter with its set-ups recorded, frame pipes and buffer
// stores for frames, bundles and statistics, and pipes on the 3A pins.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/algo_control_wendo.h"
#include "camera/dist_drv.h"
#include "camera/fe_stats_header.h"
#include "camera/shared_services.h"
#include "camera/fakes/time_machine_out.h"
#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"

namespace wendo_testing {

// Calls that the filter under test makes on its collaborators are turned into short text lines
// built by Fmt, and the arrays and records worth checking are kept as plain members beside them.
// Rig::Make starts a Wendo filter and gives it, for each channel, two FlowRec objects and an
// EngineRec, whose DriverCreate hands out the block recorders the filter then programs. Queries
// are answered from members that earlier calls or the test have set, so a test arranges state
// first, passes in a Frame's entry, and afterwards reads logs, kept values and output pins.
// Rig::Destroy has to run at the end of a test, while the rig's recorders and buffer pools still
// exist.
inline std::string Fmt(char const* f, ...) __attribute__((format(printf, 1, 2)));
// The line is built in a 256-byte buffer, and vsnprintf keeps one byte for the terminator, so text
// beyond 255 characters is cut without notice. The separate declaration above carries the format
// attribute, which GCC accepts there but not after the declarator of a definition; with it the
// compiler checks the arguments of each call against its format string.
inline std::string Fmt(char const* f, ...) {
  char line[256];
  va_list a;
  va_start(a, f);
  std::vsnprintf(line, sizeof line, f, a);
  va_end(a);
  return line;
}

// A recorder's log: every call one line.
struct LogRec {
  // Entries stay in call order and no method here clears them, so a test that wants the calls of
  // one step clears the vector before that step.
  std::vector<std::string> log;
  // The lines of the log that start with `prefix`, joined.
  std::string Only(char const* prefix) const {
    // rfind with position 0 can match only at the very start, which makes it a starts-with test.
    // With the log "CSC(1)", "CNF(0)", "CSC(2)", the prefix "CSC" gives "CSC(1) CSC(2) ",
    // including the trailing space. The same prefix would also pick up "CSCOffset(...)" lines, so
    // pass "CSC(" to keep them out. An empty prefix returns the whole log.
    std::string s;
    for (std::string const& l : log)
      if (l.rfind(prefix, 0) == 0) s += l + " ";
    return s;
  }
  std::string Joined() const {
    // Every line is followed by one space, the last one too, so an expected string in a test must
    // end in a space; an empty log gives an empty string.
    std::string s;
    for (std::string const& l : log) s += l + " ";
    return s;
  }
};

// The unit operations of a block recorder: each switch one line, the
// regions kept by unit.
struct UnitsLog {
  // Each row holds the corners x0, y0, x1, y1 as Set received them. The unit number is used
  // directly as the row index, so units must be below 64.
  uint16_t region[64][4] = {};
  // The owning recorder is passed in as a LogRec so that unit lines land in the same log as its
  // other calls, which keeps their relative order checkable.
  void Switch(LogRec& l, eAlgoUnit u, bool on) { l.log.push_back(Fmt("Unit(%u,%d)", u, on)); }
  void Set(LogRec& l, eAlgoUnit u, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    uint16_t const v[4] = {x0, y0, x1, y1};
    std::memcpy(region[u], v, sizeof v);
    l.log.push_back(Fmt("Region(%u,%u,%u,%u,%u)", u, x0, y0, x1, y1));
  }
  // Converts the stored corners into an origin and a size: after Set(u, 10, 20, 110, 70) the
  // answer is x 10, y 20, width 100, height 50. A unit never set gives an empty rectangle at the
  // origin. The query itself leaves no line in the log.
  void Get(eAlgoUnit u, sBTRect* r) {
    *r = sBTRect{region[u][0], region[u][1], static_cast<uint32_t>(region[u][2] - region[u][0]),
                 static_cast<uint32_t>(region[u][3] - region[u][1])};
  }
};
// Gives a recorder its own UnitsLog and the three unit overrides of its driver interface. It has
// to be used inside a class that derives from LogRec, because *this is passed as the log, and from
// an interface that declares these three virtual methods. Region values are therefore kept
// separately by each block, and the same unit number in two blocks does not collide.
#define WENDO_TEST_UNITS                                                                                \
  UnitsLog units;                                                                                       \
  void UnitSwitch(eAlgoUnit u, bool on) override { units.Switch(*this, u, on); }                        \
  void UnitRegionSet(eAlgoUnit u, uint16_t a, uint16_t b, uint16_t c, uint16_t d) override {            \
    units.Set(*this, u, a, b, c, d);                                                                    \
  }                                                                                                     \
  void UnitRegionGet(eAlgoUnit u, sBTRect* r) override { units.Get(u, r); }

// Besides logging, this recorder keeps the frame records and tables handed to it and answers
// CTFProcess from values the test can change beforehand. The CTFConfig overloads write the same
// name into the log and differ there only in the count of values, five against nine.
struct NoiRec : IAlgoNoiDriver, LogRec {
  WENDO_TEST_UNITS
  void CTFConfig(uint16_t a, uint16_t b, bool flag, bool second, uint32_t mode) override {
    // A bool passed through the variable arguments is promoted to int, so %d prints it as 0 or 1.
    // The whole log relies on this for its switches.
    log.push_back(Fmt("CTFConfig(%u,%u,%d,%d,%u)", a, b, flag, second, mode));
  }
  void CTFBypass(bool on) override {
    // The state is kept as well as logged because IsCTFBypass answers with it; code that asks for
    // the bypass after setting it sees its own setting.
    ctfBypass = on;
    log.push_back(Fmt("CTFBypass(%d)", on));
  }
  void CTFChromaCoeffInOutSet(int8_t const* in, int8_t const* out) override {
    // Reads three values from the first array and five from the second, so callers must supply at
    // least that many. The slash in the line separates the two arrays.
    log.push_back(Fmt("Chroma(%d,%d,%d/%d,%d,%d,%d,%d)", in[0], in[1], in[2], out[0], out[1], out[2], out[3], out[4]));
  }
  int16_t csc[8][9] = {};
  int32_t cscIn[8][3] = {}, cscOut[8][3] = {};
  void CSCCoefficientsSet(uint32_t c, int16_t const* v) override {
    log.push_back(Fmt("CSC(%u)", c));
    // The call is logged for any component number, but coefficients are kept only for components 0
    // to 7, so an out-of-range call shows in the log and leaves the array unchanged.
    if (c < 8) std::memcpy(csc[c], v, sizeof csc[c]);
  }
  void CSCOffsetSet(uint32_t c, int32_t const* a, int32_t const* b) override {
    log.push_back(Fmt("CSCOffset(%u,%d,%d,%d/%d,%d,%d)", c, a[0], a[1], a[2], b[0], b[1], b[2]));
    // The comma operator puts both copies under the one condition, so the input and output offsets
    // of a component are stored together or not at all.
    if (c < 8) std::memcpy(cscIn[c], a, sizeof cscIn[c]), std::memcpy(cscOut[c], b, sizeof cscOut[c]);
  }
  bool ctfBypass = false;
  sCTFFrame ctf{};
  // These are the answers CTFProcess gives: five sigmas of 2 and a scale of 1 until the test
  // assigns others. Assign them before the frame is processed, since the filter receives copies.
  float sigmas[5] = {2, 2, 2, 2, 2}, scale = 1.0f;
  uint16_t motion[325] = {};
  unsigned motionWrites = 0;
  bool IsCTFBypass() override { return ctfBypass; }
  void CTFConfig(uint16_t a, uint16_t b, bool c, bool d, uint32_t mode, uint32_t e, uint32_t f, uint32_t g,
                 uint32_t h) override {
    log.push_back(Fmt("CTFConfig(%u,%u,%d,%d,%u,%u,%u,%u,%u)", a, b, c, d, mode, e, f, g, h));
  }
  // Keeps the whole frame record for later checks and fills the caller's two outputs from sigmas
  // and scale. The destination must have room for five floats. The log line shows only the two
  // times, the gain word and the strength; other fields are read from ctf.
  void CTFProcess(sCTFFrame const& f, float* s, float* sc) override {
    ctf = f;
    std::memcpy(s, sigmas, sizeof sigmas);
    *sc = scale;
    log.push_back(Fmt("CTFProcess(t=%llu,prev=%llu,gw=%u,st=%u)", static_cast<unsigned long long>(f.time),
                      static_cast<unsigned long long>(f.prevTime), f.gainWord, f.strength));
  }
  void CTFMotionMemAccess(uint16_t* t, uint16_t start, uint16_t n, uint16_t shift, uint16_t mode, bool wr) override {
    log.push_back(Fmt("Motion(%u,%u,%u,%u,%d)", start, n, shift, mode, wr));
    // Only a write that fits within the 325 words is kept, and only such a write raises
    // motionWrites. A write with start 300 and n 25 ends exactly at 325 and is stored, whereas n
    // 26 is logged but dropped. A read is logged too, and leaves the caller's buffer as it was.
    if (wr && start + n <= 325) std::memcpy(motion + start, t, n * sizeof *t), motionWrites++;
  }
  void CTFDataFormatConfig(uint8_t code, uint8_t first, bool a, bool b, bool c, bool d) override {
    log.push_back(Fmt("DataFormat(%u,%u,%d,%d,%d,%d)", code, first, a, b, c, d));
  }
  sNFFrame nf{};
  void NFProcess(sNFFrame const& f) override {
    // The complete record is copied, so a test can inspect fields that the log line, with its two
    // knobs and the ratio, does not show.
    nf = f;
    log.push_back(Fmt("NFProcess(k%u,%u,r%u)", f.knobA, f.knobB, f.ratio));
  }
  void NFApply() override { log.push_back("NFApply"); }
  void EnableCNF(bool on) override { log.push_back(Fmt("CNF(%d)", on)); }
  void NFBypass(bool on) override { log.push_back(Fmt("NFBypass(%d)", on)); }
  void SetSrcSize(uint16_t w, uint16_t h) override { log.push_back(Fmt("SrcSize(%u,%u)", w, h)); }
};

// The multi-scale block: every call one line.
struct MsRec : IAlgoMsDriver, LogRec {
  // Holds the nine coefficients of the last MsProcMsMBNRCSC2CoeffSet call; the log has only the
  // word "CSC2" for it.
  int16_t csc2[9] = {};
  uint16_t sigmaA[5] = {}, sigmaB[5] = {};
  void SetMsProcConfig(uint8_t l) override { log.push_back(Fmt("MsConfig(%u)", l)); }
  void MsProcMsPYRBypass(bool on) override { log.push_back(Fmt("PYR(%d)", on)); }
  void MsProcMsMBNRBypass(bool on) override { log.push_back(Fmt("MsMBNR(%d)", on)); }
  void MsProcMsSBSBypass(bool on) override { log.push_back(Fmt("MsSBS(%d)", on)); }
  void MsProcMsSBMBypass(bool on) override { log.push_back(Fmt("MsSBM(%d)", on)); }
  void MsProcMsMBNRCSC2CoeffSet(int16_t const* c) override { std::memcpy(csc2, c, sizeof csc2), log.push_back("CSC2"); }
  // The first of the two arrays goes into sigmaB and the second into sigmaA, which is easy to swap
  // when reading the parameter list. Five words are copied from each. The noise record and the two
  // floats are neither kept nor logged.
  void MsMBNRSetup(IAlgoRawDriver::sNoiseMeta const&, uint16_t st, uint16_t const* b, uint16_t const* a, float,
                   float, uint8_t mode, uint16_t dx, uint16_t dy, bool sq, bool boost) override {
    std::memcpy(sigmaA, a, sizeof sigmaA);
    std::memcpy(sigmaB, b, sizeof sigmaB);
    log.push_back(Fmt("MsMBNRSetup(%u,%u,%u,%u,%d,%d)", st, mode, dx, dy, sq, boost));
  }
  void SetMsProcSrcFrame(uint16_t w, uint16_t h) override { log.push_back(Fmt("MsSrcFrame(%u,%u)", w, h)); }
  void MsMBNROptCenterSet(uint16_t x, uint16_t y) override { log.push_back(Fmt("MsMBNRCentre(%u,%u)", x, y)); }
};

// The face detector (sizes as the older one answers: what was asked, or
// 64 on the older detector) and the back-end interface.
struct FDRec : IAlgoFDDriver, IAlgoFDMapDriver, LogRec {
  // Set this before the filter asks for sizes: it changes the answers of SetPREOutputSize and
  // GetTMEMapSize, while GetPREMapSize gives 4096 either way.
  bool older = false;
  void ConfigPREAXIGenCache(uint32_t m) override { log.push_back(Fmt("AXICache(%u)", m)); }
  // Only the first byte of the table is logged, which is enough to tell apart tables that start
  // differently; the pointer must be valid.
  void PREInit(uint8_t const* t) override { log.push_back(Fmt("PREInit(%u)", t[0])); }
  void SetCoefK(uint8_t k) override { log.push_back(Fmt("CoefK(%u)", k)); }
  void ComputePREMapsInfo(uint32_t* o, uint32_t* sz, uint16_t*, uint8_t*) override {
    // Fills seven entries with values that reveal their index: offsets 0x1000, 0x2000 up to 0x7000
    // and sizes 100 to 106. A test can thus tell which map ended up in which buffer slot. The last
    // two output parameters are not written.
    for (uint32_t i = 0; i < 7; ++i) o[i] = 0x1000 * (i + 1), sz[i] = 100 + i;
    log.push_back("MapsInfo");
  }
  void ConfigInputPictureSize() override { log.push_back("ConfigInput"); }
  void ConfigPREOutputSize() override { log.push_back("ConfigPRE"); }
  void SetInputPictureFormat(bool second) override { log.push_back(Fmt("Format(%d)", second)); }
  void SetPREOutputSize(uint16_t w, uint16_t h, uint16_t mw, uint16_t mh, uint16_t* pw, uint16_t* ph, uint16_t* ow,
                        uint16_t* oh) override {
    // The log shows what was asked, not what was answered. A request of 320, 240, 80, 60 is echoed
    // back in that order by default, but all four outputs become 64 when older is set.
    log.push_back(Fmt("PRE(%u,%u,%u,%u)", w, h, mw, mh));
    *pw = older ? 64 : w, *ph = older ? 64 : h, *ow = older ? 64 : mw, *oh = older ? 64 : mh;
  }
  uint32_t GetPREMapSize() override { return 4096; }
  uint32_t GetTMEMapSize() override { return older ? 64 : 24576; }
  void SetInputPictureSize(uint16_t w, uint16_t h, sBTRect const& c) override {
    log.push_back(Fmt("Input(%u,%u,%u,%u,%u,%u)", w, h, c.x, c.y, c.width, c.height));
  }
  // Echoes the four output and map sizes into the caller's array in the order ow, oh, mw, mh and
  // returns 0. The crop rectangle is not recorded, so a test cannot check it from this line.
  uint32_t GetActualMapSize(uint16_t w, uint16_t h, sBTRect const&, uint16_t ow, uint16_t oh, uint16_t mw, uint16_t mh,
                            uint16_t* four) override {
    log.push_back(Fmt("Query(%u,%u,%u,%u,%u,%u)", w, h, ow, oh, mw, mh));
    four[0] = ow, four[1] = oh, four[2] = mw, four[3] = mh;
    return 0;
  }
};
struct VisionRec : IAlgoVisionDriver, LogRec {
  void HueMapEnable(bool on) override { log.push_back(Fmt("HueMap(%d)", on)); }
  void HueMapSrcSize(uint16_t w, uint16_t h) override { log.push_back(Fmt("HueMapSize(%u,%u)", w, h)); }
  void HueMapConfig(float k, float const* c, int a, int b, int mode) override {
    // %g prints at most six significant digits and drops trailing zeros, so 1.0f appears as "1"
    // and 0.5f as "0.5". Expected strings have to follow that form. Three values are read from the
    // array.
    log.push_back(Fmt("HueMapConfig(%g,%g,%g,%g,%d,%d,%d)", k, c[0], c[1], c[2], a, b, mode));
  }
  void HueMapMCConfig(bool on) override { log.push_back(Fmt("HueMapMC(%d)", on)); }
  void InputConfig(uint16_t w, uint16_t h, uint32_t f) override { log.push_back(Fmt("Input(%u,%u,%u)", w, h, f)); }
  void SetPipe0SrcFrame(uint32_t w, uint32_t h) override { log.push_back(Fmt("Pipe0Src(%u,%u)", w, h)); }
  void PDPEnable(bool on) override { log.push_back(Fmt("PDP(%d)", on)); }
  void GlobalLutConfig(bool on) override { log.push_back(Fmt("GLut(%d)", on)); }
  void VNFEnable(bool on) override { log.push_back(Fmt("VNF(%d)", on)); }
  void MMSEnable(bool on) override { log.push_back(Fmt("MMS(%d)", on)); }
  void PreProcessingConfig(uint32_t t, uint32_t d, bool wide) override {
    log.push_back(Fmt("PreConfig(%u,%u,%d)", t, d, wide));
  }
  void PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c) override {
    log.push_back(Fmt("Luma(%u,%u,%u)", a, b, c));
  }
  void PreProcessingScaleFactorSet(uint8_t h, uint8_t v) override { log.push_back(Fmt("Scale(%u,%u)", h, v)); }
  void ResEnable(bool on) override { log.push_back(Fmt("ResEnable(%d)", on)); }
  void ResSetMode(uint32_t h, uint32_t v) override { log.push_back(Fmt("ResMode(%u,%u)", h, v)); }
  void ResSetSrcSize(uint32_t w, uint16_t h) override { log.push_back(Fmt("ResSrc(%u,%u)", w, h)); }
  void ResSetupRes(float x, float y, float w, float h, uint32_t ow, uint32_t oh) override {
    log.push_back(Fmt("Res(%g,%g,%g,%g,%u,%u)", x, y, w, h, ow, oh));
  }
  void ResSetupResFixed(uint32_t x8, uint32_t y8, uint32_t sx, uint32_t sy, uint32_t ix, uint32_t iy, uint32_t ow,
                        uint32_t oh) override {
    // The fixed-point request has a log name of its own, "ResFixed", so a test can see which of
    // the two resize calls was taken. The prefix "Res(" selects only the floating-point one.
    log.push_back(Fmt("ResFixed(%u,%u,%u,%u,%u,%u,%u,%u)", x8, y8, sx, sy, ix, iy, ow, oh));
  }
};

// Records the one size this interface is given; the line starts with "Src(", unlike the "SrcSize("
// used by the noise block.
struct BEIFRec : IAlgoBEIFDriver, LogRec {
  void SrcFrameSizeSet(uint16_t w, uint16_t h) override { log.push_back(Fmt("Src(%u,%u)", w, h)); }
};

// The colour block: every call one line; the queries answer the state the
// calls left (or the test set).
struct ClrRec : IAlgoClrDriver, LogRec {
  WENDO_TEST_UNITS
  void TileBypass(bool on) override { log.push_back(Fmt("TileBypass(%d)", on)); }
  void TileConfig(uint32_t m, bool b) override { log.push_back(Fmt("TileConfig(%u,%d)", m, b)); }
  // LTM starts out bypassed while gamma does not and LTC is off. IsLTMBypass, IsGammaBypass and
  // IsLTCEnable answer from these; LTMBypass and LTCEnable update two of them, and gammaBypass
  // changes only when the test assigns it.
  bool ltmBypass = true, gammaBypass = false, ltc = false;
  uint16_t gamma[257] = {}, compGain[81] = {}, wmix[257] = {}, sbmWmix[257] = {};
  // gammaCount is the length of the last stored table and gammaWrites the number of stored writes,
  // so a test can tell a table written again with equal contents from one not written at all.
  uint32_t gammaCount = 0, gammaWrites = 0;
  int16_t csc[9] = {}, avgY[3] = {}, linFilt[3] = {}, sbmCsc[9] = {};
  uint16_t maxY[3] = {};
  int32_t cscIn[3] = {}, cscOut[3] = {}, clipLo[3] = {};
  uint32_t clipHi[3] = {}, goc1[3] = {}, goc2[3] = {};
  // Shorthand that also lets an override copy data and log in a single comma expression.
  void L(std::string const& l) { log.push_back(l); }
  bool IsLTMBypass() override { return ltmBypass; }
  // All three gains are kept in goc1, although the line shows just the first. The same holds for
  // many setters of this block: compare the member array when every value matters.
  void GOC1GainsSet(uint32_t const* g) override { std::memcpy(goc1, g, sizeof goc1), L(Fmt("GOC1(%u)", g[0])); }
  void GOC2GainsSet(uint32_t const* g) override { std::memcpy(goc2, g, sizeof goc2), L(Fmt("GOC2(%u)", g[0])); }
  void LCEBypass(bool on) override { L(Fmt("LCEBypass(%d)", on)); }
  void LCEProcess(uint8_t s, uint16_t a, uint16_t b, uint16_t c, float lv, float sc, bool sq) override {
    L(Fmt("LCE(%u,%u,%u,%u,%g,%g,%d)", s, a, b, c, lv, sc, sq));
  }
  bool IsGammaBypass() override { return gammaBypass; }
  void GammaMemAccess(uint16_t* t, uint16_t n, bool wr) override {
    // Logged before the size check, so reads and oversized writes leave a line as well. Only a
    // write of at most 257 words is copied into gamma and counted; a read does not fill the
    // caller's table.
    L(Fmt("Gamma(%u,%d)", n, wr));
    if (wr && n <= 257) std::memcpy(gamma, t, n * sizeof *t), gammaCount = n, gammaWrites++;
  }
  void CSCCoefficientsSet(int16_t const* c) override { std::memcpy(csc, c, sizeof csc), L("CSC"); }
  // Answers with the coefficients last set, or zeros before any set, and adds no log line. Code
  // that reads, changes and writes back the matrix therefore works on its own earlier result.
  void CSCCoefficientsGet(int16_t* c) override { std::memcpy(c, csc, sizeof csc); }
  void IOConfigSBM(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override { L(Fmt("IOConfigSBM(%u,%u,%u,%u)", a, b, c, d)); }
  void CSCOffsetSet(int32_t const* a, int32_t const* b) override {
    std::memcpy(cscIn, a, sizeof cscIn), std::memcpy(cscOut, b, sizeof cscOut), L("CSCOffset");
  }
  // Returns both offset triples stored by CSCOffsetSet, without logging, so a read-back does not
  // disturb a comparison of the whole log.
  void CSCOffsetGet(int32_t* a, int32_t* b) override { std::memcpy(a, cscIn, sizeof cscIn), std::memcpy(b, cscOut, sizeof cscOut); }
  void CSCClipSet(int32_t const* lo, uint32_t const* hi) override {
    std::memcpy(clipLo, lo, sizeof clipLo), std::memcpy(clipHi, hi, sizeof clipHi), L("CSCClip");
  }
  void LTMHorzFiltEnable(bool on) override { L(Fmt("HorzFilt(%d)", on)); }
  void LTMwMixLUTEnable(bool on) override { L(Fmt("wMixLUT(%d)", on)); }
  void ThumbnailEnable(uint16_t i, bool on) override { L(Fmt("Thumb(%u,%d)", i, on)); }
  void ThumbnailConfig(uint16_t i, uint32_t g, uint32_t in) override { L(Fmt("ThumbConfig(%u,%u,%u)", i, g, in)); }
  void ThumbnailDownsampleFactorSet(uint16_t x, uint16_t y) override { L(Fmt("ThumbDown(%u,%u)", x, y)); }
  void LocalHistogramEnable(bool on) override { L(Fmt("LocalHist(%d)", on)); }
  void GlobalHistogramEnable(bool on) override { L(Fmt("GlobalHist(%d)", on)); }
  void LocalHistogramConfig(uint32_t in) override { L(Fmt("LocalHistConfig(%u)", in)); }
  void LocalHistogramBlockSizeSet(uint16_t const* f) override {
    L(Fmt("LocalHistBlocks(%u,%u,%u,%u)", f[0], f[1], f[2], f[3]));
  }
  void LocalHistogramShiftSet(uint8_t s) override { L(Fmt("LocalHistShift(%u)", s)); }
  void LocalHistogramOffsetScaleSet(uint16_t o, uint16_t sc) override { L(Fmt("LocalHistScale(%u,%u)", o, sc)); }
  void GlobalHistogramOffsetScaleSet(uint16_t const* o, uint16_t const* sc) override {
    // The four scales come first and then, after the slash, the first offset only, which is the
    // reverse of the parameter order.
    L(Fmt("GlobalHistScale(%u,%u,%u,%u/%u)", sc[0], sc[1], sc[2], sc[3], o[0]));
  }
  bool IsLTCEnable() override { return ltc; }
  void LTMSelMixSet(uint32_t m) override { L(Fmt("SelMix(%u)", m)); }
  void LTMCoeffAvgYSet(int16_t const* c) override { std::memcpy(avgY, c, sizeof avgY), L(Fmt("AvgY(%d,%d,%d)", c[0], c[1], c[2])); }
  void LTMCoeffMaxYSet(uint16_t const* c) override { std::memcpy(maxY, c, sizeof maxY), L(Fmt("MaxY(%u)", c[0])); }
  void LTMGridSizeSet(uint16_t c, uint16_t r) override { L(Fmt("GridSize(%u,%u)", c, r)); }
  void LTMBorderReplicationEnable(bool on) override { L(Fmt("BorderRepl(%d)", on)); }
  void LTMLumaShiftSet(uint8_t sh) override { L(Fmt("LumaShift(%u)", sh)); }
  void LTMLinFiltCoeffSet(int16_t const* c) override { std::memcpy(linFilt, c, sizeof linFilt), L(Fmt("LinFilt(%d)", c[0])); }
  // Updates the state that IsLTMBypass returns and then logs; later set-up code in the same frame
  // sees the new switch.
  void LTMBypass(bool on) override { ltmBypass = on, L(Fmt("LTMBypass(%d)", on)); }
  void LTCEnable(bool on) override { ltc = on, L(Fmt("LTC(%d)", on)); }
  void LTMCCMEnable(bool on) override { L(Fmt("LTMCCM(%d)", on)); }
  void LTMPinWhiteEnable(bool on) override { L(Fmt("PinWhite(%d)", on)); }
  void LTMGTCEnable(bool on) override { L(Fmt("GTC(%d)", on)); }
  void LTMRegionSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override {
    L(Fmt("LTMRegion(%u,%u,%u,%u)", a, b, c, d));
  }
  void LTMGridConfig(int32_t x, int32_t y, uint16_t w, uint16_t h) override {
    L(Fmt("GridConfig(%d,%d,%u,%u)", x, y, w, h));
  }
  void GammaMemAccessFrom(uint16_t* t, uint16_t first, uint16_t n, bool wr) override {
    // The first word is logged only if there is a table and it is not empty; a null pointer or a
    // count of zero prints 0 instead of being read. Unlike GammaMemAccess, nothing is copied into
    // gamma and gammaWrites does not change.
    L(Fmt("Gamma(%u,%u,%d,%u)", first, n, wr, t && n ? t[0] : 0u));
  }
  void LTMCompGainConfig(uint16_t a, uint16_t b) override { L(Fmt("CompGainConfig(%u,%u)", a, b)); }
  void LocalHistogramBlockSet(uint16_t w, uint16_t h) override { L(Fmt("LocalHistBlock(%u,%u)", w, h)); }
  void CompGainMemAccess(uint16_t* t, uint16_t n, bool wr) override {
    L(Fmt("CompGain(%u,%d)", n, wr));
    // Keeps writes of up to 81 words. Longer writes and reads appear in the log and leave compGain
    // as it was.
    if (wr && n <= 81) std::memcpy(compGain, t, n * sizeof *t);
  }
  void CLUTBypass(bool on) override { L(Fmt("CLUTBypass(%d)", on)); }
  void SBMBypass(bool on) override { L(Fmt("SBMBypass(%d)", on)); }
  void HPPBypass(bool on) override { L(Fmt("HPPBypass(%d)", on)); }
  void SBMConfig(uint16_t w, uint16_t h, uint32_t g, uint32_t k, bool a, bool b) override {
    L(Fmt("SBMConfig(%u,%u,%u,%u,%d,%d)", w, h, g, k, a, b));
  }
  void WMixMemAccess(uint16_t* t, uint16_t n, bool wr) override {
    L(Fmt("WMix(%u,%d)", n, wr));
    // Here a read is served from wmix, which the test fills, and a write is only logged.
    // SBMWMixMemAccess works the other way round, storing writes in sbmWmix and leaving reads
    // unanswered.
    if (!wr && n <= 257) std::memcpy(t, wmix, n * sizeof *t);
  }
  void HPPConfig(uint8_t a, uint8_t b, uint32_t const* r, bool wide) override {
    L(Fmt("HPPConfig(%u,%u,%u,%u,%u,%u,%d)", a, b, r[0], r[1], r[2], r[3], wide));
  }
  void SBMWMixMemAccess(uint16_t* t, uint16_t n, bool wr) override {
    L(Fmt("SBMWMix(%u,%d)", n, wr));
    if (wr && n <= 257) std::memcpy(sbmWmix, t, n * sizeof *t);
  }
  void SBMwMixCSCOffsetSet(int32_t const* a, int32_t const* b) override { L(Fmt("SBMOffset(%d,%d)", a[0], b[0])); }
  void SBMwMixCSCCoefficientsSet(int16_t const* c) override { std::memcpy(sbmCsc, c, sizeof sbmCsc), L("SBMCoeffs"); }
  void BEConfig(bool a, bool b) override { L(Fmt("BEConfig(%d,%d)", a, b)); }
  sYSHFrame ysh{};
  void YSHBypass(bool on) override { L(Fmt("YSHBypass(%d)", on)); }
  void YSHProcess(sYSHFrame const& f) override {
    // The frame record is copied whole, so fields beyond the knob and gain shown in the line can
    // be checked through ysh.
    ysh = f;
    L(Fmt("YSH(k%u,g%u)", f.knob, f.gain));
  }
};

// Where a call carries a scaler or block number k, most lines append it to the name, as in
// "Gain0(1,256)" for k 0, component 1 and gain 256. A prefix such as "Gain0(" then selects the
// calls of one k. Tables and records go into members, some of them without any log line.
struct RawRec : IAlgoRawDriver, LogRec {
  WENDO_TEST_UNITS
  uint32_t lut[257] = {};
  void FPNRBypass(bool on) override { log.push_back(Fmt("FPNRBypass(%d)", on)); }
  void BLCGainSet(uint32_t k, uint32_t c, uint16_t g) override { log.push_back(Fmt("Gain%u(%u,%u)", k, c, g)); }
  void BLCOffsetsSet(uint32_t k, uint32_t c, uint32_t in, uint32_t out) override {
    // The # flag prints a non-zero value with a 0x prefix but zero as plain "0", which matters
    // when writing expected strings.
    log.push_back(Fmt("Offsets%u(%u,%#x,%#x)", k, c, in, out));
  }
  void BLCEnable(uint32_t k, bool on) override { log.push_back(Fmt("Enable%u(%d)", k, on)); }
  void SLinMemAccess(uint32_t k, uint32_t c, uint32_t* d, uint32_t start, uint32_t n, bool wr) override {
    log.push_back(Fmt("Lut%u(%u,%u,%u,%d)", k, c, start, n, wr));
    // One lut serves all k and all components, so after several writes it holds the latest words
    // at each position, whichever component they were meant for. The component of each write can
    // still be read from the log.
    if (wr && start + n <= 257) std::memcpy(lut + start, d, n * sizeof *d);
  }
  void SLINBypass(uint32_t k, bool on) override { log.push_back(Fmt("SlinBypass%u(%d)", k, on)); }
  void LSCConfigFirstPix(uint32_t f) override { log.push_back(Fmt("LSCFirstPix(%u)", f)); }
  void LSCGridIntervalSet(uint32_t x, uint32_t y) override { log.push_back(Fmt("LSCInterval(%#x,%#x)", x, y)); }
  void LSCGridOffsetSet(uint32_t x, uint32_t y) override { log.push_back(Fmt("LSCOffset(%u,%u)", x, y)); }
  void LSCGridSpacingSet(uint16_t x, uint16_t y) override { log.push_back(Fmt("LSCSpacing(%u,%u)", x, y)); }
  // The DMA window: its inputs kept, answered by a sum the test can check.
  uint32_t lscDmaIn[10] = {};
  void LSCDMASetting(uint32_t const v[10], uint16_t out[4]) override {
    std::memcpy(lscDmaIn, v, sizeof lscDmaIn);
    // Each answer adds two inputs four places apart plus its own index, cut to 16 bits. For inputs
    // 100 to 109 the outputs are 100+104+0 = 204, 207, 210 and 213, so a mix-up in order would
    // show. The last two inputs are kept in lscDmaIn but do not enter the sums, and the call adds
    // no log line.
    for (unsigned k = 0; k < 4; ++k) out[k] = static_cast<uint16_t>(v[k] + v[k + 4] + k);
  }
  void SLinOffsetInSet(uint32_t k, uint32_t c, int32_t v) override {
    // The signed offset is cast to unsigned before it is printed in hexadecimal, so -1 appears as
    // 0xffffffff.
    log.push_back(Fmt("SlinIn%u(%u,%#x)", k, c, static_cast<uint32_t>(v)));
  }
  void DualRsclCropConfig(bool on, uint32_t const* v) override {
    // A null array means that only the switch was given and yields the short form "Crop(0)" or
    // "Crop(1)". Otherwise ten words are read, of which words 2, 3, 6 and 7 are printed as signed
    // because they can hold negative values in an unsigned array.
    log.push_back(v ? Fmt("Crop(%d,%u,%u,%d,%d,%u,%u,%d,%d,%u,%u)", on, v[0], v[1], static_cast<int32_t>(v[2]),
                          static_cast<int32_t>(v[3]), v[4], v[5], static_cast<int32_t>(v[6]),
                          static_cast<int32_t>(v[7]), v[8], v[9])
                    : Fmt("Crop(%d)", on));
  }
  void DualRsclMergeConfig(bool on, uint32_t const* v) override {
    // As with the crop, a null array gives the short line; otherwise eight words are read, all
    // printed as unsigned.
    log.push_back(v ? Fmt("Merge(%d,%u,%u,%u,%u,%u,%u,%u,%u)", on, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])
                    : Fmt("Merge(%d)", on));
  }
  void FHSBypass(bool on, uint32_t k) override { log.push_back(Fmt("FHSBypass(%d,%u)", on, k)); }
  void FHSConfig(uint16_t in, uint16_t out, uint32_t k) override { log.push_back(Fmt("FHS(%u,%u,%u)", in, out, k)); }
  void DPCInputStaticTableConfig(uint32_t k, uint32_t bytes) override {
    log.push_back(Fmt("StaticTable%u(%u)", k, bytes));
  }
  // The phase-detection blocks: each scaler's PDP and PDC switches as
  // last set, the configurations programmed.
  bool pdpOff[2] = {true, true};
  // Answers IsPDCBypass and is changed only by the test. PDCBypass logs its switch per scaler but
  // does not touch this member.
  bool pdcUnitOff = false;
  void PDPBypass(uint32_t k, bool on) override {
    // Only scalers 0 and 1 have a stored switch. Any other number is logged and then ignored.
    if (k < 2) pdpOff[k] = on;
    log.push_back(Fmt("PDPBypass%u(%d)", k, on));
  }
  // A scaler number past the two stored ones is reported as bypassed, so the array is never read
  // beyond its end. Both real ones also start as bypassed, and stay so until PDPBypass changes
  // them.
  bool IsPDPBypass(uint32_t k) override { return k < 2 ? pdpOff[k] : true; }
  void PDPSetParams(uint32_t k, PDAF::ISP::PDP const&, int32_t dx, int32_t dy) override {
    log.push_back(Fmt("PDPSet%u(%d,%d)", k, dx, dy));
  }
  void PDPSetBlackLevel(uint32_t k, int16_t v) override { log.push_back(Fmt("PDPBlack%u(%d)", k, v)); }
  void PDCBypass(uint32_t k, bool on) override { log.push_back(Fmt("PDCBypass%u(%d)", k, on)); }
  bool IsPDCBypass() override { return pdcUnitOff; }
  void PDCSetFP(uint32_t k, PDAF::ISP::PDC const&) override { log.push_back(Fmt("PDCSetFP%u", k)); }
  void PDCSetConfigFP(uint32_t k, PDAF::ISP::PDC const&) override { log.push_back(Fmt("PDCSetConfigFP%u", k)); }
  void DPCDisable(uint32_t k) override { log.push_back(Fmt("DPCDisable%u", k)); }
  // The first word (static count) of the defect-pixel settings last
  // programmed on each scaler.
  uint32_t dpcStaticCount[2] = {};
  std::vector<uint8_t> dpcSettings[2];  // the whole record last programmed
  void DPCConfigSettings(uint32_t k, uint8_t const* record, uint32_t size) override {
    // The count is copied bytewise because the record is a byte array without guaranteed alignment
    // for a 32-bit read. With a null record or fewer than four bytes the previous count stays.
    if (k < 2 && record && size >= 4) std::memcpy(&dpcStaticCount[k], record, 4);
    // assign replaces the earlier record completely, so its length follows the last size given. A
    // null record leaves the previous one in place and shows only in the log.
    if (k < 2 && record) dpcSettings[k].assign(record, record + size);
    log.push_back(Fmt("DPCSettings%u(%u)", k, size));
  }
  void DPCConfig(uint32_t k, uint32_t flags) override { log.push_back(Fmt("DPCConfig%u(%#x)", k, flags)); }
  void DynamicDPCOutputConfig(uint32_t k, bool on, uint32_t capacity) override {
    log.push_back(Fmt("DynamicDPC%u(%d,%u)", k, on, capacity));
  }
  void WBGGainSet(uint32_t c, uint16_t g) override { log.push_back(Fmt("WBGain(%u,%#x)", c, g)); }
  void WBGGainShiftSet(uint32_t c, uint16_t n) override { log.push_back(Fmt("WBShift(%u,%u)", c, n)); }
  void WBGOffsetsSet(uint32_t c, uint32_t a, uint32_t b) override {
    log.push_back(Fmt("WBOffsets(%u,%#x,%#x)", c, a, b));
  }
  void WBGClipsSet(uint32_t c, uint32_t lo, uint32_t hi) override {
    log.push_back(Fmt("WBClips(%u,%#x,%#x)", c, lo, hi));
  }
  void HRBypass(bool on) override { log.push_back(Fmt("HRBypass(%d)", on)); }
  int16_t postLTM[9] = {};
  void PostLTMCSC1CoefficientsSet(int16_t const* c) override {
    std::memcpy(postLTM, c, sizeof postLTM);
    log.push_back("PostLTMCSC1");
  }
  void PostLTMLutMemAccess(uint16_t* t, uint16_t first, bool read, uint16_t n, bool b) override {
    // Prints the first and last word joined by two dots, for example "5..900", or "0..0" for a
    // null table or a count of zero. The words between them are not recorded.
    log.push_back(Fmt("PostLTMLut(%u,%d,%u,%d,%u..%u)", first, read, n, b, t && n ? t[0] : 0u, t && n ? t[n - 1] : 0u));
  }
  void LTMCompCoeffAvgYSet(int16_t const* c) override { log.push_back(Fmt("CompAvgY(%d,%d,%d)", c[0], c[1], c[2])); }
  void LTMCompCoeffMaxYSet(uint16_t const* c) override { log.push_back(Fmt("CompMaxY(%u)", c[0])); }
  // Returned by RsmProcCSC2Get. No setter in this recorder changes it: the test assigns other
  // values when a set-up must react to a different matrix.
  int16_t rsmCsc[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  // The answer of WBGGainGet. It is independent of WBGGainSet, which only logs, so gains
  // programmed by the filter do not appear here.
  uint16_t wbg[4] = {4096, 4096, 4096, 4096};
  void MBNRBypass(bool on) override { log.push_back(Fmt("MBNRBypass(%d)", on)); }
  void MBNRSetup(uint16_t r, bool a, bool b) override { log.push_back(Fmt("MBNRSetup(%u,%d,%d)", r, a, b)); }
  void RsmProcCSC2Get(int16_t* c) override { std::memcpy(c, rsmCsc, sizeof rsmCsc); }
  int8_t nf[2][3] = {};
  void MBNRNFCoeffSet(int8_t const* a, int8_t const* b) override {
    // Keeps three coefficients of each array, the first array in row 0 and the second in row 1;
    // the log has only the name of the call.
    std::memcpy(nf[0], a, 3);
    std::memcpy(nf[1], b, 3);
    log.push_back("MBNRNFCoeff");
  }
  void MBNRConfig(sNoiseMeta const&, uint8_t mode, uint8_t keep, uint16_t const* g, int16_t const*, float s,
                  float div, uint16_t dx, uint16_t dy) override {
    // Only g[0] of the gains is shown, and the noise record and the signed array are left out of
    // the line altogether.
    log.push_back(Fmt("MBNRConfig(%u,%u,%u,%g,%g,%u,%u)", mode, keep, g[0], s, div, dx, dy));
  }
  void SBSBypass(bool on) override { log.push_back(Fmt("SBSBypass(%d)", on)); }
  void SBSSetup(bool a, bool b, bool c) override { log.push_back(Fmt("SBSSetup(%d,%d,%d)", a, b, c)); }
  // The raw noise filter, RVF, HRD, demosaic and feature scaler.
  uint16_t radial[257] = {};
  sRNFFrame rnf{};
  sDemosaicFrame demosaic{};
  uint16_t rvf[9] = {}, hrd[15] = {};
  uint8_t hrdFringe[100] = {};  // the purple-fringe kernels given (zeros for none)
  // An int and not a byte, so that -1 can mean "never set": SetFirstPixel takes a uint8_t and can
  // store only 0 to 255. That setter adds no log line, which makes this member its only trace.
  int firstPixel = -1;  // the last first pixel set
  void RNFBypass(bool on) override { log.push_back(Fmt("RNFBypass(%d)", on)); }
  void RNFConfig(bool a, bool b, bool c, bool d) override { log.push_back(Fmt("RNFConfig(%d,%d,%d,%d)", a, b, c, d)); }
  void RNFRadiusScaleSet(uint16_t s) override { log.push_back(Fmt("RNFRadius(%u)", s)); }
  void RNFOptCenterSet(uint16_t x, uint16_t y) override { log.push_back(Fmt("RNFCentre(%u,%u)", x, y)); }
  void MBNROptCenterSet(uint16_t x, uint16_t y) override { log.push_back(Fmt("MBNRCentre(%u,%u)", x, y)); }
  void CCFOptCenterSet(uint16_t x, uint16_t y) override { log.push_back(Fmt("CCFCentre(%u,%u)", x, y)); }
  void CCFRadiusScaleSet(uint16_t s) override { log.push_back(Fmt("CCFRadius(%u)", s)); }
  void ZeroBiasSet(uint32_t k, uint16_t b) override { log.push_back(Fmt("ZeroBias%u(%u)", k, b)); }
  void RNFRadialGainsInit(uint16_t const* g) override {
    // Copies 257 words, so the table passed in has to be at least that long.
    std::memcpy(radial, g, sizeof radial);
    log.push_back("RNFRadial");
  }
  void RNFProcess(sRNFFrame const& f) override {
    // Stored before the line is made, so the complete noise-filter record of the last call is
    // available in rnf, while the line carries the knob and the gain.
    rnf = f;
    log.push_back(Fmt("RNFProcess(knob=%u,gain=%u)", f.knob, f.gain));
  }
  void RNFApply(bool a, uint8_t st) override { log.push_back(Fmt("RNFApply(%d,%u)", a, st)); }
  void RVFConfig(uint16_t const* c) override {
    std::memcpy(rvf, c, sizeof rvf);
    log.push_back("RVFConfig");
  }
  void RVFBypass(bool on) override { log.push_back(Fmt("RVFBypass(%d)", on)); }
  void HRDConfig(uint16_t const* h, uint8_t const* pf, uint8_t first, bool a, bool b, bool c) override {
    std::memcpy(hrd, h, sizeof hrd);
    // Without fringe kernels the member is cleared, so the kernels of an earlier call cannot be
    // mistaken for those of this one. With them, 100 bytes are copied.
    if (pf)
      std::memcpy(hrdFringe, pf, sizeof hrdFringe);
    else
      std::memset(hrdFringe, 0, sizeof hrdFringe);
    log.push_back(Fmt("HRDConfig(%u,%d,%d,%d)", first, a, b, c));
  }
  void HRDBypass(bool on) override { log.push_back(Fmt("HRDBypass(%d)", on)); }
  void SetFirstPixel(uint8_t first) override { firstPixel = first; }
  void HRDProcess(sNoiseMeta const& m, uint8_t p) override { log.push_back(Fmt("HRDProcess(%#x,%u)", m.sensorId, p)); }
  void HRBlockInit() override { log.push_back("HRBlockInit"); }
  uint16_t hrTables[5] = {};  // the first entries of the five tables
  uint8_t hrRecord[48] = {};
  void HRTablesSet(uint16_t* r, uint16_t* g, uint16_t* b, uint16_t* blend, uint16_t* clip) override {
    // One word is sampled from each table, at index 0, 288, 144, 128 and 324. The tables must be
    // long enough for that: the green one needs at least 289 words, for example, and the clip one
    // 325.
    uint16_t const first[5] = {r[0], g[288], b[144], blend[128], clip[324]};
    std::memcpy(hrTables, first, sizeof first);
    log.push_back("HRTables");
  }
  void HRParamSet(uint8_t* rec, float level, float const* g, float lsc, uint16_t p, float curve, uint32_t dx,
                  uint32_t dy) override {
    // Copies 48 bytes of the parameter record, then logs the scalar inputs, so a test can compare
    // the computed record and the values it was computed from separately.
    std::memcpy(hrRecord, rec, sizeof hrRecord);
    log.push_back(Fmt("HRParam(%g,%g,%g,%g,%g,%u,%g,%u,%u)", level, g[0], g[1], g[2], lsc, p, curve, dx, dy));
  }
  void DemosaicSetInputSel(uint8_t v) override { log.push_back(Fmt("DmsInput(%u)", v)); }
  void DemosaicInit() override { log.push_back("DmsInit"); }
  void DemosaicRadiusScaleSet(uint16_t s) override { log.push_back(Fmt("DmsRadius(%u)", s)); }
  void DemosaicGainAdaptiveSet(sDemosaicFrame const& f) override {
    demosaic = f;
    log.push_back("DmsGains");
  }
  void CCFBypass(bool on) override { log.push_back(Fmt("CCFBypass(%d)", on)); }
  void SetPictureSize(uint32_t ox, uint32_t oy, uint16_t iw, uint16_t ih, uint16_t ow, uint16_t oh, uint16_t g,
                      bool force) override {
    log.push_back(Fmt("Picture(%u,%u,%ux%u,%ux%u,g=%#x,%d)", ox, oy, iw, ih, ow, oh, g, force));
  }
  void FsclProcess(uint32_t id, uint32_t lvl, uint16_t a, uint16_t b, uint32_t isp, uint16_t pg, uint32_t hr) override {
    log.push_back(Fmt("FsclProcess(%#x,%u,%u,%u,%u,%u,%u)", id, lvl, a, b, isp, pg, hr));
  }
  void FsclApply(bool on) override { log.push_back(Fmt("FsclApply(%d)", on)); }
  void FSCLDotFixEnable(bool on) override { log.push_back(Fmt("DotFix(%d)", on)); }
  void WBGGainGet(uint16_t* four) override { std::memcpy(four, wbg, sizeof wbg); }
};

// A statistics instance: every call one line, the values as programmed.
struct FEStatsRec : IAlgoFEStatsDriver {
  // General calls go here, while window calls go into windows and focus-filter calls into focus.
  // The split lets a test compare one group without listing the others; the order between calls in
  // different lists is not kept.
  std::vector<std::string> log;
  // The window registers' calls, apart from the rest.
  std::vector<std::string> windows;
  // ... and the windows as the registers hold them (x, y, width, height)
  // with their switches.
  sBTRect ae[8] = {}, af[16] = {};
  // The switches are stored apart from the rectangles, so switching a window off keeps its last
  // position readable.
  bool aeOn[8] = {}, afOn[16] = {};
  void AWBAEWindowCongfig(unsigned i, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    windows.push_back(Fmt("AWBAEWindow %u %u %u %u %u", i, x0, y0, x1, y1));
    // Corners become origin and size: 16, 8, 116, 58 is stored as x 16, y 8, width 100, height 50.
    // Windows from number 8 upwards are logged only.
    if (i < 8) ae[i] = {x0, y0, static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
  }
  void AWBAECongfig(unsigned i, bool on) override {
    windows.push_back(Fmt("AWBAEOn %u %d", i, on));
    if (i < 8) aeOn[i] = on;
  }
  void AFWindowCongfig(unsigned i, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    windows.push_back(Fmt("AFWindow %u %u %u %u %u", i, x0, y0, x1, y1));
    if (i < 16) af[i] = {x0, y0, static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
  }
  void AFCongfig(unsigned i, bool on) override {
    windows.push_back(Fmt("AFOn %u %d", i, on));
    if (i < 16) afOn[i] = on;
  }
  // A window number outside the stored range gives an empty rectangle and not a read past the
  // array; the matching enabled queries answer false for it.
  void AWBAEWindowGet(unsigned i, sBTRect* r) override { *r = i < 8 ? ae[i] : sBTRect{}; }
  void AFWindowGet(unsigned i, sBTRect* r) override { *r = i < 16 ? af[i] : sBTRect{}; }
  bool AWBAEWindowEnabled(unsigned i) override { return i < 8 && aeOn[i]; }
  bool AFWindowEnabled(unsigned i) override { return i < 16 && afOn[i]; }
  uint16_t iblcGain[4] = {};
  int local[9] = {};
  int16_t ltm[3] = {}, horz[16] = {}, luma[3] = {}, ccm[9] = {}, csc2[9] = {};
  int dbOffset[6][3] = {}, dbGain[6][3] = {};
  uint32_t lut[257] = {};
  void Config(uint16_t ow, uint16_t oh, uint8_t fp, uint16_t w, uint16_t h) override {
    log.push_back(Fmt("Config(%u,%u,%u,%u,%u)", ow, oh, fp, w, h));
  }
  void StatBESrcFrameSizeSet(uint16_t w, uint16_t h) override { log.push_back(Fmt("SrcSize(%u,%u)", w, h)); }
  void BLCOffsetsSet(uint32_t c, uint32_t in, uint32_t out) override {
    log.push_back(Fmt("BLC(%u,%#x,%#x)", c, in, out));
  }
  void BLCEnable(bool on) override { log.push_back(Fmt("BLCEnable(%d)", on)); }
  void IBLCOffsetsSet(uint32_t c, uint32_t in, uint32_t out) override {
    log.push_back(Fmt("IBLC(%u,%u,%u)", c, in, out));
  }
  void IBLCGainSet(uint32_t c, uint16_t g) override {
    log.push_back(Fmt("IBLCGain(%u,%u)", c, g));
    if (c < 4) iblcGain[c] = g;
  }
  void LSCEnable(bool on) override { log.push_back(Fmt("LSCEnable(%d)", on)); }
  void LSCConfigFirstPix(uint32_t f) override { log.push_back(Fmt("LSCFirst(%u)", f)); }
  void LSCGridIntervalSet(uint32_t x, uint32_t y) override { log.push_back(Fmt("LSCInterval(%u,%u)", x, y)); }
  void LSCGridOffsetSet(uint32_t x, uint32_t y) override { log.push_back(Fmt("LSCOffset(%u,%u)", x, y)); }
  void LSCGridSpacingSet(uint16_t x, uint16_t y) override { log.push_back(Fmt("LSCSpacing(%u,%u)", x, y)); }
  // A fixed answer for LSCRegionGet: origin 8, 4 and size 100 by 50 unless the test assigns
  // another rectangle. The lens-shading calls of this recorder do not change it.
  sBTRect lscRegion{8, 4, 100, 50};
  void LSCRegionGet(sBTRect* r) override { *r = lscRegion; }
  uint32_t lscDmaIn[10] = {};
  void LSCDMASetting(uint32_t const v[10], uint16_t out[4]) override {
    std::memcpy(lscDmaIn, v, sizeof lscDmaIn);
    // The answers are constants, unlike those of RawRec, so their arrival in another call can be
    // checked without working out sums; what was asked is read from lscDmaIn.
    out[0] = 11, out[1] = 12, out[2] = 13, out[3] = 14;
    log.push_back("LSCDMA");
  }
  // Copies nine ints and leaves no log line, like the other matrix and gain setters nearby; a test
  // checks the member itself.
  void LocalStatCCMSet(int const* v) override { std::memcpy(local, v, sizeof local); }
  void LocalStatOffsetSet(int const* a, int const* b) override {
    log.push_back(Fmt("LocalOffset(%d,%d)", a[0], b[0]));
  }
  void LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) override {
    ltm[0] = a, ltm[1] = b, ltm[2] = c;
  }
  void SLinMemAccess(uint32_t c, uint32_t* d, uint32_t start, uint32_t n, bool wr) override {
    log.push_back(Fmt("Lut(%u,%u,%u,%d)", c, start, n, wr));
    if (wr && start + n <= 257) std::memcpy(lut + start, d, n * sizeof *d);
  }
  void SlinEnable(bool on) override { log.push_back(Fmt("SlinEnable(%d)", on)); }
  void AFHorzFiltCoefSet(int16_t const (*r)[4]) override {
    // The parameter is a pointer to rows of four, and the sixteen coefficients of four consecutive
    // rows are copied in one go. The call is noted twice: as "Horz" in the general log and with
    // its corner values in the focus list.
    std::memcpy(horz, r, sizeof horz);
    log.push_back("Horz");
    F(Fmt("HorzCoef(%d,%d..%d,%d)", r[0][0], r[0][3], r[3][0], r[3][3]));
  }
  void AFbayerYCSCCoeffSet(int16_t const* c) override {
    std::memcpy(luma, c, sizeof luma);
    F(Fmt("Luma(%d,%d,%d)", c[0], c[1], c[2]));
  }
  void CCMCoefficientsSet(int16_t const* c) override { std::memcpy(ccm, c, sizeof ccm); }
  void CCMOffsetSet(int const* a, int const* b) override { log.push_back(Fmt("CCMOffset(%d,%d)", a[0], b[0])); }
  // Takes six rows of three ints, which lie contiguously, so one copy covers them all.
  void AWBAEStatsDBOffsetSet(int const (*v)[3]) override { std::memcpy(dbOffset, v, sizeof dbOffset); }
  void AWBAEStatsDBGainSet(int const (*v)[3]) override { std::memcpy(dbGain, v, sizeof dbGain); }
  void csc2CoefficientsSet(int16_t const* c) override { std::memcpy(csc2, c, sizeof csc2); }
  void CSC2OffsetSet(int const* a, int const* b) override { log.push_back(Fmt("CSC2Offset(%d,%d)", a[0], b[0])); }
  // The configuration the header reads: the driver's fields of `config`
  // (the window, histogram and tile fields; the layout is the caller's).
  // (on the heap: the rig lives on a task's stack).
  std::unique_ptr<_FE_3A_Stats_Wendo> configRecord = std::make_unique<_FE_3A_Stats_Wendo>();
  // Binds to the record allocated just above, which works because members are initialised in
  // declaration order; keep the pointer declared before the reference. Tests and the setters below
  // write through this name, and the header calls read from it.
  _FE_3A_Stats_Wendo& config = *configRecord;
  sBTRect tileRegion{};
  // The header as the caller left it before the driver's fill.
  std::unique_ptr<_FE_3A_Stats_Wendo> beforeFillRecord = std::make_unique<_FE_3A_Stats_Wendo>();
  void StatsHdrGet(_FE_3A_Stats_Wendo* h) override {
    log.push_back("HdrGet");
    // The snapshot has to be taken before the copies below overwrite the header. It lets a test
    // check which fields the caller had already filled in.
    std::memcpy(beforeFillRecord.get(), h, sizeof *h);
    // Copies, in one block, the fields from aeSize up to but not including tileOriginX. The length
    // comes from the two offsets, so it follows the structure if fields are added between them;
    // moving either field changes what is covered. Everything outside the range and not assigned
    // below keeps the caller's value.
    std::memcpy(h->aeSize, config.aeSize, offsetof(_FE_3A_Stats_Wendo, tileOriginX) - offsetof(_FE_3A_Stats_Wendo, aeSize));
    h->aeRecordMask = config.aeRecordMask;
    h->thumbnailSizeWord = config.thumbnailSizeWord;
    h->thumbnailDownX = config.thumbnailDownX, h->thumbnailDownY = config.thumbnailDownY;
    h->thumbnailCount = config.thumbnailCount;
    h->localHistSizeWord = config.localHistSizeWord;
    h->localHistEnabled = config.localHistEnabled;
    h->localHistBlockW = config.localHistBlockW, h->localHistBlockH = config.localHistBlockH;
    // Uses the shared helper directly and not StatsAFHdrUpdate, so that a full fill logs only
    // "HdrGet" and an "AFHdr" line always means a separate focus update.
    StatsAFHdrFields(h);
  }
  void StatsAFHdrUpdate(_FE_3A_Stats_Wendo* h) override {
    log.push_back("AFHdr");
    StatsAFHdrFields(h);
  }
  // Holds the focus part in one place, so the full fill and the focus-only update give the same
  // fields from config.
  void StatsAFHdrFields(_FE_3A_Stats_Wendo* h) const {
    std::memcpy(h->afSize, config.afSize, sizeof h->afSize);
    std::memcpy(h->afEnabled, config.afEnabled, sizeof h->afEnabled);
    h->afSumMask = config.afSumMask, h->afSum2Mask = config.afSum2Mask, h->afCountMask = config.afCountMask;
  }
  void TileRegionGet(sBTRect* r) override { *r = tileRegion; }
  void AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    log.push_back(Fmt("AFTileRegion(%u,%u,%u,%u)", x0, y0, x1, y1));
  }
  void AFTileIntervalSet(uint16_t v, uint16_t hz) override { log.push_back(Fmt("AFTileInterval(%u,%u)", v, hz)); }
  void AFTileOutSelectSet(uint32_t m) override { log.push_back(Fmt("AFTileOutSelect(%u)", m)); }
  void AFTileIntegralModeSet(uint32_t m, bool on) override { log.push_back(Fmt("AFTileIntegral(%u,%d)", m, on)); }
  // The components' switches and regions as calls (the colour
  // histogram's switch read into the header as the unit's register is);
  // the regions kept for the read-back, the tile grid's region and intervals giving the tile
  // counts the header reads (the region over the interval, as the unit's
  // registers do).
  sBTRect regions[16] = {};
  uint16_t tileDown = 0, tileAcross = 0;
  void ComponentEnable(unsigned c, bool on) override {
    log.push_back(Fmt("ComponentEnable(%u,%d)", c, on));
    // The switch of component 3 is mirrored into config as 0 or 1; the other components' switches
    // are only logged.
    if (c == 3) config.colorHistEnabled = on ? 1 : 0;
  }
  void ComponentRegionSet(unsigned c, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    log.push_back(Fmt("Region(%u,%u,%u,%u,%u)", c, x0, y0, x1, y1));
    // Widening x1 and y1 first makes the subtraction unsigned, which the braces need: they reject
    // a narrowing conversion from int. Components 0 to 15 are stored, and others leave just a log
    // line.
    if (c < 16) regions[c] = {x0, y0, uint32_t{x1} - x0, uint32_t{y1} - y0};
    // Component 7 is the tile grid. Its rectangle also becomes the answer of TileRegionGet, and
    // the tile counts are worked out again from it.
    if (c == 7) {
      tileRegion = regions[7];
      TilesFollow();
    }
  }
  void ComponentRegionGet(unsigned c, sBTRect* r) override { *r = c < 16 ? regions[c] : sBTRect{}; }
  void TileIntervalSet(uint16_t down, uint16_t across) override {
    log.push_back(Fmt("TileInterval(%u,%u)", down, across));
    tileDown = down, tileAcross = across;
    // Recomputes here as well as in ComponentRegionSet, so region and intervals can be programmed
    // in either order with the same final counts.
    TilesFollow();
  }
  // Derives the tile fields of config from the present region and intervals. A region of 640 by
  // 480 with 40 across and 32 down gives 16 by 15 tiles; the division rounds down, so a partial
  // tile at the edge is not counted. An interval of zero gives zero tiles and avoids a division by
  // zero.
  void TilesFollow() {
    config.tileWidth = static_cast<uint16_t>(tileRegion.width);
    config.tileHeight = static_cast<uint16_t>(tileRegion.height);
    config.tilesX = static_cast<uint16_t>(tileAcross ? tileRegion.width / tileAcross : 0);
    config.tilesY = static_cast<uint16_t>(tileDown ? tileRegion.height / tileDown : 0);
  }
  // The decimator, the thumbnails' factors, the local histograms' block
  // and the fixed-pattern positions (first x and first y word).
  void DecimationConfig(uint8_t h, uint8_t v) override { log.push_back(Fmt("Decimation(%u,%u)", h, v)); }
  void StatThumbnailDownsampleFactorSet(uint16_t x, uint16_t y) override {
    log.push_back(Fmt("ThumbFactor(%u,%u)", x, y));
  }
  void StatLocalHistogramBlockSizeSet(uint16_t w, uint16_t h) override {
    log.push_back(Fmt("LocalHistBlock(%u,%u)", w, h));
  }
  // Of the words passed, only numbers 4 and 8 are shown, so the array must have at least nine.
  void FPNSConfigSet(uint32_t const* v) override { log.push_back(Fmt("FPNS(%u,%u)", v[4], v[8])); }
  // The focus filters, apart from the rest: every call one line, arrays by
  // their first and last value; the sixteen per-window sum modes by their
  // count and last window only.
  std::vector<std::string> focus;
  // Adds to the focus list, which the general log helpers Has and Count do not look at.
  void F(std::string const& l) { focus.push_back(l); }
  void SetAF2DFilterCoef(uint32_t cs, uint16_t k, int16_t const* c) override {
    F(Fmt("2D(%u,%u,%d,%d..%d)", cs, k, c[0], c[1], c[8]));
  }
  void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) override { F(Fmt("HorzOn(%d%d%d%d)", a, b, c, d)); }
  void AFHorzFiltSumModeSet(uint16_t m, bool a, bool b, bool c, bool d) override {
    F(Fmt("HorzSum(%#x,%d%d%d%d)", m, a, b, c, d));
  }
  void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    F(Fmt("HorzThd(%u,%u,%u,%u)", a, b, c, d));
  }
  // Counters of the per-window calls since the last Focus call. They let sixteen nearly equal
  // calls end up as one line.
  unsigned bayerSums = 0, camSums = 0, bandSums = 0;
  void AFBayerYSumModeSet(uint16_t w, uint8_t a, uint8_t b) override {
    // Only the sixteenth call writes a line, with that call's window number and modes. A run that
    // stops early leaves nothing, and after sixteen the counter goes on rising, so another full
    // run is seen only once Focus has reset it.
    if (++bayerSums == 16) F(Fmt("BayerSum(%u,%u%u)", w, a, b));
  }
  void AFCamYSumModeSet(uint16_t w, uint8_t a, uint8_t b) override {
    if (++camSums == 16) F(Fmt("CamSum(%u,%u%u)", w, a, b));
  }
  void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t w, uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    if (++bandSums == 16) F(Fmt("BandSum(%u,%u%u%u%u)", w, a, b, c, d));
  }
  void AFSumEnableSet(bool on) override { F(Fmt("Sum(%d)", on)); }
  void AFSum2EnableSet(bool on) override { F(Fmt("Sum2(%d)", on)); }
  void AFCountValidPixEnableSet(bool on) override { F(Fmt("Count(%d)", on)); }
  void AFCountCamYValidPixEnableSet(bool on) override { F(Fmt("CountCamY(%d)", on)); }
  void AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    F(Fmt("CamYOut(%u%u%u%u)", a, b, c, d));
  }
  void AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t g) override {
    F(Fmt("BayerOut(%u%u%u%u%u%u)", a, b, c, d, e, g));
  }
  void AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                             uint8_t g) override {
    F(Fmt("BandOut(%u%u%u%u%u%u)", a, b, c, d, e, g));
  }
  void AFInSelSet(unsigned v) override { F(Fmt("InSel(%u)", v)); }
  void AFBayerYFiltClipThresSet(uint32_t v) override { F(Fmt("BayerClip(%u)", v)); }
  void AFCamYFiltClipThresSet(uint32_t v) override { F(Fmt("CamClip(%u)", v)); }
  void AFHorzClipThresSet(uint16_t a, uint16_t b, uint16_t c) override { F(Fmt("HorzClip(%u,%u,%u)", a, b, c)); }
  void AFLutEnable(bool on) override { F(Fmt("LutOn(%d)", on)); }
  void AFLutMemAccess(uint32_t* t, uint32_t start, uint32_t n, bool wr) override {
    // Reads the first and the last word without a check, so the table must be valid and n at least
    // 1. The range reads like "0..4095" in the line.
    F(Fmt("Lut(%u,%u,%d,%u..%u)", start, n, wr, t[0], t[n - 1]));
  }
  void AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) override {
    F(Fmt("TileHorz(%d%d%d%d)", a, b, c, d));
  }
  void AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e, bool g) override {
    F(Fmt("TileBayer(%d%d%d%d%d%d)", a, b, c, d, e, g));
  }
  void AFTileConfigCamYSumModeSet(bool a, bool b) override { F(Fmt("TileCamY(%d%d)", a, b)); }
  void AFTileCountValidPixEnableSet(bool on) override { F(Fmt("TileCount(%d)", on)); }
  void AFTileCountCamYValidPixEnableSet(bool on) override { F(Fmt("TileCountCamY(%d)", on)); }
  void AFThdModeSet(bool a, bool b, bool c, bool d, bool e, bool g) override {
    F(Fmt("ThdMode(%d%d%d%d%d%d)", a, b, c, d, e, g));
  }
  void AFCamYFiltEnableSet(bool a, bool b) override { F(Fmt("CamYOn(%d%d)", a, b)); }
  void AFBayerYFiltEnableSet(bool a, bool b) override { F(Fmt("BayerOn(%d%d)", a, b)); }
  void AFBayerYBPFiltEnableSet(bool a, bool b) override { F(Fmt("BPOn(%d%d)", a, b)); }
  void AFBayerYHIIRFiltEnableSet(bool on) override { F(Fmt("HIIROn(%d)", on)); }
  void AFBayerYVIIRFiltEnableSet(bool on) override { F(Fmt("VIIROn(%d)", on)); }
  void AFFiltIIRBoundarySet(uint8_t v) override { F(Fmt("IIRBoundary(%u)", v)); }
  void AFYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    F(Fmt("BPConfig(%u,%u,%u,%u)", a, b, c, d));
  }
  void AFbayerYThdF0Set(uint32_t v) override { F(Fmt("BayerThd0(%u)", v)); }
  void AFbayerYThdF1Set(uint32_t v) override { F(Fmt("BayerThd1(%u)", v)); }
  void AFcamYThdF0Set(uint32_t v) override { F(Fmt("CamThd0(%u)", v)); }
  void AFcamYThdF1Set(uint32_t v) override { F(Fmt("CamThd1(%u)", v)); }
  void SetAFYBPHorizCoeff(uint32_t cs, uint16_t k, int16_t const* c) override {
    F(Fmt("BPH(%u,%u,%d..%d)", cs, k, c[0], c[7]));
  }
  void SetAFYBPVertCoeff(uint32_t cs, uint16_t k, int16_t const* c) override {
    F(Fmt("BPV(%u,%u,%d,%d,%d)", cs, k, c[0], c[1], c[2]));
  }
  void AFYBPThdSet(uint16_t i, uint32_t v) override { F(Fmt("BPThd(%u,%u)", i, v)); }
  void AFHIIRCoeffSet(uint32_t cs, uint16_t k, int16_t const* c) override {
    F(Fmt("HIIR(%u,%u,%d,%d,%d,%d,%d,%d)", cs, k, c[0], c[1], c[2], c[3], c[4], c[5]));
  }
  void AFVIIRCoeffSet(uint32_t cs, uint16_t k, int16_t const* c) override {
    F(Fmt("VIIR(%u,%u,%d,%d,%d,%d,%d,%d)", cs, k, c[0], c[1], c[2], c[3], c[4], c[5]));
  }
  void AFhiirBayerYThdSet(uint32_t v) override { F(Fmt("HIIRThd(%u)", v)); }
  void AFviirBayerYThdSet(uint32_t v) override { F(Fmt("VIIRThd(%u)", v)); }
  // The focus lines joined, and cleared.
  std::string Focus() {
    std::string s;
    for (std::string const& l : focus) s += l + " ";
    // Reading empties the list and resets the three counters, so each call returns just the lines
    // since the one before it. Keep the result in a variable if it is checked more than once,
    // because a second call at once gives an empty string.
    focus.clear();
    bayerSums = camSums = bandSums = 0;
    return s;
  }
  // Compares complete lines, unlike Count, which goes by prefix: "SlinEnable(1)" has to be given
  // with its argument here.
  bool Has(std::string const& l) const {
    for (std::string const& x : log)
      if (x == l) return true;
    return false;
  }
  unsigned Count(std::string const& prefix) const {
    unsigned n = 0;
    for (std::string const& x : log) n += x.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// Keeps its own log and two register words, and plays the part of the mesh builders: these report
// sizes chosen by the test and leave the mesh memory untouched. The sizes and statuses are plain
// members, to be set before the frame that uses them.
struct BESRec : IAlgoBESDriver {
  std::vector<std::string> log;
  uint32_t warp = 0, aux = 0;
  void EnableScaler(bool on, uint32_t s) override { log.push_back(Fmt("EnableScaler(%d,%u)", on, s)); }
  void EnableScalerOutput(bool on, uint32_t s) override { log.push_back(Fmt("EnableScalerOutput(%d,%u)", on, s)); }
  void SetScalerVertNumTap(uint32_t taps, uint32_t s) override { log.push_back(Fmt("VertTaps(%u,%u)", taps, s)); }
  void SetScalerCropStart(uint32_t x, uint32_t y, uint32_t s) override {
    log.push_back(Fmt("Crop(%u,%u,%u)", x, y, s));
  }
  void SetSrcSize(uint32_t w, uint32_t h, uint32_t s) override { log.push_back(Fmt("SrcSize(%u,%u,%u)", w, h, s)); }
  // The line names its less obvious values by letter: x is the extra argument, f the format, s the
  // scaler, d the dma and r the last flag. The unnamed parameters are not recorded.
  void SetOutputPictureSizeFormat(uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH, uint32_t extra,
                                  uint32_t format, uint32_t, uint32_t, uint32_t scaler, bool, uint32_t,
                                  uint32_t dma, bool reduced) override {
    log.push_back(Fmt("Size(%u,%u->%u,%u,x%u,f%u,s%u,d%u,r%d)", inW, inH, outW, outH, extra, format, scaler, dma,
                      reduced));
  }
  void SetAuxSclPyrConfig(bool en, bool chroma, uint32_t levels) override {
    log.push_back(Fmt("Pyr(%d,%d,%u)", en, chroma, levels));
  }
  void SetBesProcTileConfig(uint32_t s, uint32_t a, uint32_t b, uint32_t c) override {
    log.push_back(Fmt("Tile(%u,%u,%u,%u)", s, a, b, c));
  }
  uint32_t GetWarpConfig() override { return warp; }
  // The word is stored so that GetWarpConfig returns it again; code that changes single bits by
  // reading and writing back builds on its earlier writes. SetAuxSclConfig does the same for its
  // own word.
  void SetWarpConfig(uint32_t word) override {
    warp = word;
    log.push_back(Fmt("Warp(%#x)", word));
  }
  uint32_t SetupWarpConfig(uint32_t const a[12]) override {
    // Shows six of the twelve arguments, numbers 3, 4, 7, 8, 10 and 11, and always reports status
    // 0.
    log.push_back(Fmt("WarpLine(%u,%u,%u,%u,%u,%u)", a[3], a[4], a[7], a[8], a[10], a[11]));
    return 0;
  }
  uint32_t GetAuxSclConfig() override { return aux; }
  void SetAuxSclConfig(uint32_t word) override {
    aux = word;
    log.push_back(Fmt("Aux(%#x)", word));
  }
  // The distortion mesh: the size each pass builds (bytes), strips offered.
  uint32_t meshSize[2] = {600, 400};
  bool strips = true;
  void EnableGDC(bool on, uint32_t s) override { log.push_back(Fmt("EnableGDC(%d,%u)", on, s)); }
  uint32_t GetM3GDCParamters(sGDCHeader* h, sGDCTable*, uint32_t passes) override {
    log.push_back(Fmt("M3Params(%u)", passes));
    // Marks the first header with 1 and, for two passes, the second with 2. SetGDCCpuBuffer prints
    // this mark as "h1" or "h2", which shows whether each pass was given its own header.
    h[0].b[0] = 1;
    if (passes == 2) h[1].b[0] = 2;
    return 0;
  }
  // The distortion geometry given, and the largest strength answered
  // (with its status).
  void SetGDCGeometry(sGDCGeometry const& g) override {
    log.push_back(Fmt("GDCGeometry(%u,%u,%u,%u;%d,%d,%u,%u;%ux%u->%ux%u;%ux%u;%u,%u)", g.cropX, g.cropY, g.cropWidth,
                      g.cropHeight, g.crop2X, g.crop2Y, g.crop2Width, g.crop2Height, g.outWidth1, g.outHeight1,
                      g.finalWidth, g.finalHeight, g.sensorWidth, g.sensorHeight, g.binShiftX, g.binShiftY));
  }
  float maxStrength = 0.6f;
  uint32_t maxStrengthStatus = 0;
  // The strength is written even when the status set by the test is not 0, so a test can verify
  // that the caller goes by the status and not by the value.
  uint32_t GetMaxGDCStrength(float* strength) override {
    log.push_back("MaxGDCStrength");
    *strength = maxStrength;
    return maxStrengthStatus;
  }
  uint32_t SetGDCCpuBuffer(sGDCHeader const* h, sGDCTable const*, void* mesh, uint32_t cap, uint32_t* size,
                           uint32_t pass) override {
    log.push_back(Fmt("CpuBuffer(%u,h%u,%u)", pass, h->b[0], cap));
    *size = mesh ? meshSize[pass < 2 ? pass : 0] : 0;
    return 0;
  }
  // The stabilised frame's warp table: its size in bytes (0: refused).
  uint32_t warperSize = 700;
  // A zero size, from a null mesh or from warperSize set to 0, comes with the status 0xFFFFFFFF,
  // and any other size with 0. The matrices are not recorded, only their count and the step.
  uint32_t SetWarperM3DmaBuffer(float const (*)[9], uint32_t n, uint32_t step, uint32_t inW, uint32_t inH,
                                uint32_t outW, uint32_t outH, void* mesh, uint32_t cap, uint32_t* size) override {
    log.push_back(Fmt("WarperM3(%u,%u,%ux%u->%ux%u,%u)", n, step, inW, inH, outW, outH, cap));
    *size = mesh ? warperSize : 0;
    return *size ? 0 : 0xFFFFFFFF;
  }
  // Follows the same size and status rule as the plain warp table, and additionally prints the
  // mark of the distortion header it was given.
  uint32_t SetWarperGDCM3DmaBuffer(float const (*)[9], uint32_t n, uint32_t step, uint32_t inW, uint32_t inH,
                                   uint32_t outW, uint32_t outH, sGDCHeader const* h, sGDCTable const*, void* mesh,
                                   uint32_t cap, uint32_t* size) override {
    log.push_back(Fmt("WarperGDCM3(%u,%u,%ux%u->%ux%u,h%u,%u)", n, step, inW, inH, outW, outH, h->b[0], cap));
    *size = mesh ? warperSize : 0;
    return *size ? 0 : 0xFFFFFFFF;
  }
  // The one-pass radial mesh: its size in bytes (0: refused), the table
  // it was given.
  uint32_t gdcM3Size = 500;
  int16_t gdcM3Table[256] = {};
  uint32_t SetGDCM3Buffer(void* mesh, uint32_t cap, uint32_t* size, int32_t cx16, int32_t cy16, uint8_t shift,
                          sGDCTable const* t, sBTRect const& crop, uint32_t outW, uint32_t outH) override {
    log.push_back(Fmt("GDCM3(%d,%d,%u,%u,%u,%u,%u,%u,%u,%u)", cx16, cy16, shift, crop.x, crop.y, crop.width,
                      crop.height, outW, outH, cap));
    // The table is copied during the call, so it can be checked even if the caller's own copy is
    // gone or changed afterwards.
    std::memcpy(gdcM3Table, t->v, sizeof gdcM3Table);
    *size = mesh ? gdcM3Size : 0;
    // The status is 0 even if the size answered is 0, so here a refusal shows only in the size,
    // unlike the two warp-table calls above.
    return 0;
  }
  // Multiplying by ten gives a result that is easy to recognise in a later call: 25 becomes 250.
  uint32_t RadScaleQuibToTovra(uint32_t quib) override { return quib * 10; }
  bool GDCStrips(sAlgoStripConfig* c) override {
    // The two strips and their overlaps of 16 and 24 are filled in regardless of the answer. With
    // strips set to false, a caller that respects the result must ignore them.
    c->count = 2;
    c->overlap[0] = 16, c->overlap[1] = 24;
    return strips;
  }
  // Returned by GDCValidRect, which always answers true; it is an empty rectangle until the test
  // fills it.
  sBTRect gdcValid{};  // the distortion geometry's image-carrying part
  bool GDCValidRect(sBTRect* r) override {
    *r = gdcValid;
    return true;
  }
};

// The stabilisation driver: the mesh size it builds.
struct VisCtrlRec : IAlgoVisCtrl {
  std::vector<std::string> log;
  // The mesh size that Process reports. Setting it to 0 makes Process fail.
  uint32_t size = 800;
  // Returns 1 when a size is reported and 0 otherwise, the opposite sense of the warp-table
  // statuses in BESRec. The line ends in "m3" when a distortion header came with the call and in
  // "plain" when it was null.
  uint32_t Process(sFrameInfo const& f, void*, uint32_t, uint32_t* out, IAlgoBESDriver::sGDCHeader const* h,
                   IAlgoBESDriver::sGDCTable const*) override {
    log.push_back(Fmt("Process(%ux%u->%ux%u,%s)", f.inW, f.inH, f.outW, f.outH, h ? "m3" : "plain"));
    *out = size;
    return size ? 1 : 0;
  }
};

// Combines a small request pool, the store of tables and section flags, and one instance of each
// block recorder. A channel has an engine of its own, so its logs never mix with another
// channel's. Members such as requests, noRecord and newerFD are set by the test to steer the
// answers.
struct EngineRec : IAlgoEngineWendo, LogRec {
  // How many requests the pool holds; 0 makes it dry from the start. The arrays below have sixteen
  // places, so keep this at 16 or less.
  unsigned requests = 4;
  bool out[16] = {};
  bool noRecord[16] = {};  // an index the pool hands out without a record
  std::vector<std::string> drivers;
  // returnsNotOut counts requests given back that were unknown or not out, so zero at the end of a
  // test means that no request was returned twice.
  unsigned deleted = 0, returnsNotOut = 0;
  BESRec bes;
  NoiRec noi;
  RawRec raw;
  FEStatsRec fe[2];
  ClrRec clr;
  MsRec ms;
  FDRec fd;
  BEIFRec beif;
  VisionRec vision;
  bool newerFD = true;
  std::map<uint32_t, uint32_t> tables;  // table -> count written

  bool RequestTake(uint32_t* index) override {
    // Hands out the lowest free index, which makes the numbers in the flow logs predictable: with
    // 0 and 2 out, the next is 1. When none is free the answer is false and index stays untouched.
    for (unsigned i = 0; i < requests; ++i)
      if (!out[i]) {
        out[i] = true;
        *index = i;
        return true;
      }
    return false;
  }
  void RequestReturn(uint32_t i) override {
    // A return that matches no outstanding request is only counted; the pool state stays as it
    // was, so Free remains right.
    if (i >= requests || !out[i]) {
      returnsNotOut++;
      return;
    }
    out[i] = false;
  }
  // Lets a request be taken successfully and still be reported as having no record, which is how a
  // test reaches the path after a successful take.
  bool RequestValid(uint32_t i) override { return i < requests && !noRecord[i]; }
  unsigned Free() const {
    unsigned n = 0;
    for (unsigned i = 0; i < requests; ++i) n += !out[i];
    return n;
  }
  uint32_t SectionCopy(uint32_t r, uint32_t s, bool a, bool b, bool c) override {
    // Only the section number is logged, since the order of sections is what Sections compares.
    // The three flags are kept by section, a later copy replacing an earlier one.
    log.push_back(Fmt("S%u", s));
    sectionFlags[s] = Fmt("%d%d%d", a, b, c);
    (void)r;
    return 0;
  }
  // The flags of each section's last copy, "abc" as 0 and 1.
  std::map<uint32_t, std::string> sectionFlags;
  uint32_t FDSectionCopy(uint32_t, uint32_t s, bool, bool, bool) override {
    log.push_back(Fmt("FD%u", s));
    return 0;
  }
  void PipeSelSet(uint32_t r, uint32_t e, uint32_t v) override {
    // A select written to the base shadow gets the prefix "base.", so it can be told from one
    // written to a request; the number of the request itself is not part of the line.
    log.push_back(r == kBaseShadow ? Fmt("base.pipeSel[%u]=%u", e, v) : Fmt("pipeSel[%u]=%u", e, v));
  }
  // A read of a table the test filled gives its words.
  uint32_t TableAccess32(uint32_t, uint32_t t, uint32_t* data, uint32_t n, uint32_t component, bool write) override {
    // The count is noted for reads as well as writes, although the member is described by writes.
    tables[t] = n;
    // A write replaces all words stored for the table, whichever component it names. Words given
    // by the test directly through tableWords are read in the same way as written ones.
    if (write && data) tableWords[t].assign(data, data + n);
    auto const it = tableWords.find(t);
    // A component's words follow the component before it.
    if (!write && data && it != tableWords.end())
      for (uint32_t i = 0; i < n && uint64_t{component} * n + i < it->second.size(); ++i)
        data[i] = it->second[uint64_t{component} * n + i];
    return 0;
  }
  std::map<uint32_t, std::vector<uint32_t>> tableWords;
  // Only the count is kept for 16-bit tables; their contents are neither stored nor answered.
  uint32_t TableAccess16(uint32_t, uint32_t t, uint16_t*, uint32_t n, uint32_t, bool) override {
    tables[t] = n;
    return 0;
  }
  void PyramidWordSet(uint32_t v) override { log.push_back(Fmt("pyramid=%u", v)); }
  // Gives the address of the matching recorder as an untyped handle. The remaining kinds get a
  // non-null number, 0x100 plus the kind, which is only good for comparing and handing back and
  // must never be dereferenced. The names are collected in creation order.
  void* DriverCreate(eAlgoWendoDriver k, char const* name) override {
    drivers.push_back(name);
    if (k == kDrvNoiProc) return static_cast<void*>(&noi);
    if (k == kDrvRawProc) return static_cast<void*>(&raw);
    if (k == kDrvClrProc) return static_cast<void*>(&clr);
    if (k == kDrvMsProc) return static_cast<void*>(&ms);
    if (k == kDrvFD) return static_cast<void*>(&fd);
    if (k == kDrvBEIFProc) return static_cast<void*>(&beif);
    if (k == kDrvVisStats) return static_cast<void*>(&vision);
    // Indexing by the difference relies on the second statistics kind directly following the first
    // in the enumeration.
    if (k == kDrvFEStats0 || k == kDrvFEStats1) return static_cast<void*>(&fe[k - kDrvFEStats0]);
    return k == kDrvBESProc ? static_cast<void*>(&bes) : reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + k));
  }
  // Nothing is freed, because the recorders are members of this object; the count lets a test
  // compare deletions with creations.
  void DriverDelete(eAlgoWendoDriver, void*) override { deleted++; }
  // The handle is cast back to BESRec first and only then to the interface, since a void pointer
  // may only be turned back into the type it came from. Unlike the queries below, it does not
  // compare the handle with the recorder, so it must be given the one from DriverCreate.
  IAlgoBESDriver* BES(void* d) override { return static_cast<IAlgoBESDriver*>(static_cast<BESRec*>(d)); }
  // A handle that is not this engine's own recorder gives null, so passing the wrong driver or one
  // of another channel shows at once. The other typed queries below follow the same pattern.
  IAlgoNoiDriver* Noi(void* d) override { return d == &noi ? &noi : nullptr; }
  IAlgoRawDriver* Raw(void* d) override { return d == &raw ? &raw : nullptr; }
  IAlgoClrDriver* Clr(void* d) override { return d == &clr ? &clr : nullptr; }
  IAlgoMsDriver* Ms(void* d) override { return d == &ms ? &ms : nullptr; }
  IAlgoFDDriver* FD(void* d) override { return d == &fd ? &fd : nullptr; }
  IAlgoBEIFDriver* BEIF(void* d) override { return d == &beif ? &beif : nullptr; }
  // Shares its handle with FD: one object implements both interfaces, and the conversion on return
  // selects the right base part of it.
  IAlgoFDMapDriver* FDMap(void* d) override { return d == &fd ? &fd : nullptr; }
  IAlgoVisionDriver* Vision(void* d) override { return d == &vision ? &vision : nullptr; }
  bool NewerFaceDetector() override { return newerFD; }
  IAlgoFEStatsDriver* FEStats(void* d) override {
    return d == &fe[0] ? &fe[0] : d == &fe[1] ? &fe[1] : nullptr;
  }
  std::string Sections() const {
    std::string s;
    for (std::string const& l : log)
      if (l[0] == 'S') s += l.substr(1) + ",";
    return s;
  }
};

// The flow: every command one line; `fail` names a command that answers 1.
struct FlowRec : IAlgoControlFlow {
  std::vector<std::string> log;
  std::string fail;
  sFlowBaseSetupInfo setup{};
  sFlowBaseAlgDataInfo data{};
  sFlowBaseInputConfig input{};
  // Only SetupFlow, StartFlow and UpdateAlgData ask this, so setting fail to any other command
  // name has no effect. The name must match exactly, and just one command can fail at a time.
  unsigned Answer(char const* what) { return fail == what ? 1u : 0u; }
  void StopCTF(unsigned long ch, bool) override { log.push_back(Fmt("StopCTF(%lu)", ch)); }
  void StopFlow(unsigned long ch) override { log.push_back(Fmt("StopFlow(%lu)", ch)); }
  void ExitFlow(unsigned long ch) override { log.push_back(Fmt("ExitFlow(%lu)", ch)); }
  // Reports that no stream change is waiting, so the filter never has to hold back because of one
  // in these tests.
  bool OutputStreamChangePending(unsigned long) override { return false; }
  unsigned SetupFlow(sFlowBaseSetupInfo const& s, unsigned long ch) override {
    setup = s;
    log.push_back(Fmt("SetupFlow(src=%u,type=%u,dst=%#x,n=%u,%lu)", s.input.dataSrcOverride, s.pplMode, s.dstEn,
                      s.streamCount, ch));
    return Answer("SetupFlow");
  }
  unsigned StartFlow(sFlowBaseAlgDataInfo const& d, unsigned long ch) override {
    data = d;
    log.push_back(Fmt("StartFlow(req=%u,%lu)", d.reqIndex, ch));
    return Answer("StartFlow");
  }
  unsigned UpdateAlgData(sFlowBaseAlgDataInfo const& d, uint32_t, uint32_t*, unsigned long ch) override {
    data = d;
    // Shares the member data with StartFlow, so data holds the record of whichever of the two came
    // last; the log tells which it was, and the pass number appears only here.
    log.push_back(Fmt("UpdateAlgData(req=%u,pass=%u,%lu)", d.reqIndex, d.passIndex, ch));
    return Answer("UpdateAlgData");
  }
  unsigned UpdateInputConfig(sFlowBaseInputConfig const& in, unsigned long) override {
    input = in;
    log.push_back(Fmt("UpdateInputConfig(%u,%u,%u,%u,src=%u)", in.inX, in.inY, in.width, in.height,
                      in.dataSrcOverride));
    return 0;
  }
  unsigned ConfigOutStream(uint32_t s, sFlowBaseOutStrmConfig const& r, uint32_t, unsigned long) override {
    log.push_back(Fmt("ConfigOutStream(%u,%ux%u,f%u,%#x)", s, r.width, r.height, r.dmaFmt, r.flags));
    // Streams 0 to 4 are kept, each with its latest record. A higher number is logged and not
    // stored.
    if (s < 5) stream[s] = r;
    return 0;
  }
  // The last record of each stream, the hue map's and the CTF's start.
  sFlowBaseOutStrmConfig stream[5]{};
  sFlowBaseHueMapDstConfig hueMap{};
  uint32_t ctfFormat = 0, ctfPack = 0;
  unsigned SetHueMapDmaDstConfig(sFlowBaseHueMapDstConfig const& r, unsigned long) override {
    hueMap = r;
    log.push_back(Fmt("HueMapDst(%u,%u,%u,%u)", r.format, r.pack, r.width, r.height));
    return 0;
  }
  unsigned ConfigOutStreamSelect(uint32_t s, uint32_t p, unsigned long, bool on, bool apply) override {
    log.push_back(Fmt("Select(%u,%u,%d,%d)", s, p, on, apply));
    return 0;
  }
  unsigned ConfigureMultiPassMultiStep(uint32_t pm, uint32_t pc, uint32_t sm, uint32_t sc, unsigned long) override {
    log.push_back(Fmt("MultiPass(%u,%u,%u,%u)", pm, pc, sm, sc));
    return 0;
  }
  // The last statistics, face-detector and vision records.
  sFlowBaseStatsBufferInfo statsRec[2]{};
  sFlowBaseFDProcBufferInfo fdRec{};
  sFlowBaseVisProcDmaDstConfigInfo visRec{};
  unsigned fdRecs = 0;
  unsigned StatsBufferConfig(sFlowBaseStatsBufferInfo const& r, uint32_t i, unsigned long) override {
    if (i < 2) statsRec[i] = r;
    log.push_back(Fmt("StatsBufferConfig(%u)", i));
    return 0;
  }
  unsigned FDProcBufferConfig(sFlowBaseFDProcBufferInfo const& r, unsigned long) override {
    fdRec = r;
    // Counts the face-detector records because this call has no log line; a count that did not
    // rise shows that fdRec is left over from before.
    ++fdRecs;
    return 0;
  }
  unsigned EnableOptionalPipeDst(uint32_t m, unsigned long) override {
    log.push_back(Fmt("OptionalDst(%#x)", m));
    return 0;
  }
  unsigned SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo const& r, unsigned long) override {
    visRec = r;
    log.push_back("VisDst");
    return 0;
  }
  unsigned SetPyramidConfig(sFlowBasePyramidConfig const& p, unsigned long) override {
    log.push_back(Fmt("Pyramid(%u)", p.en));
    return 0;
  }
  unsigned EnableDma(uint32_t g, uint32_t i, bool on, unsigned long) override {
    log.push_back(Fmt("EnableDma(%u,%u,%d)", g, i, on));
    return 0;
  }
  unsigned EnableBEIF(bool on, unsigned long) override {
    log.push_back(Fmt("BEIF(%d)", on));
    return 0;
  }
  unsigned StartCTF(uint32_t format, uint32_t pack, bool, bool, uint16_t w, uint16_t h, unsigned long) override {
    // The format and pack values are kept here because the line gives only the size.
    ctfFormat = format, ctfPack = pack;
    log.push_back(Fmt("StartCTF(%ux%u)", w, h));
    return 0;
  }
  unsigned EnableSyncOutput(bool on, unsigned long) override {
    log.push_back(Fmt("Sync(%d)", on));
    return 0;
  }
  unsigned SetStripConfig(sAlgoStripConfig const& c, unsigned long) override {
    log.push_back(Fmt("Strips(%u,%u,%u)", c.count, c.overlap[0], c.overlap[1]));
    return 0;
  }
  sAlgoMsMbnrConfig msMbnr{};
  unsigned SetMsMBNRConfig(sAlgoMsMbnrConfig const& c, unsigned long) override {
    msMbnr = c;
    log.push_back(Fmt("MsMBNR(top=%u,%ux%u)", c.top, c.width[0], c.height[0]));
    return 0;
  }
  unsigned EnableTileGDC(bool on, bool second, unsigned long) override {
    log.push_back(Fmt("TileGDC(%d,%d)", on, second));
    return 0;
  }
  // Separates commands with a semicolon, not with the space that LogRec uses, so expected strings
  // for the flow and for the drivers are not interchangeable.
  std::string Joined() const {
    std::string s;
    for (std::string const& l : log) s += l + ";";
    return s;
  }
  size_t Count(std::string const& prefix) const {
    size_t n = 0;
    // compare looks only at the first prefix.size() characters, so "StartFlow" counts each start
    // whatever its arguments.
    for (std::string const& l : log) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

// The filter with its groups recorded (one letter a set-up group).
class Wendo : public CAlgoControlWendo {
 public:
  using CAlgoControlWendo::CAlgoControlWendo;
  using CAlgoControlWendo::MetaOf;
  using CAlgoControlWendo::FrameDataBuild;
  using CAlgoControlWendo::PDPPatternToHost;
  using CAlgoControlWendo::BufferProcessor;
  using CAlgoControlWendo::FillHITHInfo;
  using CAlgoControlWendo::GenerateLuxAdaptiveParams;
  using CAlgoControlWendo::MiscSetup;
  using CAlgoControlWendo::UpdateGDCMetaInfo;
  using CAlgoControlWendo::ChannelMultiStepProcess;
  using CAlgoControlWendo::UpdateMultiPassConfig;
  using CAlgoControlWendo::ChannelProcess;
  using CAlgoControlWendo::BESSettingsChanged;
  using CAlgoControlWendo::ChannelStatProcess;
  using CAlgoControlWendo::ChannelStatStillProcess;
  using CAlgoControlWendo::ChannelInit;
  using CAlgoControlWendo::BLCSetup;
  using CAlgoControlWendo::CreateHWDriver;
  using CAlgoControlWendo::AdjustAWBForHR;
  using CAlgoControlWendo::FEStatColourSetup;
  using CAlgoControlWendo::AFFrameOf;
  using CAlgoControlWendo::FEStatAFDefaultSetup;
  using CAlgoControlWendo::FEStatAFTuningSetup;
  using CAlgoControlWendo::sAFFrame;
  using CAlgoControlWendo::WBGSetup;
  using CAlgoControlWendo::FHSSetup;
  using CAlgoControlWendo::PrepareStaticDPCBuffer;
  using CAlgoControlWendo::FPNRSetup;
  using CAlgoControlWendo::CCMSetup;
  using CAlgoControlWendo::GOCSetup;
  using CAlgoControlWendo::LCESetup;
  using CAlgoControlWendo::ToneCurveSetup;
  using CAlgoControlWendo::ColorRangeSetup;
  using CAlgoControlWendo::mFrozenToneCurve;
  using CAlgoControlWendo::CCMConvert;
  using CAlgoControlWendo::LTMSetup;
  using CAlgoControlWendo::SBMSetup;
  using CAlgoControlWendo::AdjustMasterStillLTMSizeAndGrid;
  using CAlgoControlWendo::AdjustSlavePreviewLTMSizeAndGrid;
  using CAlgoControlWendo::mLTMRefChannel;
  using CAlgoControlWendo::mLTMShared;
  // The qualified name calls the base version directly, bypassing virtual dispatch. That is needed
  // because the override further down only adds a letter to groups. The other Real... methods
  // exist for the same reason, while groups without an override are made reachable by the using
  // declarations.
  void RealCTFSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) {
    CAlgoControlWendo::CTFSetup(ch, s, d, x);
  }
  using CAlgoControlWendo::MakeMotiontable;
  void RealRNFSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) {
    CAlgoControlWendo::RNFSetup(ch, s, d, x);
  }
  // Passes null for the destination buffer, which callers of this helper therefore need not
  // supply.
  void RealDemosaicSetup(unsigned long ch, CBuffer* s, sFrameExtraInfo* x) {
    CAlgoControlWendo::DemosaicSetup(ch, s, nullptr, x);
  }
  using CAlgoControlWendo::RVFSetup;
  using CAlgoControlWendo::StatDecimationProcess;
  using CAlgoControlWendo::DecimationAndCropUpdate;
  using CAlgoControlWendo::HRDSetup;
  using CAlgoControlWendo::CCFSetup;
  using CAlgoControlWendo::FSCLSetup;
  using CAlgoControlWendo::ComputeRNFRadialGain;
  using CAlgoControlWendo::TileFormatOf;
  // The noise and sharpening tuning's pairs when set (by pair number),
  // else the sensor's tuning.
  std::map<unsigned, uint8_t> tuningPairs;
  bool NRTuningPair(unsigned long ch, sAlgoFrameMetaWendo const& m, unsigned k, uint8_t* v) override {
    auto const it = tuningPairs.find(k);
    // Pairs the test has not listed go to the base, so a test can replace one pair and leave the
    // others as the sensor's tuning gives them. A listed pair is answered with true without
    // consulting the base.
    if (it == tuningPairs.end()) return CAlgoControlWendo::NRTuningPair(ch, m, k, v);
    *v = it->second;
    return true;
  }
  using CAlgoControlWendo::CalcMBNRNFCoeff;
  using CAlgoControlWendo::HRSetup;
  using CAlgoControlWendo::FEStatLSCSetup;
  using CAlgoControlWendo::LSCSetup;
  using CAlgoControlWendo::ValidateFloatingWindow;
  // Only the source and the side buffer are passed on; destination and extra information are null.
  void RealHueMapSetup(unsigned long ch, CBuffer* s, CBuffer* side) {
    CAlgoControlWendo::HueMapSetup(ch, s, nullptr, side, nullptr);
  }
  // The frame's highlight-recovery parameters when set.
  bool hrFrame = false;
  sAlgoHRFrame hr{};
  bool HRFrameOf(sAlgoFrameMetaWendo const&, sAlgoHRFrame* out) override {
    // The output is written only when hrFrame is set, so assigning hr alone changes nothing: both
    // members are needed.
    if (hrFrame) *out = hr;
    return hrFrame;
  }
  void RealEnableComponent(unsigned long ch, int c, bool on) { CAlgoControlWendo::EnableComponent(ch, c, on); }
  void RealMapAFRoi2DenseAFTileGrid(unsigned long ch, unsigned set, uint16_t slot, sAlgoTileRegion* r, uint16_t cx,
                                    uint16_t cy) {
    CAlgoControlWendo::MapAFRoi2DenseAFTileGrid(ch, set, slot, r, cx, cy);
  }
  void RealSetComponentRegion(unsigned long ch, int c, sBTRect const* r) {
    CAlgoControlWendo::SetComponentRegion(ch, c, r);
  }
  using CAlgoControlWendo::GetComponentRegion;
  using CAlgoControlWendo::ConfigDenseAFTile;
  using CAlgoControlWendo::CalcSBMwMixCSCOffset;
  using CAlgoControlWendo::CalcSBMwMixCSCCoeffs;
  using CAlgoControlWendo::NFSetup;
  void RealFDSetup(unsigned long ch, CBuffer* s, sFrameExtraInfo* x) { CAlgoControlWendo::FDSetup(ch, s, nullptr, x); }
  void RealVisionSetup(unsigned long ch, CBuffer* s, CBuffer* d = nullptr, sFrameExtraInfo* x = nullptr) {
    CAlgoControlWendo::VisionSetup(ch, s, d, x);
  }
  using CAlgoControlWendo::PDESetup;
  using CAlgoControlWendo::ImageSizeSetup;
  using CAlgoControlWendo::mPDEChannel4Size;
  void RealUpdateHostMetaData(unsigned long ch, sAlgoEntry* e) { CAlgoControlWendo::UpdateHostMetaData(ch, e); }
  using CAlgoControlWendo::BESMeshSetup;
  using CAlgoControlWendo::mWarperPool;
  using CAlgoControlWendo::mLTMAuxPool;
  uint32_t orientation = 0;
  // Replaces the base's answer by the member above, the same for all channels, so a test turns the
  // image by assigning orientation.
  uint32_t CameraOrientation(unsigned long) override { return orientation; }
  using CAlgoControlWendo::PDEOutputLimits;
  using CAlgoControlWendo::PDEInputLargeEnough;
  using CAlgoControlWendo::PDEPreScaleSteps;
  using CAlgoControlWendo::DPMSetup;
  using CAlgoControlWendo::MBNRSetup;
  using CAlgoControlWendo::YSHSetup;
  // The real phase-detection set-ups (the groups' record replaces the PDP
  // one in frames) and boot argument 5.
  void RealPDPSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) {
    CAlgoControlWendo::PDPSetup(ch, s, d, x);
  }
  using CAlgoControlWendo::PDCSetup;
  uint32_t bootArg5 = 0;
  // Returns the value of bootArg5, so the override can be tried without real boot arguments; it is
  // 0 unless the test assigns it.
  uint32_t PDCOverride() const override { return bootArg5; }
  void RealRsclCropMergeSetup(unsigned long ch, CBuffer* s) { CAlgoControlWendo::RsclCropMergeSetup(ch, s, nullptr, nullptr); }
  // The real statistics set-up (the groups' record replaces it in frames).
  void RealFEStatSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) {
    CAlgoControlWendo::FEStatSetup(ch, s, d, nullptr, x);
  }
  using CAlgoControlWendo::FEStatRearrange;
  using CAlgoControlWendo::StatHdrBufferFill;
  using CAlgoControlWendo::StatsRecordBuild;
  using CAlgoControlWendo::GetResource;
  using CAlgoControlWendo::MainProcessingDestSetup;
  using CAlgoControlWendo::ProcessingPipeInit;
  using CAlgoControlWendo::ReturnIspClientReq;
  using CAlgoControlWendo::SendReqToFlow;
  using CAlgoControlWendo::SendReqToStillFlow;
  using CAlgoControlWendo::StatsBuffFree;
  // Collects one letter for each overridden set-up in the order the filter runs them, so a single
  // string comparison checks both presence and sequence. It is never cleared here.
  std::string groups;
  uint32_t fvar = 0;
  bool bes = true;  // the real scaler set-up runs
  // The whole back-end set-up of one frame, on its own.
  void RealBESSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) {
    CAlgoControlWendo::BESSetup(ch, s, d, x);
  }

 protected:
  // The groups below add only their letter and skip the real work. This keeps frame tests to the
  // order of the set-ups, while each set-up is tried alone through its Real... method.
  void FEStatSetup(unsigned long, CBuffer*, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "S"; }
  void RsclCropMergeSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "F"; }
  void PDPSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "p"; }
  void RNFSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "R"; }
  void DemosaicSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "D"; }
  void CTFSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "C"; }
  void VisionSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "V"; }
  // The one group that records and then also does its work, because bes starts as true. Set bes to
  // false when the scaler's calls should stay out of a test.
  void BESSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) override {
    groups += "B";
    if (bes) CAlgoControlWendo::BESSetup(ch, s, d, x);
  }
  void FDSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "d"; }
  void HueMapSetup(unsigned long, CBuffer*, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "H"; }
  void UpdateHostMetaData(unsigned long, sAlgoEntry*) override { groups += "M"; }
  // Answers with fvar for each channel and second argument, so the value is wholly under the
  // test's control.
  uint32_t FDVariance(unsigned long, uint32_t) override { return fvar; }
  // Notes channel, component and switch, for example "E0:3:1 " for component 3 switched on at
  // channel 0. The driver is not called, so the statistics recorder sees nothing of it.
  void EnableComponent(unsigned long ch, int c, bool on) override { components += Fmt("E%lu:%d:%d ", ch, c, on); }
  void SetComponentRegion(unsigned long ch, int c, sBTRect const* r) override {
    // Only the width of the region is noted, and a null region is written as 0: "R0:7:640 "
    // against "R0:7:0 ".
    components += Fmt("R%lu:%d:%u ", ch, c, r ? r->width : 0);
  }

 public:
  std::string components;  // the component calls the filter's task made

 public:
  using CAlgoControlWendo::ComputeMsMbnrConfig;
  // Decimation slots that do not run (bit per slot); the others ask the
  // decimation service.
  uint32_t slotsClosed = 0;
  bool DecimationSlotReady(uint32_t slot, uint32_t frame, float step, bool unserved) override {
    // A slotsClosed of 5 closes slots 0 and 2. The range check has to come first, since shifting a
    // 32-bit value by 32 or more is undefined; slots from 32 upwards always go to the base.
    if (slot < 32 && (slotsClosed >> slot & 1)) return false;
    return CAlgoControlWendo::DecimationSlotReady(slot, frame, step, unserved);
  }
  // The temporal tuning's band weights when set.
  bool ctfTuning = false;
  float ctfWeights[5] = {};
  bool CTFMaxWeights(uint32_t, float* w) override {
    // The caller's five weights are written only when ctfTuning is on; otherwise the answer is
    // false and they stay as they were.
    if (ctfTuning) std::memcpy(w, ctfWeights, sizeof ctfWeights);
    return ctfTuning;
  }
};

// Buffers of the test: frame metadata, host metadata, bundles and
// statistics outputs.
struct Store {
  // Sizes in bytes of one buffer in each pool. Host-metadata offsets used through Frame must stay
  // below kHost, and the metadata size follows the structure itself.
  static constexpr uint32_t kMeta = sizeof(sMetaData), kHost = 0x3000, kBundle = 128,
                            kStats = 32768;
  CBufferPoolStatic* metas = nullptr;
  CBufferPoolStatic* hosts = nullptr;
  CBufferPoolStatic* bundles = nullptr;
  CBufferPoolStatic* stats = nullptr;
  // Builds four pools that differ in name and buffer size only. The size arrays have one element
  // each, matching the single plane that Take clears with index 0.
  Store() {
    uint32_t const a[1] = {64}, st[1] = {0};
    uint32_t const m[1] = {kMeta}, h[1] = {kHost}, b[1] = {kBundle}, s[1] = {kStats};
    metas = new CBufferPoolStatic("Metas", nullptr, 8, 1, m, a, st);
    hosts = new CBufferPoolStatic("Hosts", nullptr, 8, 1, h, a, st);
    bundles = new CBufferPoolStatic("Bundles", nullptr, 8, 1, b, a, st);
    stats = new CBufferPoolStatic("Stats", nullptr, 8, 1, s, a, st);
  }
  // Deletes the pools, so every buffer taken from them should have been released by then; the
  // frames release theirs in their destructor and the pins when they are drained.
  ~Store() {
    delete metas;
    delete hosts;
    delete bundles;
    delete stats;
  }
  static CBuffer* Take(CBufferPoolStatic* p) {
    CBuffer* b = p->Get(0);
    // Pool buffers are used again, so the old contents are cleared to give each frame a known
    // start. If the pool has nothing to give, null is passed on to the caller.
    if (b) std::memset(b->Data(0), 0, b->Size(0));
    return b;
  }
};

// An entry as the base hands it to the generation: image, metadata, host
// metadata, and the sFrameExtraInfo.
struct EntryBox {
  sAlgoEntry e{};
  // Fills in the message as a reference to three buffers in a fixed order: the image, null here,
  // then metadata, then host metadata. The extra information is copied bytewise into the message,
  // so x need not outlive the call. No reference is added to the buffers, so the caller must keep
  // them alive as long as the entry is in use.
  EntryBox(CBuffer* meta, CBuffer* host, sFrameExtraInfo const& x = {}) {
    e.type = eCListMsgBuffRef;
    e.ref.count = 3;
    e.ref.buffers[0] = nullptr;
    e.ref.buffers[1] = meta;
    e.ref.buffers[2] = host;
    e.ref.extraSize = sizeof x;
    std::memcpy(e.ref.extra, &x, sizeof x);
  }
};

// The filter tests' fixture: the kernel with the logger captured.
class AlgoWendo : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    // Clearing after the capture starts drops lines left by an earlier test, so Has and Log show
    // only what this test produced.
    yomble::testing::Clear();
  }
  static std::string Log() { return yomble::testing::Snapshot(); }
  static bool Has(std::string const& text) { return Log().find(text) != std::string::npos; }
  // A member of the fixture, so the harness is constructed before SetUp runs and destroyed after
  // the test body, and kernel objects created in a test live entirely within its lifetime.
  yomble::testing::KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
};

// A started filter of `channels` with the recorders bound on every channel.
struct Rig {
  // The image's decimation service, no slot configured: every slot runs.
  CPipelineDecimationService decimation;
  CFSM registry{"FSMMan", nullptr};
  Wendo* algo = nullptr;
  // One recorder for each channel, and likewise for both flows, so a channel number indexes all
  // three arrays. It also limits Make to five channels.
  EngineRec engine[5];
  FlowRec flow[5];
  FlowRec still[5];
  Store store;
  unsigned long channels = 0;
  CPipe* pins[5][kAlgoOutPins] = {};
  // Creates and starts the filter, then binds and starts each channel. With start false the
  // channels are left unbound, so a test can try that part itself. The ASSERT macros leave only
  // this function when they fail, so a test that depends on the result should check
  // HasFatalFailure before using algo.
  void Make(unsigned long ch, bool start = true) {
    channels = ch;
    algo = new Wendo("AlgoCtrl", nullptr, 40, 3, ch);
    ASSERT_TRUE(algo->Ready());
    algo->DbgLevelSet(20);
    ASSERT_EQ(algo->Start(), 0u);
    for (unsigned long c = 0; c < ch && start; ++c) {
      // The recorders have to be bound before ChannelStart, so that starting the channel already
      // finds its engine and flows.
      ASSERT_EQ(algo->DownstreamInit(c, &flow[c], &still[c], &engine[c]), 0u);
      ASSERT_EQ(algo->ChannelStart(c), 0u);
    }
  }
  CObject consumer{"Consumer", nullptr};
  // Creates the pipe at first use and returns the same one afterwards. The consumer is attached
  // before the filter gets the pipe. Output on a pin that was never asked for is not collected, so
  // call this before sending the frame whose output is wanted.
  CPipe* Pin(unsigned long ch, unsigned long pin) {
    if (!pins[ch][pin]) {
      pins[ch][pin] = new CPipe("Out", nullptr, 8);
      pins[ch][pin]->AttachFilter(&consumer);
      EXPECT_EQ(algo->BindOutput(ch, 0, pin, pins[ch][pin]), 0u);
    }
    return pins[ch][pin];
  }
  // Takes every message of a pin, letting its buffers go: the count.
  unsigned Drain(unsigned long ch, unsigned long pin, yombleMsg* last = nullptr) {
    unsigned n = 0;
    yombleMsg m{};
    // A timeout of 0 makes Pend return at once, so the loop ends when the pipe is empty. A pin
    // without a pipe gives a count of 0.
    while (pins[ch][pin] && pins[ch][pin]->Pend(&m, 0) == 0) {
      ++n;
      // The message is copied before its buffers are released, so the caller may read its plain
      // fields, but should not follow its buffer pointers after the return.
      if (last) *last = m;
      for (unsigned long i = 0; i < m.ref.count; ++i)
        if (m.ref.buffers[i]) m.ref.buffers[i]->Release(false, false);
    }
    return n;
  }
  // Gives a reference to the filter's own state of a channel, so changes made through it act on
  // the running filter.
  sAlgoWendoCh& W(unsigned long ch) { return *algo->W(ch); }
  // The order matters: channels stop first, so that no new output arrives; the pins are then
  // drained, which returns the buffers; the filter is stopped and deleted; and the pipes go last,
  // because the filter holds them as bound outputs. It is not run by a destructor, so each test
  // calls it itself, and algo must not be used afterwards.
  void Destroy() {
    for (unsigned long c = 0; c < channels; ++c)
      if (algo->IsChannelStarted(c)) algo->ChannelStop(c, -1);
    for (unsigned long c = 0; c < channels; ++c)
      for (unsigned long p = 0; p < kAlgoOutPins; ++p) Drain(c, p);
    algo->Stop();
    delete algo;
    for (auto& row : pins)
      for (CPipe* p : row) delete p;
  }
};

// One frame's buffers together with the entry that refers to them. It owns a reference to each
// buffer and releases it when destroyed, so keep it alive while its entry is in use.
struct Frame {
  CBuffer* meta = nullptr;
  CBuffer* host = nullptr;
  sAlgoFrameMetaWendo* m = nullptr;
  EntryBox* box = nullptr;
  Frame(Store& s, uint32_t frame, sFrameExtraInfo const& x = {}) {
    meta = Store::Take(s.metas);
    host = Store::Take(s.hosts);
    // Points into the metadata buffer itself, so what a test writes through m is what the filter
    // reads from the entry.
    m = MetaDataStage<sAlgoFrameMetaWendo>(meta);
    m->base.tm.frame = frame;
    box = new EntryBox(meta, host, x);
  }
  // The entry goes first because it refers to the buffers without holding them; then this object's
  // own references are released. Buffers the filter still holds stay with it until it lets them
  // go.
  ~Frame() {
    delete box;
    if (meta) meta->Release(false, false);
    if (host) host->Release(false, false);
  }
  // The pointer is into the box and is valid only as long as this frame exists.
  sAlgoEntry* E() { return &box->e; }
  // A host-metadata directory word.
  void Section(uint32_t word, uint32_t offset) {
    // Writes the offset of a section at byte position word. Section(8, 0x100) puts 0x100 into
    // bytes 8 to 11, and Host(0x100) then gives the place to fill the section's contents. The
    // bytewise copy works for unaligned positions too.
    std::memcpy(static_cast<uint8_t*>(host->Data(0)) + word, &offset, 4);
  }
  // Gives a byte position inside the host metadata, counted from its start and not from a section,
  // and without a range check, so stay below Store::kHost.
  uint8_t* Host(uint32_t at) { return static_cast<uint8_t*>(host->Data(0)) + at; }
};


}  // namespace wendo_testing
