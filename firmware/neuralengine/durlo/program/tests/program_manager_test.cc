// The program manager over P1 and a two-operation program in a test
// window: loads, processes with their TD copies, statistics sizes, unload
// and terminate rules, and every host-reachable operation given ids out of
// range, unused or of another program.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "arena_window.h"
#include "capture.h"
#include "durlo/program_manager.h"
#include "durlo/trace_buffer.h"
#include "durlo_testing.h"
#include "host/neural/program_fixture.h"

namespace {

using host::neural::LayOut;
using host::neural::ProgramFixture;
using host::neural::ProgramImage;

constexpr uint32_t kBase = 0x02000000;
constexpr uint32_t kInvalid = 0xFFFFFFFF;

// Two operations of one TD each, the first TDs 600 and 1,100 bytes long.
ProgramFixture TwoOperations() {
  ProgramFixture f;
  f.generic = {{10, 0, 4096}, {11, 1, 4096}};
  f.tds = {{0, 600, 0, 0, 1, 3}, {0, 1100, 0, 0, 1, 3}};
  f.operations = {{0, 0, 0, {{0, 1}, {1, 10}}}, {0, 1, 1, {{0, 1}, {2, 11}}}};
  f.procedures = {{0, 1, 16, 0, 32}, {0, 1, 16, 1, 32}};
  return f;
}

class ProgramManagerTest : public ::testing::Test {
 protected:
  durlo::testing::World world;
  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase);
  durlo::testing::ArenaWindow window{p1.block, kBase};
  std::unique_ptr<CNuvoProgramManagerWendo> owned{new CNuvoProgramManagerWendo(window, nullptr, nullptr)};
  CNuvoProgramManagerWendo& manager = *owned;

  // A manager of its own over `w` (there is one manager at a time).
  std::unique_ptr<CNuvoProgramManagerWendo> Another(IDurloSharedWindow& w) {
    owned.reset();
    return std::unique_ptr<CNuvoProgramManagerWendo>(new CNuvoProgramManagerWendo(w, nullptr, nullptr));
  }

  uint32_t Load(ProgramImage& im) { return manager.AddProgram(&im.load); }
  void ExpectCounts(uint32_t programs, uint32_t processes) {
    uint32_t a = 0, b = 0;
    manager.UsedIds(&a, &b);
    EXPECT_EQ(a, programs);
    EXPECT_EQ(b, processes);
  }
};

TEST_F(ProgramManagerTest, LoadCreateStatisticsTerminateUnload) {
  ASSERT_EQ(Load(p1), 0u);
  EXPECT_EQ(p1.TdWord(0, 3), 0x1C68u);  // the load patched the TDs
  const uint32_t pid = manager.CreateProcess(0, nullptr);
  ASSERT_EQ(pid, 0u);
  EXPECT_EQ(world.lastTag, 0x50524F43u);  // 'PROC'
  auto const& p = manager.process(pid);
  EXPECT_EQ(p.state, uint32_t(eProcessState_running));
  EXPECT_EQ(p.slotSize, 1024u);  // a 64-byte first TD, rounded up to 1 KiB
  EXPECT_EQ(p.base % 1024, 0u);
  // Every one of the 32 copies is the patched first TD.
  for (uint32_t c = 0; c < 32; ++c) {
    auto const* copy = static_cast<uint8_t const*>(world.At(p.base + c * p.slotSize));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, p1.block.data() + p1.td, 64), 0) << "copy " << c;
  }
  EXPECT_EQ(manager.statsBufferSizeGet(0, kInvalid), 288u);  // 12 debug events
  EXPECT_EQ(manager.statsBufferSizeGet(0, 0), 48u);
  EXPECT_EQ(manager.statsBufferSizeGet(0, 3), 108u);
  EXPECT_EQ(manager.statsBufferSizeGet(0, (0xFFFFFFFFu - 48) / 20), 48 + 20 * ((0xFFFFFFFFu - 48) / 20));
  {
    // With the trace bit: the sizes of the buffer's parts and the total.
    CTraceBuffer tb("NUVOTraceBuffer", nullptr, 16);
    const uint32_t level = manager.dbgLevel;
    manager.dbgLevel |= kTraceFlag;
    const uint32_t from = tb.RunningIndex();
    EXPECT_EQ(manager.statsBufferSizeGet(0, 3), 108u);
    manager.dbgLevel = level;
    ASSERT_EQ(tb.RunningIndex(), from + 2);
    EXPECT_STREQ(tb.Entries()[from].text, "statsBufferSizeGet(): sizeof: 28, 8, 12, 20. cnt=3, totSize=108");
    EXPECT_STREQ(tb.Entries()[from + 1].text, "stats buffer size: 108");
  }
  ExpectCounts(1, 1);

  yomble::testing::Clear();
  EXPECT_NE(manager.DeleteProgram(0), 0);  // its process is still there
  EXPECT_NE(yomble::testing::Captured().find("nbr of proc=1"), std::string::npos);
  ExpectCounts(1, 1);

  const uint64_t live = world.sharedAllocated();
  EXPECT_EQ(manager.TerminateProcess(0, pid), 0);
  EXPECT_LT(world.sharedAllocated(), live);  // the TD copies are given back
  EXPECT_NE(manager.TerminateProcess(0, pid), 0);
  EXPECT_EQ(manager.DeleteProgram(0), 0);
  ExpectCounts(0, 0);
  EXPECT_EQ(Load(p1), 0u);  // the id is handed out again
  EXPECT_EQ(manager.CreateProcess(0, nullptr), 0u);
}

