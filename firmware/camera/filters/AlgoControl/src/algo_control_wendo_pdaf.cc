// The newest generation's phase-detection set-ups of the two raw scalers:
// the phase-detect pixel processor (PDP), configured from the channel's
// phase-detection sensor, the scaler's window in sensor coordinates, the
// lens position and the focus distance; and the pixel-correction unit
// (PDC) with its focus-pixel correction (FPC) and extraction (AFE), whose
// output sizes the flow's DMAs take and whose windows the phase-detection
// filter reads from the frame's record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"
#include "camera/dpc_filter.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/noise_model.h"
#include "camera/pdaf_frame_meta.h"
#include "camera/pdaf_sensor.h"
#include "camera/system_utilities.h"
#include "yomble/rtxc/environment.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

bool Empty(sAlgoRect const& r) { return r.width == 0 || r.height == 0; }

int32_t Held32(int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

// An angle in whole degrees from a gravity component (held to -1..1, so a
// sample a little past unit length gives no NaN).
uint16_t Degrees(float c) {
  float const v = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
  return static_cast<uint16_t>(std::acos(v) * 180.0 / 3.14159 + 0.5);
}

// A lens X or Y in pixels as x 256, truncated; not a number gives 0, the
// 32-bit range holds the rest.
int32_t Lens256(float v) {
  if (!std::isfinite(v)) return 0;
  double const d = static_cast<double>(v) * 256.0;
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(d);
}

// Lens X or Y (x 256) as the PDP input's x 128, saturated.
int16_t LensShift(int32_t v256) {
  if (v256 < -65536) return -32768;
  if (v256 >= 65536) return 32767;
  return static_cast<int16_t>(v256 >> 1);
}

// The defect-pixel filter's settings buffer: its static list (512 words)
// and knob, then the settings record (static count, configuration word,
// ...) at byte 2052, 4,136 bytes in all.
constexpr uint32_t kDPCSettingsAt = 2052, kDPCSettingsBytes = 4136;
constexpr uint32_t kDPCSettingsRecord = kDPCSettingsBytes - kDPCSettingsAt;
// The dynamic defect output's capacity.
constexpr uint32_t kDynamicDefects = 4096;

// A rectangle of the AFE configuration (left, top, right, bottom as u16 at
// `at`) placed at the window's origin.
PDAF::Rect AfeRect(PDAF::ISP::AFE const& afe, size_t at, PDAF::Rect const& window) {
  int32_t const l = static_cast<int32_t>(afe.Half(at)), t = static_cast<int32_t>(afe.Half(at + 2));
  int32_t const r = static_cast<int32_t>(afe.Half(at + 4)), b = static_cast<int32_t>(afe.Half(at + 6));
  if (r <= l || b <= t) return {};
  return {Held32(int64_t{window.x} + l), Held32(int64_t{window.y} + t), r - l, b - t};
}

// The AFE configuration's extraction rectangle and its unrestricted one.
constexpr size_t kAfeExtraction = 384, kAfeUnrestricted = 396;

}  // namespace

bool CAlgoControlWendo::PDAFSensorOf(unsigned long ch, PDAF::Sensor* out) const {
  if (ch >= mChannelCount) return false;
  sAlgoRawSettings const& r = mChDescr[ch].raw;
  static_assert(sizeof(PDAF::Sensor) == sizeof r.pdafSensor, "the command carries the whole sensor record");
  if (!r.pdafSensorSet) return false;
  PDAF::Sensor s;
  std::memcpy(&s, r.pdafSensor, sizeof s);
  if (!s.descr) return false;
  // Only a descriptor of this firmware's table is followed.
  bool known = false;
  for (int32_t id = 0; id < 8 && !known; ++id) known = PDAF::SensorDescr::Get(id) == s.descr;
  if (!known) return false;
  *out = s;
  return true;
}

