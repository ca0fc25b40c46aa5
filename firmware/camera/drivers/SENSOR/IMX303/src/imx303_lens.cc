// The IMX303 line's lens calibration: the fixed-point forms of the
// calibration memory, the value maps, and the stabilisation, position-
// sensing, distortion and extrinsic records built from the image, with
// their getters and dumps.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "camera/imx303.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

// Decodes a camera module's big-endian calibration image into typed records, hands out copies of
// them and prints them. ModuleInfoGetUT is the entry point: it sets the stabilisation factor and
// flag first, then runs a loader for each record whose pointer is set. Single words go straight
// through the fixed-point converters, while distortion and extrinsic values go through map entries
// that ParseDataByMap decodes. BlockEntries builds the distortion entries for loader and dump
// alike, so one table fixes source, destination and printed name. Layouts vary with project (byte
// 1), version (byte 2) and camera build, which the loaders query for themselves.
constexpr char kSource[] = "drivers/SENSOR/IMX303/CImageSensorIMX303";
constexpr double kPi = 3.14159265358979323846;

// One group of distortion values: its name (with %d for the focus index
// or the coefficient's order), how many, where the first lies, how far
// apart they are (per value and per chart), their width and conversion.
struct FieldGroup {
  char const* name;
  uint8_t count;
  // Image offset of the first value of the first chart. Value k of chart c lies at source + k *
  // step + c * chartStride, so focus3_sensor_temp of the third chart is at 0x784 + 2 * 2 + 2 * 10
  // = 0x79C.
  uint16_t source;
  uint8_t step;         // bytes between the group's values
  uint8_t chartStride;  // bytes between charts (0: common block)
  uint8_t size;
  uint8_t conversion;  // of the single-precision form; the double form adds 4
  uint8_t integerBits, fractionBits;
  // Nominal value added to the decoded deviation, chosen by layout in BlockEntries. Conversions 1,
  // 3 and 5 add it; 0, 2 and 4 ignore it.
  float offsetUT, offsetNV;
  // An orderStep of 0 means the name has no number and is copied as it stands. Otherwise value k
  // is named firstOrder + k * orderStep: the focus rows count 1 to 5, the order rows 0, 2 and so
  // on to 14.
  uint8_t firstOrder, orderStep;  // for names with an order
  // A marked value still takes up its slot in the record, so the offsets are equal in both
  // layouts. Loader and dump skip it for NV, and the loader's memset leaves that slot zero.
  bool utOnly;
};

// The common block, single-precision form (40 values).
constexpr FieldGroup kCommonC4[] = {
    {"error_reprojection_mean", 1, 0x5E0, 4, 0, 4, 1, 7, 24, 0, 0, 0, 0, false},
    {"error_reprojection_max", 1, 0x5E4, 4, 0, 4, 1, 7, 24, 0, 0, 0, 0, false},
    {"efl", 1, 0x5E8, 4, 0, 4, 1, 1, 30, 4.0f, 6.6f, 0, 0, false},
    {"radius", 1, 0x5EC, 2, 0, 2, 1, 1, 14, 2.8f, 2.8f, 0, 0, false},
    {"oc_x", 1, 0x5EE, 2, 0, 2, 1, 1, 14, 0, 0, 0, 0, false},
    {"oc_y", 1, 0x5F0, 2, 0, 2, 1, 1, 14, 0, 0, 0, 0, false},
    {"dis_oc_x", 1, 0x5F2, 2, 0, 2, 1, 1, 14, 0, 0, 0, 0, false},
    {"dis_oc_y", 1, 0x5F4, 2, 0, 2, 1, 1, 14, 0, 0, 0, 0, false},
    {"base_inverse_order_%d", 8, 0x5F6, 4, 0, 4, 1, 7, 24, 0, 0, 0, 2, false},
    {"dynamic_inverse_order_%d", 8, 0x616, 4, 0, 4, 1, 7, 24, 0, 0, 0, 2, false},
    {"base_order_%d", 8, 0x636, 4, 0, 4, 1, 7, 24, 0, 0, 0, 2, false},
    {"dynamic_order_%d", 8, 0x656, 4, 0, 4, 1, 7, 24, 0, 0, 0, 2, false},
};

// A chart's values, single-precision form (51; the NV layout has no
// dorvane values).
constexpr FieldGroup kChartC4[] = {
    {"mag_oc_x", 1, 0x676, 2, 4, 2, 1, 1, 14, 0, 0, 0, 0, false},
    {"mag_oc_y", 1, 0x678, 2, 4, 2, 1, 1, 14, 0, 0, 0, 0, false},
    {"focus%d_pfl", 5, 0x68A, 4, 20, 4, 1, 1, 30, 4.0f, 4.0f, 1, 1, false},
    {"focus%d_dac", 5, 0x6EE, 2, 10, 2, 2, 16, 0, 0, 0, 1, 1, false},
    {"focus%d_aps_e", 5, 0x720, 2, 10, 2, 2, 16, 0, 0, 0, 1, 1, false},
    {"focus%d_aps_w", 5, 0x752, 2, 10, 2, 2, 16, 0, 0, 0, 1, 1, false},
    // Sensor and driver temperatures alternate (two names a value pair).
    {"focus%d_sensor_temp", 5, 0x784, 2, 10, 1, 2, 8, 0, 0, 0, 1, 1, false},
    {"focus%d_coil_resistance_e", 5, 0x7B6, 2, 10, 2, 2, 8, 8, 0, 0, 1, 1, false},
    {"focus%d_coil_resistance_w", 5, 0x7E8, 2, 10, 2, 2, 8, 8, 0, 0, 1, 1, false},
    {"focus%d_coil_temp", 5, 0x81A, 2, 10, 2, 2, 8, 8, 0, 0, 1, 1, false},
    {"dorvane_h1", 1, 0x84C, 2, 4, 2, 2, 16, 0, 0, 0, 0, 0, true},
    {"dorvane_h2", 1, 0x84E, 2, 4, 2, 2, 16, 0, 0, 0, 0, 0, true},
    {"dorvane_b1", 1, 0x860, 2, 4, 2, 2, 16, 0, 0, 0, 0, 0, true},
    {"dorvane_b2", 1, 0x862, 2, 4, 2, 2, 16, 0, 0, 0, 0, 0, true},
};
// Kept out of kChartC4 because its values alternate in the record with those of the sensor
// temperature row. Each is the odd byte of a pair: a sign bit, five integer and two fraction bits
// about -32. 0xA4 has the sign bit set, whole 9 and fraction 0, giving -32 + 9 - 0.25 = -23.25.
constexpr FieldGroup kDriverTemp = {"focus%d_driver_temp", 5, 0x785, 2, 10, 1, 1, 5, 2, -32.0f, -32.0f, 1, 1, false};

// The common block's coefficients in the double form: orders 2 to 14 (16
// for the approximations), the two highest inverse orders six bytes wide.
struct OrderForm {
  // Integer bits, fraction bits and one sign bit must fill the bytes exactly: 8 + 23 + 1 = 32 for
  // order 2, and 1 + 46 + 1 = 48 for orders 12 and 14. ConvertAS takes the sign from just above
  // the integer bits, so a wrong sum picks the wrong bit.
  uint8_t size, integerBits, fractionBits;
};
// Element k serves order 2 + 2 * k. The first four groups use seven elements, 5 * 4 + 2 * 6 = 32
// bytes a group; the approximation groups use all eight, 36 bytes.
constexpr OrderForm kOrders[8] = {{4, 8, 23}, {4, 7, 24}, {4, 6, 25}, {4, 5, 26},
                                  {4, 2, 29}, {6, 1, 46}, {6, 1, 46}, {4, 7, 24}};
// The sequence is that of the image and of the record, so swapping two names would label the
// values wrongly without changing what is loaded.
constexpr char const* kCoefficientGroups[8] = {
    "base_inverse_order_%d",          "dynamic_inverse_order_%d",          "base_order_%d",
    "dynamic_order_%d",               "base_approx_inverse_coef_order_%d", "dynamic_approx_inverse_coef_order_%d",
    "base_approx_coef_order_%d",      "dynamic_approx_coef_order_%d"};

