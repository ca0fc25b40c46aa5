// VelmorNuvoFW in its own process, booted by the host library: start-up to
// the ready state with the controller's information, the trace buffer's
// header in shared memory, commands answered in place (malformed ones
// refused), trace posts acknowledged, the back channel's file self-test
// and an acknowledgement at a wrong address dropped.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "durlo/trace_format.h"
#include "host/neural/nuvo_session.h"

namespace host::neural {
namespace {

class NuvoImageTest : public ::testing::Test {
 protected:
  void SetUp() override { StartImage(false); }
  void StartImage(bool hostClock) {
    std::string error;
    ASSERT_TRUE(s_.Start(NB_IMAGE_DIR "/VelmorNuvoFW", &error, nullptr, nullptr, hostClock)) << error;
    ASSERT_TRUE(s_.WaitLog("    No commands issued so far.")) << s_.Log();
  }
  void StartedWithItsTraceBufferAndAnswersCommands();
  // Places program P1 in host memory, loads it and creates its process.
  void LoadWithProcess(ProgramImage* p1) {
    *p1 = s_.Place(ProgramFixture::P1());
    std::vector<uint8_t> load(sizeof(sCDurloCmdProgramLoad));
    memcpy(load.data(), &p1->load, load.size());
    ASSERT_TRUE(s_.Command(load));
    ASSERT_EQ(Status(load), 0);
    ASSERT_EQ(Send(CDURLO_CMD_CREATE_PROCESS, 16, 16, 8, 0), 0);
  }
  // Loads P1 with its process, writes `property` (0: none), holds the
  // accelerator and sends a call of `uuid`, whose start event then comes.
  void HeldCall(uint64_t uuid, uint32_t property = 0, uint32_t value = 0) {
    ProgramImage p1;
    ASSERT_NO_FATAL_FAILURE(LoadWithProcess(&p1));
    if (property != 0) {
      auto r = Command(CDURLO_CMD_CH_PROPERTY_WRITE, 20);
      SetWord(r, 12, property);
      SetWord(r, 16, value);
      ASSERT_TRUE(s_.Command(r, 20, 20));
      ASSERT_EQ(Status(r), 0);
    }
    ASSERT_TRUE(s_.HoldAccelerator(true));
    auto call = CallFor(p1, 0);
    call.priority = 2;
    call.uuid = uuid;
    std::vector<uint8_t> c(sizeof(call));
    memcpy(c.data(), &call, sizeof(call));
    ASSERT_TRUE(s_.Command(c));
    EXPECT_EQ(Status(c), 0);
    ASSERT_TRUE(s_.WaitCallRecords(1)) << s_.Log();
  }
  // Waits for the first two program events of the call of `uuid` (its
  // debug events aside).
  void TwoProgramEvents(std::string const& uuid, std::vector<std::string>* events) {
    auto programEvents = [&] {
      std::vector<std::string> found;
      for (auto const& rec : s_.CallRecords())
        if (rec.find("PROGRAM_EVENT: uuid " + uuid + " ") != std::string::npos) found.push_back(rec);
      return found;
    };
    for (size_t n = 2; programEvents().size() < 2 && n < 1000; ++n) ASSERT_TRUE(s_.WaitCallRecords(n)) << s_.Log();
    *events = programEvents();
    ASSERT_EQ(events->size(), 2u);
  }
  uint16_t Send(uint16_t id, uint32_t size, uint32_t cap, uint32_t offset = 0, uint32_t value = 0,
                std::vector<uint8_t>* out = nullptr) {
    auto r = Command(id, size);
    if (offset != 0) SetWord(r, offset, value);
    if (!s_.Command(r, size, cap)) return 0xFFFF;
    if (out != nullptr) *out = r;
    return Status(r);
  }
  NuvoSession s_;
};

void NuvoImageTest::StartedWithItsTraceBufferAndAnswersCommands() {
  const uint64_t tbuf = s_.SharedBlock(kTraceBufferTag);
  ASSERT_NE(tbuf, 0u) << s_.Log();
  auto lines = ReadTraceBuffer(s_.Memory(tbuf, 1024 * sizeof(sTraceBufferEntry)), 1024);
  // The controller's task waits on its internal, inbound and back-channel
  // semaphores and on the three channels' notification semaphores (the
  // list ends with 0).
  {
    const std::string log = s_.Log();
    const size_t at = log.find("  Semaphores =");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    size_t values = 0;
    for (size_t p = line.find(" 0x"); p != std::string::npos; p = line.find(" 0x", p + 1)) ++values;
    EXPECT_EQ(values, 6u) << line;
  }
  // Power-on made the dynamic buffer-pool manager, and it runs.
  EXPECT_NE(s_.Log().find("  Pool manager = [NUVOPoolMan] running\n"), std::string::npos) << s_.Log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "NUVO Trace Buffer starts:\n");
  EXPECT_EQ(lines[1].text, "TraceBuffer:     0x" + [&] {
    char b[32];
    snprintf(b, sizeof(b), "%llx\n", static_cast<unsigned long long>(tbuf));
    return std::string(b);
  }());
  std::vector<uint8_t> r;
  EXPECT_EQ(Send(CDURLO_CMD_CONFIG_GET, 16, 16, 0, 0, &r), 0);
  EXPECT_EQ(Word(r, 8), 24000000u);
  EXPECT_EQ(Word(r, 12), 3u);
  EXPECT_EQ(Send(CDURLO_CMD_RESET, 8, 8), 0);  // ready: accepted
  EXPECT_EQ(Send(CDURLO_CMD_START, 8, 8), 0);
  EXPECT_EQ(Send(CDURLO_CMD_RESET, 8, 8), 2);  // started: not performed
  struct Bad {
    uint16_t id;
    uint32_t size, cap;
  } bad[] = {{CDURLO_CMD_CONFIG_GET, 12, 16},   {CDURLO_CMD_CONFIG_GET, 16, 8},
             {CDURLO_CMD_PRINT_ENABLE, 16, 16}, {CDURLO_CMD_BUILDINFO, 40, 168},
             {CDURLO_CMD_PROCEDURE_CALL, 64, 64}, {CDURLO_CMD_STATS_BUFFER_SIZE_GET, 20, 40}};
  for (Bad const& b : bad) EXPECT_EQ(Send(b.id, b.size, b.cap), 1) << b.id << " " << b.size << " " << b.cap;
  EXPECT_EQ(Send(0x4242, 8, 8), 0);  // unknown: answered at once
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

TEST_F(NuvoImageTest, StartsUpWithItsTraceBufferAndAnswersCommands) { StartedWithItsTraceBufferAndAnswersCommands(); }

// On the host's clock the start-up handshake and the controller's start
// go as on the image's own: the firmware polling its shared registers
// counts as waiting, so each of the host's clock steps is taken at once.
class NuvoImageOnTheHostsClock : public NuvoImageTest {
 protected:
  void SetUp() override { StartImage(true); }
};

TEST_F(NuvoImageOnTheHostsClock, StartsUpWithItsTraceBufferAndAnswersCommands) {
  StartedWithItsTraceBufferAndAnswersCommands();
}

TEST_F(NuvoImageTest, ProgramsLoadFromHostMemoryAndRefuseWhatBreaksTheirRules) {
  ProgramImage p1 = s_.Place(ProgramFixture::P1());
  ASSERT_NE(p1.base, 0u);
  auto load = [&](ProgramImage const& im, uint32_t cap = 376) {
    std::vector<uint8_t> r(sizeof(sCDurloCmdProgramLoad));
    memcpy(r.data(), &im.load, r.size());
    if (!s_.Command(r, 376, cap)) return std::pair<uint16_t, uint32_t>{0xFFFF, 0};
    return std::pair<uint16_t, uint32_t>{Status(r), Word(r, 368)};
  };
  EXPECT_EQ(load(p1), (std::pair<uint16_t, uint32_t>{0, 0}));
  // The load patched the TDs where the host placed them.
  uint8_t const* td = s_.Memory(p1.load.tdSection.buffer, 128);
  ASSERT_NE(td, nullptr);
  EXPECT_EQ(Word(std::vector<uint8_t>(td, td + 128), 12), 0x1C68u);
  EXPECT_EQ(Word(std::vector<uint8_t>(td, td + 128), 64), 0x03010001u);
  std::vector<uint8_t> r;
  EXPECT_EQ(Send(CDURLO_CMD_CREATE_PROCESS, 16, 16, 8, 0, &r), 0);
  EXPECT_EQ(Word(r, 12), 0u);
  EXPECT_EQ(Send(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, 40, 8, 0, &r), 0);
  EXPECT_EQ(Word(r, 12), 288u);
  EXPECT_EQ(Send(CDURLO_CMD_UNLOAD_PROGRAM, 12, 12, 8, 0), 1);  // a process is left
  // Breaks of the memory rules, each in a copy of its own.
  struct Break {
    char const* what;
    uint32_t offset, value;  // a word of the block
  } const breaks[] = {
      {"65,537 TD properties", p1.tdProp, 0x10001},
      {"TD1 of 12 bytes", p1.tdProp + 4 + 48 + 8, 12},
      {"TD1 past its section", p1.tdProp + 4 + 48 + 4, 0x1000},
      {"129 operations", p1.operation, 129},
      {"a procedure reference past its record", p1.procedure + 32, 0x1000},
  };
  for (auto const& b : breaks) {
    ProgramImage im = s_.Place(ProgramFixture::P1());
    im.SetWord(b.offset, b.value);
    ASSERT_TRUE(s_.Write(im.base, im.block));
    EXPECT_EQ(load(im), (std::pair<uint16_t, uint32_t>{1, 0xFFFFFFFF})) << b.what;
  }
  ProgramImage outside = p1;
  outside.load.tdSection.buffer = 0x03F00000;  // in the firmware's window, not in the shared region
  EXPECT_EQ(load(outside).first, 1);
  EXPECT_EQ(load(p1, 100).first, 1);  // the id would not fit the reply
  EXPECT_EQ(Send(CDURLO_CMD_TERMINATE_PROCESS, 16, 16, 8, 0), 0);
  EXPECT_EQ(Send(CDURLO_CMD_UNLOAD_PROGRAM, 12, 12, 8, 0), 0);
  EXPECT_EQ(load(p1), (std::pair<uint16_t, uint32_t>{0, 0}));  // id 0 again
}

TEST_F(NuvoImageTest, CallsRunOnTheAcceleratorAndTerminateAbortsTheCallsInFlight) {
  ProgramImage p1;
  ASSERT_NO_FATAL_FAILURE(LoadWithProcess(&p1));
  auto call = CallFor(p1, 0);
  call.priority = 2;
  call.uuid = 0x77;
  const uint32_t stats = s_.Allocate(288);
  call.statsBuffer.valid = 1;
  call.statsBuffer.buffer = stats;
  call.statsBuffer.size = 288;
  std::vector<uint8_t> r(sizeof(call));
  memcpy(r.data(), &call, sizeof(call));
  ASSERT_TRUE(s_.Command(r));
  EXPECT_EQ(Status(r), 0);
  ASSERT_TRUE(s_.WaitCallRecords(5)) << s_.Log();
  auto records = s_.CallRecords();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_NE(records[0].find("uuid 0x77 program 0 process 0 procedure 0 event 0"), std::string::npos) << records[0];
  EXPECT_NE(records[4].find("event 1"), std::string::npos) << records[4];
  uint8_t const* area = s_.Memory(stats, 288);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(Word(std::vector<uint8_t>(area, area + 48), 40), 12u);  // written
  EXPECT_EQ(Word(std::vector<uint8_t>(area, area + 48), 44), 12u);  // seen
  // A call whose statistics buffer is too short is queued and then reported aborted.
  call.statsBuffer.size = 47;
  call.uuid = 0x78;
  memcpy(r.data(), &call, sizeof(call));
  ASSERT_TRUE(s_.Command(r));
  EXPECT_EQ(Status(r), 0);
  ASSERT_TRUE(s_.WaitCallRecords(6));
  EXPECT_NE(s_.CallRecords(5)[0].find("uuid 0x78 program 0 process 0 procedure 0 event 2"), std::string::npos);
  // The accelerator hangs: 2 calls run, 30 wait, the 33rd finds no TD copy.
  ASSERT_TRUE(s_.HoldAccelerator(true));
  call.statsBuffer.valid = 0;
  for (uint32_t i = 0; i < 33; ++i) {
    call.uuid = 0x100 + i;
    memcpy(r.data(), &call, sizeof(call));
    ASSERT_TRUE(s_.Command(r));
    EXPECT_EQ(Status(r), 0);
  }
  ASSERT_TRUE(s_.WaitCallRecords(6 + 3));
  EXPECT_EQ(Send(CDURLO_CMD_UNLOAD_PROGRAM, 12, 12, 8, 0), 1);
  EXPECT_EQ(Send(CDURLO_CMD_TERMINATE_PROCESS, 16, 16, 8, 0), 0);
  ASSERT_TRUE(s_.WaitCallRecords(6 + 35));
  ASSERT_TRUE(s_.HoldAccelerator(false));
  unsigned aborted = 0;
  for (auto const& rec : s_.CallRecords(6)) aborted += rec.find(" event 2") != std::string::npos;
  EXPECT_EQ(aborted, 33u);
  EXPECT_EQ(Send(CDURLO_CMD_UNLOAD_PROGRAM, 12, 12, 8, 0), 0);
  // Malformed calls: refused at once with status 1.
  call.priority = 1;
  memcpy(r.data(), &call, sizeof(call));
  ASSERT_TRUE(s_.Command(r));
  EXPECT_EQ(Status(r), 1);
  EXPECT_EQ(Send(CDURLO_CMD_PROCEDURE_CALL, 2000, 2648), 1);  // short record
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

// A host call repeated 40 times (property 0x1101) runs in batches of 8 on
// the call manager's task, which waits for each batch after the first: with
// the accelerator held, the first run and two batches are queued (17 of the
// 32 places) and the task waits, so once released every run finds a place
// and the host hears the call start and complete (event 1), not aborted.
TEST_F(NuvoImageTest, ARepeatedCallWaitsForEachBatchAndCompletes) {
  ASSERT_NO_FATAL_FAILURE(HeldCall(0x99, 0x1101, 40));
  ASSERT_TRUE(s_.HoldAccelerator(false));
  std::vector<std::string> events;
  ASSERT_NO_FATAL_FAILURE(TwoProgramEvents("0x99", &events));
  EXPECT_NE(events[0].find("procedure 0 event 0"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("procedure 0 event 1"), std::string::npos) << events[1];
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

// TERMINATE_PROCESS while a repeated call of the process waits for a batch
// the held accelerator never ends: the call stops repeating (a line says
// where), so the terminate's flush gets through, and the terminate aborts
// what runs; the host hears its answer, then the call aborted (event 2).
TEST_F(NuvoImageTest, TerminateEndsARepeatedCallWaitingOnAHeldAccelerator) {
  ASSERT_NO_FATAL_FAILURE(HeldCall(0x9A, 0x1101, 40));
  EXPECT_EQ(Send(CDURLO_CMD_TERMINATE_PROCESS, 16, 16, 8, 0), 0) << s_.Log();
  EXPECT_TRUE(s_.WaitLog("repeats of program 0 process 0 ended at 16 of 40: terminate")) << s_.Log();
  std::vector<std::string> events;
  ASSERT_NO_FATAL_FAILURE(TwoProgramEvents("0x9a", &events));
  EXPECT_NE(events[0].find("procedure 0 event 0"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("procedure 0 event 2"), std::string::npos) << events[1];
  ASSERT_TRUE(s_.HoldAccelerator(false));
  EXPECT_EQ(Send(CDURLO_CMD_UNLOAD_PROGRAM, 12, 12, 8, 0), 0);
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

// STOP while a repeated call waits for a batch the held accelerator never
// ends: once the engine is found hung (no run started for 2 s) the call
// stops repeating (a line says where) and queues its last run, STOP's flush
// gets through and STOP is answered failed; once the accelerator runs, the
// call completes (event 1).
TEST_F(NuvoImageTest, StopDuringARepeatedCallOnAHeldAcceleratorIsAnsweredFailed) {
  ASSERT_NO_FATAL_FAILURE(HeldCall(0x9C, 0x1101, 40));
  EXPECT_EQ(Send(CDURLO_CMD_STOP, 8, 8), 1) << s_.Log();
  EXPECT_TRUE(s_.WaitLog("repeats of program 0 process 0 ended at 16 of 40: engine hung")) << s_.Log();
  EXPECT_TRUE(s_.WaitLog("engine not idle (a run hung)")) << s_.Log();
  ASSERT_TRUE(s_.HoldAccelerator(false));
  std::vector<std::string> events;
  ASSERT_NO_FATAL_FAILURE(TwoProgramEvents("0x9c", &events));
  EXPECT_NE(events[1].find("procedure 0 event 1"), std::string::npos) << events[1];
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

// In abort mode 0 (property 0x1201) a terminate leaves the runs it aborts
// to end by themselves: on a held accelerator they never do, and once the
// engine is found hung TERMINATE_PROCESS is answered failed (status 1), the
// process kept; once the accelerator runs, the call ends and the process
// terminates.
TEST_F(NuvoImageTest, TerminateInAbortModeZeroOnAHeldAcceleratorIsAnsweredFailed) {
  ASSERT_NO_FATAL_FAILURE(HeldCall(0x9D, 0x1201, 0));
  EXPECT_EQ(Send(CDURLO_CMD_TERMINATE_PROCESS, 16, 16, 8, 0), 1) << s_.Log();
  EXPECT_TRUE(s_.WaitLog("TerminateProcess: 1 calls in flight on a hung engine")) << s_.Log();
  ASSERT_TRUE(s_.HoldAccelerator(false));
  std::vector<std::string> events;
  ASSERT_NO_FATAL_FAILURE(TwoProgramEvents("0x9d", &events));
  EXPECT_NE(events[1].find("procedure 0 event 1"), std::string::npos) << events[1];
  EXPECT_EQ(Send(CDURLO_CMD_TERMINATE_PROCESS, 16, 16, 8, 0), 0);
  EXPECT_EQ(Send(CDURLO_CMD_UNLOAD_PROGRAM, 12, 12, 8, 0), 0);
}

// STOP waits for the engine to go idle: with the accelerator held, its run
// never ends, and 2 s after it started STOP is answered failed (status 1)
// with a line, not carried out; once the accelerator runs, the call ends
// and STOP is answered 0.
TEST_F(NuvoImageTest, StopOnAHeldAcceleratorIsAnsweredFailed) {
  ASSERT_NO_FATAL_FAILURE(HeldCall(0x9B));
  EXPECT_EQ(Send(CDURLO_CMD_STOP, 8, 8), 1) << s_.Log();
  EXPECT_TRUE(s_.WaitLog("engine not idle (a run hung)")) << s_.Log();
  ASSERT_TRUE(s_.HoldAccelerator(false));
  std::vector<std::string> events;
  ASSERT_NO_FATAL_FAILURE(TwoProgramEvents("0x9b", &events));
  EXPECT_NE(events[1].find("procedure 0 event 1"), std::string::npos) << events[1];
  EXPECT_EQ(Send(CDURLO_CMD_STOP, 8, 8), 0);
}

// A call's buffers must lie in the shared memory the host declared
// ([0x0100_0000, 0x0300_0000) here), whether the image verifies calls
// (property 0x10A6) or not: the accelerator writes where the BARs point.
// A call naming one elsewhere is queued, then reported aborted, and the
// memory it named is left as it was.
TEST_F(NuvoImageTest, ACallsBuffersMustLieInTheDeclaredSharedMemory) {
  ProgramImage p1;
  ASSERT_NO_FATAL_FAILURE(LoadWithProcess(&p1));
  const uint32_t sharedEnd = uint32_t(NuvoSession::kShared + (32 << 20));
  struct Place {
    char const* what;
    uint32_t output;  // where the call's output buffer (4 KiB, the one the accelerator fills) is
    bool runs;
  } const places[] = {
      {"inside, where the host placed it", 0, true},
      {"across the end of the shared memory", sharedEnd - 0x800, false},
      {"just past the end", sharedEnd, false},
      {"the image's RAM", 0x10080000, false},
      {"the image's kernel region", 0x11100000, false},
      {"outside the firmware's window", 0xF0000000, false},
  };
  size_t records = 0;
  uint64_t uuid = 0x300;
  for (uint32_t verify : {1u, 0u}) {
    {
      auto r = Command(CDURLO_CMD_CH_PROPERTY_WRITE, 20);
      SetWord(r, 12, 0x10A6);
      SetWord(r, 16, verify);
      ASSERT_TRUE(s_.Command(r, 20, 20));
      ASSERT_EQ(Status(r), 0);
    }
    for (Place const& p : places) {
      SCOPED_TRACE(std::string(p.what) + (verify ? ", verified" : ", not verified"));
      auto call = CallFor(p1, 0);
      ASSERT_EQ(call.buffers[1].type, 1u);
      if (p.output != 0) call.buffers[1].buffer = p.output;
      call.uuid = ++uuid;
      uint8_t const* named = s_.Memory(call.buffers[1].buffer, 16);
      const std::vector<uint8_t> before = named != nullptr ? std::vector<uint8_t>(named, named + 16) : std::vector<uint8_t>{};
      std::vector<uint8_t> r(sizeof(call));
      memcpy(r.data(), &call, sizeof(call));
      ASSERT_TRUE(s_.Command(r));
      EXPECT_EQ(Status(r), 0);  // queued
      const size_t want = p.runs ? 5 : 1;
      ASSERT_TRUE(s_.WaitCallRecords(records + want)) << s_.Log();
      auto got = s_.CallRecords(records);
      ASSERT_EQ(got.size(), want);
      char event[64];
      snprintf(event, sizeof event, "uuid 0x%llx program 0 process 0 procedure 0 event %d",
               static_cast<unsigned long long>(uuid), p.runs ? 1 : 2);
      EXPECT_NE(got.back().find(event), std::string::npos) << got.back();
      records += want;
      named = s_.Memory(call.buffers[1].buffer, 16);
      if (p.runs) {
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named[0], 0x5A);  // the accelerator's output
      } else if (named != nullptr) {
        EXPECT_EQ(std::vector<uint8_t>(named, named + 16), before);
      }
    }
  }
  EXPECT_NE(s_.Log().find("call refused: "), std::string::npos);
}

TEST_F(NuvoImageTest, EndpointSetInstallsTheServersProgramsOnce) {
  const uint32_t read = s_.Allocate(0x4000), write = s_.Allocate(0x4000);
  auto set = [&](uint32_t doorbell) {
    auto r = Command(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
    for (auto [offset, value] : {std::pair<uint32_t, uint32_t>{12, read}, {16, 0x4000}, {20, write}, {24, 0x4000},
                                 {28, doorbell}, {32, 3}})
      SetWord(r, offset, value);
    return s_.Command(r) ? Status(r) : 0xFFFF;
  };
  EXPECT_EQ(set(0x1000), 1);  // past the doorbell block's registers
  EXPECT_EQ(set(0x10), 0);
  EXPECT_EQ(set(0x10), 1);  // endpoint 0 is set already
  std::vector<uint8_t> r;
  EXPECT_EQ(Send(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, 40, 8, 7, &r), 0);  // slot 8's program
  EXPECT_EQ(Word(r, 12), 288u);
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36), 0);
  EXPECT_EQ(set(0x10), 0);  // set again: the programs stay as they were
  EXPECT_EQ(Send(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, 40, 8, 8, &r), 1);  // no ninth program
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36), 0);
  EXPECT_EQ(s_.Log().find("Tasks sending cmd"), std::string::npos) << s_.Log();
}

TEST_F(NuvoImageTest, PmuBaseTakesOnlyThePlatformPmu) {
  struct Case {
    char const* what;
    uint32_t size, cap, base;
    uint16_t status;
  } const cases[] = {
      {"null base", 12, 12, 0, 1},
      {"an address of the host's choosing", 12, 12, 0x12340000, 1},
      {"inside the PMU, not its base", 12, 12, 0x28130010, 1},
      {"the accelerator's registers", 12, 12, 0x81C00000, 1},
      {"no base word", 8, 8, 0, 1},
      {"the platform PMU", 12, 12, 0x28130000, 0},
      {"the platform PMU again (replaces it)", 12, 12, 0x28130000, 0},
      {"the platform PMU in a long record", 64, 64, 0x28130000, 0},
  };
  for (auto const& c : cases) EXPECT_EQ(Send(CDURLO_CMD_SET_DURLO_PMU_BASE, c.size, c.cap, c.base ? 8 : 0, c.base), c.status) << c.what;
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

// IPC endpoints go through the image's media-bus manager: endpoint 0 is
// unset there (and STOP finds it idle); other endpoints and short records
// are refused; a set still needs the program server.
TEST_F(NuvoImageTest, IpcEndpointsGoThroughTheMediaBus) {
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36), 0);
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36, 8, 1), 1);
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36, 8, 0xFFFFFFFF), 1);
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_UNSET, 20, 20), 1);
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_SET, 36, 36), 1);
  EXPECT_EQ(Send(CDURLO_CMD_IPC_ENDPOINT_SET, 12, 36), 1);
  EXPECT_EQ(Send(CDURLO_CMD_START, 8, 8), 0);
  EXPECT_EQ(Send(CDURLO_CMD_STOP, 8, 8), 0);  // endpoint 0 idle on the bus
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

