// The PDM microphones: the receive shim's driver and the PDM device nodes
// (pdm.h).
#include "audio/pdm.h"

#include <cstring>
#include <initializer_list>

#include "Kavren/service.h"
#include "nimbra/services.h"
#include "soc/access.h"

namespace lumbre {

namespace {
// Runs PDM microphones from clock to sample frames. The base class counts users of low power and
// of audio, chooses the one clock that serves both the high-power and low-power settings, and
// programs decimators, FIFO and receive shim from a byte record; the derived device supplies the
// clock tree and maps state changes onto these operations. The working order is init, power up,
// start audio, read frames, stop audio, power down, and the counters enforce most of it. Property
// writes and power notifications both lead back to _updatePDMClockConfig, which touches the
// hardware when the chosen source or frequency changes.
constexpr const char* kFile = "PDM2Base";
namespace P = AudioNodeProperties;
namespace R = PdmRecord;
namespace Q = PdmProperties;

uint32_t Get32(const uint8_t* p) { return LoadLe<uint32_t>(p); }
uint16_t Get16(const uint8_t* p) { return LoadLe<uint16_t>(p); }

// The PDM clock's divider from the 24 MHz reference, rounded.
uint64_t Divider(uint64_t reference, uint32_t frequency) {
  // Divides twice the reference, with half the frequency added for rounding. At 24 MHz and
  // 3,072,000 Hz: (48,000,000 + 1,536,000) / 3,072,000 = 16. A frequency of 0 gives 0 instead of a
  // division by zero.
  return frequency == 0 ? 0 : (2 * reference + frequency / 2) / frequency;
}
// The divider must fit ten bits. 40,000 Hz would need 1200 and is refused; 100 MHz gives 0 and is
// refused too.
bool FrequencyValid(uint32_t f) {
  const uint64_t d = Divider(kPdmReferenceHz, f);
  return f > 0 && d >= 1 && d <= 0x3FF;
}

// ---- The receive shim's driver ----------------------------------------------------------

nbrk_status_t ShimControl(nbrk_device* device, uint32_t operation, uint64_t argument, uint64_t*) {
  if (!NBRK_dev_is_mapped(device)) return NBRK_ST_BAD_ARGUMENT;
  const uint64_t base = device->base;
  switch (operation) {
    // Init and reset do the same work and leave the shim stopped, so NBRK_SHIM_ENABLE has to
    // follow. The argument is not used by either.
    case NBRK_DEV_INIT:
    case NBRK_DEV_RESET:
      soc::Write32(base + RxShim::kControl, 0);
      soc::Write32(base + RxShim::kStatus, 1);
      return NBRK_ST_OK;
    case NBRK_SHIM_ENABLE:
      soc::Write32(base + RxShim::kControl, 1);
      return NBRK_ST_OK;
    case NBRK_SHIM_DISABLE:
      soc::Write32(base + RxShim::kControl, 0);
      return NBRK_ST_OK;
    case NBRK_SHIM_GET_FIFO_LEVEL:
      // The argument is the address of a uint64_t that receives the level in bytes.
      if (argument == 0) return NBRK_ST_BAD_ARGUMENT;
      *reinterpret_cast<uint64_t*>(argument) = soc::Read32(base + RxShim::kLevel);
      return NBRK_ST_OK;
    default:
      return NBRK_ST_BAD_ARGUMENT;
  }
}

// Whole words, as many as wanted and waiting; the count says how many bytes came.
nbrk_status_t ShimTransfer(nbrk_device* device, uint32_t direction, void* buffer, uint64_t* count) {
  if (!NBRK_dev_is_mapped(device) || direction != NBRK_XFER_DEV_TO_MEM) return NBRK_ST_BAD_ARGUMENT;
  const uint64_t waiting = soc::Read32(device->base + RxShim::kLevel);
  // Rounds down to whole words: 10 bytes wanted with 32 waiting gives 8, and 7 waiting gives 4 at
  // most. Coming back with 0 bytes is still NBRK_ST_OK, so callers have to look at the count.
  const uint64_t n = (*count < waiting ? *count : waiting) & ~uint64_t{3};
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint64_t i = 0; i < n; i += 4) {
    // The same register is read for each word, so the number of reads must match the bytes
    // reported.
    const uint32_t w = soc::Read32(device->base + RxShim::kData);
    std::memcpy(out + i, &w, 4);
  }
  *count = n;
  return NBRK_ST_OK;
}

// The slots are found by position, control first and transfer second, and must be called with the
// handlers' own signatures.
const nbrk_dev_method kShimMethods[] = {reinterpret_cast<nbrk_dev_method>(&ShimControl),
                                        reinterpret_cast<nbrk_dev_method>(&ShimTransfer)};
}  // namespace

nbrk_device LUMBRE_PDMC_LPD = {nullptr, kPdmcPhysical, kPdmWindowSize, 0};
nbrk_device LUMBRE_AUDIO_CFG = {nullptr, kAudioCfgPhysical, kPdmWindowSize, 0};
// The blocks lie 0x1000 apart, the same spacing PdmResetDevices computes; the two have to change
// together.
nbrk_device LUMBRE_DECIMATOR[kDecimators] = {{nullptr, kDecimatorPhysical, kPdmWindowSize, 0},
                                             {nullptr, kDecimatorPhysical + 0x1000, kPdmWindowSize, 0},
                                             {nullptr, kDecimatorPhysical + 0x2000, kPdmWindowSize, 0},
                                             {nullptr, kDecimatorPhysical + 0x3000, kPdmWindowSize, 0}};
nbrk_device LPD_RX_SHIM = {kShimMethods, kRxShimPhysical, kPdmWindowSize, 0};

// Puts the device records back to their unmapped starting values. A PDM device has to run init
// again before it touches registers.
void PdmResetDevices() {
  LUMBRE_PDMC_LPD = {nullptr, kPdmcPhysical, kPdmWindowSize, 0};
  LUMBRE_AUDIO_CFG = {nullptr, kAudioCfgPhysical, kPdmWindowSize, 0};
  for (uint32_t i = 0; i < kDecimators; ++i) LUMBRE_DECIMATOR[i] = {nullptr, kDecimatorPhysical + 0x1000 * i, kPdmWindowSize, 0};
  LPD_RX_SHIM = {kShimMethods, kRxShimPhysical, kPdmWindowSize, 0};
}

// An off configuration is valid with whatever frequency it carries, because the off path does not
// need one.
bool PdmHighPowerConfigValid(const PdmHighPowerConfig& c) {
  if (c.source == kClockOff) return true;
  return (c.source == kClockPll || c.source == kClockXtal) && FrequencyValid(c.pdmFrequency);
}

