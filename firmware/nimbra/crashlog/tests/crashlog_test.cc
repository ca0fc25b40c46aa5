// The crash log: its format, its producers, nested and host-requested
// captures, and the crashlog endpoint with the test as the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "diag_fixture.h"
#include "host/nimbra/diagnostics.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/crashlog.h"
#include "nimbra/mmu.h"

namespace nimbra::testing {
namespace {

using host::nimbra::CrashSection;
using host::nimbra::CrashLog;
using host::nimbra::DecodeCrashLog;
using host::nimbra::DecodeMemoryMap;
using host::nimbra::MemoryMapRecord;
using host::nimbra::TagText;

struct WordCase {
  uint64_t size, units, unit;
};

TEST(CrashlogBufferWord, SizesAreDescribedInUnits) {
  for (const WordCase& c : {WordCase{0x180000, 2, 2}, {0x1000, 1, 1}, {0x1001, 2, 1}, {0x4000, 4, 1}, {0x100000, 1, 2}}) {
    const uint64_t w = nbrk_mbi_buffer_word(0x123456000, c.size);
    EXPECT_EQ(nbrk_mbi_buffer_address(w), 0x123456000u);
    EXPECT_EQ((w >> 44) & 0xFF, c.units) << c.size;
    EXPECT_EQ((w >> 52) & 3, c.unit) << c.size;
  }
  EXPECT_EQ(nbrk_mbi_buffer_size(uint64_t{3} << 52 | uint64_t{2} << 44), 0x2000u);  // unit 3 reads as 4 KB
  EXPECT_EQ(nbrk_mbi_buffer_size(nbrk_mbi_buffer_word(0, 0x180000)), 0x200000u);
}

TEST(CrashlogTypes, ExceptionClassesMapToCrashTypes) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1},  {44, 1}, {21, 2}, {32, 3}, {34, 3}, {36, 4},
                                                 {38, 4}, {47, 10}, {35, 9}, {1, 9},  {39, 9}};
  for (auto [ec, type] : cases) EXPECT_EQ(_nbrk_crashlog_type_of_exception_class(ec), type) << ec;
}

class CrashlogTest : public DiagTest {
 protected:
  // A log captured into a buffer of the image's own.
  CrashLog Decode(const std::vector<uint8_t>& buffer) {
    CrashLog log;
    std::string error;
    EXPECT_TRUE(DecodeCrashLog(buffer.data(), buffer.size(), &log, &error)) << error;
    return log;
  }
  std::vector<std::string> Tags(const CrashLog& log) {
    std::vector<std::string> tags;
    for (const auto& s : log.sections) tags.push_back(TagText(s.tag));
    return tags;
  }
  void BringUp() {
    BootImage();
    Greet();
    GiveCrashBuffer();
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
    Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  }
  CrashLog HostLog() {
    CrashLog log;
    std::string error;
    EXPECT_TRUE(DecodeCrashLog(Host(kCrashBuffer), NBRK_CRASHLOG_WANTED_BUFFER, &log, &error)) << error;
    return log;
  }

  static uint64_t Overrun(void*, void* buffer, uint64_t space) {
    memset(buffer, 0xAB, space);
    return space + 100;
  }
  static uint64_t Fixed(void* argument, void* buffer, uint64_t space) {
    const auto n = reinterpret_cast<uintptr_t>(argument);
    if (n > space) return space;
    memset(buffer, 0x5A, n);
    return n;
  }
  static uint64_t Aborts(void*, void*, uint64_t) { NBRK_abort("nested %d", 2); }
  static uint64_t CountsTransients(void* argument, void*, uint64_t) {
    *static_cast<uint32_t*>(argument) = _nbrk_mc_transients();
    return 0;
  }
};

TEST_F(CrashlogTest, SetBufferRefusesShortAndNullBuffers) {
  std::vector<uint8_t> buffer(2048, 0);
  RunBody([&] {
    NBRK_crashlog_init();
    EXPECT_EQ(_nbrk_crashlog_set_buffer(buffer.data(), 1023), NBRK_ST_NO_SPACE);
    EXPECT_EQ(_nbrk_crashlog_set_buffer(nullptr, 2048), NBRK_ST_BAD_ARGUMENT);
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "x"), NBRK_ST_ABSENT);
    EXPECT_EQ(_nbrk_crashlog_set_buffer(buffer.data(), 1024), NBRK_ST_OK);
  });
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(buffer[i], 0xEF) << i;
  EXPECT_EQ(buffer[1024], 0);
}

TEST_F(CrashlogTest, RegistrationChecksItsArguments) {
  RunBody([&] {
    NBRK_crashlog_init();
    EXPECT_EQ(NBRK_crashlog_register_handler(0, 1, &Fixed, nullptr), NBRK_ST_BAD_ARGUMENT);
    EXPECT_EQ(NBRK_crashlog_register_handler(NBRK_TAG("Ctst"), 1, nullptr, nullptr), NBRK_ST_BAD_ARGUMENT);
    nbrk_status_t status = NBRK_ST_OK;
    while (status == NBRK_ST_OK) status = NBRK_crashlog_register_handler(NBRK_TAG("Ctst"), 1, &Fixed, nullptr);
    EXPECT_EQ(status, NBRK_ST_NO_MEMORY);
  });
}