void CAlgoControlWendo::PDPPatternToHost(PDAF::ISP::PDP const& pdp, PDAF::Sensor const& sensor,
                                         hostmeta::CHostMetaView const& host, int64_t wx, int64_t wy) {
  // The PD-pattern section: a version word, the entry count, then one
  // 24-byte entry per enabled site of the first eight (all the section
  // holds before the PDC's size word at 200), its origin in the scaler's
  // window before the binning map.
  constexpr uint32_t kEntries = 8, kEntryBytes = 24, kFirst = 8;
  static_assert(kFirst + kEntries * kEntryBytes <= 200, "the entries end before the PDC's size word");
  if (!host.Section(hostmeta::kPDPattern)) return;
  uint32_t const flag = sensor.descr->patternKind == 2 || sensor.descr->patternKind == 4 ? 1 : 0;
  uint32_t count = 0;
  for (uint32_t k = 0; k < kEntries; ++k) {
    uint32_t const a = pdp.At(PDAF::ISP::PDP::kSitesA + 4 * k);
    uint32_t const b = pdp.At(PDAF::ISP::PDP::kSitesB + 4 * k);
    uint32_t const c = pdp.At(PDAF::ISP::PDP::kSitesC + 4 * k);
    if (!(a & 1)) continue;
    uint32_t const at = kFirst + kEntryBytes * count++;
    host.Write(hostmeta::kPDPattern, at, flag);
    host.Write(hostmeta::kPDPattern, at + 4, ((a >> 1) & 3) + 1);
    host.Write(hostmeta::kPDPattern, at + 8, static_cast<uint16_t>((b & 0x1FFF) + wx));
    host.Write(hostmeta::kPDPattern, at + 10, static_cast<uint16_t>(((b >> 16) & 0x1FFF) + wy));
    host.Write(hostmeta::kPDPattern, at + 12, static_cast<uint16_t>((a >> 4) & 0xFFF));
    host.Write(hostmeta::kPDPattern, at + 14, static_cast<uint16_t>((a >> 16) & 0x1FFF));
    host.Write(hostmeta::kPDPattern, at + 16, c & 0x7FF);
    host.Write(hostmeta::kPDPattern, at + 20, (c >> 16) & 0x7FF);
  }
  host.Write(hostmeta::kPDPattern, 0, uint32_t{1});
  host.Write(hostmeta::kPDPattern, 4, count);
}

uint32_t CAlgoControlWendo::PDCOverride() const {
  unsigned int v = 0;
  return CEnvironment::instance && CEnvironment::instance->BootArg(5, &v) == 0 ? v : 0;
}