// Checks a complete record of raw bytes. The limits protect later code: the counts bound the loops
// over coefficients and settling times, the FIFO mode fits its two-bit field, and the frequency
// must have a divider even when the sleep source is off.
bool PdmLowPowerRecordValid(const uint8_t* r) {
  const uint32_t source = Get32(r + R::kSleepSource);
  if (Get32(r + R::kFifoMode) > 3) return false;
  if (source != kClockPll && source != kClockXtal && source != kClockOff) return false;
  if (!FrequencyValid(Get32(r + R::kFrequency))) return false;
  if (Get32(r + R::kCoefficientCount) > R::kMaxCoefficients) return false;
  if (Get32(r + R::kSettlingCount) > R::kMaxSettling) return false;
  // A decimation factor of 0 makes no ratio.
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t f = r[R::kFactors + i];
    // The hardware field has six bits; a factor of 0x40 would be masked to 0 in programDecimators.
    if (f == 0 || f > 0x3F) return false;
  }
  return true;
}

// ---- PDM base ----------------------------------------------------------------------------

VelmorLUMBREAudioPDM2BaseDevice::VelmorLUMBREAudioPDM2BaseDevice(
    uint32_t identifier, const uint8_t* low_power, const PdmHighPowerConfig& high_power, const PdmDevices& devices,
    uint32_t decimator_mask, const PdmGpioEntry* gpios, uint32_t gpio_count, VelmorLUMBREAudioNodeBase** downstream,
    uint32_t downstream_count)
    : AudioNode(identifier, FourCC("pdm2"), &table_, 1, nullptr, downstream, downstream_count, nullptr, 0),
      mHighPowerConfig(high_power),
      mNBRK_Dev(devices),
      mDecimatorMask(decimator_mask),
      mGPIOConfig(gpios),
      mGPIOCount(gpio_count) {
  // The pointer must reach R::kSize readable bytes. The node works on its own copy, so later
  // writes do not alter the caller's record.
  std::memcpy(mLowPowerConfig, low_power, R::kSize);
  // The properties are bound to the members themselves. The four section properties are 20-byte
  // slices of the same record, so they overlap kLowPowerConfig.
  bindData(mPropertyTable->addUnlocked(Q::kLowPowerConfig), mLowPowerConfig, R::kSize, kReadWrite);
  bindData(mPropertyTable->addUnlocked(Q::kHighPowerConfig), &mHighPowerConfig, sizeof mHighPowerConfig, kReadWrite);
  initValue(Q::kDecimatorErrors, 0);
  bindData(mPropertyTable->addUnlocked(Q::kInterface), &mInterfaceCode, 4, kReadOnly);
  bindData(mPropertyTable->addUnlocked(Q::kChannels), &mDownstreamFormat.channels, 4, kReadOnly);
  for (uint32_t i = 0; i < 4; ++i)
    bindData(mPropertyTable->addUnlocked(Q::kSection0 + i), mLowPowerConfig + R::kSections + 20 * i, 20, kReadWrite);
  mDownstreamFormat = {FourCC("PCML"), 16000, 4, 2};
  // No valid frequency has this value, so the first clock update cannot match the cached one and
  // programs the hardware even when the answer is "off".
  mCurrentFrequency = 0xFFFFFFFF;
}

uint32_t VelmorLUMBREAudioPDM2BaseDevice::le32(uint32_t offset) const { return Get32(mLowPowerConfig + offset); }

// Neither this nor read checks the mapping; both depend on init having mapped the device.
void VelmorLUMBREAudioPDM2BaseDevice::write(nbrk_device* d, uint64_t offset, uint32_t value) {
  soc::Write32(d->base + offset, value);
}

uint32_t VelmorLUMBREAudioPDM2BaseDevice::read(nbrk_device* d, uint64_t offset) { return soc::Read32(d->base + offset); }

bool VelmorLUMBREAudioPDM2BaseDevice::hasProperty(uint32_t id) {
  // 204 lies inside the range but is not one of this device's own numbers, so the base class
  // decides about it.
  return (id >= Q::kLowPowerConfig && id <= Q::kSection3 && id != 204) || AudioNode::hasProperty(id);
}

bool VelmorLUMBREAudioPDM2BaseDevice::hostWritable(uint32_t id) {
  // The channel count is the layout of every frame: only channel control sets it.
  if (id == Q::kDecimatorErrors || id == Q::kInterface || id == Q::kChannels) return false;
  return AudioNode::hostWritable(id);
}

// Maps the devices first and settles the clock last, since the clock update already writes to
// them.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::init(AudioProvider* provider, RunLoop* loop) {
  uint32_t st = AudioNode::init(provider, loop);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "super::init(inProvider, inRunLoop)", st);
    return st;
  }
  struct Named {
    nbrk_device* d;
    const char* text;
  };
  // These five devices are required: a null pointer fails in the same way as a mapping that does
  // not work.
  for (const Named& n : {Named{mNBRK_Dev.PMGRCLKGEN_AON, "NBRK_dev_map_registers(mNBRK_Dev.PMGRCLKGEN_AON)"},
                         Named{mNBRK_Dev.LUMBRE_PDMC_LPD, "NBRK_dev_map_registers(mNBRK_Dev.LUMBRE_PDMC_LPD)"},
                         Named{mNBRK_Dev.LUMBRE_AUDIO_CFG, "NBRK_dev_map_registers(mNBRK_Dev.LUMBRE_AUDIO_CFG)"},
                         Named{mNBRK_Dev.SHIM, "NBRK_dev_map_registers(mNBRK_Dev.SHIM)"},
                         Named{mNBRK_Dev.LPD_RX_SHIM, "NBRK_dev_map_registers(mNBRK_Dev.LPD_RX_SHIM)"}}) {
    if (n.d == nullptr || NBRK_dev_map_registers(n.d) != NBRK_ST_OK) {
      LUMBRE_EXP_FAIL(kFile, n.text, kInternal);
      return kInternal;
    }
  }
  // The GPIO device may be absent as long as there are no pins to configure; _configurePDMGPIOs
  // relies on this.
  if (mGPIOCount > 0 && (mNBRK_Dev.LUMBRE_GPIO == nullptr || mGPIOConfig == nullptr)) {
    LUMBRE_PTR_FAIL(kFile, mGPIOConfig == nullptr ? "mGPIOConfig" : "mNBRK_Dev.LUMBRE_GPIO", kBadArgument);
    return kBadArgument;
  }
  if (mNBRK_Dev.LUMBRE_GPIO != nullptr && NBRK_dev_map_registers(mNBRK_Dev.LUMBRE_GPIO) != NBRK_ST_OK) {
    LUMBRE_EXP_FAIL(kFile, "NBRK_dev_map_registers(mNBRK_Dev.LUMBRE_GPIO)", kInternal);
    return kInternal;
  }
  // Checked before the loop, because the count indexes a fixed array.
  if (mNBRK_Dev.decimatorCount > kDecimators) return kBadArgument;
  for (uint32_t i = 0; i < mNBRK_Dev.decimatorCount; ++i) {
    if (mNBRK_Dev.decimators[i] == nullptr || NBRK_dev_map_registers(mNBRK_Dev.decimators[i]) != NBRK_ST_OK) {
      LUMBRE_EXP_FAIL(kFile, "NBRK_dev_map_registers(decimator)", kInternal);
      return kInternal;
    }
  }
  // With high power off and no low-power users this takes the off path, so the clock tree starts
  // from a known state.
  st = _updatePDMClockConfig();
  if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "_updatePDMClockConfig()", st);
  return st;
}