TEST_F(CrashlogTest, MessageLogHasTheKernelSectionsInOrderAndATrailer) {
  std::vector<uint8_t> buffer(8192);
  uint32_t type = 0;
  RunBody([&] {
    NBRK_crashlog_init();
    EXPECT_EQ(NBRK_crashlog_register_handler(NBRK_TAG("Ctst"), 7, &Fixed, reinterpret_cast<void*>(20)), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_crashlog_set_buffer(buffer.data(), buffer.size()), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "log %d", 42), NBRK_ST_OK);
    type = NBRK_crashlog_get_crashlog_type();
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "again"), NBRK_ST_OK);  // repeatable
  });
  EXPECT_EQ(type, NBRK_CRASH_HOST_LOG);
  const CrashLog log = Decode(buffer);
  EXPECT_EQ(log.header.magic, NBRK_CRASHLOG_MAGIC);
  EXPECT_EQ(log.header.version, 0x0301);
  EXPECT_EQ(log.header.flags, NBRK_CRASH_HOST_LOG);
  EXPECT_EQ(log.header.end, 0xFFFFFFFFu);
  ASSERT_TRUE(log.has_trailer);
  EXPECT_EQ(log.trailer.flags, NBRK_CRASH_HOST_LOG);
  EXPECT_EQ(log.trailer.length, log.header.length);
  const std::vector<std::string> kernel = {"Cstr", "Cver", "Ctim", "Crg8", "Ccst"};
  std::vector<std::string> tags = Tags(log);
  ASSERT_GE(tags.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 5), kernel);
  EXPECT_EQ(tags.back(), "Ctst");
  const std::vector<uint32_t> values = {257, 512, 256, 1024, 1024};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(log.sections[i].value, values[i]) << tags[i];
  const auto* cstr = log.Find("Cstr");
  uint32_t one;
  memcpy(&one, cstr->payload.data(), 4);
  EXPECT_EQ(one, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(cstr->payload.data() + 4), "again");
  EXPECT_STREQ(reinterpret_cast<const char*>(log.Find("Cver")->payload.data() + 16), "Nimbra: 1.0 - Client: not set");
  const auto& crg8 = log.Find("Crg8")->payload;
  uint32_t head[2];
  memcpy(head, crg8.data(), 8);
  EXPECT_EQ(head[0], NBRK_CRASH_HOST_LOG | 0x10000u);  // no register frame
  EXPECT_EQ(head[1], 828u);
  const auto& ccst = log.Find("Ccst")->payload;
  uint64_t end;
  memcpy(&end, ccst.data() + 8, 8);
  EXPECT_EQ(end, 0xFFFFFF02u);
  const auto& test = log.sections.back();
  EXPECT_EQ(test.value, 7u);
  EXPECT_EQ(test.payload.size(), 32u);  // 20 bytes padded to 32 with zeros
  EXPECT_EQ(test.payload[19], 0x5A);
  EXPECT_EQ(test.payload[20], 0);
  EXPECT_EQ(test.payload[31], 0);
  for (const auto& s : log.sections) EXPECT_EQ(s.payload.size() % 16, 0u);
}

// The sections are written with the transient mappings reachable; a
// message log, after which the image goes on, takes them back.
TEST_F(CrashlogTest, TransientMappingsAreReachableWhileTheLogIsWritten) {
  std::vector<uint8_t> buffer(4096);
  uint32_t before = 0, during = 0, after = 0;
  RunBody([&] {
    NBRK_crashlog_init();
    NBRK_crashlog_register_handler(NBRK_TAG("Ctrn"), 1, &CountsTransients, &during);
    EXPECT_EQ(_nbrk_crashlog_set_buffer(buffer.data(), buffer.size()), NBRK_ST_OK);
    before = _nbrk_mc_transients();
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "log"), NBRK_ST_OK);
    after = _nbrk_mc_transients();
  });
  EXPECT_EQ(during, before + 1);
  EXPECT_EQ(after, before);
}

TEST_F(CrashlogTest, AProducerOverrunIsClippedAndMarksTheLogCut) {
  std::vector<uint8_t> buffer(2048);
  RunBody([&] {
    NBRK_crashlog_init();
    NBRK_crashlog_register_handler(NBRK_TAG("Cbig"), 1, &Overrun, nullptr);
    NBRK_crashlog_register_handler(NBRK_TAG("Cnxt"), 1, &Fixed, reinterpret_cast<void*>(4));
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "cut");
  });
  const CrashLog log = Decode(buffer);
  ASSERT_TRUE(log.has_trailer);
  EXPECT_EQ(log.trailer.flags & NBRK_CRASHLOG_CUT, NBRK_CRASHLOG_CUT);
  EXPECT_EQ(log.header.flags & NBRK_CRASHLOG_IN_PROGRESS, 0u);
  EXPECT_EQ(Tags(log).back(), "Cbig");  // nothing fits after it
  EXPECT_LE(log.header.length + 32u, buffer.size());  // the trailer fits
}

