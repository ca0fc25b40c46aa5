/*
 * Runs lens shading as a filter task: commands load calibration, crop and tuning, and frames on
 * input 0 produce one shading record each on output 0, while statistics on input 1 feed the
 * adaptive engine. The public setters pack their arguments into a small byte block and post it;
 * CommandFind gives the shortest length accepted and Command unpacks it. ProcessLSC works out a
 * modulation weight, then either builds new profiles or reuses the stored ones, lets the adaptive
 * engine change them and posts the result. The state block carries weight, brightness and colour
 * temperature from frame to frame, and raw reprocessing replaces it from a record.
 */
#include "camera/lsc_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

#define LSC_ERR(...) YOMBLE_ERR(DbgLevelGet(), __VA_ARGS__)

namespace {

// Used when the host has sent no table, or in modulation mode 1. The thresholds descend, as
// TableWeight expects.
constexpr sLSCModulationTable kBuiltInModulation = {3, 128, {110, 40, 10}, {256, 64, 16}};
// Equal to the first built-in threshold, so a brightness held at this limit gets the full built-in
// weight of 256.
constexpr uint32_t kMaxBrightness = 110;

// The statistics record's fields the thumbnail path reads.
namespace fes {
// Byte offsets into the record. They lie below kEnd, so one size test against it covers the reads
// at these offsets; the thumbnail itself needs its own test.
enum : uint32_t {
  kShiftX = 182, kShiftY = 183, kSize = 204, kCellW = 224, kCellH = 226, kCellStride = 228, kScaleX = 16124,
  kScaleY = 16128, kThumbAddress = 16296, kThumbOffset = 16304, kThumbBytes = 16308, kEnd = 16328,
};
}

// Copies the bytes, so the offset may be unaligned. It tests no bounds: the caller has to know
// that at + sizeof(T) lies inside the data.
template <class T>
T Rd(uint8_t const* p, uint32_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// The gain ceiling of modulation mode 1 at total gain T.
float GainCeiling(float t) {
  // Linear between the nodes: a gain of 36 lies halfway from 8 to 64 and gives 0.9. Outside them
  // the end values hold.
  static constexpr float kGain[4] = {1, 8, 64, 120}, kCeil[4] = {1.0f, 1.0f, 0.8f, 0.5f};
  if (t <= 1) return 1.0f;
  if (t >= 120) return 0.5f;
  for (int i = 1; i < 4; ++i)
    if (t <= kGain[i]) return kCeil[i - 1] + (kCeil[i] - kCeil[i - 1]) * (t - kGain[i - 1]) / (kGain[i] - kGain[i - 1]);
  return 0.5f;
}

// One to three entries with thresholds that do not rise; equal neighbours pass. TableWeight walks
// down the list and would pick the wrong interval in an unsorted table.
bool ModulationTableValid(sLSCModulationTable const& t) {
  if (t.count < 1 || t.count > 3) return false;
  for (uint32_t i = 1; i < t.count; ++i)
    if (t.threshold[i] > t.threshold[i - 1]) return false;
  return true;
}

// The levels must not fall, the opposite order to the modulation table, and levels and weights
// must be finite, since a NaN would get past the comparisons in LuxTableWeight.
bool LuxTableValid(sLSCLuxModulationTable const& t) {
  if (t.count < 1 || t.count > 3) return false;
  for (uint32_t i = 0; i < t.count; ++i)
    if (!std::isfinite(t.level[i]) || !std::isfinite(t.weight[i])) return false;
  for (uint32_t i = 1; i < t.count; ++i)
    if (t.level[i] < t.level[i - 1]) return false;
  return true;
}

}  // namespace

CLSC2::CLSC2(char const* name, CObject* parent, int priority, uint32_t ch)
    : CAFilterBase(name, parent, priority, 2, 1, 1), channel(ch) {
  generator = new CLensShadingOska;
  engine = new CAdaptiveLS2;
  calib = new sCIspCmdVelmorChLSCConfigure;
  flashCalib = new sCIspCmdVelmorChLSCConfigure;
  scratch = new sLensShadingProfile[2];
  // Reads the engine's enable and method, so the engine has to exist by now. The task is spawned
  // last, when the members it works on are set up.
  Initialization();
  spawned = generator && engine && calib && flashCalib && scratch && Spawn(kStack, 0, nullptr, false) == 0;
}

CLSC2::~CLSC2() {
  delete generator;
  delete engine;
  delete calib;
  delete flashCalib;
  delete[] scratch;
}

void CLSC2::Initialization() {
  modTable = kBuiltInModulation;
  hasModTable = false, hasLuxTable = false;
  // These four values are what the properties report and accept; the weight itself is worked out
  // from modTable or the built-in table.
  firstThreshold = 110, lastThreshold = 0, firstWeight = 256, lastWeight = 1;
  manualWeight = 256, manualModulation = false;
  modEnable = true, modSuspended = false, modMode = 0, holdCountdown = 0;
  state = sLSCStateBlock{};
  state.alsEnabled = engine->GetEnable();
  state.cct = CAdaptiveLS::kDefaultCCT;
  state.modEnable = 1;
  // Starting at the highest brightness and full weight means the smoothing begins from unreduced
  // shading.
  state.keptBrightness = kMaxBrightness;
  state.weight = 256, state.luxWeight = 256;
  state.als2.method = engine->Method();
  // Makes the first processed frame build its profiles rather than copy stored ones that were not
  // yet made.
  regeneratePending = true;
}

int CLSC2::Info() const {
  int n = CAFilterBase::Info();
  n += Outputter()("  settingCounter %d\n", static_cast<int>(settingCounter));
  return n;
}

void CLSC2::Started() {
  // A restart rebuilds the profiles on the next frame, and the split and normalisation settings
  // still waiting are taken into the state at once.
  regeneratePending = true;
  state.split = splitPending ? 1 : 0;
  state.normSelect = normSelectPending;
  state.alsEnabled = engine->GetEnable();
}

// --- wrappers ------------------------------------------------------------------------------

namespace {
// A zeroed argument block with the now flag in byte 0. Put writes a value at a byte offset and
// returns the block, so calls can be chained; the offsets must match those Command reads, and
// offset plus size must stay within 64.
struct Args {
  uint8_t b[64] = {};
  explicit Args(bool now) { b[0] = now ? 1 : 0; }
  template <class T>
  Args& Put(uint32_t at, T v) {
    std::memcpy(b + at, &v, sizeof v);
    return *this;
  }
};
}  // namespace

// Posts the record's address and length, not its contents, so the record must stay readable until
// FullImageSet has copied it.
unsigned int CLSC2::LSParamsFullImageSet(void const* record, uint32_t length, uint8_t kind) {
  Args a(true);
  a.Put<uint64_t>(8, reinterpret_cast<uintptr_t>(record)).Put<uint32_t>(16, length).Put<uint8_t>(20, kind);
  return CmdPostAF(kLSCCmdFullImageSet, a.b, 24, -1);
}
unsigned int CLSC2::LSParamsCroppedImageSet(sLSParamsCropped const& c, bool now) {
  // The crop itself travels in the block, from byte 4 on, so the caller's copy is not needed after
  // the post.
  uint8_t a[4 + sizeof c] = {static_cast<uint8_t>(now ? 1 : 0)};
  std::memcpy(a + 4, &c, sizeof c);
  return CmdPostAF(kLSCCmdCroppedImageSet, a, sizeof a, -1);
}
unsigned int CLSC2::LensShadingEnableSet(bool on, bool now) {
  return CmdPostAF(kLSCCmdEnableSet, Args(now).Put<uint8_t>(1, on).b, 2, -1);
}
unsigned int CLSC2::LensShadingModeSet(uint32_t mode, bool now) {
  return CmdPostAF(kLSCCmdModeSet, Args(now).Put(4, mode).b, 8, -1);
}
unsigned int CLSC2::ALSEnableSet(bool on, uint32_t method, bool now) {
  return CmdPostAF(kLSCCmdALSEnableSet, Args(now).Put<uint8_t>(1, on).Put(4, method).b, 8, -1);
}
unsigned int CLSC2::ALSCOperationModeSet(uint32_t mode, bool now) {
  return CmdPostAF(kLSCCmdOperationModeSet, Args(now).Put(4, mode).b, 8, -1);
}
unsigned int CLSC2::ALSPolynomialTableSet(uint8_t index, uint8_t count, uint32_t cct, int64_t const* coeffs,
                                          bool now) {
  Args a(now);
  a.Put(1, index).Put(2, count).Put(4, cct);
  // At most four coefficients fit the block, while the count is passed on as given for the engine
  // to judge. Without a coefficient array they stay zero.
  if (coeffs) std::memcpy(a.b + 8, coeffs, 8 * std::min<uint32_t>(count, 4));
  return CmdPostAF(kLSCCmdPolynomialSet, a.b, 40, -1);
}
unsigned int CLSC2::ALSPolynomialTableGet(uint8_t index, uint8_t* count, uint32_t* cct, int64_t* coeffs) {
  Args a(true);
  a.Put(1, index);
  // The answered arguments: the count at 2, the CCT at 4, the coefficients from 8.
  uint8_t reply[40] = {};
  // On a failure the caller's outputs are left untouched.
  unsigned int const status = CmdPostAF(kLSCCmdPolynomialGet, a.b, sizeof reply, -1, reply, sizeof reply);
  if (status) return status;
  // The count is held at 4 before it sizes the copy below, so coeffs needs space for up to four
  // values. Each output pointer may be null.
  uint8_t const n = std::min<uint8_t>(reply[2], 4);
  if (count) *count = n;
  if (cct) std::memcpy(cct, reply + 4, sizeof *cct);
  if (coeffs) std::memcpy(coeffs, reply + 8, 8u * n);
  return 0;
}
unsigned int CLSC2::ALSTestPatternSet(uint32_t pattern, bool now) {
  return CmdPostAF(kLSCCmdTestPatternSet, Args(now).Put(4, pattern).b, 8, -1);
}
unsigned int CLSC2::ALSManualCCTSet(uint32_t enable, uint32_t cct, bool now) {
  return CmdPostAF(kLSCCmdManualCCTSet, Args(now).Put(4, enable).Put(8, cct).b, 12, -1);
}
unsigned int CLSC2::ALSCCTFilterSet(uint32_t filter, bool now) {
  return CmdPostAF(kLSCCmdCCTFilterSet, Args(now).Put(4, filter).b, 8, -1);
}
unsigned int CLSC2::ALSCCTThresholdSet(uint32_t threshold, bool now) {
  return CmdPostAF(kLSCCmdCCTThresholdSet, Args(now).Put(4, threshold).b, 8, -1);
}
unsigned int CLSC2::ALSCCTConvSpeedSet(uint32_t a, uint32_t b, bool now) {
  return CmdPostAF(kLSCCmdCCTConvSpeedSet, Args(now).Put(4, a).Put(8, b).b, 12, -1);
}
unsigned int CLSC2::ALSCCTLimitSet(uint32_t low, uint32_t high, bool now) {
  return CmdPostAF(kLSCCmdCCTLimitSet, Args(now).Put(4, low).Put(8, high).b, 12, -1);
}
// Suspend and resume are posted by value (the mailbox copies the record),
// so the caller keeps nothing alive.
unsigned int CLSC2::ALSSuspend(bool now) { return CmdPostAF(kLSCCmdALSSuspend, Args(now).Put<uint8_t>(1, 1).b, 2, 0); }
unsigned int CLSC2::ALSResume(bool now) { return CmdPostAF(kLSCCmdALSSuspend, Args(now).Put<uint8_t>(1, 0).b, 2, 0); }
// Both tables go by address and must stay readable until ModulationTableSet has copied them. A
// null lux table is allowed and removes the one in use.
unsigned int CLSC2::LensShadingModulationTableSet(sLSCModulationTable const* t, sLSCLuxModulationTable const* lux) {
  Args a(true);
  a.Put<uint64_t>(8, reinterpret_cast<uintptr_t>(t)).Put<uint64_t>(16, reinterpret_cast<uintptr_t>(lux));
  return CmdPostAF(kLSCCmdModulationTableSet, a.b, 24, -1);
}
unsigned int CLSC2::LSCModulationEnableSet(bool on, bool now) {
  return CmdPostAF(kLSCCmdModulationEnableSet, Args(now).Put<uint8_t>(1, on).b, 2, -1);
}
unsigned int CLSC2::LSCModulationSuspendSet(bool suspend, bool now) {
  return CmdPostAF(kLSCCmdModulationSuspendSet, Args(now).Put<uint8_t>(1, suspend).b, 2, 0);
}
unsigned int CLSC2::ALSFastmodeEnable(bool on, bool now) {
  return CmdPostAF(kLSCCmdFastModeSet, Args(now).Put<uint8_t>(1, on).b, 2, -1);
}
unsigned int CLSC2::FlashLSCEnable(bool on, bool now) {
  return CmdPostAF(kLSCCmdFlashEnable, Args(now).Put<uint8_t>(1, on).b, 2, -1);
}
unsigned int CLSC2::ALS2ProfileSet(void const* record, uint32_t length) {
  Args a(true);
  a.Put<uint64_t>(8, reinterpret_cast<uintptr_t>(record)).Put<uint32_t>(16, length);
  return CmdPostAF(kLSCCmdALS2ProfileSet, a.b, 20, -1);
}

unsigned int CLSC2::ConfigRawReprocessLSC(CBuffer* meta, CBuffer* raw, CBuffer* previous) {
  // The three buffers go by address, and RawReprocess tests each for null before using it.
  Args a(true);
  a.Put<uint64_t>(8, reinterpret_cast<uintptr_t>(meta)).Put<uint64_t>(16, reinterpret_cast<uintptr_t>(raw));
  a.Put<uint64_t>(24, reinterpret_cast<uintptr_t>(previous));
  return CmdPostAF(kLSCCmdRawReprocess, a.b, 32, -1);
}

// --- commands ------------------------------------------------------------------------------

CAFilterBase::sCommand CLSC2::CommandFind(unsigned long id) {
  // The shortest argument block of each id (from the flag); 0: refused.
  static constexpr unsigned long kMin[kLastCommand + 1] = {
      1, 1, 1, 12, 12, 0, 20, 68, 2, 2, 8, 8, 8, 2, 4, 8, 40, 12, 8, 8, 12, 40, 8, 12, 2, 24, 32, 2, 8, 2, 2, 8, 2,
      2, 20};
  // The range test comes first because kMin has just kLastCommand + 1 entries.
  if (id > kLastCommand || !kMin[id]) return {};
  // These ids carry host addresses inside their block, which the returned entry marks.
  bool const pointer = id == kLSCCmdFullImageSet || id == kLSCCmdModulationTableSet || id == kLSCCmdRawReprocess ||
                       id == kLSCCmdALS2ProfileSet;
  return {&CLSC2::Handle, kMin[id], pointer};
}

unsigned int CLSC2::Handle(CAFilterBase* f, unsigned long id, unsigned long length, void* args) {
  return static_cast<CLSC2*>(f)->Command(id, length, static_cast<uint8_t*>(args));
}

// Runs one command. Getters write their answer into the same block a, at the offsets the wrappers
// read. CommandFind's minimum lengths cover the fixed offsets used here; blocks of variable length
// are tested in their own case.
unsigned int CLSC2::Command(unsigned long id, unsigned long length, uint8_t* a) {
  auto u32 = [&](uint32_t at) { return Rd<uint32_t>(a, at); };
  auto ptr = [&](uint32_t at) { return reinterpret_cast<void const*>(static_cast<uintptr_t>(Rd<uint64_t>(a, at))); };
  switch (id) {
    case kAlgoFilterCmdReset: return 0;
    case kAlgoFilterCmdUpdateSuspend: bUpdateSuspended = true; return 0;
    case kAlgoFilterCmdUpdateResume: bUpdateSuspended = false; return 0;
    case kAlgoFilterCmdPropertyWrite: return PropertyWriteLSC(u32(4), u32(8));
    case kAlgoFilterCmdPropertyRead: {
      // Loaded from the block first, so a refused property writes back the value that was already
      // there.
      uint32_t v = u32(8);
      unsigned int const r = PropertyReadLSC(u32(4), &v);
      std::memcpy(a + 8, &v, 4);
      return r;
    }
    case kLSCCmdFullImageSet: return FullImageSet(length, a);
    case kLSCCmdCroppedImageSet: return CroppedImageSet(a);
    case kLSCCmdEnableSet: shadingEnabled = a[1] != 0; return 0;
    case kLSCCmdEnableGet: a[1] = shadingEnabled; return 0;
    case kLSCCmdModeSet: {
      uint32_t const mode = u32(4);
      modeOne = mode == 1;
      // Mode 1 means normalised gains, and that choice is baked into the full-image table and the
      // profiles, so a changed mode rebuilds them. Before a calibration arrives just the mode is
      // kept, and FullImageSet applies it later.
      if (mode != lastMode && calibValid) {
        generator->SetLSParamFullImage(calib, mode == 1);
        if (cropReceived) CroppedImageGeneration();
      }
      lastMode = mode;
      return 0;
    }
    case kLSCCmdModeGet: std::memcpy(a + 4, &lastMode, 4); return 0;
    case kLSCCmdALSEnableSet: engine->SetEnable(a[1] != 0, u32(4)); return 0;
    case kLSCCmdALSEnableGet: a[1] = engine->GetEnable(); return 0;
    case kLSCCmdCCTTableSet: {
      uint32_t const count = a[1];
      // The count comes from the block itself, so the length has to be tested against it: three
      // temperatures need 4 + 4 * 3 = 16 bytes.
      if (count > 4 || length < 4 + 4 * count) return kAFRefused;
      uint32_t ccts[4];
      std::memcpy(ccts, a + 4, 4 * count);
      return engine->SetCCTTableForALS(count, ccts) ? 0 : kAFRefused;
    }
    case kLSCCmdOperationModeSet: engine->SetALSCOperationMode(u32(4)); return 0;
    case kLSCCmdPolynomialSet: {
      int64_t c[4] = {};
      std::memcpy(c, a + 8, sizeof c);
      if (!engine->SetALSPolynomialTable(a[1], a[2], u32(4), c)) {
        LSC_ERR("%s: polynomial table %u of %u coefficients refused\n", Name(), a[1], a[2]);
        return kAFRefused;
      }
      return 0;
    }
    case kLSCCmdManualCCTSet: engine->SetALSManualCCT(u32(4), u32(8)); return 0;
    case kLSCCmdCCTFilterSet: engine->SetCCTFilter(u32(4)); return 0;
    case kLSCCmdCCTThresholdSet: engine->SetCCTDeltaThres(u32(4)); return 0;
    case kLSCCmdCCTConvSpeedSet: engine->SetCCTConvSpeed(u32(4), u32(8)); return 0;
    case kLSCCmdPolynomialGet: {
      uint8_t count = 0;
      uint32_t cct = 0;
      int64_t c[4] = {};
      if (!engine->GetALSPolynomialTable(a[1], &count, &cct, c)) return kAFRefused;
      a[2] = count;
      std::memcpy(a + 4, &cct, 4);
      std::memcpy(a + 8, c, sizeof c);
      return 0;
    }
    case kLSCCmdTestPatternSet:
      // 1 turns it on and 0 turns it off; other patterns change nothing and still return 0.
      if (u32(4) == 1) engine->EnableHalfALSC(true);
      if (u32(4) == 0) engine->EnableHalfALSC(false);
      return 0;
    case kLSCCmdCCTLimitSet: engine->SetCCTLimits(u32(4), u32(8)); return 0;
    case kLSCCmdALSSuspend: engine->SuspendALSUpdates(a[1] != 0); return 0;
    case kLSCCmdModulationTableSet: return ModulationTableSet(a);
    case kLSCCmdRawReprocess: return RawReprocess(a);
    case kLSCCmdModulationEnableSet: modEnable = a[1] != 0; return 0;
    case kLSCCmdPrioritySet: {
      // Only the kernel's task priorities are taken.
      uint32_t const p = u32(4);
      if (p < 1 || p > 255 || !TaskId()) return kAFRefused;
      KS_defpriority(TaskId(), static_cast<int>(p));
      return 0;
    }
    case kLSCCmdModulationSuspendSet: modSuspended = a[1] != 0; return 0;
    // Just noted here. The flag tells the next ProcessLSC to take the value into the state and to
    // build new profiles.
    case kLSCCmdSplitSet: splitPending = a[1] != 0, splitPendingFlag = true; return 0;
    case kLSCCmdNormSelectSet: normSelectPending = u32(4), normSelectPendingFlag = true; return 0;
    case kLSCCmdFastModeSet: engine->ALSFastmodeEnable(a[1] != 0); return 0;
    case kLSCCmdFlashEnable: generator->FlashLSCEnable(a[1] != 0); return 0;
    case kLSCCmdALS2ProfileSet: {
      void const* record = ptr(8);
      CLogger::Print("CLSC2::CmdALS2ProfileSet() pProfiles = %p\n", record);
      return engine->ProfileSet(record, u32(16)) ? 0 : kAFRefused;
    }
    default: return kAFRefused;
  }
}

// The colour or flash calibration (full image) from the host's record.
unsigned int CLSC2::FullImageSet(unsigned long length, uint8_t* a) {
  auto u32 = [&](uint32_t at) { return Rd<uint32_t>(a, at); };
  auto ptr = [&](uint32_t at) { return reinterpret_cast<void const*>(static_cast<uintptr_t>(Rd<uint64_t>(a, at))); };
  void const* record = ptr(8);
  uint32_t const bytes = u32(16);
  // The kind byte sits at offset 20, so a block that ends before it is taken as colour.
  bool const flash = length > 20 && a[20] == kLSCCalibFlash;
  // Tested before anything is copied, so a refused record leaves the calibration in use as it was.
  if (char const* why = CheckCalibration(record, bytes, flash)) {
    LSC_ERR("%s: %s calibration of %u bytes refused: %s\n", Name(), flash ? "flash" : "colour", bytes, why);
    return kAFRefused;
  }
  sCIspCmdVelmorChLSCConfigure* to = flash ? flashCalib : calib;
  // Cleared first, so coefficients a short record does not bring read as 0 and not as leftovers of
  // the previous calibration.
  std::memset(to, 0, sizeof *to);
  std::memcpy(to, record, std::min<uint64_t>(bytes, sizeof *to));
  // A flash record is just stored: it is resampled when the next crop is laid, and the full-image
  // table and the engine stay with the colour calibration.
  if (flash) {
    flashValid = true;
    return 0;
  }
  calibValid = true;
  // The table is built with the mode in force, so a mode set before the calibration takes effect
  // here.
  generator->SetLSParamFullImage(calib, modeOne);
  engine->SetParamsFullImage(calib->width, calib->height);
  sLSCChannelDesc const& d = calib->desc[1];
  engine->SetCameraChannel(channel, calib->width, calib->height, d.stepX, d.stepY, d.cols, d.rows);
  return 0;
}

// The crop the grid is laid over.
unsigned int CLSC2::CroppedImageSet(uint8_t* a) {
  sLSParamsCropped c;
  std::memcpy(&c, a + 4, sizeof c);
  // A crop is refused unless the grid can be laid over it: sizes, steps
  // and shifts that fit the arrays.
  bool const resampled = !(c.outWidth == c.directWidth && c.outHeight == c.directHeight);
  // Shifts of 16 or more would move a 16-bit step out entirely, and zero output sizes would be
  // divisors in Resample.
  bool ok = c.outWidth && c.outHeight && c.shiftX < 16 && c.shiftY < 16 && c.extentX && c.extentY;
  if (ok && calibValid && resampled) {
    uint32_t const C = calib->desc[0].cols, R = calib->desc[0].rows;
    // Resample's step formula, repeated in 64 bits, because Resample stores the step in 16. An
    // output width of 4000 over 17 columns gives 126; a shift of 9 makes 64512 and passes, a shift
    // of 10 makes 129024 and is refused. The two formulas have to change together.
    uint64_t const sx = ((c.outWidth / (2 * C - 2)) + 1ull) << c.shiftX;
    uint64_t const sy = ((c.outHeight / (2 * R - 2)) + 1ull) << c.shiftY;
    ok = sx <= 0xFFFF && sy <= 0xFFFF && (sx >> c.shiftX) >= 1 && (sy >> c.shiftY) >= 1;
  }
  if (ok && calibValid && !resampled)
    ok = (calib->desc[1].stepX >> c.shiftX) >= 1 && (calib->desc[1].stepY >> c.shiftY) >= 1;
  if (!ok) {
    LSC_ERR("%s: crop %ux%u (shift %u/%u) refused: the last crop stays\n", Name(), c.outWidth, c.outHeight,
            c.shiftX, c.shiftY);
    return kAFRefused;
  }
  // Copied just after the tests, so a refusal keeps the crop in use. With a calibration present
  // the profiles are built right away, not on the next frame.
  crop = c;
  cropReceived = true;
  if (calibValid) CroppedImageGeneration();
  return 0;
}

// The modulation table and its lux table.
unsigned int CLSC2::ModulationTableSet(uint8_t* a) {
  auto ptr = [&](uint32_t at) { return reinterpret_cast<void const*>(static_cast<uintptr_t>(Rd<uint64_t>(a, at))); };
  auto const* t = static_cast<sLSCModulationTable const*>(ptr(8));
  auto const* lux = static_cast<sLSCLuxModulationTable const*>(ptr(16));
  sLSCModulationTable mt;
  // The host's tables are copied before they are tested, so the values tested are the ones stored.
  // A refusal changes neither table.
  if (t) std::memcpy(&mt, t, sizeof mt);
  sLSCLuxModulationTable lt{};
  if (lux) std::memcpy(&lt, lux, sizeof lt);
  if (!t || !ModulationTableValid(mt) || (lux && !LuxTableValid(lt))) {
    LSC_ERR("%s: modulation table refused: the previous one stays\n", Name());
    return kAFRefused;
  }
  modTable = mt, hasModTable = true;
  // The lux table is replaced together with the modulation table: sending none switches the lux
  // weighting off.
  luxTable = lt, hasLuxTable = lux != nullptr;
  // Keeps the values that properties 769 and 770 report in line with the new table.
  firstThreshold = mt.threshold[0], lastThreshold = mt.threshold[mt.count - 1];
  firstWeight = mt.weight[0], lastWeight = mt.weight[mt.count - 1];
  settingsTouched = 1;
  return 0;
}

unsigned int CLSC2::PropertyWriteLSC(uint32_t property, uint32_t value) {
  switch (property) {
    // 0 to 256 fixes the weight by hand; a larger value returns to the computed one.
    case 768: manualWeight = value, manualModulation = value <= 256, settingsTouched = 1; return 0;
    // Two 16-bit halves in one word: 0x006E000A sets the first to 110 and the last to 10.
    case 769: firstThreshold = value >> 16, lastThreshold = value & 0xFFFF, settingsTouched = 1; return 0;
    case 770: firstWeight = value >> 16, lastWeight = value & 0xFFFF, settingsTouched = 1; return 0;
    case 771: debugFlags = value, settingsTouched = 1; return 0;
    case 772: splitPending = value != 0, splitPendingFlag = true; return 0;
    case 773: normSelectPending = value, normSelectPendingFlag = true; return 0;
    default: return kAFRefused;
  }
}

unsigned int CLSC2::PropertyReadLSC(uint32_t property, uint32_t* value) {
  switch (property) {
    case 768: *value = manualWeight; return 0;
    // Packed the same way as it is written, first value in the high half. An unknown property
    // leaves *value alone.
    case 769: *value = firstThreshold << 16 | (lastThreshold & 0xFFFF); return 0;
    case 770: *value = firstWeight << 16 | (lastWeight & 0xFFFF); return 0;
    case 771: *value = debugFlags; return 0;
    case 772: *value = splitPending; return 0;
    case 773: *value = normSelectPending; return 0;
    default: return kAFRefused;
  }
}

// --- shading ---------------------------------------------------------------------------------

sLsConfigMeta CLSC2::ConfigFromMeta(sLSCFrameMeta const& m) const {
  sLsConfigMeta c{};
  // The second and third gains change places here; the total gain in ProcessLSC is their product,
  // so it does not depend on the order.
  c.gainA = m.gain[0], c.gainB = m.gain[2], c.gainC = m.gain[1];
  c.lightLevel = m.lightLevel;
  c.brightness = m.brightness;
  c.adaptiveGate = m.adaptiveUpdate;
  c.carriedByte = m.carriedByte;
  c.eventFlag = m.eventFlag;
  std::memcpy(c.window, m.window, sizeof c.window);
  return c;
}

// The modulation table's weight at a brightness (thresholds descending).
uint32_t CLSC2::TableWeight(uint32_t b) const {
  // Mode 1 uses the built-in table even if the host has sent one.
  sLSCModulationTable const& t = modMode == 1 || !hasModTable ? kBuiltInModulation : modTable;
  uint32_t const n = std::clamp<uint32_t>(t.count, 1, 3);
  if (b >= t.threshold[0]) return t.weight[0];
  if (b <= t.threshold[n - 1]) return t.weight[n - 1];
  for (uint32_t i = 1; i < n; ++i)
    if (b >= t.threshold[i]) {
      uint32_t const hi = t.threshold[i - 1], lo = t.threshold[i];
      if (hi == lo) return t.weight[i];
      // Linear between two thresholds: with the built-in table a brightness of 75 gives (256 * 35
      // + 64 * 35) / 70 = 160.
      return (t.weight[i - 1] * (b - lo) + t.weight[i] * (hi - b)) / (hi - lo);
    }
  return t.weight[n - 1];
}

void CLSC2::PostEmpty() {
  // A reference message with no buffer set, so the receiver still gets one message for a frame
  // that had no record to fill.
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  m.ref.count = 1;
  OutputPost(0, &m, 0);
}

// Posts the frame's shading record on output 0 and lets go of it.
void CLSC2::PostMeta(CBuffer* b) {
  b->PayloadSet(sizeof(sLensShadingMeta));
  // The written data must leave the cache before the message goes out, so that a reader that
  // bypasses the cache sees the finished record. After the release below, b must not be touched
  // here.
  b->WriteBack();
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  m.ref.count = 1;
  m.ref.buffers[0] = b;
  OutputPost(0, &m, 0);
  b->Release(false, false);
}

void CLSC2::CroppedImageGeneration() {
  // Works without a buffer too: the profiles then go to scratch, so the stored copies and the
  // engine are still brought up to date and just the post is left out.
  CBuffer* b = Pool(0) ? Pool(0)->Get(0) : nullptr;
  if (b && (!b->Data(0) || b->Size(0) < sizeof(sLensShadingMeta))) {
    b->Release(false, false);
    b = nullptr;
  }
  TraceEvent(kTraceLSProfileBegin);
  bool const adaptive = engine->GetEnable();
  float const headroom = adaptive ? 1.1f : 1.0f;
  sLensShadingProfile* base = &scratch[0];
  sLensShadingProfile* adj = &scratch[1];
  auto* out = b ? static_cast<sLensShadingMeta*>(b->Data(0)) : nullptr;
  if (out) base = &out->base, adj = &out->adjusted;
  // Has to precede GenerateLSProfile, which reads the samples and steps this leaves in the
  // generator.
  generator->GenerateLSParamFESCroppedImage(calib, &crop, modeOne);
  if (flashValid) generator->GenerateLSParamFESCroppedImage_flash(flashCalib, &crop, modeOne);
  // The base profile is built at full strength, without normalisation or column halving; the
  // adjusted one below takes the modulation weight, the mode and the halving.
  generator->GenerateLSProfile(calib, &crop, false, headroom, 256, false, base);
  generator->GenerateLSProfile(calib, &crop, modeOne, headroom, static_cast<uint16_t>(std::min<uint32_t>(state.weight, 256)),
                               true, adj);
  engine->SetParamsCroppedImage(&crop, adj);
  engine->SetALSManualCCT(engine->GetEnable(), state.cct);
  eLSCNormalizationType type = kLSCNormNone;
  uint16_t* table = out ? out->normTable : nullptr;
  CLensShading::NormalizeAdjustedProfile(adj, splitPending, static_cast<eLSNormSelect>(normSelectPending), modeOne,
                                         table, &type);
  // Stored before the adaptive engine changes them, so a later frame that reuses the profiles
  // starts from plain ones and the adaptive gains do not pile up.
  generator->SetBaseProfile(*base);
  generator->SetAdjustedProfile(*adj);
  if (engine->Method() == kALSMethodProfiles) {
    uint32_t const ca = out ? out->colour[0] : 0, cb = out ? out->colour[1] : 0;
    engine->ApplyALS2(ca, cb, -1, adj, redRatio, blueRatio, redFlag, blueFlag, false, false);
    engine->ApplyALS2BaseProfile(-1, base, false, false, crop.colSubsample != 0);
  } else {
    engine->UpdateALS(state.cct, adj);
  }
  // The waiting settings are now in the state, but their flags stay raised, so the next ProcessLSC
  // builds profiles once more.
  state.split = splitPending ? 1 : 0;
  state.normSelect = normSelectPending;
  state.alsEnabled = engine->GetEnable();
  ++regenerations;
  if (out) {
    // Packs the tables from the planes, so it has to follow the last change the engine makes to
    // them.
    generator->GetLSConfigsFromProfiles(out);
    out->normType = type;
    out->state = state;
    out->settingCounter = settingCounter;
    out->changed = 1;
    std::memcpy(out->window, &crop.windowX, sizeof out->window);
  }
  TraceEvent(kTraceLSProfileEnd);
  if (!b) return;
  PostMeta(b);
}

void CLSC2::ProcessLSC(sLsConfigMeta const& cfg, sLensShadingMeta const* prev, bool extraZero, bool raw) {
  // 1.
  CBuffer* b = Pool(0) ? Pool(0)->Get(0) : nullptr;
  // A buffer without data or too small for the record goes back to the pool and counts as none.
  if (b && (!b->Data(0) || b->Size(0) < sizeof(sLensShadingMeta))) {
    b->Release(false, false);
    b = nullptr;
  }
  if (!b) {
    PostEmpty();
    return;
  }
  auto* out = static_cast<sLensShadingMeta*>(b->Data(0));
  // 2. Pending settings.
  bool const pendingThisFrame = splitPendingFlag || normSelectPendingFlag;
  // A setting sent since the last build wins; otherwise the state decides, which in raw
  // reprocessing comes from the captured record.
  bool const split = splitPendingFlag ? splitPending : state.split != 0;
  uint32_t const normSelect = normSelectPendingFlag ? normSelectPending : state.normSelect;
  // 3.
  uint32_t const bright = std::min<uint32_t>(cfg.brightness, kMaxBrightness);
  // The gains carry 256 as 1.0, so 512, 256 and 256 give a total of 2.0.
  float const T = static_cast<float>(cfg.gainA) * static_cast<float>(cfg.gainC) * static_cast<float>(cfg.gainB) /
                  (256.0f * 256.0f * 256.0f);
  // An event holds the modulation for three frames: the countdown is 3 on the event's frame, then
  // 2, then 1, and at 0 the weight moves again. A new event starts it over.
  if (cfg.eventFlag == 1)
    holdCountdown = 3;
  else if (holdCountdown)
    --holdCountdown;
  // 4.
  bool const modOn = !split && (modEnable || state.modEnable);
  bool const hold = modSuspended || holdCountdown || state.modSuspended;
  // 5. Weight and the brightness kept for the next frame.
  uint32_t w = state.weight;
  bool adaptiveUpdate = false;
  uint32_t kept = state.keptBrightness, target = bright;
  // The brightness the smoothing starts from: the kept one, or this frame's
  // when the extra data's first word is 0.
  uint32_t const p = extraZero ? bright : state.keptBrightness;
  if (manualModulation) {
    // A manual weight skips smoothing and also the adaptive update, since adaptiveUpdate stays
    // false.
    w = manualWeight;
  } else if (!modOn) {
    w = 256;
  } else {
    adaptiveUpdate = state.alsEnabled != 0;
    if (raw || hold) {
      // Raw frames and held frames keep the weight and brightness of the state, so they neither
      // follow this scene nor disturb the smoothing.
      w = state.weight;
      kept = state.keptBrightness;
    } else {
      // Below a total gain of 16 the target is the highest brightness, so dim readings reduce the
      // shading just when the gain is high too.
      target = T >= 16 ? bright : kMaxBrightness;
      // Held at 256 so that 256 - alpha in the next step cannot wrap.
      uint32_t const alpha = std::min<uint32_t>(modMode == 1 || !hasModTable ? kBuiltInModulation.alpha : modTable.alpha, 256);
      // Moves from p to the target by alpha / 256, rounded: from 110 towards 40 with alpha 128
      // gives 75.
      uint32_t const s = (p * (256 - alpha) + alpha * target + 128) >> 8;
      // Within 4 of the target it snaps to it. Otherwise the rounding could leave small gaps that
      // are never closed: 44 against a target of 40 becomes 40.
      kept = (s > target ? s - target : target - s) > 4 ? s : target;
      w = TableWeight(kept);
      if (hasLuxTable) {
        float const L = LuxTableWeight(cfg.lightLevel);
        // Six tenths of the new lux weight and four tenths of the last: L = 0.5 after 256 gives
        // 76.8 + 102.4 + 0.5, stored as 179. The lux weight can just lower the result, not raise
        // it.
        float const lw = L * 256.0f * 0.6f + static_cast<float>(state.luxWeight) * 0.4f + 0.5f;
        state.luxWeight = lw <= 0 ? 0 : static_cast<uint32_t>(std::min(lw, 65535.0f));
        w = std::min(w, state.luxWeight);
      }
      if (modMode == 1) w = std::min(w, static_cast<uint32_t>(256.0f * GainCeiling(T) + 0.5f));
    }
  }
  w = std::min<uint32_t>(w, 65535);
  // 6.
  if (debugFlags & 0x10) {
    float const ratio = T > 0 ? static_cast<float>(cfg.brightness) / 16.0f / T * 256.0f : 0;
    int const r = static_cast<int>(ratio), t = static_cast<int>(T * 256.0f);
    CLogger::Print("brightness: %8d - %8d(%08x) tg %8d(%08x) p = %8d  c = %8d  i = %8d  m = %8d\n",
                   static_cast<int>(cfg.brightness), r, static_cast<unsigned>(r), t, static_cast<unsigned>(t),
                   static_cast<int>(p), static_cast<int>(target), static_cast<int>(kept),
                   static_cast<int>(w));
  }
  // 7.
  uint32_t cct = state.cct;
  bool apply = false;
  // May change cct and reports whether the shading should follow it. Raw frames keep the colour
  // temperature of their record.
  if (adaptiveUpdate && !raw) apply = engine->UpdateT(&cfg, &cct);
  // 8, 9. Regeneration or reuse.
  bool const changed = prev && (crop.shiftX != prev->base.shiftX || crop.shiftY != prev->base.shiftY);
  // The reuse branch reads prev, so a frame without one has to take the build branch.
  bool const regenerate = w != state.weight || changed || regeneratePending || raw || pendingThisFrame || !prev;
  bool const adaptive = engine->GetEnable();
  // Headroom for the adaptive shading's gains only while it updates this
  // frame (a manual weight or modulation off stops the updates).
  float const headroom = adaptiveUpdate ? 1.1f : 1.0f;
  if (regenerate) {
    splitPendingFlag = false, normSelectPendingFlag = false, regeneratePending = false;
    // Copies 16 bytes from windowX on, so the four window fields must stay next to each other in
    // the crop structure. It comes before the resampling, which reads the window; frames that
    // reuse profiles keep the window these were built with.
    std::memcpy(&crop.windowX, cfg.window, 16);
    generator->GenerateLSParamFESCroppedImage(calib, &crop, modeOne);
    generator->GenerateLSProfile(calib, &crop, false, headroom, 256, false, &out->base);
    // The weight may exceed 256 in the state, but as a strength 256 already means unchanged gains,
    // so it is capped.
    generator->GenerateLSProfile(calib, &crop, modeOne, headroom, static_cast<uint16_t>(std::min<uint32_t>(w, 256)),
                                 true, &out->adjusted);
    eLSCNormalizationType type = kLSCNormNone;
    CLensShading::NormalizeAdjustedProfile(&out->adjusted, split, static_cast<eLSNormSelect>(normSelect), modeOne,
                                           out->normTable, &type);
    out->normType = type;
    ++regenerations;
  } else {
    // The stored copies hold no adaptive gains; the divisors and their type come from prev because
    // the generator does not keep them.
    generator->GetBaseProfile(&out->base);
    generator->GetAdjustedProfile(&out->adjusted);
    out->normType = prev->normType;
    uint32_t const cells = std::min<uint32_t>(uint32_t{prev->adjusted.rows} * prev->adjusted.cols, lsc::kCells);
    std::memcpy(out->normTable, prev->normTable, cells * 2);
  }
  // 10. The state in force.
  state.alsEnabled = adaptive;
  state.cct = cct;
  state.keptBrightness = kept;
  state.weight = w;
  state.modSuspended = modSuspended;
  state.modMode = modMode;
  state.modEnable = modEnable;
  state.split = split;
  state.normSelect = normSelect;
  // A raw frame keeps the engine state taken from its record, since the live engine's state
  // belongs to other frames.
  if (!raw) engine->getALS2state(&state.als2);
  out->state = state;
  // Must come before ApplyAdaptive, so the stored copies stay free of adaptive gains and can be
  // reused.
  generator->SetBaseProfile(out->base);
  generator->SetAdjustedProfile(out->adjusted);
  // 11. The adaptive engine.
  ApplyAdaptive(out, apply, raw, cct);
  // 12.
  generator->GetLSConfigsFromProfiles(out);
  ++settingCounter;
  out->settingCounter = settingCounter;
  out->changed = changed ? 1 : 0;
  std::memcpy(out->window, &crop.windowX, sizeof out->window);
  // Hands the buffer on, so nothing may be written to out after this.
  PostMeta(b);
  settingsTouched = 0;
}

// The lux table's weight at a light level: its first or last node's
// outside them, linear between.
float CLSC2::LuxTableWeight(float lux) const {
  float L;
  uint32_t const n = std::clamp<uint32_t>(luxTable.count, 1, 3);
  // At or below the first level its weight holds, and likewise at or above the last, so the loop
  // just sees levels in between.
  if (lux <= luxTable.level[0]) {
    L = luxTable.weight[0];
  } else if (lux >= luxTable.level[n - 1]) {
    L = luxTable.weight[n - 1];
  } else {
    L = luxTable.weight[n - 1];
    for (uint32_t i = 1; i < n; ++i)
      if (lux <= luxTable.level[i]) {
        float const span = luxTable.level[i] - luxTable.level[i - 1];
        // Two equal levels would divide by zero, so the fraction is 0 there. Between levels 100
        // and 300 with weights 1.0 and 0.5, a lux of 200 gives 0.75.
        float const f = span > 0 ? (lux - luxTable.level[i - 1]) / span : 0;
        L = luxTable.weight[i - 1] + (luxTable.weight[i] - luxTable.weight[i - 1]) * f;
        break;
      }
  }
  return L;
}

// 11. The adaptive engine: the profile method's tables, or the colour
// temperature's when it updated.
void CLSC2::ApplyAdaptive(sLensShadingMeta* out, bool apply, bool raw, uint32_t cct) {
  TraceEvent(kTraceALSBegin);
  // A raw frame uses the method recorded with it, not the one the engine runs now.
  uint32_t const method = raw ? state.als2.method : engine->Method();
  // The profile method works on each frame it is given; the colour-temperature method waits until
  // UpdateT reports a change.
  if (apply || method == kALSMethodProfiles) {
    if (method == kALSMethodProfiles) {
      if (raw) {
        // The recorded index is read as signed, so 0xFFFF becomes -1, the same value the live path
        // passes. No colour ratios go along, because those in hand were measured on other frames.
        int const index = static_cast<int16_t>(state.als2.profile[0]);
        engine->ApplyALS2(0, 0, index, &out->adjusted, nullptr, nullptr, nullptr, nullptr, true, modeOne);
        engine->ApplyALS2BaseProfile(index, &out->base, true, false, crop.colSubsample != 0);
      } else {
        engine->ApplyALS2(out->colour[0], out->colour[1], -1, &out->adjusted, redRatio, blueRatio, redFlag, blueFlag,
                          false, modeOne);
        engine->ApplyALS2BaseProfile(-1, &out->base, false, false, crop.colSubsample != 0);
      }
    } else {
      engine->UpdateALS(cct, &out->adjusted);
    }
  }
  TraceEvent(kTraceALSEnd);
}

// The statistics thumbnail: each cell's colour ratios against the gains in
// force, for the second engine.
void CLSC2::ThumbnailIn(CBuffer** buffers, unsigned long count) {
  // The ratios are of use just to the profile method, so other frames of statistics cost nothing
  // here.
  if (!engine->GetEnable() || engine->Method() != kALSMethodProfiles || count < 2 || !buffers[0] || !buffers[1]) return;
  CBuffer* metaBuf = buffers[1];
  if (!metaBuf->Data(0) || metaBuf->Size(0) < sizeof(sLSCFrameMeta)) return;
  sLSCFrameMeta meta;
  std::memcpy(&meta, metaBuf->Data(0), sizeof meta);
  if (meta.statsUseMode == 5 || meta.statsUseMode == 6) return;
  // The record: in the third buffer at its offset word, or buffer 0.
  uint8_t const* rec = static_cast<uint8_t const*>(buffers[0]->Data(0));
  uint64_t size = buffers[0]->Size(0);
  // 68 bytes are needed to read the offset word at 64. A zero offset keeps the record in buffer 0.
  if (count > 2 && buffers[2] && buffers[2]->Data(0) && buffers[2]->Size(0) >= 68) {
    auto const* third = static_cast<uint8_t const*>(buffers[2]->Data(0));
    uint32_t const off = Rd<uint32_t>(third, 64);
    if (off) {
      if (off >= buffers[2]->Size(0)) {
        LSC_ERR("%s: statistics offset %u past its %u-byte buffer: frame skipped\n", Name(), off, buffers[2]->Size(0));
        return;
      }
      // The size shrinks with the start, so the bounds below are measured from the record, not
      // from the buffer.
      rec = third + off, size = buffers[2]->Size(0) - off;
    }
  } else {
    // Drops stale cache lines before the processor reads what was written to memory.
    buffers[0]->Invalidate();
  }
  if (!rec || size < fes::kEnd) return;
  uint32_t const wh = Rd<uint32_t>(rec, fes::kSize);
  thumbW = static_cast<uint16_t>(wh >> 16), thumbH = static_cast<uint16_t>(wh);
  uint16_t const cellW = Rd<uint16_t>(rec, fes::kCellW), cellH = Rd<uint16_t>(rec, fes::kCellH);
  uint32_t const stride = Rd<uint32_t>(rec, fes::kCellStride);
  uint64_t const address = Rd<uint64_t>(rec, fes::kThumbAddress);
  // An address is turned into an offset from the record's start. One that lies before the record
  // wraps to a huge number, which the test below refuses.
  uint64_t const offset = address ? address - reinterpret_cast<uintptr_t>(rec) : Rd<uint32_t>(rec, fes::kThumbOffset);
  uint32_t const bytes = Rd<uint32_t>(rec, fes::kThumbBytes);
  // The thumbnail must lie inside the record and carry at least four
  // values a cell.
  if (stride < 4 || offset > size || bytes > size - offset) {
    LSC_ERR("%s: statistics thumbnail (stride %u, %u bytes at %llu) outside its %llu-byte record: frame skipped\n",
            Name(), stride, bytes, static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size));
    return;
  }
  if (!engine->prepareThumbnailGainMaps(thumbW, thumbH, cellW, cellH, rec[fes::kShiftX], rec[fes::kShiftY],
                                        Rd<uint32_t>(rec, fes::kScaleX), Rd<uint32_t>(rec, fes::kScaleY)))
    return;
  if (engine->TrackingState() != 3) return;
  // Fills the inverse gain maps read in the loop, so it has to come first.
  engine->getInvThumbMap();
  // The stride counts 16-bit values, so 6144 bytes with a stride of 4 make 768 cells, which is
  // also the most the ratio arrays hold.
  uint32_t const n = std::min<uint32_t>(bytes / 2 / stride, 768);
  uint8_t const* cells = rec + offset;
  float sumR = 0, sumB = 0;
  uint32_t nR = 0, nB = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t const va = Rd<uint16_t>(cells, i * stride * 2), vg = Rd<uint16_t>(cells, i * stride * 2 + 2),
                   vb = Rd<uint16_t>(cells, i * stride * 2 + 4);
    // A second value of 0 counts as 1, so a black cell cannot divide by zero.
    float const g = std::max<float>(1.0f, vg);
    float const ir = engine->InvThumbRed()[i] / 32768.0f, ib = engine->InvThumbBlue()[i] / 32768.0f;
    // A cell whose gain map is 0 gives no ratio.
    redRatio[i] = ir > 0 ? (va / g) / ir : 0;
    blueRatio[i] = ib > 0 ? (vb / g) / ib : 0;
    // Ratios outside 0.6 to 1.5 are left out of the mean, so strongly coloured or empty cells do
    // not pull it.
    if (redRatio[i] > 0.6f && redRatio[i] < 1.5f) sumR += redRatio[i], ++nR;
    if (blueRatio[i] > 0.6f && blueRatio[i] < 1.5f) sumB += blueRatio[i], ++nB;
  }
  // With fewer than 20 usable cells in either colour both means stay from an earlier thumbnail.
  if (nR >= 20 && nB >= 20) meanRed = sumR / static_cast<float>(nR), meanBlue = sumB / static_cast<float>(nB);
  uint32_t consistentR = 0, consistentB = 0;
  // Runs over the whole arrays, not just n cells, so flags from a larger earlier thumbnail are
  // cleared.
  for (uint32_t i = 0; i < 768; ++i) {
    redFlag[i] = i < n && std::fabs(redRatio[i] - meanRed) < 0.1f;
    blueFlag[i] = i < n && std::fabs(blueRatio[i] - meanBlue) < 0.1f;
    consistentR += redFlag[i], consistentB += blueFlag[i];
  }
  // At least 20 cells of each colour must lie within 0.1 of the mean before the engine hears of
  // this thumbnail.
  if (consistentR > 19 && consistentB > 19) engine->ConsistentThumbnail(&meta);
}

