// Procedure calls from the program manager through the engine loop to the
// task-manager model and back: the hardware push, the events a host call
// sends, the statistics area, the 33rd call of a process, terminate with
// calls in flight (both abort modes), refused calls and the call manager's
// pool, flush and repeats.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arena_window.h"
#include "capture.h"
#include "durlo/call_manager.h"
#include "durlo/debug_utility.h"
#include "durlo/engine.h"
#include "durlo/graph_engine.h"
#include "durlo/hw_state.h"
#include "durlo/trace_buffer.h"
#include "durlo/tunables.h"
#include "durlo_testing.h"
#include "soc_neural/pmu.h"
#include "durlo/power_control.h"
#include "host/neural/program_fixture.h"
#include "soc/access.h"
#include "soc_neural/task_manager.h"

namespace {

using host::neural::LayOut;
using host::neural::ProgramFixture;
using host::neural::ProgramImage;
using soc::neural::TaskManager;

constexpr uint32_t kBase = 0x02000000;

// The program's block and the test world's shared memory (TD copies) in
// one window.
class Window : public IDurloSharedWindow {
 public:
  Window(durlo::testing::World& world, ProgramImage& im) : world_(world), program_(im.block, im.base) {}
  uint8_t* Reach(uint32_t address, uint32_t size) override {
    if (uint8_t* p = program_.Reach(address, size)) return p;
    if (size == 0 || world_.At(address) == nullptr || world_.At(uint64_t{address} + size - 1) == nullptr)
      return nullptr;
    return static_cast<uint8_t*>(world_.At(address));
  }
  int Wire(uint32_t, uint32_t) override {
    if (wireFails) return -1;
    ++wired;
    return 0;
  }
  int Unwire(uint32_t, uint32_t) override {
    if (unwireFails) return -1;
    --wired;
    return 0;
  }
  int wired = 0;
  bool wireFails = false, unwireFails = false;

 private:
  durlo::testing::World& world_;
  durlo::testing::ArenaWindow program_;
};

struct Events : INuvoBackChannel {
  void TracePost2Host(unsigned long type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    if (type == 2 && code >= 26 && code <= 31) {
      char line[64];
      snprintf(line, sizeof line, "%d %u %u %x %x", code, a, b, c, d);
      callPoints.push_back(line);
    }
    if (type != 2 || code > 5) return;
    std::string point = std::to_string(code);
    if (code == 0) {
      point += '/';
      point += std::to_string(a);
      point += '/';
      point += std::to_string(b);
    }
    points.push_back(point);
  }
  std::vector<std::string> points;  // the loop's trace points (type 2, codes 0 to 5)
  std::vector<std::string> callPoints;  // the call execution's (type 2, codes 26 to 31)
  int PropertyWrite(uint32_t, uint32_t) override { return 0; }
  void SetRpcEnable(uint32_t) override {}
  void SendProgramEvent(uint32_t, uint32_t, uint32_t, uint64_t uuid, uint32_t event) override {
    lines.push_back("program " + std::to_string(uuid) + " " + std::to_string(event));
    if (onProgramEvent) onProgramEvent();
  }
  std::function<void()> onProgramEvent;  // run once each program event went out
  void SendDbgEvent(uint32_t, uint32_t, uint32_t, uint32_t word, uint64_t uuid) override {
    lines.push_back("debug " + std::to_string(uuid) + " " + std::to_string(word));
  }
  void SendResetNotification(uint8_t start, uint8_t end, uint16_t const* ids) override {
    std::string l = "reset ";
    l += std::to_string(start);
    l += std::to_string(end);
    for (int i = 0; i < 16; ++i) {
      l += ' ';
      l += std::to_string(ids[i]);
    }
    lines.push_back(l);
  }
  unsigned Count(std::string const& suffix) const {
    unsigned n = 0;
    for (auto const& l : lines) n += l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
  }
  std::vector<std::string> lines;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.bus.Detach(world.registers);
    world.bus.Attach(TaskManager::kBase, tm);
    engine.Reset();  // the queue priorities, now on the model's registers
    tm.SetMemory([this](uint64_t address, uint64_t size) -> uint8_t const* {
      return window.Reach(uint32_t(address), uint32_t(size));
    });
    tm.SetWritableMemory([this](uint64_t address, uint64_t size) { return window.Reach(uint32_t(address), uint32_t(size)); });
    ASSERT_EQ(manager.AddProgram(&p1.load), 0u);
    ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
  }
  void TearDown() override {
    EXPECT_TRUE(world.stops.empty()) << world.stops.front();
    yomble::testing::Clear();
  }

  sCDurloCmdProcedureCall Call(uint64_t uuid, uint32_t priority = 2) {
    auto c = host::neural::CallFor(p1, 0);
    c.uuid = uuid;
    c.priority = priority;
    return c;
  }
  uint32_t InFlight() const { return manager.process(0).tdPool.InUse(); }

  // The chip the engine is made for (its revision decides the rewind
  // check of a queue abort).
  static inline uint32_t chipValue = soc::neural::ChipId::kDefault;

  durlo::testing::World world;
  bool chipSet = [this] {
    world.chip.Set(chipValue);
    return true;
  }();
  TaskManager tm;
  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase).HoldBuffers();
  Window window{world, p1};
  Events events;
  CNuvoEngineExeLoopWendo engine{window, nullptr, nullptr};
  CNuvoProgramManagerWendo manager{window, nullptr, &events};
  CNuvoEngineClient client{engine, &CNuvoProgramManagerWendo::NuvoCallBack, nullptr};
  bool connected = [this] {
    manager.SetClient(&client);
    return true;
  }();
};

TEST_F(EngineTest, AHostCallRunsOnTheModelWithItsEventsAndStatistics) {
  std::vector<uint8_t> stats(288, 0xEE);
  durlo::testing::ArenaWindow statsWindow(stats, 0x03000000);
  // The statistics buffer sits after the program's buffers.
  p1.block.resize(p1.block.size() + 0x10000);
  const uint32_t at = p1.bufferBase + 3 * 4096;
  auto call = Call(0x42);
  call.statsBuffer.valid = 1;
  call.statsBuffer.buffer = at;
  call.statsBuffer.size = 288;
  memset(p1.block.data() + (at - p1.base), 0xEE, 288);
  const int sections = window.wired;
  ASSERT_EQ(manager.RunProc(&call, true, true), 0);
  EXPECT_EQ(window.wired, sections + 1);  // the statistics buffer, while the call runs
  EXPECT_EQ(tm.ListsRun(), 1u);
  EXPECT_EQ(engine.runningStatus(5), 1u);  // host priority 2 is engine queue 5, slot 0
  EXPECT_EQ(InFlight(), 1u);
  engine.PollEvents();
  EXPECT_EQ(engine.runningStatus(5), 0u);
  EXPECT_EQ(InFlight(), 0u);
  EXPECT_EQ(events.lines, (std::vector<std::string>{"program 66 0", "debug 66 0", "debug 66 0", "debug 66 0",
                                                    "program 66 1"}));
  uint8_t const* area = p1.block.data() + (at - p1.base);
  uint32_t w[12];
  memcpy(w, area, sizeof(w));
  EXPECT_EQ(w[0] & 0xFFFF, 0x0100u);
  EXPECT_EQ(w[0] >> 16, 0xEEEEu);  // not written
  EXPECT_EQ(w[1], call.programId);
  EXPECT_EQ(w[2], call.processId);
  EXPECT_EQ(w[3], call.procedureId);
  uint64_t uuid;
  memcpy(&uuid, area + 16, 8);
  EXPECT_EQ(uuid, 0x42u);
  EXPECT_EQ(w[6], 1u);
  EXPECT_EQ(w[7], 36u);
  EXPECT_EQ(w[8], 252u);
  EXPECT_EQ(w[9], 12u);   // (288 - 48) / 20 entries fit
  EXPECT_EQ(w[10], 12u);  // written
  EXPECT_EQ(w[11], 12u);  // seen
  EXPECT_EQ(window.wired, sections);
  // The last TD had the model's test engine fill the output buffer (BAR 2, buffer 11).
  EXPECT_EQ(tm.TestOps(), 1u);
  uint8_t const* out = p1.block.data() + (call.buffers[1].buffer - p1.base);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(out[15], 0x5A);
  EXPECT_EQ(out[16], 0x00);
}

// With the trace bit of the manager's level a call traces its output
// buffer, each BAR's buffer and the debug-event area of its statistics
// buffer.
TEST_F(EngineTest, ACallTracesItsOutputBarsAndStatisticsArea) {
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 64);
  const uint32_t level = manager.dbgLevel;
  manager.dbgLevel |= kTraceFlag;
  p1.block.resize(p1.block.size() + 0x10000);
  auto call = Call(0x43);
  call.statsBuffer.valid = 1;
  call.statsBuffer.buffer = p1.bufferBase + 3 * 4096;
  call.statsBuffer.size = 288;
  uint32_t from = tb.RunningIndex();
  ASSERT_EQ(manager.RunProc(&call, true, true), 0);
  std::vector<std::string> texts;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i].text);
  auto hex = [](uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return std::string(b);
  };
  uint32_t out = 0, ten = 0;
  for (uint32_t i = 0; i < call.nbfOfbuffers; ++i) {
    if (call.buffers[i].bufIdx == 11) out = call.buffers[i].buffer;
    if (call.buffers[i].bufIdx == 10) ten = call.buffers[i].buffer;
  }
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(texts[0], "Found an output here " + hex(out) + " with size 4096 for bufIndex 11");
  EXPECT_EQ(texts[1], "BarIndex 0 is for TD");  // buffer index 1 is the TD section's
  EXPECT_EQ(texts[2], "Bar[0] has bufIndex 1 with value " + hex(p1.load.tdSection.buffer));
  EXPECT_EQ(texts[3], "Bar[1] has bufIndex 10 with value " + hex(ten));
  EXPECT_EQ(texts[4], "Bar[2] has bufIndex 11 with value " + hex(out));
  EXPECT_EQ(texts[5], "debug event buffer: offset=36, size=252");
  engine.PollEvents();
  // A call whose buffers do not name a BAR's buffer is refused by the
  // call's check before its BARs are filled.
  auto broken = Call(0x44);
  broken.statsBuffer = {};
  for (uint32_t i = 0; i < broken.nbfOfbuffers; ++i)
    if (broken.buffers[i].bufIdx == 10) broken.buffers[i].bufIdx = 99;
  yomble::testing::Clear();
  EXPECT_EQ(manager.RunProc(&broken, true, true), -1);
  EXPECT_NE(yomble::testing::Snapshot().find("call refused: call buffers"), std::string::npos);
  EXPECT_EQ(InFlight(), 0u);
  manager.dbgLevel = level;
}

// A BAR whose buffer index both the kernel and the TD section carry (a
// program loaded with the content checks off) gets the TD section's.
TEST_F(EngineTest, TheTdSectionWinsABarOverTheKernel) {
  ASSERT_EQ(manager.TerminateProcess(0, 0), 0);
  ASSERT_EQ(manager.DeleteProgram(0), 0);
  manager.verify = false;
  p1.load.kernelSection.bufIdx = p1.load.tdSection.bufIdx;
  ASSERT_EQ(manager.AddProgram(&p1.load), 0u);
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 64);
  manager.dbgLevel |= kTraceFlag;
  const uint32_t from = tb.RunningIndex();
  auto call = Call(0x45);
  ASSERT_EQ(manager.RunProc(&call, true, true), 0);
  std::vector<std::string> texts;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i].text);
  char bar0[64];
  snprintf(bar0, sizeof bar0, "Bar[0] has bufIndex 1 with value 0x%x", p1.load.tdSection.buffer);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[1], "BarIndex 0 is for Kernel");
  EXPECT_EQ(texts[2], "BarIndex 0 is for TD");
  EXPECT_EQ(texts[3], bar0);
  engine.PollEvents();
}

