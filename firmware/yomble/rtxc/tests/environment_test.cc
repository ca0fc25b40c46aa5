#include "yomble/rtxc/environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bsp/arm.h"
#include "bsp/build_info.h"
#include "bsp/exceptions.h"
#include "bsp/heap.h"
#include "bsp/mmu.h"
#include "bsp/reset.h"
#include "capture.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;

class YombleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_.resize(8 << 20);
    BSP_cstartup(heap_.data(), heap_.size());  // a fresh life of the image each time
    yomble::testing::CaptureLogger();
  }
  void TearDown() override { MMURelease(); }
  std::vector<uint8_t> heap_;
};

TEST_F(YombleEnvironment, FrameworkDefaultsAndBootArguments) {
  ArmSetVectorBase(0);
  CEnvironment env("Env", false, 4, 0, nullptr, false);
  EXPECT_EQ(ArmGetVectorBase(), reinterpret_cast<uintptr_t>(bsp_vector_table)) << "the relocated vectors";
  auto const& r = env.Resources();
  EXPECT_EQ(r.mailboxes, 39u);
  EXPECT_EQ(r.partitions, 0u);
  EXPECT_EQ(r.queues, 319u);
  EXPECT_EQ(r.resources, 255u);
  EXPECT_EQ(r.semaphores, 255u);
  EXPECT_EQ(r.signals, 127u);
  EXPECT_EQ(r.tasks, 63u);
  EXPECT_EQ(r.timers, 16u);
  EXPECT_EQ(env.BootArgCount(), 4u);  // the capacity until the host says otherwise
  unsigned int v = 77;
  struct Case {
    unsigned long index;
    unsigned int result;
  } cases[] = {{0, 0}, {3, 0}, {4, 0xFFFFFFFFu}, {~0ul, 0xFFFFFFFFu}};
  for (auto c : cases) EXPECT_EQ(env.BootArg(c.index, &v), c.result) << c.index;
  EXPECT_EQ(env.BootArg(0, nullptr), 0xFFFFFFFFu);
  CEnvironment::sResourceConfiguration mine = {1, 2, 3, 4, 5, 6, 7, 8};
  CEnvironment given("Given", false, 0, 0, &mine, false);
  EXPECT_EQ(given.Resources().queues, 8u);
  EXPECT_EQ(given.BootArg(0, &v), 0xFFFFFFFFu);  // no array
}

// An environment holding the extra heap the host granted.
struct GrantedEnvironment : CEnvironment {
  GrantedEnvironment() : CEnvironment("Env", false, 0, 0, nullptr, false) {}
  void Grant(uint64_t base, uint64_t size) {
    extraHeapBase = base;
    extraHeapSize = size;
  }
};

TEST_F(YombleEnvironment, ADiagnosticsImageAddsNoExtraHeap) {
  EXPECT_FALSE(IsDiagsImage());  // nothing sets it in this image
  GrantedEnvironment env;
  std::vector<uint8_t> extra(1 << 20);
  env.Grant(reinterpret_cast<uintptr_t>(extra.data()), extra.size());
  const size_t free = heap_space_free();
  CEnvironment::bDiagsImage = true;
  EXPECT_TRUE(IsDiagsImage());
  Clear();
  env.ExtraHeapAdd();  // the grant is dropped unlooked at
  CEnvironment::bDiagsImage = false;
  EXPECT_EQ(env.ExtraHeapSize(), 0u);
  EXPECT_EQ(heap_space_free(), free);
  EXPECT_EQ(Captured(), "");
  env.Configuration(Collect, false);
  EXPECT_EQ(Captured().find("Extra heap"), std::string::npos) << Captured();
}

