// The IMX590's calibration memories: the sensor's own 2,048 bytes read in
// pages, the module record (serial number and identity from the module's
// memory at 0x51), the module calibration image the capture hands over
// (kept with its length: a field past it counts as not programmed), the
// calibration values of the depth pipeline and the VBD spots programmed
// from that image at stream start.
#include <cmath>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/imx590.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

constexpr uint16_t kModuleMemory = 0x51;
// Erased memory reads as this value, and TofNvmByte gives the same one for an offset the image
// does not hold, so a field cut off by a short image and an unprogrammed field take the same path.
constexpr uint8_t kNotProgrammed = 0xFF;
constexpr uint32_t kPageReadyPolls = 200;

bool InRange(float v, float low, float high) { return v >= low && v <= high; }  // false for NaN

}  // namespace

// The calibration code below reads the image through this method, so a short image needs no length
// test at each field. A four-byte field wholly past the end reads as 0xFFFFFFFF, which as a float
// is NaN.
uint8_t CImageSensorIMX590::TofNvmByte(uint32_t offset) const {
  return TofNvmHas(offset) ? static_cast<uint8_t const*>(mpTofNvm)[offset] : kNotProgrammed;
}

// Does nothing when the external image already covers the range or the sensor's own bytes were
// loaded before.
void CImageSensorIMX590::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (IsExternalNVMDataLoaded(offset, length) || mNvmLoaded) return;
  uint32_t arg = 0;
  // A missing environment or boot argument counts as 0, which selects 0x21 below.
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  // The low two bits of the argument decide: 4 gives 0x21, 5 gives 0x29. The register is set
  // before the first page is read.
  Write8(0x3300, (arg & 3) == 0 ? 0x21 : 0x29);
  // A page's ready bit is waited for at most 200 ms.
  NvmPagesRead(offset, length, kPageReadyPolls);
}

// Fills the module record in place and returns 0 whatever the bus reads gave. The read buffers
// start zeroed, so without a bus the serial string is built from zeros and the tag is 0.
uint32_t CImageSensorIMX590::ModuleInfoGet() {
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  m.flag64 = 1;
  m.one84 = 1;
  m.revision = static_cast<uint16_t>(mChipRevision);
  uint8_t raw[11] = {};
  uint8_t const serialAt[2] = {0x00, 0x13};
  if (mpBus) mpBus->Read(kModuleMemory, serialAt, 2, raw, sizeof raw, kDefaultTimeout);
  // Has to come before SerialNumberString, which builds the text from these raw bytes.
  if (raw[0] == '#') raw[0] = '$';
  uint32_t const check = SerialNumberString(m.serial, sizeof m.serial, raw);
  Outputter()("QX SN: %s %d\n", m.serial, static_cast<int>(check));
  uint8_t identity[2] = {};
  uint8_t const identityAt[2] = {0x00, 0x04};
  if (mpBus) mpBus->Read(kModuleMemory, identityAt, 2, identity, 2, kDefaultTimeout);
  // High byte first: 0x12, 0x34 becomes 0x1234.
  m.tag = static_cast<uint16_t>(identity[0] << 8 | identity[1]);
  sSensorBoardLink link{};
  // Without link information the output voltage keeps its earlier value.
  if (LinkInfo(&link)) mHsOutputVoltage = static_cast<uint16_t>(link.outputMv);
  // The module image given stays in use (the sensor's own 2,048 bytes hold
  // none of its later fields).
  return 0;
}