TEST_F(NuvoImageTest, TracePostsFileSelfTestAndAcknowledgementsByAddress) {
  EXPECT_EQ(Send(CDURLO_CMD_TRACE_ENABLE, 12, 12, 8, 1), 0);
  EXPECT_EQ(Send(CDURLO_CMD_START, 8, 8), 0);
  ASSERT_TRUE(s_.WaitTracePoints(2));
  auto points = s_.TraceLines();
  EXPECT_EQ(points[0].substr(0, points[0].find(" at ")), "type 0 code 1: 0 0 0 0");
  EXPECT_EQ(points[1].substr(0, points[1].find(" at ")), "type 0 code 2: 0 0 0 0");
  EXPECT_EQ(Send(CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD, 12, 12), 0);
  ASSERT_TRUE(s_.WaitLog("back-channel file test: passed")) << s_.Log();
  for (char const* name : {"operationbuf.bin", "actionbuf.bin", "iobuf0.bin", "iobuf1.bin", "iobuf2.bin"}) {
    ASSERT_NE(s_.files().Find(std::string("ref99/") + name), nullptr) << name;
    EXPECT_EQ(*s_.files().Find(std::string("ref99/") + name), *s_.files().Find(name)) << name;
  }
  s_.MisanswerNext(0x01000000);
  EXPECT_EQ(Send(CDURLO_CMD_START, 8, 8), 0);
  EXPECT_TRUE(s_.WaitLog("ack of 0x1000000 is no record buffer, dropped")) << s_.Log();
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);  // the image goes on
  EXPECT_EQ(s_.ProtocolErrors(), 0u);
}