void CAlgoControlWendo::PDPSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  // 1. The frame's windows start empty.
  int32_t windows[2][4] = {};
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdPDPWindow), windows, sizeof windows);
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  if (!w.algoUpdateDue || !raw) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  sAlgoGeneralSettings const& g = mChDescr[ch].general;
  // 2. Wanted: the channel's focus pixels with the processor's switch; a
  // replay whose host focus section says the processor was off keeps it off.
  bool use = g.focusPixelMain && g.focusPixelEnable[0];
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  if (m.mdCaptureType == 5) {
    uint8_t replayed = 0, off = 0;
    if (host.Read(hostmeta::kFrameInfo, 0x49, &replayed) && replayed == 1 && host.Read(hostmeta::kFocus, 0xA1, &off))
      use = use && off == 0;
  }
  HostRefusals(ch, host);
  // 4. This generation's record carries no supplied configuration, so the
  // processor is generated, from the channel's sensor.
  PDAF::Sensor sensor;
  if (!use || !PDAFSensorOf(ch, &sensor)) {
    raw->PDPBypass(0, true);
    raw->PDPBypass(1, true);
    return;
  }
  // The scalers' mapping back to the sensor: the sensor record's read-out
  // origin and binning (both scalers cut the same read-out).
  for (auto& geo : w.pdpGeometry)
    geo = {sensor.x, sensor.y, sensor.binX > 0 ? sensor.binX : 1, sensor.binY > 0 ? sensor.binY : 1};
  // 5. Gravity, in whole degrees per axis.
  uint16_t angle[3] = {};
  bool gravity = false;
  if (CMotionService* motion = CMotionService::instance) {
    _sVector3d v{};
    if (motion->GetGravityByTs(0, &v, true) == 0) {
      gravity = true;
      angle[0] = Degrees(v.x), angle[1] = Degrees(v.y), angle[2] = Degrees(v.z);
    }
  }
  // 6. The lens over the frame's exposure and read-out.
  sMetaData const* record = MetaDataOf(src);
  uint32_t const lensPosition = record ? record->capture.focusPosition : 0;
  int16_t focus = static_cast<int16_t>(lensPosition > 0x7FFF ? 0x7FFF : lensPosition);
  float lx = 0, ly = 0, lx2 = 0, ly2 = 0;
  unsigned const slot = m.mdSensorIndex;
  CLensService* lens = slot < 4 ? CLensService::instance : nullptr;
  if (lens) {
    double const f = IspTimestampFrequency() / 1e6;
    // The lens window of an exposure ending at t: from t less the exposure
    // to t plus the read-out.
    auto window = [f, &m](uint64_t t, uint32_t exposure, uint64_t* start, uint64_t* end) {
      uint64_t const before = static_cast<uint64_t>(f * exposure), after = static_cast<uint64_t>(f * m.mdReadoutTime);
      *start = t > before ? t - before : 0;
      *end = t > UINT64_MAX - after ? UINT64_MAX : t + after;
    };
    // The mean lens X/Y over a window, else the newest sample when the ring
    // holds one, else the centre.
    auto averageXY = [lens, slot](uint64_t start, uint64_t end, float* x, float* y) {
      if (lens->GetAvgXYPos(slot, start, end, *x, *y) == 0) return;
      uint64_t const count = lens->LenXYCount(slot);
      _sLenPositionXY s{};
      if (count && lens->GetLenXYByIndex(slot, count - 1, &s) == 0)
        *x = s.x, *y = s.y;
      else
        *x = *y = 0;
    };
    uint64_t start = 0, end = 0;
    window(m.base.tm.timestamp, m.mdExposureTime, &start, &end);
    float z = 0;
    if (lens->GetAvgZPos(start, end, slot, &z) == 0) focus = static_cast<int16_t>(z + 0.5f);
    averageXY(start, end, &lx, &ly);
    // The second exposure's lens, over its own window from the second
    // focus section's time stamp.
    uint64_t t2 = 0;
    if (m.mdSecondExposurePresent && m.mdSecondExposureTime && host.Read(hostmeta::kSecondFocus, 4, &t2)) {
      window(t2, m.mdSecondExposureTime, &start, &end);
      averageXY(start, end, &lx2, &ly2);
    }
  }
  if (m.mdLensXYMode == 1) lx = lx2, ly = ly2;
  // 7. The focus distance from the sensor's focus-distance model of the
  // lens's run mode.
  int16_t distance = 0;
  uint16_t model = 0;
  if (gravity && lens) {
    uint32_t const mode = lens->GetApsRunMode(slot);
    if (mode == 3 || mode == 5 || mode == 8) {
      model = 0xFFFF;
    } else {
      model = mode == 6 || mode == 7 ? 2 : mode == 1 ? 1 : 0;
      distance = sensor.descr->focusDistance[model].PositionToDistance(static_cast<int16_t>(angle[2]), focus);
    }
  }
  // 8. The host's focus section: a frame that carries stored values (a
  // replay, or the frame information's u32 at 0x288 equal to 2) takes the
  // lens X/Y and distance from it; any other frame records them there.
  uint32_t storedKind = 0;
  host.Read(hostmeta::kFrameInfo, 0x288, &storedKind);
  bool const stored = m.mdCaptureType == 5 || storedKind == 2;
  if (host.Section(hostmeta::kFocus)) {
    if (stored) {
      // The second exposure's stored X/Y when the frame takes them.
      float sx = 0, sy = 0;
      uint16_t sd = 0;
      bool const second = m.mdLensXYMode == 1 && host.Section(hostmeta::kSecondFocus);
      uint32_t const word = second ? hostmeta::kSecondFocus : hostmeta::kFocus;
      uint32_t const at = second ? 0x1C : 0x12C;
      if (host.Read(word, at, &sx) && host.Read(word, at + 4, &sy)) lx = sx, ly = sy;
      if (host.Read(hostmeta::kFocus, 0x134, &sd)) distance = static_cast<int16_t>(sd);
    } else {
      for (unsigned k = 0; k < 3; ++k) host.Write(hostmeta::kFocus, 0x124 + 2 * k, angle[k]);
      host.Write(hostmeta::kFocus, 0x12A, focus);
      host.Write(hostmeta::kFocus, 0x12C, lx);
      host.Write(hostmeta::kFocus, 0x130, ly);
      host.Write(hostmeta::kFocus, 0x134, static_cast<uint16_t>(distance));
      host.Write(hostmeta::kFocus, 0x136, model);
      if (host.Section(hostmeta::kSecondFocus)) {
        host.Write(hostmeta::kSecondFocus, 0x1C, lx2);
        host.Write(hostmeta::kSecondFocus, 0x20, ly2);
      }
    }
  }
  HostRefusals(ch, host);
  // 9. The lens shift of the frame (a stored value that is no number, or
  // past the 32-bit range x 256, is held).
  int32_t const x256 = Lens256(lx), y256 = Lens256(ly);
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdLensX256), &x256, sizeof x256);
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdLensY256), &y256, sizeof y256);
  // 10. Each scaler's window in sensor coordinates, and its processor.
  bool const still = FrameKind(x) == 2;
  for (unsigned i = 0; i < 2; ++i) {
    sAlgoRect const& s = w.rawScalerWindow[i];
    if (Empty(s)) {
      raw->PDPBypass(i, true);
      continue;
    }
    int64_t wx = s.x, wy = s.y;
    if (!still) {
      wx += int64_t{m.mdCropX} + m.mdCropAdjustX;
      wy += int64_t{m.mdCropY} + m.mdCropAdjustY;
    }
    auto const& geo = w.pdpGeometry[i];
    int32_t const win[4] = {Held32(geo.ox + geo.bx * (int64_t{m.mdActiveX} + wx)),
                            Held32(geo.oy + geo.by * (int64_t{m.mdActiveY} + wy)), Held32(int64_t{geo.bx} * s.width),
                            Held32(int64_t{geo.by} * s.height)};
    std::memcpy(windows[i], win, sizeof win);
    PDAF::ISP::PDP::Input in{};
    in.crop = {win[0], win[1], win[2], win[3]};
    in.binX = geo.bx, in.binY = geo.by;
    in.phaseWeights = 0;
    in.blackLevel = static_cast<int16_t>(m.mdBlackPedestal);
    in.oisShiftX = LensShift(x256), in.oisShiftY = LensShift(y256);
    in.distance = distance;
    in.enable = 1, in.forceBinned = 0, in.distanceCorrection = 1, in.oisCorrection = 1;
    w.pdpConfig[i].Gen(sensor, in);
    raw->PDPSetParams(i, w.pdpConfig[i], 0, 0);
    raw->PDPBypass(i, false);
    if (i == 0) PDPPatternToHost(w.pdpConfig[0], sensor, host, wx, wy);
  }
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdPDPWindow), windows, sizeof windows);
}

