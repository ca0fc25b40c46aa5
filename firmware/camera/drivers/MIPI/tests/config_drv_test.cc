// The front end's configuration driver on the ISP model: the callback
// registry and its ids, line dispatch, nested masking, destinations and
// go, input selection, the time base, AXI errors, BEIF, QoS and latency,
// reset and teardown; malformed sources, ids and offsets refused.
#include "camera/config_drv.h"

#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/system_configurator.h"
#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;

struct Calls {
  std::vector<std::string> log;
};
// Record is a plain function with no access to the fixture, so it reaches the running test's log
// through this pointer. It is null outside SetUp and TearDown, and a callback arriving then would
// dereference null.
Calls* calls = nullptr;

// Each call becomes "context:source:status" with the status in decimal, so status 0x50 of source
// 51 with context "b" is logged as "b:51:80". The context must be a terminated string.
int Record(void* context, unsigned int status, eRivuInterruptSource source) {
  calls->log.push_back(std::string(static_cast<char const*>(context)) + ":" + std::to_string(source) + ":" +
                       std::to_string(status));
  return 0;
}

// These casts let the tests pass plain numbers, including ones such as -1 or 1000 that the driver
// has to refuse.
auto S(int s) { return static_cast<eRivuInterruptSource>(s); }
auto D(int s) { return static_cast<eDataSource>(s); }
auto Dst(int d) { return static_cast<eDataDestination>(d); }
auto B(int b) { return static_cast<eRegisterBank>(b); }

class ConfigDrvTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    calls = &record;
    camera::fakes::Recorder::Instance().Reset();
  }
  void TearDown() override {
    calls = nullptr;
    FrontEndTest::TearDown();
  }
  template <typename F>
  void WithDriver(F body) {
    // The body gets a fresh driver, and deleting it must clear the instance, or the second
    // Instance call would hand back a dead object. The second driver is deleted too, so nothing is
    // left for the next test. Every use of this helper therefore constructs and destroys two
    // drivers.
    OnKernel([this, body] {
      CConfigDrv* drv = CConfigDrv::Instance(nullptr);
      ASSERT_NE(drv, nullptr);
      body(drv);
      delete drv;
      CConfigDrv* again = CConfigDrv::Instance(nullptr);  // made again on demand
      EXPECT_NE(again, nullptr);
      delete again;
    });
  }
  Calls record;
};

TEST_F(ConfigDrvTest, ConstructionResetsTheTimeBaseAndTakesTheFrontEndsLines) {
  WithDriver([this](CConfigDrv* drv) {
    // Bit 31 runs the timer and the low bits hold the divider as a shift: 24000000 >> 2 is the
    // 6000000 expected on the next line.
    EXPECT_EQ(Fe(0x0CC), 0x80000002u);
    EXPECT_EQ(drv->IspTimestampFrequency(), 6000000u);
    EXPECT_EQ(Fe(0x008) & 1, 1u);
    EXPECT_EQ(Fe(0x5E0), 26u);
    EXPECT_EQ(Fe(0x2A4308) & 3, 2u);
    EXPECT_EQ(std::string(drv->Name()), "WendoConfigDrv");
    EXPECT_EQ(drv->IspTimerFrequency(), 24000000u);
    EXPECT_EQ(drv->IspSMBFrequency(), 24000000u);
    // A handler on every front-end line: raising line 33 with source 1's
    // status set calls its callback once.
    char ctx[] = "si0";
    uint32_t const id = drv->InterruptRegister(S(1), Record, ctx);
    SetFe(0x354, 0x4);
    h.core.RaiseLine(camera_fe_testing::kCoreLineBase + 33);
    // The raised line needs time to be served before the log is compared.
    KS_delay(0, 1);
    EXPECT_EQ(record.log, (std::vector<std::string>{"si0:1:4"}));
    drv->InterruptUnregister(static_cast<int>(id));
  });
  // Teardown pulses the block reset and stops the timer.
  EXPECT_EQ(Writes(0x2A4300).size(), 4u);
  // The four writes come from the two drivers WithDriver destroys, a set and a clear for each.
  // Only the first pair is compared by value.
  std::vector<uint32_t> const pulses = Writes(0x2A4300);
  EXPECT_EQ(pulses[0], 0x7FCFF800u);
  EXPECT_EQ(pulses[1], 0u);
  EXPECT_EQ(Fe(0x0CC), 0x00000001u);  // the timer stopped, divider 1
}

