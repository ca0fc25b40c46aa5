// The PIO DMA driver: its packet builders, and its engine operations
// against the ISP model (start-up registers, state 0, the one-ahead
// throttle, a waited copy, completions through the 6-bit count and the
// 128-entry ring).
#include <cstring>

#include "camera/pio_dma.h"
#include "capture.h"
#include "engine_fixture.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera_engine_testing::EngineTest;

TEST(CameraPioPackets, ClassicHeadersCarryBankCountAndOffset) {
  struct Case {
    uint32_t offset, count;
    bool advance;
    uint32_t header;
  } const cases[] = {
      {0x100010, 4, false, 0x400C0010}, {0x10, 4, false, 0x000C0010}, {0x3FFFC, 1, true, 0x0003FFFD},
      {0x100000, 4096, true, 0x7FFC0001},
  };
  for (auto const& c : cases) {
    PIODMA_PacketHeader_u h{};
    ASSERT_TRUE(CPIODMA::GeneratebackPIO(ePioDmaBank0, c.count, c.offset, c.advance, false, h)) << c.offset;
    EXPECT_EQ(h.word, c.header) << std::hex << c.offset;
  }
  // Offsets and counts a header cannot carry are refused, the header kept.
  struct Bad {
    uint32_t offset, count;
  } const bad[] = {{0x40000, 1}, {0x140000, 1}, {0x200000, 1}, {0x10, 0}, {0x10, 4097}};
  for (auto const& b : bad) {
    PIODMA_PacketHeader_u h{0x1234};
    EXPECT_FALSE(CPIODMA::GeneratebackPIO(ePioDmaBank0, b.count, b.offset, true, false, h)) << std::hex << b.offset;
    EXPECT_EQ(h.word, 0x1234u);
  }
  PIODMA_PacketHeader_u h{0x000C0010};
  CPIODMA::PacketPIOUpdateBank(1, h);
  EXPECT_EQ(h.word, 0x400C0010u);
  CPIODMA::PacketPIOUpdateBank(0, h);
  EXPECT_EQ(h.word, 0x000C0010u);
}

TEST(CameraPioPackets, OneWriteSplitsAt4096WordsAndRefusesWithoutRoom) {
  static uint32_t values[4097], out[4100];
  for (uint32_t k = 0; k < 4097; ++k) values[k] = k;
  EXPECT_EQ(CPIODMA::GenPIOOneWrite(out, 4100, values, 4097, CPIODMA::kRegisterBase + 0x100), 4099u);
  EXPECT_EQ(out[0], 1u | 4095u << 18 | 0x100);
  EXPECT_EQ(out[4096], 4095u);
  EXPECT_EQ(out[4097], 1u | (0x100 + 4 * 4096));
  EXPECT_EQ(out[4098], 4096u);
  EXPECT_EQ(CPIODMA::GenPIOOneWrite(out, 4100, values, 0, CPIODMA::kRegisterBase), 0u);
  // One word short of room, or a run that climbs past the header's reach.
  out[0] = 0xAAAA;
  EXPECT_EQ(CPIODMA::GenPIOOneWrite(out, 4098, values, 4097, CPIODMA::kRegisterBase + 0x100), 0u);
  EXPECT_EQ(CPIODMA::GenPIOOneWrite(out, 10, values, 2, CPIODMA::kRegisterBase + 0x3FFFC), 0u);
  EXPECT_EQ(CPIODMA::GenPIOOneWrite(out, 10, values, 2, CPIODMA::kRegisterBase - 4), 0u);
  EXPECT_EQ(out[0], 0xAAAAu);
  EXPECT_EQ(CPIODMA::GenPIOOneWrite(out, 10, values, 2, CPIODMA::kRegisterBase + 0x100000 + 0x20), 3u);
  EXPECT_EQ(out[0], 1u | 1u << 18 | 0x20 | 1u << 30);
}

