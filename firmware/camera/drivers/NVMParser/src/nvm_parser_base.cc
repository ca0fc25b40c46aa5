// The sectioned family's interface defaults, the module build-information
// record both families write, and the byte-map dump.
#include "camera/nvm_parser_base.h"

#include <cstdio>
#include <cstring>

#include "camera/image_sensor.h"

CNVMParserBase::CNVMParserBase(char const* name, CObject* parent, void const* nvm, size_t size)
    : CObject(name, parent), mImage(nvm, size) {}

int CNVMParserBase::Info() const {
  CObject::Info();
  Outputter()("CNVMParserBase\n");
  Outputter()("  pNVM    %p\n", static_cast<void const*>(mImage.Data()));
  return 0;
}

uint32_t CNVMParserBase::FPDCDefaults(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) {
  if (version) *version = 0;
  if (crcValid) *crcValid = 0;
  if (coefficients) std::memset(coefficients, 0, sizeof *coefficients);
  return version && coefficients && crcValid ? 0 : 1;
}

void CNVMParserBase::ModuleBuildInfoStore(sCImageSensorModuleInfo* info, uint32_t const values[6]) {
  if (!info) return;
  // The record's own fields for plant, actuator, lens and IR-cut filter
  // (each marked present), the driver and camera build as 16-bit words at
  // bytes 4 and 6 of the driver words.
  info->integrator = static_cast<uint16_t>(values[0]);
  info->integratorFlag = 1;
  info->actuator = static_cast<uint16_t>(values[1]);
  info->actuatorFlag = 1;
  info->lens = static_cast<uint16_t>(values[2]);
  info->lensFlag = 1;
  info->irFilter = static_cast<uint16_t>(values[3]);
  info->irFilterFlag = 1;
  uint16_t const driver = static_cast<uint16_t>(values[4]);
  uint16_t const build = static_cast<uint16_t>(values[5]);
  std::memcpy(info->driverWords + kModuleDriverWord, &driver, 2);
  std::memcpy(info->driverWords + kModuleBuildWord, &build, 2);
}

void CNVMParserBase::ModuleCalibrationStore(sCImageSensorModuleInfo* info, uint16_t const colour[4],
                                            uint16_t const limits[2], sDualColorReCalData const& dual) {
  if (!info) return;
  for (int k = 0; k < 4; ++k) info->colorCal[k] = colour[k];
  uint16_t const af[2] = {limits[0], static_cast<uint16_t>(limits[1] ? limits[1] : 2047)};
  std::memcpy(info->driverWords + kModuleAFLimitWord, af, sizeof af);
  DualColorReCalStore(info, dual);
}

void CNVMParserBase::DualColorReCalStore(sCImageSensorModuleInfo* info, sDualColorReCalData const& dual) {
  if (!info) return;
  static_assert(sizeof dual <= sizeof info->tail);
  std::memcpy(info->tail, &dual, sizeof dual);
}

void CNVMParserBase::ExtBaseLines(tOutputter out, sExtBaseCalData const& record) {
  if (!out) return;
  sExtBaseBody const& e = record.base;
  struct Line {
    char const* name;
    double value;
  };
  Line const lines[] = {{"transX", e.transX},
                        {"transY", e.transY},
                        {"transZ", e.transZ},
                        {"rotX", e.rotX},
                        {"rotY", e.rotY},
                        {"rotZ", e.rotZ},
                        {"disChart400", e.disChart[0]},
                        {"disChart700", e.disChart[1]},
                        {"disChart1000", e.disChart[2]},
                        {"disChart1500", e.disChart[3]},
                        {"disChart2000", e.disChart[4]},
                        {"errEuclideanMean", e.errEuclideanMean},
                        {"errParallelMean", e.errParallelMean},
                        {"errPerpendicularMean", e.errPerpendicularMean},
                        {"errEuclideanMax", e.errEuclideanMax},
                        {"errParallelMax", e.errParallelMax},
                        {"errPerpendicularMax", e.errPerpendicularMax},
                        {"wideThermCoefOrder0", e.wideThermCoefOrder[0]},
                        {"wideThermCoefOrder1", e.wideThermCoefOrder[1]},
                        {"wideThermCoefOrder2", e.wideThermCoefOrder[2]},
                        {"wideThermCoefOrder3", e.wideThermCoefOrder[3]},
                        {"wideThermCoefOrder4", e.wideThermCoefOrder[4]},
                        {"teleThermCoefOrder0", e.teleThermCoefOrder[0]},
                        {"teleThermCoefOrder1", e.teleThermCoefOrder[1]},
                        {"teleThermCoefOrder2", e.teleThermCoefOrder[2]},
                        {"teleThermCoefOrder3", e.teleThermCoefOrder[3]},
                        {"teleDEFLdt", e.teleDEFLdt},
                        {"teleTempCorrectedEFL", e.teleTempCorrectedEFL},
                        {"teleTempCorrectedTemp", e.teleTempCorrectedTemp},
                        {"refTemp", e.refTemp},
                        {"wideDEFLdt", e.wideDEFLdt},
                        {"wideTempCorrectedEFL", e.wideTempCorrectedEFL},
                        {"wideTempCorrectedTemp", e.wideTempCorrectedTemp},
                        {"wideAPSEFL", e.wideAPSEFL},
                        {"wideAPSOffset", e.wideAPSOffset},
                        {"teleAPSEFL", e.teleAPSEFL},
                        {"teleAPSOffset", e.teleAPSOffset}};
  for (Line const& l : lines) out("         %s = %.16f\n", l.name, l.value);
}

void CNVMParserBase::CStyleByteMapDump(void const* data, int count, char const* name) const {
  CStyleByteMapDump(Outputter(), data, count, name);
}