// The double form's chart values (26; NV without the dorvane four).
constexpr FieldGroup kChartC3[] = {
    {"mag_oc_x", 1, 0x676, 2, 4, 2, 5, 1, 14, 0, 0, 0, 0, false},
    {"mag_oc_y", 1, 0x678, 2, 4, 2, 5, 1, 14, 0, 0, 0, 0, false},
    {"focus%d_pfl", 5, 0x68A, 4, 20, 4, 5, 1, 30, 4.0f, 6.6f, 1, 1, false},
    {"focus%d_dac", 5, 0x6EE, 2, 10, 2, 4, 16, 0, 0, 0, 1, 1, false},
    {"focus%d_pfl_zestimate", 5, 0x720, 4, 20, 4, 5, 15, 16, 0, 0, 1, 1, false},
    {"focus%d_sensor_temp", 5, 0x784, 2, 10, 2, 4, 8, 8, 0, 0, 1, 1, false},
    {"dorvane_h1", 1, 0x84C, 2, 4, 2, 4, 16, 0, 0, 0, 0, 0, true},
    {"dorvane_h2", 1, 0x84E, 2, 4, 2, 4, 16, 0, 0, 0, 0, 0, true},
    {"dorvane_b1", 1, 0x860, 2, 4, 2, 4, 16, 0, 0, 0, 0, 0, true},
    {"dorvane_b2", 1, 0x862, 2, 4, 2, 4, 16, 0, 0, 0, 0, 0, true},
};

// Entries in the largest block: 8 single values, 4 groups of 7 and 4 groups of 8. The other blocks
// have 40, 51 and 26. Callers size their buffers by it because BlockEntries does not check the
// room, and the 544 in BlockEntries is 68 * 8, so a new entry has to change both.
constexpr uint32_t kCommonC3Count = 68;
// Nominal chart distances in millimetres. The index is also the chart number in image and record,
// and the captions in ShowDistortionData repeat this order by hand.
constexpr double kCharts[5] = {400, 700, 1000, 1500, 2000};

// One map entry and its name, as the loaders and the dumps walk them.
struct Entry {
  sNvmDataMap map;
  char name[48];
  bool utOnly;
};

// The entries of a block in record order: the common block (chart < 0)
// or chart `chart` (0 to 4), for the double (C3) or single (C4) form.
uint32_t BlockEntries(bool c4, int chart, bool ut, Entry* out) {
  uint32_t n = 0;
  // Appends value k of a group. valueIndex counts slots within the block's part of the record and
  // runs on across groups, whereas k restarts with each group and places the value in the image.
  auto add = [&](FieldGroup const& g, uint32_t k, uint32_t valueIndex) {
    Entry& e = out[n];
    uint32_t const at = g.source + k * g.step + (chart >= 0 ? static_cast<uint32_t>(chart) * g.chartStride : 0);
    uint32_t const width = c4 ? 4 : 8;
    // Values start at byte 4 of the record, the common block first and then five charts of equal
    // size: 160 is 40 floats, 544 is 68 doubles, 204 is 51 floats and 208 is 26 doubles. Value 26
    // of the third single-precision chart therefore lands at 4 + 160 + 2 * 204 + 26 * 4 = 676.
    uint32_t const base = chart < 0 ? 4 : 4 + (c4 ? 160 : 544) + static_cast<uint32_t>(chart) * (c4 ? 204 : 208);
    e.map = {at,
             g.size,
             base + valueIndex * width,
             g.conversion,
             g.integerBits,
             g.fractionBits,
             0,
             1.0f,
             ut ? g.offsetUT : g.offsetNV};
    if (g.orderStep)
      std::snprintf(e.name, sizeof e.name, g.name, static_cast<int>(g.firstOrder + k * g.orderStep));
    else
      std::snprintf(e.name, sizeof e.name, "%s", g.name);
    e.utOnly = g.utOnly;
    ++n;
  };
  if (chart < 0 && c4) {
    uint32_t v = 0;
    for (FieldGroup const& g : kCommonC4)
      for (uint32_t k = 0; k < g.count; ++k) add(g, k, v++);
    return n;
  }
  if (chart < 0) {
    uint32_t v = 0;
    // The first eight rows are single values that lie in the same image bytes in both forms, so
    // the table is reused. Only the result differs, which is why the next loop raises their
    // conversion from 1 to 5 to have doubles written.
    for (uint32_t k = 0; k < 8; ++k) add(kCommonC4[k], 0, v++);
    for (Entry* e = out; e < out + n; ++e) e->map.conversion = 5;
    uint32_t at = 0x5F6;
    for (int group = 0; group < 8; ++group) {
      // The first four groups run from 0x5F6 to 0x676, where the chart values begin, so the
      // approximation groups resume at 0x7B6. Between these two starting points the offset
      // advances by each value's own size, because four-byte and six-byte values are mixed.
      if (group == 4) at = 0x7B6;
      uint32_t const orders = group < 4 ? 7 : 8;
      for (uint32_t k = 0; k < orders; ++k) {
        OrderForm const& f = kOrders[k];
        Entry& e = out[n++];
        e.map = {at, f.size, 4 + v++ * 8, 5, f.integerBits, f.fractionBits, 0, 1.0f, 0.0f};
        std::snprintf(e.name, sizeof e.name, kCoefficientGroups[group], static_cast<int>(2 + 2 * k));
        e.utOnly = false;
        at += f.size;
      }
    }
    return n;
  }
  uint32_t v = 0;
  if (c4) {
    for (FieldGroup const& g : kChartC4) {
      for (uint32_t k = 0; k < g.count; ++k) {
        // Recognises the sensor temperature row by its position in kChartC4, so inserting a row
        // before it means changing the 6. The two temperatures are written in turn from slot 22
        // on: sensor 1, driver 1, sensor 2 and so on, which puts sensor 3 in slot 26.
        if (&g == &kChartC4[6]) {
          add(g, k, v++);
          add(kDriverTemp, k, v++);
        } else {
          add(g, k, v++);
        }
      }
    }
    return n;
  }
  for (FieldGroup const& g : kChartC3)
    for (uint32_t k = 0; k < g.count; ++k) add(g, k, v++);
  return n;
}

// Joins size bytes with the most significant first. Bytes past the end of the image count as 0
// instead of shortening the value, so 0x12 as the last byte read with size 2 gives 0x1200.
uint64_t RawBE(uint8_t const* image, uint32_t imageSize, uint32_t at, uint32_t size) {
  uint64_t v = 0;
  for (uint32_t k = 0; k < size; ++k) v = v << 8 | (at + k < imageSize ? image[at + k] : 0);
  return v;
}

// The three bytes are an angle in degrees: two for the whole part and one for 256ths. 0, 90, 128
// is 90.5 degrees, about 1.5795 radians.
double Radians(uint8_t b0, uint8_t b1, uint8_t b2) { return (b0 * 256.0 + b1 + b2 / 256.0) * kPi / 180.0; }

// Truncates toward zero and saturates at the 32-bit limits. NaN and infinities become 0, since
// converting them, or a value out of range, to an integer is undefined in C++.
int32_t Trunc32(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

// -- Fixed-point forms ------------------------------------------------------

int32_t CImageSensorIMX303::ConvertWord(uint32_t hi, uint32_t hiBits, uint32_t lo, uint32_t loBits) {
  // Joins the low hiBits of hi with the top loBits of the 16-bit lo, then sign-extends the result
  // from its highest bit. 0x12 and 0x3456 with 8 bits each give 0x1234; a lone 12-bit 0xFFF gives
  // -1. Widths adding up to 0 or more than 32 give 0.
  uint32_t const total = hiBits + loBits;
  if (total == 0 || total > 32) return 0;
  uint64_t const h = hiBits ? (uint64_t{hi} & ((uint64_t{1} << hiBits) - 1)) : 0;
  uint64_t const l = loBits ? ((lo & 0xFFFFu) >> (16 - (loBits > 16 ? 16 : loBits))) : 0;
  uint64_t v = h << loBits | l;
  if (v >> (total - 1) & 1) v |= ~((uint64_t{1} << total) - 1);
  return static_cast<int32_t>(static_cast<int64_t>(v));
}

// Two's complement fixed point divided by 2^exponent. The integer part is sign-extended alone and
// the fraction is always added, so 0xFF80 as 8.8 is -1 + 0.5 = -0.5. Bits above the two fields are
// ignored, no integer bits makes the value unsigned, and more than 63 bits in all gives 0.
double CImageSensorIMX303::ConvertQS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, uint32_t exponent) {
  if (integerBits + fractionBits > 63) return 0;
  uint64_t const fmask = fractionBits ? (uint64_t{1} << fractionBits) - 1 : 0;
  double const frac = fractionBits ? static_cast<double>(raw & fmask) / std::ldexp(1.0, static_cast<int>(fractionBits)) : 0;
  double whole = 0;
  if (integerBits) {
    uint64_t const imask = (uint64_t{1} << integerBits) - 1;
    uint64_t i = raw >> fractionBits & imask;
    int64_t s = static_cast<int64_t>(i);
    if (i >> (integerBits - 1) & 1) s = static_cast<int64_t>(i | ~imask);
    whole = static_cast<double>(s);
  }
  return (whole + frac) / std::ldexp(1.0, static_cast<int>(exponent));
}

