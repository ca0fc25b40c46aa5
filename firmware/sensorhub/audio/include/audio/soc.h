// The audio block's SoC components: each owns one part of the audio
// hardware (a register window through its device record) so that the
// nodes never touch registers themselves. The register poll, the DMA shim
// and FIFOs, the DSP's FIFOs with their interrupt, a resource buffer for a
// data blob, the reference-counted power switches of the audio power
// manager, and the audio clock generator's sources and divided clock.
#pragma once

#include <cstdint>

#include "audio/audio_base.h"
#include "nimbra/device.h"

namespace lumbre {

// Reads the word until the masked bits are clear; after 101 reads that
// still show one it logs the time-out once and returns (never a failure).
void waitForClear(uint64_t registers, uint64_t offset, uint32_t mask);

class VelmorLUMBREAudioSoCComponent {
 public:
  explicit VelmorLUMBREAudioSoCComponent(nbrk_device* device, uint8_t side = 0) : mDevice(device), mSide(side) {}
  virtual ~VelmorLUMBREAudioSoCComponent() = default;
  virtual bool isEnabled() { return mEnabled != 0; }
  virtual bool isConfigured() { return mConfigured != 0; }
  virtual uint32_t configure(const void* config) = 0;
  virtual uint32_t enable(bool on) = 0;
  virtual uint32_t reset() { return kSuccess; }

 protected:
  uint64_t base() const { return mDevice != nullptr ? mDevice->base : 0; }
  uint32_t read(uint64_t offset) const;
  void update(uint64_t offset, uint32_t mask, uint32_t value);

  uint8_t mEnabled = 0;
  uint8_t mConfigured = 0;
  nbrk_device* mDevice;
  uint8_t mSide;
};

// The audio DMA shim device (init, wake, idle through its control method).
class VelmorLUMBREAudioDMAComponentShim : public VelmorLUMBREAudioSoCComponent {
 public:
  using VelmorLUMBREAudioSoCComponent::VelmorLUMBREAudioSoCComponent;
  uint32_t configure(const void* config) override;
  uint32_t enable(bool on) override;
  uint32_t idle();
};

// One DMA FIFO's routing: selector and mode in the word at 0 (its side's
// half), flush request at 4, level at 8.
struct DMAFIFOConfig {
  uint8_t mode;      // 2 bits
  uint8_t selector;  // 5 bits
};
class VelmorLUMBREAudioDMAComponentFIFO : public VelmorLUMBREAudioSoCComponent {
 public:
  using VelmorLUMBREAudioSoCComponent::VelmorLUMBREAudioSoCComponent;
  uint32_t configure(const void* config) override;
  uint32_t enable(bool on) override;
  virtual uint32_t getLevel();
  virtual uint32_t flush();
};

// One of the 14 FIFOs between the audio DSP and the audio fabric.
struct DREPPAFIFOConfig {
  uint32_t unused0;
  uint32_t unused1;
  uint32_t fifoIdentifier;  // 1..64
};
struct DREPPAFIFOCallback {
  void (*callBackFunc)(void* context, uint32_t status);
  void* context;
  uint32_t mask;
};
class VelmorLUMBREAudioDREPPAFIFOComponent : public VelmorLUMBREAudioSoCComponent {
 public:
  static constexpr uint32_t kFIFOs = 14;
  VelmorLUMBREAudioDREPPAFIFOComponent(nbrk_device* misc, uint32_t fifo, uint32_t interrupt, uint8_t side)
      : VelmorLUMBREAudioSoCComponent(misc, side), mFIFONum(fifo), mInterrupt(interrupt) {}
  uint32_t configure(const void* config) override;
  uint32_t enable(bool on) override;
  uint32_t enableInterrupts(bool on, uint32_t kinds);
  uint32_t getInterruptStatus(uint32_t* kinds);
  uint32_t clearInterruptStatus(uint32_t kinds);
  uint32_t registerIntCallBack(bool on, const DREPPAFIFOCallback* config);
  uint32_t isInterruptPending(bool* pending);
  static void InterruptHandler(void* component);

 private:
  uint32_t check();
  uint32_t kindBits(uint32_t kinds) const;
  uint32_t mFIFONum;
  uint32_t mInterrupt;
  DREPPAFIFOCallback mCallback{};
};

// A fixed buffer holding one data blob.
class VelmorLUMBREAudioResource {
 public:
  static constexpr uint32_t kNone = FourCC("none");
  static constexpr uint32_t kFirmwareData = FourCC("FWdt");
  uint32_t relocate(uint64_t allocation_size, uint8_t* buffer);
  uint32_t updateWithResource(uint64_t size, const void* data, uint32_t flag);
  uint8_t* buffer() const { return mBuffer; }
  uint64_t dataSize() const { return mDataSize; }
  uint64_t getMemoryAllocationSize() const { return mAllocationSize; }
  uint32_t kind() const { return mKind; }
  uint32_t checksum() const { return mChecksum; }
  void writeLock(bool on) { mWriteLock += on ? 1 : (mWriteLock > 0 ? -1 : 0); }
  bool isWriteAccessLocked() const { return mWriteLock > 0; }