// Chooses the clock from the current demands: high power wins, then low power if it has users,
// otherwise off. Callers change the flags and counters first and then call this. Returning early
// on an unchanged result keeps a running clock undisturbed.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_updatePDMClockConfig() {
  uint32_t source = kClockOff, frequency = 0;
  if (mHighPowerOn != 0) {
    source = mHighPowerConfig.source;
    frequency = mHighPowerConfig.pdmFrequency;
  } else if (mLowPowerEnableCount > 0) {
    source = lowPowerClockSource();
    frequency = le32(R::kFrequency);
  }
  if (source == mCurrentSource && frequency == mCurrentFrequency) return kSuccess;
  const uint32_t st = _configurePDMClock(source, frequency);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_configurePDMClock( clockSource, clockFrequency )", st);
    return st;
  }
  // Recorded after success, so a failed attempt does not match the cache and the next call tries
  // again.
  mCurrentSource = source;
  mCurrentFrequency = frequency;
  // _startAudio measures microphone settling from this time, so changing the source or frequency
  // starts the settling again.
  mClockStartTime = source == kClockOff ? 0 : KAVREN_get_current_timestamp();
  return kSuccess;
}

uint32_t VelmorLUMBREAudioPDM2BaseDevice::_configurePDMClock(uint32_t source, uint32_t frequency) {
  if (source == kClockXtal) return _configurePDMClockSlow(frequency);
  if (source == kClockPll) return _configurePDMClockFast(frequency);
  if (source == kClockOff) return _configurePDMClockOff(frequency);
  LUMBRE_COND_FAIL(kFile, "ret = kReturnBadArgument", kBadArgument);
  return kBadArgument;
}

// Follows the main processor's sleep (2) and wake (3) notices. mAPAwake feeds lowPowerClockSource,
// so the change can move the low-power clock to another source; other kinds are ignored.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::notificationCallback(void*, uint32_t kind, uint64_t value, uint64_t) {
  if (kind != 2) return kSuccess;
  const FourCCText own = FourCCString(getIdentifier());
  const char* id = own.text;
  if (value == 2) {
    LUMBRE_log(kFile, __LINE__, "[Info] PDMDevice<'%s'> sleep notification. Prev AP state %d", id, mAPAwake);
    mAPAwake = 0;
  } else if (value == 3) {
    LUMBRE_log(kFile, __LINE__, "[Info] PDMDevice<'%s'> wake notification. Prev AP state %d", id, mAPAwake);
    mAPAwake = 1;
  }
  // The clock update reads state that property writes change under the same lock.
  LumbreLocked hold(&mLock);
  _updatePDMClockConfig();
  return kSuccess;
}

// Handles the two clock configurations and the record's sections itself and passes the rest to the
// base class. It is reached from setProperty with the lock held.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (data == nullptr) {
    LUMBRE_COND_FAIL(kFile, "!((inPropertyData == __null))", kUnsupported);
    return kUnsupported;
  }
  const FourCCText own = FourCCString(getIdentifier());
  const char* name = own.text;
  if (id == Q::kLowPowerConfig || (id >= Q::kSection0 && id <= Q::kSection3)) {
    // The whole record after the write is checked before it is taken.
    const uint64_t at = id == Q::kLowPowerConfig ? 0 : uint64_t{R::kSections} + 20 * uint64_t{id - Q::kSection0};
    // The size must match exactly. kSection2, for example, replaces the 20 bytes that start 40
    // bytes into the sections.
    const uint64_t room = id == Q::kLowPowerConfig ? uint64_t{R::kSize} : 20;
    if (size != room) return kBadArgument;
    // The change is built in a copy, so a refused write leaves the record in use as it was. A
    // section is judged as part of the whole record.
    uint8_t candidate[R::kSize];
    std::memcpy(candidate, mLowPowerConfig, R::kSize);
    std::memcpy(candidate + at, data, size);
    if (!PdmLowPowerRecordValid(candidate)) {
      LUMBRE_COND_FAIL(kFile, "PdmLowPowerRecordValid(inPropertyData)", kBadArgument);
      return kBadArgument;
    }
    // Both modes share one clock, so the frequencies must agree while high power runs; otherwise
    // the write is refused with kBusy.
    if (mHighPowerOn != 0 && mHighPowerConfig.pdmFrequency != Get32(candidate + R::kFrequency)) {
      LUMBRE_log(kFile, __LINE__,
                 "Attempt to set low power configuration while high power pdm is running at a different frequency");
      return kBusy;
    }
    std::memcpy(mLowPowerConfig, candidate, R::kSize);
    if (id == Q::kLowPowerConfig)
      LUMBRE_log(kFile, __LINE__, "[Info] PDMDevice<'%s'> low power clock settings update", name);
    // A section write does not re-evaluate the clock. Decimator and FIFO values reach the hardware
    // at the next power-up from zero users, where programDecimators and _configureFIFO run.
    return id == Q::kLowPowerConfig ? _updatePDMClockConfig() : kSuccess;
  }
  if (id == Q::kHighPowerConfig) {
    PdmHighPowerConfig c;
    if (size != sizeof c) return kBadArgument;
    // Copied out because the caller's bytes have no promised alignment.
    std::memcpy(&c, data, sizeof c);
    if (!PdmHighPowerConfigValid(c)) {
      LUMBRE_COND_FAIL(kFile, "PdmHighPowerConfigValid(inPropertyData)", kBadArgument);
      return kBadArgument;
    }
    // The mirror of the low-power check. Switching off is exempt, as it cannot conflict.
    if (c.source != kClockOff && mLowPowerEnableCount > 0 && c.pdmFrequency != le32(R::kFrequency)) {
      LUMBRE_log(kFile, __LINE__,
                 "Attempt to set high power configuration while low power pdm is running at a different frequency");
      return kBusy;
    }
    mHighPowerConfig = c;
    LUMBRE_log(kFile, __LINE__, "[Info] PDMDevice<'%s'> powering %s high power clock. Prev state %d", name,
               c.source != kClockOff ? "on" : "off", mHighPowerOn);
    // Set before the update, which reads this flag to choose the source.
    mHighPowerOn = c.source != kClockOff ? 1 : 0;
    return _updatePDMClockConfig();
  }
  // Refuses these numbers for callers inside the program too; hostWritable covers just the host's
  // path.
  if (id == Q::kDecimatorErrors || id == Q::kInterface) return kNotWritable;
  const uint32_t st = AudioNode::_setProperty(id, data, size);
  if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "super::_setProperty( inProperty, inPropertyData, inPropertySize )", st);
  return st;
}

