// The module EEPROM driver, the banked NV storage sections with their
// integrity check, the four section views and the bank load.
#include "camera/nv_storage.h"

#include <cstring>

#include "bsp/checkcodes.h"
#include "bsp/heap.h"
#include "camera/bus_controllers.h"

// ---------------------------------------------------------------- EEPROM

CNVStorageON24LS128_256* CNVStorageON24LS128_256::IsAttached(CSMBusController* bus, char const* name,
                                                             CObject* parent) {
  if (!bus) return nullptr;
  uint8_t const at0[2] = {0x00, 0x00};
  uint8_t byte = 0;
  if (bus->Read(kAddress, at0, 2, &byte, 1, CIOController::kDefaultTimeout) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  uint8_t const at4[2] = {0x00, 0x04};
  uint8_t sizeByte = 0;
  bus->Read(kAddress, at4, 2, &sizeByte, 1, CIOController::kDefaultTimeout);
  return new CNVStorageON24LS128_256(name, parent, bus, sizeByte > 63 ? 16384 : 32768);
}

CNVStorageON24LS128_256::CNVStorageON24LS128_256(char const* name, CObject* parent, CSMBusController* bus,
                                                 uint32_t size)
    : CDeviceDriver(name, parent, static_cast<unsigned long>(kAddress)), mBus(bus), mSize(size) {}

uint32_t CNVStorageON24LS128_256::Transfer(int offset, uint8_t* in, uint8_t const* out, unsigned int length) {
  // An offset at the end leaves nothing to transfer (success); one beyond
  // it is refused rather than wrapped.
  if (offset < 0 || static_cast<uint32_t>(offset) > mSize || (!in && !out) || !mBus) return 0;
  uint32_t const room = mSize - static_cast<uint32_t>(offset);
  uint32_t left = length < room ? length : room;
  uint32_t at = static_cast<uint32_t>(offset);
  size_t done = 0;
  while (left > 0) {
    uint32_t const n = left < kChunk ? left : static_cast<uint32_t>(kChunk);
    uint8_t const address[2] = {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
    int const s = in ? mBus->Read(kAddress, address, 2, in + done, n, CIOController::kDefaultTimeout)
                     : mBus->Write(kAddress, address, 2, out + done, n, CIOController::kDefaultTimeout);
    if (s != 0) return 0;
    at += n, done += n, left -= n;
  }
  return 1;
}

uint32_t CNVStorageON24LS128_256::Read(int offset, uint8_t* data, unsigned int length) {
  return Transfer(offset, data, nullptr, length);
}

uint32_t CNVStorageON24LS128_256::Write(int offset, uint8_t const* data, unsigned int length) {
  return Transfer(offset, nullptr, data, length);
}

// ---------------------------------------------------------------- sections

CNVStorageSection::CNVStorageSection(char const* name, CObject* parent, uint8_t const* data, uint32_t size,
                                     eProtectionType protection, uint32_t bankCount)
    : CDeviceDriver(name, parent, 0ul), mBanks(bankCount), mProtection(protection) {
  if (mBanks) mBank = static_cast<uint8_t**>(_yombleCalloc(mBanks, sizeof(uint8_t*)));
  if (!mBank) mBanks = 0;
  if (data && size && Init(size)) Write(0, data, size);
}

CNVStorageSection::~CNVStorageSection() {
  Reset();
  _yombleFree(mBank);
}

int CNVStorageSection::Reset() {
  for (uint32_t k = 0; k < mBanks; ++k) {
    _yombleFree(mBank[k]);
    mBank[k] = nullptr;
  }
  mSize = mAllocated = mCurrent = 0;
  return 0;
}

uint32_t CNVStorageSection::Init(unsigned int size) {
  if (size == 0 || mAllocated > 0) return 0;
  mSize = size;
  return SetBank(0);
}

uint32_t CNVStorageSection::SetBank(unsigned int bank) {
  if (bank >= mBanks) return 0;
  mCurrent = bank;
  if (!mBank[bank] && mSize > 0) {
    mBank[bank] = static_cast<uint8_t*>(_yombleCalloc(1, mSize));
    if (mBank[bank]) ++mAllocated;
  }
  return mBank[bank] ? 1 : 0;
}

uint8_t* CNVStorageSection::GetDataPointer() const {
  return mBank && mCurrent < mBanks ? mBank[mCurrent] : nullptr;
}

uint32_t CNVStorageSection::Read(int offset, uint8_t* data, unsigned int length) {
  uint8_t const* b = GetDataPointer();
  if (offset < 0 || !data || length == 0 || !b || length > mSize || static_cast<uint32_t>(offset) > mSize - length)
    return 0;
  std::memcpy(data, b + offset, length);
  return 1;
}

uint32_t CNVStorageSection::Write(int offset, uint8_t const* data, unsigned int length) {
  uint8_t* b = GetDataPointer();
  if (offset < 0 || !data || length == 0 || !b || length > mSize || static_cast<uint32_t>(offset) > mSize - length)
    return 0;
  std::memcpy(b + offset, data, length);
  return 1;
}

CNVStorageSection::eProtectionType CNVStorageSection::SetProtection(eProtectionType type) {
  eProtectionType const old = mProtection;
  mProtection = type;
  return old;
}

uint32_t CNVStorageSection::Validate(eProtectionType type) {
  if (type == kNone) return 1;
  if (type != kCheckByte && type != kCheckWord) return 0;
  uint8_t* b = GetDataPointer();
  uint32_t const n = mSize;
  if (!b || n < (type == kCheckWord ? 7u : 3u)) return 0;
  auto zero = [&] {
    for (uint32_t k = 0; k < n; ++k)
      if (b[k]) return false;
    return true;
  };
  if (type == kCheckByte) {
    if (b[n - 2] == 0xFF && b[n - 1] == 0xFF) return 0;
    auto matches = [&] { return static_cast<uint8_t>(CRC32(b, n - 2)) == b[n - 2]; };
    if (matches()) return 1;
    if (zero()) return 0;
    int const e = eccCheck8(b, n - 1, b[n - 1]);
    if (e < 1) return 0;
    uint8_t code = b[n - 1];
    int const fixed = eccFix8(b, n - 1, &code, e);
    b[n - 1] = code;
    return fixed || matches() ? 1 : 0;
  }
  auto word32 = [&](uint32_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  uint16_t ecc = static_cast<uint16_t>(b[n - 2] | b[n - 1] << 8);
  if (word32(n - 6) == 0xFFFFFFFFu && ecc == 0xFFFF) return 0;
  auto matches = [&] { return CRC32(b, n - 6) == word32(n - 6); };
  if (matches()) return 1;
  if (zero()) return 0;
  int const e = eccCheck16(b, n - 2, ecc);
  if (e < 1) return 0;
  int const fixed = eccFix16(b, n - 2, &ecc, e);
  b[n - 2] = static_cast<uint8_t>(ecc);
  b[n - 1] = static_cast<uint8_t>(ecc >> 8);
  return fixed || matches() ? 1 : 0;
}

int CNVStorageSection::Info() const {
  CDeviceDriver::Info();
  tOutputter const out = Outputter();
  out("  Class: CNVStorageSection\n");
  out("   Bank Size       = %d\n", mSize);
  out("   Bank Count      = %d\n", mAllocated);
  out("   Current Bank    = %d\n", mCurrent);
  out("   Protection Type = %d\n", mProtection);
  return 0;
}

// ---------------------------------------------------------------- serial number

uint32_t CNVStorageSerialNumber::SetBank(unsigned int bank) {
  mFormat = 0;
  mDecoded = false;
  return CNVStorageSection::SetBank(bank);
}

uint32_t CNVStorageSerialNumber::DetermineFormat() {
  uint8_t const* b = Data();
  uint8_t const f = b && mSize > 0 ? b[0] : 0;
  mFormat = f >= 1 && f <= 4 ? f : 0;
  return mFormat ? 1 : 0;
}

uint32_t CNVStorageSerialNumber::Validate(eProtectionType type) {
  if (!CNVStorageSection::Validate(type)) return 0;
  if (mFormat == 0) DetermineFormat();
  return mFormat != 0 && Data()[0] == mFormat ? 1 : 0;
}

uint32_t CNVStorageSerialNumber::GetNVMRevision() const {
  uint8_t const* b = Data();
  return b && mSize > 0 ? b[0] : 0xFFFFFFFFu;
}

char const* CNVStorageSerialNumber::GetSerialNumString() {
  uint8_t const* b = Data();
  if (!b || mSize < 24) return nullptr;
  if (mFormat == 0) DetermineFormat();
  if (mFormat < 2) return nullptr;
  if (!mDecoded) {
    std::memset(mSerial, '0', 17);
    mSerial[17] = 0;
    if (stringDecodeBase34(b + 13, 11, mSerial, 17) < 0) return nullptr;
    mDecoded = true;
  }
  return mSerial;
}

int CNVStorageSerialNumber::Digit(int index) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  char const* s = GetSerialNumString();
  if (!s) return -1;
  for (int d = 0; d < 34; ++d)
    if (kDigits[d] == s[index]) return d;
  return -1;
}

uint32_t CNVStorageSerialNumber::GetModuleID() {
  uint8_t const* b = Data();
  if (!b || mSize < 24) return 0xFFFFFFFFu;
  if (mFormat == 0) DetermineFormat();
  if (mFormat == 1) return static_cast<uint32_t>(b[21]) | static_cast<uint32_t>(b[22]) << 8 | static_cast<uint32_t>(b[23]) << 16;
  if (mFormat == 0) return 0xFFFFFFFFu;
  uint32_t v = 0;
  for (int k = 7; k <= 10; ++k) {
    int const d = Digit(k);
    if (d < 0) return 0xFFFFFFFFu;
    v = v * 34 + static_cast<uint32_t>(d);
  }
  return v;
}

uint32_t CNVStorageSerialNumber::GetDate(stDate* date) {
  uint8_t const* b = Data();
  if (!date || !b || mSize < 24) return 0;
  if (mFormat == 0) DetermineFormat();
  if (mFormat == 1) {
    date->year = static_cast<uint16_t>(2010 + (b[18] & 0x0F));
    date->week = b[19] & 0x3F;
    date->day = b[20] & 0x07;
    return 1;
  }
  int const y = Digit(3), w1 = Digit(4), w2 = Digit(5), d = Digit(6);
  if (mFormat == 0 || y < 0 || w1 < 0 || w2 < 0 || d < 0) return 0;
  date->year = static_cast<uint16_t>(2010 + y);
  date->week = static_cast<uint8_t>(34 * w1 + w2);
  date->day = static_cast<uint8_t>(d);
  return 1;
}

uint32_t CNVStorageSerialNumber::GetModuleConfig(stModuleConfig* config) {
  uint8_t const* b = Data();
  if (!config || !b || mSize < 28) return 0;
  if (mFormat == 0) DetermineFormat();
  if (mFormat == 0) return 0;
  uint8_t* i = config->item;
  i[0] = b[1], i[1] = b[2];
  i[2] = b[3] >> 4, i[4] = b[4] >> 4, i[5] = b[6] >> 4, i[3] = b[7] >> 4;
  i[6] = mFormat == 1 ? b[16] : b[11];
  i[7] = b[26], i[8] = b[27];
  return 1;
}

// ---------------------------------------------------------------- colour

uint32_t CNVStorageColorCal::Word(size_t at) const {
  uint8_t const* b = Data();
  return b && mSize >= at + 2 ? static_cast<uint32_t>(b[at] | b[at + 1] << 8) : 0xFFFFFFFFu;
}

uint32_t CNVStorageColorCal::GetMode() const {
  uint8_t const* b = Data();
  return b && mSize > 0 ? b[0] & 0x0F : 0xFFFFFFFFu;
}

uint16_t CNVStorageColorCal::GetIndicatorLEDCorrectionFactor() const {
  uint32_t v = Word(9);
  if (v == 0 || v == 0xFFFF || v == 0xFFFFFFFFu) v = 1024;
  if (v < 512) v = 512;
  if (v > 1280) v = 1280;
  return static_cast<uint16_t>(((1u << 30) / v + 32) >> 6);
}

uint32_t CNVStorageColorCal::Validate(eProtectionType type) {
  if (!CNVStorageSection::Validate(type)) return 0;
  return (Data()[0] & 0x0E) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- defects

uint32_t CNVStorageDpc::DetermineFormat() {
  uint8_t const* b = Data();
  uint8_t const f = b && mSize > 0 ? b[0] >> 4 : 0;
  mFormat = f == 1 || f == 2 ? f : 0;
  return mFormat ? 1 : 0;
}

uint32_t CNVStorageDpc::SetBank(unsigned int bank) {
  mFormat = 0;
  return CNVStorageSection::SetBank(bank);
}

uint32_t CNVStorageDpc::Validate(eProtectionType type) {
  if (!CNVStorageSection::Validate(type)) return 0;
  if (mFormat == 0) DetermineFormat();
  uint8_t const b0 = Data()[0];
  return (mFormat == 1 && b0 == 0x11) || (mFormat == 2 && b0 == 0x21) ? 1 : 0;
}

uint32_t CNVStorageDpc::GetCount() const {
  uint8_t const* b = Data();
  if (!b || mSize < 3 || (mFormat != 1 && mFormat != 2)) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(b[1] | b[2] << 8);
}

uint8_t const* CNVStorageDpc::GetPixelArray() const {
  uint8_t const* b = Data();
  return b && mSize > 3 && (mFormat == 1 || mFormat == 2) ? b + 3 : nullptr;
}

// ---------------------------------------------------------------- the bank load

namespace nvm {

bool NVStorageLayoutOf(uint32_t format, NVStorageLayout* layout) {
  if (!layout) return false;
  if (format >= 1 && format <= 3) {
    *layout = {{0, 31, 49, 558}, {30, 18, 477, 465}};
    return true;
  }
  if (format == 4) {
    *layout = {{0, 31, 49, 654}, {30, 18, 477, 369}};
    return true;
  }
  *layout = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  return false;
}

uint32_t NVStorageBanksLoad(CNVStorageON24LS128_256* eeprom, CNVStorageSection* const sections[4],
                            NVStorageLayout const& layout) {
  bool valid[4] = {};
  for (int s = 0; s < 4; ++s)
    if (sections[s]) sections[s]->Init(layout.size[s]);
  static constexpr uint32_t kBank = 1024;
  // The caller's task holds the bank while it is checked (no shared buffer:
  // two captures may load their modules at once).
  auto* bank = static_cast<uint8_t*>(_yombleMalloc(kBank));
  for (uint32_t b = 0; b < 4 && eeprom && bank; ++b) {
    if (!eeprom->Read(static_cast<int>(b * kBank), bank, kBank)) continue;
    for (int s = 0; s < 4; ++s) {
      if (valid[s] || !sections[s] || layout.size[s] == 0 || layout.offset[s] + layout.size[s] > kBank) continue;
      sections[s]->SetBank(b);
      sections[s]->Write(0, bank + layout.offset[s], layout.size[s]);
      valid[s] = sections[s]->Validate() == 1;
    }
    if (valid[0] && valid[1] && valid[2] && valid[3]) break;
  }
  _yombleFree(bank);
  return static_cast<uint32_t>(valid[0]) + valid[1] + valid[2] + valid[3];
}

}  // namespace nvm