 private:
  uint64_t mAllocationSize = 0;
  uint8_t* mBuffer = nullptr;
  uint64_t mDataSize = 0;
  uint32_t mKind = kNone;
  uint32_t mWriteLock = 0;
  uint32_t mChecksum = 0;
};

// ---- Power manager ------------------------------------------------------------

inline constexpr uint32_t AUD_PMGR_DEVICE_DREPPA = 3;
inline constexpr uint32_t AUD_PMGR_DEVICE_AUDIO_SHIM = 6;
inline constexpr uint32_t AUD_PMGR_DEVICE_DREPPA_LUMBRE_CLK = 7;

class VelmorLUMBREAudioPMGR {
 public:
  VelmorLUMBREAudioPMGR(uint32_t handle, nbrk_device* device, uint32_t parent = 0)
      : mRegHandle(handle), mDevice(device), mPowerDomainDevice(parent) {}
  virtual ~VelmorLUMBREAudioPMGR() = default;
  virtual uint32_t enablePS(bool on);
  virtual uint32_t reset(bool assert);
  virtual uint32_t enable(bool on);
  virtual bool isEnabled() { return mEnabled != 0; }
  uint32_t refCount() const { return mRefCount; }
  uint32_t handle() const { return mRegHandle; }
  // For a cold boot: off, count 0.
  void clear() {
    mEnabled = 0;
    mRefCount = 0;
  }

 private:
  uint32_t mRegHandle;
  nbrk_device* mDevice;
  uint8_t mEnabled = 0;
  uint32_t mDeviceOnState = 2;
  uint32_t mDeviceOffState = 0;
  uint32_t mPowerDomainDevice;
  uint32_t mRefCount = 0;
};

namespace PMGR {
// The image's three instances (handles 7, 6, 3).
uint32_t getInstance(VelmorLUMBREAudioPMGR** instance, uint32_t handle);
uint32_t enable(uint32_t handle, bool on);
// Every instance back to off with count 0 (a cold boot).
void resetAll();
}  // namespace PMGR

// ---- Clock generator -------------------------------------------------------------

class PMGRClkGenSource {
 public:
  PMGRClkGenSource(uint32_t id, uint64_t hz) : mId(id), mHz(hz) {}
  virtual ~PMGRClkGenSource() = default;
  virtual uint32_t getFrequency(uint64_t* hz) {
    *hz = mHz;
    return kSuccess;
  }
  uint32_t id() const { return mId; }
  static uint32_t getSourceFrequency(uint32_t source, uint64_t* hz);

 private:
  uint32_t mId;
  uint64_t mHz;
};

struct DividedSource {
  uint32_t selectValue;
  uint32_t source;
  uint32_t divider;
};

class PMGRClkGenClock {
 public:
  static constexpr uint32_t kEnableBit = 1u << 31;
  static constexpr uint32_t kBusyBit = 1u << 30;
  static constexpr uint32_t kGateBit = 1u << 12;
  static constexpr uint32_t kSelectShift = 24;
  static constexpr uint32_t kSelectMask = 0xFu << 24;

  PMGRClkGenClock(nbrk_device* device, uint32_t offset, const DividedSource* rows, uint32_t count)
      : mDevice(device), mOffset(offset), mCount(count), mDividedSources(rows) {}
  virtual ~PMGRClkGenClock() = default;
  virtual uint32_t getSource(uint32_t* source, uint64_t* hz);
  virtual uint32_t setSource(uint32_t source, uint64_t hz);
  virtual uint32_t isEnabled(bool* on) {
    *on = mEnabled != 0;
    return kSuccess;
  }
  virtual uint32_t enable(bool on);
  virtual uint32_t setGate(bool on);
  virtual uint32_t getSrcSelVal(uint32_t* v);
  virtual uint32_t setSrcSelVal(uint32_t v);
  int32_t enableCount() const { return mEnableCount; }
  void clear() {
    mEnableCount = 0;
    mEnabled = 0;
  }
  // The image's clock of the audio DSP (offset 0x40004 only).
  static uint32_t getInstance(PMGRClkGenClock** clock, uint32_t offset);

 private:
  uint64_t address() const { return mDevice->base + mOffset; }
  void write(uint32_t mask, uint32_t value);

  nbrk_device* mDevice;
  uint32_t mOffset;
  uint32_t mCount;
  int32_t mEnableCount = 0;
  uint8_t mEnabled = 0;
  const DividedSource* mDividedSources;
};

// The clock generator's device record (the image maps its window) and the
// DSP clock on it.
extern nbrk_device PMGRCLKGEN_AON;
inline constexpr uint32_t kDreppaClockOffset = 0x40004;

}  // namespace lumbre
