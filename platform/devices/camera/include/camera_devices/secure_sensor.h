// A sensor with a secure boot (the VD56G0 family) as its driver sees it at
// I2C address 0x18 (16-bit registers): the identity at 0x0000-0x0003
// (device id, revision major and minor), the ROM version at 0x0026, the
// boot ROM's status at 0x00A7 (bit 0 up, bit 3 provisioned) and the
// sensor state at 0x00AC, which follows the boot commands written to
// 0x0100:
//
//   0-3 --(0x01 clock set up)--> 4 --(0x80 firmware start)--> 7
//   7 --(0x0102 = 2 normal, 4 secure)--> 8 --(0x0102 = 1)--> 7
//
// 0x04 sets the certificate-done bit (0x00A9 bit 1), 0x08 the patch-done
// bit (0x00A8 bit 6), 0x10 then 0x20 offer the sensor's 56-byte public key
// at 0x0037 (0x00B8 bit 2); 0x40 takes the host's key written at
// 0x072A-0x0761 (0x00B8 bit 4) and, on a provisioned sensor, sets the
// epoch (0x00A9 bit 4). The firmware starts only with the patch done
// (and, provisioned, with the epoch). 0x0102 = 0x10 takes the nonce at
// 0x0722-0x0729 (bit 4 of 0x0102 clears). A halted sensor (0xFF) stays
// halted until `PowerCycle`.
//
// Test side: halt, a nonce never taken, a firmware that never starts, a
// host key never taken, a boot command ignored, an epoch never set, the
// host key, key-derivation input and nonce received, the sensor's key, the
// start commands seen, boots counted.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class SecureSensor : public isp::I2cRegisterSlave {
 public:
  static constexpr uint8_t kAddress = 0x18;
  using Key = std::array<uint8_t, 56>;
  SecureSensor(uint16_t deviceId, uint16_t revision, bool provisioned = false, uint8_t romVersion = 0x0A);
  ~SecureSensor() override;

  void SensorKey(Key const& key) { sensorKey_ = key; }
  void Halt();
  void PowerCycle();
  void NonceNeverTaken(bool never) { nonceStuck_ = never; }
  void FirmwareNeverStarts(bool never) { noStart_ = never; }
  void HostKeyNeverTaken(bool never) { hostKeyStuck_ = never; }
  // The boot command `command` written to 0x0100 does nothing (0: every
  // command acts); the host's key taken without the epoch.
  void CommandIgnored(uint8_t command) { ignored_ = command; }
  void EpochNeverSet(bool never) { epochStuck_ = never; }
  void Image(std::vector<uint8_t> image);
  uint8_t State() const { return Get(0x00AC); }
  bool SecureStreaming() const { return secure_; }
  uint32_t Boots() const { return boots_; }
  std::vector<uint8_t> HostKey() const { return Range(0x072A, 56); }
  std::vector<uint8_t> KdfInput() const { return Range(0x0762, 32); }
  std::vector<uint8_t> NonceTaken() const { return nonce_; }
  std::vector<uint8_t> const& StartCommands() const { return starts_; }

 private:
  void OnWrite(uint32_t reg, uint8_t value);
  std::vector<uint8_t> Range(uint32_t reg, uint32_t n) const;

  Key sensorKey_{};
  std::vector<uint8_t> nonce_, starts_;
  bool provisioned_, nonceStuck_ = false, noStart_ = false, hostKeyStuck_ = false, secure_ = false, keyRequested_ = false,
       epochStuck_ = false;
  uint8_t ignored_ = 0;
  uint32_t boots_ = 0;
};

}  // namespace camdev