TEST_F(CrashlogTest, AnAbortInsideAProducerIsTheSecondCrash) {
  std::vector<uint8_t> buffer(4096);
  RunBody([&] {
    NBRK_crashlog_init();
    NBRK_crashlog_register_handler(NBRK_TAG("Cbad"), 1, &Aborts, nullptr);
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    NBRK_abort("first %s", "stop");
  });
  EXPECT_TRUE(stopped());
  const CrashLog log = Decode(buffer);
  EXPECT_EQ(log.header.flags & 0xFF, NBRK_CRASH_ABORT);
  EXPECT_NE(log.header.flags & NBRK_CRASHLOG_SECOND_CRASH, 0u);
  EXPECT_EQ(log.header.second_type, NBRK_CRASH_ABORT);
  ASSERT_TRUE(log.has_trailer);
  EXPECT_NE(log.trailer.flags & NBRK_CRASHLOG_SECOND_CRASH, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(log.Find("Cstr")->payload.data() + 4), "first stop");
}

TEST_F(CrashlogTest, AnAssertionIsLoggedAsAnAbortWithItsText) {
  std::vector<uint8_t> buffer(4096);
  RunBody([&] {
    NBRK_crashlog_init();
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    _nbrk_assert_failed("x.c", 12, "1 == 2");
  });
  EXPECT_EQ(StopText(), "ASSERTION FAILED: x.c:12\n\t1 == 2\n");
  const CrashLog log = Decode(buffer);
  EXPECT_EQ(log.header.flags & 0xFF, NBRK_CRASH_ABORT);
  EXPECT_STREQ(reinterpret_cast<const char*>(log.Find("Cstr")->payload.data() + 4), StopText().c_str());
}

TEST_F(CrashlogTest, AnUnclaimedExceptionIsLoggedWithItsType) {
  std::vector<uint8_t> buffer(4096);
  RunBody([&] {
    NBRK_crashlog_init();
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    simcore::Exception abort;
    abort.exception_class = simcore::ExceptionClass::kDataAbort;
    abort.fault_address = 0x1230;
    abort.description = "data abort";
    simcore::Core::Current()->TakeException(abort);
  });
  EXPECT_TRUE(stopped());
  EXPECT_EQ(StopText().rfind("Exception: ESR class 0x25", 0), 0u) << StopText();
  const CrashLog log = Decode(buffer);
  EXPECT_EQ(log.header.type(), NBRK_CRASH_DATA_ABORT);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.Find("Cstr")->payload.data() + 4)), StopText());
}

// An unclaimed exception logs the registers of the context it interrupted:
// "Crg8" holds that thread's saved frame (no "no frame" bit), and "Ccst"
// says the frame came from a thread and starts at its program counter.
TEST_F(CrashlogTest, AnUnclaimedExceptionLogsTheInterruptedContextsRegisters) {
  std::vector<uint8_t> buffer(4096);
  std::vector<uint8_t> context(NBRK_ARCH_CONTEXT_SIZE);
  RunBody([&] {
    BecomeMainThread();
    NBRK_crashlog_init();
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    memcpy(context.data(), _nbrk_arch_cpu_context(), context.size());
    simcore::Exception abort;
    abort.exception_class = simcore::ExceptionClass::kDataAbort;
    abort.description = "data abort";
    simcore::Core::Current()->TakeException(abort);
  });
  ASSERT_TRUE(stopped());
  const CrashLog log = Decode(buffer);
  const auto& crg8 = log.Find("Crg8")->payload;
  uint32_t head[2];
  memcpy(head, crg8.data(), 8);
  EXPECT_EQ(head[0], NBRK_CRASH_DATA_ABORT);
  EXPECT_EQ(head[1], 828u);
  EXPECT_TRUE(std::equal(context.begin(), context.end(), crg8.begin() + 8));
  const auto& ccst = log.Find("Ccst")->payload;
  uint32_t flags;
  uint64_t pc, context_pc;
  memcpy(&flags, ccst.data() + 4, 4);
  memcpy(&pc, ccst.data() + 8, 8);
  memcpy(&context_pc, context.data() + NBRK_ARCH_CTX_PC, 8);
  EXPECT_EQ(flags, 0xC0000000u);
  EXPECT_EQ(pc, context_pc);
}

