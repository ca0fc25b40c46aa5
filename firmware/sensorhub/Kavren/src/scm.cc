// The register-sequence engine's driver and the drivers' side (scm.h).
#include "Kavren/scm.h"

#include <cstdio>
#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/i2c.h"
#include "Kavren/scm_buses.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/crashlog.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "nimbra/timebase.h"
#include "soc/access.h"

// Runs command lists on a register-sequence engine and offers bus register access on top of it.
// ScmDevice owns the engine's registers, channels, power and interrupts. SPISCMController turns
// operations into command words, hands the buffers to a channel, waits for the run or schedules
// it, and decodes the answer entries; I2CSCMController supplies the word format for I2C.
// SCMBusClient holds two records, one for single transfers and one for periodic sampling. A
// channel has to be configured, then given its command list, response ring and callback, before it
// is enabled and started.
#define SCM_FILE "SCMController"
#define SPI_FILE "SPISCMController"

namespace {
// Offsets from the engine's base. The next group is relative to a channel's own base, so its
// kControl and this kGlobal share the value 0 yet name different registers.
constexpr uint64_t kGlobal = 0x00, kPolarity = 0x04, kConfig = 0x08, kErrorLow = 0x0C, kErrorHigh = 0x10,
                   kType0 = 0x14, kType1 = 0x18, kLatched = 0x20;
constexpr uint64_t kControl = 0x00, kSelectMask = 0x04, kSelectTiming = 0x08, kSelector = 0x0C, kOptions = 0x10,
                   kTimer = 0x1C, kParams = 0x20, kCommand = 0x28, kCount = 0x30, kRing = 0x34, kEntry = 0x3C,
                   kWrite = 0x40, kRead = 0x48, kRingSize = 0x50;
// Bits of a channel's control word, except kReset, which goes into the count and entry registers
// just above their 20-bit sizes. kEnable also serves as the enable bit of the global word.
constexpr uint32_t kEnable = 1u << 0, kStopped = 1u << 1, kStart = 1u << 4, kIrq0 = 1u << 6, kIrq1 = 1u << 8,
                   kOverflow = 1u << 10, kFull = 1u << 11, kReset = 1u << 20;
// Bounds the polling loops by number of register reads, not by time.
constexpr uint32_t kSpinLimit = 100000;

// Copies instead of casting, because a configuration is a byte array with no promise of alignment.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

namespace {
uint64_t (*g_dma)(const void*) = nullptr;
}  // namespace

void KAVREN_set_dma_translation(uint64_t (*translate)(const void* p)) { g_dma = translate; }

// An installed translation takes precedence over the memory map. An address the map cannot resolve
// is returned unchanged.
uint64_t KAVREN_dma_physical(const void* p) {
  if (g_dma != nullptr) return g_dma(p);
  uint64_t physical = 0;
  const uint64_t v = reinterpret_cast<uintptr_t>(p);
  return NBRK_vm_virt_to_phys(v, &physical) == NBRK_ST_OK ? physical : v;
}

// Turns engine codes into the host's. A code without a case of its own becomes the general error
// if it counts as a failure, otherwise success.
uint32_t KAVREN_scm_host_status(uint32_t status) {
  switch (status) {
    case 0x80000001: return KAVREN_BAD_ARGUMENT;
    case 0x80000002: return 0xE00002D0;
    case 0x80000006: return KAVREN_BUSY;
    case 0x80000007: return KAVREN_NOT_READY;
    case 0x8000000A: return 0xE00002E9;
    case 0x8000000B: return KAVREN_UNSUPPORTED;
    case 0x8000000C: return KAVREN_NOT_FOUND;
    case 0x8000000E: return 0xE00002E8;
    case 0x8000000F: return 0xE00002D6;
    case 0x80000011: return KAVREN_ABORTED;
    default: return KAVREN_scm_failed(status) ? KAVREN_ERROR : KAVREN_OK;
  }
}

// ---- The engine ----------------------------------------------------------------------------

uint32_t ScmDevice::reg(uint64_t offset) const { return soc::Read32(desc_.base + offset); }
void ScmDevice::setReg(uint64_t offset, uint32_t value) const { soc::Write32(desc_.base + offset, value); }

uint32_t ScmDevice::init(const kavren_scm_desc* desc) {
  if (desc == nullptr || desc->channels == 0 || desc->channels > KAVREN_SCM_CHANNELS) return KAVREN_SCM_BAD_ARGUMENT;
  // The descriptor is copied, so the caller's structure may go. What it points to, such as the
  // companion and the name, is still used later.
  desc_ = *desc;
  if (desc_.timeout_us == 0) desc_.timeout_us = 10000;
  if (desc_.clock_hz == 0) desc_.clock_hz = 24000000;
  timeout_ticks_ = desc_.timeout_us;
  for (Channel& c : channels_) c = Channel{};
  NBRK_lock_init(&lock_);
  configured_ = 0;
  // Stays set until the control call at the end clears it, so a channel cannot be claimed half way
  // through the setup.
  unavailable_ = true;
  // The configuration word found now is the one written back at each later power-up.
  saved_config_ = reg(kConfig);
  // The handlers are attached before the interrupts are enabled, so an early one finds its
  // handler.
  NBRK_interrupt_attach(desc_.error_interrupt, &ScmDevice::Error, this);
  NBRK_interrupt_attach(desc_.type1_interrupt, &ScmDevice::Type1, this);
  NBRK_interrupt_attach(desc_.type0_interrupt, &ScmDevice::Type0, this);
  NBRK_interrupt_enable(desc_.error_interrupt);
  NBRK_interrupt_enable(desc_.type1_interrupt);
  NBRK_interrupt_enable(desc_.type0_interrupt);
  // An on-demand engine stays off here; the first channel configured powers it.
  if (desc_.on_demand) powered_ = false;
  return control(5, 0, nullptr);
}

// The companion comes up before the engine's registers are written, and the enable bit is set only
// after the configuration is back and the recovery hook is in place.
void ScmDevice::powerUp() {
  if (desc_.companion != nullptr) desc_.companion->control(5, 0, 0);
  setReg(kConfig, saved_config_);
  control(3, 1, nullptr);  // halt and release
  // In I2C mode the companion calls the recovery when the bus fails a run.
  if (desc_.mode == 1 && desc_.companion != nullptr)
    desc_.companion->control(21, uintptr_t(&ScmDevice::Recover), uintptr_t(this));
  setReg(kGlobal, reg(kGlobal) | kEnable);
  powered_ = true;
}

// The reverse of powerUp: the engine is disabled and given a bounded time to settle before the
// companion goes down.
void ScmDevice::powerDown() {
  setReg(kGlobal, reg(kGlobal) & ~kEnable);
  for (uint32_t i = 0; i < kSpinLimit && (reg(kGlobal) & (1u << 4)) == 0; ++i) {
  }
  if (desc_.companion != nullptr) desc_.companion->control(4, 0, 0);
  powered_ = false;
}

uint32_t ScmDevice::control(uint32_t operation, uint64_t argument, uint64_t* result) {
  switch (operation) {
    case 2:
      return 0;
    case 3: {
      // Halt, then release with the saved word; without bit 0 of the
      // argument the companion is reset before the word comes back.
      const uint32_t saved = reg(kGlobal);
      // The enable bit stays clear in both of these writes while bit 8 goes up and down. Only the
      // last write brings the saved word back, with the enable bit as it was.
      setReg(kGlobal, (saved | (1u << 8)) & ~kEnable);
      setReg(kGlobal, saved & ~((1u << 8) | kEnable));
      if ((argument & 1) == 0 && desc_.companion != nullptr) desc_.companion->control(3, 0, 0);
      setReg(kGlobal, saved);
      return 0;
    }
    case 4: {
      KavrenLocked hold(&lock_);
      // Channels still configured keep the engine awake and powered.
      if (configured_ != 0) return KAVREN_SCM_NOT_READY;
      unavailable_ = true;
      // An on-demand engine needs nothing here, because the release of its last channel has
      // already powered it down.
      if (!desc_.on_demand && powered_) powerDown();
      return 0;
    }
    case 5: {
      KavrenLocked hold(&lock_);
      unavailable_ = false;
      if (!desc_.on_demand && !powered_) powerUp();
      return 0;
    }
    case 20:
      // The argument carries a pointer to a configuration, which must be of the full fixed size
      // since no length comes with it.
      return configureChannel(reinterpret_cast<const uint8_t*>(argument), KAVREN_SCM_CONFIG_SIZE);
    case 21:
      if (argument != 0) {
        setReg(kGlobal, reg(kGlobal) | kEnable);
      } else {
        // Disabling waits for bit 4 of the global word, up to the spin limit, and reports success
        // either way.
        setReg(kGlobal, reg(kGlobal) & ~kEnable);
        for (uint32_t i = 0; i < kSpinLimit && (reg(kGlobal) & (1u << 4)) == 0; ++i) {
        }
      }
      return 0;
    case 22:
      // A nonzero argument clears the pause bits and zero sets them. recover uses the same two
      // bits around its reset.
      setReg(kGlobal, argument != 0 ? reg(kGlobal) & ~0x11000000u : reg(kGlobal) | 0x11000000u);
      return 0;
    // The sizes in bytes of the global block and of one channel's block, the same lengths
    // crashSection copies.
    case 23:
    case 24:
      if (result == nullptr) return KAVREN_SCM_BAD_ARGUMENT;
      *result = operation == 23 ? 48 : 112;
      return 0;
    default:
      return KAVREN_SCM_UNKNOWN_OPERATION;
  }
}

// Checks the whole configuration first, then claims the channel, then writes registers, so a
// refused configuration leaves the hardware as it was. The 16-bit field at offset 10 selects a
// lighter form that rewrites only the selector and options of a channel already set up.
uint32_t ScmDevice::configureChannel(const uint8_t* cfg, uint64_t length) {
  if (cfg == nullptr || length < KAVREN_SCM_CONFIG_SIZE) return KAVREN_SCM_BAD_ARGUMENT;
  const uint32_t ch = U32(cfg);
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  // Zero descriptors are taken as one.
  uint32_t descriptors = U32(cfg + 24);
  if (descriptors == 0) descriptors = 1;
  if (descriptors > 2) return KAVREN_SCM_BAD_ARGUMENT;
  for (uint32_t d = 0; d < descriptors; ++d) {
    // A select line must be below 16, because the polarity word uses bit line and bit line + 16
    // for it.
    if (U32(cfg + 32 + 24 * d + 8) >= 16) return KAVREN_SCM_BAD_ARGUMENT;
  }
  const uint32_t gap = U32(cfg + 20);
  // The gap goes into an 8-bit field of the options word.
  if (gap > 255) return KAVREN_SCM_BAD_ARGUMENT;
  // The SPI parameter flags, checked before anything is written.
  uint32_t flags = 0;
  const bool spi = desc_.mode != 1;
  if (spi) {
    switch (U32(cfg + 80)) {
      case 0: flags = 0x40000; break;
      case 1: {
        const uint32_t m = U32(cfg + 84);
        if (m != 1 && m != 4 && m != 8) return KAVREN_SCM_BAD_ARGUMENT;
        flags = (m << 17) | 0x1FA0;
        break;
      }
      case 2: flags = 0x40040; break;
      default: return KAVREN_SCM_BAD_ARGUMENT;
    }
    // A width of 8 bits is the one with no flag set; 16 and 32 have a flag each.
    switch (U32(cfg + 104)) {
      case 8: break;
      case 16: flags |= 0x8000; break;
      case 32: flags |= 0x10000; break;
      default: return KAVREN_SCM_BAD_ARGUMENT;
    }
    if (U32(cfg + 96) > 1 || U32(cfg + 100) > 1 || U32(cfg + 88) > 1) return KAVREN_SCM_BAD_ARGUMENT;
  }
  Channel& c = channels_[ch];
  const bool keep = (uint16_t(cfg[10]) | uint16_t(cfg[11]) << 8) != 0;
  if (!keep) {
    KavrenLocked hold(&lock_);
    // Flag 2 marks a channel that has been counted, so configuring it again does not raise the
    // count and one release balances it.
    if ((c.flags & 2) == 0) {
      if (unavailable_) return KAVREN_SCM_NOT_READY;
      // Must come before the register writes below, since an on-demand engine has no power until
      // its first channel. The lock keeps two first channels from both powering it.
      if (desc_.on_demand && configured_ == 0) powerUp();
      ++configured_;
      c.flags |= 2;
    }
  }
  const uint64_t base = channelBase(ch);
  if (!keep) {
    // Writes the whole control word, so enable, interrupt and repeat bits from an earlier use are
    // cleared as well.
    setReg(base + kControl, kOverflow);
    if (spi) {
      if (U32(cfg + 88) == 0) flags |= 0x4000;
      if (U32(cfg + 96) != 0) flags |= 0x4;
      if (U32(cfg + 100) != 0) flags |= 0x2;
      if (cfg[108] == 0) flags |= 0x2000;
      if (cfg[109] != 0) flags |= 0x80000;
      if (cfg[110] != 0) flags |= 0x1;
      const uint32_t source = desc_.clock_hz, rate = U32(cfg + 92);
      // The division truncates: a 24000000 source with a rate of 5000000 gives divider 4, and
      // params[2] becomes 6000000. A zero rate, or one above the source, leaves 0 in both.
      const uint32_t divider = rate == 0 ? 0 : source / rate;
      // Multiplies in 64 bits before dividing, so large times do not overflow. At 24 MHz, 10
      // microseconds are 240 cycles.
      const auto cycles = [&](uint32_t us) { return uint32_t(uint64_t(us) * desc_.clock_hz / 1000000); };
      c.params[0] = flags | 0x18;
      c.params[1] = 1;
      c.params[2] = divider == 0 ? 0 : source / divider;
      c.params[3] = 0;
      c.params[4] = cycles(U32(cfg + 112));
      c.params[5] = cycles(U32(cfg + 116));
      // The engine is given the physical address of this block, so it lives in the channel object
      // rather than on the stack and must stay in place while the channel is in use.
      const uint64_t pa = KAVREN_dma_physical(c.params);
      setReg(base + kParams, uint32_t(pa));
      setReg(base + kParams + 4, uint32_t(pa >> 32));
      uint32_t mask = 0, polarity = reg(kPolarity);
      for (uint32_t d = 0; d < descriptors; ++d) {
        const uint8_t* s = cfg + 32 + 24 * d;
        const uint32_t line = U32(s + 8);
        mask |= 1u << line;
        polarity &= ~((1u << line) | (1u << (line + 16)));
        polarity |= U32(s + 12) != 0 ? 1u << line : 1u << (line + 16);
      }
      setReg(base + kSelectMask, mask);
      setReg(kPolarity, polarity);
      const uint8_t* s0 = cfg + 32;
      // The timing comes from the first descriptor only, even when two lines are selected. Each
      // time has 16 bits of the word.
      setReg(base + kSelectTiming, (cycles(U32(s0 + 20)) << 16) | (cycles(U32(s0 + 16)) & 0xFFFF));
    } else {
      // Outside SPI there is no select line, so the mask is empty and the timing a fixed word.
      setReg(base + kSelectMask, 0);
      setReg(base + kSelectTiming, 0x10001);
    }
  }
  const uint32_t group = U32(cfg + 12) & 0xF;
  const bool select_enable = cfg[16] != 0;
  uint32_t selector = 0x20 | (select_enable ? 0x80000000u : 0) | (cfg[17] != 0 ? 0x40000000u : 0) | (group << 24) |
                      cfg[4];
  setReg(base + kSelector, selector);
  uint32_t options = U32(cfg + 8) & 0xFFFF;
  // Zero options mean keep the low half that is in the register now.
  if (options == 0) options = reg(base + kOptions) & 0xFFFF;
  // Only a channel whose group number is its own writes the gap; for the others the upper half
  // goes out as zero.
  if (group == ch) options = (options & ~0xFF0000u) | (gap << 16);
  setReg(base + kOptions, options);
  c.flags = uint8_t((c.flags & ~0x0C) | ((!select_enable || group != ch) ? 0x04 : 0));
  return 0;
}

// Gives up on whichever limit comes first, the elapsed time or the spin count, so it also ends if
// the clock does not advance.
bool ScmDevice::waitStopped(uint32_t c) const {
  const uint64_t start = NBRK_timebase_get_time();
  for (uint32_t i = 0; i < kSpinLimit; ++i) {
    if ((reg(channelBase(c) + kControl) & kStopped) != 0) return true;
    if (NBRK_timebase_get_time() - start > timeout_ticks_) return false;
  }
  return false;
}

// Points a channel at its command list. The length has to fit 20 bits, because bit 20 of the count
// register carries the ring mark.
uint32_t ScmDevice::setCommandBuffer(uint32_t ch, uint64_t physical, uint32_t words, bool ring, uint32_t options) {
  if ((options & 1) != 0) return KAVREN_SCM_UNSUPPORTED;
  if (ch >= desc_.channels || words > 0xFFFFF) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  const bool was = (reg(base + kControl) & kEnable) != 0;
  // A running channel is stopped while its address and count change, so it cannot fetch with one
  // half old and the other new. It is enabled again afterwards.
  if (was) enableChannel(ch, false);
  Channel& c = channels_[ch];
  c.command = physical;
  // Flag 1 remembers whether the answers form a ring; setTimer reads it later, so the command
  // buffer must be set first.
  c.flags = uint8_t((c.flags & ~1u) | (ring ? 1 : 0) | 0x20);
  setReg(base + kCommand, uint32_t(physical));
  setReg(base + kCommand + 4, uint32_t(physical >> 32));
  setReg(base + kCount, words | (ring ? kReset : 0));
  if (was) enableChannel(ch, true);
  return 0;
}

// The index counts 32-bit words, so it is scaled by 4: a ring at 0x1000 with index 5 gives 0x1014.
void ScmDevice::writeReadPointer(uint32_t ch) {
  const Channel& c = channels_[ch];
  const uint64_t p = c.ring_physical + uint64_t(c.read_index) * 4;
  setReg(channelBase(ch) + kRead + 4, uint32_t(p >> 32));
  setReg(channelBase(ch) + kRead, uint32_t(p));
}

// Each entry is the answer words plus 2 leading words that readNext takes as the timestamp. With 4
// answer words and 3 entries the ring is 18 words long.
uint32_t ScmDevice::setResponseRing(uint32_t ch, uint32_t* buffer, uint32_t words, uint32_t response_words,
                                    uint32_t entries) {
  if (ch >= desc_.channels || buffer == nullptr || entries == 0) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t need = uint64_t(entries) * (uint64_t(response_words) + 2);
  if (words < need || need > 0xFFFFF) return KAVREN_SCM_TOO_SMALL;
  Channel& c = channels_[ch];
  c.ring = buffer;
  c.ring_physical = KAVREN_dma_physical(buffer);
  // Uses the exact need rather than the buffer's size, so the ring is a whole number of entries
  // and an entry does not straddle its end.
  c.ring_words = uint32_t(need);
  c.response_words = response_words;
  c.entry_words = response_words + 2;
  c.flags |= 0x10;
  const uint64_t base = channelBase(ch);
  setReg(base + kRing, uint32_t(c.ring_physical));
  setReg(base + kRing + 4, uint32_t(c.ring_physical >> 32));
  setReg(base + kRingSize, c.ring_words);
  // The read index names the last word consumed, not the next to read. In an 18-word ring it
  // starts at 17, and the next entry is at (17 + 1) % 18 = 0.
  c.read_index = c.ring_words - 1;
  writeReadPointer(ch);
  setReg(base + kEntry, c.entry_words | kReset);
  // The reset bit is polled until the engine clears it, within the spin limit.
  for (uint32_t i = 0; i < kSpinLimit && (reg(base + kEntry) & kReset) != 0; ++i) {
  }
  return 0;
}

uint32_t ScmDevice::setTimer(uint32_t ch, bool enable, uint32_t period) {
  // The period has 30 bits, which leaves bit 31 for the enable.
  if (ch >= desc_.channels || period > 0x3FFFFFFF) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  if (!enable) {
    setReg(base + kTimer, 0);
    return 0;
  }
  const uint32_t options = reg(base + kOptions);
  // Bit 29 follows the channel's ring flag, so that setCommandBuffer must have run before this.
  setReg(base + kOptions, (channels_[ch].flags & 1) != 0 ? options | (1u << 29) : options & ~(1u << 29));
  setReg(base + kTimer, period | 0x80000000u);
  return 0;
}

// Enabling returns at once. Disabling waits for the channel to stop and aborts if it does not, so
// callers may touch or free its buffers afterwards.
uint32_t ScmDevice::enableChannel(uint32_t ch, bool on) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  // The start bit is masked out, so rewriting the control word does not start another run.
  const uint32_t control = reg(base + kControl) & ~(kEnable | kStart | kOverflow);
  setReg(base + kControl, on ? control | kEnable : control);
  if (!on && !waitStopped(ch)) NBRK_abort("SCMto:%u", ch);
  return 0;
}