// The first request after a power-down powers the accelerator up through
// the power service and says so on the console (from debug level 20).
TEST(EnginePower, APowerUpIsAnnounced) {
  durlo::testing::World world;
  soc::neural::Pmu pmu;
  world.bus.Attach(soc::neural::Pmu::kBase, pmu);
  CPowerControlService* pcs = CPowerControlService::Create(kChipId12, kChipRev0, nullptr);
  ASSERT_EQ(pcs->SetPMUBaseAddress(kNuvoPmuBase), 0);
  std::vector<uint8_t> none(16);
  durlo::testing::ArenaWindow window(none, 0x01000000);
  {
    CNuvoEngineExeLoopWendo loop{window, pcs, nullptr};
    loop.powerDownNuvo();
    ASSERT_FALSE(loop.poweredOn());
    yomble::testing::Clear();
    loop.powerUpNuvo();
    EXPECT_NE(yomble::testing::Snapshot().find("[NuvoEngine] powered up, tunables reloaded\n"), std::string::npos);
    EXPECT_TRUE(pcs->GetPowerStatus(CPowerControlService::PowerDomain_Id_Wendo_NUVO_BASE));
  }
  delete CPowerControlService::instance;
}

// Host priorities run from 0 to 7; a call of priority 8 is refused.
TEST_F(EngineTest, ACallOfPriority8IsRefused) {
  auto c = Call(0x200, 8);
  EXPECT_EQ(manager.RunProc(&c, true, true), -1);
  EXPECT_EQ(InFlight(), 0u);
}

TEST_F(EngineTest, The33rdCallIsRefusedAndTerminateAbortsTheCallsInFlight) {
  tm.Hold(true);
  for (uint32_t i = 0; i < 33; ++i) {
    auto c = Call(0x100 + i);
    const int rc = manager.RunProc(&c, true, true);
    EXPECT_EQ(rc, i < 32 ? 0 : -1) << i;
  }
  EXPECT_EQ(engine.runningStatus(5), 3u);
  EXPECT_EQ(InFlight(), 32u);
  EXPECT_EQ(events.Count(" 0"), 2u);  // two started
  EXPECT_EQ(events.lines.back(), "program 288 2");  // the 33rd (0x120) heard of as aborted
  EXPECT_NE(yomble::testing::Captured().find("No resource for new Procedure call."), std::string::npos);
  EXPECT_NE(manager.DeleteProgram(0), 0);
  EXPECT_EQ(manager.TerminateProcess(0, 0), 0);
  EXPECT_EQ(events.Count(" 2"), 33u);
  EXPECT_EQ(tm.ListsAborted(), 2u);
  EXPECT_EQ(manager.info().abortCount(eAbortQueue), 2u);  // one queue abort of both slots
  EXPECT_EQ(manager.info().procedureCount(eProcedureCallStarted), 32u);
  EXPECT_EQ(engine.runningStatus(5), 0u);
  EXPECT_EQ(engine.recordsInUse(), 0u);
  EXPECT_EQ(manager.DeleteProgram(0), 0);
}

// A host call's statistics buffer at its edges (48 bytes hold no debug
// entry, 108 hold three), one whose wiring fails (the call runs without
// it, and nothing is unwired at its end) and one whose unwiring fails
// (logged); the events a call asks for: without statistics only the start
// when program events are asked for, nothing otherwise, and its
// statistics buffer unwired all the same. The program's TDs raise debug
// events of kinds 10 to 12, reported with the statistics.
TEST_F(EngineTest, StatisticsBuffersAtTheirEdgesAndTheEventsACallAsksFor) {
  p1.block.resize(p1.block.size() + 0x10000);
  const uint32_t at = p1.bufferBase + 3 * 4096;
  uint8_t* area = p1.block.data() + (at - p1.base);
  struct Case {
    char const* what;
    uint32_t size;
    bool programEvent, stats, wireFails, unwireFails;
    uint32_t entries;  // the word at 36 (0xEEEEEEEE: not written)
    std::vector<std::string> lines;
    char const* log;
  } const cases[] = {
      {"48 bytes", 48, true, true, false, false, 0, {"program 1 0", "debug 1 0", "debug 1 0", "debug 1 0", "program 1 1"}, nullptr},
      {"108 bytes", 108, true, true, false, false, 3, {"program 1 0", "debug 1 0", "debug 1 0", "debug 1 0", "program 1 1"}, nullptr},
      {"the wiring fails", 108, true, true, true, false, 0xEEEEEEEE, {"program 1 0", "debug 1 0", "debug 1 0", "debug 1 0", "program 1 1"},
       "[Fail] Map StatsBuffer (addr:0x%x, size:0x6c)"},
      {"the unwiring fails", 108, true, true, false, true, 3, {"program 1 0", "debug 1 0", "debug 1 0", "debug 1 0", "program 1 1"},
       "[Fail] Unmap StatsBuffer (addr:0x%x, size:0x6c)"},
      {"no statistics: the start only", 108, true, false, false, false, 3, {"program 1 0"}, nullptr},
      {"no events asked for", 108, false, false, false, false, 3, {}, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    memset(area, 0xEE, 256);
    events.lines.clear();
    yomble::testing::Clear();
    window.wireFails = c.wireFails;
    window.unwireFails = c.unwireFails;
    const int wired = window.wired;
    auto call = Call(1);
    call.statsBuffer.valid = 1;
    call.statsBuffer.buffer = at;
    call.statsBuffer.size = c.size;
    ASSERT_EQ(manager.RunProc(&call, c.programEvent, c.stats), 0);
    engine.PollEvents();
    EXPECT_EQ(InFlight(), 0u);
    EXPECT_EQ(events.lines, c.lines);
    uint32_t entries, areaSize;
    memcpy(&entries, area + 36, 4);
    memcpy(&areaSize, area + 32, 4);
    EXPECT_EQ(entries, c.entries);
    if (!c.wireFails) {
      EXPECT_EQ(areaSize, c.size - 36);
    }
    // Wired while the call ran and unwired at its end, with statistics
    // reported or not.
    EXPECT_EQ(window.wired, wired + (c.unwireFails ? 1 : 0));
    window.wired = wired;
    if (c.log != nullptr) {
      char text[96];
      snprintf(text, sizeof text, c.log, at);
      EXPECT_NE(yomble::testing::Captured().find(text), std::string::npos) << text;
    }
  }
  window.wireFails = window.unwireFails = false;
}

// The 33rd call of a process finds no TD copy; once a call completes its
// copy is free again and the next call is taken.
TEST_F(EngineTest, AfterThe33rdCallIsRefusedACompletionFreesACopyForTheNext) {
  tm.Hold(true);
  for (uint32_t i = 0; i < 32; ++i) {
    auto c = Call(0x100 + i);
    ASSERT_EQ(manager.RunProc(&c, false, false), 0) << i;
  }
  auto extra = Call(0x200);
  EXPECT_EQ(manager.RunProc(&extra, false, false), -1);
  EXPECT_EQ(InFlight(), 32u);
  tm.Hold(false);
  engine.PollEvents();  // the two running calls end
  EXPECT_LT(InFlight(), 32u);
  EXPECT_EQ(manager.RunProc(&extra, false, false), 0);
  for (int i = 0; i < 40 && InFlight() != 0; ++i) engine.PollEvents();
  EXPECT_EQ(InFlight(), 0u);
  EXPECT_EQ(manager.info().procedureCount(eProcedureCallStarted), 33u);
}

// In bypass mode only procedures of type 0 run: a type-1 or type-2
// procedure is refused after its request was filled, its TD copy given
// back and the host told of an abort.
TEST_F(EngineTest, BypassModeRefusesProceduresOfType1And2) {
  ASSERT_EQ(manager.TerminateProcess(0, 0), 0);
  ASSERT_EQ(manager.DeleteProgram(0), 0);
  ProgramFixture f = ProgramFixture::P1();
  f.procedures = {{0, 1, 16, 0, 32}, {1, 1, 16, 0, 32}, {2, 1, 16, 0, 32}};
  p1 = LayOut(f, kBase).HoldBuffers();
  ASSERT_EQ(manager.AddProgram(&p1.load), 0u);
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
  for (uint32_t procedure : {1u, 2u}) {
    SCOPED_TRACE(procedure);
    yomble::testing::Clear();
    events.lines.clear();
    auto c = host::neural::CallFor(p1, procedure);
    c.uuid = 9;
    EXPECT_EQ(manager.RunProc(&c, true, true), -1);
    EXPECT_NE(yomble::testing::Captured().find("bypass mode only works for type0\n"), std::string::npos);
    EXPECT_EQ(events.lines, std::vector<std::string>{"program 9 2"});
    EXPECT_EQ(InFlight(), 0u);
  }
  EXPECT_EQ(engine.pushes(), 0u);
  auto c = host::neural::CallFor(p1, 0);
  EXPECT_EQ(manager.RunProc(&c, true, true), 0);
  engine.PollEvents();
  EXPECT_EQ(InFlight(), 0u);
}

// A graph engine that keeps each request it is handed, so that the request
// can be read as the program manager filled it and reported on by hand.
struct KeptRequests : INuvoGraphEngine {
  int sendGraphEngineReq(_sEngineRequest* request) override {
    kept.push_back(*request);
    return 0;
  }
  int sendGraphEngineAbort(uint32_t, uint32_t, uint32_t) override { return 0; }
  void Pause(uint64_t) override {}
  std::vector<_sEngineRequest> kept;
};

std::vector<std::string> g_inFirmware;
void InFirmwareDone(uint32_t prog, uint32_t proc, uint32_t procedure, uint64_t uuid, uint32_t event, void* context,
                    unsigned long param) {
  char line[96];
  snprintf(line, sizeof line, "%u %u %u %llu event %u %s %lu", prog, proc, procedure,
           static_cast<unsigned long long>(uuid), event, static_cast<char const*>(context), param);
  g_inFirmware.push_back(line);
}

// The request of each kind of call, field by field: a host call with its
// statistics buffer, a second one in the next TD copy, a type-2 call with
// its buffer list (32 or more buffers do not fit and are refused), an
// in-firmware call with its user data; then the reports on them: a host
// call's start, its end with the debug events of kinds 10 to 12, the reset
// table, an in-firmware call's events (its abort too, so that its caller
// can free what it holds), and reports that name no call in flight.
TEST_F(EngineTest, EachRequestCarriesItsCallAndEachReportReachesItsCaller) {
  ASSERT_EQ(manager.TerminateProcess(0, 0), 0);
  ASSERT_EQ(manager.DeleteProgram(0), 0);
  ProgramFixture f = ProgramFixture::P1();
  f.procedures = {{0, 1, 16, 0, 32}, {2, 1, 16, 0, 32}};
  p1 = LayOut(f, kBase).HoldBuffers();
  p1.block.resize(p1.block.size() + 0x10000);
  ASSERT_EQ(manager.AddProgram(&p1.load), 0u);
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
  ASSERT_EQ(manager.propertyWrite(0x10C0, 0), 0);  // bypass mode off
  KeptRequests graph;
  manager.SetGraphEngine(&graph);
  manager.printType = 3;
  auto const& process = manager.process(0);
  uint32_t b10 = 0, b11 = 0;
  auto host = Call(0x1122334455667788ull);
  for (uint32_t i = 0; i < host.nbfOfbuffers; ++i) {
    if (host.buffers[i].bufIdx == 10) b10 = host.buffers[i].buffer;
    if (host.buffers[i].bufIdx == 11) b11 = host.buffers[i].buffer;
  }
  const uint32_t at = p1.bufferBase + 3 * 4096;
  host.statsBuffer.valid = 1;
  host.statsBuffer.buffer = at;
  host.statsBuffer.size = 108;
  events.callPoints.clear();
  ASSERT_EQ(manager.RunProc(&host, true, true), 0);
  EXPECT_EQ(events.callPoints, (std::vector<std::string>{"26 0 0 11223344 55667788", "27 0 0 11223344 55667788"}));
  auto second = Call(2, 7);
  ASSERT_EQ(manager.RunProc(&second, false, false), 0);
  ASSERT_EQ(graph.kept.size(), 2u);
  {
    _sEngineRequest const& r = graph.kept[0];
    EXPECT_EQ(r.id, 0u);
    EXPECT_EQ(r.pOwner, &manager);
    EXPECT_EQ(r.tdAddr, process.base);
    EXPECT_EQ(r.tdBufSize, p1.load.tdSection.size);
    EXPECT_EQ(r.tdSize, 64u);  // the first TD's length
    EXPECT_EQ(r.tdCount, 2u);
    const uint32_t bars[8] = {p1.load.tdSection.buffer, b10, b11, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.bar[k], bars[k]) << k;
    EXPECT_EQ(r.printType, 3u);
    EXPECT_EQ(reinterpret_cast<uint8_t const*>(r.dbgEventArea), p1.block.data() + (at - p1.base) + 36);
    EXPECT_EQ(r.uuid, 0x1122334455667788ull);
    EXPECT_EQ(r.programId, 0u);
    EXPECT_EQ(r.processId, 0u);
    EXPECT_EQ(r.procedureId, 0u);
    EXPECT_EQ(r.priority, 5u);  // host priority 2
    EXPECT_EQ(r.requesterKind, 0u);
    EXPECT_EQ(r.flags, 3u);
    EXPECT_EQ(r.outputBuffer[0], b11);
    EXPECT_EQ(r.outputBuffer[1], 4096u);
    EXPECT_EQ(r.outputBuffer[2], 11u);
    EXPECT_EQ(r.statsBuffer[0], at);
    EXPECT_EQ(r.statsBuffer[1], 108u);
    EXPECT_EQ(r.callBuffers[0][0], 0u);  // a type-0 call lists no buffers
    EXPECT_EQ(r.callback, &CNuvoProgramManagerWendo::NuvoCallBack);
  }
  {
    _sEngineRequest const& r = graph.kept[1];
    EXPECT_EQ(r.id, 1u);
    EXPECT_EQ(r.tdAddr, process.base + 1 * process.operations * process.slotSize);
    EXPECT_EQ(r.priority, 0u);  // host priority 7
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.statsBuffer[0], 0u);
    EXPECT_EQ(r.dbgEventArea, nullptr);
  }
  // Type 2: the slot's size as the first TD's length and the buffer list.
  for (uint32_t n : {3u, 31u, 32u, 40u}) {
    SCOPED_TRACE(n);
    auto c = host::neural::CallFor(p1, 1);
    for (uint32_t i = 3; i < n; ++i) c.buffers[i] = c.buffers[i % 3];
    c.nbfOfbuffers = n;
    const size_t before = graph.kept.size();
    events.lines.clear();
    yomble::testing::Clear();
    EXPECT_EQ(manager.RunProc(&c, true, true), n < 32 ? 0 : -1);
    if (n >= 32) {
      EXPECT_NE(yomble::testing::Captured().find("nbfOfbuffers < 32"), std::string::npos);
      EXPECT_EQ(events.callPoints.back(), "26 0 0 0 0");  // refused before its hand-over's trace
      EXPECT_EQ(graph.kept.size(), before);
      EXPECT_EQ(events.lines, std::vector<std::string>{"program 0 2"});
      continue;
    }
    ASSERT_EQ(graph.kept.size(), before + 1);
    _sEngineRequest const& r = graph.kept.back();
    EXPECT_EQ(r.tdSize, process.slotSize);
    for (uint32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(r.callBuffers[i][0], i < n ? c.buffers[i].bufIdx : 0xFFFFFFFF) << i;
      EXPECT_EQ(r.callBuffers[i][1], i < n ? c.buffers[i].buffer : 0xFFFFFFFF) << i;
    }
  }
  EXPECT_EQ(InFlight(), 4u);
  // An in-firmware call: kind 5, no events of its own, the caller's words.
  char context[] = "ctx";
  auto inner = Call(0x77, 3);
  events.callPoints.clear();
  ASSERT_EQ(manager.RunProc2(&inner, &InFirmwareDone, context, 42), 0);
  EXPECT_EQ(events.callPoints, (std::vector<std::string>{"28 0 0 0 77", "29 0 0 0 77"}));
  _sEngineRequest fw = graph.kept.back();
  EXPECT_EQ(fw.requesterKind, 5u);
  EXPECT_EQ(fw.flags, 0u);
  EXPECT_EQ(fw.priority, 4u);
  EXPECT_EQ(fw.userData[0], 1u);
  EXPECT_EQ(fw.userData[1], reinterpret_cast<uintptr_t>(&InFirmwareDone));
  EXPECT_EQ(fw.userData[2], reinterpret_cast<uintptr_t>(context));
  EXPECT_EQ(fw.userData[3], 42u);
  EXPECT_EQ(fw.userData[4], ~uint64_t{0});
  EXPECT_EQ(InFlight(), 5u);

  // The reports.
  events.lines.clear();
  g_inFirmware.clear();
  _sEngineRequest h = graph.kept[0];
  events.callPoints.clear();
  CNuvoProgramManagerWendo::NuvoCallBack(&h, eNuvoRequestCallBackEvent_Started, nullptr);
  h.eventCountPerKind[10] = 2, h.firstTdPerKind[10] = 7;
  h.eventCountPerKind[12] = 1, h.firstTdPerKind[12] = 9;
  h.eventCountPerKind[9] = 4, h.firstTdPerKind[9] = 5;  // not a kind the host hears of
  const int wired = window.wired;
  CNuvoProgramManagerWendo::NuvoCallBack(&h, eNuvoRequestCallBackEvent_Done, nullptr);
  EXPECT_EQ(window.wired, wired - 1);
  EXPECT_EQ(InFlight(), 4u);
  // Every report is traced; the end of a run is traced once more.
  EXPECT_EQ(events.callPoints, (std::vector<std::string>{"30 0 0 11223344 55667788", "30 0 0 11223344 55667788",
                                                         "31 0 0 11223344 55667788"}));
  _sEngineRequest* table[16] = {};
  table[3] = &graph.kept[1];
  table[8] = &fw;
  _sEngineRequest s2 = graph.kept[1];
  CNuvoProgramManagerWendo::NuvoCallBack(&s2, eNuvoRequestCallBackEvent_Reset, table);
  EXPECT_EQ(events.lines, (std::vector<std::string>{"program 1234605616436508552 0", "debug 1234605616436508552 7",
                                                    "debug 1234605616436508552 9", "program 1234605616436508552 1",
                                                    "reset 11 65535 65535 65535 0 65535 65535 65535 65535 0 65535 "
                                                    "65535 65535 65535 65535 65535 65535"}));
  for (auto e : {eNuvoRequestCallBackEvent_Started, eNuvoRequestCallBackEvent_Reset, eNuvoRequestCallBackEvent_Done})
    CNuvoProgramManagerWendo::NuvoCallBack(&fw, e, table);
  _sEngineRequest aborted = fw;
  CNuvoProgramManagerWendo::NuvoCallBack(&aborted, eNuvoRequestCallBackEvent_Aborted, nullptr);
  EXPECT_EQ(g_inFirmware, (std::vector<std::string>{"0 0 0 119 event 0 ctx 42", "0 0 0 119 event 3 ctx 42",
                                                    "0 0 0 119 event 1 ctx 42", "0 0 0 119 event 2 ctx 42"}));
  // Reports that name no call in flight change nothing and send nothing.
  events.lines.clear();
  g_inFirmware.clear();
  const uint32_t inFlight = InFlight();
  _sEngineRequest stray = graph.kept[1];
  stray.id = 32;
  CNuvoProgramManagerWendo::NuvoCallBack(&stray, eNuvoRequestCallBackEvent_Done, nullptr);
  stray = graph.kept[1];
  stray.processId = 9;
  CNuvoProgramManagerWendo::NuvoCallBack(&stray, eNuvoRequestCallBackEvent_Done, nullptr);
  stray = graph.kept[1];
  stray.pOwner = nullptr;
  CNuvoProgramManagerWendo::NuvoCallBack(&stray, eNuvoRequestCallBackEvent_Done, nullptr);
  CNuvoProgramManagerWendo::NuvoCallBack(nullptr, eNuvoRequestCallBackEvent_Done, nullptr);
  EXPECT_EQ(InFlight(), inFlight);
  // A report of a kind no caller makes goes to nobody, its copy given back.
  stray = graph.kept[1];
  stray.requesterKind = 3;
  yomble::testing::Clear();
  CNuvoProgramManagerWendo::NuvoCallBack(&stray, eNuvoRequestCallBackEvent_Done, nullptr);
  EXPECT_NE(yomble::testing::Captured().find("requester kind 3 of no caller"), std::string::npos);
  EXPECT_EQ(InFlight(), inFlight - 1);
  graph.kept.erase(graph.kept.begin() + 1);
  EXPECT_TRUE(events.lines.empty());
  EXPECT_TRUE(g_inFirmware.empty());
  // The rest end as aborted: their copies are given back.
  for (size_t i = 1; i + 1 < graph.kept.size(); ++i)
    CNuvoProgramManagerWendo::NuvoCallBack(&graph.kept[i], eNuvoRequestCallBackEvent_Aborted, nullptr);
  EXPECT_EQ(InFlight(), 0u);
  manager.SetGraphEngine(nullptr);
}