void CAlgoControlWendo::PDCSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  // The filter's windows go into the frame's record only for a frame whose
  // scalers have PDP windows (the phase-detection post takes them only
  // then); another frame's record is left as the capture made it.
  bool const measured =
      (m.mdPDPWindow[0][2] > 0 && m.mdPDPWindow[0][3] > 0) || (m.mdPDPWindow[1][2] > 0 && m.mdPDPWindow[1][3] > 0);
  sMetaData* const record = measured ? MetaDataOf(src) : nullptr;
  PDAF::FrameMeta* const view = record ? PDAF::FrameMetaIn(record, sizeof *record) : nullptr;
  PDAF::FrameMeta v{};
  if (view) std::memcpy(&v, view, sizeof v);
  for (unsigned i = 0; i < 2; ++i) v.fpcWindow[i] = v.afeWindow[i] = v.afeExtra[i] = {};
  std::memset(w.pdcOutputSize, 0, sizeof w.pdcOutputSize);
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  if (raw) PDCDefects(ch, w, raw, m, x, host);
  unsigned const generated = raw ? PDCProgramme(ch, w, raw, m, FrameKind(x), v, host) : 0;
  if (raw && w.algoUpdateDue) PDCHostCopy(w, host, generated);
  HostRefusals(ch, host);
  // The flow's transfer sizes (FPC of scalers 0 and 1, then their AFE) and
  // the raw scalers' FPC and AFE DMAs.
  w.pdcOut[0] = w.pdcOutputSize[0][0], w.pdcOut[1] = w.pdcOutputSize[1][0];
  w.pdcOut[2] = w.pdcOutputSize[0][1], w.pdcOut[3] = w.pdcOutputSize[1][1];
  w.dmaEnable[2] = w.pdcOutputValid[0][0] && w.pdcOut[0];
  w.dmaEnable[3] = w.pdcOutputValid[0][1] && w.pdcOut[2];
  w.dmaEnable[6] = w.pdcOutputValid[1][0] && w.pdcOut[1];
  w.dmaEnable[7] = w.pdcOutputValid[1][1] && w.pdcOut[3];
  if (view) {
    std::memcpy(view, &v, sizeof v);
    src->WriteBack();
  }
}

