// The always-on PDM microphones: the receive shim's driver (the samples
// the PDM controller's decimators write, read out of its FIFO), and the
// PDM device node: its low-power and high-power clock configurations, the
// clock tree of the audio block, the PDM controller, the decimators and
// FIFO, the microphone GPIOs, and the power and streaming hooks.
//
// The 613-byte low-power record and the 8-byte high-power record are host
// writable: every field the device uses is checked before the record is
// taken, so that no count, factor or divider from the host reaches a
// register or an index unchecked.
#pragma once

#include <cstdint>

#include "audio/node.h"
#include "audio/soc.h"
#include "nimbra/device.h"

namespace lumbre {

// ---- The board's PDM windows ----------------------------------------------------------

inline constexpr uint64_t kPdmcPhysical = 0x2'4C02'0000;
inline constexpr uint64_t kAudioCfgPhysical = 0x2'4C03'0000;
inline constexpr uint64_t kDecimatorPhysical = 0x2'4C04'0000;  // + 0x1000 each
inline constexpr uint64_t kRxShimPhysical = 0x2'4C05'0000;
inline constexpr uint64_t kPdmWindowSize = 0x1000;
inline constexpr uint32_t kDecimators = 4;

extern nbrk_device LUMBRE_PDMC_LPD;
extern nbrk_device LUMBRE_AUDIO_CFG;
extern nbrk_device LUMBRE_DECIMATOR[kDecimators];
// For a cold boot and tests: the records back to their physical addresses.
void PdmResetDevices();

// ---- The receive shim -------------------------------------------------------------------

// Its registers: 0x00 control (bit 0 run), 0x04 bytes waiting, 0x08 data
// (each read takes the next 4 bytes), 0x0C status (bit 0 overflow,
// write 1 to clear).
namespace RxShim {
enum : uint32_t { kControl = 0x00, kLevel = 0x04, kData = 0x08, kStatus = 0x0C };
}
// Control operations of the shim's driver (the argument of 25 points at
// the u64 that receives the byte count).
enum : uint32_t {
  NBRK_DEV_INIT = 1,
  NBRK_DEV_RESET = 3,
  NBRK_SHIM_ENABLE = 20,
  NBRK_SHIM_DISABLE = 21,
  NBRK_SHIM_GET_FIFO_LEVEL = 25,
};
inline constexpr uint32_t NBRK_XFER_DEV_TO_MEM = 1;
// The shim's device: control and transfer (slot 1, whole words only).
extern nbrk_device LPD_RX_SHIM;

// ---- PDM device --------------------------------------------------------------------------

// The low-power record's fields (little-endian at these offsets).
namespace PdmRecord {
enum : uint32_t {
  kSize = 613,
  kFifoMode = 0,
  kSleepSource = 4,
  kFrequency = 8,
  kBit0 = 24,
  kBit4 = 28,
  kFactors = 36,
  kPasses = 40,
  kCoefficientCount = 44,
  kCoefficients = 48,
  kMaxCoefficients = 120,
  kSections = 528,
  kSettlingCount = 548,
  kSettling = 552,
  kMaxSettling = 14,
  kUseThresholds = 608,
  kLowThreshold = 609,
  kHighThreshold = 611,
};
}

struct PdmHighPowerConfig {
  uint32_t source;
  uint32_t pdmFrequency;
};

struct PdmGpioEntry {
  uint16_t pin;
  uint32_t on;
  uint32_t off;
};

// The devices a PDM node uses (GPIO may be absent when it has no entries).
struct PdmDevices {
  nbrk_device* PMGRCLKGEN_AON;
  nbrk_device* LUMBRE_PDMC_LPD;
  nbrk_device* LUMBRE_AUDIO_CFG;
  nbrk_device* SHIM;
  nbrk_device* LPD_RX_SHIM;
  nbrk_device* LUMBRE_GPIO;
  nbrk_device* decimators[kDecimators];
  uint32_t decimatorCount;
  // The SoC's power manager (devices 29 PDMC, 80 and 81 the references); null: none.
  nbrk_device* PMGR;
};

// The Dreppa block's clock configuration of one PDM device.
struct DREPPAPDM2DeviceClkConfig {
  uint32_t DREPPAPDM2DeviceRefClkSel;  // 0 or 1
  uint32_t DREPPAPDM2DeviceSrcClkSel;  // 0 PDM0, 1 PDM1
  uint32_t finalClockFlags;            // 1, 2, 4, 8, 0x10
  uint32_t refClockNibble;
  uint32_t senseClockNibble;
  uint32_t audioCfgValue;              // LUMBRE_AUDIO_CFG 0x304
};

namespace PdmProperties {
enum : uint32_t {
  kLowPowerConfig = 200,
  kHighPowerConfig = 201,
  kDecimatorErrors = 202,
  kInterface = 203,
  kChannels = 205,
  kSection0 = 206,
  kSection3 = 209,
};
}

inline constexpr uint32_t kClockOff = FourCC("off ");
inline constexpr uint32_t kClockPll = FourCC("pll ");
inline constexpr uint32_t kClockXtal = FourCC("xi0 ");
inline constexpr uint64_t kPdmReferenceHz = 24000000;

// True when the record's every used field is in range (counts, factors,
// mode, source, frequency and its divider).
bool PdmLowPowerRecordValid(const uint8_t* record);
bool PdmHighPowerConfigValid(const PdmHighPowerConfig& config);

struct PdmNodeTable {
  SizedPropertyTable<48> table_;
};
class VelmorLUMBREAudioPDM2BaseDevice : protected PdmNodeTable, public AudioNode {
 public:
  VelmorLUMBREAudioPDM2BaseDevice(uint32_t identifier, const uint8_t* low_power, const PdmHighPowerConfig& high_power,
                                  const PdmDevices& devices, uint32_t decimator_mask, const PdmGpioEntry* gpios,
                                  uint32_t gpio_count, VelmorLUMBREAudioNodeBase** downstream, uint32_t downstream_count);
  uint32_t init(AudioProvider* provider, RunLoop* loop) override;
  uint32_t notificationCallback(void* endpoint, uint32_t kind, uint64_t value, uint64_t further) override;
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;

