// The OV9762's calibration memory (1,024 bytes, bank by bank through the
// 0x3D00 window while the sensor streams), the module record and its focus
// calibration, the serial number, the mirrored defect lists and the
// shading grid.
#include <cstring>

#include "bsp/heap.h"
#include "camera/ov9762.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

// The module maker's plant and configuration codes of the serial number.
constexpr char kPlant61[] = "P61", kPlant51[] = "P51", kPlant41[] = "P41";
// The index is picked in getSensorSerialNumString: 0-4 for integrator 0x61, 5-8 for 0x51 and 9 for
// 0x41.
constexpr char const* kConfigCode[10] = {"C01", "C02", "C03", "C04", "C05", "C06", "C07", "C08", "C09", "C10"};

// The module codes at byte 0x10 of the first configuration group.
bool FirstModuleGroup(uint8_t v) { return v == 0x10 || v == 0x20 || v == 0x21 || v == 0x25; }

}  // namespace

void CImageSensorOV9762::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  // Past this line offset is below mNvmSize, so the subtraction in the clamp cannot wrap and a
  // huge length is cut to what the buffer holds.
  if (IsExternalNVMDataLoaded(offset, length) || !mpNvmData || offset >= mNvmSize) return;
  if (length > mNvmSize - offset) length = mNvmSize - offset;
  // The memory answers only while the sensor streams.
  uint8_t mode = 0;
  RegRead(0x0100, &mode, 1);
  if (mode == 0) {
    RegOneByteUpdate(0x0100, 0x01);
    KS_delay(0, 4);
  }
  // No address gives this bank number, so the first byte selects its bank even when offset lies
  // inside one.
  uint32_t bank = 0xFFFFFFFF;
  for (uint32_t at = offset; at < offset + length; ++at) {
    if (at / 16 != bank) {
      bank = at / 16;
      // The 1,024 bytes make banks 0-63, which fit below the 0xC0 bits. Offset 100 with length 20
      // selects banks 6 and 7.
      RegOneByteUpdate(0x3D84, static_cast<uint8_t>(0xC0 | bank));
      RegOneByteUpdate(0x3D81, 0x01);
    }
    RegRead(static_cast<uint16_t>(0x3D00 + at % 16), mpNvmData + at, 1);
  }
  // Only a stream started by this call is stopped; one that was already running goes on.
  if (mode == 0) RegOneByteUpdate(0x0100, 0x00);
}

// k counts 16-bit words here but bytes in RecordByte: word 14 is at byte 28, and flag byte 44
// comes right after word 21.
void CImageSensorOV9762::RecordWord(uint32_t k, uint16_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(mpModuleInfo) + 2 * k, &value, 2);
}

void CImageSensorOV9762::RecordByte(uint32_t k, uint8_t value) { reinterpret_cast<uint8_t*>(mpModuleInfo)[k] = value; }

uint32_t CImageSensorOV9762::ModuleInfoGet() {
  // The load comes first because every field below, the serial number and the defect lists are
  // taken from the memory copy.
  NVMDataLoadFromSensor(0, 1023);
  for (uint32_t k = 54; k < 58; ++k) RecordByte(k, 0);
  for (uint32_t k = 0; k < 4; ++k) RecordByte(58 + k, NvmByte(0x18 - k));
  RecordWord(0, NvmByte(0x12) & 0x0F);
  RecordWord(1, NvmByte(0x13) & 0x3F);
  RecordWord(2, NvmByte(0x14) & 0x07);
  RecordWord(3, NvmByte(2));
  RecordWord(6, 1);
  RecordWord(7, NvmByte(3));
  RecordWord(9, NvmByte(4));
  RecordWord(12, mBoard == 0x84 ? 1 : 0);
  RecordWord(32, NvmByte(0x10));
  RecordWord(43, NvmByte(6));
  FocusCalRead();
  getSensorSerialNumString();
  LoadDefectTable(mpNvmData + kList1, mpNvmData + kList2);
  return 0;
}