// A flush time of 0 (accepted, as every time up to 29 ms) posts each trace
// point as it comes: the start's two points reach the host without a timer.
TEST_F(NuvoImageTest, AFlushTimeOfZeroPostsEachTracePointAtOnce) {
  auto r = Command(CDURLO_CMD_CH_PROPERTY_WRITE, 20);
  SetWord(r, 12, 0x1603);
  SetWord(r, 16, 0);
  ASSERT_TRUE(s_.Command(r, 20, 20));
  EXPECT_EQ(Status(r), 0);
  EXPECT_EQ(Send(CDURLO_CMD_TRACE_ENABLE, 12, 12, 8, 1), 0);
  EXPECT_EQ(Send(CDURLO_CMD_START, 8, 8), 0);
  ASSERT_TRUE(s_.WaitTracePoints(2)) << s_.Log();
  auto points = s_.TraceLines();
  EXPECT_EQ(points[0].substr(0, points[0].find(" at ")), "type 0 code 1: 0 0 0 0");
  EXPECT_EQ(points[1].substr(0, points[1].find(" at ")), "type 0 code 2: 0 0 0 0");
  EXPECT_EQ(s_.ProtocolErrors(), 0u);
}

// The host's waits for a line or a record are woken when it has come, not
// for every line and record before it: the start-up's two waits, over
// dozens of lines, and a wait for the back channel's self-test, over its
// records and lines, take one wake-up each at most (none for a wait whose
// line had come before it began), however late the waiter runs.
TEST_F(NuvoImageTest, AWaitIsWokenOnceWhatItWaitsForHasCome) {
  const auto lines = [this] {
    const std::string log = s_.Log();
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  };
  EXPECT_GT(lines(), 10u);
  const uint64_t started = s_.Wakes();
  EXPECT_LE(started, 2u);
  const size_t before = lines();
  EXPECT_EQ(Send(CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD, 12, 12), 0);
  ASSERT_TRUE(s_.WaitLog("back-channel file test: passed")) << s_.Log();
  EXPECT_GT(lines() + s_.Records().size(), before + 5);
  EXPECT_LE(s_.Wakes() - started, 1u);
}

