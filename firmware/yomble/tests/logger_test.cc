#include "yomble/logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "yomble/dbg_level.h"
#include "yomble/logger_shared_buffer.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;

size_t Build(char* buffer, size_t size, char const* prefix, char const* file, unsigned long line, char const* format,
             ...) {
  va_list args;
  va_start(args, format);
  size_t n = CLogger::BuildMessageString(buffer, size, prefix, file, line, format, args);
  va_end(args);
  return n;
}

TEST(YombleLogger, BuiltReportsHaveHeaderMessageNewlineAndNul) {
  char b[128];
  size_t n = Build(b, sizeof(b), "ERR: ", "f.cc", 53, "index exceed the entries range : %zu %zu", size_t{5}, size_t{4});
  EXPECT_STREQ(b, "ERR: f.cc, 53: index exceed the entries range : 5 4\n");
  EXPECT_EQ(n, std::strlen(b) + 1);
  Build(b, sizeof(b), "ERR: ", nullptr, 0, "x");
  EXPECT_STREQ(b, "ERR: : x\n");
  EXPECT_EQ(Build(b, 2, "ERR: ", nullptr, 0, "x"), 0u);
  // A header that fills the buffer still ends with newline and NUL.
  EXPECT_EQ(Build(b, 8, "ERR: ", "a_long_file_name.cc", 1, "lost"), 8u);
  EXPECT_STREQ(b, "ERR: a\n");  // six characters, newline, NUL
}

TEST(YombleLogger, BuiltReportsEndInOneNewlineHoweverTheFormatEnds) {
  struct {
    char const* format;
    char const* line;
  } cases[] = {
      {"done", "ERR: f.cc, 7: done\n"},
      {"done\n", "ERR: f.cc, 7: done\n"},
      {"done\n\n", "ERR: f.cc, 7: done\n"},
      {"two\nlines\n", "ERR: f.cc, 7: two\nlines\n"},
      {"\n", "ERR: f.cc, 7: \n"},
      {"", "ERR: f.cc, 7: \n"},
  };
  for (auto const& c : cases) {
    char b[128];
    size_t n = Build(b, sizeof(b), "ERR: ", "f.cc", 7, c.format);
    EXPECT_STREQ(b, c.line) << c.format;
    EXPECT_EQ(n, std::strlen(b) + 1) << c.format;
  }
  // Cut to the buffer, the line still ends in one newline.
  char b[24];
  Build(b, sizeof(b), "ERR: ", "f.cc", 7, "%s\n", "a message too long");
  EXPECT_STREQ(b, "ERR: f.cc, 7: a messag\n");
}

TEST(YombleLogger, SwitchesAndInterruptContextSilenceEveryKind) {
  yomble::testing::CaptureLogger();
  Clear();
  CLogger::printEnabled = false;
  EXPECT_EQ(CLogger::Print("p"), 0);
  EXPECT_EQ(CLogger::Log("l"), 0);
  CLogger::printEnabled = true;
  static int nesting = 1;
  CLogger::InterruptNesting = [] { return nesting; };
  gCLoggerAsserted = false;
  EXPECT_EQ(CLogger::Print("p"), 0);
  EXPECT_EQ(CLogger::Error("ERR: ", "f", 1, "e"), 0);
  EXPECT_EQ(CLogger::Assert("ASSERT: ", "f", 1, "a"), 0);
  EXPECT_TRUE(gCLoggerAsserted);  // set even when nothing is printed
  EXPECT_EQ(Captured(), "");
  nesting = 0;
  CLogger::Log("log %d\n", 4);
  CLogger::Debug("DBG: ", nullptr, 0, "d\n");
  EXPECT_NE(Captured().find("log 4\n"), std::string::npos);
  EXPECT_NE(Captured().find("d\n"), std::string::npos);
  CLogger::InterruptNesting = nullptr;
}

// An object reports errors ("ERR: ") from debug level 10 on and warnings
// ("WRN: ") from level 20 on, with its source file and line.
TEST(YombleLogger, ObjectsReportErrorsFromLevelTenAndWarningsFromTwenty) {
  yomble::testing::CaptureLogger();
  struct Case {
    int level;
    bool error, warning;
  } const cases[] = {{0, false, false}, {9, false, false}, {10, true, false}, {19, true, false}, {20, true, true}};
  for (Case const& c : cases) {
    Clear();
    int const errorLine = __LINE__ + 1;
    YOMBLE_ERR(c.level, "e%d\n", c.level);
    int const warningLine = __LINE__ + 1;
    YOMBLE_WRN(c.level, "w%d\n", c.level);
    std::string const out = Captured();
    std::string error = "ERR: logger_test.cc:";
    error += std::to_string(errorLine);
    error += ": e";
    error += std::to_string(c.level);
    std::string warning = "WRN: logger_test.cc:";
    warning += std::to_string(warningLine);
    warning += ": w";
    warning += std::to_string(c.level);
    EXPECT_EQ(out.find(error) != std::string::npos, c.error) << c.level << ": " << out;
    EXPECT_EQ(out.find(warning) != std::string::npos, c.warning) << c.level << ": " << out;
    EXPECT_EQ(out.find("ERR: ") != std::string::npos, c.error) << c.level;
    EXPECT_EQ(out.find("WRN: ") != std::string::npos, c.warning) << c.level;
  }
}