CDPCVelmorPluv* CAlgoControlWendo::DefectFilter(unsigned long ch) const {
  return ch < CDPCVelmor::kChannels ? CDPCVelmorPluv::inst[ch] : nullptr;
}

void CAlgoControlWendo::PDCDefectsRebuilt(unsigned long ch, sAlgoWendoCh const& w, IAlgoRawDriver* raw,
                                          sAlgoFrameMetaWendo const& m, hostmeta::CHostMetaView const* stored,
                                          uint32_t staticCount) {
  CDPCVelmorPluv* const filter = DefectFilter(ch);
  if (!filter) return;
  // The calls' inputs: the frame's metadata, or for a replayed frame the
  // values its stored sections keep (a section the block cannot hold
  // reads as 0). Neither the metadata nor the stored sections carry a
  // live flag (the computation takes none), a frame lux (0) or a gain
  // divisor (the stored gain 3 goes to the coefficients cut to 16 bits,
  // as with a divisor of 256).
  sDPCThresholdInputs t;
  sDPCCoefficientInputs c;
  t.captureFlag = c.captureFlag = m.mdCaptureFlag0 || m.mdCaptureFlag1;
  t.extraA = m.mdNRFlag != 0, t.extraB = false;
  t.processingLevel = m.mdProcessingLevel;
  c.firstPixel = m.mdFirstPixel;
  if (!stored) {
    t.sensorId = c.sensorId = m.mdSensorId;
    t.gain1 = c.gain1 = m.mdGainA, t.gain2 = c.gain2 = m.mdGainB;
    t.gain3 = c.gain3 = m.mdIspGain;
    t.ispGain = m.mdRangeGain;
    t.exposureTime = c.exposureTime = m.mdExposureTime;
    t.processingGain = m.mdProcessingGain;
    for (int k = 0; k < 4; ++k) c.channelGains[k] = m.mdChannelGains[k];
  } else {
    uint32_t lux = 0;
    uint16_t red = 0, green = 0, blue = 0;
    stored->Read(hostmeta::kFrameInfo, 0, &t.sensorId);
    stored->Read(hostmeta::kExposure, 4, &t.gain1);
    stored->Read(hostmeta::kExposure, 8, &t.gain2);
    stored->Read(hostmeta::kExposure, 0x1484, &t.gain3);
    stored->Read(hostmeta::kFocus, 0xD8, &t.ispGain);
    stored->Read(hostmeta::kExposure, 0, &t.exposureTime);
    stored->Read(hostmeta::kExposure, 0x24, &lux);
    stored->Read(hostmeta::kFrameInfo, 0x182, &t.processingGain);
    stored->Read(hostmeta::kFocus, 0x7A, &red);
    stored->Read(hostmeta::kFocus, 0x7C, &green);
    stored->Read(hostmeta::kFocus, 0x7E, &blue);
    t.lux = c.lux = static_cast<uint16_t>(lux);
    c.sensorId = t.sensorId, c.gain1 = t.gain1, c.gain2 = t.gain2, c.exposureTime = t.exposureTime;
    c.gain3 = static_cast<uint16_t>(t.gain3);
    c.channelGains[0] = red, c.channelGains[1] = c.channelGains[2] = green, c.channelGains[3] = blue;
  }
  sRawProcDPCPluvSettings s{};
  filter->Gain2ThresholdsPluv(t, &s);
  filter->SetCorrectionCoefficientsPluv(c, &s);
  s.staticCount = staticCount;
  // 3. The configuration word, then the record on the scalers in use.
  filter->SetConfigurationPluv(&s);
  for (unsigned i = 0; i < (w.dualRscl ? 2u : 1u); ++i) {
    raw->DPCConfigSettings(i, reinterpret_cast<uint8_t const*>(&s), sizeof s);
    raw->DPCConfig(i, s.control);
  }
}

