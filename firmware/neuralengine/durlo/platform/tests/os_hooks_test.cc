// The hooks the image gives its OS: what the crash-log printer prints at
// the serial console for each crash type, with and without an exception
// frame; the boot hooks on the sections they clear and fill.
#include "durlo/os_hooks.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "nimbra/arch.h"
#include "nimbra/crashlog.h"
#include "nimbra/thread.h"

namespace {

using yomble::testing::KernelHarness;

std::string gPrinted;

int Capture(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gPrinted += line;
  return n;
}

// A frame saved in a handler, every register distinct.
std::vector<uint8_t> HandlerFrame() {
  std::vector<uint8_t> frame(NBRK_ARCH_CONTEXT_SIZE, 0);
  for (uint64_t r = 0; r <= 30; ++r) {
    const uint64_t v = 0x1000 + r;
    memcpy(frame.data() + 8 * r, &v, 8);
  }
  const uint64_t sp = 0xABCD0, pc = 0x400123, pstate = 5;
  memcpy(frame.data() + NBRK_ARCH_CTX_SP, &sp, 8);
  memcpy(frame.data() + NBRK_ARCH_CTX_PC, &pc, 8);
  memcpy(frame.data() + NBRK_ARCH_CTX_PSTATE, &pstate, 8);
  return frame;
}

constexpr const char kHead[] = "\n\n\tException:  ";

// Runs `body` on a thread of a freshly booted kernel; fails if it did not
// run to its end.
void OnKernel(void (*body)()) {
  KernelHarness h(false);
  static void (*run)();
  static bool finished;
  run = body;
  finished = false;
  h.Run([] {
    run();
    finished = true;
  });
  EXPECT_TRUE(finished);
}

std::vector<uint8_t> gBuffer(4096);

// A crash log with a buffer of the image's own, the printer installed and
// printing through `print`.
void Arm(DurloExcPrintFn print) {
  NBRK_crashlog_init();
  ASSERT_EQ(_nbrk_crashlog_set_buffer(gBuffer.data(), gBuffer.size()), NBRK_ST_OK);
  DurloInstallCrashPrinter();
  excPrintRtn = print;
  gPrinted.clear();
}

TEST(DurloCrashPrinter, EachCrashTypePrintsItsNameOrTheReport) {
  OnKernel([] {
    struct Case {
      uint32_t type;
      const char* printed;  // after the head
    } cases[] = {
        {1, "Unknown\n"}, {9, "Unknown\n"}, {5, "IRQ\n"}, {6, "FIQ\n"}, {7, "NMI\n"}, {33, "NMI\n"},
        {34, "Error getting exception frame\n"}, {64, "Error getting exception frame\n"},
        {2, "Error getting exception frame\n"}, {32, "Error getting exception frame\n"},
    };
    for (const Case& c : cases) {
      // Each case is a first crash of its own.
      Arm(&Capture);
      EXPECT_EQ(_nbrk_crashlog_capture(c.type, nullptr, "case %u", c.type), NBRK_ST_OK) << c.type;
      EXPECT_EQ(gPrinted, std::string(kHead) + c.printed) << c.type;
    }
  });
}

TEST(DurloCrashPrinter, AHandlerFrameIsPrintedRegisterByRegister) {
  OnKernel([] {
    static std::vector<uint8_t> frame = HandlerFrame();
    Arm(&Capture);
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, frame.data(), "frame");
    std::string want = std::string(kHead) + "Interrupt Context\n\n\tCall stack:\n\n\tRegisters:\n";
    want += "  pc    0x0000000000400123  psr   0x0000000000000005\n";
    want += "  far   0x0000000000000000  esr   0x0000000000000000\n\n";
    for (unsigned r = 0; r < 30; r += 2) {
      char line[96];
      std::string const name = 'x' + std::to_string(r), next = 'x' + std::to_string(r + 1);
      std::snprintf(line, sizeof line, "  %-6s0x%016X  %-6s0x%016X\n", name.c_str(), 0x1000 + r, next.c_str(),
                    0x1000 + r + 1);
      want += line;
    }
    want += "  lr    0x000000000000101E  sp    0x00000000000ABCD0\n\n";
    EXPECT_EQ(gPrinted, want);
    EXPECT_EQ(crashlog_get_exception_frame(0), nullptr);  // only while the capture runs
  });
}

TEST(DurloCrashPrinter, AThreadFrameNamesTheThreadAndItsCallStack) {
  OnKernel([] {
    Arm(&Capture);
    const _nbrk_thread* self = NBRK_thread_current();
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, self->context, "thread");
    char head[96];
    std::snprintf(head, sizeof head, "%sThread %p (%s)\n\n\tCall stack:\n", kHead, static_cast<const void*>(self),
                  self->name);
    EXPECT_EQ(gPrinted.rfind(head, 0), 0u) << gPrinted;
    EXPECT_NE(gPrinted.find("\n\tRegisters:\n  pc    0x"), std::string::npos);
    EXPECT_NE(gPrinted.find("\n  lr    0x"), std::string::npos);
  });
}

TEST(DurloCrashPrinter, WithoutASerialConsoleNothingIsPrintedAndTheCaptureSucceeds) {
  OnKernel([] {
    Arm(nullptr);
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "quiet"), NBRK_ST_OK);
    EXPECT_EQ(NBRK_platform_crashlog_complete(gBuffer.data(), gBuffer.size()), NBRK_ST_OK);
    EXPECT_TRUE(gPrinted.empty());
    _nbrk_crashlog_set_complete_hook(nullptr);
  });
}

// Sections of this test as an image would have them: a zero-filled block,
// and writable data with its initial values' copy (shorter, so only its
// length is copied).
struct Zerofill {
  uint32_t words[8];
};
struct Data {
  uint32_t words[4];
};
__attribute__((section("durlo_zerofill"), used)) Zerofill gZerofill;
__attribute__((section("durlo_data"), used)) Data gData;
__attribute__((section("durlo_data_copy"), used)) const uint32_t gDataCopy[3] = {0x11, 0x22, 0x33};

TEST(DurloBootHooks, TheZeroFillIsClearedAndTheDataGetsItsInitialValues) {
  OnKernel([] {
    for (uint32_t& w : gZerofill.words) w = 0xDEAD;
    for (uint32_t& w : gData.words) w = 0xBEEF;
    EXPECT_EQ(NBRK_platform_clear_zerofill(), 1u);
    for (uint32_t w : gZerofill.words) EXPECT_EQ(w, 0u);
    arm_copy_init_data();
    EXPECT_EQ(gData.words[0], 0x11u);
    EXPECT_EQ(gData.words[2], 0x33u);
    EXPECT_EQ(gData.words[3], 0xBEEFu);  // past the copy: untouched
  });
}

TEST(DurloBootHooks, AColdBootRunsThemBeforeTheKernel) {
  for (uint32_t& w : gZerofill.words) w = 0xDEAD;
  gData.words[1] = 0;
  OnKernel([] {});
  EXPECT_EQ(gZerofill.words[5], 0u);
  EXPECT_EQ(gData.words[1], 0x22u);
}

}  // namespace