// Sign and magnitude: the bit above the integer bits set means positive;
// the fraction is (f - 1) / 2^F and the sign applies to the magnitude, so
// 0x00004000 as 1.14 is -(0x4000 - 1) / 2^14.
double CImageSensorIMX303::ConvertAS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, double scale,
                                     double offset) {
  if (integerBits + fractionBits > 63) return 0;
  uint64_t const fmask = fractionBits ? (uint64_t{1} << fractionBits) - 1 : 0;
  double const sign = (raw >> (integerBits + fractionBits) & 1) ? 1.0 : -1.0;
  // The minus one means that a zero fraction counts as -1 / 2^F. A raw value of 0 as 1.30 about
  // 4.0 thus gives 4.0 + 2^-30, so an empty field decodes to practically its nominal offset and
  // not to 0.
  double const q = fractionBits ? (static_cast<double>(raw & fmask) - 1.0) / std::ldexp(1.0, static_cast<int>(fractionBits))
                                : -1.0;
  if (integerBits == 0) return offset + sign * scale * q;
  double const whole = static_cast<double>(raw >> fractionBits & ((uint64_t{1} << integerBits) - 1));
  return offset + sign * (whole + scale * q);
}

// Decodes count entries independently of each other, each from its own image offset to its own
// byte offset in destination, which must be large enough because no size is passed. An unsupported
// size is logged and skipped, an unknown conversion is skipped silently, and a null argument or
// missing image ends the call; in all these cases the destination bytes keep what they held, so
// callers clear the record first.
void CImageSensorIMX303::ParseDataByMap(void* destination, sNvmDataMap const* map, int count) const {
  if (!destination || !map || !mpNvmData) return;
  auto* out = static_cast<uint8_t*>(destination);
  for (int k = 0; k < count; ++k) {
    sNvmDataMap const& e = map[k];
    if (e.size != 1 && e.size != 2 && e.size != 4 && e.size != 6 && e.size != 8) {
      YOMBLE_ERR(DbgLevelGet(), "%s: unsupported data type %d\n", "ParseDataByMap", static_cast<int>(e.size));
      continue;
    }
    uint64_t raw = RawBE(mpNvmData, mNvmSize, e.source, e.size);
    // Two-byte values are sign-extended, which changes nothing for the converters that mask out
    // their own fields, as 1.14 with its sign in bit 15 does.
    if (e.size == 2) raw = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(raw)));
    // The single-precision conversions see the top 32 bits of a wider value.
    uint64_t const raw32 = e.size > 4 ? raw >> ((e.size - 4) * 8) : raw & 0xFFFFFFFFu;
    double v = 0;
    bool wide = false;
    switch (e.conversion) {
      case 0:
        v = static_cast<double>(static_cast<uint32_t>(raw32));
        break;
      case 1:
        v = ConvertAS(raw32, e.integerBits, e.fractionBits, e.scale, e.offset);
        break;
      case 2:
        v = ConvertQS(raw32, e.integerBits, e.fractionBits, e.exponent);
        break;
      // Unsigned fixed point: there is no sign bit, and a zero fraction adds nothing where
      // conversion 1 would give -1 / 2^F. With scale 1 and offset 0, 0x0281 as 8.8 is 2 + (129 -
      // 1) / 256 = 2.5.
      case 3: {
        uint64_t const fmask = e.fractionBits ? (uint64_t{1} << e.fractionBits) - 1 : 0;
        uint64_t const frac = raw32 & fmask;
        double const q = frac ? (static_cast<double>(frac) - 1.0) / std::ldexp(1.0, static_cast<int>(e.fractionBits)) : 0;
        double const whole =
            e.integerBits ? static_cast<double>(raw32 >> e.fractionBits & ((uint64_t{1} << e.integerBits) - 1)) : 0;
        v = e.offset + whole + e.scale * q;
        break;
      }
      case 4:
        // The double conversions take the unshortened raw value, so a six-byte 1.46 coefficient
        // keeps all 48 bits.
        v = ConvertQS(raw, e.integerBits, e.fractionBits, e.exponent);
        wide = true;
        break;
      case 5:
        v = ConvertAS(raw, e.integerBits, e.fractionBits, e.scale, e.offset);
        wide = true;
        break;
      default:
        continue;
    }
    if (wide) {
      // Copied by bytes because the doubles of the distortion record start at byte 4 and so need
      // not be aligned for a direct store.
      std::memcpy(out + e.destination, &v, sizeof v);
    } else {
      float const f = static_cast<float>(v);
      std::memcpy(out + e.destination, &f, sizeof f);
    }
  }
}

// -- Records ------------------------------------------------------------------

void CImageSensorIMX303::ModuleInfoGetUT() {
  // Factor and flag have to be in place before the stabilisation load, because OisCalFill reads
  // both from the record it fills.
  uint8_t const build = CameraBuild(), version = NvmByte(2);
  if (mpOis) {
    // The factor stays 1 unless the build is below 0x40 or the version is 10. It is then an 8.8
    // number, whole byte first, with bit 2 of byte 986 choosing between two places: 1 in byte 902
    // and 0x80 in byte 903 give 1.5.
    float f = 1.0f;
    if (build < 0x40 || version == 10)
      f = (NvmByte(986) & 4) ? NvmByte(1000) / 256.0f + NvmByte(999) : NvmByte(903) / 256.0f + NvmByte(902);
    mpOis->calFudgeFactor = f;
    // Selects the newer form in OisCalFill, where the centre is in 256ths and the travel limits
    // are shifted by the coupling.
    mpOis->flags |= 0x08;
    OisCalDataLoadFromNVM();
  }
  if (mpAps) ApsCalDataLoadFromNVM();
  if (mpDistortion) DistortionCalDataLoadFromNVM();
  if (mpExtBase) NVExtBaseCalDataLoadFromNVM();
}

// The stabilisation record: gains, offsets, hall centre, strokes, axis
// angles and the four travel limits from the module's corner points, with
// this line's choices of centre, focus reference, travel factor and
// actuator type.
void CImageSensorIMX303::OisCalDataLoadFromNVM() {
  uint8_t const b9 = NvmByte(9), build = CameraBuild();
  sOisInputs in{};
  // Project 13, version 13 modules may carry a second hall centre, and bit 1 of byte 986 says to
  // use it. Both axes have to switch together.
  bool const alt = NvmByte(1) == 13 && NvmByte(2) == 13 && (NvmByte(986) & 2);
  in.centreX = S16(alt ? 987 : 920);
  in.centreY = S16(alt ? 989 : 922);
  in.focusAt = (NvmByte(0) & 0x0E) ? 1219 : 1212;
  // Scales the coupling offsets of the travel limits in 1024ths: 818 takes about 0.8 of them, 1024
  // all.
  in.travelFactor = (build == 0x30 || build > 0x3F) ? 818 : 1024;
  in.actuatorType = 2;
  // Only these modules encode the actuator in the top three bits of byte 9: 0x20 gives 5, 0x40
  // gives 6, anything else 2. The others keep 2 whatever the byte holds.
  if (build < 0x40 || NvmByte(2) == 10) {
    uint8_t const kind = b9 & 0xE0;
    in.actuatorType = kind == 0x20 ? 5 : kind == 0x40 ? 6 : 2;
  }
  in.options = b9;
  OisCalFill(mpNvmData, mNvmSize, in, *mpOis, Name());
}