std::vector<std::pair<uintptr_t, size_t>> gCleaned;
void RecordClean(void const* address, size_t length) {
  gCleaned.emplace_back(reinterpret_cast<uintptr_t>(address), length);
}

TEST_F(ProgramManagerTest, TdCopiesOfTwoOperationsUseTheLongestFirstTd) {
  ProgramImage two = LayOut(TwoOperations(), kBase);
  durlo::testing::ArenaWindow w2{two.block, kBase};
  auto m = Another(w2);
  durloPort().cacheClean = &RecordClean;
  const uint32_t id = m->AddProgram(&two.load);
  ASSERT_EQ(id, 0u);
  gCleaned.clear();
  const uint64_t before = world.sharedAllocated();
  const uint32_t pid = m->CreateProcess(id, nullptr);
  ASSERT_EQ(pid, 0u);
  auto const& p = m->process(pid);
  EXPECT_EQ(p.slotSize, 2048u);
  EXPECT_EQ(p.operations, 2u);
  EXPECT_EQ(world.sharedAllocated() - before, 1024u + 32 * 2 * 2048);
  // The whole block is cleaned out of the cache once its copies are made.
  ASSERT_EQ(gCleaned.size(), 1u);
  EXPECT_EQ(gCleaned[0].first, reinterpret_cast<uintptr_t>(p.block));
  EXPECT_EQ(gCleaned[0].second, 1024u + 32 * 2 * 2048);
  // Copy 7 is call slot 3 of operation 1: the 1,100-byte TD.
  auto const* copy = static_cast<uint8_t const*>(world.At(p.base + 7 * p.slotSize));
  EXPECT_EQ(memcmp(copy, two.block.data() + two.td + 600, 1100), 0);
  copy = static_cast<uint8_t const*>(world.At(p.base + 6 * p.slotSize));
  EXPECT_EQ(memcmp(copy, two.block.data() + two.td, 600), 0);
}

TEST_F(ProgramManagerTest, RefusedLoadsLeaveNoProgram) {
  struct Row {
    char const* what;
    void (*breakIt)(ProgramImage&);
  } const rows[] = {
      {"generic section below the window", [](ProgramImage& im) { im.load.genericSection.buffer = 0x00F00000; }},
      {"TD section past the window end", [](ProgramImage& im) { im.load.tdSection.buffer = 0xDFFFFFF0; }},
      {"no TD-property section", [](ProgramImage& im) { im.load.tdPropSection.valid = 0; }},
      {"65,537 TD properties", [](ProgramImage& im) { im.SetWord(im.tdProp, 0x10001); }},
      {"a TD of 12 bytes", [](ProgramImage& im) { im.SetWord(im.tdProp + 4 + 48 + 8, 12); }},
      {"a TD past its section", [](ProgramImage& im) { im.SetWord(im.tdProp + 4 + 48 + 4, 0x1000); }},
      {"129 operations", [](ProgramImage& im) { im.SetWord(im.operation, 129); }},
      {"a procedure reference past its record", [](ProgramImage& im) { im.SetWord(im.procedure + 16 + 16, 0x1000); }},
      {"a BAR naming no buffer", [](ProgramImage& im) { im.SetWord(im.operation + 4 + 20, 99); }},
  };
  for (bool verify : {true, false}) {
    for (auto const& row : rows) {
      ProgramImage im = LayOut(ProgramFixture::P1(), kBase);
      durlo::testing::ArenaWindow w{im.block, kBase};
      auto m = Another(w);
      m->verify = verify;
      row.breakIt(im);
      const uint32_t id = m->AddProgram(&im.load);
      if (!verify && strcmp(row.what, "a BAR naming no buffer") == 0) {
        EXPECT_EQ(id, 0u) << "a content rule, checked only with verify on";
        continue;
      }
      EXPECT_EQ(id, kInvalid) << row.what << " verify " << verify;
      uint32_t programs = 9, processes = 9;
      m->UsedIds(&programs, &processes);
      EXPECT_EQ(programs, 0u) << row.what;
      EXPECT_EQ(m->CreateProcess(0, nullptr), kInvalid) << row.what;
      EXPECT_EQ(w.wired, 0) << row.what;  // a refused load unwires what it wired
      // The manager goes on: the untouched program loads.
      ProgramImage good = LayOut(ProgramFixture::P1(), kBase);
      durlo::testing::ArenaWindow gw{good.block, kBase};
      m.reset();
      CNuvoProgramManagerWendo fresh(gw, nullptr, nullptr);
      EXPECT_EQ(fresh.AddProgram(&good.load), 0u) << row.what;
    }
  }
}