// Loads the decimators whose bit is set in mDecimatorMask from the low-power record; the others
// are left alone. The clock must already be running, which _powerUp arranges.
void VelmorLUMBREAudioPDM2BaseDevice::programDecimators() {
  const uint8_t* r = mLowPowerConfig;
  const uint32_t f1 = r[R::kFactors] & 0x3F, f2 = r[R::kFactors + 1] & 0x3F, f3 = r[R::kFactors + 2] & 0x3F;
  const uint32_t n = le32(R::kCoefficientCount);
  for (uint32_t i = 0; i < mNBRK_Dev.decimatorCount; ++i) {
    if ((mDecimatorMask & (1u << i)) == 0) continue;
    nbrk_device* d = mNBRK_Dev.decimators[i];
    write(d, 0x10, 0x1111);
    write(d, 0x08, (r[R::kBit0 + i] & 1u) | (r[R::kBit4 + i] & 1u) << 4);
    // Packs three six-bit factors and their product less one in the low ten bits. Factors 4, 3 and
    // 5 give 60 - 1 = 0x3B and the word 0x143103B. The record check keeps zero factors out, which
    // would turn the product term into -1.
    write(d, 0x14, f1 << 10 | f2 << 16 | f3 << 22 | ((f1 * f2 * f3 - 1) & 0x3FF));
    // Three seven-bit values, one per pass, at bits 0, 8 and 16.
    write(d, 0x00, (r[R::kPasses] & 0x7Fu) | (r[R::kPasses + 1] & 0x7Fu) << 8 | (r[R::kPasses + 2] & 0x7Fu) << 16);
    // The count is limited to kMaxCoefficients when a record is written, which keeps this loop
    // inside the record.
    for (uint32_t j = 0; j < n; ++j) write(d, 0x800 + 4 * j, le32(R::kCoefficients + 4 * j));
  }
}

// Counts low-power users and does the hardware work for the first one; later users return at once.
// A failure undoes the count, so each successful call needs one _powerDown.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_powerUp(bool* pending) {
  *pending = false;
  // The count goes up before the clock update, because _updatePDMClockConfig looks for a count
  // above 0.
  if (mLowPowerEnableCount++ > 0) return kSuccess;
  const FourCCText own = FourCCString(getIdentifier());
  const char* name = own.text;
  uint32_t st = kSuccess;
  if (mHighPowerOn != 0 && mHighPowerConfig.pdmFrequency != le32(R::kFrequency)) {
    st = kBusy;
    LUMBRE_COND_FAIL(kFile, "!(mHighPowerConfig->pdmFrequency != mLowPowerConfig->pdmFrequency)", st);
  }
  if (st == kSuccess) {
    if (mQuiet == 0) LUMBRE_log(kFile, __LINE__, "[Info] PDMDevice<'%s'> enable low power clocks", name);
    st = _updatePDMClockConfig();
  }
  // The clock runs before the controller is programmed, then come the decimators and the FIFO.
  // With mQuiet set the clock is the whole of the work.
  if (st == kSuccess && mQuiet == 0) {
    st = _configurePowerup();
    if (st == kSuccess) programDecimators();
    if (st == kSuccess && (st = _configureFIFO()) != kSuccess) LUMBRE_EXP_FAIL(kFile, "_configureFIFO()", st);
  }
  // The count drops first, so the update falls back to the high-power clock or to off. The first
  // error is returned unless this fallback fails as well, in which case the later one is.
  if (st != kSuccess) {
    --mLowPowerEnableCount;
    if (mQuiet == 0) LUMBRE_log(kFile, __LINE__, "[Info] PDMDevice<'%s'> disable low power clocks", name);
    const uint32_t back = _updatePDMClockConfig();
    if (back != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, "_updatePDMClockConfig()", back);
      st = back;
    }
  }
  return st;
}

uint32_t VelmorLUMBREAudioPDM2BaseDevice::_configureFIFO() {
  nbrk_device* c = mNBRK_Dev.LUMBRE_PDMC_LPD;
  // Places the negated mode in bits 11 and 12: mode 1 gives 0x1800, mode 2 gives 0x1000, mode 3
  // gives 0x0800, and mode 0 gives 0.
  write(c, 0x08, static_cast<uint32_t>(-2048 * static_cast<int32_t>(le32(R::kFifoMode))) & 0x1800);
  uint32_t high, low;
  if (mLowPowerConfig[R::kUseThresholds] == 1) {
    high = Get16(mLowPowerConfig + R::kHighThreshold);
    low = Get16(mLowPowerConfig + R::kLowThreshold) & 0x1FF;
  } else {
    // Without thresholds in the record the high mark is nine tenths of the depth the hardware
    // reports and the low mark is 4. A depth of 64 gives 57 and the word 0x390004.
    const uint32_t depth = (read(c, 0x04) >> 16) & 0x3FF;
    high = depth * 9 / 10;
    low = 4;
  }
  write(c, 0x84, (high & 0x1FF) << 16 | low);
  write(c, 0x20, 56);
  write(c, 0x0C, 2);
  write(c, 0x80, 34);
  return kSuccess;
}

