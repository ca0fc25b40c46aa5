// The IMX590's time-of-flight configuration: the bank-load protocol with
// its busy and error flags and CRC, the spot-pattern check, the caches
// that keep every write to what changed, the spot shift, the VBD monitor
// window, the global configuration by mask, the sequence and context
// registers, the pause, the PLL multiplier, the I2C cut-off detection and
// the derived output parameters.
#include <cmath>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/imx590.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

// Each cache row has this size for both chip versions, so the ES1 bank image must fit in it too.
constexpr uint32_t kBankBytes = sCIspTofBankConfig::kSize;
// Longest run sent in one bus write: 14 words, or 56 bytes.
constexpr uint32_t kRunWords = 14;

// The caches: what the driver last wrote behind each register.
uint8_t _bankConfigCache[CImageSensorIMX590::kBanks][kBankBytes];
// Nonzero once a bank's last load was committed without error. While it is 0, the cached row is
// not trusted for comparison and BankLoad sends the whole image.
uint8_t _bankConfigSet[CImageSensorIMX590::kBanks];
// Shared by both chip versions, each with its own offsets: byte 65 is a single register's value on
// ES1 but not in the other layout.
uint8_t _globalConfigCache[sCIspTofGlobalConfig::kSize];
// Starts at the register's assumed content, so a first sequence of 4, 4, 4, 4, 0 is not sent.
uint8_t _tbcSeqCache[5] = {0x04, 0x04, 0x04, 0x04, 0x00};
// Smallest value in byte 1 of the active modulation entries, and below it the period from the bank
// image. 0 means not known yet, and the monitor window is written once both are known.
uint8_t _vbdMinPri = 0;
uint32_t _vbdPeriod = 0;

constexpr uint8_t kTbcSeqReset[5] = {0x04, 0x04, 0x04, 0x04, 0x00};

// The global configuration's single registers: the cache byte each one is
// written from, in the order the cache is read back from the sensor.
struct SingleRegister {
  uint16_t reg;
  uint8_t at;
};
// The offsets must agree with the setters below, or InitCache would fill the wrong bytes. Bytes
// 132 and 133 look swapped because TofGlobalConfigSet writes them as one 16-bit value with byte
// 133 high, which puts it at the lower address 0x01F4.
constexpr SingleRegister kSingles[] = {
    {0x01F6, 134}, {0x01F4, 133}, {0x01F5, 132}, {0x0177, 135}, {0x0176, 136}, {0x01E0, 137}, {0x0079, 138},
    {0x0078, 139}, {0x01F1, 140}, {0x007F, 141}, {0x0068, 142}, {0x0069, 143}, {0x006A, 144}, {0x006B, 145},
    {0x006C, 146}, {0x006D, 147}, {0x485F, 148}, {0x0128, 149}, {0x0129, 150}, {0x0064, 151}, {0x0065, 152},
};
// Mask bits 7 to 13: one byte each; bit 14: bytes 142-150.
struct MaskedByte {
  uint32_t bit;
  uint8_t at;
  uint16_t reg;
};
constexpr MaskedByte kMaskedBytes[] = {
    {0x80, 135, 0x0177},  {0x100, 136, 0x0176},  {0x200, 137, 0x01E0},  {0x400, 138, 0x0079},
    {0x800, 139, 0x0078}, {0x1000, 140, 0x01F1}, {0x2000, 141, 0x007F},
};
// One mask bit covers all nine bytes, but each is still compared and written by itself.
constexpr MaskedByte kBlock4000[] = {
    {0x4000, 142, 0x0068}, {0x4000, 143, 0x0069}, {0x4000, 144, 0x006A}, {0x4000, 145, 0x006B}, {0x4000, 146, 0x006C},
    {0x4000, 147, 0x006D}, {0x4000, 148, 0x485F}, {0x4000, 149, 0x0128}, {0x4000, 150, 0x0129},
};