// Property 0xB0 = 1 is the image's deliberate stop: a debug trap, no reply.
TEST_F(NuvoImageTest, PropertyB0OneStopsTheImageWithoutAReply) {
  EXPECT_EQ(Send(CDURLO_CMD_CH_PROPERTY_WRITE, 20, 20, 12, 0xB0), 0);  // value 0: nothing
  auto r = Command(CDURLO_CMD_CH_PROPERTY_WRITE, 20);
  SetWord(r, 12, 0xB0);
  SetWord(r, 16, 1);
  EXPECT_FALSE(s_.Command(r, 20, 20));
  EXPECT_TRUE(s_.WaitLog("core halted")) << s_.Log();
  EXPECT_NE(s_.Log().find("debug trap"), std::string::npos) << s_.Log();
}

TEST_F(NuvoImageTest, SuspendAnswersOnceTheHostHasWokenTheCoreAndCallsRunAfterwards) {
  EXPECT_EQ(Send(CDURLO_CMD_SUSPEND, 12, 12), 1);  // malformed: refused, the core stays up
  EXPECT_EQ(s_.Log().find("core halted"), std::string::npos);
  ProgramImage p1;
  ASSERT_NO_FATAL_FAILURE(LoadWithProcess(&p1));
  EXPECT_EQ(Send(CDURLO_CMD_SUSPEND, 8, 8), 0);
  EXPECT_TRUE(s_.WaitLog("[host] core started again")) << s_.Log();
  const std::string log = s_.Log();
  EXPECT_LT(log.find("core halted: powered down to suspend"), log.find("core started again")) << log;
  // The image goes on where it was: its program and process are there,
  // and a call runs to its end on the engine reset at the wake-up.
  EXPECT_NE(log.find("1 programs are NOT unloaded!"), std::string::npos) << log;
  auto call = CallFor(p1, 0);
  call.priority = 2;
  call.uuid = 0x91;
  call.statsBuffer.valid = 1;
  call.statsBuffer.buffer = s_.Allocate(288);
  call.statsBuffer.size = 288;
  std::vector<uint8_t> r(sizeof(call));
  memcpy(r.data(), &call, sizeof(call));
  ASSERT_TRUE(s_.Command(r));
  EXPECT_EQ(Status(r), 0);
  ASSERT_TRUE(s_.WaitCallRecords(5)) << s_.Log();
  auto records = s_.CallRecords();
  EXPECT_NE(records.front().find("uuid 0x91 program 0 process 0 procedure 0 event 0"), std::string::npos);
  EXPECT_NE(records.back().find("uuid 0x91 program 0 process 0 procedure 0 event 1"), std::string::npos)
      << records.back();
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0);
}