// The counterpart of _powerUp. It refuses while audio is started, so _stopAudio has to come first,
// and the last user does the teardown.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_powerDown(bool* pending) {
  *pending = false;
  if (mStartAudioCount > 0) {
    LUMBRE_COND_FAIL(kFile, "!(mStartAudioCount > 0)", kBadArgument);
    return kBadArgument;
  }
  if (mLowPowerEnableCount < 1) {
    LUMBRE_COND_FAIL(kFile, "!(mLowPowerEnableCount < 1)", kBadArgument);
    return kBadArgument;
  }
  if (--mLowPowerEnableCount > 0) return kSuccess;
  if (mQuiet == 0)
    LUMBRE_log(kFile, __LINE__, "PDMDevice<'%s'> disable low power clocks", FourCCString(getIdentifier()).text);
  // With high power on, the clock keeps running or moves to the high-power setting; otherwise it
  // goes off.
  _updatePDMClockConfig();
  if (mQuiet == 0) {
    // The value 2 in the low bits is the same stop setting that _startDecimators(false) uses.
    write(mNBRK_Dev.LUMBRE_PDMC_LPD, 0x10, 2);
    write(mNBRK_Dev.LUMBRE_PDMC_LPD, 0x14, 0);
    const uint32_t st = _configurePDMC(false);
    if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "_configurePDMC(false)", st);
    // Clears the sense clock word that _configurePowerup wrote, and waits for the change to be
    // taken.
    write(mNBRK_Dev.PMGRCLKGEN_AON, 0x4002C, 0);
    waitForClear(mNBRK_Dev.PMGRCLKGEN_AON->base, 0x4002C, 1u << 30);
  }
  return kSuccess;
}

// Needs a powered device. The first start prepares the shim, starts the decimators and works out
// how many frames to drop; further starts are just counted.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_startAudio(bool* pending) {
  *pending = false;
  if (mLowPowerEnableCount < 1) {
    LUMBRE_COND_FAIL(kFile, "!(mLowPowerEnableCount < 1)", kBadArgument);
    return kBadArgument;
  }
  if (mStartAudioCount > 0) {
    ++mStartAudioCount;
    return kSuccess;
  }
  nbrk_device* shim = mNBRK_Dev.LPD_RX_SHIM;
  // The first start initialises the shim and later ones reset it. Both leave it stopped, so the
  // enable below is needed either way.
  if (mShimInited == 0) {
    if (NBRK_dev_control(shim, NBRK_DEV_INIT, reinterpret_cast<uint64_t>(mNBRK_Dev.SHIM), nullptr) != NBRK_ST_OK) {
      LUMBRE_EXP_FAIL(kFile, "NBRK_dev_control(mNBRK_Dev.LPD_RX_SHIM, NBRK_DEV_INIT, (uintptr_t)mNBRK_Dev.SHIM, 0)",
                      kInternal);
      return kInternal;
    }
    mShimInited = 1;
  } else if (NBRK_dev_control(shim, NBRK_DEV_RESET, 0, nullptr) != NBRK_ST_OK) {
    LUMBRE_EXP_FAIL(kFile, "NBRK_dev_control(mNBRK_Dev.LPD_RX_SHIM, NBRK_DEV_RESET, 0, 0)", kInternal);
    return kInternal;
  }
  if (NBRK_dev_control(shim, NBRK_SHIM_ENABLE, 0, nullptr) != NBRK_ST_OK) {
    LUMBRE_EXP_FAIL(kFile,
                    "NBRK_dev_control(mNBRK_Dev.LPD_RX_SHIM, NBRK_SHIM_ENABLE, (uintptr_t)&mIES._fleh_action, "
                    "(uintptr_t)&mIES)",
                    kInternal);
    return kInternal;
  }
  // The shim is enabled before the decimators run, so it is ready for their first samples.
  _startDecimators(true);
  // The microphones settle for the longest of the record's times after
  // their clock starts: frames before that are dropped.
  uint64_t settle_us = 0;
  const uint32_t k = le32(R::kSettlingCount);
  for (uint32_t i = 0; i < k && i < R::kMaxSettling; ++i) {
    // The record's times are turned from milliseconds into microseconds, the unit of the clock's
    // timestamps.
    const uint64_t s = uint64_t{le32(R::kSettling + 4 * i)} * 1000;
    if (s > settle_us) settle_us = s;
  }
  const uint64_t now = KAVREN_get_current_timestamp();
  // A start time that is not in the past counts as no time elapsed, which avoids an unsigned wrap.
  const uint64_t elapsed = now > mClockStartTime ? now - mClockStartTime : 0;
  const uint64_t rate = mDownstreamFormat.rate;
  // With 30 ms to settle, a clock started 10 ms ago and a rate of 16000, 20,000 us remain and 320
  // frames are dropped. A clock that has already run long enough costs nothing.
  mFramesToDiscard = elapsed < settle_us ? static_cast<uint32_t>((settle_us - elapsed) * rate / 1000000) : 0;
  // Counted at the end, so a failed shim operation leaves the device not started.
  ++mStartAudioCount;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioPDM2BaseDevice::_startDecimators(bool on) {
  nbrk_device* c = mNBRK_Dev.LUMBRE_PDMC_LPD;
  if (on) {
    for (uint32_t i = 0; i < mNBRK_Dev.decimatorCount; ++i) {
      // Writes 1 and then 0 to pulse the bit, so the decimators begin from a fresh state on each
      // start.
      write(mNBRK_Dev.decimators[i], 0x04, 1);
      write(mNBRK_Dev.decimators[i], 0x04, 0);
    }
    // Replaces the two run bits and keeps the rest, among them the decimator enables that
    // _configurePowerup set.
    write(c, 0x10, (read(c, 0x10) & ~3u) | 1);
    bool running = false;
    // The wait is bounded at 100 reads. A controller that does not report running is logged and
    // the start goes on.
    for (int i = 0; i < 100 && !running; ++i) running = (read(c, 0x18) & (1u << 28)) != 0;
    if (!running) LUMBRE_log(kFile, __LINE__, "Error: PDMC not running\n");
  } else {
    write(c, 0x10, (read(c, 0x10) & ~3u) | 2);
  }
  return kSuccess;
}