void CLSC2::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                            void* extra) {
  // Input 1 brings statistics, input 0 frames. A frame needs shading enabled, a crop and a
  // calibration; otherwise no record is posted for it here.
  if (input == 1) {
    ThumbnailIn(buffers, count);
  } else if (input == 0 && shadingEnabled && cropReceived && calibValid && count >= 1 && buffers[0]) {
    CBuffer* metaBuf = buffers[0];
    if (metaBuf->Data(0) && metaBuf->Size(0) >= sizeof(sLSCFrameMeta)) {
      sLSCFrameMeta meta;
      std::memcpy(&meta, metaBuf->Data(0), sizeof meta);
      // The previous record is optional; if it is absent or too small, ProcessLSC builds new
      // profiles.
      sLensShadingMeta const* prev = nullptr;
      if (count >= 2 && buffers[1] && buffers[1]->Data(0) && buffers[1]->Size(0) >= sizeof(sLensShadingMeta))
        prev = static_cast<sLensShadingMeta const*>(buffers[1]->Data(0));
      // The default of 1 means that a frame without extra data keeps the smoothing running; just
      // an explicit 0 restarts it.
      uint32_t first = 1;
      if (extra && extraLength >= 4) std::memcpy(&first, extra, 4);
      ProcessLSC(ConfigFromMeta(meta), prev, extra && extraLength >= 4 && first == 0, false);
    } else {
      LSC_ERR("%s: frame without its metadata record: not processed\n", Name());
    }
    settingsTouched = 0;
  }
  // The base class gets the buffers in each case, including frames that were not processed.
  CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
}