// Per-TD debug events are on by default: P1's two TDs count 3 + 3 + 2 x 3
// events, a statistics buffer of 48 + 20 x 12 bytes, and a call sends a
// DBG_EVENT for each of kinds 10, 11 and 12. Turned off (0x10B0 = 0)
// before a load, that program counts only its first and last TD's 3 + 3,
// and its calls send none.
TEST_F(NuvoImageTest, PerTdDebugEventsAreOnByDefaultAndCountInTheStatisticsSize) {
  struct Case {
    bool off;
    uint32_t size;
    size_t records;  // per call: started, the debug events, done
  } const cases[] = {{false, 288, 5}, {true, 168, 2}};
  size_t seen = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.off ? "per-TD events off" : "default");
    if (c.off) {
      ASSERT_EQ(Send(CDURLO_CMD_CH_PROPERTY_WRITE, 20, 20, 12, 0x10B0), 0);  // value 0
    }
    ProgramImage p = s_.Place(ProgramFixture::P1());
    std::vector<uint8_t> load(sizeof(sCDurloCmdProgramLoad));
    memcpy(load.data(), &p.load, load.size());
    ASSERT_TRUE(s_.Command(load));
    ASSERT_EQ(Status(load), 0);
    const uint32_t id = Word(load, 368);
    std::vector<uint8_t> r;
    ASSERT_EQ(Send(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 16, 16, 8, id, &r), 0);
    EXPECT_EQ(Word(r, 12), c.size);
    ASSERT_EQ(Send(CDURLO_CMD_CREATE_PROCESS, 16, 16, 8, id, &r), 0);
    auto call = CallFor(p, 0);
    call.programId = id;
    call.processId = Word(r, 12);
    call.priority = 2;
    std::vector<uint8_t> cr(sizeof(call));
    memcpy(cr.data(), &call, sizeof(call));
    ASSERT_TRUE(s_.Command(cr));
    ASSERT_EQ(Status(cr), 0);
    ASSERT_TRUE(s_.WaitCallRecords(seen + c.records)) << s_.Log();
    auto records = s_.CallRecords(seen);
    ASSERT_GE(records.size(), c.records);
    EXPECT_NE(records[c.records - 1].find(" event 1"), std::string::npos) << records[c.records - 1];
    seen += c.records;
  }
  EXPECT_EQ(s_.CallRecords().size(), seen);
}

