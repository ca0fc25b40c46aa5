// The camera module's serial EEPROM (I2C address 0x51, 16 or 32 KiB) and
// the sections the capture filter lays out in it: serial number, colour
// calibration, lens shading and defect pixels, each stored in up to four
// 1 KB banks behind a check code and an error-correcting code.
//
// Operations return 1 for success and 0 for failure; value getters give
// 0xFFFFFFFF when there is no data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/device_driver.h"

class CSMBusController;

class CNVStorageON24LS128_256 : public CDeviceDriver {
 public:
  static constexpr uint16_t kAddress = 0x51;
  static constexpr size_t kChunk = 59;

  // Reads byte 0: null (the bus error taken back) when the EEPROM does not
  // answer; then byte 4 tells the size (above 63: 16 KiB, else 32 KiB).
  static CNVStorageON24LS128_256* IsAttached(CSMBusController* bus, char const* name, CObject* parent);

  CNVStorageON24LS128_256(char const* name, CObject* parent, CSMBusController* bus, uint32_t size);
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }

  // min(length, size - offset) bytes in transfers of at most 59, each with
  // its 16-bit address high byte first; 1 also when nothing is left to
  // transfer. 0 for an offset beyond the EEPROM, null data, or a failed
  // transfer (the read stops there).
  virtual uint32_t Read(int offset, uint8_t* data, unsigned int length);
  virtual uint32_t Write(int offset, uint8_t const* data, unsigned int length);
  virtual uint32_t SetBank(unsigned int bank) { return bank == 0 ? 1 : 0; }
  virtual uint32_t GetBank() const { return 0; }
  virtual uint32_t GetBankCount() const { return 1; }
  uint32_t SizeGet() const { return mSize; }

 private:
  uint32_t Transfer(int offset, uint8_t* in, uint8_t const* out, unsigned int length);
  CSMBusController* mBus;
  uint32_t mSize;
};

class CNVStorageSection : public CDeviceDriver {
 public:
  enum eProtectionType : uint32_t { kNone = 0, kCheckByte = 1, kCheckWord = 2 };

  CNVStorageSection(char const* name, CObject* parent, uint8_t const* data, uint32_t size, eProtectionType protection,
                    uint32_t bankCount);
  ~CNVStorageSection() override;

  int Info() const override;
  int Reset() override;
  int Standby(bool) override { return 0; }
  virtual uint32_t Read(int offset, uint8_t* data, unsigned int length);
  virtual uint32_t Write(int offset, uint8_t const* data, unsigned int length);
  virtual uint32_t SetBank(unsigned int bank);
  virtual uint32_t GetBank() const { return mCurrent; }
  virtual uint32_t GetBankCount() const { return mAllocated; }
  virtual uint32_t Init(unsigned int size);
  virtual uint32_t GetSize() const { return mSize; }
  // The integrity check of the current bank; a single-bit error the code
  // can locate is corrected in place.
  virtual uint32_t Validate(eProtectionType type);
  virtual uint32_t Validate() { return Validate(mProtection); }
  virtual uint32_t DetermineFormat() { return 0; }
  virtual eProtectionType SetProtection(eProtectionType type);
  uint8_t* GetDataPointer() const;

 protected:
  uint8_t const* Data() const { return GetDataPointer(); }

  uint32_t mBanks;
  uint8_t** mBank = nullptr;
  uint32_t mSize = 0;
  uint32_t mAllocated = 0;
  uint32_t mCurrent = 0;
  eProtectionType mProtection;
};

struct stDate {
  uint16_t year;
  uint8_t week;
  uint8_t day;
};
struct stModuleConfig {
  uint8_t item[9];
};

class CNVStorageSerialNumber : public CNVStorageSection {
 public:
  CNVStorageSerialNumber(char const* name, CObject* parent, uint32_t bankCount = 4)
      : CNVStorageSection(name, parent, nullptr, 0, kCheckByte, bankCount) {}
  uint32_t SetBank(unsigned int bank) override;
  uint32_t Validate(eProtectionType type) override;
  using CNVStorageSection::Validate;
  uint32_t DetermineFormat() override;
  uint32_t GetNVMRevision() const;
  uint32_t GetModuleID();
  uint32_t GetDate(stDate* date);
  uint32_t GetModuleConfig(stModuleConfig* config);
  // The serial number as base-34 text (17 characters), null for format 1
  // or when it cannot be decoded.
  char const* GetSerialNumString();

 private:
  int Digit(int index);
  uint32_t mFormat = 0;
  bool mDecoded = false;
  char mSerial[18] = {};
};

class CNVStorageColorCal : public CNVStorageSection {
 public:
  CNVStorageColorCal(char const* name, CObject* parent, uint32_t bankCount = 4)
      : CNVStorageSection(name, parent, nullptr, 0, kCheckByte, bankCount) {}
  uint32_t Validate(eProtectionType type) override;
  using CNVStorageSection::Validate;
  uint32_t GetMode() const;
  uint32_t GetRgA() const { return Word(1); }
  uint32_t GetBgA() const { return Word(3); }
  uint32_t GetRgD50() const { return Word(5); }
  uint32_t GetBgD50() const { return Word(7); }
  uint32_t GetScaleFactor() const { return 3; }
  // 2^24 / the LED value (clamped to 512..1280; 0, 0xFFFF or none: 1024).
  uint16_t GetIndicatorLEDCorrectionFactor() const;

 private:
  uint32_t Word(size_t at) const;
};

class CNVStorageLscCal : public CNVStorageSection {
 public:
  CNVStorageLscCal(char const* name, CObject* parent, uint32_t bankCount = 4)
      : CNVStorageSection(name, parent, nullptr, 0, kCheckWord, bankCount) {}
};

class CNVStorageDpc : public CNVStorageSection {
 public:
  CNVStorageDpc(char const* name, CObject* parent, uint32_t bankCount = 4)
      : CNVStorageSection(name, parent, nullptr, 0, kCheckWord, bankCount) {}
  // The format belongs to the bank it was read from: selecting a bank
  // clears it, so a copy is judged by its own format byte.
  uint32_t SetBank(unsigned int bank) override;
  uint32_t Validate(eProtectionType type) override;
  using CNVStorageSection::Validate;
  uint32_t DetermineFormat() override;
  uint32_t GetCount() const;
  uint8_t const* GetPixelArray() const;

 private:
  uint32_t mFormat = 0;
};

namespace nvm {

// Where the sections lie in each 1 KB bank, by the EEPROM's format.
struct NVStorageLayout {
  uint32_t offset[4];  // serial number, colour, lens shading, defects
  uint32_t size[4];
};
// The layout of a format (1 to 3, 4); false for a blank or unknown EEPROM
// (its sections get size 0).
bool NVStorageLayoutOf(uint32_t format, NVStorageLayout* layout);
// Sizes the four sections, then for banks 0 to 3 reads the bank and
// fills and validates every section not yet valid, until all are. The
// number of valid sections.
uint32_t NVStorageBanksLoad(CNVStorageON24LS128_256* eeprom, CNVStorageSection* const sections[4],
                            NVStorageLayout const& layout);

}  // namespace nvm
