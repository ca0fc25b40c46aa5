// The fixed layouts' distortion and extrinsic blocks: the three distortion
// layouts, the two extrinsic layouts, their dumps and the debug entry.
#include <cstdio>
#include <cstring>

#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_fixed.h"
#include "yomble/logger.h"

namespace {

// The lens fields every distortion layout opens with (bytes 2 to 24).
void LensHead(nvm::Block const& b, sDistortionCalData& d) {
  d.error_reprojection_mean = b.F16(2);
  d.error_reprojection_max = b.F16(4);
  d.efl = b.F32(6);
  d.radius = b.F24(10);
  d.dis_oc_x = b.F24(13);
  d.dis_oc_y = b.F24(16);
  d.oc_x = b.F24(19);
  d.oc_y = b.F24(22);
}

// Four singles then three doubles: orders 2 to 14 of one approximation.
// (The record is packed: its doubles are written by copy, never through a
// pointer to a double.)
void MixedOrders(nvm::Block const& b, size_t at, void* out) {
  double v[7];
  for (int k = 0; k < 4; ++k) v[k] = b.F32(at + 4 * k);
  for (int k = 0; k < 3; ++k) v[4 + k] = b.F64(at + 16 + 8 * k);
  std::memcpy(out, v, sizeof v);
}

constexpr int kSecondLayoutSlot[4] = {0, 1, 2, 4};

}  // namespace

// ---------------------------------------------------------------- first layout

void CNVMParserV1::ParseDistCalData() {
  if (!pDistCal1) {
    Error(__LINE__, "Distortion Calibration Data parse failed.");
    return;
  }
  nvm::Block const& b = pDistCal1;
  mDist.version = 0xC303;
  LensHead(b, mDist);
  for (int k = 0; k < 7; ++k) {
    mDist.base_approx_coef_order[k] = b.F64(25 + 8 * k);
    mDist.dynamic_approx_coef_order[k] = b.F64(81 + 8 * k);
    mDist.base_approx_inverse_coef_order[k] = b.F64(137 + 8 * k);
    mDist.dynamic_approx_inverse_coef_order[k] = b.F64(193 + 8 * k);
  }
  mDist.aps_model_linear_m = b.F32(409);
  mDist.aps_model_linear_b = b.F32(413);
  for (int k = 0; k < 5; ++k) CNVMParserV1::ParseDistChartData(&mDist.chart[k], k);
  mDist.calib_sensor_temp = mDist.chart[2].focus_sensor_temp[2];
  if (pDualCamera) mDist.dual_info_CalibrationPosture = pDualCamera.U8(25);
}

void CNVMParserV1::ParseDistChartData(sDistortionChartC3* chart, int index) {
  if (!chart || index < 0 || index > 4) return;
  nvm::Block const& b = pDistCal1;
  size_t const k = static_cast<size_t>(index);
  chart->mag_oc_x = b.F24(249 + 6 * k);
  chart->mag_oc_y = b.F24(252 + 6 * k);
  for (size_t j = 0; j < 5; ++j) chart->focus_pfl[j] = b.F32(279 + 20 * k + 4 * j);
  chart->focus_pfl_zestimate[2] = b.F24(379 + 3 * k);
  chart->focus_sensor_temp[2] = b.F24(394 + 3 * k);
}

void CNVMParserV1::ParseExtBaseCalData() {
  if (!pExtBaseCal) return;
  mExt.version = 0x9010;
  mExt.base.transX = pExtBaseCal.F24(2);
}

// ---------------------------------------------------------------- second layout

namespace {

void LensSecond(nvm::Block const& b, sDistortionCalData& d, uint32_t version) {
  d.version = version;
  LensHead(b, d);
  MixedOrders(b, 25, d.base_approx_coef_order);
  MixedOrders(b, 65, d.dynamic_approx_coef_order);
  MixedOrders(b, 105, d.base_approx_inverse_coef_order);
  MixedOrders(b, 145, d.dynamic_approx_inverse_coef_order);
  d.aps_model_linear_m = b.F32(393);
  d.aps_model_linear_b = b.F32(397);
}

}  // namespace

