// The audio block's SoC components (soc.h).
#include "audio/soc.h"

#include <cstring>

#include "nimbra/interrupt.h"
#include "nimbra/services.h"
#include "soc/access.h"

namespace lumbre {

namespace {
constexpr const char* kFile = "VelmorLUMBREAudioSoCComponent";
// A bound on reads, not on time: the loop has no delay, so the wait lasts as long as 101 register
// reads take.
constexpr uint32_t kPollReads = 101;
}  // namespace

// Returns as soon as the masked bits read zero. A timeout is only logged, so callers go on in
// either case and cannot tell the two apart.
void waitForClear(uint64_t registers, uint64_t offset, uint32_t mask) {
  for (uint32_t i = 0; i < kPollReads; ++i) {
    if ((soc::Read32(registers + offset) & mask) == 0) return;
  }
  LUMBRE_log(kFile, __LINE__, "timeout waiting for value 0x%08X mask 0x%08X at 0x%016llX", 0u, mask,
             static_cast<unsigned long long>(registers + offset));
}

uint32_t VelmorLUMBREAudioSoCComponent::read(uint64_t offset) const { return soc::Read32(base() + offset); }

// Changes only the bits in mask and drops value bits outside it: old 0xFF, mask 0x0F and value
// 0x35 give 0xF5. The read and the write are separate accesses, so nothing else may change the
// register between them.
void VelmorLUMBREAudioSoCComponent::update(uint64_t offset, uint32_t mask, uint32_t value) {
  const uint32_t old = soc::Read32(base() + offset);
  soc::Write32(base() + offset, (old & ~mask) | (value & mask));
}

// ---- DMA shim -------------------------------------------------------------------

uint32_t VelmorLUMBREAudioDMAComponentShim::configure(const void*) {
  // The argument is not used; configuring the shim means initialising its device, and mConfigured
  // is set only once that succeeds.
  const nbrk_status_t st = NBRK_dev_control(mDevice, NBRK_DEV_CTRL_INIT, 0, nullptr);
  if (st != NBRK_ST_OK) {
    LUMBRE_log(kFile, __LINE__, "NBRK exp \"%s\" fail, %s(), ln %d, stat %#x",
               "NBRK_dev_control(mShimHandle, NBRK_DEV_INIT, 0, 0)", __func__, __LINE__, st);
    return kInternal;
  }
  mConfigured = 1;
  return kSuccess;
}

// Powers the shim's device up or down. mEnabled follows only after the driver agrees, so a failed
// call leaves the flag at its earlier value.
uint32_t VelmorLUMBREAudioDMAComponentShim::enable(bool on) {
  const nbrk_status_t st =
      NBRK_dev_control(mDevice, on ? NBRK_DEV_CTRL_POWER_UP : NBRK_DEV_CTRL_POWER_DOWN, 0, nullptr);
  if (st != NBRK_ST_OK) {
    LUMBRE_log(kFile, __LINE__, "NBRK exp \"%s\" fail, %s(), ln %d, stat %#x",
               "NBRK_dev_control(mShimHandle, on ? NBRK_DEV_WAKE : NBRK_DEV_IDLE, 0, 0)", __func__, __LINE__, st);
    return kInternal;
  }
  mEnabled = on ? 1 : 0;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDMAComponentShim::idle() { return enable(false); }

// ---- DMA FIFO -------------------------------------------------------------------

uint32_t VelmorLUMBREAudioDMAComponentFIFO::configure(const void* config) {
  // The config is read as a DMAFIFOConfig without any check of its type, so the caller must pass
  // exactly that.
  if (config == nullptr) return kBadArgument;
  const auto* c = static_cast<const DMAFIFOConfig*>(config);
  // Both sides share the register at offset 0. With mSide set, the selector takes bits 0 to 4 and
  // the mode bits 5 and 6; otherwise they take bits 8 to 12 and 13 and 14. For the latter,
  // selector 3 and mode 1 give 0x2300 under mask 0x7F00.
  const uint32_t sel_shift = mSide ? 0 : 8, mode_shift = mSide ? 5 : 13;
  update(0, 0x1Fu << sel_shift | 0x3u << mode_shift,
         uint32_t(c->selector & 0x1F) << sel_shift | uint32_t(c->mode & 0x3) << mode_shift);
  mConfigured = 1;
  return kSuccess;
}

// Only records the state; no register is written here.
uint32_t VelmorLUMBREAudioDMAComponentFIFO::enable(bool on) {
  mEnabled = on ? 1 : 0;
  return kSuccess;
}

// One register holds both levels, each seven bits wide: the side with mSide set at bit 0, the
// other at bit 16. The result therefore lies between 0 and 127.
uint32_t VelmorLUMBREAudioDMAComponentFIFO::getLevel() { return (read(8) >> (mSide ? 0 : 16)) & 0x7F; }

// Sets this side's request bit and waits for the hardware to drop it again. A wait that runs out
// shows up in the log, not in the result.
uint32_t VelmorLUMBREAudioDMAComponentFIFO::flush() {
  const uint32_t bit = mSide ? 1u : 2u;
  update(4, bit, bit);
  waitForClear(base(), 4, bit);
  return kSuccess;
}

// ---- DSP FIFO -------------------------------------------------------------------

uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::check() {
  if (mFIFONum > 13) {
    LUMBRE_COND_FAIL(kFile, "!(mFIFONum > 13)", kUnsupported);
    return kUnsupported;
  }
  return kSuccess;
}

// Kinds 0, 1, 2 sit at bits 0, 2, 1 on the clear side and 5, 3, 4 on the
// set side.
uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::kindBits(uint32_t kinds) const {
  static constexpr uint32_t kClear[3] = {1u << 0, 1u << 2, 1u << 1};
  static constexpr uint32_t kSet[3] = {1u << 5, 1u << 3, 1u << 4};
  uint32_t bits = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    if (kinds & (1u << k)) bits |= mSide ? kSet[k] : kClear[k];
  }
  return bits;
}

uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::configure(const void* config) {
  if (const uint32_t st = check()) return st;
  if (config == nullptr || mDevice == nullptr) return kBadArgument;
  const auto* c = static_cast<const DREPPAFIFOConfig*>(config);
  // The identifier runs from 1 to 64 but is stored less one to fit six bits: 1 becomes 0 and 64
  // becomes 0x3F.
  if (c->fifoIdentifier < 1 || c->fifoIdentifier > 64) return kBadArgument;
  // The two sides share one word per FIFO, with the mSide half starting at bit 16. Masking by
  // shift keeps the other side's settings.
  const uint32_t shift = mSide ? 16 : 0;
  update(0x348 + 4 * mFIFONum, 0x3Fu << shift, (c->fifoIdentifier - 1) << shift);
  mConfigured = 1;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::enable(bool on) {
  if (const uint32_t st = check()) return st;
  const uint32_t shift = mSide ? 16 : 0;
  const uint32_t bit = 1u << (6 + shift);
  // Switching on sets only the enable bit, bit 6 or 22, and keeps the identifier from configure.
  // Switching off also zeroes the identifier field, so configure has to run again before the next
  // enable, or the FIFO comes back with identifier 1.
  update(0x348 + 4 * mFIFONum, on ? bit : bit | 0x3Fu << shift, on ? bit : 0);
  mEnabled = on ? 1 : 0;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::enableInterrupts(bool on, uint32_t kinds) {
  if (const uint32_t st = check()) return st;
  const uint32_t bits = kindBits(kinds);
  update(0x26C + 4 * mFIFONum, bits, on ? bits : 0);
  update(0xF4, 1, on ? 1 : 0);
  if (on) {
    // The handler is attached before the interrupt line is enabled, so no interrupt arrives
    // without one. It receives this component as its context, which must stay alive until the
    // detach.
    NBRK_interrupt_attach(mInterrupt, &InterruptHandler, this);
    NBRK_interrupt_enable(mInterrupt);
  } else {
    NBRK_interrupt_detach(mInterrupt);
  }
  return kSuccess;
}

// Turns the register's bits back into kind numbers, the reverse of kindBits, looking at this
// side's bits only.
uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::getInterruptStatus(uint32_t* kinds) {
  if (const uint32_t st = check()) return st;
  const uint32_t word = read(0x238 + 4 * mFIFONum);
  *kinds = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    if (word & kindBits(1u << k)) *kinds |= 1u << k;
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::clearInterruptStatus(uint32_t kinds) {
  if (const uint32_t st = check()) return st;
  // A plain write of the bits to clear. Going through update would also write back whatever else
  // was pending in the word, the other side's bits among them.
  soc::Write32(base() + 0x238 + 4 * mFIFONum, kindBits(kinds));
  return kSuccess;
}

// Switching off needs no config and empties the callback. Switching on copies the structure, so
// the caller's may be temporary, but what its context points at must last as long as the
// registration.
uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::registerIntCallBack(bool on, const DREPPAFIFOCallback* config) {
  if (const uint32_t st = check()) return st;
  if (!on) {
    mCallback = {};
    return kSuccess;
  }
  if (config == nullptr || config->context == nullptr) {
    LUMBRE_COND_FAIL(kFile, "!(callBackConfig->context == 0)", kBadArgument);
    return kBadArgument;
  }
  if (config->callBackFunc == nullptr) {
    LUMBRE_COND_FAIL(kFile, "!(callBackConfig->callBackFunc == 0)", kBadArgument);
    return kBadArgument;
  }
  mCallback = *config;
  return kSuccess;
}

// Pending means raised, enabled and belonging to this side, so a kind that is raised but not
// enabled does not count.
uint32_t VelmorLUMBREAudioDREPPAFIFOComponent::isInterruptPending(bool* pending) {
  if (const uint32_t st = check()) return st;
  const uint32_t all = kindBits(7);
  *pending = (read(0x238 + 4 * mFIFONum) & read(0x26C + 4 * mFIFONum) & all) != 0;
  return kSuccess;
}

void VelmorLUMBREAudioDREPPAFIFOComponent::InterruptHandler(void* component) {
  // The context is the component given to NBRK_interrupt_attach in enableInterrupts.
  auto* c = static_cast<VelmorLUMBREAudioDREPPAFIFOComponent*>(component);
  uint32_t status = 0;
  if (c->getInterruptStatus(&status) != kSuccess) return;
  // The callback gets the kinds by value, never the address of this frame's word.
  const uint32_t kinds = status & c->mCallback.mask;
  // The callback runs even when its mask leaves no kind, so it must cope with 0.
  if (c->mCallback.callBackFunc != nullptr) c->mCallback.callBackFunc(c->mCallback.context, kinds);
  // Clears after the callback and for all three kinds, including those that mask held back.
  c->clearInterruptStatus(7);
}

// ---- Resource -------------------------------------------------------------------

uint32_t VelmorLUMBREAudioResource::relocate(uint64_t allocation_size, uint8_t* buffer) {
  if (isWriteAccessLocked()) {
    LUMBRE_COND_FAIL(kFile, "!(isWriteAccessLocked())", kLocked);
    return kLocked;
  }
  mAllocationSize = allocation_size;
  mBuffer = buffer;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioResource::updateWithResource(uint64_t size, const void* data, uint32_t) {
  if (isWriteAccessLocked()) {
    LUMBRE_COND_FAIL(kFile, "!(isWriteAccessLocked())", kLocked);
    LUMBRE_log(kFile, __LINE__, "AssertMacros: (%s) %s", "!(isWriteAccessLocked())", "updateWithResource");
    return kSuccess;
  }
  mKind = kFirmwareData;
  if (data == nullptr || size == 0) return kBadArgument;
  if (size > mAllocationSize || mBuffer == nullptr) {
    LUMBRE_COND_FAIL(kFile, "getMemoryAllocationSize() >= inResourceDataSize", kBadArgument);
    return kBadArgument;
  }
  // The data may already sit in the resource's own buffer. Copying it onto itself would be an
  // overlapping memcpy, so that case skips straight to the checksum.
  if (data != mBuffer) std::memcpy(mBuffer, data, size);
  mDataSize = size;
  uint32_t x = 0;
  // XORs whole 32-bit words and leaves out a tail of one to three bytes: with size 10, bytes 0 to
  // 7 count and the last two do not. Words 0x0F and 0xF0 alone give 0xFF.
  for (uint64_t i = 0; i + 4 <= size; i += 4) {
    uint32_t w;
    std::memcpy(&w, mBuffer + i, 4);
    x ^= w;
  }
  mChecksum = x;
  return kSuccess;
}

// ---- Power manager ----------------------------------------------------------------

uint32_t VelmorLUMBREAudioPMGR::enablePS(bool on) {
  const nbrk_status_t st = NBRK_pmgr_set_ps(mDevice, mRegHandle, on ? mDeviceOnState : mDeviceOffState);
  if (st != NBRK_ST_OK) {
    LUMBRE_log(kFile, __LINE__, "NBRK exp \"%s\" fail, %s(), ln %d, stat %#x",
               "NBRK_pmgr_set_ps(mRegHandle, (NBRK_pmgr_device)deviceHandle, (inEnable) ? mDeviceOnState : "
               "mDeviceOffState)",
               __func__, __LINE__, st);
    return kInternal;
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioPMGR::reset(bool assert) {
  return NBRK_pmgr_reset(mDevice, mRegHandle, assert) == NBRK_ST_OK ? kSuccess : kInternal;
}

// Counts its users, so only the first enable and the last disable reach the hardware: after two
// enables and one disable the count is 1 and the device stays on. A disable at zero is refused.
uint32_t VelmorLUMBREAudioPMGR::enable(bool on) {
  if (!on && mRefCount == 0) {
    LUMBRE_COND_FAIL(kFile, "!((!inEnable) && (mRefCount == 0))", kInternal);
    return kInternal;
  }
  if ((!on && mRefCount > 1) || (on && mRefCount > 0)) {
    mRefCount += on ? 1 : -1;
    return kSuccess;
  }
  uint32_t st;
  if (!on) {
    // Off runs in the reverse order of on: the device goes down before the domain it sits in, and
    // the domain comes up before the device. The domain is itself a counted instance, so others
    // using it keep it powered.
    if ((st = enablePS(false)) != kSuccess) return st;
    if (mPowerDomainDevice != 0 && (st = PMGR::enable(mPowerDomainDevice, false)) != kSuccess) return st;
  } else {
    if (mPowerDomainDevice != 0 && (st = PMGR::enable(mPowerDomainDevice, true)) != kSuccess) return st;
    if ((st = enablePS(true)) != kSuccess) return st;
  }
  mEnabled = on ? 1 : 0;
  mRefCount += on ? 1 : -1;
  return kSuccess;
}

namespace {
VelmorLUMBREAudioPMGR g_pmgr_clk{AUD_PMGR_DEVICE_DREPPA_LUMBRE_CLK, &NBRK_AUD_PMGR_DEVICE};
VelmorLUMBREAudioPMGR g_pmgr_shim{AUD_PMGR_DEVICE_AUDIO_SHIM, &NBRK_AUD_PMGR_DEVICE};
VelmorLUMBREAudioPMGR g_pmgr_dreppa{AUD_PMGR_DEVICE_DREPPA, &NBRK_AUD_PMGR_DEVICE};
// Lookups by handle and resetAll both go through this list. An instance left out of it would be
// answered with kNotInList and would keep its state over a reset.
VelmorLUMBREAudioPMGR* const g_pmgrs[] = {&g_pmgr_clk, &g_pmgr_shim, &g_pmgr_dreppa};
}  // namespace

uint32_t PMGR::getInstance(VelmorLUMBREAudioPMGR** instance, uint32_t handle) {
  for (VelmorLUMBREAudioPMGR* p : g_pmgrs) {
    if (p->handle() == handle) {
      *instance = p;
      return kSuccess;
    }
  }
  LUMBRE_COND_FAIL(kFile, "deviceFound", kNotInList);
  return kNotInList;
}

uint32_t PMGR::enable(uint32_t handle, bool on) {
  VelmorLUMBREAudioPMGR* p = nullptr;
  uint32_t st = getInstance(&p, handle);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "getInstance(&instance, handle)", st);
    return st;
  }
  if ((st = p->enable(on)) != kSuccess) LUMBRE_EXP_FAIL(kFile, "instance->enable(inEnable)", st);
  return st;
}

void PMGR::resetAll() {
  for (VelmorLUMBREAudioPMGR* p : g_pmgrs) p->clear();
}

// ---- Clock generator ----------------------------------------------------------------

namespace {
PMGRClkGenSource g_xi0{FourCC("xi0 "), 24000000};
PMGRClkGenSource g_pllf{FourCC("pllf"), 288000000};
PMGRClkGenSource g_plla{FourCC("plla"), 48000000};
PMGRClkGenSource* const g_sources[] = {&g_xi0, &g_pllf, &g_plla};

// Select value, source and divider. The rows work out to 48, 288, 144, 96 and 24 MHz in order.
// None uses 'xi0 ', so setSource refuses that source even though its frequency is known.
const DividedSource kDreppaRows[] = {
    {0, FourCC("plla"), 1}, {1, FourCC("pllf"), 1}, {2, FourCC("pllf"), 2},
    {3, FourCC("pllf"), 3}, {4, FourCC("plla"), 2},
};
}  // namespace

nbrk_device PMGRCLKGEN_AON = {nullptr, 0x2'4C10'0000, 0x80000, 0};

namespace {
// The 5 is the number of rows in kDreppaRows and bounds the searches in getSource and setSource.
PMGRClkGenClock g_dreppa_clock{&PMGRCLKGEN_AON, kDreppaClockOffset, kDreppaRows, 5};
}

uint32_t PMGRClkGenSource::getSourceFrequency(uint32_t source, uint64_t* hz) {
  for (PMGRClkGenSource* s : g_sources) {
    if (s->id() != source) continue;
    const uint32_t st = s->getFrequency(hz);
    if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "instances[i]->getFrequency(freq)", st);
    return st;
  }
  LUMBRE_COND_FAIL(kFile, "sourceFound", kBadArgument);
  return kBadArgument;
}

// One clock is known, and it is found by its register offset. With any other offset *clock is left
// untouched, so callers should start it at null.
uint32_t PMGRClkGenClock::getInstance(PMGRClkGenClock** clock, uint32_t offset) {
  if (offset != kDreppaClockOffset) {
    LUMBRE_COND_FAIL(kFile, "clockFound", kBadArgument);
    return kBadArgument;
  }
  *clock = &g_dreppa_clock;
  return kSuccess;
}

// Keeps the bits outside mask, then waits for the busy bit to drop, so that one change has settled
// before the next begins.
void PMGRClkGenClock::write(uint32_t mask, uint32_t v) {
  const uint32_t old = soc::Read32(address());
  soc::Write32(address(), (old & ~mask) | (v & mask));
  waitForClear(mDevice->base, mOffset, kBusyBit);
}

uint32_t PMGRClkGenClock::enable(bool on) {
  if (!on && mEnableCount <= 0) {
    LUMBRE_COND_FAIL(kFile, "!((!inEnable) && (mEnableCount == 0))", kInternal);
    return kInternal;
  }
  if (!on && mEnableCount > 1) {
    --mEnableCount;
    mEnabled = 0;
    return kSuccess;
  }
  if (on && mEnableCount > 0) {
    ++mEnableCount;
    mEnabled = 1;
    return kSuccess;
  }
  // Reached only for the first enable and the last disable; the cases above just move the count
  // while other users remain.
  write(kEnableBit, on ? kEnableBit : 0);
  mEnabled = on ? 1 : 0;
  mEnableCount += on ? 1 : -1;
  return kSuccess;
}

uint32_t PMGRClkGenClock::setGate(bool on) {
  // The bit closes the gate, so its sense is reversed: on clears it and off sets it.
  write(kGateBit, on ? 0 : kGateBit);
  return kSuccess;
}

uint32_t PMGRClkGenClock::getSrcSelVal(uint32_t* v) {
  *v = (soc::Read32(address()) & kSelectMask) >> kSelectShift;
  return kSuccess;
}

uint32_t PMGRClkGenClock::setSrcSelVal(uint32_t v) {
  write(kSelectMask, (v & 0xF) << kSelectShift);
  return kSuccess;
}

// Works back from the register to a frequency. Select value 3 finds 'pllf' with divider 3, and 288
// MHz / 3 is 96 MHz. A select value without a row fails and leaves both outputs as they were.
uint32_t PMGRClkGenClock::getSource(uint32_t* source, uint64_t* hz) {
  uint32_t sel = 0;
  getSrcSelVal(&sel);
  for (uint32_t i = 0; i < mCount; ++i) {
    const DividedSource& r = mDividedSources[i];
    if (r.selectValue != sel) continue;
    uint64_t f = 0;
    const uint32_t st = PMGRClkGenSource::getSourceFrequency(r.source, &f);
    if (st != kSuccess) return st;
    *source = r.source;
    *hz = r.divider != 0 ? f / r.divider : 0;
    return kSuccess;
  }
  LUMBRE_COND_FAIL(kFile, "sourceFound", kBadArgument);
  return kBadArgument;
}

// Picks the row whose divider comes nearest to hz, so the clock may end up at a different rate
// from the one asked for; getSource tells the real one.
uint32_t PMGRClkGenClock::setSource(uint32_t source, uint64_t hz) {
  uint64_t sourecFreq = 0;
  uint32_t st = PMGRClkGenSource::getSourceFrequency(source, &sourecFreq);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "PMGRClkGenSource::getSourceFrequency(sourceID, &sourecFreq)", st);
    return st;
  }
  if (hz == 0) {
    // No divider gives no clock at all.
    LUMBRE_COND_FAIL(kFile, "!(inFreq == 0)", kBadArgument);
    return kBadArgument;
  }
  const float ratio = static_cast<float>(sourecFreq) / static_cast<float>(hz);
  // Adding 0.5 before the cut rounds to the nearest whole divider. From 'pllf' at 288 MHz, a wish
  // for 100 MHz gives 2.88, so 3 and in fact 96 MHz; 600 MHz gives 0.48, so 0, which is refused.
  const auto desiredDiv = static_cast<uint32_t>(static_cast<double>(ratio) + 0.5);
  if (desiredDiv == 0) {
    LUMBRE_COND_FAIL(kFile, "!(desiredDiv == 0)", kBadArgument);
    return kBadArgument;
  }
  const DividedSource* row = nullptr;
  for (uint32_t i = 0; i < mCount && row == nullptr; ++i) {
    // Source and divider must both match. 'plla' has rows for 1 and 2 only, so a divider of 3 from
    // it fails.
    if (mDividedSources[i].source == source && mDividedSources[i].divider == desiredDiv) row = &mDividedSources[i];
  }
  if (row == nullptr) {
    LUMBRE_COND_FAIL(kFile, "rowFound", kBadArgument);
    return kBadArgument;
  }
  uint32_t sel = 0;
  getSrcSelVal(&sel);
  // A running clock is not switched to another row. Asking again for the row already selected
  // passes and writes the same value.
  if (mEnabled && sel != row->selectValue) {
    LUMBRE_log(kFile, __LINE__,
               "PMGRClkGenClock<%d>::setSource(%s, %lld): clock already running with different settings",
               int(mOffset), FourCCString(source).text, static_cast<long long>(hz));
    return kBusy;
  }
  st = setSrcSelVal(row->selectValue);
  return st;
}

}  // namespace lumbre