// The bank image stores its words high byte first, whatever the processor's own order is.
uint32_t BigEndian32(uint8_t const* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

uint16_t CImageSensorIMX590::sAccessCode = 0;

// --- Caches ----------------------------------------------------------------------------

void CImageSensorIMX590::InitCache() {
  // Zeroed rows alone would make a first image look partly written wherever it holds zeros. The
  // cleared flags prevent that, since BankLoad then makes every byte of the row differ.
  std::memset(_bankConfigCache, 0, sizeof _bankConfigCache);
  std::memset(_bankConfigSet, 0, sizeof _bankConfigSet);
  // Bytes that are not read back stay 0xFF. A list's last index of 0xFF cannot match an accepted
  // list, as those stay below 16, so the first modulation or dithering list is sent.
  std::memset(_globalConfigCache, 0xFF, sizeof _globalConfigCache);
  for (SingleRegister const& s : kSingles) {
    uint8_t value = 0;
    // A register that cannot be read leaves 0xFF in the cache and does not stop the others.
    if (RegRead(s.reg, &value, 1) == 0) _globalConfigCache[s.at] = value;
  }
}

// Null for a bank past the caches. The pointer leads into the live cache, so its content changes
// with later loads and shifts.
uint8_t const* CImageSensorIMX590::BankCacheGet(uint8_t bank) { return bank < kBanks ? _bankConfigCache[bank] : nullptr; }
bool CImageSensorIMX590::BankLoadedGet(uint8_t bank) { return bank < kBanks && _bankConfigSet[bank]; }
uint8_t const* CImageSensorIMX590::GlobalCacheGet() { return _globalConfigCache; }

void CImageSensorIMX590::CachesStale() {
  // An inverted byte differs from what was last written, so setting the same configuration again
  // reaches the sensor. The bank rows need no change here: with their flags cleared, BankLoad
  // inverts them itself.
  for (uint8_t& b : _globalConfigCache) b = static_cast<uint8_t>(~b);
  // The sequence is not inverted but set to its reset value, so after this call a sequence equal
  // to the reset value is still skipped.
  std::memcpy(_tbcSeqCache, kTbcSeqReset, sizeof _tbcSeqCache);
  std::memset(_bankConfigSet, 0, sizeof _bankConfigSet);
}

// Makes both inputs of the monitor window unknown. The period returns with the next bank load that
// is not ES1, but TofPriModulationSet passes its list on only when the list differs from the
// cache, so the window waits for such a change.
void CImageSensorIMX590::VbdMonitorForget() {
  _vbdMinPri = 0;
  _vbdPeriod = 0;
}

// --- Register access ---------------------------------------------------------------------

uint32_t CImageSensorIMX590::Write32(uint16_t reg, uint32_t value) {
  // Logged before the bus is checked, so a write without a bus still appears in the log, and the
  // call then returns 1.
  EventLog(kEvtI2CWrite, reg, value);
  return mpBus ? static_cast<uint32_t>(mpBus->Write(mDeviceAddress, reg, value, kDefaultTimeout)) : 1;
}

// Writes consecutive registers in one bus transfer. The log takes the first byte only, so at least
// one byte must be given.
uint32_t CImageSensorIMX590::WriteRun(uint16_t reg, uint8_t const* data, uint32_t count) {
  if (!mpBus) return 1;
  EventLog(kEvtI2CWrite, reg, data[0]);
  uint8_t address[2];
  RegBytes(reg, address);
  uint32_t const s = static_cast<uint32_t>(mpBus->Write(mDeviceAddress, address, 2, data, count, kDefaultTimeout));
  FlushNow();
  return s;
}

// Waits for the sensor to finish a bank command. Callers test for kBusyStuck alone, because a
// failed read of the busy register returns 0 like a finished command.
uint32_t CImageSensorIMX590::PollBusy() {
  for (uint32_t n = 0; n < kBusyPolls; ++n) {
    uint8_t busy = 0;
    if (RegRead(kTbcBusy, &busy, 1) != 0) {
      YOMBLE_ERR(DbgLevelGet(), "Error reading from TBCBSY (0x%x)\n", kTbcBusy);
      return 0;  // the sequence goes on
    }
    if (busy == 0) return 0;
  }
  YOMBLE_ERR(DbgLevelGet(), "TBCBSY stuck\n");
  return kBusyStuck;
}

// --- Bank images -------------------------------------------------------------------------

uint16_t CImageSensorIMX590::BankCrc(uint8_t const* data, uint32_t size) {
  // A bitwise CRC, low bit first, starting from 0. The single byte 0x01 gives 0xB400 after the
  // first step and 0x0168 after the seven plain shifts that follow. Leading zero bytes leave the
  // sum at 0.
  uint16_t crc = 0;
  for (uint32_t k = 0; k < size; ++k) {
    crc ^= data[k];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xB400) : crc >> 1;
  }
  return crc;
}

void CImageSensorIMX590::SpotColumnRange(uint32_t c, uint32_t* low, uint32_t* high) {
  // Columns go in pairs that share a range, and each pair starts 14 further on: columns 0 and 1
  // may use 0 to 69, columns 2 and 3 may use 14 to 83.
  uint32_t const pair = c / 2;
  *low = 14 * pair;
  *high = 69 + 14 * pair;
}

// Checks the spot grid before anything is sent and stops at the first error, which it logs. Spots
// are numbered row by row, so k splits into row and column by the grid width. Null counts as an
// error.
uint32_t CImageSensorIMX590::TofValidateBankConfig(sCIspTofBankSpCfg const* spots) const {
  if (!spots) return 1;
  constexpr uint32_t kGrid = sCIspTofBankSpCfg::kGrid;
  // Every spot's own range first (spot 13's row 9 is its row range's
  // fault, not spot 1's spacing to it).
  for (uint32_t k = 0; k < sCIspTofBankSpCfg::kSpots; ++k) {
    uint32_t const r = k / kGrid, c = k % kGrid;
    uint32_t low = 0, high = 0;
    SpotColumnRange(c, &low, &high);
    if (spots->spx[k] < low || spots->spx[k] > high) {
      YOMBLE_ERR(DbgLevelGet(), "Error in SPX address range for SP: %u (row: %u, col: %u)\n", k, r, c);
      YOMBLE_ERR(DbgLevelGet(), "spx:%u, spXAddressRanges[%u]={%u, %u}\n", spots->spx[k], c, low, high);
      return 1;
    }
    // Each row's window lies 9 below the previous one: row 0 allows 1 to 81, row 1 allows 10 to
    // 90.
    uint32_t const rowLow = 1 + 9 * r, rowHigh = 81 + 9 * r;
    if (spots->spy[k] < rowLow || spots->spy[k] > rowHigh) {
      YOMBLE_ERR(DbgLevelGet(), "Error in SPY address range for SP: %u (row: %u, col: %u)\n", k, r, c);
      YOMBLE_ERR(DbgLevelGet(), "spy:%u, spXAddressRanges[%u]={%u, %u}\n", spots->spy[k], r, rowLow, rowHigh);
      return 1;
    }
  }
  // Then the spacing of neighbours, once every spot lies in its range.
  for (uint32_t k = 0; k < sCIspTofBankSpCfg::kSpots; ++k) {
    uint32_t const r = k / kGrid, c = k % kGrid;
    // Compares with the column two further on, the same place in the next pair, so the two columns
    // of one pair are not checked against each other. The difference is signed: spots in reversed
    // order give a negative value and fail too.
    if (c < kGrid - 2 && int{spots->spx[k + 2]} - int{spots->spx[k]} < 14) {
      YOMBLE_ERR(DbgLevelGet(), "Error in horizontal spot spacing for SP: %u (row: %u, col: %u)\n", k, r, c);
      YOMBLE_ERR(DbgLevelGet(), "spCfg->spx[%u] = %u, spCfg->spx[%u] = %u\n", k, spots->spx[k], k + 2,
                 spots->spx[k + 2]);
      return 1;
    }
    // The last row has no row under it, and k + kGrid would run past the array.
    if (r < kGrid - 1 && int{spots->spy[k + kGrid]} - int{spots->spy[k]} < 9) {
      YOMBLE_ERR(DbgLevelGet(), "Error in vertical spot spacing for SP: %u (row: %u, col: %u)\n", k, r, c);
      YOMBLE_ERR(DbgLevelGet(), "spCfg->spy[%u] = %u, spCfg->spy[%u] = %u\n", k, spots->spy[k], k + kGrid,
                 spots->spy[k + kGrid]);
      return 1;
    }
  }
  // The two reference spots are not part of the grid and have just an upper limit of 139.
  for (uint32_t i = 0; i < 2; ++i) {
    if (spots->refSpx[i] >= 140) {
      YOMBLE_ERR(DbgLevelGet(), "Error in SPX address range for REF SP: %u, spx = %u\n", i, spots->refSpx[i]);
      return 1;
    }
  }
  return 0;
}