void CImageSensorOV9762::FocusCalRead() {
  // Words 14-17 (the first set, flag byte 44 = 0) or 18-21 (the second,
  // flag 1) by the layout version at byte 0.
  auto quad = [&](uint32_t first, uint16_t const v[4]) {
    for (uint32_t k = 0; k < 4; ++k) RecordWord(first + k, v[k]);
  };
  uint16_t const zero[4] = {};
  uint8_t const version = NvmByte(0);
  if (version <= 1) {
    uint32_t const group = NvmByte(0x1F) < 16 ? 0x20 : 0x28;
    bool const half = NvmByte(0x11) == 0x1F;
    uint16_t v[4];
    for (uint32_t k = 0; k < 4; ++k) {
      uint16_t const raw = static_cast<uint16_t>(NvmByte(group + 2 * k) | NvmByte(group + 2 * k + 1) << 8);
      // The product is cut to 16 bits, so a raw value of 0x2000 or more loses its top bits. Raw
      // 0x10 becomes 0x80, or 0x08 when halved.
      v[k] = static_cast<uint16_t>(half ? raw >> 1 : raw * 8);
    }
    uint8_t const n = NvmByte(0x1F) & 0x0F;
    // One set is written per call and the other is left as it was. A nibble above 1 zeroes the
    // second set.
    quad(n == 0 ? 14 : 18, n <= 1 ? v : zero);
    RecordByte(44, n == 0 ? 0 : 1);
    return;
  }
  uint8_t const high = NvmByte(0x20) >> 4;
  if (high != 0 && high != 0xF) {
    quad(18, zero);
    RecordByte(44, 1);
    return;
  }
  uint32_t const group = high == 0 ? 0x21 : 0x28, checkAt = high == 0 ? 0x27 : 0x2F;
  uint8_t b[6];
  for (uint32_t k = 0; k < 6; ++k) b[k] = NvmByte(group + k);
  // Each value has twelve bits: a whole byte above a nibble of b[4] or b[5]. With b[0] = 0x12 and
  // b[4] = 0xAB the first is 0x12A, times eight 0x950; the largest, 0x7FF8, still fits the word.
  uint16_t const v[4] = {static_cast<uint16_t>(((b[0] << 4) | (b[4] >> 4)) * 8),
                         static_cast<uint16_t>(((b[1] << 4) | (b[4] & 0x0F)) * 8),
                         static_cast<uint16_t>(((b[2] << 4) | (b[5] >> 4)) * 8),
                         static_cast<uint16_t>(((b[3] << 4) | (b[5] & 0x0F)) * 8)};
  uint8_t const check = NvmByte(checkAt);
  if (version == 2) {
    uint32_t sum = 0;
    for (uint8_t x : b) sum += x;
    // The six bytes and the check byte must add up to 0 modulo 256: a sum of 0x28C needs check
    // byte 0x74.
    bool const valid = check == static_cast<uint8_t>(0u - sum);
    uint8_t const n = NvmByte(0x20) & 0x0F;
    if (valid && n == 0) {
      quad(14, v);
      RecordByte(44, 0);
    } else {
      quad(18, valid && n == 1 ? v : zero);
      RecordByte(44, 1);
    }
    return;
  }
  // Version 3 on: a check nibble for each half.
  auto nibbles = [](uint8_t x) { return (x >> 4) + (x & 0x0F); };
  // b[4] holds the low nibbles of the first two values and b[5] those of the last two, so each
  // pair is kept or zeroed as a whole.
  uint8_t const first = static_cast<uint8_t>((0u - (nibbles(b[0]) + nibbles(b[1]) + nibbles(b[4]))) & 0x0F);
  uint8_t const second = static_cast<uint8_t>((0u - (nibbles(b[2]) + nibbles(b[3]) + nibbles(b[5]))) & 0x0F);
  RecordByte(44, 1);
  bool const a = (check >> 4) == first, c = (check & 0x0F) == second;
  RecordWord(18, a ? v[0] : 0);
  RecordWord(19, a ? v[1] : 0);
  RecordWord(20, c ? v[2] : 0);
  RecordWord(21, c ? v[3] : 0);
}

