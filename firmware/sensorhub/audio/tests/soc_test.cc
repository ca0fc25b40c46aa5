// The audio SoC components: the power manager's reference counts on the
// kernel's audio power manager, the clock generator's rows and its busy
// poll against the clock model, the resource buffer, the DSP FIFO's bound.
#include <gtest/gtest.h>

#include "audio/soc.h"
#include "audio_case.h"
#include "nimbra/interrupt.h"
#include "nimbra/services.h"
#include "soc/access.h"
#include "sensorhub/audio_clock.h"
#include "soc/bus.h"

namespace lumbre_test {
namespace {

constexpr uint64_t kClockBase = 0x2'4B80'0000;
constexpr uint64_t kMiscBase = 0x2'4B90'0000;
constexpr uint64_t kDmaBase = 0x2'4B91'0000;

class SocTest : public AudioCase {
 protected:
  SocTest() {
    soc::Bus::Current()->Attach(kClockBase, clock_);
    soc::Bus::Current()->Attach(kMiscBase, misc_);
    soc::Bus::Current()->Attach(kDmaBase, dma_);
  }
  ~SocTest() override {
    soc::Bus::Current()->Detach(clock_);
    soc::Bus::Current()->Detach(misc_);
    soc::Bus::Current()->Detach(dma_);
  }
  static nbrk_device Mapped(uint64_t physical, uint64_t size) {
    uint64_t base = 0;
    NBRK_vm_map_device(physical, size, &base);
    return nbrk_device{nullptr, base, size, NBRK_DEV_RDI_MAPPED};
  }
  // On the image: the power manager initialised, the instances off, the
  // clock generator's window mapped.
  static void Bring() { BringAudioPower(kClockBase); }
  sensorhub::AudioClockGen clock_{kDreppaClockOffset};
  // FIFO 3's status word is write-1-to-clear.
  sensorhub::AudioRegisters misc_{"dreppa-misc", 0x1000, {0x238 + 4 * 3}};
  sensorhub::AudioRegisters dma_{"audio-dma", 0x1000, {}};
};

// FIFO 3 of the DSP on both sides of its shared words: identifier, enable,
// interrupt enables with the master bit, the interrupt handler calling the
// registered callback with the masked kinds and clearing them.
TEST_F(SocTest, DspFifoFieldsInterruptsAndCallback) {
  std::vector<uint32_t> words, st;
  std::vector<uint32_t> called;
  RunCase([&] {
    static nbrk_device misc;
    misc = Mapped(kMiscBase, 0x1000);
    static VelmorLUMBREAudioDREPPAFIFOComponent clear_side(&misc, 3, 300, 0), set_side(&misc, 3, 301, 1);
    const DREPPAFIFOConfig id5{0, 0, 5}, id64{0, 0, 64}, id0{0, 0, 0};
    st.push_back(clear_side.configure(&id5));
    st.push_back(set_side.configure(&id64));
    st.push_back(clear_side.configure(&id0));
    st.push_back(clear_side.configure(nullptr));
    st.push_back(clear_side.enable(true));
    words.push_back(misc_.Peek<uint32_t>(0x348 + 12));
    st.push_back(set_side.enableInterrupts(true, 0b101));  // kinds 0 and 2: set-side bits 5 and 4
    words.push_back(misc_.Peek<uint32_t>(0x26C + 12));
    words.push_back(misc_.Peek<uint32_t>(0xF4));
    static std::vector<uint32_t>* seen = &called;
    const DREPPAFIFOCallback cb{[](void*, uint32_t kinds) { seen->push_back(kinds); }, &misc, 0b001};
    st.push_back(set_side.registerIntCallBack(true, &cb));
    const DREPPAFIFOCallback no_context{cb.callBackFunc, nullptr, 1};
    st.push_back(set_side.registerIntCallBack(true, &no_context));
    misc_.Raise(0x238 + 12, 1u << 5 | 1u << 4);  // kinds 0 and 2 pending on the set side
    bool pending = false;
    set_side.isInterruptPending(&pending);
    st.push_back(pending);
    VelmorLUMBREAudioDREPPAFIFOComponent::InterruptHandler(&set_side);
    words.push_back(misc_.Peek<uint32_t>(0x238 + 12));
    st.push_back(clear_side.enable(false));
    words.push_back(misc_.Peek<uint32_t>(0x348 + 12));
    set_side.enableInterrupts(false, 0b101);
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, kBadArgument, kBadArgument, 0, 0, 0, kBadArgument, 1, 0}));
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0], 4u | 1u << 6 | 63u << 16);  // identifier 5 - 1, enabled; 64 - 1 on the set side
  EXPECT_EQ(words[1], 1u << 5 | 1u << 4);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(called, (std::vector<uint32_t>{0b001}));  // kinds 0 and 2 pending, the mask keeps kind 0
  EXPECT_EQ(words[3], 0u);                           // all three kinds cleared
  EXPECT_EQ(words[4], 63u << 16);                    // disabled: its field cleared too
}