uint32_t ScmDevice::enableTrigger(uint32_t ch, bool on) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  // 0x414 covers the trigger bit 2 together with the start and overflow bits, which must not be
  // written back by accident. Turning the trigger off leaves the selector as it is.
  uint32_t control = reg(base + kControl) & ~0x414u;
  if (on) {
    control |= 1u << 2;
    setReg(base + kSelector, reg(base + kSelector) | (1u << 3));
  }
  setReg(base + kControl, control);
  return 0;
}

uint32_t ScmDevice::startOnce(uint32_t ch) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  uint32_t i = 0;
  // An earlier start that has not been taken yet is waited for. If it stays pending, nothing is
  // written and the caller gets not ready.
  for (; i < kSpinLimit && (reg(base + kControl) & kStart) != 0; ++i) {
  }
  if (i == kSpinLimit) return KAVREN_SCM_NOT_READY;
  setReg(base + kControl, (reg(base + kControl) & ~kOverflow) | kStart);
  return 0;
}

// Counts whole entries between the engine's write pointer and the read pointer. An unset ring
// holds none and is not an error.
uint32_t ScmDevice::available(uint32_t ch, uint32_t* entries) {
  if (ch >= desc_.channels || entries == nullptr) return KAVREN_SCM_BAD_ARGUMENT;
  const Channel& c = channels_[ch];
  *entries = 0;
  if (c.ring_words == 0 || c.entry_words == 0) return 0;
  const uint64_t base = channelBase(ch);
  const uint64_t w = uint64_t(reg(base + kWrite)) | uint64_t(reg(base + kWrite + 4)) << 32;
  const uint64_t r = uint64_t(reg(base + kRead)) | uint64_t(reg(base + kRead + 4)) << 32;
  const int64_t diff = (int64_t(w) - int64_t(r)) / 4;
  // The second modulo makes a wrapped difference positive. In an 18-word ring with 6-word entries,
  // write index 5 and read index 17 differ by -12, which becomes 6, so one entry.
  const uint32_t words = uint32_t(((diff % c.ring_words) + c.ring_words) % c.ring_words);
  *entries = words / c.entry_words;
  // Equal pointers can mean empty or full; the full bit tells which.
  if (*entries == 0 && (reg(base + kControl) & kFull) != 0) *entries = c.ring_words / c.entry_words;
  return 0;
}