// Ends audio for the last user: it collects the decimators' error bits first, then disables the
// shim and stops the decimators.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_stopAudio(bool* pending) {
  *pending = false;
  if (mStartAudioCount < 1) {
    LUMBRE_COND_FAIL(kFile, "!(mStartAudioCount < 1)", kBadArgument);
    return kBadArgument;
  }
  if (mLowPowerEnableCount < 1) {
    LUMBRE_COND_FAIL(kFile, "!(mLowPowerEnableCount < 1)", kBadArgument);
    return kBadArgument;
  }
  if (--mStartAudioCount > 0) return kSuccess;
  // Errors accumulate over sessions: an earlier 0x01 and a new 0x10 leave 0x11 in the property.
  uint32_t errors = value(Q::kDecimatorErrors);
  for (uint32_t i = 0; i < mNBRK_Dev.decimatorCount; ++i) {
    const uint32_t s = read(mNBRK_Dev.decimators[i], 0x0C);
    if ((s & 0xFF) == 0) continue;
    const auto b = [s](int bit) { return int((s >> bit) & 1); };
    LUMBRE_log(kFile, __LINE__, "Decimator[%d] saturation: pass1 %d pass2 %d pass3 %d", int(i), b(6), b(7), b(8));
    LUMBRE_log(kFile, __LINE__, "Decimator[%d] overflow:   fifo1 %d fifo2 %d fifo3 %d", int(i), b(0), b(2), b(4));
    LUMBRE_log(kFile, __LINE__, "Decimator[%d] underflow:  fifo1 %d fifo2 %d fifo3 %d", int(i), b(1), b(3), b(5));
    errors |= s & 0xFF;
  }
  setValue(Q::kDecimatorErrors, errors);
  // A failure here is logged and the decimators are stopped regardless.
  if (NBRK_dev_control(mNBRK_Dev.LPD_RX_SHIM, NBRK_SHIM_DISABLE, 0, nullptr) != NBRK_ST_OK)
    LUMBRE_EXP_FAIL(kFile, "NBRK_dev_control(mNBRK_Dev.LPD_RX_SHIM, NBRK_SHIM_DISABLE, NULL, NULL)", kInternal);
  _startDecimators(false);
  return kSuccess;
}

// Reports the whole frames waiting after the settling frames have been removed, so calling it also
// consumes data while mFramesToDiscard is above 0.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_inputFramesAvailable(uint32_t* frames, bool*) {
  *frames = 0;
  uint64_t bytes = 0;
  if (NBRK_dev_control(mNBRK_Dev.LPD_RX_SHIM, NBRK_SHIM_GET_FIFO_LEVEL, reinterpret_cast<uint64_t>(&bytes), nullptr) !=
      NBRK_ST_OK) {
    LUMBRE_EXP_FAIL(kFile,
                    "NBRK_dev_control(mNBRK_Dev.LPD_RX_SHIM, NBRK_SHIM_GET_FIFO_LEVEL, (uintptr_t)&byteCount, 0)",
                    kInternal);
    return kInternal;
  }
  const uint32_t fb = frameBytes();
  // A partial frame is not counted: 70 bytes of 8-byte frames make 8, and 6 bytes wait for the
  // rest. A frame size of 0 gives no frames instead of a division by zero.
  uint32_t n = fb != 0 ? static_cast<uint32_t>(bytes / fb) : 0;
  // The settling frames are read and dropped, at most 256 bytes a transfer.
  while (mFramesToDiscard > 0 && n > 0 && fb != 0 && fb <= 256) {
    uint8_t sink[256];
    // With 8-byte frames one transfer takes up to 32, reduced to what is still to be dropped and
    // to what is waiting.
    uint32_t take = 256 / fb;
    if (take > mFramesToDiscard) take = mFramesToDiscard;
    if (take > n) take = n;
    uint64_t count = uint64_t{take} * fb;
    // An error or an empty transfer ends the loop, which would otherwise spin without progress.
    if (NBRK_dev_transfer(mNBRK_Dev.LPD_RX_SHIM, NBRK_XFER_DEV_TO_MEM, sink, &count) != NBRK_ST_OK || count == 0) break;
    const uint32_t got = static_cast<uint32_t>(count / fb);
    mFramesToDiscard -= got;
    n -= got;
  }
  *frames = n;
  return kSuccess;
}

// Reads frames while the node is in the running state and refuses in others. A short read gives an
// error, yet the bytes that came are already in the buffer and counted.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_readInputFrames(void* buffer, uint32_t frames, uint64_t* time,
                                                           uint64_t* position) {
  const uint32_t s = value(P::kState);
  if (s != AudioNodeStates::kRunning) {
    LUMBRE_log(kFile, __LINE__, "PDM2Base::_readInputFrames() unexpected state '%s', expected '%s'",
               FourCCString(s).text, "runn");
    return kInternal;
  }
  if (buffer == nullptr) return kBadArgument;
  const uint64_t want = uint64_t{frames} * frameBytes();
  uint64_t count = want;
  if (NBRK_dev_transfer(mNBRK_Dev.LPD_RX_SHIM, NBRK_XFER_DEV_TO_MEM, buffer, &count) != NBRK_ST_OK) {
    LUMBRE_EXP_FAIL(kFile, "NBRK_dev_transfer(mNBRK_Dev.LPD_RX_SHIM, NBRK_XFER_DEV_TO_MEM, inBuffer, &byteCount)",
                    kInternal);
    return kInternal;
  }
  setValue(P::kBytesIn, value(P::kBytesIn) + static_cast<uint32_t>(count));
  setValue(P::kTransferCount, value(P::kTransferCount) + 1);
  // The sample time moves by the frames asked for, even when fewer came, and it moves before the
  // short read is reported.
  advanceSampleTime(frames, time, position);
  if (count < want) {
    LUMBRE_log(kFile, __LINE__, "failed to read enough bytes from shim. Wanted: %d got: %d %s at %d\n", int(want),
               int(count), kFile, __LINE__);
    return 0xE00002E8;
  }
  return kSuccess;
}

// Sets the listed pins to their on or off function. An empty list does nothing, and init has made
// sure a GPIO device exists when there are entries.
uint32_t VelmorLUMBREAudioPDM2BaseDevice::_configurePDMGPIOs(bool on) {
  for (uint32_t i = 0; i < mGPIOCount; ++i)
    NBRK_gpio_configure(mNBRK_Dev.LUMBRE_GPIO, mGPIOConfig[i].pin, on ? mGPIOConfig[i].on : mGPIOConfig[i].off);
  return kSuccess;
}

// ---- Dreppa PDM device -----------------------------------------------------------------

VelmorLUMBREAudioDREPPAPDM2Device::VelmorLUMBREAudioDREPPAPDM2Device(
    uint32_t identifier, const uint8_t* low_power, const PdmHighPowerConfig& high_power, const PdmDevices& devices,
    uint32_t decimator_mask, const PdmGpioEntry* gpios, uint32_t gpio_count, const DREPPAPDM2DeviceClkConfig& clock,
    uint32_t index, VelmorLUMBREAudioNodeBase** downstream, uint32_t downstream_count)
    : VelmorLUMBREAudioPDM2BaseDevice(identifier, low_power, high_power, devices, decimator_mask, gpios, gpio_count,
                                      downstream, downstream_count),
      mDREPPAPDM2DeviceClkConfig(clock),
      mPDMIndex(index),
      mDownsteamDeviceCount(downstream_count) {}