TEST_F(ProgramManagerTest, HostIdsOutOfRangeUnusedOrForeignAreRefused) {
  ASSERT_EQ(Load(p1), 0u);
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
  ASSERT_EQ(manager.AddProgram(&p1.load), 1u);  // the same sections under a second id
  // Each operation answers its refusal: a non-zero status, an invalid id
  // or a size of 0.
  struct Row {
    char const* what;
    bool (*refused)(CNuvoProgramManagerWendo&);
  } const rows[] = {
      {"delete 256", [](CNuvoProgramManagerWendo& m) { return m.DeleteProgram(256) != 0; }},
      {"delete unused 7", [](CNuvoProgramManagerWendo& m) { return m.DeleteProgram(7) != 0; }},
      {"delete 0xFFFFFFFF", [](CNuvoProgramManagerWendo& m) { return m.DeleteProgram(kInvalid) != 0; }},
      {"create for 256", [](CNuvoProgramManagerWendo& m) { return m.CreateProcess(256, nullptr) == kInvalid; }},
      {"create for unused 9", [](CNuvoProgramManagerWendo& m) { return m.CreateProcess(9, nullptr) == kInvalid; }},
      {"terminate 0 of program 1", [](CNuvoProgramManagerWendo& m) { return m.TerminateProcess(1, 0) != 0; }},
      {"terminate 512", [](CNuvoProgramManagerWendo& m) { return m.TerminateProcess(0, 512) != 0; }},
      {"terminate unused 3", [](CNuvoProgramManagerWendo& m) { return m.TerminateProcess(0, 3) != 0; }},
      {"terminate of program 256", [](CNuvoProgramManagerWendo& m) { return m.TerminateProcess(256, 0) != 0; }},
      {"stats of 256", [](CNuvoProgramManagerWendo& m) { return m.statsBufferSizeGet(256, 0) == 0; }},
      {"stats of unused 5", [](CNuvoProgramManagerWendo& m) { return m.statsBufferSizeGet(5, 0) == 0; }},
      {"stats overflowing the size word",
       [](CNuvoProgramManagerWendo& m) { return m.statsBufferSizeGet(0, 0xFFFFFFF0) == 0; }},
      {"unknown property", [](CNuvoProgramManagerWendo& m) { return m.propertyWrite(0x10FF, 1) != 0; }},
  };
  for (auto const& row : rows) {
    EXPECT_TRUE(row.refused(manager)) << row.what;
    ExpectCounts(2, 1);
    EXPECT_EQ(manager.process(0).state, uint32_t(eProcessState_running)) << row.what;
  }
}