TEST(CameraPioPackets, GenericHeadersMarkRegisterSidesBanksAndMemory) {
  PIODMA_Generic_PacketHeader_u g;
  CPIODMA::GeneratebackGenericPIO(&g, true, false, false, true, 0x4000'1230, 0x160304, 64);
  EXPECT_EQ(g.word[0] & 0xFFFFFF, 7u | 1u << 14 | 1u << 17 | 1u << 20 | 1u << 21);
  EXPECT_EQ(g.word[0] >> 24 & 0xFFFFFFFFFull, 0x4000'1230u);
  uint64_t const dst = g.word[0] >> 60 | (g.word[1] & 0xFFFFFFFF) << 4;
  EXPECT_EQ(dst, 0x60304u);
  EXPECT_EQ(g.word[1] >> 32, 64u);
  CPIODMA::GeneratebackGenericPIO(&g, false, true, true, false, 0x10, 0x4000'0000, 4);
  EXPECT_EQ(g.word[0] & 0xFFFFFF, 7u | 1u << 15 | 1u << 16 | 1u << 23);
}

TEST(CameraPioPackets, AddressesLoseOnlyTheCachedAlias) {
  EXPECT_EQ(CPIODMA::PioAddress(0x1'4000'0000), 0x4000'0000u);
  EXPECT_EQ(CPIODMA::PioAddress(0x4000'0000), 0x4000'0000u);
  EXPECT_EQ(CPIODMA::PioAddress(0x7F00'1234'0000), 0x7F00'1234'0000u);
}

class CameraPioEngine : public EngineTest {
 protected:
  uint32_t* Words(uint32_t n) { return static_cast<uint32_t*>(Alloc(4ull * n, 0)); }
  static uint64_t Address(void const* p) { return reinterpret_cast<uint64_t>(p); }
  uint32_t Command() { return hw.pio0.Peek<uint32_t>(isp::PioDma::kCommand); }
  // Runs `body`, which waits with time-outs, with kernel ticks passing.
  template <typename F>
  void RunTicking(F body) {
    bool ended = false;
    h.Run([&] {
      body();
      ended = true;
    });
    for (int k = 0; k < 2000 && !ended; ++k) h.Tick();
    EXPECT_TRUE(ended) << "the body did not run to its end";
  }
};

void Count(void* counter) { ++*static_cast<int*>(counter); }

TEST_F(CameraPioEngine, InitSetsTheWindowsAndTheInterrupts) {
  h.Run([this] {
    CISRManager isr("ISR", nullptr, 4);
    CPIODMA engine("myPIODMA", nullptr, CPIODMA::kEngine0);
    CPIODMA second("myPIODMA2", nullptr, CPIODMA::kEngine1);
    EXPECT_EQ(CPIODMA::pInstance, &engine);
    EXPECT_EQ(CPIODMA::pInstance2, &second);
    EXPECT_EQ(hw.pio0.Peek<uint32_t>(isp::PioDma::kIntEnable), 0x3Fu);
    uint32_t const windows[8] = {0x22B80000, 0x22B90000, 0x22BA0000, 0x22B40000, 0, 0, 0, 0};
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(hw.pio1.Peek<uint32_t>(0x24 + 4 * k), windows[k]);
  });
  EXPECT_EQ(CPIODMA::pInstance, nullptr);
  EXPECT_EQ(CPIODMA::pInstance2, nullptr);
}

TEST_F(CameraPioEngine, StateZeroStartsNothing) {
  h.Run([this] {
    CISRManager isr("ISR", nullptr, 4);
    CPIODMA engine("myPIODMA", nullptr, CPIODMA::kEngine0);
    hw.pio0.SetState(0);
    uint32_t* p = Words(4);
    size_t const writes = hw.log().Within(isp::kPio0 + 0x44, 0x14).size();
    int calls = 0;
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), CPIODMA::kRefused);
    EXPECT_EQ(engine.Memcpy(Address(p), Address(p + 2), 1, nullptr, nullptr, false, false, true), CPIODMA::kRefused);
    EXPECT_EQ(hw.log().Within(isp::kPio0 + 0x44, 0x14).size(), writes);
    EXPECT_EQ(calls, 0);
  });
}

TEST_F(CameraPioEngine, InStateTwoEverySecondCommandWaitsForTheMarkedOne) {
  h.Run([this] {
    CISRManager isr("ISR", nullptr, 4);
    CPIODMA engine("myPIODMA", nullptr, CPIODMA::kEngine0);
    uint32_t* p = Words(2);
    p[0] = 0x100;  // bank 0 +0x100, one word
    p[1] = 0x55;
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, nullptr, nullptr, true), 0u);
    EXPECT_TRUE(Command() & 16);  // the first signals
    EXPECT_TRUE(engine.pendingWait());
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, nullptr, nullptr, true), 0u);
    EXPECT_FALSE(Command() & 16);  // the second does not, and waited for the first
    EXPECT_FALSE(engine.pendingWait());
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, nullptr, nullptr, true), 0u);
    EXPECT_TRUE(Command() & 16);  // the third signals again
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x100), 0x55u);
    // A waited copy behind a marked command returns after its own copy,
    // and leaves the semaphore with no signal over.
    uint32_t* from = Words(8);
    uint32_t* to = Words(8);
    for (uint32_t k = 0; k < 8; ++k) from[k] = 0xC0 + k;
    hw.pio0.SetDelay(1000);  // the copy completes later on the virtual clock
    EXPECT_EQ(engine.Memcpy(Address(from), Address(to), 8, nullptr, nullptr, true, true, true), 0u);
    EXPECT_EQ(hw.pio0.Pending(), 0u);
    EXPECT_FALSE(engine.pendingWait());
    EXPECT_EQ(to[7], 0xC7u);
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, nullptr, nullptr, true), 0u);
    EXPECT_TRUE(Command() & 16);  // a fresh pair
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, nullptr, nullptr, true), 0u);
    EXPECT_EQ(hw.pio0.Pending(), 0u);
  });
}