void CNVMParserV1::DistLensSecond(nvm::Block const& b, uint32_t version) { LensSecond(b, mDist, version); }

void CNVMParserV1::ChartSecond(nvm::Block const& b, sDistortionChartC3* chart, int index) const {
  CNVMParserBase::DistortionChartThird(b, chart, index);
}

void CNVMParserBase::DistortionChartThird(nvm::Block const& b, sDistortionChartC3* chart, int index) {
  if (!chart || index < 0 || index > 3) return;
  size_t const k = static_cast<size_t>(index);
  chart->mag_oc_x = b.F24(185 + 6 * k);
  chart->mag_oc_y = b.F24(188 + 6 * k);
  for (size_t j = 0; j < 5; ++j) {
    chart->focus_pfl[j] = b.F32(209 + 20 * k + 4 * j);
    chart->focus_dac[j] = b.I16(289 + 10 * k + 2 * j);
    chart->focus_pfl_zestimate[j] = b.F16(345 + 8 * j + 2 * k);
  }
  chart->focus_sensor_temp[2] = b.F16(369 + 2 * k);
  chart->dorvane_b1 = b.I16(377 + 4 * k);
  chart->dorvane_b2 = b.I16(379 + 4 * k);
}

void CNVMParserV2::ParseDistCalData() {
  if (!pBuildInfo2) {
    CNVMParserV1::ParseDistCalData();
    return;
  }
  if (!pDistCal2) {
    Error(__LINE__, "Distortion Calibration Data parse failed.\n");
    return;
  }
  DistLensSecond(pDistCal2, 0xC304);
  for (int k = 0; k < 4; ++k) ChartSecond(pDistCal2, &mDist.chart[kSecondLayoutSlot[k]], k);
  mDist.calib_sensor_temp = mDist.chart[2].focus_sensor_temp[2];
  if (pDualCamera) mDist.dual_info_CalibrationPosture = pDualCamera.U8(25);
}

void CNVMParserV2::ParseDistChartData(sDistortionChartC3* chart, int index) { ChartSecond(pDistCal2, chart, index); }

void CNVMParserV2::ParseExtBaseCalData() {
  if (!pBuildInfo2) {
    CNVMParserV1::ParseExtBaseCalData();
    return;
  }
  if (!pExtBaseCal) return;
  CNVMParserBase::ExtrinsicSecondLayout(pExtBaseCal, mExt);
}

void CNVMParserBase::ExtrinsicSecondLayout(nvm::Block const& b, sExtBaseCalData& record) {
  sExtBaseBody& e = record.base;
  record.version = 0x9020;
  e.transX = b.F24(2);
  e.transY = b.F24(5);
  e.transZ = b.F24(8);
  e.rotX = b.F24(11);
  e.rotY = b.F24(14);
  e.rotZ = b.F24(17);
  e.disChart[0] = b.F24(20);
  e.disChart[1] = b.F24(23);
  e.disChart[2] = b.F24(26);
  e.disChart[4] = b.F24(29);
  e.errEuclideanMean = b.F16(32);
  e.errParallelMean = b.F16(34);
  e.errPerpendicularMean = b.F16(36);
  e.errEuclideanMax = b.F16(38);
  e.errParallelMax = b.F16(40);
  e.errPerpendicularMax = b.F16(42);
  e.wideDEFLdt = b.F24(44);
  e.teleDEFLdt = b.F24(47);
  e.wideTempCorrectedEFL = b.F32(50);
  e.wideTempCorrectedTemp = b.F16(54);
  e.teleTempCorrectedEFL = b.F32(56);
  e.teleTempCorrectedTemp = b.F16(60);
  e.refTemp = b.F16(62);
  e.wideAPSEFL = b.F32(64);
  e.teleAPSEFL = b.F32(68);
  e.wideAPSOffset = b.F32(72);
  e.teleAPSOffset = b.F32(76);
}

// ---------------------------------------------------------------- third layout

void CNVMParserV3::ParseDistCalData() {
  if (!pDistCalV5) {
    Error(__LINE__, "Distortion Calibration Data parse failed.\n");
    return;
  }
  CNVMParserBase::DistortionThirdLayout(pDistCalV5, mDist);
  if (pDistCalV5.U8(0) != 6 && pDualCamera) mDist.dual_info_CalibrationPosture = pDualCamera.U8(25);
}