// Sends the words that differ from the cached row, joining neighbours into runs, and then any
// bytes left after the last whole word. A failed run does not stop the later ones; the first
// failure is returned at the end.
uint32_t CImageSensorIMX590::WriteBankCached(void const* image, uint32_t size, uint8_t bank, bool* written) {
  bool local = false;
  if (!written) written = &local;
  *written = false;
  if (!image || bank >= kBanks || size > kBankBytes) return 1;
  auto const* bytes = static_cast<uint8_t const*>(image);
  uint8_t* cache = _bankConfigCache[bank];
  uint32_t const words = size / 4;
  uint32_t failed = 0;
  for (uint32_t i = 0; i < words;) {
    if (std::memcmp(cache + 4 * i, bytes + 4 * i, 4) == 0) {
      ++i;
      continue;
    }
    // The run ends at the first equal word or after 14 words. Twenty changed words in a row go out
    // as 14 and then 6.
    uint32_t j = i;
    while (j < words && j - i < kRunWords && std::memcmp(cache + 4 * j, bytes + 4 * j, 4) != 0) ++j;
    // The cache takes the words even if the write below fails. That holds because BankLoad has
    // already cleared the bank's loaded flag, so the next load sends everything again.
    std::memcpy(cache + 4 * i, bytes + 4 * i, 4 * (j - i));
    uint32_t const s = WriteRun(static_cast<uint16_t>(kBankWindow + 4 * i), bytes + 4 * i, 4 * (j - i));
    if (s != 0 && failed == 0) failed = s;
    *written = true;
    i = j;
  }
  for (uint32_t k = 4 * words; k < size; ++k) {
    if (cache[k] == bytes[k]) continue;
    cache[k] = bytes[k];
    uint16_t const reg = static_cast<uint16_t>(kBankWindow + k);
    uint32_t const s = Write8(reg, bytes[k]);
    if (s != 0) {
      YOMBLE_ERR(DbgLevelGet(), "Error writing to 0x%x\n", reg);
      return s;
    }
    *written = true;
  }
  return failed;
}

// Both image versions load through here. The order is fixed: check everything, open the bank with
// command 1, write the changed bytes, commit with command 2, wait, then read the error register.
// Any return before the end leaves the bank marked as not loaded.
uint32_t CImageSensorIMX590::BankLoad(sCIspTofBankCommandParams const* params, bool* written, uint8_t const* image,
                                      uint32_t size, sCIspTofBankSpCfg const* spots, bool es1) {
  bool local = false;
  if (!written) written = &local;
  *written = false;
  // A bank past the four caches is refused before any write.
  if (!params || !image || params->bank >= kBanks) return 1;
  uint8_t const bank = params->bank;
  // A pairBank of 4 pairs the bank with itself: bank 2 gives 0x20002. Otherwise both numbers are
  // placed side by side, so bank 2 with pair 3 gives 0x20003.
  uint32_t const selector = params->pairBank == 4 ? (uint32_t{bank} & 7) << 16 | (bank & 7u)
                                                  : (uint32_t{bank} << 16 | params->pairBank) & 0x70007u;
  // Covers the whole image and not just the words that will be sent, because the bank as a whole
  // has to match it.
  uint16_t const crc = params->checksumEnable ? BankCrc(image, size) : 0;
  if (TofValidateBankConfig(spots) != 0) return 1;
  // Makes each cached byte differ from the new image, so WriteBankCached finds nothing to skip.
  if (!_bankConfigSet[bank])
    for (uint32_t k = 0; k < size; ++k) _bankConfigCache[bank][k] = static_cast<uint8_t>(~image[k]);

  // Until the load is taken, the bank counts as never loaded: a refused or
  // broken load leaves the next one writing every word.
  _bankConfigSet[bank] = 0;
  Write32(kBankCommand, 0x01000000u | selector);
  // ES1 goes on without this wait, though it does wait after the commit.
  if (!es1 && PollBusy() == kBusyStuck) return kBusyStuck;
  uint32_t const s = WriteBankCached(image, size, bank, written);
  if (s != 0) return s;
  // The image carries the period, and the monitor window depends on it. The call writes registers
  // only if the period changed and a modulation minimum is known.
  if (!es1) TofVbdMonitorParamsSet(BigEndian32(image + sCIspTofBankConfig::kVbdPeriod), nullptr);
  // Bit 16 tells the sensor to ignore the checksum. A CRC of 0x0168 gives 0x02000168; without a
  // checksum the command is 0x02010000.
  Write32(kBankCommand, 0x02000000u | (params->checksumEnable ? 0u : 0x10000u) | crc);
  if (PollBusy() == kBusyStuck) return kBusyStuck;
  if (params->checksumEnable) {
    uint8_t error = 0;
    uint32_t const r = RegRead(kTbcError, &error, 1);
    if (r != 0) {
      YOMBLE_ERR(DbgLevelGet(), "Error reading from TBCERR (0x%x)\n", kTbcError);
      YOMBLE_ERR(DbgLevelGet(), "Checksum verification failed\n");
      return r;
    }
    if (error != 0) {
      // Cleared here so that the next load does not read this load's error.
      Write8(kTbcError, 0);
      YOMBLE_ERR(DbgLevelGet(), "Checksum verification failed\n");
      return 1;
    }
  }
  // From here on the row matches the sensor, and later loads may send differences alone.
  _bankConfigSet[bank] = 1;
  return 0;
}