TEST_F(EngineTest, AbortByFlushPriorityLetsTheRunsEndAsDone) {
  engine.abortMode = 0;
  tm.Hold(true);
  auto a = Call(1), b = Call(2), c = Call(3);
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);
  ASSERT_EQ(manager.RunProc(&b, true, true), 0);
  ASSERT_EQ(manager.RunProc(&c, true, true), 0);  // waits for a slot
  engine.SendAbortRequest(0, 0);
  EXPECT_EQ(events.lines.back(), "program 3 2");  // the waiting call is dropped
  EXPECT_EQ(InFlight(), 2u);
  tm.Hold(false);
  engine.PollEvents();
  EXPECT_EQ(InFlight(), 0u);
  EXPECT_EQ(events.Count(" 1"), 2u);  // the running calls ended as done
}

// Abort mode 1 aborts a queue only when the job has it to itself: beside
// another job's run the queue goes to the flush priority and the job's run
// ends as done, the priority restored with it.
TEST_F(EngineTest, AbortModeOneFlushesAQueueItSharesWithAnotherJob) {
  ASSERT_EQ(engine.abortMode, 1u);
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 1u);
  tm.Hold(true);
  auto a = Call(1), b = Call(2);
  b.processId = 1;
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);  // queue 5 slot 0
  ASSERT_EQ(manager.RunProc(&b, true, true), 0);  // queue 5 slot 1
  ASSERT_EQ(engine.runningStatus(5), 3u);
  engine.SendAbortRequest(0, 0);
  EXPECT_EQ(soc::Read32(TaskManager::kBase + TaskManager::Queue(5) + 0x10) & 0x3F, 15u);
  EXPECT_EQ(tm.ListsAborted(), 0u);
  tm.Hold(false);
  engine.PollEvents();
  EXPECT_EQ(events.Count("program 1 1"), 1u);  // done, not aborted
  EXPECT_EQ(events.Count("program 2 1"), 1u);
  EXPECT_EQ(soc::Read32(TaskManager::kBase + TaskManager::Queue(5) + 0x10) & 0x3F, 6u);  // queue 5's own
  EXPECT_TRUE(world.stops.empty());
}

TEST_F(EngineTest, TheWatchdogReportsAHungRunOnceAndIsCancelledWhenIdle) {
  world.timebase.SetCounter(1000);
  ASSERT_EQ(manager.propertyWrite(0x1202, 0x101), 0);  // reset mode 1, through the manager to the loop
  EXPECT_EQ(engine.resetMode, 1u);
  tm.Hold(true);
  auto a = Call(1);
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);
  EXPECT_TRUE(engine.watchdogArmed());
  world.timebase.SetCounter(1000 + 2000000ull * 24 - 1);  // 1 tick short of 2 s at 24 MHz
  engine.PollEvents();
  EXPECT_EQ(engine.resets(), 0u);
  world.timebase.SetCounter(1000 + 2000000ull * 24);
  {
    CTraceBuffer tb("NUVOTraceBuffer", nullptr, 64);
    engine.dbgLevel |= int(kTraceFlag);
    const uint32_t from = tb.RunningIndex();
    engine.PollEvents();
    engine.dbgLevel &= ~int(kTraceFlag);
    bool traced = false;
    for (uint32_t i = from; i < tb.RunningIndex(); ++i) traced |= strcmp(tb.Entries()[i % 64].text, "Timeout Interrupt trigger") == 0;
    EXPECT_TRUE(traced);
  }
  EXPECT_EQ(engine.resets(), 1u);
  // Queue 5 slot 0 (entry 10) runs program 0; every other slot is free.
  std::string expect = "reset 11";
  for (int i = 0; i < 16; ++i) expect += i == 10 ? " 0" : " 65535";
  EXPECT_EQ(events.lines.back(), expect);
  world.timebase.SetCounter(10 * 2000000ull * 24);
  engine.PollEvents();
  EXPECT_EQ(engine.resets(), 1u);  // reported once
  tm.Hold(false);
  engine.PollEvents();
  EXPECT_EQ(events.lines.back(), "program 1 1");  // the run still ends as done
  // A run that ends in time leaves no watchdog behind.
  auto b = Call(2);
  ASSERT_EQ(manager.RunProc(&b, true, true), 0);
  engine.PollEvents();
  EXPECT_FALSE(engine.watchdogArmed());
  // Reset mode 2 arms the watchdog but does not report.
  manager.propertyWrite(0x1202, 2);
  tm.Hold(true);
  auto c = Call(3);
  ASSERT_EQ(manager.RunProc(&c, true, true), 0);
  world.timebase.SetCounter(100 * 2000000ull * 24);
  engine.PollEvents();
  EXPECT_EQ(engine.resets(), 1u);
}