TEST(YombleLoggerSharedBuffer, ThreeEntriesWrapAndPushTheReadOffset) {
  CLogger::PrintOut before = CLogger::PrintOutMethod;
  std::vector<uint8_t> mem(256, 0xEE);
  auto offsets = [&mem] {
    uint32_t w[2];
    std::memcpy(w, mem.data(), 8);
    return std::pair{w[0], w[1]};
  };
  {
    CLoggerSharedBuffer log(mem.data(), 256, 64);
    ASSERT_TRUE(log.Valid());
    EXPECT_EQ(offsets(), (std::pair<uint32_t, uint32_t>{64, 64}));
    CLogger::Print("one\n");
    CLogger::Print("two\n");
    EXPECT_STREQ(reinterpret_cast<char*>(mem.data() + 64), "one\n");
    CLogger::Error("ERR: ", "x.cc", 7, "three");
    EXPECT_STREQ(reinterpret_cast<char*>(mem.data() + 192), "ERR: x.cc, 7: three\n");
    EXPECT_EQ(offsets(), (std::pair<uint32_t, uint32_t>{64, 128}));
    // The host scribbles on the offsets; the logger keeps its own.
    uint32_t bad[2] = {0x7FFFFFF0, 3};
    std::memcpy(mem.data(), bad, 8);
    CLogger::Print("%s", std::string(100, 'z').c_str());  // cut to the entry
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(mem.data() + 64)), 63u);
    EXPECT_EQ(offsets(), (std::pair<uint32_t, uint32_t>{128, 192}));
    // The next line pushes the read offset off the end: it wraps to the
    // first entry, not to the offsets' block or past the buffer.
    CLogger::Print("five\n");
    EXPECT_STREQ(reinterpret_cast<char*>(mem.data() + 128), "five\n");
    EXPECT_EQ(offsets(), (std::pair<uint32_t, uint32_t>{192, 64}));
  }
  EXPECT_EQ(CLogger::PrintOutMethod, before);  // restored
}

// The host consumes lines by moving the read offset: the logger follows it,
// writes it only to push it past a lost line (a line consumed is never
// handed back), and keeps its own where the host's names no entry.
TEST(YombleLoggerSharedBuffer, TheHostsReadOffsetIsFollowedAndNotOverwritten) {
  std::vector<uint8_t> mem(256, 0);
  auto offsets = [&mem] {
    uint32_t w[2];
    std::memcpy(w, mem.data(), 8);
    return std::pair{w[0], w[1]};
  };
  auto hostRead = [&mem](uint32_t r) { std::memcpy(mem.data() + 4, &r, 4); };
  using Offsets = std::pair<uint32_t, uint32_t>;
  CLoggerSharedBuffer log(mem.data(), 256, 64);
  ASSERT_TRUE(log.Valid());
  CLogger::Print("one\n");
  CLogger::Print("two\n");
  EXPECT_EQ(offsets(), (Offsets{192, 64}));
  hostRead(192);  // both lines consumed
  CLogger::Print("three\n");
  EXPECT_EQ(offsets(), (Offsets{64, 192}));  // the ring is not full: nothing lost
  CLogger::Print("four\n");
  EXPECT_EQ(offsets(), (Offsets{128, 192}));
  CLogger::Error("ERR: ", nullptr, 0, "five");  // fills the ring: "three" is lost
  EXPECT_EQ(offsets(), (Offsets{192, 64}));
  EXPECT_STREQ(reinterpret_cast<char*>(mem.data() + 128), "ERR: : five\n");
  // Read offsets that name no entry: the logger's own (192) stands, and the
  // host's value is left as it wrote it until a line is lost.
  for (uint32_t bad : {0u, 3u, 100u, 256u, 0xFFFFFFC0u}) {
    hostRead(192);  // all consumed
    CLogger::Print("a\n");
    EXPECT_EQ(offsets(), (Offsets{64, 192})) << bad;
    hostRead(bad);
    CLogger::Print("x\n");
    EXPECT_EQ(offsets(), (Offsets{128, bad})) << bad;
    CLogger::Print("y\n");  // back to the logger's read offset: "a" is lost
    ASSERT_EQ(offsets(), (Offsets{192, 64})) << bad;
  }
}

TEST(YombleLoggerSharedBuffer, BuffersTooSmallForTheOffsetsAndOneEntryAreRefused) {
  std::vector<uint8_t> mem(256);
  struct Case {
    void* buffer;
    uint32_t size, entry;
  } cases[] = {{nullptr, 256, 64}, {mem.data(), 256, 4}, {mem.data(), 100, 64}, {mem.data(), 0, 0}};
  for (auto c : cases) {
    CLogger::PrintOut before = CLogger::PrintOutMethod;
    CLoggerSharedBuffer log(c.buffer, c.size, c.entry);
    EXPECT_FALSE(log.Valid()) << c.size << " " << c.entry;
    EXPECT_EQ(CLogger::PrintOutMethod, before);
  }
}

}  // namespace
