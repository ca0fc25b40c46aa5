// The program layer against the reference program P1 and a family of
// broken copies of it: every broken rule is refused with its status and
// nothing outside a section is read or written, with the content checks
// on or off.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "arena_window.h"
#include "durlo/nuvo_program.h"
#include "durlo/trace_buffer.h"
#include "durlo_testing.h"
#include "host/neural/program_fixture.h"
#include "capture.h"

namespace {

using host::neural::CallFor;
using host::neural::FixtureOperation;
using host::neural::LayOut;
using host::neural::ProgramFixture;
using host::neural::ProgramImage;

constexpr uint32_t kBase = 0x02000000;

struct Options {
  bool verify = true;
  bool perTd = true;
  bool readOnly = false;
  bool fullEvent = false;
};

// The load as the program manager runs it: the window check, the private
// copies, SetProgram, then the content checks while they are enabled.
// The windows outlive the program objects that keep them.
std::deque<durlo::testing::ArenaWindow>& Windows() {
  static std::deque<durlo::testing::ArenaWindow> windows;
  return windows;
}

int Load(ProgramImage& im, CNuvoProgramWendo& prog, Options o = {}) {
  auto& window = Windows().emplace_back(im.block, im.base);
  int rc = CNuvoProgramWendo::verifyProgramSection(im.load);
  if (rc != kNuvoProgramOk) return rc;
  NuvoProgramSnapshot snap;
  rc = snap.Take(im.load, window);
  if (rc != kNuvoProgramOk) return rc;
  prog.enableTDReadOnly(o.readOnly);
  prog.enableFullEvent(o.fullEvent);
  rc = prog.SetProgram(snap, window, o.perTd);
  if (rc == kNuvoProgramOk && o.verify) rc = CNuvoProgramWendo::verifyProgram(snap, window);
  if (rc != kNuvoProgramOk) prog.UnSetProgram();
  return rc;
}

class ProgramTest : public ::testing::Test {
 protected:
  durlo::testing::World world;
  CNuvoProgramWendo prog;
  ProgramImage p1 = LayOut(ProgramFixture::P1(), kBase);
};

TEST_F(ProgramTest, P1LoadsWithGoldenHeaders) {
  ASSERT_EQ(Load(p1, prog), kNuvoProgramOk);
  EXPECT_EQ(prog.getTotalDbgEvent(), 12u);  // 3 + 3 first/last, 2 x 3 per TD
  EXPECT_EQ(prog.operationNbr(), 1u);
  EXPECT_EQ(prog.procNbr(), 1u);
  EXPECT_EQ(prog.procInfo(0), 0);
  EXPECT_EQ(prog.getProcedureCallType(0), 0);
  EXPECT_EQ(prog.procInfo(1), -1);
  EXPECT_EQ(prog.getProcedureCallType(1), -1);
  struct Golden {
    uint32_t td, word, value;
  } const golden[] = {
      {0, 0, 0x00010000}, {0, 1, 0x000F0000}, {0, 2, 0x00002000}, {0, 3, 0x1C68}, {0, 5, 64}, {0, 6, 0x00030000},
      {64, 0, 0x03010001}, {64, 1, 0},         {64, 2, 0x00002022}, {64, 3, 0x1C68}, {64, 5, 0}, {64, 6, 0x00030000},
  };
  for (auto const& g : golden) EXPECT_EQ(p1.TdWord(g.td, g.word), g.value) << "TD at " << g.td << " Hdr" << g.word;
}

TEST_F(ProgramTest, DebugEventCountFollowsTheFlags) {
  // Five TDs in one operation (the counts the load reports to the host).
  ProgramFixture f = ProgramFixture::P1();
  f.tds.clear();
  for (uint32_t k = 0; k < 5; ++k) f.tds.push_back({k, 64, 15, 64 * (k + 1), 1, 3});
  f.operations[0].tdEnd = 4;
  struct Case {
    Options o;
    uint32_t total;
  } const cases[] = {
      {{true, false, false, false}, 6},
      {{true, true, false, false}, 21},
      {{true, false, false, true}, 15},
      {{true, false, true, false}, 70},
  };
  for (auto const& c : cases) {
    ProgramImage im = LayOut(f, kBase);
    const std::vector<uint8_t> before(im.block.begin() + im.td, im.block.begin() + im.td + 320);
    ASSERT_EQ(Load(im, prog, c.o), kNuvoProgramOk);
    EXPECT_EQ(prog.getTotalDbgEvent(), c.total);
    const std::vector<uint8_t> after(im.block.begin() + im.td, im.block.begin() + im.td + 320);
    EXPECT_EQ(before == after, c.o.readOnly) << "the read-only flag writes no TD";
  }
}

TEST_F(ProgramTest, OneOperationCoversAllTdsAndZeroOperationsReadBackAsOne) {
  ProgramFixture f = ProgramFixture::P1();
  f.tds.clear();
  for (uint32_t k = 0; k < 10; ++k) f.tds.push_back({k, 64, 15, 64 * (k + 1), 1, 3});
  f.operations[0].tdStart = 3;
  f.operations[0].tdEnd = 5;
  ProgramImage im = LayOut(f, kBase);
  ASSERT_EQ(Load(im, prog, {false, false, false, false}), kNuvoProgramOk);
  EXPECT_EQ(prog.operation(0).nuvo.tdStart, 0);
  EXPECT_EQ(prog.operation(0).nuvo.tdEnd, 9);
  EXPECT_EQ(im.TdWord(0, 0) & 0x03000000u, 0u);  // first
  EXPECT_EQ(im.TdWord(9 * 64, 0) & 0x03000000u, 0x03000000u);  // last, not first

  im = LayOut(ProgramFixture::P1(), kBase);
  im.SetWord(im.operation, 0);
  ASSERT_EQ(Load(im, prog), kNuvoProgramOk);
  EXPECT_EQ(im.Word(im.operation), 1u);
  EXPECT_EQ(prog.operationNbr(), 1u);
}

TEST_F(ProgramTest, OneTdOperationIsBothFirstAndLast) {
  ProgramFixture f = ProgramFixture::P1();
  f.tds = {{0, 64, 0, 0, 1, 3}};
  f.operations[0].tdEnd = 0;
  ProgramImage im = LayOut(f, kBase);
  ASSERT_EQ(Load(im, prog, {true, false, false, false}), kNuvoProgramOk);
  EXPECT_EQ(im.TdWord(0, 0), 0x02010000u);  // LastTD, NetID 1, no NotFirst
  EXPECT_EQ(im.TdWord(0, 2) & 0xFFFF, 0x2022u);
  EXPECT_EQ(im.TdWord(0, 3), 0x68u);
  EXPECT_EQ(im.TdWord(0, 5), 0u);
}

ProgramFixture TwoOperations() {
  ProgramFixture f = ProgramFixture::P1();
  f.tds = {{0, 64, 0, 0, 1, 3}, {0, 64, 0, 0, 1, 3}};
  f.operations = {{0, 0, 0, {{0, 1}, {1, 10}}}, {0, 1, 1, {{0, 1}, {1, 11}}}};
  f.procedures = {{0, 1, 16, 1, 32}, {2, 1, 16, 0, 32}};
  return f;
}

// With the trace bit of its level the program traces what it patches:
// more than one operation, the TD-property count, each TD property, a TD
// without a next pointer, and the task switches of each operation.
TEST_F(ProgramTest, TraceItemsOfTheTdPatching) {
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 64);
  prog.dbgLevel |= int(kTraceFlag);
  ProgramImage im = LayOut(TwoOperations(), kBase);
  const uint32_t from = tb.RunningIndex();
  ASSERT_EQ(Load(im, prog), kNuvoProgramOk);
  std::vector<std::string> texts;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i].text);
  char td0[80], td1[80];
  snprintf(td0, sizeof td0, "TD Property[0] : taskId 0 offset 0x0 len 0x40");
  snprintf(td1, sizeof td1, "TD Property[1] : taskId 0 offset 0x40 len 0x40");
  EXPECT_EQ(texts, (std::vector<std::string>{"Received an program whose has more than 1 operation : 2",
                                             "Td Prop Section : Tot 2", td0, "NetStat numTSR 0 nTd 2",
                                             "Td Prop Section : Tot 2", td1, "NetStat numTSR 0 nTd 2"}));
}