// Raw reprocessing: optional frame metadata, raw-capture record and previous
// shading record, each a buffer of the caller's. Every sub-record of the
// raw-capture record must lie inside it; C is required.
unsigned int CLSC2::RawReprocess(uint8_t const* a) {
  // Without shading, crop or calibration there is nothing to do, and 0 is returned as for a
  // success.
  if (!shadingEnabled || !cropReceived || !calibValid) return 0;
  auto buffer = [&](uint32_t at) { return reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(Rd<uint64_t>(a, at))); };
  CBuffer* metaBuf = buffer(8);
  CBuffer* rawBuf = buffer(16);
  CBuffer* prevBuf = buffer(24);
  sLsConfigMeta cfg{};
  cfg.gainA = cfg.gainB = cfg.gainC = 256, cfg.brightness = 180, cfg.adaptiveGate = 1, cfg.lightLevel = 1000;
  if (metaBuf && metaBuf->Data(0) && metaBuf->Size(0) >= sizeof(sLSCFrameMeta)) {
    sLSCFrameMeta m;
    std::memcpy(&m, metaBuf->Data(0), sizeof m);
    cfg = ConfigFromMeta(m);
  }
  if (prevBuf && prevBuf->Data(0) && prevBuf->Size(0) >= sizeof(sLensShadingMeta)) {
    // A previous shading record holds the complete state, so it replaces the current one and the
    // raw-capture record is not looked at.
    state = static_cast<sLensShadingMeta const*>(prevBuf->Data(0))->state;
    ProcessLSC(cfg, static_cast<sLensShadingMeta const*>(prevBuf->Data(0)), false, true);
    return 0;
  }
  if (rawBuf) {
    uint8_t const* r = static_cast<uint8_t const*>(rawBuf->Data(0));
    uint64_t const size = r ? rawBuf->Size(0) : 0;
    // The header is read up to the offset word at 36, which ends at byte 40.
    if (size < 40) {
      LSC_ERR("%s: raw-capture record of %llu bytes refused\n", Name(), static_cast<unsigned long long>(size));
      return kAFRefused;
    }
    uint16_t const version = Rd<uint16_t>(r, 0);
    uint32_t const offA = Rd<uint32_t>(r, 28), offB = Rd<uint32_t>(r, 20), offC = Rd<uint32_t>(r, 36);
    // An offset of 0 means no such part. Comparing need with size - off, after off <= size, avoids
    // a sum that could wrap.
    auto inside = [&](uint32_t off, uint64_t need) { return off && off <= size && need <= size - off; };
    // The furthest field each sub-record is read at.
    if (!inside(offC, 348) || (offA && !inside(offA, 5256)) || (offB && !inside(offB, 412))) {
      LSC_ERR("%s: raw-capture record (version %u) refused: a sub-record lies outside its %llu bytes\n", Name(),
              version, static_cast<unsigned long long>(size));
      return kAFRefused;
    }
    uint8_t const* C = r + offC;
    state.alsEnabled = Rd<uint32_t>(C, 60), state.cct = Rd<uint32_t>(C, 64);
    // Fields a record of a lower version does not carry get the start values: modulation on,
    // brightness 110 and weight 256.
    if (version >= 19) {
      state.modEnable = Rd<uint32_t>(C, 76), state.modMode = Rd<uint16_t>(C, 82);
      state.keptBrightness = Rd<uint16_t>(C, 80), state.weight = state.luxWeight = Rd<uint32_t>(C, 84);
      state.modSuspended = version >= 22 ? Rd<uint32_t>(C, 88) : 0;
    } else {
      state.modEnable = 1, state.modMode = 0, state.keptBrightness = 110, state.weight = state.luxWeight = 256;
      state.modSuspended = 0;
    }
    if (version >= 780) {
      state.als2.method = Rd<uint32_t>(C, 272);
      std::memcpy(state.als2.profile, C + 208, 32);
      std::memcpy(state.als2.offset, C + 240, 32);
    } else {
      state.als2.method = kALSMethodPolynomial;
      // 0xFFFF becomes index -1 in ApplyAdaptive, the value the live path passes.
      for (uint16_t& p : state.als2.profile) p = 0xFFFF;
      for (int16_t& o : state.als2.offset) o = 0;
    }
    state.split = version >= 793 && C[178] != 0;
    state.normSelect = version >= 806 ? Rd<uint32_t>(C, 344) : 0;
    // ProcessLSC takes the enable back from the engine into the state, so setting it in the state
    // alone would be lost. The engine keeps this setting afterwards.
    engine->SetEnable(state.alsEnabled != 0, state.als2.method);
    cfg.adaptiveGate = Rd<uint16_t>(C, 4);
    // With both parts present their values replace those from the metadata; otherwise the metadata
    // or the start values stay.
    if (offA && offB) {
      uint8_t const* A = r + offA;
      uint8_t const* B = r + offB;
      cfg.gainA = Rd<uint16_t>(A, 4), cfg.gainB = static_cast<uint16_t>(Rd<uint32_t>(A, 5252)), cfg.gainC = Rd<uint16_t>(A, 8);
      cfg.lightLevel = static_cast<uint16_t>(Rd<uint32_t>(A, 36));
      cfg.brightness = version >= 22 ? Rd<uint32_t>(A, 1696) : 180;
      cfg.carriedByte = B[72], cfg.eventFlag = A[12];
      for (int i = 0; i < 4; ++i) cfg.window[i] = Rd<uint16_t>(B, 404 + 2 * i);
    }
    // With no previous record, ProcessLSC builds the profiles from the state just read.
    ProcessLSC(cfg, nullptr, false, true);
    return 0;
  }
  // With neither record the frame is built from the start values, so it does not depend on the
  // frames processed before it.
  state = sLSCStateBlock{};
  state.modEnable = 1, state.keptBrightness = 110, state.weight = state.luxWeight = 256;
  state.cct = CAdaptiveLS::kDefaultCCT;
  state.als2.method = engine->Method();
  ProcessLSC(cfg, nullptr, false, true);
  return 0;
}