// Moves the read pointer past the given entries. An overflow is reported only after that, so the
// entries are consumed even when the result is an error.
uint32_t ScmDevice::consume(uint32_t ch, uint32_t entries) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  Channel& c = channels_[ch];
  if (c.ring_words == 0) return KAVREN_SCM_BAD_ARGUMENT;
  c.read_index = uint32_t((uint64_t(c.read_index) + uint64_t(entries) * c.entry_words) % c.ring_words);
  writeReadPointer(ch);
  const uint64_t base = channelBase(ch);
  const uint32_t control = reg(base + kControl);
  if ((control & kOverflow) != 0) {
    setReg(base + kControl, control & ~kStart);
    return KAVREN_SCM_OVERFLOW;
  }
  return 0;
}

// Returns a pointer into the ring and consumes nothing. It does not say whether the engine has
// written the entry, so available has to be asked first.
const uint32_t* ScmDevice::nextEntry(uint32_t ch) const {
  if (ch >= desc_.channels) return nullptr;
  const Channel& c = channels_[ch];
  if (c.ring == nullptr || c.ring_words == 0) return nullptr;
  return c.ring + (c.read_index + 1) % c.ring_words;
}

uint32_t ScmDevice::entryWords(uint32_t ch) const { return ch < desc_.channels ? channels_[ch].entry_words : 0; }

uint32_t ScmDevice::setRepeat(uint32_t ch, uint32_t repeat) {
  if (ch >= desc_.channels || repeat > 255) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  // The repeat count has bits 16 to 23. Start and overflow are masked out so that the write has no
  // effect beyond the count.
  setReg(base + kControl, (reg(base + kControl) & ~(0xFF0000u | kStart | kOverflow)) | (repeat << 16));
  return 0;
}

// Empties the ring and puts the read index back to its starting place. Unread entries are lost, so
// their number is taken before the reset for a caller who wants it.
uint32_t ScmDevice::resetRing(uint32_t ch, uint32_t* available_entries) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  Channel& c = channels_[ch];
  const uint64_t base = channelBase(ch);
  // Remembered so that a running channel is enabled again at the end and a stopped one stays
  // stopped.
  const bool was = (reg(base + kControl) & kEnable) != 0;
  if (was) enableChannel(ch, false);
  if (available_entries != nullptr) available(ch, available_entries);
  if (c.ring_words != 0) {
    setReg(base + kRingSize, c.ring_words);
    c.read_index = c.ring_words - 1;
    writeReadPointer(ch);
    setReg(base + kEntry, c.entry_words | kReset);
    for (uint32_t i = 0; i < kSpinLimit && (reg(base + kEntry) & kReset) != 0; ++i) {
    }
  }
  if (!waitStopped(ch)) NBRK_abort("SCMto:%u", ch);
  if (was) enableChannel(ch, true);
  return 0;
}

// Type 0 and type 1 each have an interrupt bit that follows the callback: set for one given,
// cleared for null. Type 2 has none, since recover calls it directly.
uint32_t ScmDevice::setCallback(uint32_t ch, uint32_t type, uint32_t repeat, kavren_scm_callback callback,
                                void* argument) {
  if (ch >= desc_.channels || type > 2) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  if (type == 0) {
    const uint32_t st = setRepeat(ch, repeat);
    if (st != 0) return st;
    // 0x450 covers the type 0 interrupt, start and overflow bits; 0x510 below is the same set with
    // the type 1 interrupt.
    const uint32_t control = reg(base + kControl) & ~0x450u;
    setReg(base + kControl, callback != nullptr ? control | kIrq0 : control);
  } else if (type == 1) {
    const uint32_t control = reg(base + kControl) & ~0x510u;
    setReg(base + kControl, callback != nullptr ? control | kIrq1 : control);
  }
  channels_[ch].callbacks[type] = callback;
  channels_[ch].arguments[type] = argument;
  return 0;
}

// Arms an interrupt again without changing its callback. serve switches the bit off at each
// completion, so a channel that keeps running needs this each time.
uint32_t ScmDevice::selectInterrupt(uint32_t ch, uint32_t kind) {
  if (ch >= desc_.channels || kind > 1) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  const uint32_t control = reg(base + kControl);
  setReg(base + kControl, kind == 0 ? (control & ~0x450u) | kIrq0 : (control & ~0x510u) | kIrq1);
  return 0;
}

uint32_t ScmDevice::clearInterrupts(uint32_t ch) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  const uint64_t base = channelBase(ch);
  setReg(base + kControl, reg(base + kControl) & ~(kStart | kIrq0 | kIrq1 | kOverflow));
  return 0;
}

uint32_t ScmDevice::errorStatus(uint32_t ch, uint64_t* status) {
  if (ch >= desc_.channels || status == nullptr) return KAVREN_SCM_BAD_ARGUMENT;
  *status = uint64_t(reg(kErrorLow)) | uint64_t(reg(kErrorHigh)) << 32;
  return 0;
}

uint32_t ScmDevice::errorLatched(uint32_t ch, uint32_t* word) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  const uint32_t w = reg(kLatched);
  // Bit 31 tells whether the word holds anything; without it the caller's word is left alone.
  if ((w & 0x80000000u) == 0) return KAVREN_SCM_NOT_READY;
  if (word != nullptr) *word = w;
  return 0;
}

uint32_t ScmDevice::release(uint32_t ch) {
  if (ch >= desc_.channels) return KAVREN_SCM_BAD_ARGUMENT;
  KavrenLocked hold(&lock_);
  Channel& c = channels_[ch];
  // Lets the next recovery record this channel's pointers anew.
  c.captured = 0;
  // Only a claimed channel lowers the count, so releasing twice changes nothing more. The last
  // release powers an on-demand engine down.
  if ((c.flags & 2) != 0) {
    c.flags &= uint8_t(~2u);
    if (--configured_ == 0 && desc_.on_demand) powerDown();
  }
  return 0;
}