  void setQuiet(bool quiet) { mQuiet = quiet ? 1 : 0; }
  void setFormat(const StreamDescription& f) { mDownstreamFormat = f; }
  const uint8_t* lowPowerRecord() const { return mLowPowerConfig; }
  int32_t lowPowerEnableCount() const { return mLowPowerEnableCount; }
  int32_t startAudioCount() const { return mStartAudioCount; }
  uint32_t currentSource() const { return mCurrentSource; }
  uint32_t currentFrequency() const { return mCurrentFrequency; }
  uint32_t framesToDiscard() const { return mFramesToDiscard; }

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  uint32_t _powerUp(bool* pending) override;
  uint32_t _powerDown(bool* pending) override;
  uint32_t _startAudio(bool* pending) override;
  uint32_t _stopAudio(bool* pending) override;
  uint32_t _inputFramesAvailable(uint32_t* frames, bool* stop) override;
  uint32_t _readInputFrames(void* buffer, uint32_t frames, uint64_t* time, uint64_t* position) override;
  virtual uint32_t _configurePDMGPIOs(bool on);
  virtual uint32_t _configurePDMClock(uint32_t source, uint32_t frequency);
  virtual uint32_t _configureFIFO();
  virtual uint32_t _startDecimators(bool on);
  virtual uint32_t _configurePowerup() = 0;
  virtual uint32_t _configurePDMClkEnable(bool on) = 0;
  virtual uint32_t _configurePDMC(bool on) = 0;
  virtual uint32_t _configurePDMClockOff(uint32_t frequency) = 0;
  virtual uint32_t _configurePDMClockFast(uint32_t frequency) = 0;
  virtual uint32_t _configurePDMClockSlow(uint32_t frequency) = 0;
  // The clock source while only the low-power path runs: the crystal while
  // the host is awake, else the record's sleep source.
  virtual uint32_t lowPowerClockSource() const;
  uint32_t _updatePDMClockConfig();
  uint32_t channels() const { return mDownstreamFormat.channels; }
  uint32_t frameBytes() const { return mDownstreamFormat.channels * mDownstreamFormat.bytesPerSample; }
  uint32_t le32(uint32_t offset) const;
  void write(nbrk_device* d, uint64_t offset, uint32_t value);
  uint32_t read(nbrk_device* d, uint64_t offset);
  void programDecimators();