// One broken rule per row. `always` rows are memory-safety rules and are
// refused with the content checks off as well; the others pass without
// them (nothing unsafe is done with what they break).
struct Malformed {
  char const* name;
  std::function<ProgramFixture()> fixture;
  std::function<void(ProgramImage&)> brk;
  int status;
  bool always;
};

void SetDesc(ProgramImage& im, sCDurloBufferDescriptor sCDurloCmdProgramLoad::*d, uint32_t buffer, uint32_t size) {
  (im.load.*d).buffer = buffer;
  (im.load.*d).size = size;
}

TEST_F(ProgramTest, MalformedProgramsAreRefusedWithTheirStatus) {
  using L = sCDurloCmdProgramLoad;
  auto P1 = [] { return ProgramFixture::P1(); };
  const Malformed rows[] = {
      // The record and the window.
      {"generic not valid", P1, [](ProgramImage& im) { im.load.genericSection.valid = 2; }, kNuvoProgramMissingSection, true},
      {"TD section address 0", P1, [](ProgramImage& im) { im.load.tdSection.buffer = 0; }, kNuvoProgramOutOfWindow, true},
      {"TD section address and size 0", P1, [](ProgramImage& im) { SetDesc(im, &L::tdSection, 0, 0); }, kNuvoProgramMissingSection, true},
      {"TD-property size 0", P1, [](ProgramImage& im) { im.load.tdPropSection.size = 0; }, kNuvoProgramMissingSection, true},
      {"procedure not valid", P1, [](ProgramImage& im) { im.load.procedureSection.valid = 0; }, kNuvoProgramMissingSection, true},
      {"generic past the window end", P1, [](ProgramImage& im) { SetDesc(im, &L::genericSection, 0xDFFFFF00, 0x200); }, kNuvoProgramOutOfWindow, true},
      {"generic end wraps 32 bits", P1, [](ProgramImage& im) { SetDesc(im, &L::genericSection, 0xFFFFFF00, 0x200); }, kNuvoProgramOutOfWindow, true},
      {"operation below the window", P1, [](ProgramImage& im) { SetDesc(im, &L::operationSection, 0x00F00000, 0x100); }, kNuvoProgramOutOfWindow, true},
      {"unused kernel past the window", P1, [](ProgramImage& im) { im.load.kernelSection = {}; SetDesc(im, &L::kernelSection, 0xE0000000, 16); }, kNuvoProgramOutOfWindow, true},
      {"empty kernel property one byte past the window end", P1, [](ProgramImage& im) { SetDesc(im, &L::kernelPropSection, 0xE0000001, 0); }, kNuvoProgramOutOfWindow, true},
      {"TD section beyond the host's block", P1, [](ProgramImage& im) { im.load.tdSection.size = 0x100000; }, kNuvoProgramOutOfWindow, true},
      {"kernel beyond the host's block", P1, [](ProgramImage& im) { im.load.kernelSection.size = 0x100000; }, kNuvoProgramOutOfWindow, true},
      // Generic section.
      {"generic version 2", P1, [](ProgramImage& im) { im.SetWord(im.generic, 2); }, kNuvoProgramGeneric, false},
      {"generic auxCount 9", P1, [](ProgramImage& im) { im.SetWord(im.generic + 4, 9); }, kNuvoProgramGeneric, false},
      {"generic 0 buffers", P1, [](ProgramImage& im) { im.SetWord(im.generic + 516, 0); }, kNuvoProgramGeneric, true},
      {"generic 513 buffers", P1, [](ProgramImage& im) { im.SetWord(im.generic + 516, 513); }, kNuvoProgramGeneric, true},
      {"generic list past its section", P1, [](ProgramImage& im) { im.SetWord(im.generic + 516, 4); }, kNuvoProgramGeneric, true},
      {"generic section shorter than its header", P1, [](ProgramImage& im) { im.load.genericSection.size = 519; }, kNuvoProgramGeneric, true},
      {"generic buffer not valid", P1, [](ProgramImage& im) { im.SetWord(im.generic + 520 + 40, 0); }, kNuvoProgramGeneric, false},
      {"generic buffer type 6", P1, [](ProgramImage& im) { im.SetWord(im.generic + 520 + 8, 6); }, kNuvoProgramGeneric, false},
      // Operation section.
      {"129 operations", P1, [](ProgramImage& im) { im.SetWord(im.operation, 129); }, kNuvoProgramOperation, true},
      {"operation list past its section", P1, [](ProgramImage& im) { im.SetWord(im.operation, 2); }, kNuvoProgramOperation, true},
      {"0 operations without room for one", P1, [](ProgramImage& im) { im.SetWord(im.operation, 0); im.load.operationSection.size = 4; }, kNuvoProgramOperation, true},
      {"operation type 4", P1, [](ProgramImage& im) { im.SetWord(im.operation + 4, 4); }, kNuvoProgramOperation, false},
      {"operation limit 9", P1, [](ProgramImage& im) { im.SetWord(im.operation + 4 + 8, 1 | 9u << 16); }, kNuvoProgramOperation, false},
      {"9 BARs", P1, [](ProgramImage& im) { im.SetWord(im.operation + 4 + 12, 9); }, kNuvoProgramOperation, true},
      {"BAR index 8", P1, [](ProgramImage& im) { im.SetWord(im.operation + 4 + 16, 8); }, kNuvoProgramOperation, false},
      {"tdEnd past the TDs", TwoOperations, [](ProgramImage& im) { im.SetWord(im.operation + 84 + 8, 2); }, kNuvoProgramOperation, true},
      {"tdStart after tdEnd", TwoOperations, [](ProgramImage& im) { im.SetWord(im.operation + 4 + 4, 1); im.SetWord(im.operation + 4 + 8, 0); }, kNuvoProgramOperation, true},
      // Procedure section.
      {"129 procedures", P1, [](ProgramImage& im) { im.SetWord(im.procedure, 129); }, kNuvoProgramProcedure, true},
      {"procedure list past its section", P1, [](ProgramImage& im) { im.SetWord(im.procedure, 7); }, kNuvoProgramProcedure, true},
      {"procedure record past its section", P1, [](ProgramImage& im) { im.SetWord(im.procedure + 8, 33); }, kNuvoProgramProcedure, true},
      {"procedure offset wraps 32 bits", P1, [](ProgramImage& im) { im.SetWord(im.procedure + 4, 0xFFFFFFF0); }, kNuvoProgramProcedure, true},
      {"procedure records overlap", TwoOperations, [](ProgramImage& im) { im.SetWord(im.procedure + 12, 32); }, kNuvoProgramProcedure, false},
      {"procedure type 3", P1, [](ProgramImage& im) { im.SetWord(im.procedure + 16 + 4, 3); }, kNuvoProgramProcedure, true},
      {"procedure with 2 event masks", P1, [](ProgramImage& im) { im.SetWord(im.procedure + 16 + 8, 2); }, kNuvoProgramProcedure, true},
      {"operation reference past the record", P1, [](ProgramImage& im) { im.SetWord(im.procedure + 16 + 16, 17); }, kNuvoProgramProcedure, true},
      {"operation reference offset wraps", P1, [](ProgramImage& im) { im.SetWord(im.procedure + 16 + 16, 0xFFFFFFFC); }, kNuvoProgramProcedure, true},
      {"operation index 2 of 2", TwoOperations, [](ProgramImage& im) { im.SetWord(im.procedure + 32 + 28, 2); }, kNuvoProgramProcedure, true},
      // Kernel-property section (optional).
      {"kernel-property list past its section", P1, [](ProgramImage& im) { im.load.kernelPropSection = im.load.kernelSection; im.SetWord(im.kernel, 16); }, kNuvoProgramKernelProp, true},
      {"kernel properties overlap", P1, [](ProgramImage& im) {
         im.load.kernelPropSection = im.load.kernelSection;
         im.SetWord(im.kernel, 2);
         im.SetWord(im.kernel + 4 + 8, 64); im.SetWord(im.kernel + 4 + 12, 32);
         im.SetWord(im.kernel + 20 + 8, 95); im.SetWord(im.kernel + 20 + 12, 32);
       }, kNuvoProgramKernelProp, false},
      {"kernel property past its section", P1, [](ProgramImage& im) {
         im.load.kernelPropSection = im.load.kernelSection;
         im.SetWord(im.kernel, 1); im.SetWord(im.kernel + 4 + 8, 250); im.SetWord(im.kernel + 4 + 12, 7);
       }, kNuvoProgramKernelProp, false},
      // TD-property section and the TDs.
      {"TD-property list past its section", P1, [](ProgramImage& im) { im.SetWord(im.tdProp, 3); }, kNuvoProgramTdProp, true},
      {"TD shorter than a header", P1, [](ProgramImage& im) { im.SetWord(im.tdProp + 4 + 48 + 8, 27); }, kNuvoProgramTdProp, true},
      {"TD past the TD section", P1, [](ProgramImage& im) { im.SetWord(im.tdProp + 4 + 48 + 8, 65); }, kNuvoProgramTdProp, true},
      {"TD offset wraps 32 bits", P1, [](ProgramImage& im) { im.SetWord(im.tdProp + 4 + 48 + 4, 0xFFFFFFF0); }, kNuvoProgramTdProp, true},
      {"TDs overlap by one byte", P1, [](ProgramImage& im) { im.SetWord(im.tdProp + 4 + 8, 65); }, kNuvoProgramTdProp, false},
      {"Hdr7 in a 28-byte TD", [] { auto f = ProgramFixture::P1(); f.tds = {{0, 28, 0, 0, 0, 1}}; f.operations[0].tdEnd = 0; return f; },
       [](ProgramImage& im) { im.SetWord(im.td + 16, 1u << 24); }, kNuvoProgramTdProp, true},
      {"engine mask wrong", P1, [](ProgramImage& im) { im.SetWord(im.td + 64 + 24, 1u << 16); }, kNuvoProgramEne, true},
      {"task id against its property", P1, [](ProgramImage& im) { im.SetWord(im.td + 64, 5); }, kNuvoProgramTaskId, true},
      {"task id against its position", P1, [](ProgramImage& im) { im.SetWord(im.td + 64, 5); im.SetWord(im.tdProp + 52, 5); }, kNuvoProgramTaskId, true},
      // BARs.
      {"BAR names no buffer", P1, [](ProgramImage& im) { im.SetWord(im.operation + 4 + 20 + 8, 99); }, kNuvoProgramBar, false},
      {"BAR names the kernel and the TD section", P1, [](ProgramImage& im) { im.load.kernelSection.bufIdx = 1; }, kNuvoProgramBar, false},
      {"BAR names two generic buffers", P1, [](ProgramImage& im) { im.SetWord(im.generic + 520 + 80 + 4, 10); }, kNuvoProgramBar, false},
      {"BAR names the kernel and a generic buffer", P1, [](ProgramImage& im) { im.load.kernelSection.bufIdx = 10; }, kNuvoProgramBar, false},
  };
  for (auto const& r : rows) {
    for (bool verify : {true, false}) {
      ProgramImage im = LayOut(r.fixture(), kBase);
      r.brk(im);
      const std::vector<uint8_t> outside(im.block.begin(), im.block.begin() + im.generic);
      CNuvoProgramWendo p;
      Options o;
      o.verify = verify;
      // Task-id rows are checked at set time with per-TD events, by the
      // content checks without.
      const int rc = Load(im, p, o);
      const int want = verify || r.always ? r.status : kNuvoProgramOk;
      EXPECT_EQ(rc, want) << r.name << (verify ? "" : " (content checks off)") << ": " << NuvoProgramStatusName(rc);
      EXPECT_EQ(p.isSet(), rc == kNuvoProgramOk) << r.name;
      EXPECT_TRUE(world.stops.empty()) << r.name << ": " << (world.stops.empty() ? "" : world.stops[0]);
      world.stops.clear();
      (void)outside;
    }
  }
}