// STOP and SUSPEND wait for the loop to go idle: the wait ends once it is,
// and gives up (false) once a run holds its slot and no run started for the
// watchdog's period, whatever the reset mode; a run that started later
// keeps it waiting.
TEST_F(EngineTest, AnIdleWaitGivesUpOnAHungRun) {
  static durlo::testing::World* clock;
  static TaskManager* held;
  static uint64_t now;
  static uint32_t pauses;
  clock = &world;
  held = &tm;
  now = 1000;
  pauses = 0;
  world.timebase.SetCounter(now);
  auto pause = [](uint64_t microseconds) {
    now += microseconds * 24;
    clock->timebase.SetCounter(now);
    if (++pauses == 5000) held->Hold(false);  // a wait that does not give up ends here
  };
  EXPECT_TRUE(engine.WaitAllIdle(pause));
  EXPECT_EQ(pauses, 0u);
  tm.Hold(true);
  auto a = Call(1);
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);
  now += 2000000ull * 24 - 1;  // one tick short of 2 s after its start
  world.timebase.SetCounter(now);
  auto b = Call(2);
  ASSERT_EQ(manager.RunProc(&b, true, true), 0);  // the second slot, started now
  pauses = 0;
  EXPECT_FALSE(engine.WaitAllIdle(pause));
  EXPECT_GT(pauses, 1u);  // it waited for the second run too
  tm.Hold(false);
  for (int guard = 0; InFlight() != 0 && guard < 100; ++guard) engine.PollEvents();
  EXPECT_TRUE(engine.WaitAllIdle(pause));
  EXPECT_EQ(events.lines.back(), "program 2 1");  // the runs were left to end
}

// In abort mode 0 a terminate leaves its runs to end by themselves; on an
// engine found hung it gives up (-1, a line) and the process stays as it
// was, taking calls; once the runs end the terminate goes through.
TEST_F(EngineTest, ATerminateInAbortModeZeroGivesUpOnAHungEngine) {
  world.timebase.SetCounter(1000);
  ASSERT_EQ(manager.propertyWrite(0x1201, 0), 0);
  EXPECT_EQ(engine.abortMode, 0u);
  tm.Hold(true);
  auto a = Call(1);
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);
  world.timebase.SetCounter(1000 + 2000000ull * 24);  // no run started for 2 s
  EXPECT_EQ(manager.TerminateProcess(0, 0), -1);
  EXPECT_NE(yomble::testing::Captured().find("TerminateProcess: 1 calls in flight on a hung engine"), std::string::npos);
  auto b = Call(2);
  EXPECT_EQ(manager.RunProc(&b, true, true), 0);  // still running
  tm.Hold(false);
  for (int guard = 0; InFlight() != 0 && guard < 100; ++guard) engine.PollEvents();
  EXPECT_EQ(InFlight(), 0u);
  EXPECT_EQ(manager.TerminateProcess(0, 0), 0);
}

// Eight lists that end together are all completed in one pass, in the
// order the task manager ran them; a watchdog report while several slots
// are busy names each, and the loop's Reset after a resume keeps them.
TEST_F(EngineTest, EightEndsInOnePassAndAWatchdogTableOfEveryBusySlot) {
  world.timebase.SetCounter(1000);
  manager.propertyWrite(0x1202, 1);
  tm.Hold(true);
  // A job keeps one priority: each pair is a process of its own, on engine
  // queues 5, 4, 3 and 2, both slots.
  for (uint32_t proc = 1; proc < 4; ++proc) ASSERT_EQ(manager.CreateProcess(0, nullptr), proc);
  const uint32_t priorities[8] = {2, 2, 3, 3, 4, 4, 5, 5};
  std::vector<sCDurloCmdProcedureCall> calls;
  for (uint32_t i = 0; i < 8; ++i) {
    calls.push_back(Call(0x60 + i, priorities[i]));
    calls.back().processId = i / 2;
  }
  for (auto& c : calls) ASSERT_EQ(manager.RunProc(&c, true, true), 0);
  for (uint32_t q : {2u, 3u, 4u, 5u}) EXPECT_EQ(engine.runningStatus(q), 3u) << q;
  world.timebase.SetCounter(1000 + 2000000ull * 24);
  engine.PollEvents();
  ASSERT_EQ(engine.resets(), 1u);
  std::string expect = "reset 11";
  for (int i = 0; i < 16; ++i) expect += i >= 4 && i <= 11 ? " 0" : " 65535";
  EXPECT_EQ(events.lines.back(), expect);
  engine.Reset();  // as after a resume: the running requests stay
  for (uint32_t q : {2u, 3u, 4u, 5u}) EXPECT_EQ(engine.runningStatus(q), 3u) << q;
  events.lines.clear();
  tm.Hold(false);
  engine.PollEvents();
  std::vector<std::string> done;
  for (auto const& l : events.lines) {
    if (l.size() > 2 && l.compare(l.size() - 2, 2, " 1") == 0) done.push_back(l);
  }
  std::vector<std::string> want;
  for (uint32_t i = 0; i < 8; ++i) want.push_back("program " + std::to_string(0x60 + i) + " 1");
  EXPECT_EQ(done, want);
  EXPECT_EQ(InFlight(), 0u);
  EXPECT_EQ(engine.recordsInUse(), 0u);
}

TEST_F(EngineTest, EventsOfNoRunningNetworkAreDropped) {
  tm.Hold(true);
  auto a = Call(1);
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);  // nid 1 runs (held)
  yomble::testing::Clear();
  tm.InjectEvent(0 | 9u << 16 | 5u << 24);       // the end of network 9, which does not run
  tm.InjectEvent(1 | 9u << 16 | 1u << 24);       // its last fetch
  tm.InjectDebugEvent(0 | 9u << 16 | 10u << 24);  // a debug event of it
  tm.InjectEvent(0 | 0x81u << 16 | 5u << 24);    // network 0x81: all eight bits name it, not network 1
  engine.PollEvents();
  // Each is named: the ends, the last fetch and the debug event.
  for (char const* line : {"event 0x05090000 of no running network dropped", "event 0x01090001 of no running network dropped",
                           "debug event 0x0a090000 of no running network dropped",
                           "event 0x05810000 of no running network dropped"})
    EXPECT_NE(yomble::testing::Captured().find(line), std::string::npos) << line;
  EXPECT_EQ(engine.runningStatus(5), 1u);  // the running call is untouched
  EXPECT_EQ(InFlight(), 1u);
  tm.Hold(false);
  engine.PollEvents();
  EXPECT_EQ(events.lines.back(), "program 1 1");
  // A second end of network 1, now that it ended: dropped, nothing ends twice.
  tm.InjectEvent(1 | 1u << 16 | 5u << 24);
  engine.PollEvents();
  EXPECT_EQ(events.Count(" 1"), 1u);
  EXPECT_EQ(InFlight(), 0u);
}

// A count register that reports more than the 64 events the completion
// FIFO holds: the error is logged and 64 are taken, each with its trace
// point.
TEST_F(EngineTest, AnEventCountAboveSixtyFourIsLoggedAndCutToSixtyFour) {
  engine.SetBackChannel(&events);
  tm.InjectEvent(0 | 9u << 16 | 5u << 24);  // one event, of no running network
  tm.MiscountEvents(64);                     // the count reads 65
  yomble::testing::Clear();
  events.points.clear();
  engine.PollEvents();
  engine.SetBackChannel(nullptr);
  EXPECT_NE(yomble::testing::Captured().find("eventCount <= 64: 65 events counted, 64 taken"), std::string::npos);
  EXPECT_EQ(std::count(events.points.begin(), events.points.end(), std::string("1")), 64);
}

TEST_F(EngineTest, ACompletionRefillsTheFreedSlot) {
  tm.Hold(true);
  auto a = Call(1, 4), b = Call(2, 4), c = Call(3, 4);
  for (auto* call : {&a, &b, &c}) ASSERT_EQ(manager.RunProc(call, true, true), 0);
  EXPECT_EQ(engine.runningStatus(3), 3u);
  EXPECT_EQ(engine.pushes(), 2u);
  tm.Hold(false);
  engine.PollEvents();  // both end; the third is pushed into a freed slot and runs too
  engine.PollEvents();
  EXPECT_EQ(engine.pushes(), 3u);
  EXPECT_EQ(events.Count(" 1"), 3u);
  EXPECT_TRUE(engine.isNuvoIdle());
}

TEST_F(EngineTest, RefusedCallsAreReportedAndGiveTheirSlotBack) {
  struct Row {
    char const* what;
    void (*breakIt)(sCDurloCmdProcedureCall&, CNuvoProgramManagerWendo&);
    char const* log = nullptr;  // the refusal's line, where it has one
  } const rows[] = {
      {"program 5 not loaded", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.programId = 5; }},
      {"program 300", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.programId = 300; }},
      {"process 9 not created", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.processId = 9; }},
      {"process 600", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.processId = 600; }},
      {"procedure 1 of 1", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.procedureId = 1; }},
      {"no buffers", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.nbfOfbuffers = 0; }},
      {"65 buffers", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.nbfOfbuffers = 65; }},
      {"a buffer outside the window",
       [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.buffers[1].buffer = 0xDFFFFF00; }},
      {"statistics of 47 bytes",
       [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) {
         c.statsBuffer.valid = 1, c.statsBuffer.buffer = 0x02100000, c.statsBuffer.size = 47;
       },
       "stats buffer size is not enough: size=47, statsData=28, statsDescrptor=8, statsDataDbgEvent=12\n"},
      {"priority 8", [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) { c.priority = 8; }, "priority < 8"},
      {"statistics outside the window",
       [](sCDurloCmdProcedureCall& c, CNuvoProgramManagerWendo&) {
         c.statsBuffer.valid = 1, c.statsBuffer.buffer = 0xF0000000, c.statsBuffer.size = 288;
       }},
      {"bypass off (no graph engine)",
       [](sCDurloCmdProcedureCall&, CNuvoProgramManagerWendo& m) { m.propertyWrite(0x10C0, 0); }},
  };
  for (auto const& row : rows) {
    auto c = Call(7);
    row.breakIt(c, manager);
    events.lines.clear();
    yomble::testing::Clear();
    EXPECT_NE(manager.RunProc(&c, true, true), 0) << row.what;
    EXPECT_EQ(events.lines, std::vector<std::string>{"program 7 2"}) << row.what;
    if (row.log != nullptr) {
      EXPECT_NE(yomble::testing::Captured().find(row.log), std::string::npos) << row.what;
    }
    EXPECT_EQ(InFlight(), 0u) << row.what;
    EXPECT_EQ(engine.pushes(), 0u) << row.what;
    manager.propertyWrite(0x10C0, 1);
  }
  // Without events asked for, a refusal sends nothing.
  auto c = Call(8);
  c.programId = 5;
  events.lines.clear();
  EXPECT_NE(manager.RunProc(&c, false, false), 0);
  EXPECT_TRUE(events.lines.empty());
}