// A register frame of the test's own: "Crg8" holds it after the type and
// length; "Ccst" sets bit 30 beside bit 31 only for a frame saved on a
// thread's stack, and holds its program counter and the end of the chain.
TEST_F(CrashlogTest, TheCallStackSaysWhetherItsFrameCameFromAThread) {
  struct Case {
    uint64_t pstate;
    uint32_t flags;
  } cases[] = {{NBRK_ARCH_PSTATE_EL1H_THREAD, 0xC0000000u}, {5, 0x80000000u}, {0, 0x80000000u}};
  const uint64_t pc = 0x4000'1230;
  std::vector<uint8_t> frame(NBRK_ARCH_CONTEXT_SIZE);
  for (size_t i = 0; i < NBRK_ARCH_CTX_PLATFORM; ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
  memcpy(frame.data() + NBRK_ARCH_CTX_PC, &pc, 8);
  std::vector<uint8_t> buffer(4096);
  std::vector<std::vector<uint8_t>> logs;
  RunBody([&] {
    NBRK_crashlog_init();
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    for (const Case& c : cases) {
      memcpy(frame.data() + NBRK_ARCH_CTX_PSTATE, &c.pstate, 8);
      EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, frame.data(), "frame"), NBRK_ST_OK);
      logs.push_back(buffer);
    }
  });
  ASSERT_EQ(logs.size(), std::size(cases));
  for (size_t k = 0; k < logs.size(); ++k) {
    const Case& c = cases[k];
    memcpy(frame.data() + NBRK_ARCH_CTX_PSTATE, &c.pstate, 8);
    const CrashLog log = Decode(logs[k]);
    const auto& crg8 = log.Find("Crg8")->payload;
    uint32_t head[2];
    memcpy(head, crg8.data(), 8);
    EXPECT_EQ(head[0], NBRK_CRASH_HOST_LOG) << c.pstate;
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), crg8.begin() + 8)) << c.pstate;
    const auto& ccst = log.Find("Ccst")->payload;
    uint32_t words[2];
    uint64_t entries[2];
    memcpy(words, ccst.data(), 8);
    memcpy(entries, ccst.data() + 8, 16);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], c.flags) << c.pstate;
    EXPECT_EQ(entries[0], pc);
    EXPECT_EQ(entries[1], 0xFFFFFF02u);
  }
}

// A blocked thread's frame: "Ccst" holds its program counter, then each
// call it is in, its return address less 4.
TEST_F(CrashlogTest, TheCallStackNamesTheCallBeforeEachReturnAddress) {
  std::vector<uint8_t> buffer(4096);
  std::vector<uint64_t> returns(64);
  uint32_t found = 0;
  uint64_t pc = 0;
  RunBody([&] {
    BecomeMainThread(15);
    const nbrk_thread_t sleeper = Spawn("sleeper", 20, [] { NBRK_scheduler_pause(1000); });
    NBRK_crashlog_init();
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, sleeper->context, "sleeper"), NBRK_ST_OK);
    found = _nbrk_arch_context_backtrace(sleeper->context, returns.data(), static_cast<uint32_t>(returns.size()));
    memcpy(&pc, static_cast<const uint8_t*>(sleeper->context) + NBRK_ARCH_CTX_PC, 8);
  });
  ASSERT_GT(found, 0u);
  const CrashLog log = Decode(buffer);
  const auto& ccst = log.Find("Ccst")->payload;
  ASSERT_GE(ccst.size(), 8 + 8 * (found + 2));
  std::vector<uint64_t> entries(found + 2);
  memcpy(entries.data(), ccst.data() + 8, 8 * entries.size());
  EXPECT_EQ(entries[0], pc);
  for (uint32_t i = 0; i < found; ++i) EXPECT_EQ(entries[1 + i], returns[i] - 4) << i;
  EXPECT_EQ(entries[1 + found], 0xFFFFFF02u);
}

// In the smallest buffer the register frame does not fit: "Crg8" takes the
// rest of the space with its type, length and as much of the frame as
// fits (no stale byte), and the log is cut.
TEST_F(CrashlogTest, ARegisterFrameThatDoesNotFitIsWrittenAsFarAsItGoes) {
  std::vector<uint8_t> frame(NBRK_ARCH_CONTEXT_SIZE);
  for (size_t i = 0; i < NBRK_ARCH_CTX_PLATFORM; ++i) frame[i] = static_cast<uint8_t>(i * 5 + 3);
  std::vector<uint8_t> buffer(NBRK_CRASHLOG_MIN_BUFFER);
  RunBody([&] {
    NBRK_crashlog_init();
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, frame.data(), "cut");
  });
  const CrashLog log = Decode(buffer);
  ASSERT_TRUE(log.has_trailer);
  EXPECT_NE(log.trailer.flags & NBRK_CRASHLOG_CUT, 0u);
  EXPECT_EQ(Tags(log).back(), "Crg8");
  // 960 bytes for sections (1024 less the header's and the trailer's 64):
  // "Cstr" 32, "Cver" 64 and "Ctim" 32 leave 832, 816 of them payload.
  const auto& crg8 = log.Find("Crg8")->payload;
  ASSERT_EQ(crg8.size(), 816u);
  uint32_t head[2];
  memcpy(head, crg8.data(), 8);
  EXPECT_EQ(head[0], NBRK_CRASH_HOST_LOG);
  EXPECT_EQ(head[1], 828u);
  EXPECT_TRUE(std::equal(crg8.begin() + 8, crg8.end(), frame.begin()));
}