// A FIFO's interrupt line: unmasked at the interrupt controller while its
// interrupts are on, masked again once they are off (the detach masks it).
TEST_F(SocTest, ADspFifoMasksItsLineWhenItsInterruptsGoOff) {
  const uint32_t line = 40, irq = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, line);
  const uint64_t mask_word = NBRK_ICU_MASK_SET + 4 * (line / 32);
  const uint32_t bit = 1u << (line % 32);
  uint32_t on_word = 0, off_word = 0;
  RunCase([&] {
    static nbrk_device misc;
    misc = Mapped(kMiscBase, 0x1000);
    static VelmorLUMBREAudioDREPPAFIFOComponent fifo(&misc, 2, irq, 0);
    const uint64_t icu = _NBRK_dev_wrapper_icu.dev.base;
    fifo.enableInterrupts(true, 0b001);
    on_word = soc::Read32(icu + mask_word);
    fifo.enableInterrupts(false, 0b001);
    off_word = soc::Read32(icu + mask_word);
  });
  EXPECT_EQ(on_word & bit, 0u);
  EXPECT_EQ(off_word & bit, bit);
}

// A DMA FIFO's routing on its side of the shared word, its level, and a
// flush whose request never clears: polled, logged, not a failure.
TEST_F(SocTest, DmaFifoRoutingLevelAndFlush) {
  std::vector<uint32_t> st;
  uint32_t route = 0, level_set = 0, level_clear = 0;
  RunCase([&] {
    static nbrk_device dma;
    dma = Mapped(kDmaBase, 0x1000);
    static VelmorLUMBREAudioDMAComponentFIFO set_side(&dma, 1), clear_side(&dma, 0);
    const DMAFIFOConfig a{3, 0x1F}, b{1, 0x02};
    st.push_back(set_side.configure(&a));
    st.push_back(clear_side.configure(&b));
    st.push_back(set_side.configure(nullptr));
    route = dma_.Peek<uint32_t>(0);
    dma_.Poke<uint32_t>(8, 0x7F | 0x12u << 16);
    level_set = set_side.getLevel();
    level_clear = clear_side.getLevel();
    st.push_back(set_side.flush());
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, kBadArgument, 0}));
  EXPECT_EQ(route, 0x1Fu | 3u << 5 | 0x02u << 8 | 1u << 13);
  EXPECT_EQ(level_set, 0x7Fu);
  EXPECT_EQ(level_clear, 0x12u);
  EXPECT_EQ(CountLines("timeout waiting for value 0x00000000 mask 0x00000001"), 1);
}

// The three power switches by the handles the power manager knows them by
// (6 the DMA shim, 3 the DSP, 7 the DSP's clock domain), each counting its
// users; handle 5 is none of them.
TEST_F(SocTest, PowerManagerCountsReferences) {
  std::vector<uint32_t> st;
  RunCase([&] {
    Bring();
    st.push_back(PMGR::enable(6, true));
    st.push_back(PMGR::enable(6, true));
    st.push_back(NBRK_aud_pmgr_switches(6));
    st.push_back(PMGR::enable(6, false));
    st.push_back(NBRK_aud_pmgr_state(6));
    VelmorLUMBREAudioPMGR* p = nullptr;
    PMGR::getInstance(&p, 6);
    st.push_back(p->refCount());
    st.push_back(PMGR::enable(6, false));
    st.push_back(NBRK_aud_pmgr_state(6));
    st.push_back(PMGR::enable(6, false));
    st.push_back(PMGR::enable(5, true));
    st.push_back(PMGR::enable(3, true));
    st.push_back(NBRK_aud_pmgr_state(3));
    st.push_back(p->reset(true));
    st.push_back(NBRK_aud_pmgr_in_reset(6));
    st.push_back(PMGR::enable(7, true));  // the DSP's clock domain
    st.push_back(NBRK_aud_pmgr_state(7));
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 1, 0, NBRK_PS_ON, 1, 0, NBRK_PS_OFF, 0xE00002C9, 0xE00002F0, 0, NBRK_PS_ON,
                                       0, 1, 0, NBRK_PS_ON}));
}

