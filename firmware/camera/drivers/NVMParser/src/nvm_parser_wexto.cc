// The project-variant fixed layout: its header, the offset fixed-point
// distortion block, the extrinsic translation, and its dumps.
#include "camera/nvm_parser_wexto.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Reads a layout marked by a first byte of 0x14 or 0xF3 into the extrinsic and distortion records
// and prints them on request. The constructor sets up the views and the nominal focal length, then
// parses each block that is present. Distortion values pass through Field(), which checks the
// range and hands the bytes to OffsetFixed(), and Orders() walks the packed coefficient groups
// with kOrders. Some fields this layout does not supply are set to NaN. SpecialFn() chooses
// between the two dumps.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The (integer, fraction) bits of the seven or eight coefficients of a
// group; the first five and the eighth are 4 bytes, the sixth and seventh 6.
struct FieldForm {
  // Together with the sign bit the two widths must fill the bytes, as 1 + 8 + 23 = 32 does;
  // otherwise OffsetFixed answers 0.
  int bytes, integer, fraction;
};
// Seven entries take 32 bytes and eight take 36, which is the spacing of the groups in
// ParseDistCalData: 22, 54, 86 and 350, 386, 422.
constexpr FieldForm kOrders[8] = {{4, 8, 23}, {4, 7, 24}, {4, 6, 25}, {4, 5, 26},
                                  {4, 2, 29}, {6, 1, 46}, {6, 1, 46}, {4, 7, 24}};

// Ordinary two's complement, high byte first, unlike OffsetFixed: 0xFF80 with exponent 8 is -128 /
// 256 = -0.5.
double TwosComplement(nvm::Block const& b, size_t at, int exponent) {
  return static_cast<int16_t>(b.BE16(at)) * std::ldexp(1.0, -exponent);
}

}  // namespace

// Needs five bytes, a known first byte and the letter P at offset 4; the first byte alone is not
// enough.
bool CNVMParserWextoV1::Recognises(void const* nvm, size_t size) {
  nvm::Image const image(nvm, size);
  uint8_t const first = image.U8(0);
  return image.Fits(0, 5) && (first == 0x14 || first == 0xF3) && image.U8(4) == 'P';
}

double CNVMParserWextoV1::OffsetFixed(uint8_t const* data, int bytes, int integer, int fraction, double nominal) {
  // A null pointer or widths that do not add up give a plain 0, without the nominal value. The
  // check also keeps the shifts below within 64 bits.
  if (!data || bytes < 1 || bytes > 8 || 1 + integer + fraction != 8 * bytes) return 0.0;
  uint64_t r = 0;
  for (int k = 0; k < bytes; ++k) r = r << 8 | data[k];
  int const top = 8 * bytes - 1;
  // A set top bit means plus, and it governs the whole part only; the fraction, less one step, is
  // added. With two bytes and 14 fraction bits 0xC001 is 1.0, 0x4001 is -1.0 and 0x6001 is -1 +
  // 0.5 = -0.5.
  double const sign = (r >> top) & 1 ? 1.0 : -1.0;
  uint64_t const whole = (r >> fraction) & ((uint64_t{1} << integer) - 1);
  uint64_t const part = r & ((uint64_t{1} << fraction) - 1);
  // Values of up to four bytes are computed in single precision, longer ones in double. The
  // fraction is made signed before 1 is taken off, so a fraction of 0 gives -1 step instead of
  // wrapping.
  if (bytes <= 4) {
    // F - 1 is taken whole before it is rounded to single: rounding F first
    // and then subtracting would round twice (F = 2^25 + 3 would give
    // 2^25 + 4 instead of 2^25).
    float const f = static_cast<float>(static_cast<int64_t>(part) - 1) * std::ldexp(1.0f, -fraction);
    float const i = static_cast<float>(sign) * static_cast<float>(whole);
    return static_cast<float>(f + i) + static_cast<float>(nominal);
  }
  return (static_cast<double>(part) - 1.0) * std::ldexp(1.0, -fraction) + sign * static_cast<double>(whole) + nominal;
}