TEST_F(ProgramManagerTest, TheProgramInformationCountsAndRechecksSections) {
  CNuvoProgramInfo& info = manager.info();
  ASSERT_EQ(Load(p1), 0u);
  ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
  ASSERT_EQ(manager.TerminateProcess(0, 0), 0);
  EXPECT_EQ(info.procedureCount(eProgramLoaded), 1u);
  EXPECT_EQ(info.procedureCount(eProcessCreated), 1u);
  EXPECT_EQ(info.procedureCount(eProcessTerminated), 1u);
  EXPECT_EQ(info.procedureCount(eProgramUnloaded), 0u);
  // Program print on: the host rewrote the generic version after the load.
  EXPECT_EQ(manager.propertyWrite(0x10A5, 4), 0);
  EXPECT_TRUE(info.programPrint());
  p1.SetWord(p1.generic, 7);
  yomble::testing::Clear();
  EXPECT_EQ(manager.DeleteProgram(0), 0);  // reported, the unload goes on
  EXPECT_NE(yomble::testing::Captured().find("[Fail] Generic section sanity check"), std::string::npos);
  EXPECT_EQ(info.procedureCount(eProgramUnloaded), 1u);
  // Command print on: a load is checked again at once (and passes).
  p1.SetWord(p1.generic, 1);
  manager.propertyWrite(0x10A5, 2);
  EXPECT_TRUE(info.commandPrint());
  yomble::testing::Clear();
  ASSERT_EQ(Load(p1), 0u);
  EXPECT_EQ(yomble::testing::Captured().find("[Fail]"), std::string::npos);
  manager.propertyWrite(0x10A5, 3);
  manager.propertyWrite(0x10A5, 5);
  manager.propertyWrite(0x10A5, 42);  // nothing
  EXPECT_FALSE(info.commandPrint());
  EXPECT_FALSE(info.programPrint());
  info.reportAbort(eAbortQueue, 0);
  info.reportAbort(eAbortQueue, 2);
  info.reportAbort(eProcedureAbortType(7), 1);
  EXPECT_EQ(info.abortCount(eAbortQueue), 3u);
  EXPECT_EQ(info.abortCount(7), 0u);
}