// The driver is made by CConfigDrvHxInit: under the parent Instance is
// given, else under the root, at the front end's register base; a second
// Instance call hands out the same object.
TEST_F(ConfigDrvTest, InstanceMakesTheDriverThroughHxInitUnderItsParentOrTheRoot) {
  OnKernel([] {
    CObject owner("owner", CRoot::Instance());
    CConfigDrv* drv = CConfigDrv::Instance(&owner);
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(drv->Parent(), &owner);
    EXPECT_EQ(drv->RegisterBaseGet(), reinterpret_cast<void*>(0x22B800000ull));
    // Once a driver exists the parent argument no longer matters: null still returns the one under
    // owner.
    EXPECT_EQ(CConfigDrv::Instance(nullptr), drv);
    delete drv;
    // Existing only looks, while Instance would build a new driver here and hide whether the
    // delete had cleared the old one.
    EXPECT_EQ(CConfigDrv::Existing(), nullptr);
    CConfigDrv* rooted = CConfigDrv::Instance(nullptr);
    ASSERT_NE(rooted, nullptr);
    EXPECT_EQ(rooted->Parent(), CRoot::Instance());
    delete rooted;
    CConfigDrv* made = CConfigDrvHxInit(&owner);
    EXPECT_EQ(std::string(made->Name()), "WendoConfigDrv");
    EXPECT_EQ(made->Parent(), &owner);
    EXPECT_EQ(CConfigDrv::Instance(nullptr), made);  // the constructor set the instance
    // The driver has the stack object owner as its parent, so it is deleted before owner goes out
    // of scope.
    delete made;
  });
}

TEST_F(ConfigDrvTest, RegistryIdsAreHandedOutInOrderAndFreedIdsComeBackFirst) {
  WithDriver([this](CConfigDrv* drv) {
    char ctx[] = "c";
    std::vector<uint32_t> ids;
    for (int k = 0; k < 16; ++k) ids.push_back(drv->InterruptRegister(S(57), Record, ctx));
    // An id is the source in the bits above 7 and the slot number plus one below, so source 57
    // yields 0x3901 to 0x3910. Counting slots from one keeps 0 free to mean that registration
    // failed.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(ids[k], 57u << 8 | (k + 1u));
    EXPECT_EQ(drv->InterruptRegister(S(57), Record, ctx), 0u);  // the 17th
    drv->InterruptUnregister(static_cast<int>(ids[5]));
    EXPECT_EQ(drv->InterruptRegister(S(57), Record, ctx), ids[5]);
    // This is 0x3A06, slot 6 of source 58. If only the low byte were looked at, it would remove
    // the entry just put back in slot 6 of source 57 and the count would fall to 15.
    drv->InterruptUnregister(0x3906 + 0x100);  // another source's id: unknown here
    EXPECT_EQ(drv->ActiveCount(57), 16u);
    // The last unregister disables the source's bits.
    drv->IRQEnable(S(57), 0xFFFFFFFF);
    EXPECT_EQ(Fe(0x084), 0x1FFFFFFFu);
    for (uint32_t id : ids) drv->InterruptUnregister(static_cast<int>(id));
    EXPECT_EQ(drv->ActiveCount(57), 0u);
    EXPECT_EQ(Fe(0x084), 0u);
  });
}

