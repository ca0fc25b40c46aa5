// The distortion driver's calibration intake: records by version, the
// lens's focal length and pixel size, its centres in pixels, its output
// size, the pose from a one- or two-slot extrinsic record.
#include "camera/dist_drv.h"

#include <cstring>

#include "yomble/logger.h"

namespace {

constexpr char kFile[] = "CDistDrv";

double DoubleAt(uint8_t const* p, size_t at) {
  double v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
float SingleAt(uint8_t const* p, size_t at) {
  float v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
uint16_t U16At(uint8_t const* p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
uint32_t U32At(uint8_t const* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

bool KnownDistortion(uint32_t v) { return (v >= 0xC301 && v <= 0xC306) || v == 0xC401; }

}  // namespace

void CDistDrv::ImageSizeSet(uint32_t lens, uint32_t width, uint32_t height) {
  if (lens >= kLenses) return;
  mLens[lens].imageWidth = width;
  mLens[lens].imageHeight = height;
}

void CDistDrv::Initialise(uint32_t lens, Lens& l, sDistortionCalData const& d) const {
  auto const* r = reinterpret_cast<uint8_t const*>(&d);
  if (d.version == 0xC306) {
    l.efl = DoubleAt(r, 4);
    l.radius = DoubleAt(r, 12);
    l.pixelSizeUm = DoubleAt(r, 428);
  } else if (d.version == 0xC401) {
    l.efl = SingleAt(r, 12);
    l.radius = SingleAt(r, 16);
    l.pixelSizeUm = DoubleAt(r, 1716);
  } else {
    l.efl = DoubleAt(r, 20);
    l.radius = DoubleAt(r, 28);
    l.pixelSizeUm = DoubleAt(r, 1716);
  }
  for (int k = 0; k < 8; ++k) l.coefOffset[k] = l.coefSlope[k] = 0;
  for (size_t k = 0; k < 8; ++k) {
    if (d.version == 0xC306) {
      l.coefOffset[k] = DoubleAt(r, 0x34 + 8 * k);
      l.coefSlope[k] = DoubleAt(r, 0x74 + 8 * k);
    } else if (d.version == 0xC401) {
      l.coefOffset[k] = SingleAt(r, 0x24 + 4 * k);
      l.coefSlope[k] = SingleAt(r, 0x44 + 4 * k);
    } else if (k > 0) {  // coefficients 1 to 7; 0 stays 0
      l.coefOffset[k] = DoubleAt(r, 0x124 + 8 * (k - 1));
      l.coefSlope[k] = DoubleAt(r, 0x164 + 8 * (k - 1));
    }
  }
  l.calibratedFlat = d.version >= 0xC303 && r[0x6CC] == 1;
  for (size_t pair = 0; pair < 2; ++pair)
    for (size_t k = 0; k < 3; ++k) l.cropWindow[pair][k] = U16At(r, 0x6CE + 2 * pair + 4 * k);
  l.usingDefaults = !(l.pixelSizeUm > 0.0);
  if (l.usingDefaults) {
    CLogger::Print("BAD NVM data for pixSize_um field, USING DEFAULTS\n");
    // Lens 0's default pitch is 1.0 um; lens 1's (and the third camera's,
    // which stands in for it) 1.4 um.
    l.pixelSizeUm = lens == 0 ? 1.0 : 1.4;
  }
}

void CDistDrv::Centres(Lens& l, uint8_t const* r) const {
  double mm[4];
  if (l.version == 0xC306) {
    mm[0] = DoubleAt(r, 20), mm[1] = DoubleAt(r, 28), mm[2] = DoubleAt(r, 36), mm[3] = DoubleAt(r, 44);
  } else if (l.version == 0xC401) {
    for (int k = 0; k < 4; ++k) mm[k] = SingleAt(r, 20 + 4 * static_cast<size_t>(k));
  } else {
    for (int k = 0; k < 4; ++k) mm[k] = DoubleAt(r, 36 + 8 * static_cast<size_t>(k));
  }
  for (int k = 0; k < 4; ++k) l.centreMm[k] = mm[k];
  double const pitchMm = l.pixelSizeUm / 1000.0;  // > 0: defaults replace a zero
  double const half[2] = {l.imageWidth / 2.0, l.imageHeight / 2.0};
  for (int k = 0; k < 2; ++k) {
    l.opticalCentre[k] = mm[k] / pitchMm + half[k];
    l.distortionCentre[k] = mm[2 + k] / pitchMm + half[k];
  }
}

void CDistDrv::OutputSize(Lens& l, uint8_t const* r) const {
  size_t const e = mConfigIndex == 1 ? 2 : 0;
  uint16_t const width = U16At(r, 1742 + e), h4x3 = U16At(r, 1746 + e), h16x9 = U16At(r, 1750 + e);
  if (width && h4x3 && h16x9) {
    bool const wide = l.imageHeight && static_cast<double>(l.imageWidth) / l.imageHeight > 1.4;
    l.outputWidth = width;
    l.outputHeight = wide ? h16x9 : h4x3;
  } else {
    l.outputWidth = static_cast<uint16_t>(l.imageWidth);
    l.outputHeight = static_cast<uint16_t>(l.imageHeight);
  }
}

void CDistDrv::Extrinsic(uint32_t lens, Lens& l, sExtBaseCalData const& e) const {
  auto const* r = reinterpret_cast<uint8_t const*>(&e);
  l.extrinsicVersion = e.version;
  l.extrinsicValid = false;
  l.poseWord = 0;
  switch (e.version) {
    case 0x9010:
    case 0x9020:
    case 0x6550:
    case 0xC300:
      for (int k = 0; k < 6; ++k) l.pose[k] = DoubleAt(r, 4 + 8 * static_cast<size_t>(k));
      if (e.version == 0xC300) l.poseWord = U32At(r, 108);
      l.extrinsicValid = true;
      return;
    case 0xC400:
      for (int k = 0; k < 6; ++k) l.pose[k] = SingleAt(r, 4 + 4 * static_cast<size_t>(k));
      l.extrinsicValid = true;
      return;
    default: {
      // Two slots interleaved: slot s at 4 + 8s, fields 16 bytes apart.
      uint32_t const slot = lens == 2 ? 1 : mConfigIndex <= 1 ? mConfigIndex : 0;
      if (r[100 + slot] == 0) {
        if (DbgLevelGet() >= kDbgLevelWarning)
          CLogger::Error("WRN: ", kFile, __LINE__, "%s: %s: Extrinsic missing from lens %u calibration", Name(),
                         "SetCalibrationData", lens);
        return;
      }
      for (int k = 0; k < 6; ++k) l.pose[k] = DoubleAt(r, 4 + 8 * slot + 16 * static_cast<size_t>(k));
      l.extrinsicValid = true;
      return;
    }
  }
}

uint32_t CDistDrv::SetCalibrationData(uint32_t lens, sDistortionCalData const* distortion,
                                      sExtBaseCalData const* extrinsic) {
  if (lens >= kLenses) {
    if (DbgLevelGet() >= kDbgLevelWarning)
      CLogger::Error("WRN: ", kFile, __LINE__, "%s: ERROR - unsupported lens type!\n", Name());
    return 1;
  }
  Lens& l = mLens[lens];
  // The extrinsic record is taken first: the pair's pose does not wait for
  // a distortion record the driver reads.
  if (extrinsic) {
    Extrinsic(lens, l, *extrinsic);
    ExtrinsicIntake(l);
  }
  if (!distortion) {
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", kFile, __LINE__, "%s: %s: Invalid NULL distorition calibration param", Name(),
                     "SetCalibrationData");
    return 1;
  }
  if (!KnownDistortion(distortion->version)) {
    if (DbgLevelGet() >= kDbgLevelWarning)
      CLogger::Error("WRN: ", kFile, __LINE__, "NVM Distortion data version unsupported - %x please fix it!!!",
                     distortion->version);
    return 1;
  }
  l.version = distortion->version;
  l.calibrated = true;
  Initialise(lens, l, *distortion);
  auto const* r = reinterpret_cast<uint8_t const*>(distortion);
  Centres(l, r);
  OutputSize(l, r);
  if (!extrinsic) l.extrinsicValid = false;
  PairIntake(lens);
  return 0;
}

uint32_t CDistDrv::GetDistortionStatic(uint32_t lens, double out[kStaticCount]) const {
  char const* const fn = "GetDistortionStatic";
  if (!out || lens >= kLenses) {
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", kFile, __LINE__, out ? "%s: %s: Unsupported lens type!" : "%s: %s: NULL input!", Name(),
                     fn);
    return 1;
  }
  Lens const& l = mLens[lens];
  for (size_t k = 0; k < kStaticCount; ++k) out[k] = 0.0;
  out[0] = l.version, out[1] = l.efl, out[2] = l.pixelSizeUm, out[3] = l.radius;
  out[4] = l.opticalCentre[0], out[5] = l.opticalCentre[1];
  out[6] = l.distortionCentre[0], out[7] = l.distortionCentre[1];
  out[8] = l.outputWidth, out[9] = l.outputHeight;
  for (int k = 0; k < 6; ++k) out[10 + k] = l.pose[k];
  out[16] = l.extrinsicValid ? 1.0 : 0.0;
  // Values without a distortion calibration are no answer.
  if (!(mFlags & (1u << 1 | 1u << 2))) {
    if (DbgLevelGet() >= kDbgLevelWarning)
      CLogger::Error("WRN: ", kFile, __LINE__, "%s: %s: None of pair calibration data set %#x!", Name(), fn,
                     unsigned{mFlags});
    return 1;
  }
  if (!l.calibrated) {
    if (DbgLevelGet() >= kDbgLevelWarning)
      CLogger::Error("WRN: ", kFile, __LINE__, "%s: %s: Lens %u cal data not set %#x!", Name(), fn, lens,
                     unsigned{mFlags});
    return 1;
  }
  return 0;
}

unsigned long CDistDrv::SpecialFn(unsigned long long command, unsigned long long sub, unsigned long long a,
                                  unsigned long long b) {
  if (command == 0) {
    DeNoiseSet(sub != 0);
    CLogger::Print("bCropWinDeNoise : %d\n", sub != 0 ? 1 : 0);
    return 0;
  }
  if (command == 12) return SelfTest(sub, int32_t(a), int32_t(b));
  if (command != 1) return CObject::SpecialFn(command, sub, a, b);
  Lens const& src = mLens[0];
  Lens const& dst = DstLens();
  switch (sub) {
    case 0:
      for (int r = 0; r < 3; ++r)
        CLogger::Print("rMat:    %f, %f, %f\n", mExtrinsic[r * 4], mExtrinsic[r * 4 + 1], mExtrinsic[r * 4 + 2]);
      CLogger::Print("tVec:    %f, %f, %f\n", mExtrinsic[3], mExtrinsic[7], mExtrinsic[11]);
      break;
    case 1:
      for (uint32_t k = 0; k < 2; ++k) {
        PairLens const& q = mPair[k];
        char const* name = k == 0 ? "src" : "dst";
        CLogger::Print("%s:    %d, %d, %f\n", name, int(q.sensorWidth), int(q.sensorHeight), q.pixelSize);
        CLogger::Print("%s:    %f, %f, %f\n\n", name, q.centre[0], q.centre[1], q.effectiveFocal);
      }
      break;
    case 2: {
      Lens const& e = src.extrinsicValid ? src : dst;
      CLogger::Print("ext:    %f, %f, %f\n", e.pose[0], e.pose[1], e.pose[2]);
      CLogger::Print("ext:    %f, %f, %f\n", e.pose[3], e.pose[4], e.pose[5]);
      for (uint32_t k = 0; k < 2; ++k) {
        double const* c = (k == 0 ? src : dst).coefOffset;
        CLogger::Print(k == 0 ? "src:    %f, %f, %f, %f, %f, %f, %f, %f\n\n" : "dst:    %f, %f, %f, %f, %f, %f, %f, %f\n\n",
                       c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
      }
      break;
    }
    default: break;
  }
  return 0;
}

unsigned long CDistDrv::SelfTest(unsigned long long sub, int32_t focusA, int32_t focusB) {
  SetSensorSize(0, 4032, 3024);
  SetSensorSize(1, 4032, 3024);
  if (sub == 10) {
    SetImageSize(0, 1440, 1080);
    unsigned long status = 0;
    for (uint32_t lens = 0; lens < 2; ++lens) {
      CLogger::Print(lens == 0 ? "SRC GDM Mem Table:\n" : "DST GDM Mem Table:\n");
      int16_t table[kDistTableEntries];
      uint32_t maxRadius = 0;
      if (GetGDCMemTable(table, lens, lens == 0 ? focusA : focusB, &maxRadius, false) != 0) {
        status = 1;
        continue;
      }
      for (uint32_t i = 0; i < kDistTableEntries; i += 8)
        CLogger::Print("#%03d:    %04d, %04d, %04d, %04d, %04d, %04d, %04d, %04d\n", int(i), table[i], table[i + 1],
                       table[i + 2], table[i + 3], table[i + 4], table[i + 5], table[i + 6], table[i + 7]);
    }
    return status;
  }
  if (sub != 0 && sub != 1) return 1;
  if (sub == 1)
    SetImageSize(0, 1440, 1080);
  else
    SetImageSize(0, 4032, 3024);
  AdjustCentres(nullptr, nullptr, nullptr);
  sDistRect out{};
  GetCropWindow(&out, nullptr, focusA, focusB, nullptr, 0);
  CLogger::Print("GetCropWindow: {%d, %d, %d, %d}\n", int(out.x), int(out.y), int(out.width), int(out.height));
  return 0;
}

int CDistDrv::Info() const {
  tOutputter const out = Outputter();
  for (uint32_t k = 0; k < kLenses; ++k) {
    Lens const& l = mLens[k];
    out("  lens %u: version %#x efl %f pixel %f um output %ux%u extrinsic %s\n", k, l.version, l.efl, l.pixelSizeUm,
        unsigned{l.outputWidth}, unsigned{l.outputHeight}, l.extrinsicValid ? "valid" : "missing");
  }
  return 0;
}

uint32_t CDistMultiDrv::GetFirstPairByCamLensType(uint32_t camera, uint32_t lens, bool calibrated) const {
  if (lens > 1) {
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", "CDistMultiDrv", __LINE__, "%s: Invalid distorition lens type %u.", Name(), lens);
    return kDistInvalid;
  }
  // The cameras of each pair as lens 0 and lens 1.
  static constexpr uint32_t kPairCameras[kPairs][2] = {{1, 0}, {0, 2}};
  for (uint32_t p = 0; p < kPairs; ++p) {
    if (kPairCameras[p][lens] != camera) continue;
    if (calibrated && !mDrivers[p]) return kDistInvalid;
    return p;
  }
  return kDistInvalid;
}