TEST_F(EngineTest, PrioritiesMapToEngineQueuesAndAJobKeepsOnePriority) {
  tm.Hold(true);
  for (uint32_t host = 2; host <= 7; ++host) {
    // One process per priority: each is a job of its own.
    auto c = Call(host, host);
    c.processId = host == 2 ? 0 : manager.CreateProcess(0, nullptr);
    ASSERT_EQ(manager.RunProc(&c, false, false), 0);
    EXPECT_EQ(engine.runningStatus(7 - host), 1u) << host;
  }
  // A call of process 0 at another priority waits behind its job's run.
  auto c = Call(99, 6);
  ASSERT_EQ(manager.RunProc(&c, true, true), 0);
  EXPECT_EQ(engine.runningStatus(1), 1u);
  EXPECT_EQ(engine.pushes(), 6u);
  tm.Hold(false);
  engine.PollEvents();
  engine.PollEvents();
  EXPECT_EQ(engine.pushes(), 7u);  // pushed once process 0's first call ended
  EXPECT_EQ(events.lines.back(), "program 99 1");
}

// What the task manager is told for a call of each host priority: the
// engine queue 7 - p, pushed with that queue's task-manager priority (the
// push word's bits 0-5, the queue in bits 8-10) and found in the queue's
// priority register: 1 to 6 for queues 0 to 5, 30 and 31 for queues 6 and
// 7 (above the flush priority 15, which the others stay below).
TEST_F(EngineTest, EachPriorityIsPushedAtItsQueuesTaskManagerPriority) {
  struct Case {
    uint32_t host, queue, tq;
  } const cases[] = {{7, 0, 1}, {6, 1, 2}, {5, 2, 3}, {4, 3, 4}, {3, 4, 5}, {2, 5, 6}, {1, 6, 30}, {0, 7, 31}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.host);
    auto call = Call(0x300 + c.host, c.host);
    ASSERT_EQ(manager.RunProc(&call, true, true), 0);
    EXPECT_EQ(soc::Read32(TaskManager::kBase + TaskManager::kTDListPush), c.tq | c.queue << 8);
    EXPECT_EQ(soc::Read32(TaskManager::kBase + 0x1E000 + 0xC0 * c.queue + 0x10), c.tq);
    engine.PollEvents();
    EXPECT_EQ(events.lines.back(), "program " + std::to_string(0x300 + c.host) + " 1");
  }
  EXPECT_EQ(tm.ListsRun(), 8u);
}

TEST_F(EngineTest, TheLoopRefusesClientsAndRequestsOutOfItsLimits) {
  EXPECT_EQ(engine.RegisterClient(512, 8, nullptr), 1u);  // the manager's client is 0
  struct ClientRefusal {
    uint32_t jobCount, priorityCount;
    char const* line;  // the error line before the stop, or none
    char const* stop;
  } const clientRefusals[] = {
      {512, 8, "MSG: ./durlo/nuvoEngine/common/CNuvoEngineExeLoop:0: exceed max client count 2\n", "0"},
      {513, 8, "MSG: ./durlo/nuvoEngine/common/CNuvoEngineExeLoop:0: jobCount(513) should <= maxJobNbr(512)\n", "0"},
      {512, 9, nullptr, "priorityCount <= maxPriorityNbr"},
  };
  for (auto const& c : clientRefusals) {
    yomble::testing::Clear();
    world.stops.clear();
    EXPECT_EQ(engine.RegisterClient(c.jobCount, c.priorityCount, nullptr), 0xFFFFFFFFu) << c.stop;
    EXPECT_EQ(world.stops, std::vector<std::string>({c.stop}));
    if (c.line != nullptr) {
      EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << yomble::testing::Captured();
    }
  }
  // Numbers out of range or not registered stop; a freed number is taken again.
  world.stops.clear();
  EXPECT_EQ(engine.GetCBFunc(2), nullptr);
  engine.UnregisterClient(2);
  EXPECT_EQ(world.stops, std::vector<std::string>({"userId < maxClinetNbr", "userId < maxClinetNbr"}));
  world.stops.clear();
  engine.UnregisterClient(1);
  EXPECT_TRUE(world.stops.empty());
  EXPECT_EQ(engine.GetCBFunc(1), nullptr);
  engine.UnregisterClient(1);
  EXPECT_EQ(world.stops, std::vector<std::string>({"clientInfo[userId].valid", "clientInfo[userId].valid"}));
  world.stops.clear();
  auto const cb = [](_sEngineRequest*, eEngineRequestCallBackEvent, void*) {};
  EXPECT_EQ(engine.RegisterClient(4, 2, cb), 1u);
  EXPECT_EQ(engine.GetCBFunc(1), static_cast<NuvoEngineCallback>(cb));
  EXPECT_TRUE(world.stops.empty());
  _sEngineRequest r{};
  struct Refusal {
    uint32_t userId;
    _sEngineRequest const* request;
    uint32_t jobId, priority;
    char const* rule;
  } const refusals[] = {
      {0, nullptr, 0, 0, "(request)"},       {2, &r, 0, 0, "(userId < maxClinetNbr)"},
      {1, &r, 0, 0, "(userId < maxClinetNbr)"},  // client 1 has gone
      {0, &r, 512, 0, "(jobId < maxJobNbr)"}, {0, &r, 0, 8, "(priorityId < maxPriorityNbr)"},
  };
  engine.UnregisterClient(1);
  for (auto const& f : refusals) {
    yomble::testing::Clear();
    EXPECT_NE(engine.SendHWRequest(f.userId, f.request, f.jobId, f.priority), 0) << f.rule;
    EXPECT_NE(yomble::testing::Captured().find(std::string("refused ") + f.rule), std::string::npos)
        << yomble::testing::Captured();
  }
  yomble::testing::Clear();
  EXPECT_NE(engine.SendAbortRequest(0, 512), 0);
  EXPECT_NE(yomble::testing::Captured().find("refused (jobId < maxJobNbr)"), std::string::npos);
  EXPECT_NE(engine.SendAbortRequest(2, 0), 0);
  EXPECT_NE(yomble::testing::Captured().find("refused (userId < maxClinetNbr)"), std::string::npos);
  EXPECT_EQ(engine.recordsInUse(), 0u);
  // A first TD the task manager cannot take ends at once as aborted.
  r.tdAddr = 0xDFFFFF00;
  r.tdSize = 64;
  r.tdCount = 2;
  r.pOwner = nullptr;
  EXPECT_EQ(engine.SendHWRequest(0, &r, 3, 1), 0);
  EXPECT_EQ(engine.runningStatus(1), 0u);
  EXPECT_EQ(tm.ListsRun(), 0u);
}

TEST_F(EngineTest, AFullPriorityQueueRefusesTheRequestAsAborted) {
  // Requests of another client's jobs at one priority: 2 run, 32 wait, the
  // 35th finds its FIFO full.
  static std::vector<uint32_t> heard;
  heard.clear();
  const uint32_t user = engine.RegisterClient(512, 8, [](_sEngineRequest* r, eEngineRequestCallBackEvent e, void*) {
    if (e == eNuvoRequestCallBackEvent_Aborted) heard.push_back(r->id);
  });
  ASSERT_EQ(user, 1u);
  tm.Hold(true);
  for (uint32_t i = 0; i < 35; ++i) {
    _sEngineRequest r{};
    r.id = i;
    r.tdAddr = manager.process(0).base;
    r.tdSize = 64;
    r.tdCount = 2;
    r.bar[0] = p1.load.tdSection.buffer;
    ASSERT_EQ(engine.SendHWRequest(user, &r, i, 3), 0);
  }
  EXPECT_EQ(heard, std::vector<uint32_t>{34});
  EXPECT_EQ(engine.recordsInUse(), 32u);
}

// A run whose end event the task manager loses stays in its slot: the
// watchdog reports it once, and a terminate aborts it and gives the slot
// back, so later calls run as before. Events that found the completion FIFO
// full are lost the same way.
TEST_F(EngineTest, ARunWhoseEndIsLostIsReportedByTheWatchdogAndEndedByTerminate) {
  struct Case {
    char const* what;
    bool overflow;
  } const cases[] = {{"the end event lost", false}, {"the FIFO full of stale events", true}};
  uint64_t now = 1000;
  uint32_t uuid = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    world.timebase.SetCounter(now);
    manager.propertyWrite(0x1202, 1);  // reset mode 1: the watchdog reports
    const unsigned resetsBefore = engine.resets();
    auto a = Call(uuid++);
    if (c.overflow) {
      tm.Hold(true);
      ASSERT_EQ(manager.RunProc(&a, true, true), 0);
      for (int i = 0; i < 64; ++i) tm.InjectEvent(7 | 40u << 16 | 5u << 24);  // no network 40 runs
      tm.Hold(false);
    } else {
      tm.LoseEndEvents(1);
      ASSERT_EQ(manager.RunProc(&a, true, true), 0);
    }
    engine.PollEvents();
    EXPECT_EQ(engine.runningStatus(5), 1u);  // no end came
    EXPECT_EQ(InFlight(), 1u);
    now += 2000000ull * 24;
    world.timebase.SetCounter(now);
    engine.PollEvents();
    EXPECT_EQ(engine.resets(), resetsBefore + 1);
    EXPECT_EQ(manager.TerminateProcess(0, 0), 0);
    EXPECT_EQ(events.lines.back(), "program " + std::to_string(uuid - 1) + " 2");
    EXPECT_EQ(engine.runningStatus(5), 0u);
    EXPECT_EQ(engine.recordsInUse(), 0u);
    ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
    auto b = Call(uuid++);
    ASSERT_EQ(manager.RunProc(&b, true, true), 0);
    engine.PollEvents();
    EXPECT_EQ(events.lines.back(), "program " + std::to_string(uuid - 1) + " 1");
  }
  EXPECT_EQ(tm.EventsLost(), 1u);
  EXPECT_EQ(tm.EventsDropped(), 2u);  // the overflowed run's last fetch and end
}

// On a chip of revision 1 a queue abort resets the engine when the engine
// was caught in the aborted list (the task manager's last committed one)
// and keeps its kernel for a rewind.
class RewindEngineTest : public EngineTest {
 protected:
  static void SetUpTestSuite() { chipValue = soc::neural::ChipId::kRevision1; }
  static void TearDownTestSuite() { chipValue = soc::neural::ChipId::kDefault; }
};

TEST_F(RewindEngineTest, AQueueAbortResetsAnEngineCaughtInTheAbortedListThatKeepsItsKernel) {
  constexpr uint64_t kKernelCfg = TaskManager::kBase + 0x08800;
  struct Case {
    char const* what;
    bool keepKernel, otherCommittedLast;
    unsigned resets;
  } const cases[] = {
      {"no KeepKernel", false, false, 0},
      {"another list committed after it", true, true, 0},
      {"caught in the aborted list, kernel kept", true, false, 1},
  };
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 1u);
  uint32_t uuid = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned before = world.chip.EngineResets();
    soc::Write32(kKernelCfg, c.keepKernel ? 1u << 12 : 0);  // as the last program left it
    tm.Hold(true);
    auto a = Call(uuid++);
    ASSERT_EQ(manager.RunProc(&a, true, true), 0);
    auto other = host::neural::CallFor(p1, 0);
    other.processId = 1;
    other.uuid = uuid++;
    other.priority = 3;
    if (c.otherCommittedLast) {
      ASSERT_EQ(manager.RunProc(&other, true, true), 0);
    }
    EXPECT_EQ(manager.TerminateProcess(0, 0), 0);
    EXPECT_EQ(world.chip.EngineResets() - before, c.resets);
    EXPECT_EQ(engine.runningStatus(5), 0u);
    tm.Hold(false);
    engine.PollEvents();
    if (c.otherCommittedLast) {
      EXPECT_EQ(events.lines.back(), "program " + std::to_string(other.uuid) + " 1");
    }
    ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
  }
}

// The host's file store as the debug utility's channel: what was written,
// by name.
struct Files : IDurloFileChannel {
  int FileInfo(char const*, uint32_t, uint32_t*) override { return -1; }
  int FileRead(char const*, uint32_t, uint8_t*, uint32_t, uint32_t) override { return -1; }
  int FileWrite(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, bool) override {
    names.emplace_back(name, nameLen);
    bytes.emplace_back(data, data + size);
    return 0;
  }
  std::vector<uint8_t> const* Find(std::string const& name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return &bytes[i];
    }
    return nullptr;
  }
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> bytes;
};

