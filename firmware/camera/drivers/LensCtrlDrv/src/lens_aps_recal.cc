/*
 * Decodes a module's recalibration record and hands its values to the focus actuator. Layout picks
 * the record's form from the project and version, Parse fills v by it, and Apply uses v.type to
 * choose which offsets the actuator receives, so Parse has to come first.
 */
#include "camera/lens_aps_recal.h"

#include "camera/auto_focus_device.h"

namespace {

int16_t I16(uint8_t const* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
uint16_t U16(uint8_t const* p) { return uint16_t(p[0] << 8 | p[1]); }
// Little-endian, unlike the two big-endian readers above.
uint32_t U32Le(uint8_t const* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

CApsRecalibration::eLayout CApsRecalibration::Layout(uint32_t project, uint32_t version) {
  // Comes before the switch, which gives project 13 layout A for its other versions.
  if (project == 13 && version == 22) return kB;
  switch (project) {
    case 13: case 23: case 25: case 35: case 44: case 49: case 57: case 88: return kA;
    case 14: case 24: case 26: case 36: case 54: case 60: case 63: return kB;
    default: return kNone;
  }
}

// An unknown layout returns 0 with v untouched; a null or short record returns 1.
int CApsRecalibration::Parse(uint8_t const* r, size_t size, uint32_t project, uint32_t version) {
  eLayout const l = Layout(project, version);
  if (l == kNone) return 0;
  if (!r || size < (l == kA ? kSizeA : kSizeB)) return 1;
  size_t const o = l == kA ? 0 : 25;  // layout B lies 25 bytes further on
  v.type = r[4 + o];
  v.rawE = I16(r + 7 + o);
  v.rawW = I16(r + 9 + o);
  v.dac = I16(r + 11 + o);
  // Bytes 0x19 0x80 are 6528, hence 25.5.
  v.temperature = float(U16(r + 13 + o)) / 256.0f;
  v.spare = float(U16(r + 15 + o)) / 256.0f;
  v.focusOffset = U32Le(r + 17 + o);
  v.oisX = float(I16(r + 21 + o)) / 16.0f;
  v.oisY = float(I16(r + 23 + o)) / 16.0f;
  return 0;
}

void CApsRecalibration::Apply(CAutoFocusDevice* af, COisDevice* ois, uint32_t project, uint32_t version) const {
  if (!af || !af->ApsAvailable()) return;
  int const offset = int(v.focusOffset);
  switch (v.type) {
    case 1:
      af->SetRecalibratedOffsetValue(offset, true);
      break;
    case 3:
      af->SetRecalibratedApsRawOffsetValue(v.rawW, v.rawE, v.temperature, 0, 0, 0, true);
      break;
    case 4:
      af->SetRecalibratedApsRawOffsetValue(v.rawW, v.rawE, v.temperature, 0, 0, 0, true);
      af->SetRecalibratedOffsetValue(offset, false);
      break;
    case 5:
      af->UseNominalEFL();
      af->SetRecalibratedOffsetValue(offset, false);
      af->SetRecalibratedApsRawOffsetValue(v.rawW, v.rawE, v.temperature, 0, 0, 0, true);
      af->SetEFLTemperatureCoe(0);
      break;
    case 7: {
      int x = 0, y = 0;
      if (Layout(project, version) != kNone) {
        // The sixteenths become 1/256 units: a raw 24 is 1.5 and then 384. Without a stabiliser
        // device they go through unconverted.
        int const ux = int(v.oisX * 256), uy = int(v.oisY * 256);
        if (ois)
          ois->OisGetPositionWoFudge(ux, uy, &x, &y);
        else
          x = ux, y = uy;
      }
      af->SetRecalibratedApsRawOffsetValue(v.rawW, v.rawE, v.temperature, v.dac, x, y, true);
      break;
    }
    case 8:
      af->SetRecalibratedApsRawOffsetValue(v.rawW, v.rawE, v.temperature, v.dac, 0, 0, true);
      af->SetRecalibratedOffsetValue(offset, false);
      break;
    // An unlisted type leaves the actuator as it is.
    default:
      break;
  }
}
