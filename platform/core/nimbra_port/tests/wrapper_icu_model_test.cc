/*
 * Drives the controller through bus accesses at its register offsets and checks the result both in
 * the registers and on the core's lines. Each test gets a fresh core, bus and controller, so it
 * begins with hardware and group lines masked.
 */
#include "nimbra_port/wrapper_icu_model.h"

#include <gtest/gtest.h>

#include "soc/bus.h"

namespace nimbra_port {
namespace {

class IcuModelTest : public ::testing::Test {
 protected:
  IcuModelTest() : icu(&core) { bus.Attach(0x1000, icu); }
  uint32_t Read(uint64_t offset) {
    uint32_t v = 0;
    bus.Read(0x1000 + offset, 4, &v);
    return v;
  }
  void Write(uint64_t offset, uint32_t v) { bus.Write(0x1000 + offset, 4, &v); }

  // The core is declared before the controller, whose constructor already writes the core's line
  // enables.
  simcore::Core core;
  soc::Bus bus;
  WrapperIcuModel icu;
};

TEST_F(IcuModelTest, LinesStartMaskedAndUnmaskEnablesTheCoreLine) {
  core.RaiseLine(5);
  EXPECT_EQ(Read(0x81C), 0u);
  EXPECT_EQ(core.NextPendingLine(), -1);
  Write(0xA80, 1u << 5);
  EXPECT_FALSE(icu.masked(5));
  EXPECT_EQ(core.NextPendingLine(), 5);
  EXPECT_EQ(Read(0x81C), 0x10005u);
  // Reading the event masks the line until the kernel unmasks it.
  EXPECT_TRUE(icu.masked(5));
  EXPECT_EQ(Read(0x81C), 0u);
  EXPECT_EQ(Read(0xA00) & (1u << 5), 1u << 5);
}

TEST_F(IcuModelTest, TriggerLatchesUntilAcknowledged) {
  Write(0xA84, 1u << 2);  // line 34
  Write(0x904, 1u << 2);
  EXPECT_TRUE(core.line_pending(34));
  Write(0x984, 1u << 2);
  EXPECT_FALSE(core.line_pending(34));
}

TEST_F(IcuModelTest, WrapperAndGroupLinesMapToTheirNumbers) {
  struct Case {
    uint32_t interrupt;
    int core_line;
  };
  // Takes the first and last line of each kind, the first number past each range, and a kind that
  // names no line.
  for (const Case& c : {Case{0x10000, 0}, Case{0x1007F, 127}, Case{0x10080, -1}, Case{0x40000, 128}, Case{0x4000B, 139},
                        Case{0x4000C, -1}, Case{0x70000, 144}, Case{0x7000F, 159}, Case{0x70010, -1}, Case{0x20001, -1}}) {
    EXPECT_EQ(WrapperIcuModel::CoreLineOf(c.interrupt), c.core_line) << std::hex << c.interrupt;
    if (c.core_line >= 0) {
      EXPECT_EQ(WrapperIcuModel::InterruptOf(static_cast<unsigned>(c.core_line)), c.interrupt);
    }
  }
  core.RaiseLine(130);
  EXPECT_EQ(Read(0x81C), 0x40002u);  // wrapper sources are not maskable
  core.LowerLine(130);
  core.RaiseLine(153);
  EXPECT_EQ(Read(0x81C), 0u);
  Write(0xC1C, 2);  // group 1 (lines 8..15) unmasked
  EXPECT_EQ(Read(0x81C), 0x70009u);
  EXPECT_TRUE(icu.masked(153));
}

}  // namespace
}  // namespace nimbra_port