void CNVMParserBase::CStyleByteMapDump(tOutputter out, void const* data, int count, char const* name) {
  if (!out || !data || count < 0) return;
  auto const* bytes = static_cast<uint8_t const*>(data);
  if (name) out("\n%s[%d] = {\n", name, count);
  char line[80];
  size_t used = 0;
  for (int k = 0; k < count; ++k) {
    used += static_cast<size_t>(snprintf(line + used, sizeof line - used, " %02x,", bytes[k]));
    if (k % 16 == 15 || k == count - 1) {
      out("%s\n", line);
      used = 0;
      line[0] = 0;
    }
  }
  if (name) out("};\n");
}

void CNVMParserBase::DistortionLines(tOutputter out, void const* data, int chart, bool wide, int posture,
                                     bool lensTemperature) {
  if (!data || !out) return;
  char const* side = wide ? "wide_" : "tele_";
  if (chart != 0) {
    sDistortionChartC3 c;
    std::memcpy(&c, data, sizeof c);
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%schart%d_", side, chart);
    out("         %smag_oc_x = %.16f\n", prefix, c.mag_oc_x);
    out("         %smag_oc_y = %.16f\n", prefix, c.mag_oc_y);
    for (int j = 0; j < 5; ++j) out("         %sfocus%d_pfl = %.16f\n", prefix, j + 1, c.focus_pfl[j]);
    out("         %sfocus3_pfl_zestimate = %.16f\n", prefix, c.focus_pfl_zestimate[2]);
    out("         %sfocus3_sensor_temp = %.16f\n", prefix, c.focus_sensor_temp[2]);
    for (int j = 0; j < 5; ++j) out("         %sfocus%dDAC = %.16f\n", prefix, j + 1, c.focus_dac[j]);
    return;
  }
  sDistortionCalData d;
  std::memcpy(&d, data, sizeof d);
  if (posture >= 0) out("       %sdual_info_CalibrationPosture = 0x%02x\n", side, posture);
  LensHeadLines(out, d, "       ", side);
  struct Line {
    char const* name;
    double value;
  };
  struct Orders {
    char const* name;
    void const* values;
  };
  Orders const orders[] = {{"base_approx_inverse_coef_order", d.base_approx_inverse_coef_order},
                           {"dynamic_approx_inverse_coef_order", d.dynamic_approx_inverse_coef_order},
                           {"base_approx_coef_order", d.base_approx_coef_order},
                           {"dynamic_approx_coef_order", d.dynamic_approx_coef_order}};
  for (Orders const& o : orders) {
    double v[7];
    std::memcpy(v, o.values, sizeof v);
    for (int k = 0; k < 7; ++k) out("       %s%s_%d = %.16f\n", side, o.name, 2 * k + 2, v[k]);
  }
  out("       %saps_model_linear_m = %.16f\n", side, d.aps_model_linear_m);
  out("       %saps_model_linear_b = %.16f\n", side, d.aps_model_linear_b);
  if (!lensTemperature) return;
  Line const tail[] = {{"apsOpticalOffset", d.apsOpticalOffset},
                       {"lensTempEFLTempCo_um_degC", d.lensTempEFLTempCo_um_degC},
                       {"lensTempEFLTempCo_mA_ohm", d.lensTempEFLTempCo_mA_ohm},
                       {"lensTempEFLTempCo_um_ohm", d.lensTempEFLTempCo_um_ohm},
                       {"lensTempT1EFLmm", d.lensTempT1EFLmm},
                       {"lensTempT1Bz_mA", d.lensTempT1Bz_mA},
                       {"lensTempT1AFRESohm", d.lensTempT1AFRESohm},
                       {"lensTempT1ze_um", d.lensTempT1ze_um},
                       {"lensTempT1degC", d.lensTempT1degC},
                       {"lensTempChangeEFLmm", d.lensTempChangeEFLmm},
                       {"lensTempChangeBz_mA", d.lensTempChangeBz_mA},
                       {"lensTempChangeAFRESohm", d.lensTempChangeAFRESohm},
                       {"lensTempChangeze_um", d.lensTempChangeze_um},
                       {"lensTempChangedegC", d.lensTempChangedegC},
                       {"pixSize_um", d.pixSize_um}};
  for (Line const& l : tail) out("       %s%s = %.16f\n", side, l.name, l.value);
}

void CNVMParserBase::LensHeadLines(tOutputter out, sDistortionCalData const& d, char const* indent, char const* side) {
  struct Line {
    char const* name;
    double value;
  };
  Line const head[] = {{"error_reprojection_mean", d.error_reprojection_mean},
                       {"error_reprojection_max", d.error_reprojection_max},
                       {"efl", d.efl},
                       {"radius", d.radius},
                       {"oc_x", d.oc_x},
                       {"oc_y", d.oc_y},
                       {"dis_oc_x", d.dis_oc_x},
                       {"dis_oc_y", d.dis_oc_y}};
  for (Line const& l : head) out("%s%s%s = %.16f\n", indent, side, l.name, l.value);
}

void CNVMParserBase::DistortionByteMaps(tOutputter out, sDistortionCalData const& record, bool wide) {
  CStyleByteMapDump(out, reinterpret_cast<uint8_t const*>(&record) + 4, 1664,
                    wide ? "unsigned char DistCalDataWide" : "unsigned char DistCalDataTele");
  static constexpr char const* kNames[5] = {"unsigned char Chart400", "unsigned char Chart700",
                                            "unsigned char Chart1000", "unsigned char Chart1500",
                                            "unsigned char Chart2000"};
  for (int k = 0; k < 5; ++k) CStyleByteMapDump(out, &record.chart[k], 208, kNames[k]);
}