// Handles completions of one type for each channel whose bit is set. The status register has two
// bits per channel, so channel 3 is at bit 6, 0x40.
void ScmDevice::serve(uint64_t status_offset, uint32_t clear_bits, uint32_t type) {
  const uint32_t status = reg(status_offset);
  for (uint32_t ch = 0; ch < desc_.channels; ++ch) {
    const uint32_t bit = 1u << (2 * ch);
    if ((status & bit) == 0) continue;
    const uint64_t base = channelBase(ch);
    // Switches the interrupt off before the callback runs; whoever wants the next completion has
    // to arm it through selectInterrupt.
    setReg(base + kControl, reg(base + kControl) & ~clear_bits);
    setReg(base + kSelector, reg(base + kSelector) | 0x20);
    setReg(status_offset, bit);
    ++channels_[ch].completions;
    if (channels_[ch].callbacks[type] != nullptr) channels_[ch].callbacks[type](channels_[ch].arguments[type], ch);
  }
}

void ScmDevice::Type0(void* self) { static_cast<ScmDevice*>(self)->serve(kType0, 0x450, 0); }
void ScmDevice::Type1(void* self) { static_cast<ScmDevice*>(self)->serve(kType1, 0x510, 1); }

uint32_t ScmDevice::latestErrorChannel() const {
  uint32_t worst = 0;
  uint64_t latest = 0;
  for (uint32_t ch = 0; ch < desc_.channels; ++ch) {
    const uint64_t base = channelBase(ch);
    const uint64_t t = uint64_t(reg(base + 0x14)) | uint64_t(reg(base + 0x18)) << 32;
    // A tie goes to the higher channel, so with all times at zero the last channel is returned.
    // recover therefore asks only when the status shows an error.
    if (t >= latest) {
      latest = t;
      worst = ch;
    }
  }
  return worst;
}

void ScmDevice::Error(void* self) {
  auto* d = static_cast<ScmDevice*>(self);
  // The engine is disabled and the error interrupt turned off before the error words are read, so
  // the handler is not entered again for the same error.
  d->setReg(kGlobal, d->reg(kGlobal) & ~kEnable);
  NBRK_interrupt_disable(d->desc_.error_interrupt);
  const uint64_t status = uint64_t(d->reg(kErrorLow)) | uint64_t(d->reg(kErrorHigh)) << 32;
  // The channel with the latest error time.
  const uint32_t worst = d->latestErrorChannel();
  const uint32_t kind = (status & 2) != 0 ? 2 : 1, code = (status & 1) != 0 ? 0x8000000Au : 0x8000000Fu;
  // A callback that returns bit 0 set has dealt with the error. Otherwise, or with no callback,
  // the image stops. The two low status bits are already expressed in kind and code, so they are
  // stripped from the detail.
  if (d->event_ != nullptr && (d->event_(d->event_argument_, worst, kind, code, uint32_t(status & ~3ull)) & 1) != 0)
    return;
  NBRK_abort("SCMErr:0x%llx,%u", static_cast<unsigned long long>(status), worst);
}

uint32_t ScmDevice::setEventCallback(kavren_scm_event callback, void* argument) {
  // Only one listener at a time: a second is refused until the first has been removed with null.
  if (event_ != nullptr && callback != nullptr) return KAVREN_SCM_NOT_READY;
  // The argument is stored first, because the interrupt handler takes a non-null callback as the
  // sign that both are ready.
  event_argument_ = argument;
  event_ = callback;
  return 0;
}

void ScmDevice::Recover(void* engine) { static_cast<ScmDevice*>(engine)->recover(); }

// Brings the engine back after the bus failed a run. It halts the channels, resets the companion
// while the engine is paused, reports the failure, and sends a STOP on each channel that was
// running. At the end the channels are stopped, so a new run has to enable its channel again.
void ScmDevice::recover() {
  const uint64_t status = uint64_t(reg(kErrorLow)) | uint64_t(reg(kErrorHigh)) << 32;
  const uint32_t failed = status != 0 ? latestErrorChannel() : KAVREN_SCM_NO_CHANNEL;
  bool running[KAVREN_SCM_CHANNELS] = {};
  for (uint32_t ch = 0; ch < desc_.channels; ++ch) {
    const uint64_t base = channelBase(ch);
    const uint32_t control = reg(base + kControl);
    running[ch] = (control & kEnable) != 0;
    setReg(base + kControl, control & ~(kEnable | (1u << 2) | kStart));
    Channel& c = channels_[ch];
    // The pointers of the first failure are kept until the channel is released; later recoveries
    // do not overwrite them.
    if (c.captured == 0) {
      c.hw_write = uint64_t(reg(base + kWrite)) | uint64_t(reg(base + kWrite + 4)) << 32;
      c.hw_read = uint64_t(reg(base + kRead)) | uint64_t(reg(base + kRead + 4)) << 32;
      c.captured = 1;
    }
  }
  if (failed != KAVREN_SCM_NO_CHANNEL) ++channels_[failed].completions;
  // Paused, the companion reset under bits 0x11000000.
  setReg(kGlobal, reg(kGlobal) | 0x11000000u);
  // Argument 0 makes this operation reset the companion too, which is why the engine is paused
  // around it.
  control(3, 0, nullptr);
  setReg(kGlobal, reg(kGlobal) & ~0x11000000u);
  if (event_ != nullptr)
    event_(event_argument_, failed, failed == KAVREN_SCM_NO_CHANNEL ? 3 : 4, 0x8000000A, uint32_t(status & ~3ull));
  // The failure callback comes before the type 0 callbacks at the end. A waiting run is thus
  // marked aborted first, and the later completion finds it done and leaves the result alone.
  if (failed != KAVREN_SCM_NO_CHANNEL && channels_[failed].callbacks[2] != nullptr)
    channels_[failed].callbacks[2](channels_[failed].arguments[2], failed);
  // Each running channel once more on a bus STOP alone, its answers
  // nowhere, then as it was but stopped.
  scratch_[0] = 0x200;
  const uint64_t scratch = KAVREN_dma_physical(scratch_);
  for (uint32_t ch = 0; ch < desc_.channels; ++ch) {
    if (!running[ch]) continue;
    const uint64_t base = channelBase(ch);
    // Read before they are replaced, because the STOP run borrows the channel's own registers.
    const uint32_t selector = reg(base + kSelector), timer = reg(base + kTimer), count = reg(base + kCount),
                   size = reg(base + kRingSize), command_low = reg(base + kCommand),
                   command_high = reg(base + kCommand + 4);
    setReg(base + kTimer, 0);
    setReg(base + kRingSize, 0);
    setReg(base + kCommand, uint32_t(scratch));
    setReg(base + kCommand + 4, uint32_t(scratch >> 32));
    setReg(base + kCount, 1);
    // With both interrupt bits masked, the STOP run does not raise a completion that could be
    // taken for the real one.
    const uint32_t control = reg(base + kControl) & ~(kIrq0 | kIrq1);
    setReg(base + kControl, control | kEnable | kStart);
    // Written without enable and start, so the channel does not go on to its real list once the
    // address is restored.
    setReg(base + kControl, control);
    setReg(base + kCommand, command_low);
    setReg(base + kCommand + 4, command_high);
    setReg(base + kCount, count & ~kReset);
    setReg(base + kRingSize, size);
    setReg(base + kSelector, selector);
    setReg(base + kTimer, timer);
  }
  // The type 0 callback of each channel is called, whether it was running or not, so a callback
  // must cope with a completion that has no entry behind it.
  for (uint32_t ch = 0; ch < desc_.channels; ++ch) {
    if (channels_[ch].callbacks[0] != nullptr) channels_[ch].callbacks[0](channels_[ch].arguments[0], ch);
  }
}

// Gives the pointers saved by the first recovery since the channel was last released, and false
// when there are none.
bool ScmDevice::capturedPointers(uint32_t channel, uint64_t* write, uint64_t* read) const {
  if (channel >= KAVREN_SCM_CHANNELS || channels_[channel].captured == 0) return false;
  if (write != nullptr) *write = channels_[channel].hw_write;
  if (read != nullptr) *read = channels_[channel].hw_read;
  return true;
}

// Writes a 36-byte header, the global block and then one block per channel, and returns the bytes
// used. With 2 channels and room enough that is 36 + 48 + 2 * 112 = 308. It returns 0 while the
// engine is marked unavailable.
uint32_t ScmDevice::crashSection(uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr || size < 36 || unavailable_) return 0;
  uint8_t header[36] = {};
  if (desc_.name != nullptr) {
    // Copies at most 15 characters into the zeroed 16-byte field, so the name stays terminated.
    std::strncpy(reinterpret_cast<char*>(header), desc_.name, 15);
  } else {
    std::snprintf(reinterpret_cast<char*>(header), 16, "%p", static_cast<void*>(this));
  }
  uint32_t flags = 0, at = 36;
  const uint32_t n = desc_.channels, global = 48, channel = 112, latched = reg(kLatched);
  if ((latched & 0x80000000u) != 0) flags |= 2;
  if (at + global <= size) {
    for (uint32_t i = 0; i < global; i += 4) {
      const uint32_t v = reg(i);
      std::memcpy(buffer + at + i, &v, 4);
    }
    at += global;
  } else {
    flags |= 1;
  }
  for (uint32_t ch = 0; ch < n; ++ch) {
    // Only whole blocks are written. Flag 1 tells the reader that something did not fit, and flag
    // 2 that an error was latched.
    if (at + channel > size) {
      flags |= 1;
      break;
    }
    for (uint32_t i = 0; i < channel; i += 4) {
      const uint32_t v = reg(channelBase(ch) + i);
      std::memcpy(buffer + at + i, &v, 4);
    }
    at += channel;
  }
  std::memcpy(header + 16, &n, 4);
  std::memcpy(header + 20, &global, 4);
  std::memcpy(header + 24, &channel, 4);
  std::memcpy(header + 28, &latched, 4);
  std::memcpy(header + 32, &flags, 4);
  // The header is copied last, since its flags are known only after the blocks have been placed.
  std::memcpy(buffer, header, 36);
  return at;
}