// A null image is passed on as null and refused by BankLoad before any write.
uint32_t CImageSensorIMX590::TofBankConfigSet(sCIspTofBankCommandParams const* params, bool* written,
                                              sCIspTofBankConfig const* image) {
  return BankLoad(params, written, image ? image->firstWord : nullptr, sCIspTofBankConfig::kSize,
                  image ? &image->spCfg : nullptr, false);
}

uint32_t CImageSensorIMX590::TofBankConfigSet(sCIspTofBankCommandParams const* params, bool* written,
                                              sCIspTofBankConfigES1 const* image) {
  return BankLoad(params, written, image ? image->firstWord : nullptr, sCIspTofBankConfigES1::kSize,
                  image ? &image->spCfg : nullptr, true);
}

// Changes an already loaded bank in place: moves the spots, replaces the first word, two
// offset-frame words or the reference spots, between the same open and commit commands that
// BankLoad uses. Bit 0 of flags asks for the shift and bit 1 for the reference spots; each needs
// its pointer.
uint32_t CImageSensorIMX590::TofBankXyShiftSet(sCIspTofBankCommandParams const* params, bool* written,
                                               sCIspTofBankXyShiftParams const* shift, uint8_t const* refSpx,
                                               uint32_t firstWord, uint32_t flags,
                                               sCIspTofOffsetFrameInternal* offsetFrame) {
  bool local = false;
  if (!written) written = &local;
  *written = false;
  bool const doShift = (flags & 1) != 0, doRef = (flags & 2) != 0;
  if (!params || params->bank >= kBanks || (doShift && !shift) || (doRef && !refSpx)) return 1;
  uint8_t const bank = params->bank;
  uint8_t* cache = _bankConfigCache[bank];
  // The same limit as in TofValidateBankConfig, tested before the bank is opened so that a bad
  // value causes no write.
  if (doRef && (refSpx[0] > 139 || refSpx[1] > 139)) {
    YOMBLE_ERR(DbgLevelGet(), "Error in SPX address range for REF SP: (0: %u, 1: %u)\n", refSpx[0], refSpx[1]);
    return 1;
  }
  bool const moved = doShift && (shift->xShift != 0 || shift->yShift != 0);
  // The flag is put back only at the very end. An early return thus leaves the bank as not loaded,
  // and a bank that was never loaded does not become loaded through a shift.
  uint8_t const loaded = _bankConfigSet[bank];
  _bankConfigSet[bank] = 0;
  // The first write the sensor did not take: the sequence still ends with
  // its commit, the call then reports it and the bank counts as never
  // loaded (its next load writes every word).
  uint32_t failed = 0;
  auto note = [&failed](uint32_t s) {
    if (s != 0 && failed == 0) failed = s;
    return s;
  };
  note(Write32(kBankCommand, 0x01000000u | ((uint32_t{bank} << 16 | params->pairBank) & 0x70007u)));
  if (PollBusy() == kBusyStuck) return kBusyStuck;
  if (moved) {
    // The sensor moves the spots itself; the cached coordinates follow further down, once the
    // commit has gone through.
    note(Write32(kBankCommand, 0x03000000u | uint32_t{shift->xShift} << 16 | shift->yShift));
    if (PollBusy() == kBusyStuck) return kBusyStuck;
    *written = true;
  }
  // 0x10000 lies outside 16 bits and means that the first word stays as it is.
  if (firstWord != 0x10000) {
    cache[0] = static_cast<uint8_t>(firstWord >> 8);
    cache[1] = static_cast<uint8_t>(firstWord);
    note(Write16(kBankWindow, static_cast<uint16_t>(firstWord)));
    *written = true;
  }
  if (offsetFrame && (offsetFrame->flags & 1) &&
      (std::memcmp(cache + sCIspTofBankConfig::kWordA, offsetFrame->wordA, 4) != 0 ||
       std::memcmp(cache + sCIspTofBankConfig::kVbdPeriod, offsetFrame->wordB, 4) != 0)) {
    uint8_t old[8];
    // Saves both words with one copy. The restore below takes the second from old + 4, so
    // kVbdPeriod must stay four bytes after kWordA.
    std::memcpy(old, cache + sCIspTofBankConfig::kWordA, 8);
    std::memcpy(cache + sCIspTofBankConfig::kWordA, offsetFrame->wordA, 4);
    std::memcpy(cache + sCIspTofBankConfig::kVbdPeriod, offsetFrame->wordB, 4);
    uint32_t const a =
        note(WriteRun(static_cast<uint16_t>(kBankWindow + sCIspTofBankConfig::kWordA), offsetFrame->wordA, 4));
    uint32_t const b =
        note(WriteRun(static_cast<uint16_t>(kBankWindow + sCIspTofBankConfig::kVbdPeriod), offsetFrame->wordB, 4));
    // Words the sensor did not take are not cached: the next call sends them.
    if (a != 0) std::memcpy(cache + sCIspTofBankConfig::kWordA, old, 4);
    if (b != 0) std::memcpy(cache + sCIspTofBankConfig::kVbdPeriod, old + 4, 4);
  }
  if (doRef) {
    note(Write8(0x04B2, refSpx[0]));
    note(Write8(0x04B3, refSpx[1]));
    *written = true;
  }
  // The checksum comes from the caller here and is not computed from the cache.
  note(Write32(kBankCommand, 0x02000000u | (params->checksumEnable ? 0u : 0x10000u) | params->checksum));
  if (PollBusy() == kBusyStuck) return kBusyStuck;
  uint8_t error = 0;
  uint32_t const r = RegRead(kTbcError, &error, 1);
  if (r != 0) {
    YOMBLE_ERR(DbgLevelGet(), "Error reading from TBCERR (0x%x)\n", kTbcError);
    YOMBLE_ERR(DbgLevelGet(), "Invalid super pixel coordinates (rc=%u)\n", r);
    return r;
  }
  if (error != 0) {
    Write8(kTbcError, 0);
    YOMBLE_ERR(DbgLevelGet(), "Invalid super pixel coordinates (rc=%u)\n", 1u);
    return 1;
  }
  // The sensor reported no error, but a write was lost on the way. The bank stays marked as not
  // loaded, so the cached spots need no update.
  if (failed != 0) return failed;
  if (moved) {
    // Repeats the sensor's shift in the cache, where the X values start at byte 2 and the Y values
    // follow them. The sum wraps at 8 bits, so a shift of 0xFF turns 20 into 19.
    for (uint32_t k = 0; k < sCIspTofBankSpCfg::kSpots; ++k) {
      cache[2 + k] = static_cast<uint8_t>(cache[2 + k] + shift->xShift);
      cache[2 + sCIspTofBankSpCfg::kSpots + k] = static_cast<uint8_t>(cache[2 + sCIspTofBankSpCfg::kSpots + k] + shift->yShift);
    }
  }
  // The reference spots are cached after the commit as well, at their place in the spot structure,
  // which begins after the two-byte first word.
  if (doRef) {
    cache[2 + offsetof(sCIspTofBankSpCfg, refSpx)] = refSpx[0];
    cache[3 + offsetof(sCIspTofBankSpCfg, refSpx)] = refSpx[1];
  }
  _bankConfigSet[bank] = loaded;
  return 0;
}

