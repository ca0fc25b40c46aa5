// The eight sensor descriptors, their look-up and their print-out.
//
// The descriptors are built at compile time (constinit: no start-up code)
// from the few values that differ between sensors. Their stabilisation and
// distance correction maps are zero (no measured reaction is held for these
// modules), so the PDP generator corrects nothing unless a caller's
// descriptor carries maps. The calibration node tables place the raw
// samples at the centres of equal cells of the pixel array.
#include <cstring>

#include "camera/pdaf_sensor.h"
#include "yomble/logger.h"

namespace PDAF {

namespace {

struct Pattern {
  int32_t type, x, y, countX, countY, stepX, stepY;
};

struct Shape {
  int32_t id, sizeX, sizeY, kind;
  Pattern patterns[5];
  int32_t patternCount;
  Grid focusGrid;
  float conversion[4];
  int32_t models;             // distance models filled: 0 none, 1 model 0 only, 3 models 0 to 2
  bool secondFamilyDistance;  // ids 1 and 5: the other model-0 nodes
  int16_t distRef[4];
};

// Centres of n equal cells over [0, size).
constexpr void Centres(int32_t* out, int32_t n, int32_t size) {
  for (int32_t k = 0; k < n; ++k) out[k] = (2 * k + 1) * size / (2 * n);
}

constexpr Grid CellGrid(int32_t nx, int32_t ny, int32_t sizeX, int32_t sizeY) {
  return Grid{sizeX / (2 * nx), sizeY / (2 * ny), nx, ny, sizeX / nx, sizeY / ny};
}

constexpr FocusTuning::Power MakePower(bool photo, bool enabled, bool brightGate) {
  FocusTuning::Power p{};
  p.enabled = enabled ? 1 : 0;
  p.loadThreshold = photo ? 22 : 16;
  p.levelCount = 4;
  float const thresholds[4] = {1.0f, 8.0f, 16.0f, 256.0f};
  uint16_t const photoLoads[4] = {128, 128, 128, 65535};
  for (int k = 0; k < 4; ++k) {
    p.levels[k].defocusThreshold = thresholds[k];
    p.levels[k].workload = photo ? photoLoads[k] : 72;
    p.levels[k].correlation = (!photo && k >= 2) ? 1 : 0;
  }
  p.brightnessThreshold = (photo && brightGate) ? 6656 : 0;
  p.noiseThreshold = photo ? 1.0f : 3.4f;
  p.lowLight.defocusThreshold = 1.0f;
  p.lowLight.workload = photo ? 72 : 56;
  return p;
}

constexpr FocusTuning::Control MakeControl() {
  FocusTuning::Control c{};
  for (int k = 0; k < 8; ++k) {
    float const x = 32.0f * static_cast<float>(k);
    c.weightCurve[k] = CurvePoint{x, 1.0f};
    c.limitCurve[k] = CurvePoint{x, 255.0f};
  }
  c.controlWord = 0xFFFF;
  return c;
}

constexpr FocusTuning MakeTuning(int32_t id) {
  FocusTuning t{};
  t.tileSize = Vector2{160, 160};
  bool const small = id == 0 || id == 2;
  bool const wide = id == 1 || id == 5;
  bool const mapped = id == 3 || id == 4 || id == 6 || id == 7;
  t.defaultMinWidth = small ? 500 : wide ? 1280 : 640;
  t.defaultMinHeight = small ? 300 : wide ? 960 : 480;
  t.defaultMaxWidth = small ? 0 : 2560;
  t.defaultMaxHeight = small ? 0 : 1920;
  t.innerWidth = id == 2 ? 640 : 1280;
  t.innerHeight = id == 0 ? 800 : id == 2 ? 480 : 960;
  if (id != 2) t.combination[0] = FocusTuning::CombinationLimit{2560, 1920, 256};
  t.engine.blockSize[0] = 2;
  t.engine.blockSize[1] = 4;
  for (int k = 0; k < 8; ++k) {
    float const x = 64.0f * static_cast<float>(k);
    t.engine.gainCurveA[k] = CurvePoint{x, 1.0f};
    t.engine.gainCurveB[k] = CurvePoint{x, 1.0f};
  }
  t.engine.lowLightGain = 1.0f;
  t.engine.correlationEnable = 1;
  t.engine.aggregation = 3;
  t.power[0] = MakePower(false, id != 2, mapped);
  t.power[1] = MakePower(true, id != 2, mapped);
  for (auto& kind : t.control)
    for (auto& c : kind) c = MakeControl();
  t.focusMap = mapped ? FocusTuning::FocusMap{4032, 3024, 1, 1, 1, -1} : FocusTuning::FocusMap{0, 0, 0, 1, 0, -1};
  return t;
}

constexpr void FillDistance(SensorDescr& d, Shape const& s) {
  constexpr FocusDistanceNode kNodesA[5] = {
      {0, 1243, 81}, {45, 1268, 70}, {90, 1258, 41}, {135, 1276, 17}, {180, 1339, 10}};
  constexpr FocusDistanceNode kNodesB[5] = {
      {0, 487, 122}, {45, 487, 110}, {90, 570, 84}, {135, 519, 54}, {180, 523, 42}};
  if (s.models == 0) return;
  d.focusDistance[0].count = 5;
  for (int k = 0; k < 5; ++k) d.focusDistance[0].nodes[k] = s.secondFamilyDistance ? kNodesB[k] : kNodesA[k];
  if (s.models < 3) return;
  for (int k = 0; k < 5; ++k) {
    d.focusDistance[1].nodes[k] = FocusDistanceNode{0, 1074, 78};
    d.focusDistance[2].nodes[k] = FocusDistanceNode{0, 1099, 85};
  }
  d.focusDistance[1].count = 5;
  d.focusDistance[2].count = 5;
}

constexpr void FillCalibration(SensorDescr& d) {
  int32_t const sx = d.sizeX, sy = d.sizeY;
  switch (d.patternKind) {
    case KIND_2x1_HHC: {
      CalibGeometry2x1HHC g{};
      g.xtalkGrid = CellGrid(8, 6, sx, sy);
      for (int k = 0; k < 16; ++k) g.xtalkIndex[k] = k < 8 ? k : -1;
      Centres(g.gainX, 16, sx);
      Centres(g.gainY, 6, sy);
      d.calib.hhc = g;
      break;
    }
    case KIND_2x1_HVC: {
      CalibGeometry2x1HVC g{};
      g.xtalkGridH = CellGrid(8, 6, sx, sy);
      g.xtalkGridV = CellGrid(6, 8, sx, sy);
      for (int k = 0; k < 16; ++k) g.xtalkIndex[k] = k;
      for (int t = 0; t < 2; ++t) {
        Centres(g.gainXH[t], 16, sx);
        Centres(g.gainYH[t], 6, sy);
        Centres(g.gainXV[t], 6, sx);
        Centres(g.gainYV[t], 16, sy);
      }
      d.calib.hvc = g;
      break;
    }
    default:
      if (d.id == QN_VD56G0_1x1HV) {
        CalibGeometry1x1HV g{};
        Centres(g.xtalkX, 4, sx);
        Centres(g.xtalkY, 4, sy);
        Centres(g.gainX, 8, sx);
        Centres(g.gainY, 8, sy);
        d.calib.hv = g;
      } else {
        // 1x1 HVD and HVC: sixteen 12-sample maps, one after the other in
        // the 5-bit stream.
        CalibGeometry1x1HVD g{};
        g.xtalkGridH = CellGrid(4, 3, sx, sy);
        g.xtalkGridV = CellGrid(3, 4, sx, sy);
        for (int m = 0; m < 16; ++m) {
          int32_t const bit = 60 * m;
          g.xtalkOffset[m] = bit / 8;
          g.xtalkPhase[m] = bit % 8 == 0 ? 0 : 4;
        }
        for (int t = 0; t < 2; ++t) {
          Centres(g.gainXH[t], 16, sx);
          Centres(g.gainYH[t], 6, sy);
          Centres(g.gainXV[t], 6, sx);
          Centres(g.gainYV[t], 16, sy);
        }
        d.calib.hvd = g;
      }
      break;
  }
}

constexpr SensorDescr Make(Shape const& s) {
  SensorDescr d{};
  d.id = s.id;
  d.sizeX = s.sizeX;
  d.sizeY = s.sizeY;
  d.focusLayout.count = s.patternCount;
  for (int32_t k = 0; k < s.patternCount; ++k) {
    Pattern const& p = s.patterns[k];
    d.focusLayout.patterns[k] = FocusPattern{p.type, Grid{p.x, p.y, p.countX, p.countY, p.stepX, p.stepY}};
  }
  d.focusGrid = s.focusGrid;
  d.patternKind = s.kind;
  FillDistance(d, s);
  for (int t = 0; t < 4; ++t) d.focusModel[t].distRef = s.distRef[t];
  for (int k = 0; k < 4; ++k) d.defocusConversion[k] = s.conversion[k];
  d.focusTuning = MakeTuning(s.id);
  FillCalibration(d);
  return d;
}

constexpr Shape k1x1HVD(int32_t id) {
  return Shape{id,
               4224,
               3176,
               KIND_1x1_HVD,
               {{V1, 22, 13, 524, 394, 8, 8},
                {H0, 18, 15, 262, 788, 16, 4},
                {H1, 26, 15, 262, 788, 16, 4},
                {V0, 22, 17, 524, 394, 8, 8}},
               4,
               {18, 13, 524, 788, 8, 4},
               {0.3f, 2.5f, 4.9f, 1.0f},
               3,
               false,
               {435, 435, 435, 435}};
}

constexpr Shape k2x1HHC353(int32_t id, float factor) {
  return Shape{id,
               4224,
               3024,
               KIND_2x1_HHC,
               {{H0, 2, 3, 528, 189, 8, 16},
                {H1, 3, 3, 528, 189, 8, 16},
                {H0, 2, 11, 528, 189, 8, 16},
                {H1, 3, 11, 528, 189, 8, 16}},
               4,
               {2, 2, 528, 378, 8, 8},
               {0.55f, 3.1f, factor, 1.0f},
               3,
               true,
               {193, 193, 0, 0}};
}

}  // namespace

constinit SensorDescr const SENSORDESCR_QW_IMX343_1X1HVC = Make(Shape{0,
                                                                      4224,
                                                                      3024,
                                                                      KIND_1x1_HV,
                                                                      {{H0, 18, 19, 262, 374, 16, 8},
                                                                       {H1, 26, 19, 262, 374, 16, 8},
                                                                       {V0, 22, 23, 524, 187, 8, 16},
                                                                       {V1, 22, 31, 524, 187, 8, 16}},
                                                                      4,
                                                                      {18, 18, 524, 374, 8, 8},
                                                                      {0.3f, 2.5f, 3.4f, 1.0f},
                                                                      3,
                                                                      false,
                                                                      {227, 227, 227, 227}});
constinit SensorDescr const SENSORDESCR_QF_IMX353_2X1HHC = Make(k2x1HHC353(1, 6.3f));
constinit SensorDescr const SENSORDESCR_QN_VD56G0_1x1HV = Make(Shape{
    2,
    1104,
    1315,
    KIND_1x1_HV,
    {{V0, 6, 4, 69, 82, 16, 16}, {H0, 10, 6, 137, 164, 8, 8}, {H1, 9, 9, 137, 164, 8, 8}, {V1, 5, 11, 69, 82, 16, 16}},
    4,
    {8, 18, 68, 80, 16, 16},
    {0.0f, 0.0f, 0.0f, 1.0f},
    0,
    false,
    {0, 0, 0, 0}});
constinit SensorDescr const SENSORDESCR_QJ_IMX403_1X1HVD = Make(k1x1HVD(3));
constinit SensorDescr const SENSORDESCR_QK_IMX405_2X1HHC =
    Make(Shape{4,
               4224,
               3176,
               KIND_2x1_HHC,
               {{H0, 18, 15, 524, 394, 8, 8}, {H1, 19, 15, 524, 394, 8, 8}},
               2,
               {18, 14, 524, 394, 8, 8},
               {0.428f, 2.5f, 5.0f, 1.0f},
               1,
               false,
               {122, 122, 0, 0}});
constinit SensorDescr const SENSORDESCR_QF_IMX353_2X1HHC_Tovra = Make(k2x1HHC353(5, 5.5f));
constinit SensorDescr const SENSORDESCR_QL_IMX503_1X1HVD = Make(k1x1HVD(6));
constinit SensorDescr const SENSORDESCR_QM_IMX714_2X1HVC = Make(Shape{7,
                                                                      4032,
                                                                      3024,
                                                                      KIND_2x1_HVC,
                                                                      {{V0, 16, 16, 500, 374, 8, 8},
                                                                       {V1, 16, 17, 500, 374, 8, 8},
                                                                       {H0, 20, 20, 500, 374, 8, 8},
                                                                       {H1, 21, 20, 500, 374, 8, 8}},
                                                                      4,
                                                                      {16, 16, 500, 374, 8, 8},
                                                                      {0.55f, 3.0f, 5.0f, 1.0f},
                                                                      3,
                                                                      false,
                                                                      {0, 0, 0, 0}});

namespace {

SensorDescr const* const kDescriptors[kSensorCount] = {
    &SENSORDESCR_QW_IMX343_1X1HVC, &SENSORDESCR_QF_IMX353_2X1HHC, &SENSORDESCR_QN_VD56G0_1x1HV,
    &SENSORDESCR_QJ_IMX403_1X1HVD, &SENSORDESCR_QK_IMX405_2X1HHC, &SENSORDESCR_QF_IMX353_2X1HHC_Tovra,
    &SENSORDESCR_QL_IMX503_1X1HVD, &SENSORDESCR_QM_IMX714_2X1HVC,
};

char const* const kIdNames[kSensorCount] = {
    "QW_IMX343_1x1HVC", "QF_IMX353_2x1HHC",       "QN_VD56G0_1x1HV",  "QJ_IMX403_1x1HVD",
    "QK_IMX405_2x1HHC", "QF_IMX353_2x1HHC_Tovra", "QL_IMX503_1x1HVD", "QM_IMX714_2x1HVC",
};

char const* const kTypeNames[4] = {"H0", "H1", "V0", "V1"};
char const* const kTag = "SENSORDESCR";

char const* TypeName(int32_t type) { return type >= 0 && type < 4 ? kTypeNames[type] : ""; }

}  // namespace

SensorDescr const* SensorDescr::Get(int32_t id) {
  if (id < 0 || id >= kSensorCount) return nullptr;
  return kDescriptors[id];
}

void SensorDescr::log(size_t ch) const {
  CLogger::Print("CH%zu %-11s id: %s\n", ch, kTag, id >= 0 && id < kSensorCount ? kIdNames[id] : "UNKNOWN");
  CLogger::Print("CH%zu %-11s sizeX: %5d\n", ch, kTag, sizeX);
  CLogger::Print("CH%zu %-11s sizeY: %5d\n", ch, kTag, sizeY);
  CLogger::Print("CH%zu %-11s focusLayout:\n", ch, kTag);
  int32_t const n = focusLayout.count < FocusLayout::kMaxPatterns ? focusLayout.count : FocusLayout::kMaxPatterns;
  for (int32_t k = 0; k < n; ++k) {
    FocusPattern const& p = focusLayout.patterns[k];
    CLogger::Print("CH%zu %-11s %02d: [%s] @ (%4d, %4d), %4d x %4d, [%2d, %2d]\n", ch, kTag, k, TypeName(p.type),
                   p.grid.x, p.grid.y, p.grid.countX, p.grid.countY, p.grid.stepX, p.grid.stepY);
  }
  CLogger::Print("CH%zu %-11s focusGrid: (%4d, %4d), %4d x %4d, [%2d, %2d]\n", ch, kTag, focusGrid.x, focusGrid.y,
                 focusGrid.countX, focusGrid.countY, focusGrid.stepX, focusGrid.stepY);
  for (int t = 0; t < 4; ++t) {
    for (int axis = 0; axis < 2; ++axis) {
      int16_t const* m = axis == 0 ? focusModel[t].oisX : focusModel[t].oisY;
      CLogger::Print("CH%zu %-11s focusModel.ois%s[%s]:\n", ch, kTag, axis == 0 ? "X" : "Y", kTypeNames[t]);
      for (int r = 0; r < 17; ++r) {
        int16_t const* v = m + 17 * r;
        CLogger::Print("CH%zu %-11s %02d:  %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d\n", ch, kTag, r,
                       v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
        CLogger::Print("CH%zu %-11s --:  %+6d %+6d %+6d %+6d %+6d\n", ch, kTag, v[12], v[13], v[14], v[15], v[16]);
      }
    }
  }
}

}  // namespace PDAF