CNVMParserWextoV1::CNVMParserWextoV1(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserV1(name, parent, nvm, size) {
  mHeader = View("pHeader", 0, kHeader);
  // The first byte decides between the two views, so an image has an extrinsic block or a marker,
  // not both.
  if (mImage.U8(0) == 0x14) mExtrinsic = View("pExtrinsic", kExtrinsicAt, kExtrinsic);
  if (mImage.U8(0) == 0xF3) mMarker = View("pMarker", kMarkerAt, 1);
  // Must be set before ParseDistCalData, which adds it to every focal length it reads.
  mNominalFocal = mMarker ? 4.0 : 6.6;
  mDistortion = View("pDistortion", kDistortionAt, kDistortion);
  mExt.version = 0x6550;
  if (mExtrinsic) ParseExtBaseCalData();
  if (mDistortion) ParseDistCalData();
}

// The offset counts from the start of the distortion block, so callers must have checked that
// view. A field that does not fit gives 0.0, again without the nominal value.
double CNVMParserWextoV1::Field(size_t at, int bytes, int integer, int fraction, double nominal) const {
  nvm::Block const b(mImage, mDistortion.Offset() + at, static_cast<size_t>(bytes));
  return b ? OffsetFixed(b.Pointer(), bytes, integer, fraction, nominal) : 0.0;
}

// The offset advances by each coefficient's own width. The count must not exceed 8, the size of v
// and kOrders. The final memcpy puts no alignment demand on the destination.
void CNVMParserWextoV1::Orders(size_t at, int count, void* out) const {
  double v[8];
  for (int k = 0; k < count; ++k) {
    v[k] = Field(at, kOrders[k].bytes, kOrders[k].integer, kOrders[k].fraction);
    at += static_cast<size_t>(kOrders[k].bytes);
  }
  std::memcpy(out, v, sizeof(double) * static_cast<size_t>(count));
}

// Only transX is read from the block; the other extrinsic values stay as they were.
void CNVMParserWextoV1::ParseExtBaseCalData() {
  if (!mExtrinsic) return;
  mExt.version = 0x6550;
  mExt.variant.transX = OffsetFixed(mExtrinsic.Pointer(), 4, 7, 24, 0.0);
}

void CNVMParserWextoV1::ParseDistCalData() {
  if (!mDistortion) return;
  sDistortionCalData& d = mDist;
  d.error_reprojection_mean = Field(0, 4, 7, 24);
  d.error_reprojection_max = Field(4, 4, 7, 24);
  // The block stores the deviation from the nominal length: 0.1 on a nominal 6.6 gives 6.7. The
  // radius works the same way around 2.8.
  d.efl = Field(8, 4, 1, 30, mNominalFocal);
  d.radius = Field(12, 2, 1, 14, 2.8);
  d.oc_x = Field(14, 2, 1, 14);
  d.oc_y = Field(16, 2, 1, 14);
  d.dis_oc_x = Field(18, 2, 1, 14);
  d.dis_oc_y = Field(20, 2, 1, 14);
  Orders(22, 7, d.base_inverse_order);
  Orders(54, 7, d.dynamic_inverse_order);
  Orders(86, 7, d.base_order);
  Orders(118, 7, d.dynamic_order);
  // The gap after the seven-coefficient groups, 150 to 349, belongs to the chart data that
  // ParseDistChartData reads.
  Orders(350, 8, d.base_approx_inverse_coef_order);
  Orders(386, 8, d.dynamic_approx_inverse_coef_order);
  Orders(422, 8, d.base_approx_coef_order);
  Orders(458, 8, d.dynamic_approx_coef_order);
  d.aps_model_linear_m = TwosComplement(mDistortion, 494, 22);
  d.aps_model_linear_b = TwosComplement(mDistortion, 496, 12);
  d.version = 0xC302;
  for (int k = 0; k < 5; ++k) ParseDistChartData(&d.chart[k], k);
  // Taken from the third chart, so the chart loop has to run first.
  d.calib_sensor_temp = d.chart[2].focus_sensor_temp[2];
}

// A null chart, an index outside 0 to 4 or a missing block leaves the chart untouched.
void CNVMParserWextoV1::ParseDistChartData(sDistortionChartC3* chart, int index) {
  if (!chart || index < 0 || index > 4 || !mDistortion) return;
  size_t const k = static_cast<size_t>(index);
  chart->mag_oc_x = Field(150 + 4 * k, 2, 1, 14);
  chart->mag_oc_y = Field(152 + 4 * k, 2, 1, 14);
  // A chart holds five focal lengths of 4 bytes, hence the step of 20 per chart. The DAC values
  // are not read from the block and become NaN, so a dump does not show them as real zeros.
  for (size_t j = 0; j < 5; ++j) {
    chart->focus_dac[j] = kNaN;
    chart->focus_pfl[j] = Field(170 + 20 * k + 4 * j, 4, 1, 30, mNominalFocal);
  }
  chart->focus_pfl_zestimate[2] = Field(320 + 4 * k, 4, 15, 16);
  // The temperature has eight fraction bits: 0x1980 is 6528 / 256 = 25.5. Here and in the line
  // before only the middle of the five entries is written.
  chart->focus_sensor_temp[2] = TwosComplement(mDistortion, 340 + 2 * k, 8);
  if (Wide()) chart->dorvane_h1 = chart->dorvane_h2 = chart->dorvane_b1 = chart->dorvane_b2 = kNaN;
}

// Goes straight to CObject::Info and bypasses the dump of CNVMParserV1, whose identity bytes lie
// at other offsets.
int CNVMParserWextoV1::Info() const {
  CObject::Info();
  tOutputter const out = Outputter();
  out("CNVMParserWextoV1\n");
  if (!mHeader) return 0;
  out("Camera Project                          0x%02X\n", mHeader.U8(1));
  out("Camera Version                          0x%02X\n", mHeader.U8(2));
  out("Camera Build                            0x%02X\n", mHeader.U8(4));
  out("Camera Config                           0x%02X\n", mHeader.U8(5));
  return 0;
}

void CNVMParserWextoV1::ShowExtBaseData() const {
  tOutputter const out = Outputter();
  sExtVariantBody const& e = mExt.variant;
  struct Line {
    char const* name;
    double value;
  };
  // A wide module has just these three values to show; everything after the return is for the tele
  // module.
  if (Wide()) {
    out("Wide ExtBase:\n");
    Line const wide[] = {{"wideDEFLdt", e.wideDEFLdt},
                         {"wideTempCorrectedEFL", e.wideTempCorrectedEFL},
                         {"wideTempCorrectedTemp", e.wideTempCorrectedTemp}};
    for (Line const& l : wide) out("         %s = %.16f\n", l.name, l.value);
    return;
  }
  out("Tele ExtBase:\n");
  Line const head[] = {{"transX", e.transX},   {"transY", e.transY},   {"transZ", e.transZ},
                       {"rotX", e.rotX},       {"rotY", e.rotY},       {"rotZ", e.rotZ},
                       {"colRotX", e.colRotX}, {"colRotY", e.colRotY}, {"colRotZ", e.colRotZ}};
  for (Line const& l : head) out("         %s = %.16f\n", l.name, l.value);
  static constexpr int kCharts[5] = {400, 700, 1000, 1500, 2000};
  for (int k = 0; k < 5; ++k) out("         disChart%d = %.16f\n", kCharts[k], e.disChart[k]);
  Line const errors[] = {{"errEuclideanMean", e.errEuclideanMean}, {"errParallelMean", e.errParallelMean},
                         {"errPerpendicularMean", e.errPerpendicularMean}, {"errEuclideanMax", e.errEuclideanMax},
                         {"errParallelMax", e.errParallelMax}, {"errPerpendicularMax", e.errPerpendicularMax}};
  for (Line const& l : errors) out("         %s = %.16f\n", l.name, l.value);
  for (int k = 0; k < 9; ++k) out("         wideThermCoefOrder%d = %.16f\n", k, e.wideThermCoefOrder[k]);
  for (int k = 0; k < 9; ++k) out("         teleThermCoefOrder%d = %.16f\n", k, e.teleThermCoefOrder[k]);
  Line const tail[] = {{"teleDEFLdt", e.teleDEFLdt},
                       {"teleTempCorrectedEFL", e.teleTempCorrectedEFL},
                       {"teleTempCorrectedTemp", e.teleTempCorrectedTemp},
                       {"refTemp", e.refTemp}};
  for (Line const& l : tail) out("         %s = %.16f\n", l.name, l.value);
}

// The chart number decides how the untyped pointer is read: 0 means a whole sDistortionCalData,
// anything else one sDistortionChartC3, with the number used as a label. A mismatch would copy the
// wrong size.
void CNVMParserWextoV1::ShowDistortionData(void const* data, int chart) const {
  if (!data) return;
  tOutputter const out = Outputter();
  if (chart != 0) {
    sDistortionChartC3 c;
    std::memcpy(&c, data, sizeof c);
    char p[24];
    snprintf(p, sizeof p, "chart%d_", chart);
    out("         %smag_oc_x = %.16f\n", p, c.mag_oc_x);
    out("         %smag_oc_y = %.16f\n", p, c.mag_oc_y);
    struct Series {
      char const* name;
      double v[5];
    } series[4] = {{"pfl", {}}, {"dac", {}}, {"pfl_zestimate", {}}, {"sensor_temp", {}}};
    std::memcpy(series[0].v, c.focus_pfl, sizeof series[0].v);
    std::memcpy(series[1].v, c.focus_dac, sizeof series[1].v);
    std::memcpy(series[2].v, c.focus_pfl_zestimate, sizeof series[2].v);
    std::memcpy(series[3].v, c.focus_sensor_temp, sizeof series[3].v);
    for (Series const& row : series)
      for (int j = 0; j < 5; ++j) out("         %sfocus%d_%s = %.16f\n", p, j + 1, row.name, row.v[j]);
    if (Wide()) {
      out("         %sdorvane_h1 = %.16f\n", p, c.dorvane_h1);
      out("         %sdorvane_h2 = %.16f\n", p, c.dorvane_h2);
      out("         %sdorvane_b1 = %.16f\n", p, c.dorvane_b1);
      out("         %sdorvane_b2 = %.16f\n", p, c.dorvane_b2);
    }
    return;
  }
  sDistortionCalData d;
  std::memcpy(&d, data, sizeof d);
  ShowLensHead(d, "         ", "");
  struct Group {
    char const* name;
    void const* values;
    int count;
    bool coef;
  } const groups[] = {{"base_inverse_order", d.base_inverse_order, 7, false},
                      {"dynamic_inverse_order", d.dynamic_inverse_order, 7, false},
                      {"base_order", d.base_order, 7, false},
                      {"dynamic_order", d.dynamic_order, 7, false},
                      {"base_approx_inverse_coef_order", d.base_approx_inverse_coef_order, 8, true},
                      {"dynamic_approx_inverse_coef_order", d.dynamic_approx_inverse_coef_order, 8, true},
                      {"base_approx_coef_order", d.base_approx_coef_order, 8, true},
                      {"dynamic_approx_coef_order", d.dynamic_approx_coef_order, 8, true}};
  for (Group const& g : groups) {
    double v[8];
    std::memcpy(v, g.values, sizeof(double) * static_cast<size_t>(g.count));
    // The label is the even order of the coefficient: k = 0 prints _2, and the last is _14 for
    // seven values or _16 for eight.
    for (int k = 0; k < g.count; ++k) out("         %s_%d = %.16f\n", g.name, 2 * k + 2, v[k]);
  }
  out("         aps_model_linear_m = %.16f\n", d.aps_model_linear_m);
  out("         aps_model_linear_b = %.16f\n", d.aps_model_linear_b);
}

// Acts only when a is 0. b picks the dump, 0 for extrinsic and 1 for distortion, and c equal to
// kDebugConfirm adds the raw bytes. The result is 0 in every case.
unsigned long CNVMParserWextoV1::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                           unsigned long long) {
  if (a != 0) return 0;
  bool const raw = c == kDebugConfirm;
  if (b == 0) {
    ShowExtBaseData();
    if (raw)
      CStyleByteMapDump(reinterpret_cast<uint8_t const*>(&mExt) + 4, 360,
                        Wide() ? "unsigned char ExtrinsicCalDataWide" : "unsigned char ExtrinsicCalDataTele");
  } else if (b == 1) {
    Outputter()("WextoV1 - %s Distortion Calibrateion Data:\n", Wide() ? "Wide" : "Tele");
    static constexpr int kCharts[5] = {400, 700, 1000, 1500, 2000};
    // Chart 0 prints the common record; the labels in the loop are all non-zero, which sends those
    // calls to the chart branch.
    ShowDistortionData(&mDist, 0);
    for (int k = 0; k < 5; ++k) ShowDistortionData(&mDist.chart[k], kCharts[k]);
    if (raw) DistortionByteMaps(Wide());
  }
  return 0;
}