// The steps both lines share; a zero divisor (stroke, offset) leaves its
// field 0 with a "WRN:" line.
void CImageSensorIMX303::OisCalFill(uint8_t const* image, uint32_t size, sOisInputs const& in, sOisCalData& o,
                                    char const* name) {
  // A missing image or an offset past its end reads as 0, so the steps below need no bounds
  // checks, only a rule for zero.
  auto byte = [&](uint32_t at) -> uint8_t { return image && at < size ? image[at] : 0; };
  auto be16 = [&](uint32_t at) { return static_cast<uint16_t>(byte(at) << 8 | byte(at + 1)); };
  auto s16 = [&](uint32_t at) { return static_cast<int16_t>(be16(at)); };
  uint8_t const b9 = byte(9);
  o.dorvaneDampingGel = (b9 >> 3) & 1;  // the option bit
  o.autofocusDampingGel = 1;            // valid
  o.vcmSensitivity = (b9 >> 4) == 1 ? 5.1667e-6f : 5.2313e-6f;
  o.hallOffsetTrim[0] = byte(924);
  o.hallOffsetTrim[1] = byte(925);
  double const f = o.calFudgeFactor;
  // The factor times 1.22 in 256ths, truncated to a whole number: a factor of 1 gives 312. A
  // factor of 0 makes it 0, and with it both hToMicrons values.
  double const k = std::trunc(f * 312.32);
  double const gx = be16(926), gy = be16(928), hx = be16(946), hy = be16(948), ax = be16(896), ay = be16(898);
  bool warned = false;
  // Reports once per fill, so if both a stroke and an offset divisor are zero only the first is
  // logged.
  auto warn = [&](char const* what) {
    if (!warned) CLogger::Error("WRN: ", kSource, __LINE__, "%s: OIS %s has a zero divisor\n", name, what);
    warned = true;
  };
  auto focusReference = [&] {
    // The sum is narrowed to 16 bits before halving, so a stored negative position works: 0xF000
    // is -4096, plus 1024 is -3072, halved is -1536. A stored 1000 gives 1012.
    o.vcmStartStepDAC = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>(be16(in.focusAt) + 1024) / 2));
    o.vcmStartStepValid = 1;
  };
  o.radiansFromXtoH[0] = static_cast<float>(Radians(byte(935), byte(936), byte(937)));
  o.radiansFromXtoH[1] = static_cast<float>(Radians(byte(939), byte(940), byte(941)));
  o.radiansFromXtoB[0] = static_cast<float>(Radians(byte(905), byte(906), byte(907)));
  o.radiansFromXtoB[1] = static_cast<float>(Radians(byte(909), byte(910), byte(911)));
  // The four travel limits from the module's corner points (bytes 960 to
  // 975) about the centre (cx, cy), shifted by (dx, dy): each one the value
  // beyond its bound, else the bound; no corner points give the bounds.
  // The older form scales by the gains in integer arithmetic.
  auto travelLimits = [&](int32_t cx, int32_t cy, double dx, double dy, bool integer) {
    // Uses the hall angles and hToMicrons from the record, so both have to be filled before the
    // call. The bound is a minimum for the size of each limit, not a cap: on the positive side
    // 12000 becomes 23040 while 30000 stays.
    bool zero = true;
    for (uint32_t b = 960; b < 976; ++b) zero = zero && byte(b) == 0;
    if (zero) {
      o.hardStopPX = 23040, o.hardStopNX = -23040, o.hardStopPY = 23040, o.hardStopNY = -23040;
      return;
    }
    double const a = o.radiansFromXtoH[0], b = o.radiansFromXtoH[1];
    struct Corner {
      uint32_t at;
      double sx, sy;
      bool cosine, positive;
      int32_t* out;
    } const corners[4] = {{960, dx, dy, true, true, &o.hardStopPX},
                          {964, -dx, -dy, true, false, &o.hardStopNX},
                          {968, -dx, dy, false, true, &o.hardStopPY},
                          {972, dx, -dy, false, false, &o.hardStopNY}};
    for (Corner const& c : corners) {
      // Each corner is two signed words, x then y, taken relative to the centre and truncated to
      // whole counts before scaling.
      double const u = std::trunc((s16(c.at) - cx) + c.sx);
      double const v = std::trunc((s16(c.at + 2) - cy) + c.sy);
      double const x = integer ? static_cast<double>(int64_t{o.hToMicrons[0]} * static_cast<int64_t>(u) / 256)
                               : o.hToMicrons[0] / 256.0 * u;
      double const y = integer ? static_cast<double>(int64_t{o.hToMicrons[1]} * static_cast<int64_t>(v) / 256)
                               : o.hToMicrons[1] / 256.0 * v;
      // Projects both hall axes, which need not be at right angles, onto one module axis: the
      // cosines give the X limits and the sines the Y limits.
      double const value = c.cosine ? y * std::cos(b) + x * std::cos(a) : y * std::sin(b) + x * std::sin(a);
      int32_t const t = Trunc32(value);
      *c.out = c.positive ? (value > 23040 ? t : 23040) : (value < -23040 ? t : -23040);
    }
  };
  if (o.flags & 0x08) {
    // The word at 946 or 948 scales the gain in 256ths, so 256 leaves it unchanged. A zero product
    // falls back to 2048, which avoids a division by zero; with a factor of 1 both then give 65536
    // / 2048 * 312 = 9984.
    double sx = hx / 256.0 * gx, sy = hy / 256.0 * gy;
    if (sx == 0) sx = 2048;
    if (sy == 0) sy = 2048;
    o.hToMicrons[0] = Trunc32(65536.0 / sx * k);
    o.hToMicrons[1] = Trunc32(65536.0 / sy * k);
    if (f != 0) {
      // Goes through uint16_t so that a result above 32767 keeps its low 16 bits. With a factor of
      // 1, a word of 1000 gives 819.
      o.micronsToB[0] = static_cast<int16_t>(static_cast<uint16_t>(Trunc32(ax / f / 1.22)));
      o.micronsToB[1] = static_cast<int16_t>(static_cast<uint16_t>(Trunc32(ay / f / 1.22)));
    } else {
      o.micronsToB[0] = o.micronsToB[1] = 0;
      warn("stroke");
    }
    // The two axes have opposite signs. With gain 2048, offset word 1024 and scale word 250, the
    // size is 2 * 6 * 256 = 3072, so X gets -3072 and Y gets 3072. A scale word of 256 means no
    // coupling.
    o.emCoupling[0] = ax != 0 ? Trunc32(-(gx / ax * (256.0 - hx)) * 256.0) : 0;
    o.emCoupling[1] = ay != 0 ? Trunc32(gy / ay * (256.0 - hy) * 256.0) : 0;
    if (ax == 0 || ay == 0) warn("offset");
    o.neutralHallPosition[0] = in.centreX;
    o.neutralHallPosition[1] = in.centreY;
    focusReference();
    double const m = in.travelFactor;
    // The centre is stored in 256ths and the corner points in whole counts, hence the division. A
    // coupling of 3072 with a travel factor of 1024 shifts the corners by 48 counts.
    travelLimits(o.neutralHallPosition[0] / 256, o.neutralHallPosition[1] / 256, m * o.emCoupling[0] / 65536.0,
                 m * o.emCoupling[1] / 65536.0, false);
  } else {
    // The older form: the centre in whole hall counts (a signed byte and
    // its 256ths), the limits without the stroke offsets.
    o.hToMicrons[0] = Trunc32((gx != 0 ? 65536.0 / gx : 32.0) * k);
    // The fallback of 32 for a zero gain equals 65536 / 2048, the same default as in the newer
    // form.
    o.hToMicrons[1] = Trunc32((gy != 0 ? 65536.0 / gy : 32.0) * k);
    o.emCoupling[0] = static_cast<int32_t>(be16(946)) << 8;
    o.emCoupling[1] = static_cast<int32_t>(be16(948)) << 8;
    // Integer division by the truncated factor, so results differ slightly from the newer form:
    // with a factor of 1 a word of 1000 gives 256000 / 312 = 820, not 819.
    o.micronsToB[0] = static_cast<int16_t>(k != 0 ? (be16(896) << 8) / static_cast<int32_t>(k) : 0);
    o.micronsToB[1] = static_cast<int16_t>(k != 0 ? (be16(898) << 8) / static_cast<int32_t>(k) : 0);
    // The fraction is added to the signed byte and the sum truncated toward zero: 0xFD and 128 are
    // -3 + 0.5 = -2.5, stored as -2.
    o.neutralHallPosition[0] = Trunc32(static_cast<int8_t>(byte(920)) + byte(921) / 256.0);
    o.neutralHallPosition[1] = Trunc32(static_cast<int8_t>(byte(922)) + byte(923) / 256.0);
    o.hToBScaling[0] = static_cast<float>(static_cast<int8_t>(byte(1214)) / 100.0 + 2.0);
    focusReference();
    travelLimits(o.neutralHallPosition[0], o.neutralHallPosition[1], 0, 0, true);
  }
  o.controllerVersion = in.actuatorType;
  o.focusActuatorID = in.options;
}

// Which module the calibration image is of: its project, version, build
// and integrator, and the two layout families the loads tell apart.
struct CImageSensorIMX303::ApsModule {
  uint8_t project, version, build, integrator;
  // utMain is project 13 with version 10, 12 or 22. older is a build below 0x40, or version 10
  // whatever its build, which is why many tests below name that version explicitly.
  bool utMain, older;
};