// --- VBD monitor ---------------------------------------------------------------------

CImageSensorIMX590::sVbdWindow CImageSensorIMX590::VbdWindow(uint32_t period, uint8_t minPri) {
  sVbdWindow w{};
  // Also protects the divisions by f below; the caller gets an all-zero window.
  if (minPri == 0) return w;
  // Scale relative to 48: a minimum of 48 gives 1, so a is 29000 and the tail 3000; a minimum of
  // 24 gives 0.5 and doubles both.
  double const f = static_cast<double>(static_cast<float>(minPri) / 48.0f);
  int64_t const a = static_cast<int64_t>(std::ceil(29000.0 / f));
  int64_t const tail = static_cast<int64_t>(std::ceil(3000.0 / f));
  // Signed: a period shorter than A and the tail gives no window (B = 0).
  int64_t b = int64_t{period} - a - tail - 1;
  if (b < 0) b = 0;
  w.a = static_cast<uint32_t>(a);
  w.b = static_cast<uint32_t>(b);
  // Equals period - 1 unless b was clamped to 0. With a minimum of 48 and a period of 72001, b is
  // 40000 and c is 72000.
  w.c = static_cast<uint32_t>(tail + b + a);
  // The two tests take their products in single precision and divide by
  // 9.6 in double; the value itself divides by m and scales by 8 in single
  // precision, the last division again in double.
  float const m = minPri;
  double const scaled = static_cast<double>(static_cast<float>(b) * m * 8.0f) / 9.6;
  // With a minimum of 48 the scaled value is 40 times b. From b = 45000 on, d is 15000; from 30000
  // up to there it is computed; below 30000 the window is out of bounds and d is 0.
  if (static_cast<double>(static_cast<float>(b - 15000) * m * 8.0f) / 9.6 >= 1200000.0) {
    w.d = 15000;
  } else if (scaled < 1200000.0) {
    w.outOfBounds = true;
    w.d = 0;
  } else {
    // For b = 40000 and a minimum of 48, exact is 1600000. The 400000 above the limit, divided by
    // 48, times 8 and divided by 9.6, rounds to 6944.
    double const exact = static_cast<double>(b * minPri * 8) / 9.6;
    float const perPri = static_cast<float>(exact - 1200000.0) / m * 8.0f;
    w.d = static_cast<uint32_t>(std::lround(static_cast<double>(perPri) / 9.6));
  }
  return w;
}

