// What the serial-link sensors that boot over I2C share (the IMX414 and
// IMX514): the four boot slots (the built-in clock table, then the host's
// certificate, patch and final part), the host's boot upload with the key
// block a provisioned sensor boots with, the boot itself under the boot
// lock with its waits and time-outs, the boot state word, the public key,
// full link training over the sensor's auxiliary channel (0x05E0), the
// link output swing, the status dump and the debug commands.
//
// A sensor with a unique id is provisioned: it boots only from the host's
// upload, into whose patch the driver puts the host's 64-byte key (or the
// default key the board set-up gives, `DefaultKeySet`). Key values never
// reach a log: the slot dump shows the key block as "**" and the event
// log keeps the key registers' values as 0.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"
#include "camera/sensor_power.h"

class CImageSensorLpdpBoot : public CImageSensor {
 public:
  static constexpr uint32_t kKeyBytes = 64, kPublicKeyBytes = 128, kSlots = 4;
  static constexpr uint16_t kKeyRegister = 0x1240, kAuxWindow = 0x05E0;
  // The state word's bits of a booted sensor, provisioned or not, and the
  // chip's own "already booted" bit (bit 1 of 0x1307).
  static constexpr uint64_t kBootedProvisioned = 0x213, kBootedOpen = 0x210, kAlreadyBooted = 1ull << 49;
  // The sensor-reset lines' block; the board's map gives each slot's word.
  static constexpr uint64_t kSensorResetBlock = 0x22BAA4000ull;
  // The time code counts at 6 MHz.
  static constexpr uint64_t kTimeCodesPerUs = 6;
  static constexpr uint32_t kBootPolls = 101, kTrainingPolls = 1001;

  struct sBootSlot {
    uint16_t const* pairs;  // (register, value) pairs
    uint32_t count;
  };

  // The key a provisioned sensor boots with when the host gave none (a
  // setting of the board set-up; zero until given).
  static void DefaultKeySet(uint8_t const key[kKeyBytes]);
  // The board's sensor-reset map (the board set-up hands it over: the
  // sensor library does not link the board's tables); null: no reset line.
  static uint32_t (*sensorResetMap)(unsigned long slot);
  // What the board's link record of a channel says to these drivers (the
  // link-training word, the lanes' polarity word, the output level: the
  // shared record of camera/sensor_power.h); false, and the defaults of
  // full training, no swap and 400 mV, without one.
  static bool BoardFacts(unsigned long channel, sSensorBoardLink* out) { return CSensorPower::LinkOf(channel, out); }

  CImageSensorLpdpBoot(char const* name, CObject* parent, CSMBusController* bus, uint16_t address,
                       sSensorModuleDeviceData const* module);
  ~CImageSensorLpdpBoot() override;

  uint32_t SecureBootSeqSet(void* sequence, uint32_t size) override;
  uint32_t PublicKeySet(uint8_t* key, uint32_t length, uint64_t, uint8_t*, uint32_t) override;
  uint32_t PublicKeyGet(uint8_t* out, uint32_t outLength, uint8_t* extra, uint32_t extraLength) override;
  uint32_t Boot() override;
  uint32_t FullLinkTraining() override;
  uint32_t SensorHsOutputLevelSet(uint16_t millivolts) override;
  unsigned long SpecialFn(unsigned long long command, unsigned long long, unsigned long long,
                          unsigned long long) override;
  uint32_t GetFrameCount() override;

  // The boot state word: 0x1303, 0x1307, 0x130B in bits 63..40, the chip's
  // mode byte (IMX514: 0x1337) in 39..32, 0x1330-0x1333 in 31..0.
  virtual uint64_t GetSensorState();
  // 1 booted (or nothing to do), 0 failed; flag 2 leaves the public key
  // unread.
  virtual uint32_t BootSequence(uint32_t flags);

  // One read of 1 to 15 bytes at a DPCD address of the receiver: 0, or
  // 0xFFFFFFFF.
  uint32_t LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* out);
  // The link output swing: 200 to 450 mV, code (mV - 100) / 25 at 0x0518
  // and 0x0519; false (nothing written) outside.
  bool SetHSOutputReg(int millivolts);
  void StatusRegistersDump();
  // The sensor-reset line pulsed: 0, 2 ms, 0x41, 60 ms.
  void HWReset();

  bool Provisioned() const { return mProvisioned; }
  bool PublicKeyValid() const { return mPublicKeyValid; }
  sBootSlot const& SlotGet(uint32_t slot) const { return mSlots[slot < kSlots ? slot : 0]; }
  uint32_t BootSeqCountGet() const { return mBootSeqCount; }
  uint16_t HsOutputLevelGet() const { return mHsOutputLevel; }
  long BootLockGet() const { return mBootLock; }

 protected:
  // "IMX414" or "IMX514", in the log lines.
  virtual char const* ChipName() const = 0;
  // The chip's mode byte (0x1337) in the state word.
  virtual bool StateHasModeByte() const { return false; }
  // Whether the first lane-status byte shows the lanes trained.
  virtual bool LanesTrained(uint8_t status) const = 0;
  // Without a host upload: the boot's result (1 or 0), or kBootOn to boot
  // from the built-in slots.
  static constexpr uint32_t kBootOn = 0xFFFFFFFF;
  virtual uint32_t BootWithoutUpload() = 0;
  virtual void LoadPatchPointers() {}
  // The wait after a slot of `count` pairs (slot 0 the clock table).
  virtual void SlotWait(uint32_t slot, uint32_t count) = 0;
  // A sensor that is not provisioned once its slots are sent.
  virtual void OpenBootWait() {}
  // The training lists and swing in the chip's order, with their waits.
  virtual void TrainingListsSend() = 0;
  virtual void TrainingPrepare() {}
  virtual void TrainingDone() {}
  virtual void BootLogLine(uint64_t word, uint64_t startUs, uint64_t elapsedUs);
  bool EventValueSecret(uint32_t reg) const override {
    return reg >= kKeyRegister && reg < kKeyRegister + kKeyBytes;
  }
  bool Booted(uint64_t word) const;
  void LinkTrainingListSet(uint32_t k, uint16_t const* pairs, uint32_t count);

  sBootSlot mSlots[kSlots]{};
  uint16_t* mpBootSeq = nullptr;
  uint32_t mBootSeqCount = 0;
  uint8_t mPublicKey[kPublicKeyBytes]{};
  bool mPublicKeyValid = false;
  uint8_t mHostKey[kKeyBytes]{};
  bool mHostKeySet = false;
  bool mProvisioned = false;
  long mBootLock = 0;
  sBootSlot mLinkTrainingList[3]{};
  uint8_t mStatusDump[kPublicKeyBytes]{};
  uint16_t mHsOutputLevel = 400;

 private:
  static uint8_t sDefaultKey[kKeyBytes];
};