// Qi.f of the signed word at `at` (over 2^e), AS15.16 of the 32-bit value,
// the big-endian 24-bit value, and a temperature byte in degrees.
float CImageSensorIMX303::NvmQ(uint32_t at, uint32_t i, uint32_t f, uint32_t e) const {
  return sNvmImage{mpNvmData, mNvmSize}.Q(at, i, f, e);
}
float CImageSensorIMX303::NvmAS1516(uint32_t at) const { return sNvmImage{mpNvmData, mNvmSize}.AS1516(at); }
float CImageSensorIMX303::sNvmImage::Q(uint32_t at, uint32_t i, uint32_t f, uint32_t e) const {
  return static_cast<float>(ConvertQS(Be16(at), i, f, e));
}
float CImageSensorIMX303::sNvmImage::AS1516(uint32_t at) const {
  return static_cast<float>(ConvertAS(Be32(at), 15, 16, 1.0, 0.0));
}
// Decodes a sign-and-magnitude 1.30 deviation from offset and returns 16.16. Raw 0x80000001 is a
// deviation of exactly 0, so an offset of 4.0 gives 262144.
int32_t CImageSensorIMX303::EflQ16(uint32_t raw, double offset) {
  return Trunc32(ConvertAS(raw, 1, 30, 1.0, offset) * 65536.0);
}
uint32_t CImageSensorIMX303::NvmBe24(uint32_t at) const { return uint32_t{NvmByte(at)} << 16 | Be16(at + 1); }
// Linear conversion of a raw reading to degrees: 100 gives 41.11 - 9.7984 = 31.3116.
// PostDistortionCaldataLoad repeats the same two constants, so a change has to be made in both
// places.
double CImageSensorIMX303::CalTemp(double x) { return x * 0.4111 - 9.7984; }

void CImageSensorIMX303::ApsCalDataLoadFromNVM() {
  sImx303ApsCalData& a = *mpAps;
  // A reload leaves nothing of the image before.
  a = sImx303ApsCalData{};
  ApsModule m{};
  m.project = NvmByte(1), m.version = NvmByte(2), m.build = CameraBuild();
  m.integrator = NvmByte(3) >> 3;
  m.utMain = m.project == 13 && (m.version == 10 || m.version == 12 || m.version == 22);
  m.older = m.build < 0x40 || m.version == 10;
  // Must come first: ApsModuleModel chooses the model kind by the module_temp filled here.
  // Likewise ApsFocalLength has to precede ApsCalTemperatures, which corrects the focal length it
  // stored, and the temperature returned there feeds the last step.
  ApsSharedFill(sNvmImage{mpNvmData, mNvmSize}, 0, a);
  ApsCoilsAndTables();
  ApsModuleModel(m);
  ApsFocalLength(m);
  float const cal = ApsCalTemperatures(m);
  ApsModelValues(m);
  ApsPeaksAndFocus(m, cal);
}

// The coils' words and the position table.
void CImageSensorIMX303::ApsCoilsAndTables() {
  sImx303ApsCalData& a = *mpAps;
  // Target slots for the two offset lists below; the three arrays are matched by index. The slots
  // left out, such as 4 to 6, keep what the reset of the record gave them.
  static constexpr uint8_t kCoilWords[10] = {0, 1, 2, 3, 7, 8, 9, 12, 14, 17};
  static constexpr uint16_t kCoilW[10] = {1248, 1250, 1252, 1254, 1320, 1322, 1324, 1312, 1314, 1328};
  static constexpr uint16_t kCoilE[10] = {1256, 1258, 1260, 1262, 1338, 1340, 1342, 1330, 1332, 1346};
  for (int k = 0; k < 10; ++k) {
    a.coil_w[kCoilWords[k]] = Be16(kCoilW[k]);
    a.coil_e[kCoilWords[k]] = Be16(kCoilE[k]);
  }
  // Both coils share this slot. A zero word at 1266 counts as not written and falls back to the
  // word at 1230.
  a.coil_w[18] = a.coil_e[18] = Be16(1266) ? Be16(1266) : Be16(1230);
  // The position table in runs of words (first word, first byte, count).
  static constexpr uint16_t kPositionRuns[6][3] = {{0, 1424, 6},  {6, 1448, 2},  {8, 1436, 6},
                                                   {14, 1452, 2}, {16, 1472, 6}, {24, 1484, 6}};
  // Runs are listed by their place in the table, not in the image: words 6 and 7 come from 1448,
  // after the bytes of words 8 to 13. Words 22 and 23 are not written.
  for (auto const& run : kPositionRuns)
    for (int k = 0; k < run[2]; ++k) a.position_table[run[0] + k] = Be16(run[1] + 2 * k);
}

// The module's model and identity words, stroke, temperature coefficient and range words.
void CImageSensorIMX303::ApsModuleModel(ApsModule const& m) {
  sImx303ApsCalData& a = *mpAps;
  a.model_kind = m.project == 13 ? 4 : m.project == 14 ? (a.module_temp < 80 ? 6 : 7) : 0;
  if (m.project == 13) {
    // These identity words are stored low byte first, unlike the words read with Be16, so 0x34
    // followed by 0x12 gives 0x1234. The word at 1206 depends on the project: high byte first for
    // 13, low byte first for 14.
    a.id_words[0] = static_cast<uint16_t>(NvmByte(1200) + NvmByte(1201) * 256);
    a.id_words[1] = static_cast<uint16_t>(NvmByte(1202) + NvmByte(1203) * 256);
    a.id_words[3] = Be16(1206);
  } else if (m.project == 14) {
    a.id_words[0] = NvmByte(1200);
    a.id_words[1] = static_cast<uint16_t>(NvmByte(1202) + NvmByte(1203) * 256);
    a.id_words[2] = static_cast<uint16_t>(NvmByte(1204) + NvmByte(1205) * 256);
    a.id_words[3] = static_cast<uint16_t>(NvmByte(1206) + NvmByte(1207) * 256);
  }
  a.stroke_word = m.build >= 0x50 && m.version != 10 ? 6939 : Be16(900);
  // Read as a signed byte, a deviation from the base used below: 0xF6 is -10, which about 2.0 in
  // hundredths gives 1.9.
  double const aperture = static_cast<int8_t>(NvmByte(1214));
  if (m.older)
    a.temp_coef = static_cast<float>(aperture / 100.0 + (m.project == 13 && m.build == 0x30 ? 2.0 : 1.6));
  else
    a.temp_coef = static_cast<float>(m.project == 14 ? aperture / 128.0 + 2.0 : aperture / 100.0 + 2.0);
  if (m.build < 0x40) {
    a.pfl_scale = static_cast<float>(NvmBe24(1469) / 1048576.0);
    a.model_gain = NvmAS1516(1872);
    // Below build 0x40 the 24-bit scale, in 2^20ths, replaces the coefficient just computed,
    // except in utMain modules of build 0x30. This therefore has to stay after the assignment
    // above.
    if (!(m.utMain && m.build == 0x30)) a.temp_coef = a.pfl_scale;
  }
  // Zero marks an unwritten word, so the first two ranges fall back to older places in the image.
  a.range_words[0] = Be16(1264) ? Be16(1264) : Be16(1228);
  a.range_words[1] = Be16(1266) ? Be16(1266) : Be16(1230);
  a.range_words[2] = Be16(1236);
  a.range_words[3] = Be16(1238);
  a.range_words[4] = Be16(1224);
  a.range_words[5] = Be16(1226);
}

// Focal length (16.16 mm).
void CImageSensorIMX303::ApsFocalLength(ApsModule const& m) {
  sImx303ApsCalData& a = *mpAps;
  if (m.utMain) {
    // The first byte counts quarter millimetres and the second 256ths: 16 and 32 give 262144 +
    // 8192, or 4.125 mm. Zero falls back to 4.0 mm, but only here; the copy below stays 0.
    uint32_t const efl = uint32_t{NvmByte(1352)} << 14 | uint32_t{NvmByte(1353)} << 8;
    a.efl_q16 = efl ? efl : 0x40000;
    a.efl_q16_copy = uint32_t{NvmByte(2246)} << 14 | uint32_t{NvmByte(2247)} << 8;
    a.efl_corrected_2 = static_cast<float>((a.efl_q16_copy + 2.0 * S16(2244)) / 65536.0);
  } else if ((m.project == 13 && m.version == 13) || m.project == 14) {
    if (m.build >= 0x50) {
      // Sign and magnitude in one word: the top bit means longer than nominal and bit 0 is
      // dropped. For project 13 the word 0x8200 gives 262144 + 512, about 4.008 mm. efl_q16_copy
      // is not set on this path.
      uint32_t const v = Be16(1843) & 0x7FFE;
      bool const up = NvmByte(1843) & 0x80;
      double const base = m.project == 14 ? 432537.6 : 262144.0;
      a.efl_q16 = static_cast<uint32_t>(Trunc32(up ? base + v : base - v));
    } else {
      double const o = m.project == 14 ? 6.6 : 4.0;
      a.efl_q16 = a.efl_q16_copy = static_cast<uint32_t>(EflQ16(Be32(1512), o));
      // Still in 16.16 units although the field is a float; efl_corrected and efl_corrected_2 are
      // divided down to millimetres.
      a.efl_alt = static_cast<float>(EflQ16(Be32(1722), o));
    }
  }
}