TEST_F(SocTest, PowerManagerFailureIsAnInternalError) {
  uint32_t st = 0;
  RunCase([&] {
    PMGR::resetAll();
    // The kernel's power manager not initialised on this boot... unless an
    // earlier case did: a cold boot forgets it.
    st = PMGR::enable(AUD_PMGR_DEVICE_DREPPA_LUMBRE_CLK, true);
  });
  EXPECT_EQ(st, kInternal);
}

TEST_F(SocTest, ClockRowsFromSourceAndFrequency) {
  struct Case {
    uint32_t source;
    uint64_t hz;
    uint32_t status;
    uint32_t select;  // after
  };
  const Case cases[] = {
      {FourCC("pllf"), 288000000, 0, 1},          {FourCC("pllf"), 100000000, 0, 3},
      {FourCC("plla"), 24000000, 0, 4},           {FourCC("pllf"), 144000000, 0, 2},
      {FourCC("xi0 "), 24000000, kBadArgument, 2}, {FourCC("pllf"), 0, kBadArgument, 2},
      {FourCC("pllf"), 1000000000, kBadArgument, 2}, {FourCC("nope"), 48000000, kBadArgument, 2},
      {FourCC("plla"), 48000000, 0, 0},
  };
  std::vector<uint32_t> st, sel;
  uint32_t source = 0;
  uint64_t hz = 0;
  RunCase([&] {
    Bring();
    PMGRClkGenClock* c = nullptr;
    PMGRClkGenClock::getInstance(&c, kDreppaClockOffset);
    for (const Case& k : cases) {
      st.push_back(c->setSource(k.source, k.hz));
      uint32_t v = 9;
      c->getSrcSelVal(&v);
      sel.push_back(v);
    }
    c->getSource(&source, &hz);
    PMGRClkGenClock* none = nullptr;
    st.push_back(PMGRClkGenClock::getInstance(&none, 0x40008));
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(st[i], cases[i].status) << i;
    EXPECT_EQ(sel[i], cases[i].select) << i;
  }
  EXPECT_EQ(st.back(), kBadArgument);
  EXPECT_EQ(Code(source), "plla");
  EXPECT_EQ(hz, 48000000u);
}

TEST_F(SocTest, ARunningClockKeepsItsRowAndCountsItsUsers) {
  std::vector<uint32_t> st;
  uint32_t writes_after_two_on = 0, writes_after_one_off = 0, writes_after_off = 0;
  RunCase([&] {
    Bring();
    PMGRClkGenClock* c = nullptr;
    PMGRClkGenClock::getInstance(&c, kDreppaClockOffset);
    st.push_back(c->setSource(FourCC("pllf"), 288000000));
    const uint32_t w0 = clock_.writes(kDreppaClockOffset);
    st.push_back(c->enable(true));
    st.push_back(c->enable(true));
    writes_after_two_on = clock_.writes(kDreppaClockOffset) - w0;
    st.push_back(c->setSource(FourCC("plla"), 24000000));  // another row while running
    st.push_back(c->setSource(FourCC("pllf"), 288000000));  // the same row: fine
    st.push_back(c->enable(false));
    writes_after_one_off = clock_.writes(kDreppaClockOffset) - w0;
    st.push_back(c->enable(false));
    writes_after_off = clock_.writes(kDreppaClockOffset) - w0;
    st.push_back(c->enable(false));
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, kBusy, 0, 0, 0, kInternal}));
  EXPECT_EQ(writes_after_two_on, 1u);
  EXPECT_EQ(writes_after_one_off, 2u);  // the same row written again, no enable change
  EXPECT_EQ(writes_after_off, 3u);
  EXPECT_EQ(CountLines("clock already running with different settings"), 1);
}

TEST_F(SocTest, AStuckBusyBitIsPolled101TimesLoggedOnceAndNotAFailure) {
  uint32_t st = 1, reads = 0;
  RunCase([&] {
    Bring();
    PMGRClkGenClock* c = nullptr;
    PMGRClkGenClock::getInstance(&c, kDreppaClockOffset);
    clock_.StickBusy(true);
    const uint32_t r0 = clock_.reads(kDreppaClockOffset);
    st = c->setGate(true);
    reads = clock_.reads(kDreppaClockOffset) - r0;
  });
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(reads, 1u + 101u);  // the read-modify-write, then the poll
  EXPECT_EQ(CountLines("timeout waiting for value 0x00000000 mask 0x40000000"), 1);
}