// Checks the wiring before the base init touches hardware.
uint32_t VelmorLUMBREAudioDREPPAPDM2Device::init(AudioProvider* provider, RunLoop* loop) {
  if (mDownsteamDeviceCount > 0 && mUpsteamDeviceCount > 0) {
    LUMBRE_COND_FAIL(kFile, "mDownsteamDeviceCount > 0 && mUpsteamDeviceCount > 0", 1);
    return 1;
  }
  // Together with the check above this leaves room for one neighbour at most, either upstream or
  // downstream.
  if (mDownsteamDeviceCount > 1 || mUpsteamDeviceCount > 1) {
    LUMBRE_COND_FAIL(kFile, "mDownsteamDeviceCount > 1 || mUpsteamDeviceCount > 1", 1);
    return 1;
  }
  if (mPDMIndex > 1) {
    LUMBRE_COND_FAIL(kFile, "mPDMIndex > 1", 1);
    return 1;
  }
  return VelmorLUMBREAudioPDM2BaseDevice::init(provider, loop);
}

// Ties four transitions to the base operations: power up, start, stop and power down. Other
// transitions need no hardware work here and go straight to the base class, which is called after
// the device's own step has succeeded.
uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_performStateChange(uint32_t type, bool* pending) {
  *pending = false;
  uint32_t st = kSuccess;
  const char* text = nullptr;
  switch (type) {
    case kToPreWarm1:
      st = _powerUp(pending), text = "_powerUp(outPending)";
      break;
    case kToRunning:
      st = _startAudio(pending), text = "_startAudio(outPending)";
      break;
    case kDownToPowered:
      st = _stopAudio(pending), text = "_stopAudio(outPending)";
      break;
    case kDownToPreWarm0:
      st = _powerDown(pending), text = "_powerDown(outPending)";
      break;
    default:
      break;
  }
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, text, st);
    return st;
  }
  return AudioNode::_performStateChange(type, pending);
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::checkSource() {
  const uint32_t s = mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel;
  if (s > 1) {
    LUMBRE_COND_FAIL(kFile,
                     "!(((mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel != kDREPPAPDM2DeviceSrcClkPDM0) && "
                     "(mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel != kDREPPAPDM2DeviceSrcClkPDM1)))",
                     kBadArgument);
    return kBadArgument;
  }
  return kSuccess;
}