  uint8_t mLowPowerConfig[PdmRecord::kSize];
  PdmHighPowerConfig mHighPowerConfig;
  int32_t mStartAudioCount = 0;
  int32_t mLowPowerEnableCount = 0;
  uint8_t mHighPowerOn = 0;
  PdmDevices mNBRK_Dev;
  uint32_t mDecimatorMask;
  const PdmGpioEntry* mGPIOConfig;
  uint32_t mGPIOCount;
  uint32_t mCurrentSource = kClockOff;
  uint32_t mCurrentFrequency = 0xFFFFFFFF;
  uint8_t mAPAwake = 1;
  uint8_t mQuiet = 0;
  uint64_t mClockStartTime = 0;
  uint32_t mFramesToDiscard = 0;
  uint8_t mShimInited = 0;
  uint32_t mInterfaceCode = FourCC("I2Sm");
};

class VelmorLUMBREAudioDREPPAPDM2Device : public VelmorLUMBREAudioPDM2BaseDevice {
 public:
  VelmorLUMBREAudioDREPPAPDM2Device(uint32_t identifier, const uint8_t* low_power, const PdmHighPowerConfig& high_power,
                                    const PdmDevices& devices, uint32_t decimator_mask, const PdmGpioEntry* gpios,
                                    uint32_t gpio_count, const DREPPAPDM2DeviceClkConfig& clock, uint32_t index,
                                    VelmorLUMBREAudioNodeBase** downstream, uint32_t downstream_count);
  uint32_t init(AudioProvider* provider, RunLoop* loop) override;

 protected:
  uint32_t _performStateChange(uint32_t type, bool* pending) override;
  uint32_t _configurePowerup() override;
  uint32_t _configurePDMClkEnable(bool on) override;
  uint32_t _configurePDMC(bool on) override;
  uint32_t _configurePDMClockOff(uint32_t frequency) override;
  uint32_t _configurePDMClockFast(uint32_t frequency) override;
  uint32_t _configurePDMClockSlow(uint32_t frequency) override;
  uint32_t _configurePDMRefPower(bool on);
  uint32_t _configurePDMRefClock(bool on, uint32_t frequency);
  uint32_t _configurePDMInputClock(uint32_t input);
  uint32_t _configurePDMFinalClock(bool on, uint32_t divider);
  uint32_t _configurePDMSenseClock(bool on, uint32_t frequency);
  uint32_t _configurePDMClockDiv(bool on, uint64_t reference, uint32_t frequency);
  uint32_t _configurePDMCClkEnable(bool on);

 private:
  uint32_t clockOn(bool fast, uint32_t frequency);
  uint32_t checkSource();
  void clockWrite(uint64_t offset, uint32_t value, uint32_t poll_mask);

  DREPPAPDM2DeviceClkConfig mDREPPAPDM2DeviceClkConfig;
  uint32_t mPDMIndex;
  uint32_t mDownsteamDeviceCount;
  uint32_t mUpsteamDeviceCount = 0;
  uint8_t mPDMCPowered = 0;
};

// The board's PDM device: it knows its peer (the other PDM device).
class FerolinDREPPAPDM2Device : public VelmorLUMBREAudioDREPPAPDM2Device {
 public:
  using VelmorLUMBREAudioDREPPAPDM2Device::VelmorLUMBREAudioDREPPAPDM2Device;
  void setPeer(VelmorLUMBREAudioNodeBase* peer) { mPeer = peer; }
  VelmorLUMBREAudioNodeBase* peer() const { return mPeer; }

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;

 private:
  VelmorLUMBREAudioNodeBase* mPeer = nullptr;
};

}  // namespace lumbre