// Takes either input or both: a period of 0 or a null modulation means that the stored value
// stays. Bank loads bring the period and modulation changes bring the minimum, in whichever order
// they come.
uint32_t CImageSensorIMX590::TofVbdMonitorParamsSet(uint32_t period, sCIspTofPriModulation const* modulation) {
  if (period == 0 && !modulation) return 1;
  uint8_t const oldPri = _vbdMinPri;
  uint32_t const oldPeriod = _vbdPeriod;
  bool changed = false;
  if (modulation) {
    // Refused before anything is stored, as the loop below would read past the entries.
    if (modulation->lastIndex >= sCIspTofPriModulation::kEntries) return 1;
    uint8_t m = 0xFF;
    // The last index is included: a lastIndex of 2 looks at three entries.
    for (uint32_t k = 0; k <= modulation->lastIndex; ++k)
      if (modulation->entry[k][1] < m) m = modulation->entry[k][1];
    if (m != _vbdMinPri) {
      _vbdMinPri = m;
      changed = true;
    }
  }
  if (period != 0 && period != _vbdPeriod) {
    _vbdPeriod = period;
    changed = true;
  }
  // With one input still missing, the other stays stored and the write waits for the call that
  // completes the pair.
  if (_vbdPeriod == 0 || _vbdMinPri == 0 || !changed) return 0;
  sVbdWindow const w = VbdWindow(_vbdPeriod, _vbdMinPri);
  // Each write depends on the one before it, so the first failure ends the sequence and its status
  // is returned.
  uint32_t s = Write32(0x011C, w.a);
  if (s == 0) s = Write32(0x0038, w.b);
  if (s == 0) s = Write32(0x0030, w.c);
  if (s == 0 && w.outOfBounds) {
    double const value = static_cast<double>(uint64_t{w.b} * _vbdMinPri * 8) / 9.6;
    Outputter()("Out of bounds while calculating VBDRCHG_PRI: %f < %f\n", value, 1200000.0);
  }
  if (s == 0) s = Write32(0x4408, w.d);
  if (s != 0) {
    // The window did not reach the sensor: the next call sees the change again.
    _vbdMinPri = oldPri;
    _vbdPeriod = oldPeriod;
  }
  return s;
}

// --- Global configuration ------------------------------------------------------------

uint32_t CImageSensorIMX590::CachedByteSet(uint32_t at, uint8_t value, uint16_t reg, bool* written) {
  // Equal bytes cost no bus transfer, and the written flag stays as the caller had it, which lets
  // one flag gather the results of several calls.
  if (_globalConfigCache[at] == value) return 0;
  uint8_t const old = _globalConfigCache[at];
  _globalConfigCache[at] = value;
  uint32_t const s = Write8(reg, value);
  if (s != 0) {
    _globalConfigCache[at] = old;  // the register keeps what it had
    return s;
  }
  *written = true;
  return 0;
}

// Writes a list made of a last index and its entries. The comparison covers the full list, entries
// beyond the last index included, but only the active ones are sent.
uint32_t CImageSensorIMX590::EntryListSet(uint32_t at, uint8_t const* list, uint32_t size, uint16_t indexReg,
                                          uint16_t firstReg, uint32_t entryBytes, bool* changed) {
  *changed = false;
  uint8_t* cache = _globalConfigCache + at;
  if (std::memcmp(cache, list, size) == 0) return 0;
  // The size given must not exceed this structure, as the buffer serves each of the lists.
  uint8_t old[sizeof(sCIspTofPriModulation)];
  std::memcpy(old, cache, size);
  std::memcpy(cache, list, size);
  // Entry registers lie 4 apart even for 3-byte entries. On ES1 a last index of 2 sends three
  // entries to 0x0131, 0x0135 and 0x0139, taken from list bytes 1, 4 and 7.
  uint32_t s = Write8(indexReg, list[0]);
  for (uint32_t k = 0; s == 0 && k <= list[0]; ++k)
    s = WriteRun(static_cast<uint16_t>(firstReg + 4 * k), list + 1 + entryBytes * k, entryBytes);
  if (s != 0) {
    std::memcpy(cache, old, size);  // the sensor may hold part of it: sent again next time
    return s;
  }
  *changed = true;
  return 0;
}

// Here the list sits at the very start of the cached configuration, hence offset 0.
uint32_t CImageSensorIMX590::TofPriModulationSet(sCIspTofPriModulation const* modulation, bool* written) {
  if (!modulation || modulation->lastIndex >= sCIspTofPriModulation::kEntries) return 1;
  bool changed = false;
  uint32_t const s = EntryListSet(0, &modulation->lastIndex, sizeof *modulation, 0x012F, 0x0130, 4, &changed);
  // An unchanged list returns here, before the monitor window is looked at.
  if (s != 0 || !changed) return s;
  TofVbdMonitorParamsSet(0, modulation);
  if (written) *written = true;
  return 0;
}

// The ES1 variant uses 3-byte entries and its own cache offset, and does not touch the monitor
// window.
uint32_t CImageSensorIMX590::TofPriModulationSet(sCIspTofPriModulationES1 const* modulation, bool* written) {
  if (!modulation || modulation->lastIndex >= 16) return 1;
  bool changed = false;
  uint32_t const s = EntryListSet(offsetof(sCIspTofGlobalConfigES1, modulation), &modulation->lastIndex,
                                  sizeof *modulation, 0x012F, 0x0131, 3, &changed);
  if (changed && written) *written = true;
  return s;
}