// Calibration temperatures and the focus offsets; returns the calibration temperature.
float CImageSensorIMX303::ApsCalTemperatures(ApsModule const& m) {
  sImx303ApsCalData& a = *mpAps;
  float cal = 0;
  // The same quantity comes in three encodings: a raw byte for CalTemp, an 8.8 word (0x1980 is
  // 25.5 degrees) or a byte of whole degrees. Build and version decide first, then the module
  // family, and for builds 0x40 to 0x4F outside utMain the integrator: 3 means the raw byte.
  if (m.build >= 0x50 && m.version != 10) {
    cal = static_cast<float>(CalTemp(NvmByte(1833)));
  } else if ((m.build >> 4) != 4) {
    if (m.build < 0x40 || m.version == 10) cal = m.utMain ? Be16(1230) / 256.0f : Be16(1948) / 256.0f;
  } else if (m.utMain) {
    cal = Be16(1230) / 256.0f;
  } else {
    cal = m.integrator != 3 ? NvmByte(1948) : static_cast<float>(CalTemp(NvmByte(1948)));
  }
  a.cal_temp = a.cal_temp_2 = cal;
  // Only some older utMain modules have a macro temperature of their own, marked by byte 2176 or
  // by integrator 2 with certain values of byte 5. The rest reuse the calibration temperature.
  bool const macroOwn = m.utMain && m.older &&
                        (NvmByte(2176) == 253 || (m.integrator == 2 && (NvmByte(5) == 53 || NvmByte(5) == 50)));
  a.macro_cal_temp = macroOwn ? Be16(1232) / 256.0f : cal;
  if (m.utMain) {
    a.focus_offsets[0] = S16(1224), a.focus_offsets[1] = S16(1226);
    a.infinity_chart_distance = S16(1356) * 0.25f;
    // The correction word counts in 1/32768 mm, hence the doubling to reach 16.16. It relies on
    // efl_q16 having been set by ApsFocalLength.
    a.efl_corrected = static_cast<float>((a.efl_q16 + 2.0 * S16(1350)) / 65536.0);
    a.macro_chart_distance = S16(2250) * 0.25f;
  } else if (m.build < 0x50) {
    a.focus_offsets[0] = S16(1898), a.focus_offsets[1] = S16(1848);
  } else {
    // Two signed 12-bit offsets packed into three bytes. 0x001FFF splits into 0x001 and 0xFFF,
    // which ConvertWord extends to 1 and -1.
    uint32_t const packed = uint32_t{NvmByte(1814)} << 16 | Be16(1815);
    a.focus_offsets[0] = static_cast<int16_t>(ConvertWord(packed >> 12, 12, 0, 0));
    a.focus_offsets[1] = static_cast<int16_t>(ConvertWord(packed & 0xFFF, 12, 0, 0));
  }
  return cal;
}

// The sensor temperatures, the identity bytes, the coils' second words,
// the coefficients and the model values this line alone has.
void CImageSensorIMX303::ApsModelValues(ApsModule const& m) {
  sImx303ApsCalData& a = *mpAps;
  a.sensor_temps[0] = Be16(1242);
  a.sensor_temps[1] = Be16(1230);
  // Multiplying by 257 repeats the byte in both halves of the word, so 0x20 becomes 0x2020 and 255
  // becomes 65535 without overflow.
  a.sensor_temps[2] = static_cast<uint16_t>(NvmByte(1446) * 257);
  a.sensor_temps[3] = static_cast<uint16_t>(NvmByte(1445) * 257);
  a.project_version = m.version;
  a.camera_build = m.build;
  // A zero option byte counts as not set and falls back to byte 1223.
  a.aps_option = NvmByte(2176) ? NvmByte(2176) : NvmByte(1223);
  static constexpr uint16_t kCoilWords2[9] = {1270, 1278, 1286, 1394, 1398, 1406, 1396, 1400, 1408};
  for (int k = 0; k < 9; ++k) a.coil_words_2[k] = Be16(kCoilWords2[k]);
  a.coil_words_2[5] /= 256;  // 1406 and 1408: their high bytes
  a.coil_words_2[8] /= 256;
  // One signed byte as 1.7: 0x40 is 0.5, 0xC0 is -0.5 and 0x80 is -1.
  for (int k = 0; k < 4; ++k) a.coef_q17[k] = static_cast<float>(ConvertQS(NvmByte(1418 + k), 1, 7, 0));
  a.model_value_4 = NvmQ(2202, 8, 8);
  a.model_word_2 = Be16(2272);
  for (int k = 0; k < 5; ++k) a.chart_values[k] = NvmAS1516(1832 + 20 * k);
}

void CImageSensorIMX303::ApsSharedFill(sNvmImage const& nvm, uint32_t shift, sImx303ApsCalData& a) {
  // Reads through nvm use fixed offsets, while those through q lie shift bytes lower in the image.
  // This caller passes 0, so a new field must take the right one of the two for callers with
  // another shift.
  for (int k = 0; k < 8; ++k) a.drive_table[k] = nvm.Be16(1268 + 2 * k);
  for (int k = 0; k < 4; ++k) a.extra_table[k] = nvm.Be16(1361 + 2 * k);
  a.temp_coef_raw = nvm.Byte(1214);
  a.module_temp = nvm.Byte(1208) + nvm.Byte(1209) / 256.0f;
  static constexpr uint16_t kCoilWords2Signed[4] = {1370, 1374, 1382, 1378};
  // Slots 9 to 12 belong to this function; ApsModelValues fills slots 0 to 8 of the same array.
  for (int k = 0; k < 4; ++k) a.coil_words_2[9 + k] = static_cast<uint16_t>(nvm.S16(kCoilWords2Signed[k]));
  // Four 24-bit values: 10.14, 4.20, 6.18 over 2^10 and 6.18 over 2^20.
  static constexpr uint8_t kQ24[4][3] = {{10, 14, 0}, {4, 20, 0}, {6, 18, 10}, {6, 18, 20}};
  for (int k = 0; k < 4; ++k)
    a.model_q24[k] = static_cast<float>(ConvertQS(nvm.Be24(1457 + 3 * k), kQ24[k][0], kQ24[k][1], kQ24[k][2]));
  a.coef_a = nvm.Q(2118, 2, 14, 8);
  a.coef_b = nvm.Q(2120, 4, 12);
  for (int k = 0; k < 4; ++k) a.limit_words[k] = nvm.Be16(1386 + 2 * k);
  auto q = [&](uint32_t at, uint32_t i, uint32_t f, uint32_t e = 0) { return nvm.Q(at - shift, i, f, e); };
  float const set1[4] = {q(2194, 10, 6), q(2196, 2, 14), q(2198, 12, 4, 20), q(2200, 14, 2, 30)};
  std::memcpy(a.model_set_1, set1, sizeof set1);
  uint16_t const split = static_cast<uint16_t>(nvm.Byte(2236 - shift) << 8 | nvm.Byte(2239 - shift));
  float const set2[3] = {q(2234, 6, 10), static_cast<float>(ConvertQS(split, 4, 12, 10)), q(2238, 6, 10, 20)};
  std::memcpy(a.model_set_2, set2, sizeof set2);
  a.model_value_1 = q(2232, 8, 8);
  a.model_value_2 = q(2240, 6, 10, 10);
  a.model_value_3 = q(2204, 8, 8);
  // The fourteen values of the third set: where each lies and its integer
  // bits (16 in all).
  static constexpr uint16_t kSet3[14][2] = {{2296, 12}, {2298, 8}, {2300, 1},  {2302, 8}, {2304, 1},
                                            {2306, 1},  {2292, 1}, {2294, 1},  {2308, 12}, {2310, 8},
                                            {2312, 1},  {2314, 8}, {2316, 1},  {2318, 1}};
  // The table is in record order, not image order: values 6 and 7 come from 2292 and 2294, below
  // the first value at 2296. The fraction takes the bits the integer part leaves, so 12 integer
  // bits make a 12.4 value.
  for (int k = 0; k < 14; ++k) a.model_set_3[k] = q(kSet3[k][0], kSet3[k][1], 16u - kSet3[k][1]);
  a.model_value_5 = q(2288, 1, 15);
  a.model_value_6 = q(2290, 1, 15);
  a.model_value_7 = q(2254, 4, 12);
  a.model_word_1 = nvm.Be16(2208);
  a.model_value_8 = q(2216, 8, 8);
  a.model_word_3 = nvm.Be16(2274);
  a.model_value_9 = q(2280, 8, 8);
  a.model_value_10 = q(2282, 8, 8);
  a.model_word_4 = nvm.S16(2256 - shift);
  a.model_value_11 = q(2264, 8, 8);
}