// With the save flag a load is dumped (its record and every section it
// has) and a call's output buffers are zeroed before it runs; its end
// dumps the call and its buffers. A range outside the window is skipped.
TEST_F(EngineTest, TheSaveFlagDumpsTheProgramAndTheLastCallToHostFiles) {
  Files files;
  CDebugUtility::channel = &files;
  {
    CDebugUtility debug("DebugUtil", nullptr);
    ASSERT_EQ(manager.propertyWrite(0x10A3, 1), 0);
    ASSERT_EQ(manager.AddProgram(&p1.load), 1u);
    std::vector<std::string> want = {"./program/program.bin"};
    for (auto [d, file] : {std::pair{&p1.load.genericSection, "generic"}, {&p1.load.kernelSection, "kernel"},
                           {&p1.load.tdSection, "td"}, {&p1.load.operationSection, "operation"},
                           {&p1.load.procedureSection, "procedure"}, {&p1.load.kernelPropSection, "kernelProp"},
                           {&p1.load.tdPropSection, "tdProp"}, {&p1.load.opDbgSection, "opDbg"},
                           {&p1.load.procPropSection, "procProp"}}) {
      if (d->size == 0) continue;
      want.push_back(std::string("./program/") + file + ".bin");
      ASSERT_NE(files.Find(want.back()), nullptr) << file;
      EXPECT_EQ(files.Find(want.back())->size(), d->size) << file;
    }
    EXPECT_EQ(files.names, want);
    EXPECT_EQ(files.Find("./program/program.bin")->size(), 376u);
    EXPECT_EQ(manager.DeleteProgram(1), 0);
    // A call: its output buffer is zeroed before the run.
    files.names.clear();
    files.bytes.clear();
    auto call = Call(0x51);
    uint32_t output = 0;
    for (uint32_t i = 0; i < call.nbfOfbuffers; ++i) {
      if (call.buffers[i].type == 1) output = i;
    }
    auto const& out = call.buffers[output];
    ASSERT_EQ(out.type, 1u);
    uint8_t* bytes = window.Reach(out.buffer, out.size);
    ASSERT_NE(bytes, nullptr);
    memset(bytes, 0xAB, out.size);
    tm.Hold(true);
    ASSERT_EQ(manager.RunProc(&call, true, true), 0);
    EXPECT_EQ(bytes[0], 0u);
    EXPECT_EQ(bytes[out.size - 1], 0u);
    EXPECT_TRUE(files.names.empty());  // nothing before the end
    tm.Hold(false);
    engine.PollEvents();
    ASSERT_EQ(events.lines.back(), "program 81 1");
    ASSERT_FALSE(files.names.empty());
    EXPECT_EQ(files.names[0], "./program/cmdprocedurecall.bin");
    EXPECT_EQ(files.bytes[0].size(), 2648u);
    EXPECT_EQ(files.names.size(), 1u + call.nbfOfbuffers);
    char name[64];
    snprintf(name, sizeof name, "./program/iobuf1-%u.bin", output);
    ASSERT_NE(files.Find(name), nullptr) << name;
    EXPECT_EQ(files.Find(name)->size(), out.size);
    // A call naming a buffer outside the shared memory is refused: it does not
    // run, so nothing is saved.
    files.names.clear();
    files.bytes.clear();
    auto far = Call(0x52);
    far.buffers[far.nbfOfbuffers] = far.buffers[0];
    far.buffers[far.nbfOfbuffers].buffer = 0xDF000000;
    ++far.nbfOfbuffers;
    EXPECT_NE(manager.RunProc(&far, true, true), 0);
    engine.PollEvents();
    EXPECT_EQ(events.lines.back(), "program 82 2");
    EXPECT_TRUE(files.names.empty());
  }
  CDebugUtility::channel = nullptr;
}

// Outside bypass mode the calls go through the graph engine: each reaches
// the loop as the graph engine's request and its events come back to the
// program manager as in bypass mode; terminate aborts through it; a full
// item pool refuses the call, which the host hears of as aborted.
TEST_F(EngineTest, OutsideBypassModeCallsRunThroughTheGraphEngine) {
  ASSERT_EQ(manager.propertyWrite(0x10C0, 0), 0);  // bypass mode off
  auto refused = Call(1);
  EXPECT_NE(manager.RunProc(&refused, true, true), 0);  // no graph engine yet
  EXPECT_EQ(events.lines.back(), "program 1 2");
  {
    CNuvoGraphEngine graph(engine, 2, nullptr);
    ASSERT_TRUE(graph.ready());
    EXPECT_EQ(CNuvoGraphEngine::instance, &graph);
    manager.SetGraphEngine(&graph);
    events.lines.clear();
    auto a = Call(2);
    ASSERT_EQ(manager.RunProc(&a, true, true), 0);
    engine.PollEvents();
    EXPECT_EQ(events.lines.front(), "program 2 0");
    EXPECT_EQ(events.lines.back(), "program 2 1");
    EXPECT_EQ(graph.itemsInUse(), 0u);
    EXPECT_EQ(InFlight(), 0u);
    // Two calls held in the accelerator fill the two items; the third is refused.
    tm.Hold(true);
    auto b = Call(3), c = Call(4), d = Call(5);
    ASSERT_EQ(manager.RunProc(&b, true, true), 0);
    ASSERT_EQ(manager.RunProc(&c, true, true), 0);
    yomble::testing::Clear();
    EXPECT_NE(manager.RunProc(&d, true, true), 0);
    EXPECT_NE(yomble::testing::Captured().find("Allocate graph engine request failed"), std::string::npos);
    EXPECT_EQ(events.lines.back(), "program 5 2");
    EXPECT_EQ(graph.itemsInUse(), 2u);
    EXPECT_EQ(InFlight(), 2u);
    // Terminate aborts them through the graph engine.
    EXPECT_EQ(manager.TerminateProcess(0, 0), 0);
    EXPECT_EQ(graph.itemsInUse(), 0u);
    EXPECT_EQ(events.Count(" 2"), 3u);
    tm.Hold(false);
    // Commands the task cannot use are dropped.
    yomble::testing::Clear();
    CNuvoGraphEngine::sGraphEngineCmd bad{};
    bad.id = CNuvoGraphEngine::kCmdRequest;
    bad.body.item = 0x1234;
    graph.RunCommand(bad);
    bad.id = 7;
    graph.RunCommand(bad);
    EXPECT_NE(yomble::testing::Captured().find("without a request item dropped"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("unknown graph engine command 7 dropped"), std::string::npos);
    manager.SetGraphEngine(nullptr);
  }
  EXPECT_EQ(CNuvoGraphEngine::instance, nullptr);
}

// The loop's trace points go to the back channel: (2, 2) and (2, 3) around a
// request's hand-over with (2, 0, priority, FIFO) at its intake, (2, 1) for
// each task-manager event taken, (2, 4) and (2, 5) around an abort. Its
// trace items go to the trace buffer only with bit 30 of its level.
TEST_F(EngineTest, TracePointsAndItemsFollowTheLoopsWork) {
  engine.SetBackChannel(&events);
  auto a = Call(1);
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);
  engine.PollEvents();
  engine.SendAbortRequest(0, 0);
  EXPECT_EQ(events.points, (std::vector<std::string>{"2", "0/5/10", "3", "1", "1", "4", "5"}));
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 256);
  uint32_t from = tb.RunningIndex();
  auto b = Call(2);
  ASSERT_EQ(manager.RunProc(&b, true, true), 0);
  engine.PollEvents();
  EXPECT_EQ(tb.RunningIndex(), from + 2);  // only the driver's BAR dump and push
  engine.dbgLevel |= int(kTraceFlag);
  from = tb.RunningIndex();
  auto c = Call(3);
  ASSERT_EQ(manager.RunProc(&c, true, true), 0);
  engine.PollEvents();
  std::vector<std::string> texts;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i % 256].text);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "\x1b[34m\"ExeLoop Request Received\"\x1b[39m [userId 0 jobId 0 priority 5] queueId 10");
  EXPECT_EQ(texts[1], "AvailableScheduleInfo: 0[userId 0 jobId 0 priority 5] priority -1 count 0");
  EXPECT_EQ(texts[2], "[isHWReady] ready!");
  EXPECT_EQ(texts[3], "\x1b[34m\"Executed the Server Request\"\x1b[39m");
  EXPECT_EQ(texts.back(), "isNuvoIdle return true");
  auto has = [&](std::string const& prefix) {
    for (auto const& t : texts) {
      if (t.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("[EventInfo] event 5 nid 1 tid 1 irq "));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "    Found Matched Priority 5 Slot 0"), 1);  // its end, not its last fetch
  EXPECT_TRUE(has("DebugInfo event 10 nid 1 tid 0 irq "));
  EXPECT_TRUE(has("Debug Queue Interrupt trigger"));
  // An abort of a held run records which slot it found and aborts.
  tm.Hold(true);
  auto d = Call(4);
  ASSERT_EQ(manager.RunProc(&d, true, true), 0);
  from = tb.RunningIndex();
  EXPECT_EQ(manager.TerminateProcess(0, 0), 0);
  texts.clear();
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i % 256].text);
  EXPECT_TRUE(has("reqMatched 1 foundQueue 5 slotMatched 0"));
  EXPECT_TRUE(has("[ABORT] queue 5 reqMatched ? 1"));
  EXPECT_TRUE(has("ABORT queue 5 slot 0 (nid 1)"));
  tm.Hold(false);
  engine.dbgLevel &= ~int(kTraceFlag);
  engine.SetBackChannel(nullptr);
}

// An abort traces what it found, in abort mode 1 only: the queue and slot
// of the job's run (queue 8 and slot 2 when nothing of it runs), and the
// queue abort's own line when the job has the queue to itself. A run the
// queue abort cuts off ends through an end event marked aborted, with its
// trace point and event line, and the loop, idle then, powers down at once.
TEST_F(EngineTest, AnAbortTracesWhatItFoundAndEndsACutRunThroughAnAbortedEndEvent) {
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 1u);
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 1024);
  engine.SetBackChannel(&events);
  struct Case {
    char const* what;
    uint32_t abortMode;
    bool running, beside;
    std::vector<std::string> traced, notTraced;
    std::vector<std::string> points;
    bool idle;
  } const cases[] = {
      {"mode 1, the queue to itself",
       1,
       true,
       false,
       {"reqMatched 1 foundQueue 5 slotMatched 0", "[ABORT] queue 5 reqMatched ? 1", "ABORT queue 5 slot 0 (nid 1)",
        "[EventInfo] event 5 nid 1 tid 0 irq 0 aborted 1", "    Found Matched Priority 5 Slot 0"},
       {},
       {"4", "1", "5"},
       true},
      {"mode 1, beside another job", 1, true, true, {"reqMatched 1 foundQueue 5 slotMatched 0"},
       {"[ABORT] queue 5 reqMatched ? 1", "ABORT queue 5 slot 0 (nid 1)"}, {"4", "5"}, false},
      {"mode 1, nothing running", 1, false, false, {"reqMatched 0 foundQueue 8 slotMatched 2"}, {"[ABORT] queue"},
       {"4", "5"}, true},
      {"mode 0", 0, true, false, {}, {"reqMatched", "[ABORT] queue", "ABORT queue"}, {"4", "5"}, false},
  };
  uint64_t uuid = 0x70;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    engine.abortMode = c.abortMode;
    tm.Hold(true);
    auto a = Call(uuid++), b = Call(uuid++);
    b.processId = 1;
    if (c.running) {
      ASSERT_EQ(manager.RunProc(&a, true, true), 0);  // nid 1, queue 5 slot 0
    }
    if (c.beside) {
      ASSERT_EQ(manager.RunProc(&b, true, true), 0);  // nid 2, queue 5 slot 1
    }
    events.points.clear();
    engine.dbgLevel |= int(kTraceFlag);
    const uint32_t from = tb.RunningIndex();
    engine.SendAbortRequest(0, 0);
    engine.dbgLevel &= ~int(kTraceFlag);
    std::vector<std::string> texts;
    for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i % 1024].text);
    std::vector<std::string> seen;  // the expected lines, in the order they came
    for (auto const& t : texts) {
      if (std::find(c.traced.begin(), c.traced.end(), t) != c.traced.end()) seen.push_back(t);
      for (auto const& n : c.notTraced) EXPECT_NE(t.rfind(n, 0), 0u) << t;
    }
    EXPECT_EQ(seen, c.traced);
    EXPECT_EQ(events.points, c.points);
    EXPECT_EQ(engine.allIdle(), c.idle);
    tm.Hold(false);
    for (int i = 0; i < 4 && engine.Busy(); ++i) engine.PollEvents();
    EXPECT_FALSE(engine.Busy());
  }
  EXPECT_EQ(events.Count("program " + std::to_string(0x70) + " 2"), 1u);  // the cut run ended aborted
  engine.SetBackChannel(nullptr);
}