namespace {
uint64_t ScmCrashHandler(void* device, void* buffer, uint64_t space) {
  // Clamped rather than cut to 32 bits, so a very large space does not turn into a small one.
  const uint32_t size = space > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(space);
  return static_cast<ScmDevice*>(device)->crashSection(static_cast<uint8_t*>(buffer), size);
}
}  // namespace

uint32_t ScmDevice::registerCrashSection() {
  return NBRK_crashlog_register_handler(NBRK_TAG("Cscm"), 257, &ScmCrashHandler, this) == NBRK_ST_OK
             ? 0
             : uint32_t{KAVREN_SCM_NO_MEMORY};
}

// ---- The SPI sequence controller ---------------------------------------------------------

namespace {
// Any width other than 2 or 4 bytes counts as 1, so the divisions by it are never by zero.
uint32_t Width(const kavren_scm_record* r) { return r->data_width == 2 || r->data_width == 4 ? r->data_width : 1; }
// Rounds up to 64 bytes: 65 becomes 128, while 0 stays 0.
uint32_t RoundLine(uint64_t n) { return uint32_t((n + 63) / 64 * 64); }

// The bytes an operation carries (its data inline or behind its pointer).
const uint8_t* Data(const kavren_scm_op& op) {
  // For inline data the pointer leads into the operation itself, so it is good only as long as
  // that operation exists.
  return (op.flags & 1) != 0 ? reinterpret_cast<const uint8_t*>(&op.value)
                             : reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(op.value));
}

// Lives on the stack of run and is shared with the completion callbacks. done is set once, by
// whichever of completion, failure or timeout comes first, and it settles the result.
struct Waiter {
  nbrk_semaphore semaphore;
  volatile uint32_t result;
  volatile bool done;
};
}  // namespace

// Must count exactly what encode emits, because the count becomes the buffer's capacity. Lengths
// round up to the width: 5 bytes at width 2 take 3 words.
uint32_t SPISCMController::words(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count) {
  const uint32_t w = Width(record);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    switch (ops[i].type) {
      case 1:
      case 2: n += (uint32_t(ops[i].length) + w - 1) / w; break;
      case 3:
      case 4: n += 1; break;
      case 5:
      case 6: break;
      default: KAVREN_assert_fail(SPI_FILE, 120, ops[i].type);
    }
  }
  return n;
}

void SPISCMController::encode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint32_t* out,
                              uint32_t capacity) {
  const uint32_t w = Width(record);
  const kavren_scm_bus_config& bus = record->client != nullptr ? record->client->bus() : kavren_scm_bus_config{};
  // A zero write mask stands for no mask at all.
  const uint32_t mask = bus.write_mask == 0 ? 0xFFFFFFFFu : bus.write_mask;
  // Width 4 is a case of its own, since shifting a 32-bit 1 by 32 is undefined.
  const uint32_t ones = w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1;
  uint32_t at = 0;
  auto put = [&](uint32_t v) {
    // Stops on a count that disagrees with words instead of writing past the buffer.
    if (at >= capacity) KAVREN_assert_fail(SPI_FILE, 130, at);
    out[at++] = v;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const kavren_scm_op& op = ops[i];
    switch (op.type) {
      case 1:
        // A read still has to send something for each word it receives: ones, or zeros if the bus
        // has a fill set.
        for (uint32_t k = 0; k < (uint32_t(op.length) + w - 1) / w; ++k) put(bus.fill != 0 ? 0 : ones);
        break;
      case 2: {
        // Words of the data width; the last takes only the bytes left.
        const uint8_t* d = Data(op);
        for (uint32_t off = 0; off < op.length; off += w) {
          uint32_t v = 0;
          const uint32_t n = op.length - off < w ? op.length - off : w;
          std::memcpy(&v, d + off, n);
          put(v);
        }
        break;
      }
      case 3: put(uint32_t(op.value) | bus.read_or); break;
      // The mask is applied before the or, so the bus's write bits get through even where the mask
      // is clear.
      case 4: put(bus.write_or | (uint32_t(op.value) & mask)); break;
      case 5:
      case 6: break;
      default: KAVREN_assert_fail(SPI_FILE, 140, op.type);
    }
  }
}

// Walks the operations in the same order as encode, since the n-th answer belongs to the n-th
// command word. Register and write words are stepped over. A 3-byte read at width 2 uses two
// answers and yields 3 bytes, lowest byte first.
void SPISCMController::decode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count,
                              const uint32_t* answers, uint8_t* out, uint32_t out_size) {
  const uint32_t w = Width(record);
  uint32_t a = 0, o = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const kavren_scm_op& op = ops[i];
    const uint32_t n = (uint32_t(op.length) + w - 1) / w;
    if (op.type == 3 || op.type == 4) {
      ++a;
    } else if (op.type == 2) {
      a += n;
    } else if (op.type == 1) {
      for (uint32_t off = 0; off < op.length; off += w, ++a) {
        // Only the bytes the read asked for, and only into the caller's room.
        const uint32_t take = op.length - off < w ? op.length - off : w;
        for (uint32_t b = 0; b < take && o < out_size; ++b) out[o++] = uint8_t(answers[a] >> (8 * b));
      }
    }
  }
}

// Works on a stored copy in which the channel and device address come from the record, so whatever
// the caller put there is replaced.
void SPISCMController::configure(kavren_scm_record* record, const uint8_t* config) {
  uint8_t* c = configs_[record->channel % KAVREN_SCM_CHANNELS];
  std::memcpy(c, config, KAVREN_SCM_CONFIG_SIZE);
  const uint32_t channel = record->channel;
  std::memcpy(c, &channel, 4);
  c[4] = record->device_address;
  uint32_t bits;
  std::memcpy(&bits, c + 104, 4);
  // The record takes its width from the configuration's bit count, which keeps encode and decode
  // in step with the channel.
  record->data_width = uint8_t(bits / 8);
  const uint32_t st = engine_->configureChannel(c, KAVREN_SCM_CONFIG_SIZE);
  if (st != 0) KAVREN_assert_fail(SPI_FILE, 200, st);
  // The log is attached only if nobody listens yet, so a listener set earlier is kept.
  if (!engine_->hasEventCallback()) engine_->setEventCallback(&Logged, this);
}

uint32_t SPISCMController::Logged(void* self, uint32_t channel, uint32_t kind, uint32_t code, uint32_t) {
  auto* c = static_cast<SPISCMController*>(self);
  // The log is circular: once kEvents are stored, each new event replaces the oldest.
  c->events_[c->event_count_ % kEvents] = Event{NBRK_timebase_get_time(), kind, code, channel};
  ++c->event_count_;
  // An error interrupt is not something the controller can mend; a
  // recovery has been made.
  return kind >= 3 ? 1 : 0;
}

// Counts back from the newest, which is 0. Null means there was no such event or it has been
// overwritten.
const SPISCMController::Event* SPISCMController::event(uint32_t n) const {
  if (n >= kEvents || n >= event_count_) return nullptr;
  return &events_[(event_count_ - 1 - n) % kEvents];
}

void SPISCMController::releaseChannel(kavren_scm_record* record) { engine_->release(record->channel); }

void SPISCMController::releaseBuffers(kavren_scm_record* record) {
  // The caller's buffers stay the caller's.
  if (record->command != nullptr && record->command != record->user_command) NBRK_free(record->command);
  if (record->response != nullptr && record->response != record->user_response) NBRK_free(record->response);
  // Cleared so that a second release finds nothing to free.
  record->command = record->response = nullptr;
}

void SPISCMController::attachBuffers(kavren_scm_record* record, uint32_t* command, uint32_t command_bytes,
                                     uint32_t* response, uint32_t response_bytes) {
  // Must come before the new pointers are stored. Otherwise a caller's earlier buffer would no
  // longer match and would be freed as if it were the controller's.
  releaseBuffers(record);
  record->user_command = command;
  record->user_command_bytes = command != nullptr ? command_bytes : 0;
  record->user_response = response;
  record->user_response_bytes = response != nullptr ? response_bytes : 0;
}

