// The camera's system utilities: the trace names from their table, the
// chip generation and revision by id register, the format arithmetic, the
// number parser and the module serial-number check.
#include "camera/system_utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CameraSystemUtilities, TraceNamesComeFromTheTable) {
  EXPECT_STREQ(GetString_eKTraceEventLog(0x17C), "KTRACE_EVENT_MSC_CONFIGDRV_AVAILABLE");
  EXPECT_STREQ(GetString_eKTraceEventLog(0x100), "KTRACE_EVENT_B_FD");
  EXPECT_STREQ(GetString_eKTraceEventLog(0x1BB), "KTRACE_EVENT_IMAGEFLOW_SETUPAWBEND");
  EXPECT_STREQ(GetString_eKTraceEventLog(434) + kKTraceEventPrefix, "PARALLELTASK_JOB_STARTED");
  EXPECT_STREQ(GetString_eKTraceEventLog(0x10A), "KTRACE_EVENT_BEFDPROCPROCRAMMED");  // as spelt
  EXPECT_EQ(GetString_eKTraceEventLog(0x1BC), nullptr);
  EXPECT_EQ(GetString_eKTraceEventLog(0xFF), nullptr);
  unsigned named = 0;
  for (unsigned long id = 0; id < 0x400; ++id) named += GetString_eKTraceEventLog(id) != nullptr;
  EXPECT_EQ(named, 188u);
}

TEST(CameraSystemUtilities, ChipGenerationAndRevisionByIdRegister) {
  struct Case {
    uint32_t reg, id, rev;
  } const cases[] = {
      {0x000801C9, 9, 1}, {0x00080000, 9, 0}, {0x000901D4, 10, 0}, {0x00090000, 10, 1},
      {0x000A0000, 11, 0}, {0x000B1234, 12, 0}, {0x00070000, 2, 0}, {0x000C0000, 2, 0},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(ChipIDFromRegister(c.reg), c.id) << std::hex << c.reg;
    EXPECT_EQ(ChipRevFromRegister(c.reg), c.rev) << std::hex << c.reg;
  }
}

TEST(CameraSystemUtilities, FormatsAndBufferSizes) {
  EXPECT_EQ(RawImageBufferSizeGet(100, 2, 1, 0), 256u);
  EXPECT_EQ(RawImageBufferSizeGet(100, 2, 1, 1), 512u);
  EXPECT_EQ(RawImageBufferSizeGet(100, 2, 7, 0), 0u);  // a format without a size
  EXPECT_EQ(RawImageBufferSizeGet(0x10000, 0x10000, 15, 1), uint64_t{0x20000} * 0x10000);  // 64-bit
  EXPECT_EQ(RawPixelCountGet(15), 16u);
  EXPECT_EQ(PixelBitCountGet(26), 10u);
  EXPECT_EQ(PixelBitCountGet(2), 0u);
  EXPECT_EQ(DMAPixelCountGet(21), 10u);
  EXPECT_EQ(DMAPixelCountGet(4), 16u);
  EXPECT_EQ(BayerFirstPixelConvert(0), 1u);
  EXPECT_EQ(BayerFirstPixelConvert(2), 3u);
  EXPECT_EQ(MaxStatSizeGet(), 11691784u);
  EXPECT_EQ(GetSensorConfigMode(1, 0, 4, false, false, false), 8u);
  EXPECT_EQ(GetSensorConfigMode(0, 0, 2, true, false, false), 10u);
  EXPECT_EQ(GetSensorConfigMode(0, 0, 2, false, true, false), 11u);
  EXPECT_EQ(GetSensorConfigMode(0, 0, 2, false, false, false), 0u);
  EXPECT_EQ(GetSensorConfigMode(1, 1, 3, false, false, false), 12u);
}

TEST(CameraSystemUtilities, NumbersAsHostScriptsWriteThem) {
  struct Case {
    char const* text;
    uint32_t value;
  } const cases[] = {
      {"0x1F", 31}, {"0XfF", 255}, {"-12", static_cast<uint32_t>(-12)}, {"+7", 7}, {"abc", 0},
      {"--5", static_cast<uint32_t>(-5)}, {"+-+3", 3}, {"", 0}, {"0x", 0}, {"12ab", 12},
  };
  for (Case const& c : cases) EXPECT_EQ(NewAtoi(c.text), c.value) << c.text;
  EXPECT_EQ(NewAtoi(nullptr), 0u);
}

TEST(CameraSystemUtilities, SerialNumbersAndTheirCheckCharacter) {
  uint8_t const zeros[11] = {};
  char out[18];
  EXPECT_TRUE(Base34SNString(zeros, out, sizeof out));  // all '0': sum 0, check '0'
  EXPECT_STREQ(out, "00000000000000000");
  // Last group 1: check character 1 is wrong for a sum of 0.
  uint8_t one[11] = {};
  one[10] = 1;
  EXPECT_FALSE(Base34SNString(one, out, sizeof out));
  EXPECT_EQ(std::string(out), "00000000000000001");
  // A first group digit past the alphabet is '?', which fails the check.
  uint8_t high[11] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(Base34SNString(high, out, sizeof out));
  EXPECT_EQ(out[0], '?');
  // A buffer too short is refused untouched.
  char small[8] = "keep";
  EXPECT_FALSE(Base34SNString(zeros, small, sizeof small));
  EXPECT_STREQ(small, "keep");
}

}  // namespace