// One loop per image: a second one is refused while the first exists, the
// loop is built only for its own limits, and a new one may be made once the
// first is gone.
// A host call repeated 20 times (property 0x1101) runs 1 + 20 + 1 times:
// once with its start event, then the in-firmware runs in batches of 8,
// 8 and 4, then once more with its statistics (the completion event).
// Only the first batch after start-up is not waited for; a wait ends with
// the last run of a batch (a counting semaphore: the first batch's signal
// ends the first wait).
TEST_F(EngineTest, ARepeatedCallRunsInBatchesOfEight) {
  CNuvoCallManagerWendo calls(&manager, 120);
  struct Waits {
    CNuvoProgramManagerWendo& manager;
    CNuvoEngineExeLoopWendo& engine;
    uint32_t signals = 0;
    std::vector<uint32_t> startedAtWait;  // calls started when a batch is waited for
  } waits{manager, engine, 0, {}};
  CNuvoCallManagerWendo::Port port;
  port.batchWait = [](void* context) {
    auto* w = static_cast<Waits*>(context);
    w->startedAtWait.push_back(w->manager.info().procedureCount(eProcedureCallStarted));
    for (int guard = 0; w->signals == 0 && guard < 1000; ++guard) w->engine.PollEvents();
    EXPECT_NE(w->signals, 0u);
    if (w->signals != 0) --w->signals;
    return true;
  };
  port.batchSignal = [](void* context) { ++static_cast<Waits*>(context)->signals; };
  port.context = &waits;
  calls.SetPort(port);
  ASSERT_EQ(calls.propertyWrite(0x1101, 20), 0);
  // A count past the bound is refused and the one in force stays.
  EXPECT_EQ(calls.propertyWrite(0x1101, CNuvoCallManagerWendo::kMaxRepeatCount + 1), -1);
  auto call = Call(0x61);
  ASSERT_EQ(calls.SendCall(&call), 0);  // no post: the call runs at once
  EXPECT_EQ(waits.startedAtWait, (std::vector<uint32_t>{1 + 16, 1 + 20}));
  for (int guard = 0; InFlight() != 0 && guard < 1000; ++guard) engine.PollEvents();
  EXPECT_EQ(InFlight(), 0u);
  EXPECT_EQ(manager.info().procedureCount(eProcedureCallStarted), 22u);
  EXPECT_EQ(manager.info().procedureCount(eProcedureCallCompleted), 22u);
  // The host hears of the first run's start and the last run's end only.
  EXPECT_EQ(events.lines.front(), "program 97 0");
  EXPECT_EQ(events.lines.back(), "program 97 1");
  EXPECT_EQ(events.Count(" 0") - events.Count("debug 97 0"), 1u);
  EXPECT_EQ(events.Count("program 97 1"), 1u);
  EXPECT_EQ(calls.itemsInUse(), 0u);
}

// A repeated call waits for a batch the held accelerator never ends; the
// host's TERMINATE_PROCESS flushes the call manager first, and STOP does
// too, so the wait must end. A terminate of another process leaves the
// call waiting (until the accelerator runs again, and the call completes);
// an engine found hung ends its repeats (a line says where) and queues its
// last run, which ends once the accelerator runs; a terminate of the call's
// own process ends them too, for the terminate to abort the last run with
// the rest.
TEST_F(EngineTest, ATerminateOfItsProcessOrAHungEngineEndsTheRepeatsOfAHeldCall) {
  CNuvoCallManagerWendo calls(&manager, 120);
  struct Waits {
    CNuvoCallManagerWendo& calls;
    CNuvoEngineExeLoopWendo& engine;
    TaskManager& tm;
    uint32_t terminating;  // the process the controller's task terminates during the first wait
    bool hung = false;     // the engine answers that it hangs
    uint32_t waits = 0, signals = 0;
    std::vector<CNuvoCallManagerWendo::Message> flushes;  // what the task has not reached yet
  } waits{calls, engine, tm, 1, false, 0, 0, {}};
  CNuvoCallManagerWendo::Port port;
  port.post = [](void* context, CNuvoCallManagerWendo::Message const& m) {
    auto* w = static_cast<Waits*>(context);
    if (m.kind == CNuvoCallManagerWendo::kFlush) {
      w->flushes.push_back(m);
    } else {
      w->calls.DataProcessor(m);  // the task takes the call at once
    }
    return true;
  };
  port.batchWait = [](void* context) {
    auto* w = static_cast<Waits*>(context);
    if (++w->waits == 1 && w->hung) return false;
    if (w->waits == 1) {
      w->calls.flushProcess(0, w->terminating);  // what the controller's task does meanwhile
    } else {
      w->tm.Hold(false);
      for (int guard = 0; w->signals == 0 && guard < 1000; ++guard) w->engine.PollEvents();
    }
    if (w->signals != 0) --w->signals;
    return true;
  };
  port.batchSignal = [](void* context) { ++static_cast<Waits*>(context)->signals; };
  port.context = &waits;
  calls.SetPort(port);
  ASSERT_EQ(calls.propertyWrite(0x1101, 40), 0);
  tm.Hold(true);
  auto call = Call(0x61);
  ASSERT_EQ(calls.SendCall(&call), 0);
  EXPECT_GT(waits.waits, 2u);  // woken by the other terminate, it waited on
  for (int guard = 0; InFlight() != 0 && guard < 1000; ++guard) engine.PollEvents();
  EXPECT_EQ(events.lines.back(), "program 97 1");
  EXPECT_EQ(yomble::testing::Captured().find("repeats of program"), std::string::npos);
  ASSERT_EQ(waits.flushes.size(), 1u);
  calls.DataProcessor(waits.flushes[0]);  // the task reaches the flush
  waits.flushes.clear();
  // Held again, and the engine found hung.
  waits.hung = true;
  waits.waits = waits.signals = 0;
  tm.Hold(true);
  call = Call(0x64);
  ASSERT_EQ(calls.SendCall(&call), 0);
  EXPECT_EQ(waits.waits, 1u);
  EXPECT_NE(yomble::testing::Captured().find("repeats of program 0 process 0 ended at 8 of 40: engine hung"),
            std::string::npos);
  EXPECT_EQ(InFlight(), 1u + 8u + 1u);  // the first run, the batch, the last run
  tm.Hold(false);
  for (int guard = 0; InFlight() != 0 && guard < 1000; ++guard) engine.PollEvents();
  EXPECT_EQ(events.lines.back(), "program 100 1");
  // Now the call's own process, held again.
  waits.hung = false;
  waits.terminating = 0;
  waits.waits = waits.signals = 0;
  tm.Hold(true);
  call = Call(0x62);
  ASSERT_EQ(calls.SendCall(&call), 0);
  EXPECT_EQ(waits.waits, 1u);
  EXPECT_NE(yomble::testing::Captured().find("repeats of program 0 process 0 ended at 8 of 40: terminate"),
            std::string::npos);
  EXPECT_EQ(InFlight(), 1u + 8u + 1u);  // the first run, the batch, the last run
  EXPECT_EQ(calls.itemsInUse(), 0u);
  ASSERT_EQ(waits.flushes.size(), 1u);
  calls.DataProcessor(waits.flushes[0]);
  EXPECT_EQ(manager.TerminateProcess(0, 0), 0);
  EXPECT_EQ(InFlight(), 0u);
  EXPECT_EQ(events.lines.back(), "program 98 2");  // the call heard of as aborted
  EXPECT_EQ(events.Count("program 98 1"), 0u);
}

TEST(EngineFactory, OneLoopAtATimeAndOnlyWithItsLimits) {
  durlo::testing::World world;
  struct NoWindow : IDurloSharedWindow {
    uint8_t* Reach(uint32_t, uint32_t) override { return nullptr; }
    int Wire(uint32_t, uint32_t) override { return 0; }
    int Unwire(uint32_t, uint32_t) override { return 0; }
  } window;
  CNuvoHWState hw("hwState", nullptr, 2, 1);
  using Loop = CNuvoEngineExeLoopWendo;
  Loop* first = Loop::CreateNuvoEngine("NuvoEngine", 12, hw, window, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Loop::mInstance, first);
  world.stops.clear();
  EXPECT_EQ(Loop::CreateNuvoEngine("NuvoEngine", 12, hw, window, nullptr, nullptr), nullptr);
  EXPECT_EQ(world.stops.at(0), "mInstance == __null");
  EXPECT_EQ(Loop::mInstance, first);
  delete first;
  EXPECT_EQ(Loop::mInstance, nullptr);
  struct Limits {
    uint32_t priorities, jobs, clients, depth, requests;
    char const* stop;  // the bound a limit is over, or none
  } const bad[] = {{9, 512, 2, 32, 512, "maxPriorityNbr <= 8"},
                   {8, 513, 3, 32, 512, "maxJobNbr <= 512"},
                   {8, 512, 3, 33, 512, "maxClinetNbr <= 2"},
                   {8, 512, 2, 33, 513, "avgQueueDepth <= 32"},
                   {8, 512, 2, 32, 513, "maxUserRequest <= (8 * 32 * 2)"},
                   {8, 512, 2, 16, 512, nullptr}};  // within the bounds, not what this loop is sized for
  for (Limits const& l : bad) {
    world.stops.clear();
    EXPECT_EQ(Loop::LoadNuvoEngine("NuvoEngine", 12, l.priorities, l.jobs, l.clients, l.depth, l.requests, window,
                                   nullptr, nullptr),
              nullptr);
    EXPECT_EQ(Loop::mInstance, nullptr);
    EXPECT_EQ(world.stops, l.stop == nullptr ? std::vector<std::string>() : std::vector<std::string>({l.stop}));
  }
  Loop* again = Loop::CreateNuvoEngine("NuvoEngine", 12, hw, window, nullptr, nullptr);
  ASSERT_NE(again, nullptr);
  delete again;
}

TEST(EngineLoop, ADsidGoesToTheTunableManagerForAllThree) {
  durlo::testing::World world;
  struct NoWindow : IDurloSharedWindow {
    uint8_t* Reach(uint32_t, uint32_t) override { return nullptr; }
    int Wire(uint32_t, uint32_t) override { return 0; }
    int Unwire(uint32_t, uint32_t) override { return 0; }
  } window;
  struct Recorder : TunableManager {
    Recorder() : TunableManager("recorder", 0) {}
    void UpdateDSID(uint32_t a, uint32_t b, uint32_t c) override { dsids.push_back({a, b, c}); }
    std::vector<std::vector<uint32_t>> dsids;
  } tunables;
  {
    CNuvoEngineExeLoopWendo bare{window, nullptr, nullptr};
    bare.updateDSID(7);  // no tunable manager: nothing to tell
  }
  CNuvoEngineExeLoopWendo loop{window, nullptr, &tunables};
  loop.updateDSID(0x2A);
  EXPECT_EQ(tunables.dsids, std::vector<std::vector<uint32_t>>({{0x2A, 0x2A, 0x2A}}));
  EXPECT_TRUE(world.stops.empty());
}