// Builds the command list and response ring for one record and hands both to the engine. Buffers
// from the previous run are dropped first, so the channel must not be using them any more.
void SPISCMController::prepare(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint32_t entries) {
  releaseBuffers(record);
  // On SPI every command word has its answer word; on I2C only the bytes
  // read are answered.
  const uint32_t cw = i2c_ ? I2CSCMController::commandWords(record, ops, count) : words(record, ops, count);
  const uint32_t rw = i2c_ ? I2CSCMController::responseWords(ops, count) : cw;
  const uint32_t command_bytes = RoundLine(uint64_t(cw) * 4);
  if (command_bytes > 0xFFFF) KAVREN_assert_fail(SCM_FILE, 300, command_bytes);
  // An empty list still gets one cache line, so the allocation is not of size 0.
  const uint32_t command_fill = command_bytes == 0 ? 64 : command_bytes;
  if (record->user_command != nullptr) {
    // The caller's buffer must hold the whole list.
    if (record->user_command_bytes < command_bytes) KAVREN_assert_fail(SCM_FILE, 305, record->user_command_bytes);
    record->command = record->user_command;
  } else {
    record->command = static_cast<uint32_t*>(NBRK_aligned_alloc(64, command_fill));
    if (record->command == nullptr) NBRK_abort("CXXnew:%u", command_bytes);
  }
  const uint32_t command_span = record->user_command != nullptr ? command_bytes : command_fill;
  std::memset(record->command, 0xCC, command_span);
  if (i2c_) {
    I2CSCMController::encode(record, ops, count, record->command, cw);
  } else {
    encode(record, ops, count, record->command, cw);
  }
  // The engine reads memory and not the cache, so the list is written out before its address is
  // handed over.
  if (command_span != 0) NBRK_cache_clean(reinterpret_cast<uintptr_t>(record->command), command_span);
  // A single entry is not treated as a ring.
  const bool ring = entries > 1;
  uint32_t st = engine_->setCommandBuffer(record->channel, KAVREN_dma_physical(record->command), cw, ring, 0);
  if (st != 0) KAVREN_assert_fail(SCM_FILE, 310, st);
  // Each entry is the answers plus 8 bytes of header. With 4 answer words and 2 entries that is 48
  // bytes, rounded up to 64.
  const uint32_t response_bytes = RoundLine((uint64_t(rw) * 4 + 8) * entries);
  if (response_bytes > 0xFFFF) KAVREN_assert_fail(SCM_FILE, 320, response_bytes);
  if (record->user_response != nullptr) {
    if (record->user_response_bytes < response_bytes) KAVREN_assert_fail(SCM_FILE, 325, record->user_response_bytes);
    record->response = record->user_response;
  } else {
    record->response = static_cast<uint32_t*>(NBRK_aligned_alloc(64, response_bytes));
    if (record->response == nullptr) NBRK_abort("CXXnew:%u", response_bytes);
  }
  std::memset(record->response, 0xCC, response_bytes);
  // Written out now so that no dirty line is left to land on top of the answers later.
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(record->response), response_bytes);
  st = engine_->setResponseRing(record->channel, record->response, response_bytes / 4, rw, entries);
  if (st != 0) KAVREN_assert_fail(SCM_FILE, 330, st);
  record->response_bytes = rw * 4;
  // Only the pointer is kept, and readNext decodes by it, so the operations must outlive the run.
  record->ops = ops;
  record->op_count = count;
  const uint8_t debug = record->client != nullptr ? record->client->bus().debug : 0;
  if ((debug & 1) != 0) dumpSequence(record, ops, count);
  if (i2c_ && (debug & 2) != 0) I2CSCMController::printBox(record->command, cw);
}

// Returns the length of the text, or 0 for the operation types that have none. A length beyond the
// size means that the text was cut.
uint32_t SPISCMController::describe(const kavren_scm_record* record, const kavren_scm_op& op, char* out,
                                    uint32_t size) {
  const uint32_t bits = 8 * (record != nullptr && record->client != nullptr ? record->client->bus().address_length : 1);
  int n = 0;
  switch (op.type) {
    case 1:
      n = std::snprintf(out, size, "%s: Read      [%02x]", "DumpSequence", op.length);
      break;
    case 2:
      // An empty write shows 0 and leaves its data pointer alone, which may be null.
      n = std::snprintf(out, size, "%s: Write     [%02x] %02x...", "DumpSequence", op.length,
                        op.length != 0 ? Data(op)[0] : 0);
      break;
    case 3:
      n = std::snprintf(out, size, "%s: ReadReg%02u [%02x]", "DumpSequence", bits, unsigned(op.value));
      break;
    case 4:
      n = std::snprintf(out, size, "%s: WriteReg%02u[%02x]", "DumpSequence", bits, unsigned(op.value));
      break;
    case 5:
    case 6:
      if (size != 0) out[0] = 0;
      return 0;
    default:
      KAVREN_assert_fail("DumpSequence", 60, op.type);
  }
  return n < 0 ? 0 : uint32_t(n);
}

void SPISCMController::dumpSequence(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    char text[64];
    if (describe(record, ops[i], text, sizeof text) != 0) KAVREN_log(1, "DumpSequence", 70, "%s", text);
  }
}

void I2CSCMController::configureOwn(kavren_scm_record* record) {
  uint8_t c[KAVREN_SCM_CONFIG_SIZE] = {};
  // The target is the record's device address; an I2C channel has no
  // select line (descriptor 0's line stays 0).
  const uint32_t channel = record->channel, descriptors = 1;
  const uint32_t width = record->client != nullptr ? record->client->bus().data_width : 1;
  // The same fallback as Width, so the record's width and the channel's agree.
  const uint32_t bits = 8 * (width == 2 || width == 4 ? width : 1);
  std::memcpy(c, &channel, 4);
  c[4] = record->device_address;
  std::memcpy(c + 24, &descriptors, 4);
  std::memcpy(c + 104, &bits, 4);
  configure(record, c);
}

uint32_t SCMBusClient::bind() {
  // Only a controller of kind 3 is handled as I2C; the cast below relies on that. With another
  // kind, or none, nothing is done and 0 is returned.
  if (controller_ == nullptr || controller_->kind() != 3) return 0;
  auto* i2c = static_cast<I2CSCMController*>(controller_);
  i2c->configureOwn(&records_[0]);
  // Channel 255 stands for no sample channel, so the second record is then left alone.
  if (records_[1].channel < 255) i2c->configureOwn(&records_[1]);
  return 0;
}

// Shows the three flag bits as letters, R for 0x400, P for 0x200 and S for 0x100, and the low byte
// as data.
uint32_t I2CSCMController::boxLine(uint32_t word, char* out, uint32_t size) {
  const int n = std::snprintf(out, size, "| %08x %s%s%s | %#04x |", word, (word & 0x400) != 0 ? "R" : " ",
                              (word & 0x200) != 0 ? "P" : " ", (word & 0x100) != 0 ? "S" : " ", word & 0xFF);
  return n < 0 ? 0 : uint32_t(n);
}

void I2CSCMController::printBox(const uint32_t* words, uint32_t count) {
  KAVREN_log(1, "IOSMBDevice", 150, "%s", "+---------------------\\");
  for (uint32_t i = 0; i < count; ++i) {
    char text[48];
    boxLine(words[i], text, sizeof text);
    KAVREN_log(1, "IOSMBDevice", 152, "%s", text);
  }
  KAVREN_log(1, "IOSMBDevice", 154, "%s", "\\---------------------+");
}

void SPISCMController::countError(kavren_scm_record* record, uint32_t status) {
  if (!KAVREN_scm_failed(status)) return;
  // The counters stop at 255 instead of wrapping back to 0.
  if (record->errors < 255) ++record->errors;
  static const uint32_t kCodes[11] = {0x80000001, 0x80000002, 0x80000006, 0x80000007, 0x8000000A, 0x8000000B,
                                      0x8000000C, 0x8000000E, 0x8000000F, 0x80000011, 0};
  // The search ends at 10 when no code matches, and that slot collects all other failures.
  uint32_t i = 0;
  while (i < 10 && kCodes[i] != status) ++i;
  if (record->by_status[i] < 255) ++record->by_status[i];
  // Two snapshots are used in turn, so the last two failures can be seen.
  kavren_scm_record::Snapshot& s = record->snapshots[record->snapshot_next & 1];
  record->snapshot_next ^= 1;
  s.time = NBRK_timebase_get_time();
  std::memset(s.command, 0, sizeof s.command);
  if (record->command != nullptr) std::memcpy(s.command, record->command, sizeof s.command);
}

void SPISCMController::Done(void* argument, uint32_t) {
  auto* w = static_cast<Waiter*>(argument);
  // A completion after the timeout or after a failure must neither change the result nor signal
  // again.
  if (w->done) return;
  w->result = 0;
  w->done = true;
  NBRK_semaphore_signal(&w->semaphore);
}

// The abort of a run the bus failed (the engine's recovery).
void SPISCMController::Failed(void* argument, uint32_t) {
  auto* w = static_cast<Waiter*>(argument);
  if (w->done) return;
  w->result = KAVREN_SCM_ABORTED;
  w->done = true;
  NBRK_semaphore_signal(&w->semaphore);
}

// Runs a list once and waits for it. The steps are prepare, set callbacks, start, wait, decode,
// stop. The engine calls back into an object on this stack, so every path past the argument check
// goes through the stop and the removal of the callbacks.
uint32_t SPISCMController::run(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint8_t* out,
                               uint32_t out_size) {
  if (record == nullptr || record->client == nullptr) return KAVREN_SCM_BAD_ARGUMENT;
  Waiter waiter{};
  NBRK_semaphore_init(&waiter.semaphore);
  waiter.result = KAVREN_SCM_TIMEOUT;
  prepare(record, ops, count, 1);
  engine_->setCallback(record->channel, 0, 0, &Done, &waiter);
  // On I2C the run may be aborted by the bus (the pre-start hook).
  if (i2c_) engine_->setCallback(record->channel, 2, 0, &Failed, &waiter);
  // Started with interrupts masked, so its completion cannot come first.
  const bool enabled = _nbrk_arch_interrupts_save();
  uint32_t st = engine_->enableChannel(record->channel, true);
  if (st == 0) st = engine_->startOnce(record->channel);
  _nbrk_arch_interrupts_restore(enabled);
  if (!KAVREN_scm_failed(st)) {
    // The second condition covers a completion that arrives just as the wait ends: its result
    // stands.
    if (NBRK_semaphore_wait_timeout(&waiter.semaphore, 50000) != NBRK_ST_OK && !waiter.done) {
      waiter.done = true;  // a late completion finds it answered
      waiter.result = KAVREN_SCM_TIMEOUT;
    }
    st = waiter.result;
  }
  if (st == KAVREN_SCM_TIMEOUT && reset_on_timeout_) engine_->control(3, 0, nullptr);
  if (st == 0) {
    uint64_t stamp = 0;
    // A completion with no entry in the ring is treated as a timeout, since there is no answer to
    // give.
    if (readNext(record, out, out_size, &stamp) == 0) st = KAVREN_SCM_TIMEOUT;
  }
  if (st != 0) {
    countError(record, st);
    // After a failure the caller finds zeros instead of part of an answer.
    if (out != nullptr) std::memset(out, 0, out_size);
  }
  // Comes after the decode, because stopping releases the response buffer.
  stop(record);
  // The waiter goes away on return, so the engine must not keep a pointer to it.
  engine_->setCallback(record->channel, 0, 0, nullptr, nullptr);
  if (i2c_) engine_->setCallback(record->channel, 2, 0, nullptr, nullptr);
  NBRK_semaphore_uninit(&waiter.semaphore);
  return st;
}