// With the program print on, an unload checks each section again as the
// host left it and names the first that fails.
TEST_F(ProgramManagerTest, TheProgramPrintNamesTheSectionThatFailsAgain) {
  struct Case {
    char const* text;
    ProgramFixture (*fixture)();
    void (*before)(ProgramImage&);  // while the load is sound
    void (*after)(ProgramImage&);   // the host's rewrite after the load
  } const cases[] = {
      {"[Fail] Operation section sanity check\n", ProgramFixture::P1, [](ProgramImage&) {},
       [](ProgramImage& im) { im.SetWord(im.operation + 4, 4); }},
      {"[Fail] Procedure section sanity check\n", TwoOperations, [](ProgramImage&) {},
       [](ProgramImage& im) { im.SetWord(im.procedure + 12, 32); }},
      {"[Fail] KernelProp section sanity check\n", ProgramFixture::P1,
       [](ProgramImage& im) {
         im.load.kernelPropSection = im.load.kernelSection;
         im.SetWord(im.kernel, 2);
         im.SetWord(im.kernel + 4 + 8, 64), im.SetWord(im.kernel + 4 + 12, 32);
         im.SetWord(im.kernel + 20 + 8, 96), im.SetWord(im.kernel + 20 + 12, 32);
       },
       [](ProgramImage& im) { im.SetWord(im.kernel + 20 + 8, 95); }},
      {"[Fail] TdProp section sanity check\n", ProgramFixture::P1, [](ProgramImage&) {},
       [](ProgramImage& im) { im.SetWord(im.tdProp + 4 + 8, 65); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    ProgramImage im = LayOut(c.fixture(), kBase);
    c.before(im);
    durlo::testing::ArenaWindow w{im.block, kBase};
    auto m = Another(w);
    m->propertyWrite(0x10A5, 4);
    ASSERT_EQ(m->AddProgram(&im.load), 0u);
    c.after(im);
    yomble::testing::Clear();
    EXPECT_EQ(m->DeleteProgram(0), 0);
    std::string const out = yomble::testing::Captured();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(out.find("[Fail]"), out.find(c.text)) << out;  // the first failure only
  }
}

// The third and fourth switches, like the program print, require the
// TD-property, operation and TD sections of an unloaded program.
TEST_F(ProgramManagerTest, TheSectionSwitchesRequireTheThreeSections) {
  CNuvoProgramInfo& info = manager.info();
  sCDurloCmdProgramLoad load = p1.load;
  load.operationSection.buffer = 0;
  EXPECT_EQ(info.printInfo(load, window), kNuvoProgramOk);
  for (uint32_t on : {6u, 8u}) {
    SCOPED_TRACE(on);
    info.print(on);
    EXPECT_EQ(info.printInfo(load, window), kNuvoProgramMissingSection);
    EXPECT_EQ(info.printInfo(p1.load, window), kNuvoProgramOk);
    info.print(on + 1);
    EXPECT_EQ(info.printInfo(load, window), kNuvoProgramOk);
  }
}

TEST_F(ProgramManagerTest, TheProgramIdsRunOutAt256) {
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Load(p1), i);
  EXPECT_EQ(Load(p1), kInvalid);
  EXPECT_EQ(manager.DeleteProgram(100), 0);
  EXPECT_EQ(Load(p1), 100u);
}

TEST_F(ProgramManagerTest, TheProcessIdsRunOutAt512) {
  ASSERT_EQ(Load(p1), 0u);
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(manager.CreateProcess(0, nullptr), i);
  EXPECT_EQ(manager.CreateProcess(0, nullptr), kInvalid);
  ExpectCounts(1, 512);
  EXPECT_EQ(manager.TerminateProcess(0, 300), 0);
  EXPECT_EQ(manager.CreateProcess(0, nullptr), 300u);
}

// A new manager: bypass mode, verify and per-TD events on, print type 0,
// debug level 20.
TEST_F(ProgramManagerTest, AManagerStartsInBypassModeWithItsChecksOn) {
  EXPECT_EQ(manager.flags, 4u);
  EXPECT_TRUE(manager.verify);
  EXPECT_TRUE(manager.perTdEvents);
  EXPECT_EQ(manager.printType, 0u);
  EXPECT_EQ(manager.dbgLevel, 20u);
}

TEST(ProgramManagerPoolTest, IndexPoolHandsOutTheLowestFreeIndex) {
  NuvoIndexPool<512> pool;
  for (int i = 0; i < 512; ++i) ASSERT_EQ(pool.Take(), i);
  EXPECT_EQ(pool.Take(), -1);  // the 513th process
  EXPECT_TRUE(pool.Give(37));
  EXPECT_FALSE(pool.Give(37));
  EXPECT_FALSE(pool.Give(512));
  EXPECT_EQ(pool.Take(), 37);
  NuvoIndexPool<32> slots;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(slots.Take(), i);
  EXPECT_EQ(slots.Take(), -1);  // the 33rd call of a process
  EXPECT_EQ(slots.InUse(), 32u);
}

TEST_F(ProgramManagerTest, PropertiesSetTheManagersSwitches) {
  struct Row {
    uint32_t property, value;
    bool (*check)(CNuvoProgramManagerWendo const&);
  } const rows[] = {
      {0x10A0, 5, [](CNuvoProgramManagerWendo const& m) { return m.dbgLevel == 5; }},
      {0x10A1, 3, [](CNuvoProgramManagerWendo const& m) { return m.printType == 3; }},
      {0x10A2, 1, [](CNuvoProgramManagerWendo const& m) { return m.dbgEventPrint; }},
      {0x10A3, 3, [](CNuvoProgramManagerWendo const& m) { return (m.flags & 1) != 0; }},
      {0x10A4, 1, [](CNuvoProgramManagerWendo const& m) { return (m.flags & 2) != 0; }},
      {0x10A6, 0, [](CNuvoProgramManagerWendo const& m) { return !m.verify; }},
      {0x10B0, 0, [](CNuvoProgramManagerWendo const& m) { return !m.perTdEvents; }},
      {0x10C0, 0, [](CNuvoProgramManagerWendo const& m) { return (m.flags & 4) == 0; }},
      {0x10C0, 1, [](CNuvoProgramManagerWendo const& m) { return (m.flags & 4) != 0; }},
      {0x1201, 0x101, [](CNuvoProgramManagerWendo const& m) { return m.abortMode == 1; }},
      {0x1202, 0x202, [](CNuvoProgramManagerWendo const& m) { return m.resetMode == 2; }},
      {0x1203, 0x303, [](CNuvoProgramManagerWendo const& m) { return m.taskSwitchEventDisp == 3; }},
  };
  for (auto const& row : rows) {
    EXPECT_EQ(manager.propertyWrite(row.property, row.value), 0) << std::hex << row.property;
    EXPECT_TRUE(row.check(manager)) << std::hex << row.property;
  }
}

}  // namespace