// Keeps the pointer and not a copy, so the image must stay valid until another one, or null, is
// set. Null also clears the length and returns 1; the rest of the method logs identity bytes.
uint32_t CImageSensorIMX590::TofSetExternalNVM(void const* image, uint32_t length) {
  mpTofNvm = image;
  mTofNvmLength = image ? length : 0;
  if (!image) return 1;
  auto b = [this](uint32_t at) { return TofNvmByte(at); };
  // Byte 4 separates the two layouts of parts that are not ES1: up to 0x3F the calibration sits
  // near 0x149, above that near 0xA7E. TofCalDataGet and VbdSpotsProgram split at the same value.
  if (IsEs1()) {
    Outputter()("IMX590ES1 C%02X%02X EEPROM=%02X\n", b(4), b(5), b(0));
  } else if (b(4) <= 0x3F) {
    Outputter()("IMX590ES2 C%02X%02X EEPROM=%02X Proj=%02X,%02X,%02X Ven=%02X,%02X,%02X,%02X,%02X,%02X "
                "CAL=%02X,%02X,%02X,%02X,%02X\n",
                b(4), b(5), b(0), b(1), b(2), b(3), b(8), b(9), b(7), b(11), b(12), b(13), b(0x17E), b(0x12A9),
                b(0x12A8), b(0x182), b(0x12A7));
  } else {
    Outputter()("IMX590ES2 C%02X%02X EEPROM=%02X Proj=%02X,%02X,%02X Ven=%02X,%02X,%02X,%02X,%02X,%02X "
                "CAL=%02X,%02X,%02X,%02X,%02X,%02X\n",
                b(4), b(5), b(0), b(1), b(2), b(3), b(8), b(9), b(7), b(11), b(12), b(13), b(0xA8A), b(0xA8B),
                b(0xA8C), b(0xA8D), b(0xAA7), b(0xAA8));
  }
  return 0;
}