void SPISCMController::PeriodicDone(void* argument, uint32_t channel) {
  auto* record = static_cast<kavren_scm_record*>(argument);
  (void)channel;
  // Runs from the engine's completion handling and reads nothing itself; the callback has to fetch
  // the entry or arrange for it.
  if (record->callback != nullptr) record->callback(record->argument);
}

// The abort of an asynchronous run the bus failed (the engine's recovery):
// counted in the record's statistics; its answer never comes.
void SPISCMController::AsyncFailed(void* argument, uint32_t) {
  auto* record = static_cast<kavren_scm_record*>(argument);
  record->pending = 0;
  if (record->errors < 255) ++record->errors;
  // Index 9 is the place of the aborted code in the table of countError.
  if (record->by_status[9] < 255) ++record->by_status[9];
}

// The common path of the asynchronous starts. It returns once the channel is set going, and a step
// that fails stops the image.
void SPISCMController::startAsynchronous(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count,
                                         bool periodic, uint32_t period_us, uint32_t entries,
                                         void (*callback)(void*), void* argument) {
  // Set before the channel is enabled, so the first completion already finds them.
  record->callback = callback;
  record->argument = argument;
  prepare(record, ops, count, entries);
  record->pending = 1;
  uint32_t st = engine_->setCallback(record->channel, 0, 0, &PeriodicDone, record);
  if (st == 0 && i2c_) st = engine_->setCallback(record->channel, 2, 0, &AsyncFailed, record);
  if (st == 0 && periodic) {
    const uint64_t cycles = uint64_t(period_us) * engine_->clockHz() / 1000000;
    // The timer takes one less than the cycles: 1000 microseconds at 24 MHz are 24000, written as
    // 23999. A period shorter than one cycle gives 0.
    st = engine_->setTimer(record->channel, true, uint32_t(cycles == 0 ? 0 : cycles - 1));
  }
  if (st == 0) st = engine_->enableChannel(record->channel, true);
  // A one-shot start runs the list now; a periodic one at its timer.
  if (st == 0 && !periodic) st = engine_->startOnce(record->channel);
  if (st != 0) KAVREN_assert_fail(SCM_FILE, 400, st);
  record->running = 1;
}

void SPISCMController::startPeriodic(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count,
                                     uint32_t period_us, uint32_t entries, void (*callback)(void*), void* argument) {
  // At least two entries, because prepare treats a single one as no ring.
  startAsynchronous(record, ops, count, true, period_us, entries < 2 ? 2 : entries, callback, argument);
}

void SPISCMController::startPeriodicWithoutRing(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count,
                                                uint32_t period_us, void (*callback)(void*), void* argument) {
  // With one entry the list's answers are not marked as a ring, so each has to be read before the
  // next run needs the place.
  startAsynchronous(record, ops, count, true, period_us, 1, callback, argument);
}

void SPISCMController::startAsync(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count,
                                  void (*callback)(void*), void* argument) {
  startAsynchronous(record, ops, count, false, 0, 1, callback, argument);
}

uint32_t SPISCMController::trigger(kavren_scm_record* record) { return engine_->startOnce(record->channel); }

void SPISCMController::setRunning(kavren_scm_record* record, uint8_t mode) {
  // The mode is kept as well as acted on: complete compares it with the repeat mode, and readNext
  // arms the interrupt only while it is nonzero.
  record->running = mode;
  const uint32_t st = engine_->enableChannel(record->channel, mode != 0);
  if (st != 0) KAVREN_assert_fail(SCM_FILE, 410, st);
}

void SPISCMController::resetRing(kavren_scm_record* record) {
  const uint32_t st = engine_->resetRing(record->channel, nullptr);
  if (st != 0) KAVREN_assert_fail(SCM_FILE, 420, st);
}

// Closes a run that was pending and, in repeat mode, starts the next. The ring is reset on the
// way, so the answers must have been read before this is called.
void SPISCMController::complete(kavren_scm_record* record) {
  // Taken before the toggle changes at the end, so start and end go into the same pair.
  kavren_scm_record::Stamps& pair = record->stamps[record->stamp_toggle & 1];
  if (record->pending != 0) {
    pair.start = NBRK_timebase_get_time();
    record->pending = 0;
    resetRing(record);
    if (record->running == KAVREN_SCM_REPEAT) {
      // Set again before the start, so a quick completion finds the run marked as pending.
      record->pending = 1;
      const uint32_t st = engine_->startOnce(record->channel);
      if (st != 0) KAVREN_assert_fail(SCM_FILE, 430, st);
    }
  }
  pair.end = NBRK_timebase_get_time();
  record->stamp_toggle ^= 1;
  // Interrupting at each run's end again (a completion clears its enable).
  engine_->selectInterrupt(record->channel, 0);
}

// Takes one entry from the ring and returns 1, or 0 when there is none. The output may be null to
// discard an entry while still taking its timestamp.
uint32_t SPISCMController::readNext(kavren_scm_record* record, uint8_t* out, uint32_t out_size, uint64_t* timestamp) {
  // Counts attempts, including those that find the ring empty.
  ++record->reads;
  uint32_t n = 0;
  if (engine_->available(record->channel, &n) != 0 || n == 0) return 0;
  const uint32_t* e = engine_->nextEntry(record->channel);
  if (e == nullptr) return 0;
  const uint32_t bytes = engine_->entryWords(record->channel) * 4;
  // The engine wrote the entry behind the cache, so stale lines must go before the first look at
  // it.
  NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(e), bytes);
  // The two leading words form a 54-bit time: 22 bits of the first above all 32 of the second.
  if (timestamp != nullptr) *timestamp = (uint64_t(e[0] & 0x3FFFFF) << 32) | e[1];
  std::memcpy(record->last, e, bytes < sizeof record->last ? bytes : sizeof record->last);
  if (out != nullptr) {
    if (i2c_) {
      I2CSCMController::decode(record, record->ops, record->op_count, e + 2, out, out_size);
    } else {
      decode(record, record->ops, record->op_count, e + 2, out, out_size);
    }
  }
  // Only after the decode, because a consumed entry may be overwritten. An overflow is counted in
  // the record, yet the entry still counts as read.
  const uint32_t st = engine_->consume(record->channel, 1);
  countError(record, st);
  // Interrupts per run again (the completion cleared its enable).
  if (record->running) engine_->selectInterrupt(record->channel, 0);
  return 1;
}

void SPISCMController::stop(kavren_scm_record* record) {
  record->running = 0;
  record->pending = 0;
  // Waits for the channel to stop, which has to happen before the buffers are freed below, as the
  // engine may still be using them.
  engine_->enableChannel(record->channel, false);
  engine_->clearInterrupts(record->channel);
  engine_->setTimer(record->channel, false, 0);
  engine_->setCallback(record->channel, 2, 0, nullptr, nullptr);
  releaseBuffers(record);
}

// ---- The I2C side ------------------------------------------------------------------------------

#define I2C_SCM_FILE "IOSMBDevice"

// Must agree with encode word for word. A register with a 1-byte address takes 2 words and a read
// after it 2 more; a read that directly follows another needs only 1, since no new start is sent.
uint32_t I2CSCMController::commandWords(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count) {
  const uint32_t length = record->client != nullptr ? record->client->bus().address_length : 1;
  const uint32_t address_length = length == 2 || length == 4 ? length : 1;
  uint32_t n = 0;
  bool after_read = false;
  for (uint32_t i = 0; i < count; ++i) {
    switch (ops[i].type) {
      case 1: n += ops[i].length == 0 ? 0 : after_read ? 1 : 2; break;  // a read of nothing: no words
      case 2: n += ops[i].length; break;
      case 3:
      case 4: n += address_length + 1; break;
      case 5:
      case 6: break;
      default: KAVREN_assert_fail(I2C_SCM_FILE, 120, ops[i].type);
    }
    after_read = ops[i].type == 1 && ops[i].length != 0;
  }
  return n;
}

// Each byte read has an answer word of its own, whatever the data width.
uint32_t I2CSCMController::responseWords(const kavren_scm_op* ops, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (ops[i].type == 1) n += ops[i].length;
  }
  return n;
}