TEST_F(ProgramTest, EdgesOfTheRules) {
  // 512 generic buffers in 520 + 20,480 bytes.
  ProgramFixture f = ProgramFixture::P1();
  for (uint32_t i = 3; i < 512; ++i) f.generic.push_back({100 + i, 0, 64});
  ProgramImage im = LayOut(f, kBase);
  EXPECT_EQ(im.load.genericSection.size, 520u + 20480u);
  EXPECT_EQ(Load(im, prog), kNuvoProgramOk);

  // The largest generic buffer type and operation type, and a TD of just a
  // header, are allowed.
  im = LayOut(ProgramFixture::P1(), kBase);
  im.SetWord(im.generic + 520 + 8, 5);
  EXPECT_EQ(Load(im, prog), kNuvoProgramOk);
  im = LayOut(ProgramFixture::P1(), kBase);
  im.SetWord(im.operation + 4, 3);
  EXPECT_EQ(Load(im, prog), kNuvoProgramOk);
  f = ProgramFixture::P1();
  f.tds = {{0, 28, 0, 0, 0, 1}};
  f.operations[0].tdEnd = 0;
  im = LayOut(f, kBase);
  EXPECT_EQ(Load(im, prog), kNuvoProgramOk);

  // 128 operations (the accelerator's and 127 of another kind) and 128
  // procedures are allowed.
  f = ProgramFixture::P1();
  f.operations.resize(128, FixtureOperation{1, 0, 0, {}});
  f.procedures.resize(128, f.procedures[0]);
  im = LayOut(f, kBase);
  EXPECT_EQ(Load(im, prog), kNuvoProgramOk);

  // A program without a kernel passes while no BAR names one.
  f = ProgramFixture::P1();
  f.kernel = false;
  im = LayOut(f, kBase);
  EXPECT_EQ(Load(im, prog), kNuvoProgramOk);

  // The opDbg and procProp sections are never read: outside the window they
  // do not refuse the load.
  im = LayOut(ProgramFixture::P1(), kBase);
  SetDesc(im, &sCDurloCmdProgramLoad::opDbgSection, 0xF0000000, 0x20000000);
  SetDesc(im, &sCDurloCmdProgramLoad::procPropSection, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(Load(im, prog), kNuvoProgramOk);
  EXPECT_EQ(yomble::testing::Captured().find("buffer address out of boundary"), std::string::npos);
  im.load.kernelSection.size = 0x20000000;
  im.load.kernelSection.buffer = 0xD0000000;
  EXPECT_EQ(Load(im, prog), kNuvoProgramOutOfWindow);
  EXPECT_NE(yomble::testing::Captured().find("buffer address out of boundary, load_program failed"), std::string::npos);
}

// The TD-chain and BAR checks run on their own (as the program
// information printer runs them) refuse what the load refuses earlier: a
// last TD past the TD properties and a BAR slot past 7.
TEST_F(ProgramTest, ChainAndBarChecksStandOnTheirOwn) {
  struct Case {
    char const* name;
    uint32_t offset, value;
    int tds, bars;
  } const cases[] = {
      {"P1", 0, 0, kNuvoProgramOk, kNuvoProgramOk},
      {"tdEnd at the TD count", 4 + 8, 2, kNuvoProgramTdChain, kNuvoProgramOk},
      {"BAR index 8", 4 + 16, 8, kNuvoProgramOk, kNuvoProgramBar},
  };
  for (auto const& c : cases) {
    ProgramImage im = LayOut(ProgramFixture::P1(), kBase);
    if (c.offset != 0) im.SetWord(im.operation + c.offset, c.value);
    durlo::testing::ArenaWindow w(im.block, im.base);
    NuvoProgramSnapshot snap;
    ASSERT_EQ(snap.Take(im.load, w), kNuvoProgramOk) << c.name;
    EXPECT_EQ(CNuvoProgramWendo::verifyTDs(snap, w), c.tds) << c.name;
    EXPECT_EQ(CNuvoProgramWendo::verifyBAR(snap), c.bars) << c.name;
  }
}

TEST_F(ProgramTest, BrokenChainsAreRepairedUnlessTheTdsAreReadOnly) {
  struct Case {
    char const* name;
    uint32_t offset, value;  // in TD0
    char const* line;        // logged from debug level 10
  } const cases[] = {
      {"NextPointer 60", 20, 60, "TD Next Pointer is not consistent with TD Prop 0x3c 0x40\n"},
      {"NextPointer 0", 20, 0, "TD Next Pointer is not consistent with TD Prop 0x0 0x40\n"},
      {"NextSize 14 for 64 bytes", 4, 14u << 16, "TD Next Size is not consistent with TD Prop 0xe 0x40\n"},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    ProgramImage im = LayOut(ProgramFixture::P1(), kBase);
    im.SetWord(im.td + c.offset, c.value);
    prog.dbgLevel = 10;
    EXPECT_EQ(Load(im, prog), kNuvoProgramOk) << c.name;
    EXPECT_EQ(im.TdWord(0, 5), 64u) << c.name;
    EXPECT_EQ(im.TdWord(0, 1), 15u << 16) << c.name;
    EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << c.name;
    yomble::testing::Clear();
    im = LayOut(ProgramFixture::P1(), kBase);
    im.SetWord(im.td + c.offset, c.value);
    prog.dbgLevel = 9;
    EXPECT_EQ(Load(im, prog), kNuvoProgramOk) << c.name;
    EXPECT_EQ(yomble::testing::Captured().find("is not consistent with TD Prop"), std::string::npos) << c.name;

    im = LayOut(ProgramFixture::P1(), kBase);
    im.SetWord(im.td + c.offset, c.value);
    Options readOnly;
    readOnly.readOnly = true;
    EXPECT_EQ(Load(im, prog, readOnly), kNuvoProgramTdChain) << c.name;
  }
  // NextSize 15 names a 64-byte TD, not a 60-byte one.
  ProgramFixture f = ProgramFixture::P1();
  f.tds[1].len = 60;
  ProgramImage im = LayOut(f, kBase);
  Options readOnly;
  readOnly.readOnly = true;
  EXPECT_EQ(Load(im, prog, readOnly), kNuvoProgramTdChain);
}

TEST_F(ProgramTest, TheHostChangingSectionsAfterTheCopyChangesNothing) {
  durlo::testing::ArenaWindow window(p1.block, p1.base);
  NuvoProgramSnapshot snap;
  ASSERT_EQ(snap.Take(p1.load, window), kNuvoProgramOk);
  // Counts, offsets and types rewritten in shared memory after the copy.
  p1.SetWord(p1.tdProp, 0xFFFFFFFF);
  p1.SetWord(p1.tdProp + 4 + 48 + 4, 0x7FFFFFF0);
  p1.SetWord(p1.operation, 0xFFFF);
  p1.SetWord(p1.operation + 4 + 12, 0xFFFFFFFF);
  p1.SetWord(p1.procedure, 0xFFFFFFFF);
  p1.SetWord(p1.procedure + 16 + 4, 7);
  p1.SetWord(p1.generic + 516, 0xFFFFFFFF);
  ASSERT_EQ(prog.SetProgram(snap, window, true), kNuvoProgramOk);
  EXPECT_EQ(CNuvoProgramWendo::verifyProgram(snap, window), kNuvoProgramOk);
  EXPECT_EQ(prog.getProcedureCallType(0), 0);  // the type parsed at load
  EXPECT_EQ(prog.getTotalDbgEvent(), 12u);
  EXPECT_EQ(window.wired, 5);  // generic, TD, TD-property, operation, procedure
  prog.UnSetProgram();
  EXPECT_EQ(window.wired, 0);
  EXPECT_FALSE(prog.isSet());
}

// Each section the object wires and unwires names itself when the window
// refuses it, from debug level 10; the load goes on.
TEST_F(ProgramTest, WiringFailuresAreOnlyLogged) {
  durlo::testing::ArenaWindow window(p1.block, p1.base);
  window.refuseWire = true;
  window.refuseUnwire = true;
  NuvoProgramSnapshot snap;
  ASSERT_EQ(snap.Take(p1.load, window), kNuvoProgramOk);
  std::string map, unmap;
  struct Section {
    char const* name;
    sCDurloBufferDescriptor const& d;
  } const sections[] = {{"genericSection", p1.load.genericSection},
                        {"tdSection", p1.load.tdSection},
                        {"tdPropSection", p1.load.tdPropSection},
                        {"operationSection", p1.load.operationSection},
                        {"procedureSection", p1.load.procedureSection}};
  ASSERT_EQ(p1.load.kernelPropSection.size, 0u);  // not wired
  for (auto const& sec : sections) {
    char line[96];
    snprintf(line, sizeof line, " %s failed (addr:0x%x, size:0x%x)\n", sec.name, sec.d.buffer, sec.d.size);
    map += std::string("Map") + line;
    unmap += std::string("Unmap") + line;
  }
  for (int level : {10, 9}) {
    yomble::testing::Clear();
    prog.dbgLevel = level;
    EXPECT_EQ(prog.SetProgram(snap, window, true), kNuvoProgramOk);
    EXPECT_EQ(yomble::testing::Captured(), level >= 10 ? map : "") << level;
    yomble::testing::Clear();
    prog.UnSetProgram();
    EXPECT_EQ(yomble::testing::Captured(), level >= 10 ? unmap : "") << level;
  }
}

// The object's refusals and its answer for an unknown procedure name what
// they found.
TEST_F(ProgramTest, TaskIdRefusalsAndUnknownProceduresAreReported) {
  struct Case {
    char const* name;
    uint32_t tdProp1TaskId, td1TaskId;
    char const* line;
  } const cases[] = {
      {"header against property", 1, 0, "TaskIDs are inconsisent between TD header and TDProp: 0 vs 1"},
      {"header against position", 2, 2, "TaskIDs are inconsisent between TD header and index in TDProp: 2 vs 1"},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    ProgramImage im = LayOut(ProgramFixture::P1(), kBase);
    im.SetWord(im.tdProp + 4 + 48, c.tdProp1TaskId);
    im.SetWord(im.td + 64, (im.Word(im.td + 64) & 0xFFFF0000u) | c.td1TaskId);
    Options o;
    o.verify = false;
    EXPECT_EQ(Load(im, prog, o), kNuvoProgramTaskId) << c.name;
    EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << c.name;
  }
  ASSERT_EQ(Load(p1, prog), kNuvoProgramOk);
  yomble::testing::Clear();
  EXPECT_EQ(prog.getProcedureCallType(5), -1);
  EXPECT_NE(yomble::testing::Captured().find("getProcedureCallType(): invalid procedureId=5, tot=1\n"),
            std::string::npos);
}

TEST_F(ProgramTest, CallBuffersAgainstTheProgram) {
  durlo::testing::ArenaWindow window(p1.block, p1.base);
  NuvoProgramSnapshot snap;
  ASSERT_EQ(snap.Take(p1.load, window), kNuvoProgramOk);
  struct Case {
    char const* name;
    std::function<void(sCDurloCmdProcedureCall&)> brk;
    int status;
  } const cases[] = {
      {"P1's call", [](sCDurloCmdProcedureCall&) {}, kNuvoProgramOk},
      {"a buffer larger than its generic one", [](sCDurloCmdProcedureCall& c) { c.buffers[0].size = 8192; }, kNuvoProgramOk},
      {"4,095 bytes for 4,096", [](sCDurloCmdProcedureCall& c) { c.buffers[0].size = 4095; }, kNuvoProgramCall},
      {"0 buffers", [](sCDurloCmdProcedureCall& c) { c.nbfOfbuffers = 0; }, kNuvoProgramCall},
      {"65 buffers", [](sCDurloCmdProcedureCall& c) { c.nbfOfbuffers = 65; }, kNuvoProgramCall},
      {"a buffer not valid", [](sCDurloCmdProcedureCall& c) { c.buffers[1].valid = 0; }, kNuvoProgramCall},
      {"a buffer of size 0", [](sCDurloCmdProcedureCall& c) { c.buffers[1].size = 0; }, kNuvoProgramCall},
      {"the TD section's index", [](sCDurloCmdProcedureCall& c) { c.buffers[2].bufIdx = 1; }, kNuvoProgramCall},
      {"the kernel's index", [](sCDurloCmdProcedureCall& c) { c.buffers[2].bufIdx = 2; }, kNuvoProgramCall},
      {"an unknown index", [](sCDurloCmdProcedureCall& c) { c.buffers[2].bufIdx = 77; }, kNuvoProgramCall},
  };
  for (auto const& c : cases) {
    sCDurloCmdProcedureCall call = CallFor(p1, 0);
    c.brk(call);
    EXPECT_EQ(CNuvoProgramWendo::verifyProcedure(snap, call), c.status) << c.name;
  }
  // Two generic buffers with one index: the call cannot name either.
  p1.SetWord(p1.generic + 520 + 80 + 4, 10);
  NuvoProgramSnapshot dup;
  ASSERT_EQ(dup.Take(p1.load, window), kNuvoProgramOk);
  EXPECT_EQ(CNuvoProgramWendo::verifyProcedure(dup, CallFor(p1, 0)), kNuvoProgramCall);
}

// Every buffer a call hands the accelerator lies in the shared memory the
// host declared (here the program's block), whatever else is wrong with it.
TEST_F(ProgramTest, CallBuffersLieInTheDeclaredSharedMemory) {
  durlo::testing::ArenaWindow window(p1.HoldBuffers().block, p1.base);
  const uint32_t end = p1.base + uint32_t(p1.block.size());
  struct Case {
    char const* name;
    std::function<void(sCDurloCmdProcedureCall&)> place;
    int status;
  } const cases[] = {
      {"P1's call", [](sCDurloCmdProcedureCall&) {}, kNuvoProgramOk},
      {"a buffer ending at the end", [&](sCDurloCmdProcedureCall& c) { c.buffers[0].buffer = end - c.buffers[0].size; }, kNuvoProgramOk},
      {"a buffer across the end", [&](sCDurloCmdProcedureCall& c) { c.buffers[0].buffer = end - c.buffers[0].size + 1; }, kNuvoProgramOutOfWindow},
      {"a buffer just past the end", [&](sCDurloCmdProcedureCall& c) { c.buffers[2].buffer = end; }, kNuvoProgramOutOfWindow},
      {"a buffer just below the start", [&](sCDurloCmdProcedureCall& c) { c.buffers[1].buffer = p1.base - 1; }, kNuvoProgramOutOfWindow},
      {"a buffer in the window, outside the block", [](sCDurloCmdProcedureCall& c) { c.buffers[1].buffer = 0x10080000; }, kNuvoProgramOutOfWindow},
      {"a buffer past the window", [](sCDurloCmdProcedureCall& c) { c.buffers[0].buffer = 0xDFFFF800; }, kNuvoProgramOutOfWindow},
      {"a buffer wrapping 32 bits", [](sCDurloCmdProcedureCall& c) { c.buffers[0].buffer = 0xFFFFF000; c.buffers[0].size = 0x2000; }, kNuvoProgramOutOfWindow},
      {"a buffer below the window", [](sCDurloCmdProcedureCall& c) { c.buffers[0].buffer = 0x1000; }, kNuvoProgramOutOfWindow},
      {"a buffer of size 0 (the BAR would still take it)", [](sCDurloCmdProcedureCall& c) { c.buffers[1].size = 0; }, kNuvoProgramOutOfWindow},
      {"a buffer not valid, outside", [](sCDurloCmdProcedureCall& c) { c.buffers[2].valid = 0; c.buffers[2].buffer = 0xF0000000; }, kNuvoProgramOutOfWindow},
      {"a buffer past the count, outside", [](sCDurloCmdProcedureCall& c) { c.buffers[3].buffer = 0xF0000000; }, kNuvoProgramOk},
      {"65 buffers: the first 64 are looked at", [](sCDurloCmdProcedureCall& c) { c.nbfOfbuffers = 65; }, kNuvoProgramOutOfWindow},
      {"a statistics buffer past the window", [](sCDurloCmdProcedureCall& c) { c.statsBuffer = c.buffers[0]; c.statsBuffer.buffer = 0xDFFFFF00; }, kNuvoProgramOutOfWindow},
      {"a statistics buffer across the end", [&](sCDurloCmdProcedureCall& c) { c.statsBuffer = c.buffers[0]; c.statsBuffer.buffer = end - 8; }, kNuvoProgramOutOfWindow},
      {"a statistics buffer not valid, outside", [](sCDurloCmdProcedureCall& c) { c.statsBuffer.buffer = 0xF0000000; c.statsBuffer.size = 288; }, kNuvoProgramOk},
      {"a statistics buffer of no size", [](sCDurloCmdProcedureCall& c) { c.statsBuffer.valid = 1; c.statsBuffer.buffer = 0xF0000000; }, kNuvoProgramOk},
  };
  for (auto const& c : cases) {
    sCDurloCmdProcedureCall call = CallFor(p1, 0);
    c.place(call);
    EXPECT_EQ(CNuvoProgramWendo::verifyCallMemory(call, window), c.status) << c.name;
  }
}

// The names a refusal gives in its "ERR:" line, by status.
TEST(ProgramStatusNames, EachStatusHasItsName) {
  struct Case {
    int status;
    char const* name;
  } const cases[] = {
      {0, "accepted"},           {1, "section outside the window"}, {2, "section missing"},
      {3, "generic section"},    {4, "operation section"},          {5, "procedure section"},
      {6, "kernel property section"}, {7, "TD property section"}, {8, "TD chain"},
      {9, "BAR"},                {10, "task id"},                   {11, "engine mask"},
      {12, "no memory"},         {13, "call buffers"},              {14, "no program set"},
      {15, "unknown"},           {-1, "unknown"},
  };
  for (auto const& c : cases) EXPECT_STREQ(NuvoProgramStatusName(c.status), c.name) << c.status;
  // The numbers the "program refused: %s (%d)" line gives.
  const int numbers[] = {kNuvoProgramOk,       kNuvoProgramOutOfWindow, kNuvoProgramMissingSection,
                         kNuvoProgramGeneric,  kNuvoProgramOperation,   kNuvoProgramProcedure,
                         kNuvoProgramKernelProp, kNuvoProgramTdProp,    kNuvoProgramTdChain,
                         kNuvoProgramBar,      kNuvoProgramTaskId,      kNuvoProgramEne,
                         kNuvoProgramNoMemory, kNuvoProgramCall,        kNuvoProgramNotSet};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(numbers[i], i);
}

}  // namespace