void CAlgoControlWendo::PDCDefects(unsigned long ch, sAlgoWendoCh& w, IAlgoRawDriver* raw,
                                   sAlgoFrameMetaWendo const& m, sFrameExtraInfo const* x,
                                   hostmeta::CHostMetaView const& host) {
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoRawSettings const& r = d.raw;
  uint8_t const kind = FrameKind(x);
  bool const dpc = r.dpcEnable != 0;
  unsigned const scalers = w.dualRscl ? 2 : 1;
  // 1. The defect outputs start unmarked.
  for (unsigned i = 0; i < 2; ++i) w.staticDefectValid[i] = w.dynamicDefectValid[i] = 0;
  // 2. The unit's bypass, by case.
  if (m.mdCaptureType == 5) {
    // A replayed frame: the unit as the stored frame had it (off when its
    // frame information says so and its focus section marks it), its
    // settings rebuilt from the stored values when the focus section
    // says the correction ran.
    uint8_t storedOff = 0, marked = 0, ran = 0;
    host.Read(hostmeta::kFrameInfo, 0x49, &storedOff);
    host.Read(hostmeta::kFocus, 0x47, &marked);
    host.Read(hostmeta::kFocus, 0x3F, &ran);
    if (storedOff == 1 && marked) {
      for (unsigned i = 0; i < scalers; ++i) raw->PDCBypass(i, true);
    } else {
      for (unsigned i = 0; i < scalers; ++i) raw->PDCBypass(i, !ran);
      if (ran) PDCDefectsRebuilt(ch, w, raw, m, &host, 0);
    }
  } else if (kind == 3) {
    // The frame's own settings from its metadata. No selection of a static
    // table reaches the frame's metadata, so the frame keeps the current
    // one, whose entry count the settings take.
    for (unsigned i = 0; i < scalers; ++i) raw->PDCBypass(i, false);
    PDCDefectsRebuilt(ch, w, raw, m, nullptr, w.staticDefectCurrent.count);
  } else {
    for (unsigned i = 0; i < scalers; ++i) raw->PDCBypass(i, !dpc);
  }
  // 4. Unless the frame is of kind 3 (which keeps the current table).
  if (kind != 3) {
    // The channel's first static table for the frame.
    uint32_t const size = r.dpcStaticSize[0] <= kAlgoDPCStaticCapacity ? r.dpcStaticSize[0] : 0;
    w.staticDefectCurrent = {size ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r.dpcStatic[0])) : 0, size / 4};
    if (dpc && d.heldDPC) {
      // The defect-pixel filter's newest settings on the scalers in use; a
      // buffer too short to hold them programs nothing.
      auto const* data = static_cast<uint8_t const*>(d.heldDPC->Data(0));
      if (data && d.heldDPC->Size(0) >= kDPCSettingsBytes) {
        uint8_t const* record = data + kDPCSettingsAt;
        uint32_t control;
        std::memcpy(&control, record + 4, sizeof control);
        for (unsigned i = 0; i < scalers; ++i) {
          raw->DPCConfigSettings(i, record, kDPCSettingsRecord);
          raw->DPCConfig(i, control);
        }
        // Without bit 1 the static table is not used.
        if (!(control & 2)) w.staticDefectCurrent = {0, 0};
      }
    }
    if (dpc) {
      bool const ready = DecimationSlotReady(19, m.base.tm.frame, w.decimationStep, true) && kind != 2;
      raw->DynamicDPCOutputConfig(0, true, kDynamicDefects);
      w.dynamicDefectValid[0] = ready;
      w.dynamicDefectValid[1] = ready && w.dualRscl;
      w.dynamicDefectCapacity = kDynamicDefects;
    }
  }
  // 5. The scalers' static defect lists, for every frame with the
  // correction on (a frame of kind 3 takes the current table whole).
  if (dpc) PrepareStaticDPCBuffer(ch, m, x);
}