TEST_F(ConfigDrvTest, MalformedSourcesAndIdsAreRefusedWithoutChangingAnything) {
  WithDriver([this](CConfigDrv* drv) {
    char ctx[] = "c";
    for (int s : {-1, 99, 255, 1000}) EXPECT_EQ(drv->InterruptRegister(S(s), Record, ctx), 0u) << s;
    // A source without a line has a list, but nothing to disable.
    uint32_t const id60 = drv->InterruptRegister(S(60), Record, ctx);
    EXPECT_EQ(id60, 60u << 8 | 1u);
    // The log is cleared once here and checked only after the loops below, so the unregister of
    // source 60, the registration on source 14 and the refused ids must also leave the registers
    // alone.
    hw.log().Clear();
    drv->InterruptUnregister(static_cast<int>(id60));
    EXPECT_EQ(drv->ActiveCount(60), 0u);
    uint32_t const kept = drv->InterruptRegister(S(14), Record, ctx);
    // The live entry is 0xE01. The list tries id 0, slot 0, slot 17 past the last of 16, sources
    // 99 and 255 without a list, and -1. 0x10E01 would hit the live entry if the bits above the
    // source were ignored.
    for (int id : {0, 14 << 8, (14 << 8) | 17, (99 << 8) | 1, (0xFF << 8) | 1, 0x10000 | (14 << 8) | 1, -1})
      drv->InterruptUnregister(id);
    EXPECT_EQ(drv->ActiveCount(14), 1u);
    // Line operations on sources without a line: nothing written.
    for (int s : {-1, 60, 98, 99}) {
      drv->IRQSet(S(s));
      drv->IRQClearAll(S(s));
      drv->IRQEnable(S(s), ~0u);
      drv->IRQDisable(S(s), ~0u);
      drv->Unmask(S(s));
      drv->Mask(S(s));
    }
    EXPECT_TRUE(hw.log().Entries().empty());
    // A line outside the front end's.
    drv->ServiceRoutine(31);
    drv->ServiceRoutine(84);
    EXPECT_TRUE(record.log.empty());
    drv->InterruptUnregister(static_cast<int>(kept));
    EXPECT_NE(yomble::testing::Captured().find("has no callback list"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("names no callback entry"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("has no line"), std::string::npos);
  });
}

TEST_F(ConfigDrvTest, ALineServesOnlyTheSourceWithPendingBitsNewestCallbackFirst) {
  WithDriver([this](CConfigDrv* drv) {
    char a[] = "a", b[] = "b", c[] = "c";
    uint32_t const ia = drv->InterruptRegister(S(51), Record, a);
    drv->InterruptRegister(S(51), Record, b);
    drv->InterruptRegister(S(50), Record, c);
    // Line 77: source 50 (0x374, 0x10000) first, then source 51 (0x068, 0x50).
    SetFe(0x374, 0x0000FFFF);  // none of source 50's bits
    SetFe(0x068, 0xFFFFFFFF);
    hw.log().Clear();
    drv->ServiceRoutine(77);
    // The callbacks get the status cut down to the source's own bits: 0xFFFFFFFF & 0x50 is 80.
    // Entry b was registered after a and so runs first.
    EXPECT_EQ(record.log, (std::vector<std::string>{"b:51:80", "a:51:80"}));
    EXPECT_TRUE(Writes(0x374).empty());
    // Only the bits that were served are written back. Acknowledging the whole 0xFFFFFFFF would
    // also clear bits of the register that do not belong to source 51.
    EXPECT_EQ(Writes(0x068), (std::vector<uint32_t>{0x50}));
    // After an unregister the entry is skipped.
    record.log.clear();
    drv->InterruptUnregister(static_cast<int>(ia));
    SetFe(0x068, 0xFFFFFFFF);  // (status is written one to clear)
    drv->ServiceRoutine(77);
    EXPECT_EQ(record.log, (std::vector<std::string>{"b:51:80"}));
    // The second source of the line, pending alone: only its callbacks.
    record.log.clear();
    SetFe(0x374, 0x10000);
    SetFe(0x068, 0);
    drv->ServiceRoutine(77);
    EXPECT_EQ(record.log, (std::vector<std::string>{"c:50:65536"}));
  });
}

TEST_F(ConfigDrvTest, MaskAndUnmaskNestAndEnableOnlyTheSourcesBits) {
  WithDriver([this](CConfigDrv* drv) {
    SetFe(0x350, 0);
    // The nesting count must stop at zero. If this call took it to -1, the Unmask below would only
    // bring it back to 0 and enable nothing.
    drv->Mask(S(14));  // no Unmask before: nothing
    EXPECT_EQ(Fe(0x350), 0u);
    drv->Unmask(S(14));
    EXPECT_EQ(Fe(0x350), 0x6010u);
    drv->Unmask(S(1));
    // Sources 14 and 1 share the enable register at 0x350 with separate bits, 0x6010 and 0x9F8F,
    // so enabling one must keep the other's: together they read 0xFF9F.
    EXPECT_EQ(Fe(0x350), 0x6010u | 0x9F8Fu);
    drv->Unmask(S(14));
    // Source 14 has been unmasked twice by now, so this first Mask leaves its bits on and only the
    // second one clears them.
    drv->Mask(S(14));
    EXPECT_EQ(Fe(0x350) & 0x6010u, 0x6010u);
    drv->Mask(S(14));
    EXPECT_EQ(Fe(0x350), 0x9F8Fu);
    // IRQDisable works on the given bits directly: 0x9F8F without 0x0F is 0x9F80.
    drv->IRQDisable(S(1), 0x0F);
    EXPECT_EQ(Fe(0x350), 0x9F80u);
    hw.log().Clear();
    drv->IRQSet(S(57));
    EXPECT_EQ(Writes(0x088), (std::vector<uint32_t>{0x1FFFFFFF}));
    drv->IRQClearAll(S(0));
    EXPECT_EQ(Writes(0x010), (std::vector<uint32_t>{0x03FFFFFF}));
  });
}

// Every source's selection for destination 584 at 0x5E0 (sources 18-39;
// any other selects 0).
TEST_F(ConfigDrvTest, EachSourcesSelectionForDestination584) {
  WithDriver([this](CConfigDrv* drv) {
    struct Select {
      int source;
      uint32_t value;
    };
    for (Select c : {Select{18, 26}, Select{19, 26}, Select{20, 26}, Select{21, 26}, Select{22, 0}, Select{23, 26},
                     Select{24, 0}, Select{33, 0}, Select{34, 26}, Select{35, 0}, Select{37, 38}, Select{38, 28},
                     Select{39, 27}, Select{17, 0}, Select{40, 0}}) {
      // The register starts at 0xFF so that an expected 0 has to be written by the driver and
      // cannot be a leftover from the previous case.
      SetFe(0x5E0, 0xFF);
      drv->DataDestinationConfig(D(c.source), Dst(584), B(0));
      EXPECT_EQ(Fe(0x5E0), c.value) << c.source;
    }
  });
}

TEST_F(ConfigDrvTest, DestinationsBuildTheGoWordAndSelectionRegisters) {
  WithDriver([this](CConfigDrv* drv) {
    hw.log().Clear();
    drv->DataDestinationConfig(D(14), Dst(4), B(1));
    EXPECT_TRUE(Writes(0x318).empty());
    drv->SourceGo(D(14), B(1), B(0));
    // 0x500 is what destination 4 with bank 1 added to the go word. Source 20 below starts with
    // the same bank arguments and no destination left, and its go word is a plain 0x3.
    EXPECT_EQ(Writes(0x16C).back(), 0x500u | 2u | 1u);
    // 564 from source 18 selects input 4; 584 from 34 and 38.
    drv->DataDestinationConfig(D(18), Dst(564), B(0));
    EXPECT_EQ(Fe(0x318), 4u);
    drv->DataDestinationConfig(D(14), Dst(564), B(0));
    EXPECT_EQ(Fe(0x318), 9u);
    // 565 (the second pipe) takes its selection at 0x320.
    drv->DataDestinationConfig(D(15), Dst(565), B(0));
    EXPECT_EQ(Fe(0x320), 10u);
    EXPECT_EQ(Fe(0x318), 9u);
    drv->DataDestinationConfig(D(34), Dst(584), B(0));
    EXPECT_EQ(Fe(0x5E0), 26u);
    drv->DataDestinationConfig(D(38), Dst(584), B(0));
    EXPECT_EQ(Fe(0x5E0), 28u);
    drv->DataDestinationConfig(D(23), Dst(577), B(0));
    EXPECT_EQ(Fe(0x310), 5u);
    // An extension destination, then a clear: the clear keeps the
    // extension word, the go writes it and it is consumed.
    drv->DataDestinationConfig(D(20), Dst(560), B(0));
    drv->DataDestinationConfig(D(20), Dst(575), B(0));
    drv->DataDestinationConfig(D(20), Dst(0), B(1));
    hw.log().Clear();
    drv->SourceGo(D(20), B(1), B(0));
    // Go and extension words are laid out one per source, counted from source 14. Source 20 is the
    // seventh, 24 bytes in, so its words are at 0x110 and 0x184.
    uint64_t const k = 4 * (20 - 14);
    EXPECT_EQ(Writes(0x0F8 + k), (std::vector<uint32_t>{0x2}));
    EXPECT_EQ(Writes(0x16C + k), (std::vector<uint32_t>{0x3}));
    hw.log().Clear();
    drv->SourceGo(D(20), B(0), B(0));
    EXPECT_EQ(Writes(0x0F8 + k), (std::vector<uint32_t>{0}));
  });
}

// A job that has already finished when its go is read back was taken:
// its done bit is still raised (the done line off), or the service
// routine has taken it (the line on). A done bit raised before the go is
// an earlier job's and does not count; a job still running reads armed.
TEST_F(ConfigDrvTest, AGoWhoseJobFinishedBeforeTheCheckWasTaken) {
  struct Case {
    char const* what;
    bool doneLine, earlierDone, neverDone;
    uint32_t taken;
  };
  WithDriver([this](CConfigDrv* drv) {
    char ctx[] = "done";
    uint32_t const id = drv->InterruptRegister(S(57), Record, ctx);
    int const s = 20;
    // Done bits also count from source 14, so source 20 has bit 6, 0x40, in source 57's status at
    // 0x088 and enable at 0x084.
    uint32_t const bit = 1u << (s - 14);
    for (Case c : {Case{"finished, its done bit raised", false, false, false, 1},
                   Case{"finished, its done bit taken by the service routine", true, false, false, 1},
                   Case{"still running", true, false, true, 1},
                   Case{"an earlier job's done bit raised before the go", false, true, false, 0}}) {
      SCOPED_TRACE(c.what);
      record.log.clear();
      SetFe(0x088, c.earlierDone ? bit : 0);
      SetFe(0x084, c.doneLine ? bit : 0);
      hw.sources.SetNeverDone(s, c.neverDone);
      // In the last case the done bit was already up before the go, so a finished job cannot be
      // told from one that was never taken and the answer is 0.
      EXPECT_EQ(drv->SourceGo(D(s), B(0), B(0)), c.taken);
      KS_delay(0, 1);
      // The callback runs only if the done line is enabled and the job finishes, so the log stays
      // empty in every other case.
      EXPECT_EQ(record.log.empty(), !c.doneLine || c.neverDone);
      hw.sources.SetNeverDone(s, false);
      // A job left running keeps its go word armed, which would make the next case look taken, so
      // the word is cleared by hand.
      SetFe(0x16C + 4 * (s - 14), 0);
    }
    drv->InterruptUnregister(static_cast<int>(id));
  });
}

TEST_F(ConfigDrvTest, GoAndDestinationsRefuseSourcesOutsideTheStartableOnes) {
  WithDriver([this](CConfigDrv* drv) {
    hw.log().Clear();
    for (int s : {-1, 0, 13, 43, 99}) {
      drv->DataDestinationConfig(D(s), Dst(564), B(0));
      EXPECT_EQ(drv->SourceGo(D(s), B(0), B(0)), 0u) << s;
    }
    EXPECT_TRUE(hw.log().Entries().empty());
    EXPECT_NE(yomble::testing::Captured().find("cannot be started"), std::string::npos);
  });
}

TEST_F(ConfigDrvTest, Destination580ClearsItsBlockOnlyAtTheTwoOffsetsItsLayoutHas) {
  struct Case {
    uint32_t word;
    uint64_t at;
    bool cleared;
  };
  WithDriver([this](CConfigDrv* drv) {
    // The offset is twice the word with its low bit dropped, so 2 and 3 both give 4. Word 4 would
    // give 8, which is refused. The middle number is not used when nothing is to be cleared.
    for (Case c : {Case{0, 0, true}, Case{2, 4, true}, Case{3, 4, true}, Case{4, 8, false}, Case{0x40000000, 0, false}}) {
      SetFe(0x7C604, c.word);
      hw.log().Clear();
      drv->DataDestinationConfig(D(14), Dst(580), B(0));
      drv->SourceGo(D(14), B(0), B(0));
      std::vector<isp::RegisterWrite> const cleared = hw.log().Within(isp::kPipe0 + 0x7C180, 0x600);
      EXPECT_EQ(!cleared.empty(), c.cleared) << c.word;
      if (c.cleared) {
        EXPECT_EQ(cleared.size(), 24u);
        EXPECT_EQ(cleared.front().address, isp::kPipe0 + 0x7C180 + c.at);
        EXPECT_EQ(cleared.back().address, isp::kPipe0 + 0x7C180 + c.at + 0x590);
      }
      // The extension word goes out in all five cases; a refused offset skips only the clearing.
      EXPECT_EQ(Writes(0x0F8), (std::vector<uint32_t>{0x40}));
    }
    EXPECT_NE(yomble::testing::Captured().find("nothing cleared"), std::string::npos);
  });
}

TEST_F(ConfigDrvTest, InputSelectionTakesOnlyTheInputsEachDestinationHas) {
  struct Case {
    int input, destination;
    uint64_t reg;
    uint32_t value;
  };
  Case const cases[] = {{1, 560, 0x2FC, 1},  {9, 561, 0x300, 0},  {8, 563, 0x308, 8},  {4, 564, 0x318, 4},
                        {12, 4, 0x318, 12},  {3, 565, 0x320, 0},  {13, 8, 0x320, 0},   {41, 566, 0x31C, 41},
                        {40, 566, 0x31C, 0}, {42, 567, 0x324, 42}, {9, 566, 0x31C, 0}, {15, 567, 0x324, 15}};
  WithDriver([&](CConfigDrv* drv) {
    for (Case const& c : cases) {
      // A refused input still writes 0, and the 0xDEAD placed here shows that the write took
      // place.
      SetFe(c.reg, 0xDEAD);
      drv->InSel(static_cast<eInSel>(c.input), Dst(c.destination));
      EXPECT_EQ(Fe(c.reg), c.value) << c.input << " " << c.destination;
    }
    hw.log().Clear();
    // Destination 570 has no selection register, so here nothing at all is written.
    drv->InSel(static_cast<eInSel>(5), Dst(570));
    EXPECT_TRUE(hw.log().Entries().empty());
  });
}

TEST_F(ConfigDrvTest, TimeBaseConvertsInSinglePrecisionAndSaturates) {
  WithDriver([this](CConfigDrv* drv) {
    EXPECT_EQ(drv->ClockToMicroSecondConvert(6), 1u);
    EXPECT_EQ(drv->ClockToMicroSecondConvert(6000000), 1000000u);
    uint32_t lo = 0, hi = 0;
    drv->TimeCodeGet(&lo, &hi);
    EXPECT_EQ(yomble::testing::Captured().find("Isp TimerConfig invalid!"), std::string::npos);
    drv->TimerConfig(true, 15);
    EXPECT_EQ(drv->IspTimestampFrequency(), 24000000u >> 15);
    // At 24000000 >> 15 = 732 ticks a second, 0xFFFFFFFF ticks last almost six million seconds.
    // That many microseconds do not fit 32 bits, so the result stays at the maximum.
    EXPECT_EQ(drv->ClockToMicroSecondConvert(0xFFFFFFFF), 0xFFFFFFFFu);
    drv->TimeCodeGet(&lo, &hi);
    EXPECT_NE(yomble::testing::Captured().find("Isp TimerConfig invalid! f"), std::string::npos);
    drv->IspClockOff();
    // Stopping the clock drops bit 31 and keeps the divider of 15.
    EXPECT_EQ(Fe(0x0CC), 0x0000000Fu);
    // The time code moves with the clock and never goes back.
    drv->TimerConfig(true, 2);
    uint64_t last = 0;
    for (int i = 0; i < 5; ++i) {
      drv->TimeCodeGet(&lo, &hi);
      uint64_t const now = uint64_t{hi} << 32 | lo;
      EXPECT_GE(now, last);
      last = now;
      KS_delay(0, 1);
    }
    // The fifth reading follows four delays, each worth at least 6000 ticks, or one millisecond at
    // 6 MHz.
    EXPECT_GE(last, 4u * 6000u);
  });
}

TEST_F(ConfigDrvTest, ProcessingDestinationsAreWaitedForTickByTick) {
  WithDriver([this](CConfigDrv* drv) {
    EXPECT_EQ(drv->CheckProcessingDestinations(0), 1u);
    SetFe(0x34C, 0x10);
    EXPECT_EQ(drv->CheckProcessingDestinations(3), 1u);
    SetFe(0x34C, 0x20F);
    EXPECT_EQ(drv->CheckProcessingDestinations(3), 0u);
  });
}

TEST_F(ConfigDrvTest, AxiErrorsAreReadAndAcknowledged) {
  WithDriver([this](CConfigDrv* drv) {
    SetFe(0x01C, 5);
    SetFe(0x020, 6);
    SetFe(0x5A4, 7);
    hw.log().Clear();
    EXPECT_EQ(drv->AXIRFEError(), 5u);
    // Both front-end reads use the register at 0x01C. The model keeps the value after the
    // acknowledging write, so the second call sees 5 again and the log holds two writes.
    EXPECT_EQ(drv->AXIWFEError(), 5u);
    EXPECT_EQ(drv->AXIWFEError2(), 6u);
    EXPECT_EQ(drv->AXIRBEError(), 7u);
    EXPECT_EQ(drv->AXIWBEError(), 7u);
    EXPECT_EQ(Writes(0x01C), (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(Writes(0x5A4), (std::vector<uint32_t>{7, 7}));
  });
}

TEST_F(ConfigDrvTest, BeifWritesThePipesBackEndWordOnlyWithTheBlock) {
  WithDriver([this](CConfigDrv* drv) {
    auto beif = [drv](uint64_t pipe, int alignment, int format) {
      return drv->BEIFConfig(pipe, static_cast<eRivuBEIFChromaAlignment>(alignment),
                             static_cast<eRivuBEIFPixFormat>(format), 0, static_cast<eRivuBEIFConfigInSel>(0));
    };
    // No board configuration: no block, nothing written.
    hw.log().Clear();
    EXPECT_EQ(beif(0, 3, 1), 0u);
    EXPECT_TRUE(hw.log().Entries().empty());
    // The configurator only has to exist: the same kind of call that returned 0 above now finds
    // the block.
    CSystemConfigurator configurator;
    SetFe(0x70004, 0xFFFFFFFF);
    EXPECT_NE(beif(3, 2, 0), 0u);
    // Pipe 3 ends up in pipe 0's word. Only bits 4, 9 and 10 may change, and alignment 2 sets bit
    // 10.
    EXPECT_EQ(Fe(0x70004), (0xFFFFFFFFu & ~0x610u) | 2u << 9);
    EXPECT_NE(beif(1, 7, 5), 0u);
    // Oversized arguments are cut to their fields: alignment 7 to 3 and format 5 to 1, which makes
    // 0x610.
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x70004), 3u << 9 | 1u << 4);
  });
}

TEST_F(ConfigDrvTest, QosAndLatencyRegistersFollowTheChipRevision) {
  struct Case {
    uint64_t rev, interface, qos, latency;
  };
  WithDriver([this](CConfigDrv* drv) {
    for (Case c : {Case{1, 0, 0x8008, 0x8014}, Case{1, 3, 0x8170, 0x817C}, Case{0, 1, 0x807C, 0x8084},
                   Case{0, 3, 0x8164, 0x816C}}) {
      // Four answers are queued for the four driver calls in this loop body.
      camera::fakes::Recorder::Instance().Script("ChipRevGet", {c.rev, c.rev, c.rev, c.rev});
      drv->SensorInterfaceQChainSet(c.interface, 0x1234567890ull);
      EXPECT_EQ(Fe(c.qos), 0x34567890u);
      drv->SIFLatencyToleranceFactorSet(c.interface, 3);
      // 0x100000 / 3 is 0x55555, and the 16-bit field keeps 0x5555. Factor 16 gives exactly
      // 0x10000, which the field cuts to 0, and factor 0 must write 0 without dividing.
      EXPECT_EQ(Fe(c.latency), (0x100000u / 3) & 0xFFFF);
      drv->SIFLatencyToleranceFactorSet(c.interface, 16);
      EXPECT_EQ(Fe(c.latency), 0u);
      drv->SIFLatencyToleranceFactorSet(c.interface, 0);
      EXPECT_EQ(Fe(c.latency), 0u);
    }
    hw.log().Clear();
    drv->SensorInterfaceQChainSet(4, 1);
    drv->SIFLatencyToleranceFactorSet(99, 1);
    EXPECT_TRUE(hw.log().Entries().empty());
    SetFe(0x2A5400, 0xFFFFFFFF);
    drv->SispBWROverride(false, 0x85, true, 0x12);
    // Each half holds a seven-bit value with its enable in the top bit. 0x85 is cut to 0x05, the
    // first enable (bit 15) is cleared, the second (bit 31) is set, and the bits between,
    // 0x7F807F80, are kept.
    EXPECT_EQ(Fe(0x2A5400), 0x7F807F80u | 0x05u | 0x12u << 16 | 1u << 31);
    SetFe(0x2A5500, 0);
    drv->SispLTROverride(true, 1, false, 2);
    EXPECT_EQ(Fe(0x2A5500), 1u | 1u << 15 | 2u << 16);
  });
}

}  // namespace