// Characters go to fixed positions, in no particular order, in a cleared buffer. The first
// position still zero ends the string, and the check character goes there.
uint32_t CImageSensorOV9762::getSensorSerialNumString() {
  std::memset(mSerial, 0, sizeof mSerial);
  uint8_t const integrator = NvmByte(2), format = NvmByte(1), filter = NvmByte(4) & 0x0F, b10 = NvmByte(0x10),
                b11 = NvmByte(0x11);
  char const* plant = integrator == 0x61 ? kPlant61 : integrator == 0x51 ? kPlant51 : integrator == 0x41 ? kPlant41 : nullptr;
  if (plant) {
    std::memcpy(mSerial, plant, 3);
    mSerial[11] = 'F';
    // With -1 positions 12-14 stay zero, so the string ends after the "F" and the digit at 15 is
    // not part of it.
    int code = -1;
    if (integrator == 0x61) {
      if (format == 0x21) code = filter == 0 ? 0 : filter == 8 ? 1 : -1;
      else if (format == 0x22) code = FirstModuleGroup(b10) ? 2 : 3;
      else code = 4;
    } else if (integrator == 0x51) {
      if (format == 0x22) {
        code = FirstModuleGroup(b10) ? 5 : 6;
      } else if (filter == 0 || filter == 8) {
        code = filter == 0 ? 7 : 8;
      } else {
        // Leaves before the date and unit number are filled in: only the plant code reads as a
        // string, without a check character.
        return 1;
      }
    } else {
      code = 9;
    }
    if (code >= 0) std::memcpy(mSerial + 12, kConfigCode[code], 3);
    // For 0x41 a low nibble of 10-15 gives a character from ":" to "?" instead of a digit: 9 + 2 =
    // 11 gives 0x3B.
    mSerial[15] = integrator == 0x41 ? static_cast<char>(0x30 | ((b11 + (format == 0x21 ? 0 : 2)) & 0x0F))
                                     : static_cast<char>('0' + b11 % 10);
  }
  mSerial[3] = Base34Symbol(NvmByte(0x12) & 0x0F);
  mSerial[4] = Base34Symbol((NvmByte(0x13) & 0x3F) / 10u);
  mSerial[5] = Base34Symbol((NvmByte(0x13) & 0x3F) % 10u);
  mSerial[6] = Base34Symbol(NvmByte(0x14) & 0x0F);
  // The unit number in four base-34 digits; one of 34^4 or more has no
  // such form and shows "?" (the check then fails).
  uint32_t const u = NvmByte(0x15) | uint32_t{NvmByte(0x16)} << 8 | uint32_t{NvmByte(0x17)} << 16;
  // The divisors are 34^3, 34^2 and 34. Unit 341 is 10 x 34 + 1 and shows as "00A1".
  mSerial[7] = Base34Symbol(u / 39304);
  mSerial[8] = Base34Symbol(u % 39304 / 1156);
  mSerial[9] = Base34Symbol(u % 1156 / 34);
  mSerial[10] = Base34Symbol(u % 34);
  // Stopping at 16 leaves room for the check character and the terminator, at index 17 at the
  // latest.
  int n = 0;
  while (n < 16 && mSerial[n]) ++n;
  char const check = Base34CheckCharacter(mSerial, n);
  if (!check) return 1;
  mSerial[n] = check;
  mSerial[n + 1] = 0;
  return 0;
}

// -- Defects ------------------------------------------------------------------