// Writes a clock register and waits on the same offset until the masked bit reads 0, so the next
// write in a sequence finds the previous change taken.
void VelmorLUMBREAudioDREPPAPDM2Device::clockWrite(uint64_t offset, uint32_t v, uint32_t poll_mask) {
  write(mNBRK_Dev.PMGRCLKGEN_AON, offset, v);
  waitForClear(mNBRK_Dev.PMGRCLKGEN_AON->base, offset, poll_mask);
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMRefPower(bool on) {
  const uint32_t sel = mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceRefClkSel;
  if (sel > 1) return kBadArgument;
  // Selector 1 names power device 81 and selector 0 device 80; state 2 is on and 0 is off. A
  // failure is logged and does not stop the clock sequence, and without a PMGR device the step is
  // skipped.
  if (mNBRK_Dev.PMGR != nullptr && NBRK_pmgr_set_ps(mNBRK_Dev.PMGR, sel == 1 ? 81 : 80, on ? 2 : 0) != NBRK_ST_OK)
    LUMBRE_log(kFile, __LINE__, "NBRK exp \"%s\" fail", "NBRK_pmgr_set_ps(NBRK_DEV_PMGR, refDevice, deviceState)");
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMRefClock(bool on, uint32_t) {
  const uint32_t sel = mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceRefClkSel;
  if (sel > 1) return kBadArgument;
  // The nibble lies at bits 24 to 27 and the enable at bit 31: with a nibble of 3, turning on
  // writes 0x83101000. The frequency argument plays no part.
  clockWrite(sel == 1 ? 0x40028 : 0x40024,
             uint32_t{on} << 31 | (mDREPPAPDM2DeviceClkConfig.refClockNibble & 0xF) << 24 | 0x101000, 1u << 30);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMInputClock(uint32_t input) {
  const bool pdm1 = mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel == 1;
  // Bit 24 selects the input: clockOn passes 1 for the fast clock and 0 for the slow one.
  clockWrite(pdm1 ? 0x40320 : 0x40314, (input & 1u) << 24, 1u << 30);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMClockDiv(bool on, uint64_t reference, uint32_t frequency) {
  const bool pdm1 = mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel == 1;
  const uint64_t d = on ? Divider(reference, frequency) : 0;
  if (on && (d == 0 || d > 0x3FF)) return kBadArgument;
  // The enable is bit 19 above the ten-bit divider, so a divider of 16 is written as 0x80010.
  // Turning off writes 0. This register signals a change in progress with bit 18, not bit 30.
  clockWrite(pdm1 ? 0x4031C : 0x40310, uint32_t{on} << 19 | static_cast<uint32_t>(d), 1u << 18);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMFinalClock(bool on, uint32_t divider) {
  const uint32_t flags = mDREPPAPDM2DeviceClkConfig.finalClockFlags;
  // No flags would mean no gate to open, which is refused as a configuration error.
  if (flags == 0) return kBadArgument;
  const struct {
    uint32_t flag;
    uint64_t offset;
  } gates[] = {{8, 0x40344}, {1, 0x40330}, {2, 0x4034C}, {4, 0x40350}, {0x10, 0x40338}};
  for (const auto& g : gates) {
    // One write per flag that is set: flags of 9 write 0x40344 and then 0x40330. With the divider
    // at 1, turning on writes 0x81000000.
    if ((flags & g.flag) != 0) clockWrite(g.offset, uint32_t{on} << 31 | (divider & 3u) << 24, 1u << 30);
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMSenseClock(bool on, uint32_t) {
  clockWrite(0x4002C, uint32_t{on} << 31 | (mDREPPAPDM2DeviceClkConfig.senseClockNibble & 0xF) << 24, 1u << 30);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMCClkEnable(bool on) {
  const bool pdm1 = mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel == 1;
  // The source is selected with the enable set in the first write, and the second write sets the
  // wanted state. Turning off with PDM1 writes 0x82000000 and then 0x02000000.
  clockWrite(0x4032C, pdm1 ? 0x82000000 : 0x80000000, 1u << 30);
  clockWrite(0x4032C, uint32_t{on} << 31 | (pdm1 ? 0x2000000u : 0u), 1u << 30);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMClkEnable(bool on) {
  nbrk_device* cfg = mNBRK_Dev.LUMBRE_AUDIO_CFG;
  // Changes bit 0 and keeps the register's other bits; bit 1 shows the change still in progress.
  write(cfg, 0x300, (read(cfg, 0x300) & ~1u) | uint32_t{on});
  waitForClear(cfg->base, 0x300, 1u << 1);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMC(bool on) {
  if (mNBRK_Dev.PMGR != nullptr && NBRK_pmgr_set_ps(mNBRK_Dev.PMGR, 29, on ? 2 : 0) != NBRK_ST_OK)
    LUMBRE_log(kFile, __LINE__, "NBRK exp \"%s\" fail",
               "NBRK_ST_OK == NBRK_pmgr_set_ps(NBRK_DEV_PMGR, (NBRK_pmgr_device)LUMBRE_PMGR_DEVICE_PDMC_LPD, "
               "deviceState)");
  // Holds the state that was asked for, even when the power call failed and was logged.
  mPDMCPowered = on ? 1 : 0;
  return kSuccess;
}

// Builds the clock from its root outward: pins, reference power, reference clock, input, divider,
// gates and then the controller's enables. The source selector is checked before anything is
// changed. Fast and slow clocks differ in the input selection alone.
uint32_t VelmorLUMBREAudioDREPPAPDM2Device::clockOn(bool fast, uint32_t frequency) {
  uint32_t st = checkSource();
  if (st != kSuccess) return st;
  _configurePDMGPIOs(true);
  if ((st = _configurePDMRefPower(true)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_configurePDMRefPower(true)", st);
    return st;
  }
  if ((st = _configurePDMRefClock(true, frequency)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_configurePDMRefClock(true, inFrequency)", st);
    return st;
  }
  _configurePDMInputClock(fast ? 1 : 0);
  if ((st = _configurePDMClockDiv(true, kPdmReferenceHz, frequency)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_configurePDMClockDiv(true, kReferenceHz, inFrequency)", st);
    return st;
  }
  if ((st = _configurePDMFinalClock(true, mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_configurePDMFinalClock(true, divider)", st);
    return st;
  }
  // With mQuiet set the controller and sense clocks are left alone, as they are in
  // _configurePDMClockOff.
  if (mQuiet == 0) {
    _configurePDMCClkEnable(true);
    _configurePDMClkEnable(true);
    _configurePDMSenseClock(true, frequency);
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMClockFast(uint32_t f) { return clockOn(true, f); }
uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMClockSlow(uint32_t f) { return clockOn(false, f); }

uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePDMClockOff(uint32_t frequency) {
  uint32_t st = checkSource();
  if (st != kSuccess) return st;
  _configurePDMGPIOs(false);
  if (mQuiet == 0) {
    // After the pins, the clocks go off in the reverse order of clockOn, consumers before their
    // source, with the reference power last.
    _configurePDMSenseClock(false, frequency);
    _configurePDMClkEnable(false);
    _configurePDMCClkEnable(false);
  }
  if ((st = _configurePDMFinalClock(false, mDREPPAPDM2DeviceClkConfig.DREPPAPDM2DeviceSrcClkSel)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_configurePDMFinalClock(false, divider)", st);
    return st;
  }
  _configurePDMClockDiv(false, kPdmReferenceHz, frequency);
  _configurePDMRefClock(false, frequency);
  _configurePDMRefPower(false);
  return kSuccess;
}

// Prepares the controller for the first low-power user, after the clock is running and before
// programDecimators writes coefficients. The power comes before the first access to the
// controller's registers.
uint32_t VelmorLUMBREAudioDREPPAPDM2Device::_configurePowerup() {
  clockWrite(0x4002C, 0x80000000 | (mDREPPAPDM2DeviceClkConfig.senseClockNibble & 0xF) << 24, 1u << 30);
  const uint32_t st = _configurePDMC(true);
  if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "_configurePDMC(true)", st);
  nbrk_device* c = mNBRK_Dev.LUMBRE_PDMC_LPD;
  write(c, 0x110, 1);
  // The controller's registers differ in their busy bit: bit 1 here and bit 0 at offset 0x24
  // below.
  waitForClear(c->base, 0x110, 1u << 1);
  write(mNBRK_Dev.LUMBRE_AUDIO_CFG, 0x304, mDREPPAPDM2DeviceClkConfig.audioCfgValue);
  write(c, 0x24, 1);
  waitForClear(c->base, 0x24, 1u << 0);
  // Starts from the stop value 2 and adds an enable at bit 4 + i for the masked decimators: mask
  // 0b0101 with four decimators gives 0x52. The decimators stay stopped until _startDecimators
  // changes the low two bits.
  uint32_t enables = 2;
  for (uint32_t i = 0; i < mNBRK_Dev.decimatorCount; ++i) {
    if ((mDecimatorMask & (1u << i)) != 0) enables |= 16u << i;
  }
  write(c, 0x10, enables);
  // The channel count goes in from bit 16 up, so two channels write 0x20000.
  write(c, 0x14, channels() << 16);
  return kSuccess;
}

// ---- The board's PDM device ------------------------------------------------------------

uint32_t FerolinDREPPAPDM2Device::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (data == nullptr) {
    LUMBRE_COND_FAIL(kFile, "!((inPropertyData == __null))", kUnsupported);
    return kUnsupported;
  }
  // The range depends on the order of the property numbers. An active peer is logged and the write
  // goes ahead.
  if (id >= P::kPreWarmed && id <= P::kEnable && mPeer != nullptr &&
      mPeer->getState() != AudioNodeStates::kReady)
    LUMBRE_log(kFile, __LINE__, "Enabling LP Mics while HP mics are active.");
  const uint32_t st = VelmorLUMBREAudioDREPPAPDM2Device::_setProperty(id, data, size);
  if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "super::_setProperty( inProperty, inPropertyData, inPropertySize )", st);
  return st;
}

// ---- The low-power clock source --------------------------------------------------------

uint32_t VelmorLUMBREAudioPDM2BaseDevice::lowPowerClockSource() const {
  // While the main processor is awake the crystal is used whatever the record says; the record's
  // source applies during sleep.
  return mAPAwake != 0 ? kClockXtal : le32(R::kSleepSource);
}

}  // namespace lumbre
