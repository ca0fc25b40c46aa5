/*
 * Drives an optical proximity sensor over I2C, from power-up and calibration to the raw counts of
 * a scan. initialise() copies the sensor's OTP memory into the calibration byte array, and
 * powerUp(), configure() and setPending() later take their trims, repetitions and enable maps from
 * that array, so it has to succeed before they are of use. startScan() starts a measurement;
 * readout() fetches its result, decodes it into fields and hands over through the completion
 * callback. Fields such as trim, fineTune, repetition and the gain pair mirror what was last sent
 * to the sensor, and the tuning routines start from them and restore registers from them.
 */
#include "prox/transceiver.h"

#include <cstring>

#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"

namespace {

constexpr const char* kFile = "HeskerTransceiver";

// The identification's characters from revision 33 on; codes past the
// table are shown as '?'.
constexpr char kIdCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// sizeof counts the terminating zero, so 1 is taken off: 37 bytes give 36 usable codes, 0 to 35.
constexpr uint32_t kIdCharacterCount = sizeof(kIdCharacters) - 1;

// Elements from the middle of the array outward.
constexpr uint8_t kPreference[24] = {83, 86, 82, 87, 81, 84, 80, 85, 77, 88, 76, 89,
                                     73, 92, 72, 93, 79, 90, 78, 91, 75, 94, 74, 95};

constexpr uint8_t kProtected[15] = {9, 21, 22, 23, 29, 52, 53, 93, 94, 95, 100, 109, 110, 168, 169};

// OTP address 60's byte indices of each channel's trim start and frequency
// correction, by revision.
struct TrimVariant {
  // Both arrays are indexed by channel and hold offsets into otp60_, not OTP addresses. The
  // largest offset is 19, so otp60_ must be at least 20 bytes long.
  uint8_t trim[4];
  uint8_t correction[4];
};
constexpr TrimVariant kBelow37 = {{4, 4, 4, 4}, {5, 5, 5, 5}};
constexpr TrimVariant kRevision37 = {{14, 16, 18, 4}, {15, 17, 19, 5}};
constexpr TrimVariant kFrom38 = {{14, 10, 16, 4}, {15, 11, 17, 5}};

// Channel 3 sits at bytes 4 and 5 in all three layouts; only channels 0 to 2 move. Channel 1's
// trim, for example, is byte 4 below revision 37, byte 16 at 37 and byte 10 from 38 on.
const TrimVariant& VariantFor(uint8_t revision) {
  if (revision < 37) return kBelow37;
  if (revision == 37) return kRevision37;
  return kFrom38;
}

// Calibration values lie at byte offsets, so floats go through memcpy: a pointer cast would break
// the aliasing rules and could be misaligned. The bytes are in the processor's own order.
void PutFloat(uint8_t* at, float v) { std::memcpy(at, &v, 4); }
float GetFloat(const uint8_t* at) {
  float v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

// Only the pointers to the event source and the pulse are kept, so both objects must outlive this
// one. Either may be null: armDataReady() then does nothing and oscillatorTrim() reports an error.
// A pulse_hz of 0 also makes the trim fail, since no pulse length can be worked out.
void HeskerTransceiver::attach(const kavren_i2c_bus* bus, GpioRunLoopEventSource* data_ready, KavrenStartable* pulse,
                               uint32_t pulse_hz) {
  // Transfers are not split; the sequence engine is not offered here.
  bus_.init(bus, HESKER_I2C_ADDRESS, KAVREN_I2C_RETRY);
  bus_.bind();
  data_ready_ = data_ready;
  pulse_ = pulse;
  pulse_hz_ = pulse_hz;
  useScm = false;
  KAVREN_log(1, kFile, __LINE__, "Hesker using %s", useScm ? "SCM" : "I2C");
}

// The lookup takes 32 bits, so a number above 255 matches nothing instead of wrapping onto a
// listed register. writeRegister() does not consult the list; the driver itself writes several of
// its entries, such as 9, 52 and 109.
bool HeskerTransceiver::isProtectedRegister(uint32_t reg) {
  for (uint8_t r : kProtected) {
    if (r == reg) return true;
  }
  return false;
}

uint32_t HeskerTransceiver::writeRegister(uint8_t reg, const void* data, uint32_t length) {
  const uint32_t st = bus_.write(reg, data, length);
  if (st != KAVREN_OK) KAVREN_log(3, kFile, __LINE__, "i2c %s to register %u returned error 0x%X", "write", reg, st);
  return st;
}

uint32_t HeskerTransceiver::readRegister(uint8_t reg, void* buffer, uint32_t length) {
  const uint32_t st = bus_.read(reg, buffer, length);
  if (st != KAVREN_OK) KAVREN_log(3, kFile, __LINE__, "i2c %s to register %u returned error 0x%X", "read", reg, st);
  return st;
}

// The stored pair is low byte first, so 0x2C, 0x01 means 300, while writeRepetition() sends the
// high byte first. A channel above 3 falls back to channel 0 here; channelFrequency() and
// referenceCount() wrap it with & 3 instead, turning 5 into 1.
uint16_t HeskerTransceiver::defaultRepetition(uint32_t ch) const {
  if (ch > 3) ch = 0;
  return uint16_t(calibration[16 + 2 * ch] | (calibration[17 + 2 * ch] << 8));
}

float HeskerTransceiver::channelFrequency(uint32_t ch) const { return GetFloat(calibration + 72 + 4 * (ch & 3)); }

uint64_t HeskerTransceiver::referenceCount(uint32_t ch) const {
  uint64_t v;
  std::memcpy(&v, calibration + 112 + 8 * (ch & 3), 8);
  return v;
}

// Register sequences.

void HeskerTransceiver::reset() {
  write1(254, 1);
  write1(254, 0);
  write1(4, 24);
  write1(13, 12);
  write1(22, 4);
}

void HeskerTransceiver::analogueSetup() {
  write1(3, 6);
  write1(117, 0);
  write1(193, 0);
}

// Every write is attempted even after one has failed, and the status returned is that of the
// latest failing write, register 9 first. The two pauses belong to the sequence: one before
// register 9 is written and one after it.
uint32_t HeskerTransceiver::oscillatorOn() {
  const uint32_t s113 = write1(113, 0);
  const uint32_t s20 = write1(20, 1);
  const uint32_t s12 = write1(12, 14);
  const uint32_t s197 = write1(197, 1);
  NBRK_scheduler_pause(17);
  const uint32_t s9 = write1(9, 26);
  NBRK_scheduler_pause(75);
  if (s9 != KAVREN_OK) return s9;
  if (s197 != KAVREN_OK) return s197;
  if (s12 != KAVREN_OK) return s12;
  if (s20 != KAVREN_OK) return s20;
  return s113;
}

// Undoes oscillatorOn() in reverse order. Register 113 is not touched; runSetup(), which follows
// in both callers, gives it its value.
void HeskerTransceiver::oscillatorOff() {
  write1(9, 24);
  write1(197, 0);
  write1(12, 0);
  write1(20, 0);
}

void HeskerTransceiver::runSetup() {
  write1(113, 4);
  write1(12, 14);
  write1(197, 1);
  write1(7, 1);
  write1(8, 1);
  write1(90, 1);
  write1(2, 2);
  write1(19, 0);
}

void HeskerTransceiver::otpOpen() {
  write1(5, 4);
  write1(39, 1);
  NBRK_scheduler_pause(50);
  write1(38, 1);
}

void HeskerTransceiver::otpClose() {
  write1(38, 0);
  write1(39, 0);
  write1(5, 9);
}

// Reads n bytes from any OTP byte address, although the sensor delivers words of four. Address 54
// with n = 6 starts at word 13, skips two bytes, takes bytes 2 and 3, then all of word 14. On an
// error the bytes copied so far stay in out, so callers must go by the status.
uint32_t HeskerTransceiver::otpRead(uint32_t address, uint8_t* out, uint32_t n) {
  uint32_t got = 0;
  for (uint32_t word = address / 4; got < n; ++word) {
    uint8_t bytes[4] = {};
    uint32_t st = write1(45, uint8_t(word));
    if (st == KAVREN_OK) st = write1(46, 0);
    if (st == KAVREN_OK) st = write1(46, 1);
    if (st == KAVREN_OK) st = readRegister(47, bytes, 4);
    if (st != KAVREN_OK) return st;
    // Only the first word has leading bytes to skip; later words start at byte 0, and the test on
    // got stops in the middle of the last one.
    for (uint32_t k = (word == address / 4) ? address % 4 : 0; k < 4 && got < n; ++k) out[got++] = bytes[k];
  }
  return KAVREN_OK;
}

// Fills the calibration array from OTP and returns the enable count and the 17 identification
// codes to the caller. All reads come before any decoding, so a failed read leaves the array
// zeroed instead of half filled.
uint32_t HeskerTransceiver::readCalibration(uint8_t* count, uint8_t* codes) {
  std::memset(calibration, 0, sizeof calibration);
  uint8_t rev[4], b67 = 0, b54[6], b36[18], b118 = 0, b96[4], b92[4];
  uint32_t st = otpRead(8, rev, 4);
  if (st == KAVREN_OK) st = otpRead(67, &b67, 1);
  if (st == KAVREN_OK) st = otpRead(54, b54, 6);
  // The count's address depends on the revision just read. The status test in front guarantees
  // that rev[2] has been filled before it is looked at.
  if (st == KAVREN_OK) st = otpRead(rev[2] < 39 ? 88 : 69, count, 1);
  if (st == KAVREN_OK) st = otpRead(36, b36, 18);
  if (st == KAVREN_OK) st = otpRead(60, otp60_, sizeof otp60_);
  if (st == KAVREN_OK) st = otpRead(118, &b118, 1);
  if (st == KAVREN_OK) st = otpRead(96, b96, 4);
  if (st == KAVREN_OK) st = otpRead(92, b92, 4);
  if (st == KAVREN_OK) st = otpRead(92, codes, 17);
  if (st != KAVREN_OK) return st;

  std::memcpy(calibration + 41, rev, 4);
  const uint8_t revision = rev[2];
  // These bytes are stored complemented: 0x0F in OTP becomes 0xF0 here. They serve twice, as the
  // default block for register 54 and, in their first eight bytes, as the channels' default
  // repetitions.
  for (int i = 0; i < 18; ++i) calibration[16 + i] = uint8_t(~b36[i]);
  calibration[54] = uint8_t(b67 >> 6);
  // The top two bits of byte 67 are kept at offset 54. When they are 0, the six map bytes at 34 to
  // 39 stay zero from the memset.
  if (calibration[54] != 0) {
    for (int i = 0; i < 6; ++i) calibration[34 + i] = uint8_t(~b54[i]);
  }
  calibration[40] = otp60_[7] & 0x3F;
  const TrimVariant& variant = VariantFor(revision);
  for (int ch = 0; ch < 4; ++ch) {
    calibration[45 + ch] = otp60_[variant.trim[ch]];
    calibration[49 + ch] = otp60_[variant.correction[ch]];
  }
  // The upper five bits hold the value. Below 8 they are all zero and 10 is used instead; a byte
  // of 40 gives 5.
  calibration[53] = otp60_[6] < 8 ? 10 : uint8_t(otp60_[6] >> 3);
  calibration[56] = uint8_t(~b118) & 7;
  uint8_t p96 = 0, p92 = 0;
  for (int i = 0; i < 4; ++i) {
    // Packs the top two bits of four bytes into one, the first byte's pair highest: pairs 1, 2, 3,
    // 0 give 0x6C. decodeIdentification() masks the same two bits off its codes.
    p96 = uint8_t(p96 | ((b96[i] >> 6) << (6 - 2 * i)));
    p92 = uint8_t(p92 | ((b92[i] >> 6) << (6 - 2 * i)));
  }
  calibration[57] = p96;
  calibration[58] = p92;
  // Frequencies in MHz by channel; channels 1 and 2 changed at revision 38.
  const double freq[4] = {11.91, revision < 38 ? 12.83 : 12.09, revision < 38 ? 12.9 : 12.83, 13.09};
  for (int ch = 0; ch < 4; ++ch) {
    PutFloat(calibration + 72 + 4 * ch, float(freq[ch]));
    // Stored as a whole number, with 0.5 added so the conversion rounds to nearest: 11.91 gives
    // 127040000.
    const uint64_t reference = uint64_t(freq[ch] * 64.0 / 6.0 * 1000000.0 + 0.5);
    std::memcpy(calibration + 112 + 8 * ch, &reference, 8);
  }
  // The byte is signed, so 0xF6 is -10 and yields -5.0 from revision 33 on, or -2.0 before it.
  PutFloat(calibration + 8, (revision < 33 ? 0.2f : 0.5f) * float(int8_t(otp60_[8])));
  return KAVREN_OK;
}

// Enables up to count elements, trying kPreference in order and taking those whose bit is set in
// the map. Element 83 is bit 3 of byte 10. If the map offers fewer, all of the matches are taken
// and calibration[55] records the number actually picked.
void HeskerTransceiver::pickElements(uint8_t count) {
  uint8_t map[24] = {};
  const uint8_t b = bank();
  // A bank outside 1 to 3 leaves the map empty, so no element is picked; the test also keeps the
  // copy inside the 24 bytes.
  if (b >= 1 && b <= 3) std::memcpy(map + 6 * (b - 1), calibration + 34, 6);
  uint8_t* enable = calibration + 88;
  std::memset(enable, 0, 18);
  uint8_t picked = 0;
  for (uint8_t index : kPreference) {
    if (picked >= count) break;
    if ((map[index / 8] >> (index % 8)) & 1) {
      enable[index / 8] = uint8_t(enable[index / 8] | (1u << (index % 8)));
      ++picked;
    }
  }
  calibration[55] = picked;
}

// Below revision 33 a code is an offset from the space character, so 33 is 'A'; from 33 on it
// indexes kIdCharacters, where 'A' is 10. Exactly 17 characters are written, with no terminator.
void HeskerTransceiver::decodeIdentification(const uint8_t* codes) {
  for (int i = 0; i < 17; ++i) {
    const uint8_t code = codes[i] & 0x3F;
    if (revision() < 33) {
      identification[i] = char(code + 32);
    } else {
      identification[i] = code < kIdCharacterCount ? kIdCharacters[code] : '?';
    }
  }
}

// The 18 enable bytes go out in three runs of six, and not in register order: the first run
// belongs at 78, the second at 72, the third at 84. The trim is set back to its calibration value
// here, so one found by oscillatorTrim() does not survive a power-up.
void HeskerTransceiver::elementConfiguration() {
  const uint8_t* enable = elementEnableMap();
  writeRegister(78, enable, 6);
  writeRegister(72, enable + 6, 6);
  writeRegister(84, enable + 12, 6);
  writeRegister(54, calibration + 16, 18);
  trim = int8_t(calibration[45 + (channel & 3)]);
  write1(52, uint8_t(trim));
  write1(15, 0x90);
  write1(53, 7);
}

uint32_t HeskerTransceiver::selfTest() {
  write1(5, 1);
  NBRK_scheduler_pause(750);
  uint8_t s[2] = {};
  if (readRegister(148, s, 2) != KAVREN_OK) return HESKER_SELF_TEST_FAILED;
  return ((s[0] & 0x20) && (s[1] & 0x20)) ? HESKER_SELF_TEST_FAILED : KAVREN_OK;
}

// The correction byte counts ten-thousandths: 25 gives a scale of 1.0025. channelFactor divides
// that by 64 times the channel's frequency in MHz.
void HeskerTransceiver::computeChannels() {
  for (int ch = 0; ch < 4; ++ch) {
    channelScale[ch] = float(calibration[49 + ch]) / 10000.0f + 1.0f;
    channelFactor[ch] = channelScale[ch] / channelFrequency(uint32_t(ch)) / 64.0f;
  }
}

// Switches on one element at a time and reads its two level bytes. A pair of 60 and 10 gives a
// strength of 70 and a gain of 60 x 0.1333 + 10 = 17.998. A failed read leaves both bytes 0, hence
// both results 0. Register 112 is left selecting element 7 until configure() writes 255.
void HeskerTransceiver::measureElements() {
  for (int e = 0; e < 8; ++e) {
    write1(112, uint8_t(1u << e));
    write1(22, 0);
    write1(90, 1);
    NBRK_scheduler_pause(5);
    write1(90, 0);
    uint8_t b[2] = {};
    readRegister(166, b, 2);
    elementStrength[e] = uint32_t(b[0]) + b[1];
    elementGain[e] = float(b[0]) * 0.1333f + float(b[1]);
  }
}

// The && chain stops at the first failure, so the version is only read from a device that answered
// with id 0xD0. Versions up to 16 count as not found.
uint32_t HeskerTransceiver::probe() {
  uint8_t id = 0, version = 0;
  write1(4, 24);
  const bool found = readRegister(0, &id, 1) == KAVREN_OK && id == 0xD0 && readRegister(1, &version, 1) == KAVREN_OK &&
                     version > 16;
  KAVREN_log(1, kFile, __LINE__, "%s device %sfound.", "VL62L0", found ? "" : "NOT ");
  return found ? KAVREN_OK : KAVREN_NO_DEVICE;
}

// The order matters: OTP is read with the oscillator on and between otpOpen() and otpClose(), and
// elementConfiguration() needs the map that pickElements() builds from it. poweredDown is cleared
// only once everything has succeeded.
uint32_t HeskerTransceiver::initialise() {
  reset();
  analogueSetup();
  oscillatorOn();
  otpOpen();
  uint8_t count = 0, codes[17] = {};
  const uint32_t st = readCalibration(&count, codes);
  if (st != KAVREN_OK) {
    otpClose();
    return st;
  }
  pickElements(count);
  decodeIdentification(codes);
  otpClose();
  elementConfiguration();
  KAVREN_log(1, kFile, __LINE__, "rev ctrl: %x %x %x %x", calibration[41], calibration[42], calibration[43],
             calibration[44]);
  if (selfTest() != KAVREN_OK) return HESKER_SELF_TEST_FAILED;
  write1(5, 9);
  computeChannels();
  measureElements();
  poweredDown = false;
  return KAVREN_OK;
}

// Restores the register state after powerDown() from the calibration already in memory, without
// reading OTP again. It does nothing when the sensor is already up, and a failure leaves
// poweredDown set, so the next call tries again from the start.
uint32_t HeskerTransceiver::powerUp() {
  if (!poweredDown) return KAVREN_OK;
  bool awake = false;
  for (int attempt = 0; attempt < 30 && !awake; ++attempt) {
    write1(17, 0);
    NBRK_scheduler_pause(70);
    write1(4, 24);
    uint8_t id = 0;
    awake = readRegister(0, &id, 1) == KAVREN_OK && id == 0xD0;
    NBRK_scheduler_pause(1000);
  }
  if (!awake) return KAVREN_NO_DEVICE;
  reset();
  analogueSetup();
  oscillatorOn();
  elementConfiguration();
  if (selfTest() != KAVREN_OK) return HESKER_SELF_TEST_FAILED;
  write1(5, 9);
  poweredDown = false;
  return KAVREN_OK;
}

// Up to three attempts are made. poweredDown is set only after a successful write, so a failed
// call can simply be repeated.
uint32_t HeskerTransceiver::powerDown() {
  if (poweredDown) return KAVREN_OK;
  write1(113, 0);
  uint32_t st = KAVREN_ERROR;
  for (int attempt = 0; attempt < 3 && st != KAVREN_OK; ++attempt) {
    st = write1(17, 3);
    NBRK_scheduler_pause(1000);
  }
  if (st == KAVREN_OK) poweredDown = true;
  return st;
}

// The field is updated whether or not the write succeeds.
void HeskerTransceiver::writeRepetition(uint16_t value) {
  const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
  writeRegister(109, bytes, 2);
  repetition = value;
}

uint32_t HeskerTransceiver::configure() {
  oscillatorOff();
  elementMask = 255;
  write1(112, 255);
  runSetup();
  write1(14, 11);
  write1(6, 5);
  write1(36, 3);
  write1(37, 3);
  write1(196, 69);
  write1(24, 3);
  write1(23, 62);
  write1(93, 2);
  write1(94, 5);
  write1(95, 1);
  write1(98, 2);
  write1(99, 2);
  write1(96, 5);
  write1(97, 5);
  // Registers 36 and 96 now hold the low gain's pairs whatever gain was
  // written before (and a power-up reset register 34): the next gain push
  // writes all three again, even when it repeats the last value.
  gainWritten = false;
  // 0x0982 is 2434, the value that register 104 receives just below, high byte first in both.
  const uint8_t w107[2] = {0x09, 0x82};
  writeRegister(107, w107, 2);
  sampleSetting = 2434;
  const uint8_t w104[2] = {uint8_t(sampleSetting >> 8), uint8_t(sampleSetting)};
  writeRegister(104, w104, 2);
  writeRepetition(defaultRepetition(channel));
  write1(100, 12);
  uint8_t s = 0;
  const uint32_t st = readRegister(148, &s, 1);
  if (st == KAVREN_OK && (s & 0x40) == 0) {
    // Starting point for fineTuning(): 18 and 5 give 23. With bit 0x40 set, or after a failed
    // read, fineTune keeps its earlier value.
    fineTune = uint8_t(calibration[40] + calibration[53]);
    write1(102, fineTune);
  }
  return st;
}

uint32_t HeskerTransceiver::measureFineTune(uint8_t value, uint32_t* reading) {
  const uint8_t w102[2] = {uint8_t(value - fineTuneMinimum()), 22};
  uint32_t st = writeRegister(102, w102, 2);
  NBRK_scheduler_pause(1037);
  uint8_t b[4] = {};
  if (st == KAVREN_OK) st = readRegister(154, b, 4);
  *reading = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return st;
}

// Searches for the setting whose reading lies closest above or at 384, moving one step at a time
// from the current fineTune, at most ten steps and within low to 42. Readings are taken to rise
// with the setting. A bus error is counted and returned, but the registers are still restored.
uint32_t HeskerTransceiver::fineTuning() {
  constexpr uint32_t kTarget = 384;
  constexpr uint8_t kMaximum = 42;
  // Overrides the repetition for the search only. The repetition field is left alone, which lets
  // writeRepetition() put the old value back at the end.
  const uint8_t w109[2] = {0, 21};
  writeRegister(109, w109, 2);
  const uint8_t low = uint8_t(fineTuneMinimum() + 1);
  if (fineTune > kMaximum) fineTune = kMaximum;
  if (fineTune < low) fineTune = low;
  uint32_t result = KAVREN_OK;
  uint32_t reading = 0;
  uint32_t st = measureFineTune(fineTune, &reading);
  if (st == KAVREN_OK && reading > kTarget) {
    uint8_t tried = fineTune;
    bool stepped = false;
    for (int step = 0; step < 10 && tried > low; ++step) {
      --tried;
      stepped = true;
      st = measureFineTune(tried, &reading);
      if (st != KAVREN_OK || reading <= kTarget) break;
    }
    // The loop goes one step too far, to the first reading at or below the target, so one is added
    // back: with 30 reading 500, 29 reading 400 and 28 reading 380, the result is 29.
    if (st == KAVREN_OK && stepped) fineTune = uint8_t(tried + 1);
  } else if (st == KAVREN_OK && reading < kTarget) {
    uint8_t tried = fineTune;
    for (int step = 0; step < 10 && tried < kMaximum; ++step) {
      ++tried;
      st = measureFineTune(tried, &reading);
      if (st != KAVREN_OK) break;
      fineTune = tried;
      if (reading >= kTarget) break;
    }
  }
  if (st != KAVREN_OK) {
    ++errors;
    result = st;
  }
  writeRepetition(repetition);
  uint8_t s = 0;
  readRegister(148, &s, 1);
  write1(102, fineTune);
  return result;
}

uint32_t HeskerTransceiver::setElementConfiguration(const uint8_t* block) {
  return writeRegister(54, block != nullptr ? block : calibration + 16, 18);
}

// All flags of one call share the single value. The channel is checked before anything is changed,
// so a bad one has no side effects. An element mask is only stored; it reaches the sensor at the
// next startScan().
uint32_t HeskerTransceiver::setPending(uint32_t flags, uint32_t value) {
  if ((flags & HESKER_PENDING_CHANNEL) && value > 3) return KAVREN_BAD_ARGUMENT;
  uint32_t st = KAVREN_OK;
  if (flags & HESKER_PENDING_ELEMENT_MASK) elementMask = uint8_t(value);
  if (flags & HESKER_PENDING_ELEMENT_CONFIG) st = setElementConfiguration(nullptr);
  if (flags & HESKER_PENDING_REPETITION) {
    const uint16_t r = value == 0 ? defaultRepetition(channel) : uint16_t(value);
    if (r != repetition) writeRepetition(r);
  }
  if (flags & HESKER_PENDING_AVERAGING) {
    if (value == 1) {
      averagingWord = 0x000A0400;
      averaging = 1;
      st = write1(29, 10);
    } else {
      averagingWord = 0x00080800;
      averaging = 8;
      st = write1(29, 56);
    }
  }
  if (flags & HESKER_PENDING_CHANNEL) {
    channel = uint8_t(value);
    computeChannels();
    trim = int8_t(calibration[45 + channel]);
    st = write1(52, uint8_t(trim));
  }
  if (flags & HESKER_PENDING_GAIN) {
    // Above 255 the low byte goes into all three register pairs: 0x107 writes 7 everywhere. Up to
    // 255 the fixed pairs 3, 5 and 0 are written and the low byte only serves to detect a change.
    const bool high = value > 255;
    const uint8_t lo = uint8_t(value);
    if (!gainWritten || high != gainHigh || lo != gainLow) {
      const uint8_t g36[2] = {high ? lo : uint8_t(3), high ? lo : uint8_t(3)};
      const uint8_t g96[2] = {high ? lo : uint8_t(5), high ? lo : uint8_t(5)};
      const uint8_t g34[2] = {high ? lo : uint8_t(0), high ? lo : uint8_t(0)};
      writeRegister(36, g36, 2);
      writeRegister(96, g96, 2);
      st = writeRegister(34, g34, 2);
      gainHigh = high;
      gainLow = lo;
      gainWritten = true;
    }
  }
  return st;
}

void HeskerTransceiver::armDataReady(bool on) {
  if (data_ready_ == nullptr) return;
  if (on) {
    GpioRunLoopEventSource::enable(data_ready_);
  } else {
    GpioRunLoopEventSource::disarm(data_ready_);
  }
}

uint32_t HeskerTransceiver::startScan() {
  const uint8_t start[2] = {elementMask, 22};
  const uint32_t st = writeRegister(112, start, 2);
  if (st != KAVREN_OK) ++errors;
  return st;
}

// The completion callback is called on every path, with ok telling whether w, countA and countB
// are from this scan; otherwise they still hold the previous one. The data-ready source is
// disarmed and not armed again here.
void HeskerTransceiver::readout() {
  // Taken before the bus transfers, so their duration does not shift the timestamp.
  const uint64_t now = NBRK_timebase_get_time();
  armDataReady(false);
  bool ok = true;
  uint8_t result[31] = {};
  if (readRegister(148, &status, 1) != KAVREN_OK) {
    ++readOneFailures;
    ok = false;
  } else if (status & 0x0A) {
    if (readRegister(118, result, 31) != KAVREN_OK) {
      ++readOneFailures;
      ok = false;
    }
  } else {
    ++badConditions;
    ok = false;
  }
  uint8_t lv[2] = {};
  if (readRegister(166, lv, 2) != KAVREN_OK) {
    ++errors;
    ok = false;
  } else {
    levelLow = lv[0];
    levelHigh = lv[1];
    level = float(lv[0]) * 0.1333f + float(lv[1]);
  }
  if (ok) {
    for (int i = 0; i < 6; ++i) {
      const uint8_t* b = result + 4 * i;
      w[i] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    }
    // The 24-bit fields hold the count less one: 00 03 FF means 1024, and the result is never 0.
    countA = ((uint32_t(result[24]) << 16) | (uint32_t(result[25]) << 8) | result[26]) + 1;
    countB = ((uint32_t(result[27]) << 16) | (uint32_t(result[28]) << 8) | result[29]) + 1;
  }
  if (completion_ != nullptr) completion_(completion_context_, ok, now);
}

// Measures the oscillator against a pulse of known length and steps the trim until it is close to
// the channel's frequency. The restoring writes at the end run after a failed measurement too.
uint32_t HeskerTransceiver::oscillatorTrim() {
  uint32_t result = KAVREN_OK;
  uint32_t st = oscillatorOn();
  if (st != KAVREN_OK) KAVREN_log(3, kFile, __LINE__, "Enabling Oscillator returned error 0x%X", st);
  write1(10, 1);
  write1(11, 1);
  NBRK_scheduler_pause(110);
  write1(3, 7);
  write1(170, 0x40);
  st = pulse_ != nullptr ? device_start_exclusive(pulse_) : KAVREN_NO_DEVICE;
  if (st != KAVREN_OK) KAVREN_log(3, kFile, __LINE__, "Generation of Pulse returned error: 0x%X", st);
  NBRK_scheduler_pause(1100);
  uint64_t ticks = 0;
  if (pulse_ == nullptr || device_busy_interval(pulse_, &ticks) != KAVREN_OK) ticks = 0;
  uint8_t c[2] = {};
  readRegister(171, c, 2);
  const uint32_t cycles = (uint32_t(c[0]) << 8) | c[1];
  const uint64_t pulse_us = pulse_hz_ != 0 ? uint64_t(1000000.0 / double(pulse_hz_) * double(ticks)) : 0;
  if (cycles == 0 || pulse_us == 0) {
    // No cycles, or no pulse measured: nothing to divide by.
    KAVREN_log(3, kFile, __LINE__, "Hesker oscillator trim attempted and failed! Invalid number of clock cycles");
    ++errors;
    result = KAVREN_ERROR;
  } else {
    // Cycles per second: 12100 cycles in a pulse of 1000 us are 12.1 MHz.
    const double measured = (1000000.0 / double(pulse_us)) * double(cycles);
    const double target = double(channelFrequency(channel)) * 1000000.0;
    const double step = double(uint64_t(target * 0.0052));
    double f = measured;
    int steps = 0;
    // Three quarters of a step is the tolerance, so the search does not swing around the target.
    // For 11.91 MHz a step is 61932 Hz; a measured 12.1 MHz needs three steps, and the trim rises
    // by 3.
    auto far = [&] { return (f > target ? f - target : target - f) > 0.75 * step; };
    if (f < target) {
      while (far() && trim - steps > 0) {
        f *= 1.0052;
        ++steps;
      }
      // A lower trim means a higher frequency, so the count turns negative, which also makes the
      // correction below add the steps instead of subtracting them.
      steps = -steps;
    } else {
      while (far() && trim + steps < 127) {
        f *= 0.9948;
        ++steps;
      }
    }
    trim = int8_t(trim + steps);
    frequencyCorrection[channel & 3] = float((measured - step * steps) / target);
    if (steps != 0) write1(52, uint8_t(trim));
  }
  write1(170, 0);
  write1(3, 6);
  write1(10, 0);
  write1(11, 0);
  oscillatorOff();
  runSetup();
  return result;
}

uint32_t HeskerTransceiver::readIdentification() {
  uint32_t st = powerUp();
  if (st != KAVREN_OK) return st;
  otpOpen();
  uint8_t codes[17] = {};
  st = otpRead(92, codes, 17);
  if (st == KAVREN_OK) decodeIdentification(codes);
  otpClose();
  return st;
}
