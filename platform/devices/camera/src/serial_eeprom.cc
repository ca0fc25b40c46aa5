/*
 * Plays an EEPROM with two-byte addresses, high byte first. Start leaves the address alone, so a
 * host writes it, starts again for reading and gets the bytes from there on.
 */
#include "camera_devices/serial_eeprom.h"

namespace camdev {

bool SerialEeprom::Start(bool read) {
  std::lock_guard<std::mutex> lock(mutex_);
  reading_ = read;
  written_ = 0;
  return true;
}

bool SerialEeprom::Write(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (written_ < 2) {
    address_ = (written_ == 0 ? 0 : address_ << 8) | byte;
  } else {
    // Bytes past the end are dropped, yet the address still moves on.
    if (address_ < image_.size()) image_[address_] = byte;
    ++address_;
  }
  ++written_;
  return true;
}

uint8_t SerialEeprom::Read() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t const v = address_ < image_.size() ? image_[address_] : 0xFF;
  ++address_;
  return v;
}

void SerialEeprom::Stop() {}

void SerialEeprom::Load(std::vector<uint8_t> const& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A short image is padded with 0xFF, a long one cut.
  for (size_t k = 0; k < image_.size(); ++k) image_[k] = k < image.size() ? image[k] : 0xFF;
}

uint8_t SerialEeprom::Get(size_t at) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return at < image_.size() ? image_[at] : 0xFF;
}

}  // namespace camdev