TEST_F(CameraPioEngine, ThreeHundredCompletionsWrapTheCountAndTheRing) {
  h.Run([this] {
    CISRManager isr("ISR", nullptr, 4);
    CPIODMA engine("myPIODMA", nullptr, CPIODMA::kEngine0);
    hw.pio0.SetState(1);  // no throttle: only the callbacks mark commands
    uint32_t* p = Words(2);
    p[0] = 0x104;
    int calls = 0;
    for (uint32_t k = 0; k < 300; ++k) {
      p[1] = k;
      EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), 0u);
    }
    EXPECT_EQ(calls, 300);
    EXPECT_EQ(hw.pio0.Count(), 300u % 64);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x104), 299u);
    // Completions held while 70 commands go out, then taken in one
    // interrupt: the count read is below the last one (wrapped).
    hw.pio0.Hold(true);
    for (uint32_t k = 0; k < 70; ++k) engine.UpdatePIO(Address(p), 2, &calls, &Count, true);
    EXPECT_EQ(calls, 300);
    hw.pio0.Release(60);  // 300 + 60 = 360: the count reads 40, below 44
    hw.pio0.Hold(false);
    (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);  // a delivery point
    EXPECT_EQ(calls, 360);
    hw.pio0.Release();
    (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);  // a delivery point
    EXPECT_EQ(calls, 370);
  });
}

void Signal(void* sema) { KS_ISRsignal(static_cast<SEMA>(reinterpret_cast<intptr_t>(sema))); }