void CImageSensorOV9762::LoadDefectTable(uint8_t const* list1, uint8_t const* list2) {
  // A repeated identification comes through here again, so the old lists are released first.
  // Pointers and count are cleared before allocating, so a failed allocation leaves an empty
  // table.
  _yombleFree(mDefects);
  _yombleFree(mPackedRaw);
  mDefects = nullptr;
  mPackedRaw = nullptr, mPackedDefects = nullptr;
  mDefectCount = 0;
  mDefects = static_cast<sSensorDefect*>(_yombleCalloc(kDefectCapacity, sizeof(sSensorDefect)));
  if (!mDefects) return;
  // Columns mirrored: the sensor reads out right to left.
  auto take = [&](uint32_t x, uint32_t y) {
    // These limits also keep the unsigned subtractions from wrapping: columns come out as 0-1375
    // and rows as 0-959. An all-zero record is dropped here too.
    if (x < 13 || x > 1388 || y < 12 || y > 971) return;
    DefectAppend(mDefects, mDefectCount, kDefectCapacity, static_cast<int32_t>(1388 - x), static_cast<int32_t>(y - 12));
  };
  for (uint32_t k = 0; list1 && k < kList1Records; ++k) {
    uint8_t const* r = list1 + 3 * k;
    // Twelve bits each, the low nibbles sharing the third byte: 1F 3E 48 gives X 0x3E8 = 1000 and
    // Y 0x1F4 = 500.
    take(uint32_t{r[1]} << 4 | (r[2] & 0x0F), uint32_t{r[0]} << 4 | r[2] >> 4);
  }
  for (uint32_t k = 0; list2 && k < kList2Records; ++k) {
    uint8_t const* r = list2 + 3 * k;
    // Eleven bits of X, then ten of Y: 0F A1 F4 gives X 15 x 64 + 40 = 1000 and Y 256 + 244 = 500.
    take(uint32_t{r[0] & 0x1Fu} << 6 | r[1] >> 2, uint32_t{r[1] & 0x03u} << 8 | r[2]);
  }
  if (mDefectCount) {
    SortDefects(mDefects, mDefectCount);
    // Four bytes an entry and 64 more.
    mPackedDefects = PackedDefectsAlloc(&mPackedRaw, PackedCapacity());
  }
}

uint32_t CImageSensorOV9762::StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  // Outputs are cleared before the configuration is checked, so a refused index still reports no
  // entries.
  if (count) *count = 0;
  if (info) *info = {};
  sCImageSensorConfig const* c = ConfigGet(config);
  if (!c) return 1;
  // Binned modes get no list, yet the call succeeds and still gives the buffer's address, which is
  // null when the module has no defects.
  if (c->binH || c->binV || !mDefectCount) {
    if (info) info->address = reinterpret_cast<uint64_t>(mPackedDefects);
    return 0;
  }
  sReadOutWindow const w = {static_cast<int16_t>(c->readOutX), static_cast<int16_t>(c->readOutY), 0, 0};
  return DefectsForConfig(mDefects, mDefectCount, *c, w, mPackedDefects, mPackedDefects ? PackedCapacity() : 0, info, count, entries);
}

// -- Lens shading -------------------------------------------------------------

void CImageSensorOV9762::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = 13;
  if (rows) *rows = 9;
  // 13 x 9 points at four bytes each, 468 in all.
  if (size) *size = kLscBytes;
}

void CImageSensorOV9762::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  // Layouts 0 and 1 count bytes 0x32 and 0x33 in the checksum; later ones cover the grid alone.
  uint32_t sum = NvmByte(0) <= 1 ? uint32_t{NvmByte(0x32)} + NvmByte(0x33) : 0;
  for (uint32_t k = 0; k < kLscBytes; ++k) {
    // The grid is copied before its check is known, so a caller must look at valid before using
    // it. The sum is taken even without a data buffer.
    if (data) data[k] = NvmByte(kLscGrid + k);
    sum += NvmByte(kLscGrid + k);
  }
  PerModuleComputeUniformLSCGridPos(13, 9, 0.01f, 0.99f, 0.01f, 0.99f, x, y);
  // Both low bits of 0x31 must be set, and byte 0x208 must bring the sum to 0 modulo 256.
  if (valid) *valid = (NvmByte(0x31) & 3) == 3 && NvmByte(0x208) == static_cast<uint8_t>(0u - sum) ? 1 : 0;
}
