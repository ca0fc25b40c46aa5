// The time-of-flight records the capture's sequencing hands the depth
// sensor's driver, as the host builds them: byte layouts, multi-byte
// fields already in the sensor's order (most significant first) unless a
// field says otherwise. A bank image is written byte for byte to the
// sensor's bank window (byte k at register 0x0300 + k).
#pragma once

#include <cstddef>
#include <cstdint>

// Which bank a load or shift goes to (6 bytes).
struct sCIspTofBankCommandParams {
  uint8_t bank;            // 0 to 3
  uint8_t pairBank;        // second bank selector of the begin command; 4: the same as `bank`
  uint8_t checksumEnable;  // non-zero: the commit carries a CRC the sensor checks
  uint8_t reserved;
  uint16_t checksum;  // host order: the CRC the spot shift's commit sends
};
static_assert(sizeof(sCIspTofBankCommandParams) == 6);

// The spot pattern of a bank: 144 spots on a 12 x 12 grid, row by row.
struct sCIspTofBankSpCfg {
  static constexpr uint32_t kSpots = 144, kGrid = 12;
  uint8_t spx[kSpots];  // columns
  uint8_t spy[kSpots];  // rows
  uint8_t other[kSpots];
  uint8_t refSpx[2];  // columns of the two reference spots
};
static_assert(sizeof(sCIspTofBankSpCfg) == 434);

// A bank image of the later silicon (1,636 bytes).
struct sCIspTofBankConfig {
  static constexpr uint32_t kSize = 1636;
  static constexpr uint32_t kWordA = 1592, kVbdPeriod = 1596, kOutputParam2 = 1601;
  uint8_t firstWord[2];
  sCIspTofBankSpCfg spCfg;  // 2..435
  uint8_t unread436[2];
  uint8_t perSpot[4][288];  // four arrays of 144 u16 (438, 726, 1014, 1302)
  uint8_t word1590[2];
  uint8_t wordA[4];      // 1592: offset-frame word A (0x0938)
  uint8_t vbdPeriod[4];  // 1596: VBD monitor period, also offset-frame word B (0x093C)
  uint8_t byte1600;
  uint8_t outputParam2;  // 1601
  uint8_t words1602[14];
  uint8_t bytes1616[4];
  uint8_t words1620[16];
};
static_assert(sizeof(sCIspTofBankConfig) == sCIspTofBankConfig::kSize);
static_assert(offsetof(sCIspTofBankConfig, wordA) == sCIspTofBankConfig::kWordA);
static_assert(offsetof(sCIspTofBankConfig, vbdPeriod) == sCIspTofBankConfig::kVbdPeriod);
static_assert(offsetof(sCIspTofBankConfig, outputParam2) == sCIspTofBankConfig::kOutputParam2);

// A bank image of the first silicon (1,618 bytes, the same layout to its end).
struct sCIspTofBankConfigES1 {
  static constexpr uint32_t kSize = 1618;
  uint8_t firstWord[2];
  sCIspTofBankSpCfg spCfg;
  uint8_t rest[kSize - 436];
};
static_assert(sizeof(sCIspTofBankConfigES1) == sCIspTofBankConfigES1::kSize);

struct sCIspTofBankXyShiftParams {
  uint8_t xShift, yShift;  // added modulo 256
};

// The offset frame of a spot shift (12 bytes): byte 0 bit 0 applies it;
// the words as the sensor takes them.
struct sCIspTofOffsetFrameInternal {
  uint8_t flags;
  uint8_t pad[3];
  uint8_t wordB[4];
  uint8_t wordA[4];
};
static_assert(sizeof(sCIspTofOffsetFrameInternal) == 12);

// The primary modulation and the dithering lists (65 bytes each): the
// index of the last entry (0 to 15), then 16 entries of 4 bytes; byte 1
// of a modulation entry is its pulse-repetition value.
struct sCIspTofPriModulation {
  static constexpr uint32_t kEntries = 16;
  uint8_t lastIndex;
  uint8_t entry[kEntries][4];
};
static_assert(sizeof(sCIspTofPriModulation) == 65);
struct sCIspTofDithering {
  uint8_t lastIndex;
  uint8_t entry[16][4];
};
static_assert(sizeof(sCIspTofDithering) == 65);

// The global configuration of the later silicon (153 bytes).
struct sCIspTofGlobalConfig {
  static constexpr uint32_t kSize = 153;
  sCIspTofPriModulation modulation;  // 0..64
  sCIspTofDithering dithering;       // 65..129
  uint8_t unread130[2];
  uint8_t single[21];  // 132..152: the single registers (see the driver)
};
static_assert(sizeof(sCIspTofGlobalConfig) == sCIspTofGlobalConfig::kSize);

// The first silicon's forms.
struct sCIspTofSpecConfigES1 {
  uint8_t bytes[12];
};
struct sCIspTofPriModulationES1 {
  uint8_t lastIndex;
  uint8_t entry[16][3];
};
static_assert(sizeof(sCIspTofPriModulationES1) == 49);
struct sCIspTofGlobalConfigES1 {
  static constexpr uint32_t kSize = 66;
  sCIspTofSpecConfigES1 chip;            // 0..11
  sCIspTofPriModulationES1 modulation;  // 12..60
  uint8_t unread61[2];
  uint8_t value[2];  // 63..64: (byte 64 << 8) + byte 63 to 0x01F4
  uint8_t byte65;    // 0x40CE
};
static_assert(sizeof(sCIspTofGlobalConfigES1) == sCIspTofGlobalConfigES1::kSize);

// The transmitter-bank-context sequence (5 bytes to 0x01CC).
struct sCIspTofTransmitterBankContext {
  uint8_t seq[5];
};

// The calibration values the depth pipeline asks for, at the offsets the
// capture reads them: +1 the layout byte (the projector's type code), +2
// the VBD set value (VSET), +4 the VBD die value (the bias DAC code), +8
// the three calibration words (read by the capture as a second set of
// three coefficients), +0x14 the three coefficients, +0x20 the
// calibration byte (temperature threshold), +0x24 the laser-intensity
// scale.
struct sTofCalData {
  uint8_t vbdCalVersion;
  uint8_t layout;
  uint16_t vbdSetValue;
  uint16_t vbdDieValue;
  uint32_t calWord[3];
  float vbd_coeff_p0, vbd_coeff_p1, vbd_coeff_p2;
  uint8_t calByte;
  float scaleFactor;
};
static_assert(offsetof(sTofCalData, layout) == 1 && offsetof(sTofCalData, vbdSetValue) == 2);
static_assert(offsetof(sTofCalData, vbdDieValue) == 4 && offsetof(sTofCalData, calWord) == 8);
static_assert(offsetof(sTofCalData, vbd_coeff_p0) == 0x14 && offsetof(sTofCalData, calByte) == 0x20);
static_assert(offsetof(sTofCalData, scaleFactor) == 0x24 && sizeof(sTofCalData) == 0x28);

enum eTofOutputParam : uint32_t { kTofOutputParam0 = 0, kTofOutputParam1 = 1, kTofOutputParam2 = 2 };