unsigned CAlgoControlWendo::PDCProgramme(unsigned long ch, sAlgoWendoCh& w, IAlgoRawDriver* raw,
                                         sAlgoFrameMetaWendo const& m, uint8_t kind, PDAF::FrameMeta& v,
                                         hostmeta::CHostMetaView const& host) {
  unsigned generated = 0;
  sAlgoGeneralSettings const& g = mChDescr[ch].general;
  PDAF::Sensor sensor;
  bool const present = PDAFSensorOf(ch, &sensor);
  // 6. Whether the optional parts may run this frame: an unbinned sensor
  // record and the decimation's phase-detection slot.
  bool const unitBypassed = raw->IsPDCBypass();
  // The focus statistics' own decimation gates them on slot 10, else slot
  // 24 does.
  uint32_t const gate = m.mdAFDecimationFlag ? 10 : 24;
  bool const ready = present && w.pdpGeometry[0].bx == 1 && w.pdpGeometry[0].by == 1 &&
                     DecimationSlotReady(gate, m.base.tm.frame, w.decimationStep, true) && kind != 2 && kind != 3;
  // 7. (The outputs and the frame's windows start empty.)
  bool const pdpOff = raw->IsPDPBypass(0);
  bool const override = PDCOverride() != 0;
  if (w.algoUpdateDue) {
    // 8. The focus-pixel parts wanted.
    bool const base = present && !pdpOff;
    bool const fpc = base && g.focusPixelEnable[1];
    bool const fpx = base && g.focusPixelEnable[2];
    if (!fpc && !fpx) {
      for (unsigned i = 0; i < 2; ++i) {
        w.pdcConfig[i].GenBypass();
        raw->PDCSetConfigFP(i, w.pdcConfig[i]);
      }
    } else {
      // 9. Each scaler's unit over its PDP window.
      PDAF::ISP::PDC::Input in{};
      in.binX = w.pdpGeometry[0].bx, in.binY = w.pdpGeometry[0].by;
      in.bayerPhase = m.mdFirstPixel;
      // The light level, the two sensor gains and the gain ratio from the
      // host's exposure section when the frame has one (else 1000 lux and
      // unit gains). No gain divisor reaches the frame's metadata: the
      // ratio is the section's gain cut to 16 bits (a divisor of 256).
      uint32_t lux = 1000, ratio = 0x1000;
      uint16_t gain1 = 0x1000, gain2 = 0x1000;
      if (host.Section(hostmeta::kExposure)) {
        host.Read(hostmeta::kExposure, 0x24, &lux);
        host.Read(hostmeta::kExposure, 4, &gain1);
        host.Read(hostmeta::kExposure, 8, &gain2);
        if (host.Read(hostmeta::kExposure, 0x1484, &ratio)) ratio &= 0xFFFF;
      }
      in.frameLevel = lux;
      // The noise coefficients: the sensor slot's noise model where it
      // gives a value, else the defaults.
      in.noiseA = 0x40000, in.noiseB = 0x20000, in.noiseGain = 0x2000;
      if (CNoiseModel const* nm = m.mdSensorIndex < 4 ? CNoiseModel::instance : nullptr)
        if (CNoiseModel::sSlot const* s = nm->SensorNoiseModelGet(m.mdSensorIndex)) {
          if (s->modelA.k) in.noiseA = s->modelA.k;
          if (s->modelA.r8) in.noiseB = s->modelA.r8;
          if (s->modelA.r1) in.noiseGain = s->modelA.r1;
        }
      in.gain1 = gain1, in.gain2 = gain2;
      in.gain3 = ratio;
      in.blackLevel = m.mdBlackPedestal;
      in.noiseStep = static_cast<uint16_t>(m.mdRangeGain * 16u);
      // The frame's white-balance gains (the raw block's applied gains
      // are written later in the frame, by the white-balance set-up).
      in.wbFirst = m.mdAWBGains[0];
      in.wbGreen = static_cast<uint16_t>((uint32_t{m.mdAWBGains[1]} + m.mdAWBGains[2]) / 2);
      in.wbSecond = m.mdAWBGains[3];
      in.fpxCorrection = fpx;
      in.fpcOption = fpc;
      uint8_t const siteList = fpc && (ready ? g.focusPixelEnable[3] : w.fpcFallback) && !override;
      uint8_t const second = fpc && ready && g.focusPixelEnable[4] && !override;
      uint8_t const size = fpc && ready && g.focusPixelEnable[5] && !override;
      in.afeOn = 1;
      PDAF::Rect const w0{m.mdPDPWindow[0][0], m.mdPDPWindow[0][1], m.mdPDPWindow[0][2], m.mdPDPWindow[0][3]};
      for (unsigned i = 0; i < 2; ++i) {
        PDAF::Rect const win{m.mdPDPWindow[i][0], m.mdPDPWindow[i][1], m.mdPDPWindow[i][2], m.mdPDPWindow[i][3]};
        if (win.width <= 0 || win.height <= 0) {
          w.pdcConfig[i].GenBypass();
          raw->PDCSetConfigFP(i, w.pdcConfig[i]);
          continue;
        }
        in.fpcSiteList = siteList, in.afeSecondWindow = second, in.afeBufferSize = size;
        if (i == 1) {
          // The second scaler's optional parts only for a window that
          // continues the first's rows to its right.
          int64_t const right0 = int64_t{w0.x} + w0.width, right1 = int64_t{win.x} + win.width;
          bool const inside = win.x >= w0.x && right1 <= right0;
          if (!(win.y == w0.y && win.height == w0.height && win.x < right0 && !inside))
            in.fpcSiteList = in.afeSecondWindow = in.afeBufferSize = 0;
        }
        in.crop = win;
        PDAF::ISP::PDC& c = w.pdcConfig[i];
        c.Gen(sensor, in);
        generated |= 1u << i;
        raw->PDCSetFP(i, c);
        if (unitBypassed) raw->DPCDisable(i);
        raw->PDCBypass(i, false);
        w.pdcOutputSize[i][0] = c.fpc.At(PDAF::ISP::FPC::kPixelCount);
        w.pdcOutputSize[i][1] = c.afe.At(PDAF::ISP::AFE::kSize);
        // The filter's windows: the FPC data over the whole PDP window, the
        // AFE data over its extraction window, and the AFE's unrestricted
        // window as the frame's measured area.
        if (w.pdcOutputSize[i][0]) v.fpcWindow[i] = win;
        if (w.pdcOutputSize[i][1]) {
          v.afeWindow[i] = AfeRect(c.afe, kAfeExtraction, win);
        }
        v.afeExtra[i] = AfeRect(c.afe, kAfeUnrestricted, win);
      }
    }
    // 10. What the flow writes: each output with a size.
    for (unsigned i = 0; i < 2; ++i)
      for (unsigned k = 0; k < 2; ++k) w.pdcOutputValid[i][k] = w.pdcOutputSize[i][k] != 0;
  }
  return generated;
}