namespace {

// The manager's trace points of type 2 in the order they were posted.
struct Points : INuvoBackChannel {
  std::vector<int> codes;
  void TracePost2Host(unsigned long type, int code, uint32_t, uint32_t, uint32_t, uint32_t) override {
    if (type == 2) codes.push_back(code);
  }
  int PropertyWrite(uint32_t, uint32_t) override { return 0; }
  void SetRpcEnable(uint32_t) override {}
};

// A program object's making and its end are trace points 48 and 49: the
// manager makes one per program id when it is made and ends them when it
// ends; a load sets its id's object and an unload or a refusal unsets it,
// neither making nor ending one.
TEST(ProgramObjectTrace, TheManagerMakesAProgramObjectPerIdAndEndsThemWithIt) {
  durlo::testing::World world;
  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase);
  durlo::testing::ArenaWindow window{p1.block, kBase};
  Points points;
  std::vector<int> made(1, 16), ended(1, 17);
  made.insert(made.end(), 256, 48);
  ended.insert(ended.end(), 256, 49);
  {
    CNuvoProgramManagerWendo manager(window, nullptr, &points);
    EXPECT_EQ(points.codes, made);
    points.codes.clear();
    ASSERT_EQ(manager.AddProgram(&p1.load), 0u);
    EXPECT_EQ(points.codes, std::vector<int>({22, 23}));
    points.codes.clear();
    ASSERT_EQ(manager.DeleteProgram(0), 0);
    EXPECT_EQ(points.codes, std::vector<int>({24, 25}));
    // A program with 129 operations is refused once the object parses it.
    p1.SetWord(p1.operation, 129);
    points.codes.clear();
    EXPECT_EQ(manager.AddProgram(&p1.load), kInvalid);
    EXPECT_EQ(points.codes, std::vector<int>({22}));
    points.codes.clear();
  }
  EXPECT_EQ(points.codes, ended);
}

// The id's object is set again at each load: what an earlier program left
// in it (its operations, procedures and debug-event count) is not what a
// later one of the same id gets.
TEST(ProgramObjectTrace, AProgramIdsObjectIsSetAgainAtEachLoad) {
  durlo::testing::World world;
  ProgramFixture two = ProgramFixture::P1();
  two.tds = {{0, 64, 0, 0, 1, 3}, {0, 64, 0, 0, 1, 3}};
  two.operations = {{0, 0, 0, {{0, 1}, {1, 10}}}, {0, 1, 1, {{0, 1}, {1, 11}}}};
  two.procedures = {{0, 1, 16, 1, 32}, {2, 1, 16, 0, 32}};
  ProgramImage first = LayOut(two, kBase);
  durlo::testing::ArenaWindow window{first.block, kBase};
  CNuvoProgramManagerWendo manager(window, nullptr, nullptr);
  ASSERT_EQ(manager.AddProgram(&first.load), 0u);
  CNuvoProgramWendo const* object = manager.program(0).program;
  EXPECT_EQ(object->operationNbr(), 2u);
  EXPECT_EQ(object->procInfo(0), 1);
  EXPECT_EQ(object->procNbr(), 2u);
  ASSERT_EQ(manager.DeleteProgram(0), 0);
  ASSERT_EQ(manager.program(0).program, object);  // kept, unset
  EXPECT_FALSE(object->isSet());

  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase);
  first.block = p1.block;  // the window reads the same block object
  ASSERT_EQ(manager.AddProgram(&p1.load), 0u);
  EXPECT_EQ(manager.program(0).program, object);
  EXPECT_EQ(object->operationNbr(), 1u);
  EXPECT_EQ(object->procNbr(), 1u);
  EXPECT_EQ(object->procInfo(0), 0);
  EXPECT_EQ(object->procInfo(1), -1);
  EXPECT_EQ(object->getTotalDbgEvent(), 12u);
}

// The manager's own trace points: 16 when it is made and 17 when it ends, a
// process's creation 18 and 19, its termination 20 and 21.
TEST(ProgramObjectTrace, TheManagerAndItsProcessesAreTraced) {
  durlo::testing::World world;
  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase);
  durlo::testing::ArenaWindow window{p1.block, kBase};
  Points points;
  {
    CNuvoProgramManagerWendo manager(window, nullptr, &points);
    ASSERT_FALSE(points.codes.empty());
    EXPECT_EQ(points.codes.front(), 16);  // before its program objects' 48s
    ASSERT_EQ(manager.AddProgram(&p1.load), 0u);
    points.codes.clear();
    ASSERT_EQ(manager.CreateProcess(0, nullptr), 0u);
    EXPECT_EQ(points.codes, std::vector<int>({18, 19}));
    points.codes.clear();
    ASSERT_EQ(manager.TerminateProcess(0, 0), 0);
    EXPECT_EQ(points.codes, std::vector<int>({20, 21}));
    points.codes.clear();
  }
  ASSERT_FALSE(points.codes.empty());
  EXPECT_EQ(points.codes.front(), 17);
}

}  // namespace
