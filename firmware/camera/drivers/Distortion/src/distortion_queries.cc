// The host's distortion queries: the record's doubles as millionths by the
// layout of its version, the static parameters, and the extrinsic record's
// sign changes by version.
#include "camera/distortion_queries.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Toward zero, saturating at the 32-bit limits; 0 for NaN.
int32_t Truncate(double s) {
  if (std::isnan(s)) return 0;
  if (s >= 2147483647.0) return 2147483647;
  if (s <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(s);
}
int32_t Millionths(double v) { return Truncate(v * 1000000.0); }

double DoubleAt(uint8_t const* p, size_t at) {
  double v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// Word ranges: first word, first record byte, count (8 bytes apart).
struct Run {
  int word;
  size_t at;
  int count;
};
constexpr Run kLensBody[] = {{0, 20, 6}, {8, 68, 3}, {11, 92, 4}, {16, 124, 7}, {24, 180, 6}, {30, 228, 1},
                             {32, 236, 7}};
constexpr Run kSectioned[] = {{0, 4, 6},   {7, 52, 1},   {8, 60, 3},   {11, 84, 4}, {15, 116, 1}, {16, 124, 7},
                              {23, 180, 1}, {24, 188, 6}, {30, 236, 1}, {31, 244, 1}, {32, 252, 7}};

bool Ready(uint32_t camera, CDistortionRecordSource* const sensors[2], CDistDrv const* driver) {
  return camera <= 1 && sensors && sensors[camera] && driver;
}

void FlipSign(uint8_t* record, int word) { record[4 * word + 3] ^= 0x80; }

void PutWord(uint8_t* area, int word, void const* from) { std::memcpy(area + 4 * word, from, 4); }

// The lens's parameters in the host's order: words 0-2 version and sensor
// size, 3 the pixel size, 4 the scale, 5-10 the calibrated, second and
// adjusted centres, 11-12 the second adjusted centre, 13 the focus, 14 the
// tag, 15-38 the lens's 3 x 4 matrix (doubles). A lens without calibration
// says "no data": the whole area 0.
void LensParamsForHost(CDistDrv const& driver, uint32_t lens, uint8_t* area) {
  std::memset(area, 0, kDistortionParamsSize);
  sDistortion p;
  if (driver.GetDistortionParams(lens, &p)) return;
  uint32_t w[sizeof p / 4];
  std::memcpy(w, &p, sizeof p);
  w[offsetof(sDistortion, tag) / 4] = p.tag;  // without the padding
  constexpr int kFrom[15] = {0, 4, 5, -1, 6, 9, 10, 11, 12, 13, 14, 17, 18, 7, 33};
  for (int k = 0; k < 15; ++k)
    if (kFrom[k] >= 0) PutWord(area, k, &w[kFrom[k]]);
  PutWord(area, 3, &p.pixelSize);
  std::memcpy(area + 4 * 15, driver.StaticMatrix(lens), 12 * sizeof(double));
}

}  // namespace

uint32_t DistortionInfoGet(uint32_t camera, CDistortionRecordSource* const sensors[2], CDistDrv const* driver,
                           sCICCmdDistortionInfo* out) {
  if (!Ready(camera, sensors, driver) || !out) return 1;
  sDistortionCalData record;
  std::memset(&record, 0, sizeof record);
  if (sensors[camera]->DistCalDataGet(&record) != 0) return 1;
  auto const* r = reinterpret_cast<uint8_t const*>(&record);
  bool const sectioned = record.version == 0xC306;
  Run const* runs = sectioned ? kSectioned : kLensBody;
  size_t const n = sectioned ? sizeof kSectioned / sizeof *kSectioned : sizeof kLensBody / sizeof *kLensBody;
  for (size_t k = 0; k < n; ++k)
    for (int j = 0; j < runs[k].count; ++j)
      out->word[runs[k].word + j] = Millionths(DoubleAt(r, runs[k].at + 8 * static_cast<size_t>(j)));
  out->word[6] = Truncate(DoubleAt(r, 1724));
  // The lens's static 3 x 4 matrix, the doubles the data query hands out
  // whole: the identity for lens 0, the inter-camera matrix for lens 1.
  if (double const* matrix = driver->StaticMatrix(DistortionLensOf(camera)))
    for (int k = 0; k < 12; ++k) out->word[39 + k] = Millionths(matrix[k]);
  return 0;
}

void ExtrinsicForHost(sExtBaseCalData& e) {
  auto* r = reinterpret_cast<uint8_t*>(&e);
  switch (e.version) {
    case 0x6550:
    case 0x9010:
    case 0x9020:
    case 0xC300:
      for (int w : {2, 4, 8, 10}) FlipSign(r, w);
      return;
    case 0x9030:
      for (int w : {2, 4, 6, 8, 14, 16, 18, 20}) FlipSign(r, w);
      return;
    default:
      for (int w : {1, 2, 4, 5}) {
        float v;
        std::memcpy(&v, r + 4 * w, sizeof v);
        v = -v;
        std::memcpy(r + 4 * w, &v, sizeof v);
      }
      return;
  }
}

uint32_t DistortionDataGet(uint32_t camera, CDistortionRecordSource* const sensors[2], CDistDrv const* driver,
                           sCICCmdDistortionData const* out) {
  if (!Ready(camera, sensors, driver) || !out) return 1;
  if (!out->calibration || out->calibrationSize < sizeof(sDistortionCalData) || !out->extBase ||
      out->extBaseSize < sizeof(sExtBaseCalData) || !out->params || out->paramsSize < kDistortionParamsSize)
    return 1;
  sDistortionCalData record;
  std::memset(&record, 0, sizeof record);
  if (sensors[camera]->DistCalDataGet(&record) != 0) return 1;
  std::memcpy(out->calibration, &record, sizeof record);
  LensParamsForHost(*driver, DistortionLensOf(camera), static_cast<uint8_t*>(out->params));
  sExtBaseCalData ext;
  std::memset(&ext, 0, sizeof ext);
  if (sensors[camera]->ExtBaseCalDataGet(&ext) != 0)
    std::memset(&ext, 0, sizeof ext);
  else
    ExtrinsicForHost(ext);
  std::memcpy(out->extBase, &ext, sizeof ext);
  return 0;
}