TEST(CallManagerTest, PoolFlushAndRepeats) {
  durlo::testing::World world;
  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase);
  durlo::testing::ArenaWindow window(p1.block, kBase);
  CNuvoProgramManagerWendo manager(window, nullptr, nullptr);
  CNuvoCallManagerWendo calls(&manager, 120);
  // A port that keeps the messages: nothing reaches the manager until the
  // test runs them, as a busy task would.
  static std::vector<CNuvoCallManagerWendo::Message> posted;
  static int flushes = 0;
  posted.clear();
  CNuvoCallManagerWendo::Port port;
  port.post = [](void*, CNuvoCallManagerWendo::Message const& m) {
    posted.push_back(m);
    return true;
  };
  port.signal = [](void*, void*) { ++flushes; };
  calls.SetPort(port);
  auto call = host::neural::CallFor(p1, 0);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(calls.SendCall(&call), 0) << i;
  EXPECT_NE(calls.SendCall(&call), 0);  // the 121st
  EXPECT_NE(yomble::testing::Captured().find("Allocate proc call request failed"), std::string::npos);
  calls.flushRequest();
  for (auto const& m : posted) calls.DataProcessor(m);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(calls.itemsInUse(), 0u);  // every item back, refused or not
  EXPECT_EQ(calls.SendCall(&call), 0);
  EXPECT_EQ(calls.propertyWrite(0x1101, 20), 0);
  EXPECT_NE(calls.propertyWrite(0x1102, 1), 0);
  CNuvoCallManagerWendo::Message bad{7, 0, nullptr};
  calls.DataProcessor(bad);  // refused, nothing freed
  EXPECT_EQ(calls.itemsInUse(), 1u);
  bad = {CNuvoCallManagerWendo::kCall, 500, nullptr};
  calls.DataProcessor(bad);
  EXPECT_EQ(calls.itemsInUse(), 1u);
}

}  // namespace

namespace {

// A check-idle command without its answer word, and a command of no kind
// the loop knows, are reported by their checks; the loop goes on.
TEST_F(EngineTest, ALoopCommandWithoutItsAnswerOrOfNoKindIsReported) {
  engine.RunCommand({CNuvoEngineExeLoopWendo::kCmdCheckIdle, 0, 0, 0, nullptr, nullptr});
  engine.RunCommand({9, 0, 0, 0, nullptr, nullptr});
  EXPECT_EQ(world.stops, std::vector<std::string>({"pCmd->body.pCheckIdle", "0"}));
  world.stops.clear();
  uint32_t answer = 7;
  engine.RunCommand({CNuvoEngineExeLoopWendo::kCmdCheckIdle, 0, 0, 0, &answer, nullptr});
  EXPECT_EQ(answer, 1u);
}

// The request pool's and the clients' locks are checked when the loop is
// made.
TEST(EngineLocks, ALoopWithoutItsLocksIsReported) {
  durlo::testing::World world;
  world.refuseMutex = true;
  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase);
  durlo::testing::ArenaWindow window{p1.block, kBase};
  CNuvoEngineExeLoopWendo engine{window, nullptr, nullptr};
  EXPECT_EQ(world.stops, std::vector<std::string>({"poolMutex != (YOMBLEMUTEX)0", "clientMutex != (YOMBLEMUTEX)0"}));
}

// With the task display on, a run's start, its task switches and its end
// are printed with their time stamps.
TEST_F(EngineTest, TheTaskDisplayPrintsStartSwitchAndFinishWithTheirTimeStamps) {
  engine.taskSwitchEventDisp = 1;
  yomble::testing::Clear();
  p1.block.resize(p1.block.size() + 0x10000);
  auto a = Call(1);
  a.statsBuffer.valid = 1;
  a.statsBuffer.buffer = p1.bufferBase + 3 * 4096;
  a.statsBuffer.size = 288;
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);
  engine.PollEvents();
  std::string const out = yomble::testing::Captured();
  // The time stamps are those of the run's own events, as the statistics
  // give them: the start of task 0 and the end (kind 5) of task 1.
  auto stamp = [&](uint32_t tid, uint32_t kind) {
    uint8_t const* area = p1.block.data() + (a.statsBuffer.buffer - p1.base) + 48;
    for (uint32_t k = 0; k < 12; ++k) {
      uint32_t e[3];
      uint64_t ts;
      memcpy(e, area + 20 * k, 12);
      memcpy(&ts, area + 20 * k + 12, 8);
      if (e[0] == tid && e[2] == kind) return std::to_string(ts);
    }
    return std::string("none");
  };
  EXPECT_NE(out.find("[NUVO_TM_EVENT_START]:       tid=  0, nid=  1, progId=  0, procId=  0, currTQ=5, timeStamp=" +
                     stamp(0, 3) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[NUVO_TM_EVENT_FINISH]:      tid=  1, nid=  1, progId=  0, procId=  0, currTQ=5, timeStamp=" +
                     stamp(1, 5) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(stamp(0, 3), stamp(1, 3));
  EXPECT_NE(out.find("[NUVO_TM_EVENT_START]:       tid=  0, nid=  1, progId=  0, procId=  0, currTQ=5, timeStamp="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[NUVO_TM_EVENT_TASK_SWITCH]: tid=  1, nid=  1, prevTQ="), std::string::npos) << out;
  EXPECT_NE(out.find("[NUVO_TM_EVENT_FINISH]:      tid=  1, nid=  1, progId=  0, procId=  0, currTQ=5, timeStamp="),
            std::string::npos)
      << out;
  // One start line: the second TD's start (tid 1) is not a list's start.
  EXPECT_EQ(out.find("[NUVO_TM_EVENT_START]", out.find("[NUVO_TM_EVENT_START]") + 1), std::string::npos);
  engine.taskSwitchEventDisp = 0;
  yomble::testing::Clear();
  auto b = Call(2);
  ASSERT_EQ(manager.RunProc(&b, true, true), 0);
  engine.PollEvents();
  EXPECT_EQ(yomble::testing::Captured().find("[NUVO_TM_EVENT_"), std::string::npos);
}

// Debug events that come alone (no end among them) are taken in that pass:
// a task switch names all 16 bits of its task, the queue it came from
// (bits 28-31) and the one it runs in; and a debug FIFO holding 2,048
// events is taken whole.
TEST_F(EngineTest, DebugEventsAloneAreTakenWholeAndATaskSwitchNamesBothQueues) {
  engine.taskSwitchEventDisp = 1;
  tm.Hold(true);
  auto a = Call(1);
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);  // nid 1 runs (held) in queue 5
  yomble::testing::Clear();
  tm.InjectDebugEvent(0x8003u | 1u << 16 | 6u << 24 | 3u << 28);  // task 0x8003, from queue 3
  engine.PollEvents();
  std::string out = yomble::testing::Captured();
  std::string const head =
      "[NUVO_TM_EVENT_TASK_SWITCH]: tid=32771, nid=  1, prevTQ=  3, progId=  0, procId=  0, currTQ=5, timeStamp=";
  size_t const at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  size_t const end = out.find_first_not_of("0123456789", at + head.size());
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_GT(end, at + head.size()) << out;
  EXPECT_EQ(out[end], '\n') << out;
  yomble::testing::Clear();
  for (uint32_t i = 0; i < 2048; ++i) tm.InjectDebugEvent(1u | 1u << 16 | 6u << 24);
  engine.PollEvents();
  out = yomble::testing::Captured();
  size_t lines = 0;
  for (size_t pos = out.find("[NUVO_TM_EVENT_TASK_SWITCH]: tid=  1, nid=  1,"); pos != std::string::npos;
       pos = out.find("[NUVO_TM_EVENT_TASK_SWITCH]: tid=  1, nid=  1,", pos + 1))
    ++lines;
  EXPECT_EQ(lines, 2048u);
  engine.taskSwitchEventDisp = 0;
  tm.Hold(false);
  engine.PollEvents();
  EXPECT_EQ(events.Count(" 1"), 1u);
}

// Debug events that come while a batch of ends is handled (here 2,048 of
// the second run, sent as the first run's completion goes out) are taken
// at the second run's end, while it can still be found.
TEST_F(EngineTest, AllTheDebugEventsWaitingAtAnEndAreTakenBeforeIt) {
  engine.taskSwitchEventDisp = 1;
  tm.Hold(true);
  auto a = Call(1), b = Call(2);
  for (auto* call : {&a, &b}) ASSERT_EQ(manager.RunProc(call, true, true), 0);  // nids 1 and 2 in queue 5
  bool sent = false;
  events.onProgramEvent = [&] {
    if (sent) return;
    sent = true;
    for (uint32_t i = 0; i < 2048; ++i) tm.InjectDebugEvent(1u | 2u << 16 | 6u << 24);
  };
  yomble::testing::Clear();
  tm.Hold(false);
  engine.PollEvents();
  engine.PollEvents();
  events.onProgramEvent = nullptr;
  engine.taskSwitchEventDisp = 0;
  std::string const out = yomble::testing::Captured();
  EXPECT_TRUE(sent);
  EXPECT_EQ(out.find("of no running network dropped"), std::string::npos) << out.substr(0, 2000);
  size_t lines = 0;
  for (size_t pos = out.find("[NUVO_TM_EVENT_TASK_SWITCH]: tid=  1, nid=  2,"); pos != std::string::npos;
       pos = out.find("[NUVO_TM_EVENT_TASK_SWITCH]: tid=  1, nid=  2,", pos + 1))
    ++lines;
  EXPECT_GE(lines, 2048u);
  EXPECT_EQ(events.Count(" 1"), 2u);
}

// Abort mode 1 beside another job's run: the flushed run's end gives the
// queue its own priority back at once, while the other job's run goes on.
TEST_F(EngineTest, TheFlushedRunsEndRestoresThePriorityWhileTheOtherJobRuns) {
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 1u);
  tm.Hold(true);
  auto a = Call(1), b = Call(2);
  b.processId = 1;
  ASSERT_EQ(manager.RunProc(&a, true, true), 0);  // nid 1, queue 5 slot 0
  ASSERT_EQ(manager.RunProc(&b, true, true), 0);  // nid 2, queue 5 slot 1
  engine.SendAbortRequest(0, 0);
  auto priority = [] { return soc::Read32(TaskManager::kBase + TaskManager::Queue(5) + 0x10) & 0x3F; };
  EXPECT_EQ(priority(), 15u);
  tm.InjectEvent(1 | 1u << 16 | 5u << 24);  // the end of the flushed run
  engine.PollEvents();
  EXPECT_EQ(events.Count("program 1 1"), 1u);
  EXPECT_EQ(engine.runningStatus(5), 2u);  // the other job's run still runs
  EXPECT_EQ(priority(), 6u);               // at queue 5's own priority
  tm.Hold(false);
  engine.PollEvents();
  EXPECT_EQ(events.Count("program 2 1"), 1u);
  EXPECT_EQ(engine.runningStatus(5), 0u);
}

// A request that has to wait is traced in red: behind its priority's
// FIFO, or behind its job's run at another priority.
TEST_F(EngineTest, WaitingRequestsAreTracedInRed) {
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 1024);
  tm.Hold(true);
  auto a = Call(1), b = Call(2), c = Call(3), d = Call(4, 3);
  engine.dbgLevel |= int(kTraceFlag);
  const uint32_t from = tb.RunningIndex();
  for (auto* call : {&a, &b, &c, &d}) ASSERT_EQ(manager.RunProc(call, true, true), 0);
  engine.dbgLevel &= ~int(kTraceFlag);
  std::vector<std::string> texts;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i % 1024].text);
  auto count = [&](std::string const& t) { return std::count(texts.begin(), texts.end(), t); };
  EXPECT_EQ(count("\x1b[31m\"Cached the Server Request to Priority queue\"\x1b[39m"), 1);  // the third call
  EXPECT_EQ(count("\x1b[31m\"Cached the Server Request to Job queue\"\x1b[39m"), 1);       // the fourth
  EXPECT_EQ(count("\x1b[34m\"Executed the Server Request\"\x1b[39m"), 2);
  tm.Hold(false);
  for (int i = 0; i < 4; ++i) engine.PollEvents();
  EXPECT_EQ(events.Count(" 1"), 4u);
}

// A list pushed by the refill runs at once; its debug events are in the
// FIFO when the batch's next end is handled, and are taken first.
TEST_F(EngineTest, DebugEventsWaitingAtAnEndAreTakenFirst) {
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 1024);
  tm.Hold(true);
  auto a = Call(1, 4), b = Call(2, 4), c = Call(3, 4);
  for (auto* call : {&a, &b, &c}) ASSERT_EQ(manager.RunProc(call, true, true), 0);
  engine.dbgLevel |= int(kTraceFlag);
  const uint32_t from = tb.RunningIndex();
  tm.Hold(false);
  engine.PollEvents();
  engine.PollEvents();
  engine.dbgLevel &= ~int(kTraceFlag);
  bool found = false;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) found |= strcmp(tb.Entries()[i % 1024].text, "Debug Queue not empty!") == 0;
  EXPECT_TRUE(found);
  EXPECT_EQ(events.Count(" 1"), 3u);
}

}  // namespace