// Every hand-over cleans the whole data cache before the buffer goes.
TEST_F(CrashlogTest, EachHandOverCleansTheWholeDataCacheFirst) {
  std::vector<uint8_t> buffer(4096);
  RunBody([&] {
    NBRK_crashlog_init();
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    soc::Bus::Current()->cache_log().Clear();
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "log");
  });
  const std::vector<soc::CacheRecord> records = soc::Bus::Current()->cache_log().Snapshot();
  const auto whole = std::find_if(records.begin(), records.end(), [](const soc::CacheRecord& r) {
    return r.whole && r.op == soc::CacheOp::kClean;
  });
  ASSERT_NE(whole, records.end());
  const auto own = std::find_if(records.begin(), records.end(), [&](const soc::CacheRecord& r) {
    return !r.whole && r.op == soc::CacheOp::kCleanInvalidate && r.address <= reinterpret_cast<uintptr_t>(buffer.data());
  });
  ASSERT_NE(own, records.end());
  EXPECT_LT(whole - records.begin(), own - records.begin());
}

// The image's completion hook runs once the log is written; the capture
// answers its result. For an unclaimed exception it sees the interrupted
// context as the exception frame and the exception's syndrome.
struct HookSeen {
  int calls;
  uint64_t size;
  uint32_t first_word;
  const void* frame;
  bool thread_context;
  uint64_t far, esr;
};
HookSeen g_hook_seen;

nbrk_status_t RecordingHook(void* buffer, uint64_t size) {
  g_hook_seen.calls++;
  g_hook_seen.size = size;
  memcpy(&g_hook_seen.first_word, buffer, 4);
  g_hook_seen.frame = crashlog_get_exception_frame(0);
  g_hook_seen.thread_context =
      g_hook_seen.frame != nullptr && _nbrk_arch_is_register_frame_in_thread_context(g_hook_seen.frame);
  crashlog_get_exception_syndrome(&g_hook_seen.far, &g_hook_seen.esr);
  return 0x1234;
}

TEST_F(CrashlogTest, TheCompletionHookSeesTheWrittenLogAndGivesTheResult) {
  std::vector<uint8_t> buffer(4096);
  RunBody([&] {
    BecomeMainThread();
    NBRK_crashlog_init();
    _nbrk_crashlog_set_complete_hook(&RecordingHook);
    g_hook_seen = {};
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "no buffer"), NBRK_ST_ABSENT);
    EXPECT_EQ(g_hook_seen.calls, 0);
    _nbrk_crashlog_set_buffer(buffer.data(), buffer.size());
    EXPECT_EQ(_nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "log"), 0x1234u);
    EXPECT_EQ(g_hook_seen.calls, 1);
    EXPECT_EQ(g_hook_seen.first_word, NBRK_CRASHLOG_MAGIC);
    EXPECT_EQ(g_hook_seen.frame, nullptr);
    EXPECT_EQ(g_hook_seen.far, 0u);
    nbrk_crashlog_header h;
    memcpy(&h, buffer.data(), sizeof h);
    EXPECT_EQ(g_hook_seen.size, h.length + sizeof h);  // the trailer included
    g_hook_seen = {};
    simcore::Exception abort;
    abort.exception_class = simcore::ExceptionClass::kDataAbort;
    abort.fault_address = 0x1230;
    abort.syndrome = 0x45;
    abort.description = "data abort";
    simcore::Core::Current()->TakeException(abort);
  });
  EXPECT_TRUE(stopped());
  EXPECT_EQ(g_hook_seen.calls, 1);
  EXPECT_NE(g_hook_seen.frame, nullptr);
  EXPECT_TRUE(g_hook_seen.thread_context);
  EXPECT_EQ(g_hook_seen.far, 0x1230u);
  EXPECT_EQ(g_hook_seen.esr, uint64_t{0x25} << 26 | 0x45);
  EXPECT_EQ(crashlog_get_exception_frame(1), nullptr);
}

// An FIQ that no attached handler takes stops the image with a log of
// type 33, whether its line has no entry or an entry without a handler.
class UnclaimedFiqTest : public CrashlogTest {
 protected:
  void RaiseUnclaimedFiq(bool entry) {
    static constexpr unsigned kLine = 80;
    static bool with_entry;
    with_entry = entry;
    RunBody([&] {
      NBRK_crashlog_init();
      _nbrk_crashlog_set_buffer(buffer_.data(), buffer_.size());
      const uint32_t line = NBRK_INTERRUPT(1, kLine);
      if (with_entry) NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
      NBRK_interrupt_enable(line);
      simcore::Core::Current()->SetLineFiq(kLine, true);
      simcore::Core::Current()->RaiseLine(kLine);
      _nbrk_arch_poll();
      Log("not reached");
    });
    EXPECT_TRUE(stopped());
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(StopText(), "Unhandled FIQ");
    const CrashLog log = Decode(buffer_);
    EXPECT_EQ(log.header.type(), NBRK_CRASH_FIQ);
    EXPECT_STREQ(reinterpret_cast<const char*>(log.Find("Cstr")->payload.data() + 4), "Unhandled FIQ");
    EXPECT_EQ(host::nimbra::FormatCrashLog(log).rfind("crash log v301: FIQ, ", 0), 0u)
        << host::nimbra::FormatCrashLog(log);
  }
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4096);
};