void I2CSCMController::encode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint32_t* out,
                              uint32_t capacity) {
  const kavren_scm_bus_config& bus = record->client != nullptr ? record->client->bus() : kavren_scm_bus_config{};
  const uint32_t w = Width(record);
  const uint32_t address_length = bus.address_length == 2 || bus.address_length == 4 ? bus.address_length : 1;
  const uint32_t mask = bus.write_mask == 0 ? 0xFFFFFFFFu : bus.write_mask;
  // The 7-bit address sits above the direction bit, so device 0x29 is sent as 0x52 for writing and
  // 0x53 for reading.
  const uint32_t address = uint32_t(record->device_address & 0x7F) << 1;
  uint32_t at = 0;
  auto put = [&](uint32_t v) {
    if (at >= capacity) KAVREN_assert_fail(I2C_SCM_FILE, 130, at);
    out[at++] = v;
  };
  bool after_read = false;
  for (uint32_t i = 0; i < count; ++i) {
    const kavren_scm_op& op = ops[i];
    switch (op.type) {
      case 1:
        // A read word counts at most 255 bytes.
        if (op.length > 0xFF) KAVREN_assert_fail(I2C_SCM_FILE, 135, op.length);
        if (op.length == 0) break;
        // The start goes out only when the bus was not already reading. Reading 2 bytes from
        // register 0x0F of device 0x29 gives start 0x52, then 0x0F, start 0x53, and a read of 2
        // that carries the stop.
        if (!after_read) put(KAVREN_I2C_START | address | 1);
        put(op.length | KAVREN_I2C_READ);
        break;
      case 2: {
        // Bytes of the data width in memory order, reversed in each word
        // for a big-endian bus.
        const uint8_t* d = Data(op);
        for (uint32_t off = 0; off < op.length; ++off) {
          const uint32_t word = off / w, in = off % w;
          // The last word may be short and is reversed within its own length. On a big-endian bus
          // of width 2 the bytes A B C go out as B A C.
          const uint32_t last = op.length - word * w < w ? op.length - word * w : w;
          put(d[bus.big_endian != 0 ? word * w + (last - 1 - in) : off]);
        }
        break;
      }
      case 3:
      case 4: {
        // A new register access ends the one before it by adding the stop to the last word already
        // written, so a stop needs no word of its own.
        if (at != 0) out[at - 1] |= KAVREN_I2C_STOP;
        put(KAVREN_I2C_START | address);
        const uint32_t reg = op.type == 3 ? uint32_t(op.value) | bus.read_or : bus.write_or | (uint32_t(op.value) & mask);
        for (uint32_t b = 0; b < address_length; ++b) {
          // On a big-endian bus the register 0x1234 is sent as 0x12, 0x34; otherwise the low byte
          // goes first.
          const uint32_t shift = bus.big_endian != 0 ? 8 * (address_length - 1 - b) : 8 * b;
          put((reg >> shift) & 0xFF);
        }
        break;
      }
      case 5:
      case 6: break;
      default: KAVREN_assert_fail(I2C_SCM_FILE, 140, op.type);
    }
    after_read = op.type == 1 && op.length != 0;
  }
  // Ends the last transfer. An empty list has no word to carry the stop.
  if (at != 0) out[at - 1] |= KAVREN_I2C_STOP;
}

void I2CSCMController::decode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count,
                              const uint32_t* answers, uint8_t* out, uint32_t out_size) {
  const kavren_scm_bus_config& bus = record->client != nullptr ? record->client->bus() : kavren_scm_bus_config{};
  const uint32_t w = Width(record);
  uint32_t a = 0, o = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const kavren_scm_op& op = ops[i];
    // Only reads are answered on I2C, so the other operations take no step through the answers.
    if (op.type != 1) continue;
    // Words of the data width, first byte lowest; byte-swapped on a
    // big-endian bus. Only into the caller's room.
    for (uint32_t word = 0; word * w < op.length; ++word) {
      const uint32_t n = op.length - word * w < w ? op.length - word * w : w;
      for (uint32_t b = 0; b < n; ++b) {
        // Reverses within each word, and a short last word within its own length, the mirror of
        // what encode does.
        const uint32_t from = bus.big_endian != 0 ? n - 1 - b : b;
        if (o < out_size) out[o] = uint8_t(answers[a + from]);
        // Counted even when the byte did not fit, so the index keeps to the position in the
        // answer.
        ++o;
      }
      a += n;
    }
  }
}

// ---- The bus client ----------------------------------------------------------------------------

SCMBusClient::SCMBusClient(SPISCMController* controller, const kavren_scm_bus_config& bus, uint16_t single_channel,
                           uint16_t sample_channel, uint8_t select)
    : controller_(controller), bus_(bus) {
  // A width left at zero means one byte.
  if (bus_.data_width == 0) bus_.data_width = 1;
  for (uint32_t i = 0; i < 2; ++i) {
    records_[i].client = this;
    // The first record is for single transfers and the second for sampling, each with its own
    // channel, so that a register access does not disturb a running sample.
    records_[i].channel = i == 0 ? single_channel : sample_channel;
    records_[i].device_address = select;
    records_[i].data_width = uint8_t(bus_.data_width);
  }
}

// Takes the address in its 8-bit form and shifts the direction bit out, so 0x52 becomes 0x29.
SCMBusClient::SCMBusClient(const void* identity, const kavren_scm_bus_config& bus, uint16_t single_channel,
                           uint16_t sample_channel, uint8_t address8)
    : SCMBusClient(SCMBusController::sharedInstance()->sequenceController(identity), bus, single_channel,
                   sample_channel, uint8_t(address8 >> 1)) {}

uint32_t SCMBusClient::kind() const { return controller_ != nullptr ? controller_->kind() : 0; }

void SCMBusClient::clearStatistics() {
  for (kavren_scm_record& r : records_) {
    r.errors = 0;
    std::memset(r.by_status, 0, sizeof r.by_status);
    std::memset(r.snapshots, 0, sizeof r.snapshots);
    // Puts the next snapshot back into the first slot.
    r.snapshot_next = 0;
  }
}

uint32_t SCMBusClient::readRegister(uint32_t reg, void* buffer, uint32_t length) {
  // An operation holds its length in 16 bits, so a longer one is refused instead of being cut. A
  // null buffer passes only with length 0.
  if ((buffer == nullptr && length != 0) || length > 0xFFFF) return KAVREN_BAD_ARGUMENT;
  if (controller_ == nullptr) return KAVREN_NO_DEVICE;
  // The register goes inline in the first operation. The second says how much to read; decode
  // fills the buffer through the argument passed to run.
  const kavren_scm_op ops[2] = {{reg, 0, 3, 1}, {uint64_t(reinterpret_cast<uintptr_t>(buffer)), uint16_t(length), 1, 0}};
  return KAVREN_scm_host_status(
      controller_->run(&records_[0], ops, 2, static_cast<uint8_t*>(buffer), length));
}

uint32_t SCMBusClient::writeRegister(uint32_t reg, const void* data, uint32_t length) {
  if ((data == nullptr && length != 0) || length > 0xFFFF) return KAVREN_BAD_ARGUMENT;
  if (controller_ == nullptr) return KAVREN_NO_DEVICE;
  const kavren_scm_op ops[2] = {{reg, 0, 4, 1}, {uint64_t(reinterpret_cast<uintptr_t>(data)), uint16_t(length), 2, 0}};
  // Without data only the register operation is sent, so the empty write is left out.
  return KAVREN_scm_host_status(controller_->run(&records_[0], ops, length != 0 ? 2 : 1, nullptr, 0));
}

uint32_t SCMBusClient::runWords(const uint32_t* words, uint32_t count) {
  constexpr uint32_t kMax = 64;
  if (words == nullptr || count > kMax) return KAVREN_BAD_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i) {
    if (words[i] >= 0x1000000) return KAVREN_UNSUPPORTED;
  }
  if (controller_ == nullptr) return KAVREN_NO_DEVICE;
  kavren_scm_op ops[kMax];
  for (uint32_t i = 0; i < count; ++i) ops[i] = kavren_scm_op{words[i], 0, 6, 1};
  return controller_->run(&records_[0], ops, count, nullptr, 0) == 0 ? KAVREN_OK : KAVREN_ERROR;
}

uint32_t SCMBusClient::queueRead(uint32_t reg, uint32_t length) {
  // Eight reads fill the queue; a ninth would write past it.
  if (queued_ + 2 > kQueue || length == 0 || length > 0xFFFF) return KAVREN_BAD_ARGUMENT;
  // Each read takes two places: the register and then the length.
  queue_[queued_++] = kavren_scm_op{reg, 0, 3, 0xFF};
  queue_[queued_++] = kavren_scm_op{0, uint16_t(length), 1, 0xFF};
  return KAVREN_OK;
}

uint32_t SCMBusClient::startQueued(uint32_t period_us, uint32_t entries, void (*callback)(void*), void* argument) {
  if (queued_ == 0 || period_us == 0) return KAVREN_BAD_ARGUMENT;
  if (controller_ == nullptr) return KAVREN_NO_DEVICE;
  // A client without a sample channel has no record 1 to run it on.
  if (records_[1].channel >= 255) return KAVREN_UNSUPPORTED;
  // Copied into a member because the controller keeps the pointer for as long as the sampling
  // runs. The queue itself is then free for new reads.
  std::memcpy(sample_ops_, queue_, sizeof(kavren_scm_op) * queued_);
  // The queue's flags byte marks its entries: the register inline, the read's value unused.
  for (uint32_t i = 0; i < queued_; ++i) sample_ops_[i].flags = 1;
  sample_count_ = queued_;
  queued_ = 0;
  controller_->startPeriodic(&records_[1], sample_ops_, sample_count_, period_us, entries, callback, argument);
  return KAVREN_OK;
}

uint32_t SCMBusClient::unsupported() const { return KAVREN_UNSUPPORTED; }

void SCMBusClient::start(uint8_t mode) {
  if (controller_ != nullptr) controller_->setRunning(sample(), mode);
}

void SCMBusClient::kick() {
  // Finishes the sample's pending run and may start the next, so the entry should be read first.
  if (controller_ != nullptr) controller_->complete(sample());
}

uint32_t SCMBusClient::readNext(uint8_t* out, uint32_t out_size, uint64_t* timestamp) {
  // Without a controller this returns 0, the same as an empty ring.
  return controller_ != nullptr ? controller_->readNext(sample(), out, out_size, timestamp) : 0;
}

void SCMBusClient::stop() {
  if (controller_ != nullptr) controller_->stop(sample());
}