// POWER_DOWN: no reply; the image writes its start register, puts the
// handshake word 0x59424F54 in shared register 0 and halts its core for
// good ("shut down"); no later command is answered. On the host's clock,
// so the missing replies are counted in the image's time.
TEST_F(NuvoImageOnTheHostsClock, PowerDownAnswersNothingAndHaltsTheCore) {
  auto r = Command(CDURLO_CMD_POWER_DOWN, 12);
  EXPECT_EQ(Send(CDURLO_CMD_POWER_DOWN, 12, 12), 1);  // malformed: refused, the image goes on
  EXPECT_FALSE(s_.Command(r, 8, 8));
  EXPECT_TRUE(s_.WaitLog("core halted: shut down")) << s_.Log();
  EXPECT_EQ(s_.Log().find("ThIntr"), std::string::npos) << s_.Log();
  const host::Reply r0 = s_.process().driver().ReadRegister(host::yomble::LinkPort::kSharedRegisters);
  ASSERT_TRUE(r0.ok());
  ASSERT_GE(r0.data.size(), 4u);
  uint32_t word = 0;
  memcpy(&word, r0.data.data(), 4);
  EXPECT_EQ(word, 0x59424F54u);
  EXPECT_EQ(Send(CDURLO_CMD_PING, 8, 8), 0xFFFF);
}