TEST_F(YombleEnvironment, TextsFitOrAreEmpty) {
  CEnvironment env("Env", false, 0, 0, nullptr, false);
  const unsigned exact = static_cast<unsigned>(std::strlen(GetLinkDate()) + std::strlen(GetLinkTime()) + 3);
  char buf[128];
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(env.LinkTime(buf, exact), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(env.LinkTime(buf, exact + 1), exact);
  EXPECT_EQ(std::string(buf), std::string(GetLinkDate()) + " - " + GetLinkTime());
  const unsigned release = static_cast<unsigned>(std::strlen(GetRelease()));
  EXPECT_EQ(env.Release(buf, release), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(env.Release(buf, release + 1), release);
  EXPECT_EQ(env.ToolChainName(buf, 1), 0u);
  EXPECT_EQ(env.RepositoryInfo(buf, sizeof(buf)), std::strlen("firmware:,platform:"));
  EXPECT_STREQ(buf, "firmware:,platform:");
  EXPECT_EQ(GetRepositoryInfo(0, nullptr, nullptr), -1);  // no versions
}

TEST_F(YombleEnvironment, ReportFramedAndSized) {
  CEnvironment env("Env", false, 20, 0, nullptr, false);
  Clear();
  env.Configuration(Collect, true);
  std::string const& out = Captured();
  EXPECT_EQ(out.rfind("\n- Env ", 0), 0u) << out;
  EXPECT_NE(out.find("  Boot arguments entries : 20\n"), std::string::npos);
  EXPECT_NE(out.find("    0012: 00000000 00000000"), std::string::npos) << out;
  EXPECT_NE(out.find("    0018: 0 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("                  size : 16777216 [0x1000000] [16.0 MB]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Extra heap"), std::string::npos);
  env.Configuration(nullptr, true);  // nothing to print through
  // Full rows of six only while more than six entries are left: 18
  // entries end with a line of the last six.
  CEnvironment eighteen("Env", false, 18, 0, nullptr, false);
  Clear();
  eighteen.Configuration(Collect, false);
  EXPECT_NE(Captured().find("    0006: 00000000 00000000 00000000 00000000 00000000 00000000\n    0012: 0 0 0 0 0 0\n"),
            std::string::npos)
      << Captured();
  EXPECT_EQ(Captured().find("    0018:"), std::string::npos) << Captured();
}

// The exception report: the type and its name, every frame slot by name,
// the task and the PC from the LR slot, the physical base.
TEST_F(YombleEnvironment, ExceptionReportNamesEverySlot) {
  unsigned long frame[kExceptionFrameWords];
  for (size_t i = 0; i < kExceptionFrameWords; ++i) frame[i] = 0x1000 + i;
  frame[kFrameLr] = 0xABCDEF12345ul;
  bsp_physical_base_set(0x40000000);
  EXPECT_STREQ(BSP_processorMode(), "");
  struct Case {
    int type;
    char const* line;
  } cases[] = {{0, "  Type: 0 (Synchronous)\n"}, {1, "  Type: 1 (IRQ)\n"}, {3, "  Type: 3 (SError)\n"},
               {7, "  Type: 7 (--INVALID--)\n"}};
  for (auto c : cases) {
    Clear();
    EXPECT_EQ(CPlatformEnvironment::PlatformExceptionPrinter(c.type, frame), 0);
    std::string expected = std::string("Exception:\n") + c.line;
    char const* const names[] = {"LINK", "FLAGS", "LR", "SP", "ESR", "FAR", "ELR", "SPSR"};
    for (size_t i = 0; i < kExceptionFrameWords; ++i) {
      char line[64];
      std::string name = i < 8 ? names[i] : "X";
      if (i >= 8) name += std::to_string(i - 8);
      std::snprintf(line, sizeof line, "  %4s: 0x%016lX\n", name.c_str(), frame[i]);
      expected += line;
    }
    expected += "Possible Exception TASK = IDLETASK, PC: 0xABCDEF12345\n";
    expected += "Backtrace:: \n  Physical memory base : 0x40000000 \n";
    EXPECT_EQ(Captured(), expected) << c.type;
  }
}

}  // namespace