// A stalled engine (completions held): every wait for a completion ends
// after 20 ms with kTimedOut and a line, the command's callback is
// withdrawn, and once the engine completes again the semaphore holds no
// stale signal: a fresh pair signals and waits as before.
TEST_F(CameraPioEngine, AStalledEngineTimesOutEveryWaitAndWithdrawsItsCallbacks) {
  RunTicking([this] {
    yomble::testing::CaptureLogger();
    CISRManager isr("ISR", nullptr, 4);
    CPIODMA engine("myPIODMA", nullptr, CPIODMA::kEngine0);
    uint32_t* p = Words(2);
    p[0] = 0x100;
    p[1] = 0x66;
    int calls = 0;
    hw.pio0.Hold(true);
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), 0u);  // marked, not waited for
    EXPECT_TRUE(engine.pendingWait());
    uint64_t const before = KS_inqtime();
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), CPIODMA::kTimedOut);  // waits for the first
    EXPECT_GE(KS_inqtime() - before, 20u);  // the bound, on the kernel's clock
    EXPECT_LT(KS_inqtime() - before, 40u);
    EXPECT_FALSE(engine.pendingWait());
    // A waited copy behind a marked command waits for that one first, and
    // starts nothing when it does not come; then for its own.
    uint32_t* from = Words(4);
    uint32_t* to = Words(4);
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), 0u);
    EXPECT_TRUE(engine.pendingWait());
    size_t const writes = hw.log().Within(isp::kPio0 + 0x44, 0x14).size();
    EXPECT_EQ(engine.Memcpy(Address(from), Address(to), 4, &calls, &Count, true, true, true), CPIODMA::kTimedOut);
    EXPECT_EQ(hw.log().Within(isp::kPio0 + 0x44, 0x14).size(), writes);
    EXPECT_EQ(engine.Memcpy(Address(from), Address(to), 4, &calls, &Count, true, true, true), CPIODMA::kTimedOut);
    // A caller's own wait: its callback is withdrawn on the time-out.
    SEMA const sema = IspSemaTake();
    void* const context = reinterpret_cast<void*>(static_cast<intptr_t>(sema));
    hw.pio0.SetState(1);  // no throttle
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, context, &Signal, true), 0u);
    EXPECT_FALSE(engine.Await(sema, context));
    hw.pio0.Release();
    hw.pio0.Hold(false);
    (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);  // a delivery point
    EXPECT_EQ(calls, 2);  // only the marked commands' callbacks, which nobody waited for
    EXPECT_EQ(KS_waitt(sema, 5), RC_TIMEOUT);  // the withdrawn one signalled nothing
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, context, &Signal, true), 0u);
    EXPECT_TRUE(engine.Await(sema, context));
    hw.pio0.SetState(2);
    hw.pio0.SetDelay(1000);  // completions later on the virtual clock
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, nullptr, nullptr, true), 0u);
    EXPECT_TRUE(Command() & 16);  // a fresh pair: the first signals
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, nullptr, nullptr, true), 0u);
    EXPECT_FALSE(Command() & 16);
    EXPECT_FALSE(engine.pendingWait());
    EXPECT_EQ(hw.pio0.Pending(), 0u);  // the second waited for the first, no stale signal
    IspSemaGive(sema);
    std::string const log = yomble::testing::Captured();
    std::string const older = "ERR: [myPIODMA] no PIO completion of the older command in 20 ms\n";
    size_t const first = log.find(older);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find(older, first + 1), std::string::npos);  // before and after a command starts
    for (char const* line : {
                             "ERR: [myPIODMA] no PIO completion of its own copy in 20 ms\n",
                             "ERR: [myPIODMA] no PIO completion in 20 ms\n"})
      EXPECT_NE(log.find(line), std::string::npos) << line;
  });
}

// A full ring on a stalled engine: the 129th command waits 20 ms for a
// free entry, then starts nothing.
TEST_F(CameraPioEngine, AFullRingOnAStalledEngineStartsNothingAfterItsTimeOut) {
  RunTicking([this] {
    yomble::testing::CaptureLogger();
    CISRManager isr("ISR", nullptr, 4);
    CPIODMA engine("myPIODMA", nullptr, CPIODMA::kEngine0);
    hw.pio0.SetState(1);
    uint32_t* p = Words(2);
    p[0] = 0x104;
    int calls = 0;
    hw.pio0.Hold(true);
    for (uint32_t k = 0; k < CPIODMA::kRingEntries; ++k)
      EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), 0u);
    size_t const writes = hw.log().Within(isp::kPio0 + 0x44, 0x14).size();
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), CPIODMA::kTimedOut);
    EXPECT_EQ(hw.log().Within(isp::kPio0 + 0x44, 0x14).size(), writes);
    EXPECT_NE(yomble::testing::Captured().find("no PIO completion of a free ring entry in 20 ms"), std::string::npos);
    // Completions in groups the 6-bit count can tell apart.
    while (hw.pio0.Release(32)) (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);
    hw.pio0.Hold(false);
    EXPECT_EQ(calls, 128);
    EXPECT_EQ(engine.UpdatePIO(Address(p), 2, &calls, &Count, true), 0u);
    EXPECT_EQ(calls, 129);
  });
}

TEST_F(CameraPioEngine, AViolationIsReportedInTheStatusAndStillCompletes) {
  h.Run([this] {
    CISRManager isr("ISR", nullptr, 4);
    CPIODMA engine("myPIODMA", nullptr, CPIODMA::kEngine0);
    int calls = 0;
    // A stream outside the shared memory the model was given.
    EXPECT_EQ(engine.UpdatePIO(0x3000'0000, 4, &calls, &Count, false), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(engine.lastStatus() & 2u, 2u);
    ASSERT_EQ(hw.pio0.Violations().size(), 1u);
    EXPECT_EQ(hw.pio0.Violations()[0].address, 0x3000'0000u);
  });
}

}  // namespace