TEST_F(UnclaimedFiqTest, ALineWithoutAnEntryIsLoggedAsType33) { RaiseUnclaimedFiq(false); }
TEST_F(UnclaimedFiqTest, AnEntryWithoutAHandlerIsLoggedAsType33) { RaiseUnclaimedFiq(true); }

// The host raises an FIQ on a wrapper source nobody attached: the image
// hands the host its buffer with a type-33 log and stops.
TEST_F(CrashlogTest, AnFiqFromTheHostReachesItThroughTheCrashBuffer) {
  constexpr unsigned kUnattachedSource = 128 + 9;
  BringUp();
  core().SetLineFiq(kUnattachedSource, true);
  core().RaiseLine(kUnattachedSource);
  EXPECT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kCrashBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  EXPECT_TRUE(stopped());
  EXPECT_EQ(StopText(), "Unhandled FIQ");
  const CrashLog log = HostLog();
  EXPECT_EQ(log.header.type(), NBRK_CRASH_FIQ);
  EXPECT_TRUE(log.has_trailer);
  EXPECT_NE(host::nimbra::FormatCrashLog(log).find(": FIQ, "), std::string::npos) << host::nimbra::FormatCrashLog(log);
}

TEST_F(CrashlogTest, TheHostGivesItsBufferAtPowerUpFilledWithEF) {
  BringUp();
  for (uint64_t i = 0; i < NBRK_CRASHLOG_WANTED_BUFFER; ++i) ASSERT_EQ(Host(kCrashBuffer)[i], 0xEF) << i;
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(CrashlogTest, CommandSixtyFourLogsAndTheImageRunsOn) {
  BringUp();
  Send(NBRK_EP_CRASHLOG, 64);  // the host's wire value
  EXPECT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kCrashBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  CrashLog log = HostLog();
  EXPECT_EQ(log.header.type(), NBRK_CRASH_HOST_LOG);
  std::vector<std::string> tags = Tags(log);
  for (const char* t : {"Cstr", "Cver", "Ctim", "Crg8", "Ccst", "Cnbk", "Cmbx", "Ccdp"})
    EXPECT_NE(std::find(tags.begin(), tags.end(), t), tags.end()) << t;
  EXPECT_STREQ(reinterpret_cast<const char*>(log.Find("Cstr")->payload.data() + 4), "Message Log");
  EXPECT_EQ(log.Find("Cnbk")->value, 768u);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_PING, 5));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_PING_REPLY, 5));
  Send(NBRK_EP_CRASHLOG, NBRK_CRASHLOG_MSG_LOG);  // again
  EXPECT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kCrashBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  Send(NBRK_EP_CRASHLOG, 0x10000);  // clear
  EXPECT_EQ(HostRead<uint32_t>(kCrashBuffer), 0xEFEFEFEFu);
  EXPECT_FALSE(stopped()) << StopText();
}