void CAlgoControlWendo::PDCHostCopy(sAlgoWendoCh const& w, hostmeta::CHostMetaView const& host, unsigned generated) {
  // Scaler 0's first output size in the PD-pattern section.
  if (generated & 1u) host.Write(hostmeta::kPDPattern, 200, w.pdcOutputSize[0][0]);
  // The PD-configuration section: per scaler a record of 16,928 bytes (the
  // view has checked that both fit): the PDP configuration at 0, the PDC
  // configuration at 0x2000, the two outputs' descriptors at 0x4000 and
  // 0x4110. An output is described when its size, rounded up to 8, fits
  // what is left of the data budget the four outputs share; its data lie at
  // the running sum of the sizes placed before it.
  constexpr uint32_t kRecord = 16928, kPDC = 0x2000, kDescr[2] = {0x4000, 0x4110}, kDescrBytes = 0x110;
  constexpr uint32_t kBlockBytes = 264;
  static_assert(2 * kRecord == hostmeta::MinimumSize(hostmeta::kPDConfig), "the section holds both records");
  static_assert(sizeof(PDAF::ISP::PDP) <= kPDC && kPDC + sizeof(PDAF::ISP::PDC) <= kDescr[0], "the copies fit");
  uint8_t* const section = host.Section(hostmeta::kPDConfig);
  if (!section) return;
  uint64_t budget = 10000032, placed = 0;
  for (unsigned i = 0; i < 2; ++i) {
    uint8_t* const r = section + i * kRecord;
    std::memset(r, 0, kRecord);
    std::memcpy(r, &w.pdpConfig[i], sizeof w.pdpConfig[i]);
    std::memcpy(r + kPDC, &w.pdcConfig[i], sizeof w.pdcConfig[i]);
    // Each output's geometry block of its configuration: the FPC's pixel
    // list header, patterns and crop; the AFE's extraction description.
    uint8_t const* const blocks[2] = {
        reinterpret_cast<uint8_t const*>(&w.pdcConfig[i].fpc) + 572,
        reinterpret_cast<uint8_t const*>(&w.pdcConfig[i].afe) + PDAF::ISP::AFE::kExtraction};
    for (unsigned k = 0; k < 2; ++k) {
      uint32_t const size = w.pdcOutputSize[i][k];
      uint64_t const rounded = (uint64_t{size} + 7) & ~uint64_t{7};
      if (!size || rounded > budget) continue;
      uint8_t* const d = r + kDescr[k];
      uint32_t const at = static_cast<uint32_t>(placed);
      std::memcpy(d, &at, 4);
      std::memcpy(d + 4, &size, 4);
      std::memcpy(d + 8, blocks[k], kBlockBytes);
      static_assert(8 + kBlockBytes == kDescrBytes, "a descriptor is its offset, size and block");
      placed += rounded;
      budget -= rounded;
    }
  }
}