// Returns 1 and leaves the output untouched without an image. Otherwise it zeroes the output,
// reads the fields from the offsets of the part's layout, and returns 0 even where defaults had to
// stand in.
uint32_t CImageSensorIMX590::TofCalDataGet(sTofCalData* out) {
  if (!out || !mpTofNvm) return 1;
  auto b = [this](uint32_t at) { return TofNvmByte(at); };
  auto le32 = [&](uint32_t at) {
    return uint32_t{b(at)} | uint32_t{b(at + 1)} << 8 | uint32_t{b(at + 2)} << 16 | uint32_t{b(at + 3)} << 24;
  };
  // Copies the bits, since reading an integer through a float pointer would break the aliasing
  // rules.
  auto leFloat = [&](uint32_t at) {
    uint32_t const bits = le32(at);
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  // Unlike le32, the high byte comes first: 0x3B, 0x00 reads as 0x3B00.
  auto be16 = [&](uint32_t at) { return static_cast<uint16_t>(b(at) << 8 | b(at + 1)); };
  std::memset(out, 0, sizeof *out);
  out->scaleFactor = 1.0f;
  out->vbdCalVersion = b(0) & 0x0F;
  out->layout = b(4);
  if (!IsEs1() && out->layout <= 0x3F) {
    Outputter()("VBD coefficient version: %d\n", b(0x17E));
    out->calWord[0] = le32(0x149);
    out->calWord[1] = le32(0x14D);
    out->calWord[2] = le32(0x151);
    out->calByte = b(0x155);
    out->vbd_coeff_p0 = leFloat(0x156);
    out->vbd_coeff_p1 = leFloat(0x15A);
    out->vbd_coeff_p2 = leFloat(0x15E);
  } else if (!IsEs1()) {
    Outputter()("VBD coefficient version: %d\n", b(0xA8A));
    out->vbd_coeff_p0 = leFloat(0xA7E);
    out->vbd_coeff_p1 = leFloat(0xA82);
    out->vbd_coeff_p2 = leFloat(0xA86);
    out->calByte = 0xFF;
    // The offset goes in before the range check below: a p0 of 18.9 becomes 19.5 and stays, while
    // 22.7 becomes 23.3, leaves the range and ends as 19.0.
    if (b(0xA8A) <= 20) {
      Outputter()("Bad VBD coefficient version! Applying 0.6v offset...\n");
      out->vbd_coeff_p0 += 0.6f;
    }
    if (b(8) == '4') out->scaleFactor = 1.25f;
  } else {
    Outputter()("VBD NVM version: %d\n", out->vbdCalVersion);
    if (out->vbdCalVersion >= 8) {
      out->vbd_coeff_p0 = leFloat(0xA7E);
      out->vbd_coeff_p1 = leFloat(0xA82);
      out->vbd_coeff_p2 = leFloat(0xA86);
      out->calByte = 0xFF;
    } else {
      out->vbdSetValue = be16(0x3BFD);
      Outputter()("VBD-VSET value from NVM: %u\n", out->vbdSetValue);
      out->vbdSetValue = 512;
      Outputter()("VBD-VSET: Illegal value or NVM not programmed, using default: %u\n", out->vbdSetValue);
      out->vbdDieValue = be16(0xA78);
      Outputter()("VBD-DIE value from NVM: 0x%x\n", out->vbdDieValue);
      out->vbdDieValue = 0x3B00;
      Outputter()("VBD-DIE: NVM not programmed, using default: 0x%x\n", out->vbdDieValue);
    }
  }
  // Leaves before the range checks, so the coefficients stay as they are at this point. An ES1
  // part below version 8 has zeros here; with a layout byte up to 0x3F it goes on and takes the
  // defaults 19.0 and 0.025.
  if (out->vbdCalVersion < 8 && out->layout > 0x3F) return 0;
  Outputter()("VBD coefficient values from NVM: p0=%f, p1=%f, p2=%f\n", static_cast<double>(out->vbd_coeff_p0),
              static_cast<double>(out->vbd_coeff_p1), static_cast<double>(out->vbd_coeff_p2));
  // A field past the image reads as erased bytes (not a number): out of
  // every range, so it takes its default.
  if (!InRange(out->vbd_coeff_p0, 17.0f, 23.0f)) {
    out->vbd_coeff_p0 = 19.0f;
    Outputter()("vbd_coeff_p0: NVM not programmed, using default: %f\n", static_cast<double>(out->vbd_coeff_p0));
  }
  if (!InRange(out->vbd_coeff_p1, 0.005f, 0.1f)) {
    out->vbd_coeff_p1 = 0.025f;
    Outputter()("vbd_coeff_p1: NVM not programmed, using default: %f\n", static_cast<double>(out->vbd_coeff_p1));
  }
  if (!(out->vbd_coeff_p2 == 0.0f)) {
    out->vbd_coeff_p2 = 0.0f;
    Outputter()("vbd_coeff_p2: NVM not programmed, using default: %f\n", static_cast<double>(out->vbd_coeff_p2));
  }
  return 0;
}

// Copies the spot and mask bytes from the image to the sensor. The first spot byte stands for the
// whole set: if it reads 0xFF, nothing is written and the registers keep their values.
void CImageSensorIMX590::VbdSpotsProgram() {
  auto b = [this](uint32_t at) { return TofNvmByte(at); };
  // A register taken from an image byte, only where the image holds it.
  auto put = [&](uint16_t reg, uint32_t at) {
    if (TofNvmHas(at)) Write8(reg, b(at));
  };
  if (IsEs1()) {
    if (b(0xA7A) == kNotProgrammed) {
      Outputter()("VBD-SPX: NVM not programmed, using defaults...\n");
      return;
    }
    Outputter()("VBD-SPX SP0:X=%d,BM=%d SP1:X=%d,BM=%d\n", b(0xA7A), b(0xA7C), b(0xA7B), b(0xA7D));
    // The image holds both X bytes and then both BM bytes, while the registers alternate X and BM
    // for each spot, hence the crossed offsets.
    put(0x0038, 0xA7A);
    put(0x0039, 0xA7C);
    put(0x003A, 0xA7B);
    put(0x003B, 0xA7D);
    return;
  }
  bool const first = b(4) <= 0x3F;
  // The mask is two bytes, high byte first, and lies just before the spots in both layouts.
  uint32_t const spot0 = first ? 0x164 : 0xA7A, mask = first ? 0x162 : 0xA78;
  if (b(spot0) == kNotProgrammed) {
    Outputter()("VBD-SPX: NVM not programmed, using defaults...\n");
    return;
  }
  Outputter()("VBD-SPX SP0:X=%d,SP1:X=%d,BM=0x%x\n", b(spot0), b(spot0 + 1), b(mask) << 8 | b(mask + 1));
  if (first) {
    for (uint32_t k = 0; k < 16; ++k) put(static_cast<uint16_t>(0x0050 + k), 0x164 + k);
  } else {
    // The later layout keeps the sixteen bytes in three places (4, 8 and 4), which together fill
    // the same registers 0x0050 to 0x005F as the loop above.
    for (uint32_t k = 0; k < 4; ++k) put(static_cast<uint16_t>(0x0050 + k), 0xA7A + k);
    for (uint32_t k = 0; k < 8; ++k) put(static_cast<uint16_t>(0x0054 + k), 0xA8E + k);
    for (uint32_t k = 0; k < 4; ++k) put(static_cast<uint16_t>(0x005C + k), 0x3BEC + k);
  }
  put(0x0060, mask);
  put(0x0061, mask + 1);
  // The first two spot bytes are also needed in this second pair of registers.
  put(0x4121, spot0);
  put(0x4124, spot0 + 1);
}