TEST_F(SocTest, ResourceBufferChecksumAndLock) {
  std::vector<uint32_t> st;
  uint32_t sum = 0;
  uint64_t size = 0;
  RunCase([&] {
    static uint8_t buffer[8];
    static VelmorLUMBREAudioResource r;
    st.push_back(r.relocate(sizeof buffer, buffer));
    const uint8_t six[6] = {1, 2, 3, 4, 0xFF, 0xFF};
    st.push_back(r.updateWithResource(6, six, 0));
    sum = r.checksum();
    size = r.dataSize();
    const uint8_t nine[9] = {};
    st.push_back(r.updateWithResource(9, nine, 0));
    st.push_back(r.updateWithResource(0, nine, 0));
    st.push_back(r.updateWithResource(4, nullptr, 0));
    r.writeLock(true);
    st.push_back(r.relocate(4, buffer));
    st.push_back(r.updateWithResource(4, nine, 0));  // refused quietly: nothing written
    st.push_back(buffer[0]);
    r.writeLock(false);
    st.push_back(r.kind() == VelmorLUMBREAudioResource::kFirmwareData);
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, kBadArgument, kBadArgument, kBadArgument, kLocked, 0, 1, 1}));
  EXPECT_EQ(sum, 0x04030201u);
  EXPECT_EQ(size, 6u);
}

// Each refusal answers its status and logs the check that refused it.
TEST_F(SocTest, RefusalsLogTheirChecks) {
  static int context;
  struct Case {
    const char* check;
    uint32_t (*call)();
    uint32_t status;
  };
  const Case cases[] = {
      {"cond \"!(callBackConfig->context == 0)\" fail",
       [] {
         static nbrk_device misc = {nullptr, kMiscBase, 0x1000, 0};
         static VelmorLUMBREAudioDREPPAFIFOComponent fifo(&misc, 3, 300, 0);
         const DREPPAFIFOCallback cb{[](void*, uint32_t) {}, nullptr, 7};
         return fifo.registerIntCallBack(true, &cb);
       },
       kBadArgument},
      {"cond \"!(callBackConfig->callBackFunc == 0)\" fail",
       [] {
         static nbrk_device misc = {nullptr, kMiscBase, 0x1000, 0};
         static VelmorLUMBREAudioDREPPAFIFOComponent fifo(&misc, 3, 300, 0);
         const DREPPAFIFOCallback cb{nullptr, &context, 7};
         return fifo.registerIntCallBack(true, &cb);
       },
       kBadArgument},
      {"cond \"deviceFound\" fail", [] { return PMGR::enable(5, true); }, kNotInList},
      {"exp \"getInstance(&instance, handle)\" fail", [] { return PMGR::enable(5, true); }, kNotInList},
      {"cond \"clockFound\" fail",
       [] {
         PMGRClkGenClock* c = nullptr;
         return PMGRClkGenClock::getInstance(&c, 0x40008);
       },
       kBadArgument},
      {"cond \"!(desiredDiv == 0)\" fail",
       [] {
         PMGRClkGenClock* c = nullptr;
         PMGRClkGenClock::getInstance(&c, kDreppaClockOffset);
         return c->setSource(FourCC("pllf"), 1000000000);
       },
       kBadArgument},
      {"cond \"sourceFound\" fail",
       [] {
         uint64_t hz = 0;
         return PMGRClkGenSource::getSourceFrequency(FourCC("nope"), &hz);
       },
       kBadArgument},
  };
  for (const Case& k : cases) {
    uint32_t st = 0;
    RunCase([&] {
      Bring();
      st = k.call();
    });
    EXPECT_EQ(st, k.status) << k.check;
    EXPECT_EQ(CountLines(k.check), 1) << k.check;
  }
}

TEST_F(SocTest, ADspFifoBeyondThirteenRefusesEveryOperation) {
  std::vector<uint32_t> st;
  RunCase([&] {
    static nbrk_device misc = {nullptr, kClockBase, 0x1000, 0};
    static VelmorLUMBREAudioDREPPAFIFOComponent fifo(&misc, 14, 200, 0);
    const DREPPAFIFOConfig config{0, 0, 3};
    const DREPPAFIFOCallback cb{[](void*, uint32_t) {}, &misc, 7};
    uint32_t kinds = 0;
    bool pending = false;
    st.push_back(fifo.configure(&config));
    st.push_back(fifo.enable(true));
    st.push_back(fifo.enableInterrupts(true, 7));
    st.push_back(fifo.getInterruptStatus(&kinds));
    st.push_back(fifo.clearInterruptStatus(7));
    st.push_back(fifo.registerIntCallBack(true, &cb));
    st.push_back(fifo.isInterruptPending(&pending));
  });
  EXPECT_EQ(st, std::vector<uint32_t>(7, kUnsupported));
}

}  // namespace
}  // namespace lumbre_test