void CImageSensorIMX303::ApsFocusRangeFill(sNvmImage const& nvm, uint8_t choice, uint32_t highAt, uint8_t project,
                                           uint8_t offsetProject, uint8_t plainProject, sImx303ApsCalData& a) {
  // The flag is stored even when the project is unknown and the range is cleared below. When a
  // high end exists, a nonzero flag takes it from highAt instead of 1221.
  a.aps_flag = nvm.Byte(2347);
  if (choice & 0x0E) {
    a.focus_low = nvm.Be16(1219);
    a.focus_high = nvm.Byte(2347) ? nvm.Be16(highAt) : nvm.Be16(1221);
    a.focus_high_valid = 1;
  } else {
    a.focus_low = nvm.Be16(1212);
    a.focus_high = 0;
    a.focus_high_valid = 0;
  }
  a.focus_valid = 1;
  if (project == offsetProject) {
    // The sum wraps in 16 bits, so a stored -24 (0xFFE8) gives 1000. focus_high gets the 1024 even
    // when the image has no high end, so readers must go by focus_high_valid and not by a nonzero
    // value.
    a.focus_low = static_cast<uint16_t>(a.focus_low + 1024);
    a.focus_high = static_cast<uint16_t>(a.focus_high + 1024);
  } else if (project != plainProject) {
    a.focus_low = a.focus_high = 0, a.focus_valid = a.focus_high_valid = 0;
  }
}

void CImageSensorIMX303::ApsChartDistances(sNvmImage const& nvm, bool fromImage, sImx303ApsCalData& a) {
  // Image words are deviations in sign-and-magnitude 7.8 form about the nominal distance: 0x8201
  // is +2, making the first chart 402.
  for (int k = 0; k < 5; ++k)
    a.chart_distance[k] = fromImage ? static_cast<float>(ConvertAS(static_cast<uint16_t>(nvm.Be16(964 + 2 * k)), 7, 8,
                                                                   1.0, kCharts[k]))
                                    : static_cast<float>(kCharts[k]);
}

// The auxiliary temperatures, chart distances, peaks and focus range.
void CImageSensorIMX303::ApsPeaksAndFocus(ApsModule const& m, float cal) {
  sImx303ApsCalData& a = *mpAps;
  // The word at 2184 is aux_temp_b for project 14 but aux_temp_a for utMain, where a zero
  // aux_temp_b then takes over aux_temp_a.
  if (m.project == 14) {
    a.aux_count = S16(2178), a.aux_temp_b = NvmQ(2184, 8, 8), a.aux_temp_a = cal;
  } else if (m.utMain) {
    a.aux_count = S16(2178), a.aux_temp_a = NvmQ(2184, 8, 8), a.aux_temp_b = NvmQ(2180, 8, 8);
    if (a.aux_temp_b == 0) a.aux_temp_b = a.aux_temp_a;
  } else {
    a.aux_count = 0, a.aux_temp_b = 0, a.aux_temp_a = cal;
  }
  uint16_t const add = m.project == 14 ? 0 : 1024;
  a.peak_words[0] = static_cast<uint16_t>(Be16(2352) + add);
  a.peak_words[1] = static_cast<uint16_t>(Be16(2354) + add);
  sNvmImage const nvm{mpNvmData, mNvmSize};
  ApsChartDistances(nvm, m.project == 14, a);
  // Bit 1 of byte 80 tells which of two focus blocks to read, and ShowFocusData makes the same
  // choice. The peaks lie 6 and 4 bytes before the block's offset, at 83 and 85 or at 58 and 60.
  uint32_t const block = (NvmByte(80) & 2) ? 89 : 64;
  if (m.project == 13 || m.project == 14) {
    uint16_t const off = m.project == 13 ? 1024 : 0;
    // Project 13 stores positions relative to 1024, project 14 stores them as they are.
    a.peak_infinity = static_cast<uint16_t>(Be16(block - 6) + off);
    a.peak_macro = static_cast<uint16_t>(Be16(block - 4) + off);
    a.peak_distance = m.project == 13 ? 100.0f : 400.0f;
  } else {
    a.peak_infinity = a.peak_macro = 0;
    a.peak_distance = 0;
  }
  ApsFocusRangeFill(nvm, NvmByte(0), 2350, m.project, 13, 14, a);
}

void CImageSensorIMX303::DistortionCalDataLoadFromNVM() {
  uint8_t const build = CameraBuild(), version = NvmByte(2), project = NvmByte(1);
  // Returns before the memset, so the record keeps whatever it held. Version 10 is exempt and goes
  // on in the double form.
  if (build >= 0x50 && version != 10) return;  // no distortion data in these modules
  bool const c4 = build >= 0x40 && build < 0x50 && version != 10;
  // Cleared first because values skipped for NV, or all of them for an unknown project, are not
  // written below.
  std::memset(mpDistortion, 0, sizeof *mpDistortion);
  mpDistortion->version = c4 ? 0xC401 : 0xC301;
  if (project == 13 || project == 14) {
    bool const ut = project == 13;
    Entry entries[kCommonC3Count];
    for (int chart = -1; chart < 5; ++chart) {
      uint32_t const n = BlockEntries(c4, chart, ut, entries);
      // Entries are parsed one at a time so that those meant for project 13 alone can be left out
      // for project 14.
      for (uint32_t k = 0; k < n; ++k)
        if (ut || !entries[k].utOnly) ParseDataByMap(mpDistortion, &entries[k].map, 1);
    }
  }
  PostDistortionCaldataLoad(c4);
}

// Runs after the chart values are loaded, because it derives its two results from one of them.
// Either form ends with a temperature from the linear conversion and a constant chosen by project;
// projects other than 13 and 14 keep the second value as it is in the record.
void CImageSensorIMX303::PostDistortionCaldataLoad(bool c4) {
  uint8_t const project = NvmByte(1);
  double t = 0;
  double extra[2] = {};
  if (c4) {
    sDistortionC4 d;
    // The single-precision form lies over the same bytes as the double form, so it is copied out
    // to be read and only its extra part is written back.
    std::memcpy(&d, mpDistortion, sizeof d);
    t = d.chart[2][26];  // focus3_sensor_temp of the 1000 mm chart
    std::memcpy(extra, d.extra, sizeof extra);
  } else {
    t = mpDistortion->chart[2].focus_sensor_temp[2];
    extra[0] = mpDistortion->aps_model_linear_m;
    extra[1] = mpDistortion->aps_model_linear_b;
  }
  extra[0] = t * 0.4111 - 9.7984;
  // The constant is widened from float, about 1.07000005. Writing the double 1.07 would change the
  // stored digits.
  if (project == 13) extra[1] = static_cast<double>(1.07f);
  if (project == 14) extra[1] = static_cast<double>(2.55f);
  if (c4) {
    std::memcpy(reinterpret_cast<uint8_t*>(mpDistortion) + offsetof(sDistortionC4, extra), extra, sizeof extra);
  } else {
    mpDistortion->aps_model_linear_m = extra[0];
    mpDistortion->aps_model_linear_b = extra[1];
  }
}

void CImageSensorIMX303::NVExtBaseCalDataLoadFromNVM() {
  // Built in a zeroed local and copied over at the end, so slots that this form does not fill are
  // 0 in the record.
  sExtBaseUT e{};
  bool const c4 = CameraBuild() >= 0x40;
  e.version = c4 ? 0xC400 : 0xC300;
  sNvmDataMap map[13];
  uint32_t n = 0;
  // Both forms read the same six 7.24 values but store them as floats 4 bytes apart or doubles 8
  // bytes apart. The offsets count from c3 even for floats, while ShowExtBaseData reads these
  // through c4, so both arrays have to start at the same place.
  for (uint32_t k = 0; k < 6; ++k)
    map[n++] = {0x3A0 + 4 * k, 4, static_cast<uint32_t>(offsetof(sExtBaseUT, c3) + (c4 ? 4 : 8) * k),
                c4 ? 1u : 5u, 7, 24, 0, 1.0f, 0.0f};
  if (!c4) {
    struct {
      // Listed in record order, which kNames in ShowExtBaseData repeats; the image order differs,
      // with 0x432 coming fourth.
      uint32_t at, integerBits, fractionBits;
    } const rest[7] = {{0x42E, 2, 29}, {0x436, 15, 16}, {0x43A, 15, 16}, {0x432, 2, 29},
                       {0x43E, 15, 16}, {0x442, 15, 16}, {0x446, 15, 16}};
    for (uint32_t k = 0; k < 7; ++k)
      map[n++] = {rest[k].at, 4, static_cast<uint32_t>(offsetof(sExtBaseUT, c3) + 8 * (6 + k)), 5,
                  rest[k].integerBits, rest[k].fractionBits, 0, 1.0f, 0.0f};
  }
  ParseDataByMap(&e, map, static_cast<int>(n));
  e.ombrel_calibration_posture = NvmByte(919);
  uint8_t raw[11];
  for (int k = 0; k < 11; ++k) raw[k] = NvmByte(904 + k);
  getSensorSerialNumStringUT(e.ombrel_SN, sizeof e.ombrel_SN, raw);
  std::memset(mpExtBase, 0, sizeof *mpExtBase);
  std::memcpy(mpExtBase, &e, sizeof e);
}