// The list and the word have separate cache bytes and are compared separately, so a change in one
// does not send the other. A failed list returns before the word is tried.
uint32_t CImageSensorIMX590::TofDitheringSet(sCIspTofDithering const* dithering, uint16_t word, bool* written) {
  if (!dithering || dithering->lastIndex >= 16) return 1;
  bool local = false;
  if (!written) written = &local;
  bool changed = false;
  uint32_t const s = EntryListSet(offsetof(sCIspTofGlobalConfig, dithering), &dithering->lastIndex,
                                  sizeof *dithering, 0x017B, 0x017C, 4, &changed);
  if (s != 0) return s;
  if (changed) *written = true;
  // Low byte first: 0x0102 is sent as 0x02, 0x01. TofGlobalConfigSet builds the word from bytes
  // 151 and 152 in the same order.
  uint8_t const pair[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  if (std::memcmp(_globalConfigCache + 151, pair, 2) != 0) {
    uint8_t old[2] = {_globalConfigCache[151], _globalConfigCache[152]};
    std::memcpy(_globalConfigCache + 151, pair, 2);
    uint32_t const w = WriteRun(0x0064, pair, 2);
    if (w != 0) {
      std::memcpy(_globalConfigCache + 151, old, 2);
      return w;
    }
    *written = true;
  }
  return 0;
}

// Each mask bit selects one part of the configuration, and a selected part is sent only if it
// differs from the cache. With mask 0x88, bytes 132, 133 and 135 are looked at and the rest is
// left alone.
uint32_t CImageSensorIMX590::TofGlobalConfigSet(sCIspTofGlobalConfig const* config, bool* written, uint32_t mask) {
  bool local = false;
  if (!written) written = &local;
  *written = false;
  if (!config) return 1;
  // Lists that say they hold more than their 16 entries are refused before
  // anything is written.
  if ((mask & 0x20) && config->modulation.lastIndex >= sCIspTofPriModulation::kEntries) return 1;
  if ((mask & 0x40) && config->dithering.lastIndex >= 16) return 1;
  auto const* bytes = reinterpret_cast<uint8_t const*>(config);
  uint32_t s = 0;
  if (mask & 0x20) TofPriModulationSet(&config->modulation, written);
  if (mask & 0x40)
    TofDitheringSet(&config->dithering, static_cast<uint16_t>(bytes[151] | bytes[152] << 8), written);
  if (mask & 0x10 && (s = CachedByteSet(134, bytes[134], 0x01F6, written)) != 0) return s;
  // The two bytes form one register value, so a change in either sends both in a single write.
  if ((mask & 0x08) && std::memcmp(_globalConfigCache + 132, bytes + 132, 2) != 0) {
    uint8_t const old[2] = {_globalConfigCache[132], _globalConfigCache[133]};
    std::memcpy(_globalConfigCache + 132, bytes + 132, 2);
    s = Write16(0x01F4, static_cast<uint16_t>(bytes[133] << 8 | bytes[132]));
    if (s != 0) {
      std::memcpy(_globalConfigCache + 132, old, 2);
      return s;
    }
    *written = true;
  }
  // A failed byte ends the call. Those already written stay cached, so a repeated call goes on
  // from the one that failed.
  for (MaskedByte const& b : kMaskedBytes)
    if ((mask & b.bit) && (s = CachedByteSet(b.at, bytes[b.at], b.reg, written)) != 0) return s;
  if (mask & 0x4000)
    for (MaskedByte const& b : kBlock4000)
      if ((s = CachedByteSet(b.at, bytes[b.at], b.reg, written)) != 0) return s;
  return 0;
}

// Compares the chip part as a whole and sends all its registers if any byte differs.
uint32_t CImageSensorIMX590::TofSpecConfigSet(sCIspTofSpecConfigES1 const* chip, bool* written) {
  if (!chip) return 1;
  if (std::memcmp(_globalConfigCache, chip, sizeof *chip) == 0) return 0;
  uint8_t old[sizeof *chip];
  std::memcpy(old, _globalConfigCache, sizeof old);
  std::memcpy(_globalConfigCache, chip, sizeof *chip);
  // Bytes 0 and 4 have no write of their own. The four writes are all attempted, in this order,
  // even when an earlier one fails.
  uint32_t const sent[] = {WriteRun(0x01C1, chip->bytes + 1, 3), WriteRun(0x01C5, chip->bytes + 5, 3),
                           Write8(0x01C9, chip->bytes[8]), Write8(0x01CA, chip->bytes[9])};
  uint32_t failed = 0;
  for (uint32_t s : sent) {
    if (s == 0 && written) *written = true;
    if (s != 0 && failed == 0) failed = s;
  }
  // What the sensor did not take is not cached: the next call sends it all again.
  if (failed != 0) std::memcpy(_globalConfigCache, old, sizeof old);
  return failed;
}

// The ES1 layout has its own offsets (63 and 64 for the value, 65 for the single byte) and handles
// mask bits 0x08, 0x10 and 0x20.
uint32_t CImageSensorIMX590::TofGlobalConfigSet(sCIspTofGlobalConfigES1 const* config, bool* written, uint32_t mask) {
  bool local = false;
  if (!written) written = &local;
  *written = false;
  if (!config) return 1;
  if ((mask & 0x20) && config->modulation.lastIndex >= 16) return 1;
  uint32_t s = 0;
  // The chip part has no mask bit of its own and goes out just when every bit is set.
  if (mask == 0xFFFFFFFF) TofSpecConfigSet(&config->chip, written);
  if (mask & 0x20) TofPriModulationSet(&config->modulation, written);
  if (mask & 0x10 && (s = CachedByteSet(65, config->byte65, 0x40CE, written)) != 0) return s;
  if ((mask & 0x08) && std::memcmp(_globalConfigCache + 63, config->value, 2) != 0) {
    uint8_t const old[2] = {_globalConfigCache[63], _globalConfigCache[64]};
    std::memcpy(_globalConfigCache + 63, config->value, 2);
    s = Write16(0x01F4, static_cast<uint16_t>(config->value[1] << 8 | config->value[0]));
    if (s != 0) {
      std::memcpy(_globalConfigCache + 63, old, 2);
      return s;
    }
    *written = true;
  }
  return 0;
}

// --- Sequence, context, cut-off, pause, PLL ------------------------------------------

uint32_t CImageSensorIMX590::TofTbcSeqSet(sCIspTofTransmitterBankContext const* sequence) {
  if (!sequence) return 1;
  // The five bytes are sent together or not at all.
  if (std::memcmp(_tbcSeqCache, sequence->seq, sizeof _tbcSeqCache) == 0) return 0;
  uint8_t old[sizeof _tbcSeqCache];
  std::memcpy(old, _tbcSeqCache, sizeof old);
  std::memcpy(_tbcSeqCache, sequence->seq, sizeof _tbcSeqCache);
  uint32_t const s = WriteRun(0x01CC, sequence->seq, sizeof _tbcSeqCache);
  // After a failed write the old sequence is put back, so the same call made again sends it.
  if (s != 0) std::memcpy(_tbcSeqCache, old, sizeof old);
  return s;
}

uint32_t CImageSensorIMX590::TofTbcConfigSet(uint8_t first, uint8_t second) {
  // On ES1 the pair follows right after the sequence registers, which end at 0x01D0. The other
  // parts' 0x01C9 would there hit a register that TofSpecConfigSet writes.
  Write8(IsEs1() ? 0x01D1 : 0x01C8, first);
  Write8(IsEs1() ? 0x01D2 : 0x01C9, second);
  return 0;
}

uint32_t CImageSensorIMX590::TofEnableI2CCutoffDetection() { return Write8(0xD2A2, 1); }

// Returns 0 when no cut-off is flagged, 4 when one is, and the bus status when the flag cannot be
// read. A flag that was found is cleared, so the next call reports new events.
uint32_t CImageSensorIMX590::TofI2CCutoffDetectionVerify() {
  Write8(0xD2A3, 1);
  uint8_t flag = 0;
  uint32_t const s = RegRead(0xD2A0, &flag, 1);
  if (s != 0) {
    YOMBLE_ERR(DbgLevelGet(), "Error reading from TIMEOUT_I2C_CUTOFF (0x%x)\n", 0xD2A0);
    return s;
  }
  if (flag == 0) return 0;
  YOMBLE_ERR(DbgLevelGet(), "TIMEOUT_I2C_CUTOFF == 1\n");
  Write8(0xD2A0, 0);
  return 4;
}

void CImageSensorIMX590::TofPauseStreaming(bool pause) {
  // Register 0x4004 has opposite senses: ES1 pauses with 1, the other parts with 0.
  if (IsEs1()) {
    Write8(0x4004, pause ? 1 : 0);
    if (pause) KS_delay(0, 10);
    return;
  }
  if (pause) {
    Write8(0x0022, 1);
    Write8(0x4004, 0);
    Write8(0x5EC3, 0);
    KS_delay(0, 10);
    return;
  }
  // Resuming undoes the three pause writes in reverse order.
  Write8(0x5EC3, 1);
  Write8(0x4004, 1);
  Write8(0x0022, 0);
  KS_delay(0, 1);
  // In this mode the resumed stream also needs a sync started by hand.
  if (SyncModeGet() == 4) TriggerManualSync();
}

// The multiplier is remembered even when apply is false, so it can be set in advance without
// touching the sensor.
void CImageSensorIMX590::TofPllVtMpySet(uint16_t multiplier, bool apply) {
  mPllVtMpy = multiplier;
  if (!apply) return;
  Write16(0x0122, multiplier);
  // Needed while streaming, in addition to the new multiplier itself.
  if (mStreaming) Write8(0xD217, 1);
}

// Returns 1 on success and 0 on failure, the reverse of the status codes used by the setters.
// Parameter 0 is read from the sensor; 1 and 2 come from the caches and show what the driver last
// wrote.
uint32_t CImageSensorIMX590::MiscOutputParamGet(eTofOutputParam which, float* out, uint8_t bank) {
  if (!out) return 0;
  if (which == kTofOutputParam0) {
    uint8_t value = 0;
    if (RegRead(0x01E7, &value, 1) != 0) return 0;
    *out = value;
    return 1;
  }
  // Without a multiplier there is no clock to scale by.
  uint16_t const multiplier = TofPllVtMpyGet();
  if ((which != kTofOutputParam1 && which != kTofOutputParam2) || multiplier == 0) return 0;
  // With a multiplier of 100 this is 8, or 4 on ES1. A cached 12 then gives 12 / 1.2 * 8 = 80 for
  // parameter 1.
  float const clock = (IsEs1() ? 400.0f : 800.0f) / static_cast<float>(multiplier);
  if (which == kTofOutputParam1) {
    uint8_t const r = _globalConfigCache[IsEs1() ? 13 : 2];
    *out = static_cast<float>(r) * (1.0f / 1.2f) * clock;
    return 1;
  }
  // The bank matters for parameter 2 alone. With a clock of 8, a cached 92 gives (92 + 4) / 9.6 *
  // 8 = 80.
  if (bank >= kBanks) return 0;
  uint8_t const r = _bankConfigCache[bank][sCIspTofBankConfig::kOutputParam2];
  *out = (static_cast<float>(r) + 4.0f) * (1.0f / 9.6f) * clock;
  return 1;
}