// "Ccdp" comes with the crashlog endpoint: the image's code and data, then
// every block of the VM regions, the host's crash buffer among them.
TEST_F(CrashlogTest, TheMemoryMapHoldsTheImageAndEveryVmBlock) {
  BringUp();
  Send(NBRK_EP_CRASHLOG, NBRK_CRASHLOG_MSG_LOG);
  EXPECT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kCrashBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  const CrashLog log = HostLog();
  const CrashSection* ccdp = log.Find("Ccdp");
  ASSERT_NE(ccdp, nullptr);
  EXPECT_EQ(ccdp->value, 512u);
  const std::vector<MemoryMapRecord> map = DecodeMemoryMap(*ccdp);
  ASSERT_GE(map.size(), 5u);
  EXPECT_EQ(map[0].virtual_address, 0u);
  EXPECT_EQ(map[0].size, 115408u);
  EXPECT_EQ(map[1].virtual_address, 0x20000u);
  EXPECT_EQ(map[1].physical, 0x20000u);
  EXPECT_EQ(map[1].size, 996592u);
  uint64_t total = 0;
  bool crash_buffer = false;
  for (size_t i = 2; i < map.size(); ++i) {
    total += map[i].size;
    crash_buffer |= map[i].physical == kCrashBuffer && map[i].size == NBRK_CRASHLOG_WANTED_BUFFER;
  }
  EXPECT_EQ(total, 3u * 0x0400'0000);  // the device, memory and client regions, all of them
  EXPECT_TRUE(crash_buffer);
  EXPECT_EQ(log.trailer.flags & NBRK_CRASHLOG_CUT, 0u);
}

// The Drelby device's section: its six status words (the three common
// ones, then zeros on a core with no type of its own).
TEST_F(CrashlogTest, TheDrelbySectionHoldsItsSixStatusWords) {
  machine_control_block().Poke<uint64_t>(0x140008, 0x11);
  machine_control_block().Poke<uint64_t>(0x140010, 0x22);
  machine_control_block().Poke<uint64_t>(0x140018, 0x33);
  BringUp();
  Send(NBRK_EP_CRASHLOG, NBRK_CRASHLOG_MSG_LOG);
  EXPECT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kCrashBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  const CrashLog log = HostLog();
  const CrashSection* cdrc = log.Find("CdrC");
  ASSERT_NE(cdrc, nullptr);
  EXPECT_EQ(cdrc->value, 256u);
  ASSERT_EQ(cdrc->payload.size(), 48u);
  uint64_t words[6];
  memcpy(words, cdrc->payload.data(), sizeof words);
  EXPECT_EQ(std::vector<uint64_t>(words, words + 6), (std::vector<uint64_t>{0x11, 0x22, 0x33, 0, 0, 0}));
}

// With room for two records the rest are dropped, the room left is zeroed
// and the log is marked cut.
TEST_F(CrashlogTest, MemoryMapRecordsThatDoNotFitAreDroppedAndCutTheLog) {
  uint8_t room[50];
  memset(room, 0xEF, sizeof room);
  uint64_t written = 0;
  std::vector<uint8_t> big(8192), small;
  RunBody([&] {
    written = _nbrk_crashlog_memory_map(nullptr, room, sizeof room);
    NBRK_crashlog_init();
    NBRK_crashlog_register_handler(NBRK_CRASHLOG_TAG_MEMORY_MAP, 512, &_nbrk_crashlog_memory_map, nullptr);
    _nbrk_crashlog_set_buffer(big.data(), big.size());
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "map");
    // A buffer that leaves the memory map 48 bytes, after the same sections.
    CrashLog log = Decode(big);
    uint64_t before = 0;
    for (const CrashSection& s : log.sections)
      if (TagText(s.tag) != "Ccdp") before += 16 + s.payload.size();
    small.resize(64 + before + 16 + 48);
    EXPECT_EQ(_nbrk_crashlog_set_buffer(small.data(), small.size()), NBRK_ST_OK);
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "map");
  });
  EXPECT_EQ(written, sizeof room);
  for (size_t i = 40; i < sizeof room; ++i) EXPECT_EQ(room[i], 0) << i;
  const CrashLog log = Decode(small);
  EXPECT_EQ(Tags(log).back(), "Ccdp");
  EXPECT_EQ(log.Find("Ccdp")->payload.size(), 48u);
  const std::vector<MemoryMapRecord> map = DecodeMemoryMap(*log.Find("Ccdp"));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[1].size, 996592u);
  EXPECT_EQ(log.trailer.flags & NBRK_CRASHLOG_CUT, NBRK_CRASHLOG_CUT);
  EXPECT_EQ(Decode(big).trailer.flags & NBRK_CRASHLOG_CUT, 0u);
}

TEST_F(CrashlogTest, CommandThirtyFourCapturesAndStops) {
  BringUp();
  Send(NBRK_EP_CRASHLOG, 34);  // the host's wire value
  EXPECT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kCrashBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  EXPECT_TRUE(stopped());
  EXPECT_EQ(StopText(), "Message Log");
  const CrashLog log = HostLog();
  EXPECT_EQ(log.header.type(), NBRK_CRASH_HOST_CRASH);
  EXPECT_TRUE(log.has_trailer);
}

TEST_F(CrashlogTest, UnknownHostMessagesAreQueuedNotActedOn) {
  BringUp();
  for (uint64_t m : {uint64_t{35}, uint64_t{0x100000022}, uint64_t{0x10001}}) Send(NBRK_EP_CRASHLOG, m);
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(HostRead<uint32_t>(kCrashBuffer), 0xEFEFEFEFu);
  EXPECT_FALSE(stopped()) << StopText();
}

// What the host sent on the crashlog endpoint before the image asked for a
// buffer is not the answer to its request: after a sleep the image takes
// the buffer the host gives then.
TEST_F(CrashlogTest, MessagesQueuedBeforeTheBufferRequestAreNotTakenForTheBuffer) {
  BringUp();
  for (uint64_t m : {uint64_t{35}, uint64_t{0x10001}}) Send(NBRK_EP_CRASHLOG, m);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER, 1));  // state 3 lets the buffer go
  ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 1));
  ASSERT_TRUE(WarmRestart());
  Greet();
  constexpr uint64_t kSecondBuffer = kHostMemory + 0x40000;
  GiveCrashBuffer(kSecondBuffer);
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
  ASSERT_FALSE(stopped()) << StopText();
  Send(NBRK_EP_CRASHLOG, NBRK_CRASHLOG_MSG_LOG);
  EXPECT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kSecondBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  EXPECT_EQ(HostRead<uint32_t>(kSecondBuffer), NBRK_CRASHLOG_MAGIC);
}