// STOP waits for the calls queued before it and answers; it ends nothing:
// the main state stays, and programs, processes and calls made after it
// run as before.
TEST_F(NuvoImageTest, StopDrainsTheQueuedCallsAndCallsStillRunAfterIt) {
  ASSERT_EQ(Send(CDURLO_CMD_START, 8, 8), 0);
  ProgramImage p1;
  ASSERT_NO_FATAL_FAILURE(LoadWithProcess(&p1));
  auto call = CallFor(p1, 0);
  call.priority = 2;
  std::vector<uint8_t> r(sizeof(call));
  auto send = [&](uint64_t uuid) {
    call.uuid = uuid;
    memcpy(r.data(), &call, sizeof(call));
    return s_.Command(r) ? Status(r) : 0xFFFF;
  };
  ASSERT_EQ(send(0xA1), 0);
  EXPECT_EQ(Send(CDURLO_CMD_STOP, 8, 8), 0);
  // The call queued before it ran to its end.
  auto ended = [&](uint64_t uuid) {
    char text[64];
    snprintf(text, sizeof text, "uuid 0x%llx program 0 process 0 procedure 0 event 1",
             static_cast<unsigned long long>(uuid));
    for (auto const& rec : s_.CallRecords())
      if (rec.find(text) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(s_.WaitCallRecords(5)) << s_.Log();
  EXPECT_TRUE(ended(0xA1));
  EXPECT_EQ(Send(CDURLO_CMD_RESET, 8, 8), 2) << "still started: the state stayed 3";
  ASSERT_EQ(send(0xA2), 0);
  ASSERT_TRUE(s_.WaitCallRecords(10)) << s_.Log();
  EXPECT_TRUE(ended(0xA2));
  EXPECT_EQ(Send(CDURLO_CMD_CREATE_PROCESS, 16, 16, 8, 0), 0);
}

// The image killed once it serves: a command and a wait for its log end
// because it died (each waits up to 10 s of real time; the image is gone
// at once), and the driver has said so first.
TEST(NuvoImageEnd, ACommandAndAWaitForTheLogEndWhenTheImageIsKilled) {
  std::mutex mutex;
  std::vector<std::string> said;
  host::HostDriver::SetEndReport([&](std::string const& line) {
    std::lock_guard lock(mutex);
    said.push_back(line);
  });
  {
    NuvoSession s;
    std::string error;
    ASSERT_TRUE(s.Start(NB_IMAGE_DIR "/VelmorNuvoFW", &error)) << error;
    ASSERT_EQ(kill(s.process().driver().pid(), SIGKILL), 0);
    auto ping = Command(CDURLO_CMD_PING, 8);
    EXPECT_FALSE(s.Command(ping, 8, 8));
    EXPECT_FALSE(s.WaitLog("a line the image never writes"));
    EXPECT_TRUE(s.process().gone());
    EXPECT_EQ(s.process().driver().end(), "died: killed by signal 9 (Killed)");
    std::lock_guard lock(mutex);
    EXPECT_EQ(said, std::vector<std::string>{"image VelmorNuvoFW died: killed by signal 9 (Killed)"});
  }
  host::HostDriver::SetEndReport(nullptr);
}

}  // namespace
}  // namespace host::neural