void CNVMParserBase::DistortionThirdLayout(nvm::Block const& b, sDistortionCalData& d) {
  LensSecond(b, d, 0xC305);
  d.apsOpticalOffset = b.F32(401);
  d.lensTempEFLTempCo_um_degC = b.F24(405);
  d.lensTempEFLTempCo_mA_ohm = b.F24(408);
  d.lensTempEFLTempCo_um_ohm = b.F24(411);
  d.lensTempT1EFLmm = b.F32(414);
  d.lensTempT1Bz_mA = b.F16(418);
  d.lensTempT1AFRESohm = b.F16(420);
  d.lensTempT1ze_um = b.F24(422);
  d.lensTempT1degC = b.F16(425);
  d.lensTempChangeEFLmm = b.F32(427);
  d.lensTempChangeBz_mA = b.F16(431);
  d.lensTempChangeAFRESohm = b.F16(433);
  d.lensTempChangeze_um = b.F24(435);
  d.lensTempChangedegC = b.F16(438);
  d.pixSize_um = b.F16(440);
  for (int k = 0; k < 4; ++k) DistortionChartThird(b, &d.chart[kSecondLayoutSlot[k]], k);
  d.calib_sensor_temp = d.chart[2].focus_sensor_temp[2];
  d.pixSize_nm = d.pixSize_um * 1000.0;
}

void CNVMParserV3::ParseDistChartData(sDistortionChartC3* chart, int index) { ChartSecond(pDistCalV5, chart, index); }

// ---------------------------------------------------------------- dumps

void CNVMParserV1::CStyleByteMapDump(void const* data, int length, char const* name) const {
  CNVMParserBase::CStyleByteMapDump(Outputter(), data, length, name);
}

void CNVMParserV1::ShowExtBaseData() const {
  tOutputter const out = Outputter();
  if (!pExtBaseCal) {
    out("No extrinsic calibration data.\n");
    return;
  }
  out("Extrinsic calibration data(ver %04x):\n", mExt.version);
  CNVMParserBase::ExtBaseLines(out, mExt);
}

void CNVMParserV1::ShowDistortionData(void const* data, int chart) const {
  auto* self = const_cast<CNVMParserV1*>(this);
  bool const wide = self->WideSide();
  CNVMParserBase::DistortionLines(Outputter(), data, chart, wide, !wide && pDualCamera ? pDualCamera.U8(25) : -1,
                                  mDist.version == 0xC305);
}

void CNVMParserV1::ShowLensHead(sDistortionCalData const& d, char const* indent, char const* side) const {
  CNVMParserBase::LensHeadLines(Outputter(), d, indent, side);
}

void CNVMParserV1::DistortionByteMaps(bool wide) const { CNVMParserBase::DistortionByteMaps(Outputter(), mDist, wide); }

unsigned long CNVMParserV1::SpecialFn(unsigned long long code, unsigned long long mode, unsigned long long confirm,
                                      unsigned long long) {
  if (code != 0) return 0;
  bool const wide = WideSide();
  bool const raw = confirm == kDebugConfirm;
  if (mode == 0) {
    ShowExtBaseData();
    if (raw)
      CStyleByteMapDump(reinterpret_cast<uint8_t const*>(&mExt) + 4, 296,
                        wide ? "unsigned char ExtrinsicCalDataWide" : "unsigned char ExtrinsicCalDataTele");
  } else if (mode == 1) {
    char const* const version = mDist.version == 0xC305 ? "V3" : mDist.version == 0xC304 ? "V2" : "V1";
    Outputter()("Orvist %s - %s Distortion Calibrateion Data:\n", version, wide ? "Wide" : "Tele");
    static constexpr int kCharts[5] = {400, 700, 1000, 1500, 2000};
    ShowDistortionData(&mDist, 0);
    for (int k = 0; k < 5; ++k) ShowDistortionData(&mDist.chart[k], kCharts[k]);
    if (raw) DistortionByteMaps(wide);
  }
  return 0;
}