// Kept as designed: a host buffer below 1024 bytes stops the image.
TEST_F(CrashlogTest, AHostBufferBelowTheMinimumStopsTheImage) {
  BootImage();
  Greet();
  ASSERT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(0, NBRK_CRASHLOG_WANTED_BUFFER));
  Send(NBRK_EP_CRASHLOG, uint64_t{0} << 44 | uint64_t{1} << 52 | kCrashBuffer);  // 0 units
  EXPECT_TRUE(stopped());
  EXPECT_NE(StopText().find("ASSERTION FAILED: crashlog_mbi.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("status == NBRK_ST_OK"), std::string::npos) << StopText();
}

// Kept as designed: a host buffer that cannot be registered stops the
// image; one where no memory is is refused by the registration, so the
// image stops in the simulation instead of writing through nothing.
TEST_F(CrashlogTest, AHostBufferWhereNoMemoryIsStopsTheImage) {
  BootImage();
  Greet();
  ASSERT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(0, NBRK_CRASHLOG_WANTED_BUFFER));
  Send(NBRK_EP_CRASHLOG, nbrk_mbi_buffer_word(0x3000'0000, NBRK_CRASHLOG_WANTED_BUFFER));
  EXPECT_TRUE(stopped());
  EXPECT_NE(StopText().find("status == NBRK_ST_OK"), std::string::npos) << StopText();
}

// Exception hooks: only data aborts and SErrors taken outside another
// exception are offered; a result reading 0x0001 in bit 31 and bits 28..16
// claims the exception and the interrupted code goes on.
struct HookCase {
  simcore::ExceptionClass exception_class;
  uint32_t result;     // what the hook answers
  bool offered;        // the hook is called
  uint32_t stop_type;  // 0: resumed
};

class ExceptionHookTest : public CrashlogTest, public ::testing::WithParamInterface<HookCase> {
 protected:
  static uint32_t Hook(const nbrk_arch_exception* e) {
    ++calls_;
    if (nest_) {
      nest_ = false;
      Raise(static_cast<simcore::ExceptionClass>(e->exception_class));
    }
    return result_;
  }
  static void Raise(simcore::ExceptionClass exception_class) {
    simcore::Exception e;
    e.exception_class = exception_class;
    e.description = "test";
    simcore::Core::Current()->TakeException(e);
  }
  void RunCase(simcore::ExceptionClass exception_class, uint32_t result, bool nest) {
    calls_ = 0;
    result_ = result;
    nest_ = nest;
    RunBody([this, exception_class] {
      NBRK_crashlog_init();
      _nbrk_crashlog_set_buffer(buffer_.data(), buffer_.size());
      ASSERT_EQ(_nbrk_exception_hook_add(&Hook), NBRK_ST_OK);
      Raise(exception_class);
      Log("resumed");
    });
  }
  uint32_t StopType() { return Decode(buffer_).header.type(); }
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4096);
  static inline uint32_t calls_;
  static inline uint32_t result_;
  static inline bool nest_;
};

TEST_P(ExceptionHookTest, OnlyDataAbortsAndSErrorsAreOfferedAndAHandledValueResumes) {
  const HookCase& c = GetParam();
  RunCase(c.exception_class, c.result, false);
  EXPECT_EQ(calls_, c.offered ? 1u : 0u);
  if (c.stop_type == 0) {
    EXPECT_FALSE(stopped()) << StopText();
    EXPECT_EQ(log_, std::vector<std::string>{"resumed"});
  } else {
    ASSERT_TRUE(stopped());
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(StopType(), c.stop_type);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, ExceptionHookTest,
    ::testing::Values(HookCase{simcore::ExceptionClass::kDataAbort, 0x10001, true, 0},
                      HookCase{simcore::ExceptionClass::kDataAbort, 0x10002, true, 0},
                      HookCase{simcore::ExceptionClass::kSpAlignment, 0x10003, true, 0},
                      HookCase{simcore::ExceptionClass::kSError, 0x10004, true, 0},
                      HookCase{simcore::ExceptionClass::kDataAbort, NBRK_EXCEPTION_DECLINE, true, NBRK_CRASH_DATA_ABORT},
                      HookCase{simcore::ExceptionClass::kSError, 0x80010002, true, NBRK_CRASH_SERROR},
                      HookCase{simcore::ExceptionClass::kDataAbort, 0x20001, true, NBRK_CRASH_DATA_ABORT},
                      HookCase{simcore::ExceptionClass::kUnknown, 0x10001, false, NBRK_CRASH_UNDEFINED},
                      HookCase{simcore::ExceptionClass::kInstructionAbort, 0x10001, false, NBRK_CRASH_INSTRUCTION_ABORT},
                      HookCase{simcore::ExceptionClass::kBreakpoint, 0x10001, false, NBRK_CRASH_OTHER}));

// A data abort inside the hook is not offered again: the image stops.
TEST_F(ExceptionHookTest, AnExceptionInsideAHookIsNotOfferedToTheHooks) {
  RunCase(simcore::ExceptionClass::kDataAbort, NBRK_EXCEPTION_RESUME, true);
  EXPECT_EQ(calls_, 1u);
  ASSERT_TRUE(stopped());
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(StopType(), NBRK_CRASH_DATA_ABORT);
}

}  // namespace
}  // namespace nimbra::testing