// -- Getters ------------------------------------------------------------------

namespace {
// The module with the error-correction defect, while boot argument 0
// asks for its special mode: its aperture and distortion data are not to
// be trusted.
bool SpecialModule(uint8_t b4, uint8_t b5) {
  unsigned int arg = 0;
  // Without an environment, or if the argument cannot be read, the mode counts as off. Only bit 0
  // of the argument matters.
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  return (arg & 1) && b4 == 0x30 && b5 == 0x40;
}
}  // namespace

uint32_t CImageSensorIMX303::OisCalDataGet(sOisCalData* out) const {
  if (!out || !mpOis) return 1;
  *out = *mpOis;
  return 0;
}

uint32_t CImageSensorIMX303::ApsCalDataGet(sImx303ApsCalData* out) const {
  if (!out || !mpAps) return 1;
  *out = *mpAps;
  // A return of 1 has two meanings: nothing was copied because a pointer is null, or the special
  // module applies and the copy was made all the same.
  return SpecialModule(NvmByte(4), NvmByte(5)) ? 1 : 0;
}

uint32_t CImageSensorIMX303::DistCalDataGet(sDistortionCalData* out) const {
  if (!out || !mpDistortion) return 1;
  // Copies the bytes whichever form they are in. Callers have to look at version, 0xC401 for
  // floats or 0xC301 for doubles, before reading values.
  std::memcpy(out, mpDistortion, sizeof *out);
  return SpecialModule(NvmByte(4), NvmByte(5)) ? 1 : 0;
}

uint32_t CImageSensorIMX303::ExtBaseCalDataGet(sExtBaseCalData* out) const {
  if (!out || !mpExtBase) return 1;
  std::memcpy(out, mpExtBase, sizeof *out);
  return 0;
}

uint32_t CImageSensorIMX303::OisCalFudgeFactorSet(float factor) {
  if (!mpOis) return 1;
  // The new factor replaces the one from the image, and the record is derived again because gains
  // and limits depend on it. It lasts until ModuleInfoGetUT next runs.
  mpOis->calFudgeFactor = factor;
  OisCalDataLoadFromNVM();
  return 0;
}

// -- Dumps --------------------------------------------------------------------

// One block's lines: the common block (chart 0) or a chart's, doubles
// with 16 places (C3) or floats (C4).
void CImageSensorIMX303::DumpDistortion(bool c4, int chart, bool ut) const {
  char prefix[20];
  std::snprintf(prefix, sizeof prefix, "%s", ut ? "ut_dis_" : "nv_dis_");
  int index = -1;
  for (int k = 0; k < 5; ++k)
    if (chart && static_cast<int>(kCharts[k]) == chart) index = k;
  // Writes behind the first seven characters, so both prefixes must stay that long. The longest
  // result, with chart2000_, is 17 characters and fits the 20 with its terminator.
  if (chart) std::snprintf(prefix + 7, sizeof prefix - 7, "chart%d_", chart);
  Entry entries[kCommonC3Count];
  // Here chart is a distance, which is turned back into an index for BlockEntries. A distance not
  // in kCharts leaves the index at -1, which selects the common block.
  uint32_t const n = BlockEntries(c4, chart ? index : -1, ut, entries);
  auto const* record = reinterpret_cast<uint8_t const*>(mpDistortion);
  for (uint32_t k = 0; k < n; ++k) {
    if (!ut && entries[k].utOnly) continue;
    if (c4) {
      float v = 0;
      std::memcpy(&v, record + entries[k].map.destination, sizeof v);
      Outputter()("         %s%s = %f\n", prefix, entries[k].name, static_cast<double>(v));
    } else {
      double v = 0;
      std::memcpy(&v, record + entries[k].map.destination, sizeof v);
      Outputter()("         %s%s = %.16f\n", prefix, entries[k].name, v);
    }
  }
}

void CImageSensorIMX303::ShowDistortionData() const {
  uint8_t const project = NvmByte(1);
  bool const ut = project == 13;
  if (project == 13) Outputter()("\nUT Distortion Data:\n");
  if (project == 14) Outputter()("\nNV Distortion Data:\n");
  bool const c4 = CameraBuild() >= 0x40;
  char const* const captions[5] = {"    Chart400:\n", "    Chart700:\n", "    Chart1000:\n", "    Chart1500:\n",
                                   "    Chart2000:\n"};
  // The record must exist, as the dump reads it without a null check. 0 asks for the common block,
  // which comes before the charts.
  DumpDistortion(c4, 0, ut);
  for (int k = 0; k < 5; ++k) {
    Outputter()(captions[k]);
    DumpDistortion(c4, static_cast<int>(kCharts[k]), ut);
  }
}

void CImageSensorIMX303::ShowExtBaseData() const {
  sExtBaseUT e;
  // Copied into the typed layout before use; mpExtBase must not be null.
  std::memcpy(&e, mpExtBase, sizeof e);
  Outputter()("    ExtBase:\n");
  Outputter()("         ombrel_SN = %s\n", e.ombrel_SN);
  static constexpr char const* kNames[13] = {
      "ext_base_trans_x",          "ext_base_trans_y",        "ext_base_trans_z",         "ext_base_rot_x",
      "ext_base_rot_y",            "ext_base_rot_z",          "ext_ut_defl_dt",           "ext_ut_tempcorrected_efl",
      "ext_ut_tempcorrected_temp", "ext_nv_defl_dt",          "ext_nv_tempcorrected_efl", "ext_nv_tempcorrected_temp",
      "ext_ref_temp"};
  // The single-precision form has only the first six values, so the remaining names are printed
  // for the double form alone.
  if (CameraBuild() >= 0x40) {
    for (int k = 0; k < 6; ++k) Outputter()("         %s = %.16f\n", kNames[k], static_cast<double>(e.c4[k]));
  } else {
    for (int k = 0; k < 13; ++k) Outputter()("         %s = %.16f\n", kNames[k], e.c3[k]);
  }
  Outputter()("         ombrel_calibration_posture = %d\n", static_cast<int>(e.ombrel_calibration_posture));
}

void CImageSensorIMX303::ShowFocusData() const {
  uint32_t const block = (NvmByte(80) & 2) ? 89 : 64;
  uint8_t const project = NvmByte(1);
  char const* tag = "";
  int infinity = 0, macro = 0;
  if (project == 13) {
    tag = "UT";
    // Project 13 positions are signed and relative to 1024: a stored -24 prints as 1000. Project
    // 14 words are unsigned and printed as stored.
    infinity = S16(block) + 1024;
    macro = S16(block + 2) + 1024;
  } else if (project == 14) {
    tag = "NV";
    infinity = Be16(block);
    macro = Be16(block + 2);
  }
  // The words read here go out beside the peaks of the loaded record, with a flag telling whether
  // that record exists; without it the peaks are passed as 0.
  AfDacPrint(tag, infinity, macro, mpAps != nullptr, mpAps ? static_cast<int>(mpAps->peak_infinity) : 0,
             mpAps ? static_cast<int>(mpAps->peak_macro) : 0);
  tOutputter const out = Outputter();
  out("%s APS_sensor_infinity_temp[0x4CE,0x4CF]:                    %8.8f\n", tag,
      ConvertQS(static_cast<uint16_t>(Be16(0x4CE)), 8, 8, 0));
  out("%s APS_sensor_macro_temp[0x4DA,0x4DB]:                       %8.8f\n", tag,
      ConvertQS(static_cast<uint16_t>(Be16(0x4DA)), 8, 8, 0));
  out("%s APS_macro_ChartDistance[0x54A,0x54B]:                     %8.8f\n", tag,
      static_cast<double>(static_cast<uint32_t>(static_cast<int32_t>(S16(0x54A)))) * 0.25);
  out("%s APS_infinity_ChartDistance[0x54C,0x54D]:                  %8.8f\n", tag,
      static_cast<double>(static_cast<uint32_t>(static_cast<int32_t>(S16(0x54C)))) * 0.25);
  out("\n");
}
