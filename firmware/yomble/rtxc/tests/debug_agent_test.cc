/*
 * Checks a debug agent by handing it binary command records and reading back the status, the reply
 * fields and the printed text. One buffer is both request and reply: command id at +4, status at
 * +6, verbose flag at +8, and the command's own fields from +12. The fixture builds a small object
 * tree, and its Run passes a record straight to the agent without a task. Objects travel as 32-bit
 * handles. Printed text lands in a shared capture buffer, so a test clears it just before the run
 * it inspects. The performance tests install a simulated bus around their runs.
 */
#include "yomble/rtxc/debug_agent.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/camera_board.h"
#include "capture.h"
#include "soc/bus.h"
#include "yomble/rtxc/fsm.h"

namespace {

// A command record as the host lays it out.
struct Record {
  // The spare word rounds odd sizes up and leaves room for fields just past the stated end: size
  // 43 allocates 11 words, 44 bytes, so a test can still write the word at 40. The size must be at
  // least 4, or the id and status written here would not fit.
  explicit Record(uint16_t id, uint32_t size = 256) : words(size / 4 + 1, 0), size(size) {
    std::memcpy(Bytes() + 4, &id, 2);
    uint16_t const unset = 0xEEEE;  // the agent must overwrite the status
    std::memcpy(Bytes() + 6, &unset, 2);
  }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  void Put(uint32_t offset, uint32_t value) { std::memcpy(Bytes() + offset, &value, 4); }
  void Put64(uint32_t offset, uint64_t value) { std::memcpy(Bytes() + offset, &value, 8); }
  // Copies the terminating NUL too and checks no bounds, so the text must fit its field.
  void PutText(uint32_t offset, char const* text) { std::strcpy(reinterpret_cast<char*>(Bytes() + offset), text); }
  uint32_t Get(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, Bytes() + offset, 4);
    return v;
  }
  // Reads up to the first NUL. The buffer starts zeroed, so an area the agent never wrote reads as
  // an empty string.
  std::string Text(uint32_t offset) { return reinterpret_cast<char const*>(Bytes() + offset); }
  uint16_t Status() {
    uint16_t s;
    std::memcpy(&s, Bytes() + 6, 2);
    return s;
  }
  std::vector<uint32_t> words;
  // The length told to the agent, kept apart from the allocation so that a record can claim less
  // than its buffer holds.
  uint32_t size;
};

// Keeps the low 32 bits of the address, the width of a handle field in the record.
uint32_t Handle(void const* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Stores the sum of the four arguments for the test to inspect, and returns a fixed value that the
// verbose line must show as 1234.
class Special : public CObject {
 public:
  using CObject::CObject;
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override {
    sum = a + b + c + d;
    return 0x1234;
  }
  unsigned long long sum = 0;
};

class YombleDebugAgent : public ::testing::Test {
 protected:
  // Builds ROOT > camera > isp > stats, with sensor as a second child of ROOT. The creation order
  // matters: sensor comes after camera, so it is ROOT's child 0. The agent must not count as a
  // child, since ROOT is expected to have two.
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    root_ = CRoot::Instance();
    top_ = new CObject("camera", root_);
    child_ = new Special("isp", top_);
    grandchild_ = new CObject("stats", child_);
    newest_ = new CObject("sensor", root_);
    agent_ = new CDebugAgent("DEBUG AGENT", nullptr, 35, nullptr, 0);
  }
  // The agent goes first, while the objects it works on still exist.
  void TearDown() override {
    delete agent_;
    delete root_;
  }
  // Returns the status found at +6 after processing, and also checks that the caller's argument
  // comes back untouched. Records too short for a status still have those bytes allocated, so
  // reading them is valid.
  uint16_t Run(Record& r) {
    uint32_t argument = 7;
    agent_->Process(r.Bytes(), r.size, &argument);
    EXPECT_EQ(argument, 7u);
    return r.Status();
  }

  CObject* root_;
  CObject* top_;
  Special* child_;
  CObject* grandchild_;
  CObject* newest_;
  CDebugAgent* agent_;
};

TEST_F(YombleDebugAgent, RootAndChildByIndex) {
  // The reply holds the handle at 12, the name at 16 and the number of children at 52.
  Record root(0x04);
  ASSERT_EQ(Run(root), 0);
  EXPECT_EQ(root.Get(12), Handle(root_));
  EXPECT_EQ(root.Text(16), "ROOT");
  EXPECT_EQ(root.Get(52), 2u);

  Record child(0x07);
  child.Put(12, root.Get(12));
  // Index 0 is sensor, the last child created; camera would be index 1.
  child.Put(16, 0);
  ASSERT_EQ(Run(child), 0);
  EXPECT_EQ(child.Get(20), Handle(newest_)) << "children are newest first";
  EXPECT_EQ(child.Text(24), "sensor");

  Record beyond(0x07);
  beyond.Put(12, Handle(top_));
  // camera has one child, so index 5 finds nothing: status 0 with a zero handle. The state-machine
  // lookup by index differs and answers 1 when out of range.
  beyond.Put(16, 5);
  EXPECT_EQ(Run(beyond), 0) << "an index out of range is not an error";
  EXPECT_EQ(beyond.Get(20), 0u);
}

TEST_F(YombleDebugAgent, ObjectByName) {
  struct Case {
    char const* name;
    uint16_t status;
    uint32_t handle;
  };
  // Fills the 32-byte name field at 12 to 43 with no room for a NUL, which the agent must refuse;
  // 31 characters is the longest name.
  std::string const longName(32, 'a');
  for (Case c : {Case{"isp", 0, Handle(child_)}, Case{"nothing", 1, 0}, Case{longName.c_str(), 1, 0}}) {
    Record r(0x05);
    // Copies the NUL with a short name but stops at 32 bytes for a long one, so the reply handle
    // at 44 is never touched.
    std::memcpy(r.Bytes() + 12, c.name, std::strlen(c.name) < 32 ? std::strlen(c.name) + 1 : 32);
    EXPECT_EQ(Run(r), c.status) << c.name;
    EXPECT_EQ(r.Get(44), c.handle) << c.name;
  }
}

TEST_F(YombleDebugAgent, DebugLevels) {
  Record set(0x0C);
  set.Put(12, Handle(child_));
  // 1000 is above the highest level and must be stored as 255. The reply then replaces this field
  // with the level held before.
  set.Put(16, 1000);
  int const before = child_->DbgLevelGet();
  ASSERT_EQ(Run(set), 0);
  EXPECT_EQ(child_->DbgLevelGet(), 255);
  EXPECT_EQ(set.Get(16), static_cast<uint32_t>(before));

  Record get(0x0B);
  get.Put(12, Handle(child_));
  ASSERT_EQ(Run(get), 0);
  EXPECT_EQ(get.Get(16), 255u);

  Record recursive(0x0D);
  // A zero handle stands for ROOT here, while the children count, 0x06, refuses it. Checking
  // stats, three levels down, shows that the level reaches the whole depth.
  recursive.Put(12, 0);  // ROOT
  recursive.Put(16, 3);
  ASSERT_EQ(Run(recursive), 0);
  EXPECT_EQ(grandchild_->DbgLevelGet(), 3);
}

// The state-machine commands against the record offsets a host tool reads:
// total at +12; by index the handle at +16 and the name at +20; by name the
// handle at +44; levels at +16 (the previous one on a set).
TEST_F(YombleDebugAgent, StateMachinesByIndexNameAndLevel) {
  static const sCFSMElem kTable[] = {FSMBegin("Shutter"), FSMState(0, "Closed", nullptr, nullptr), FSMEnd()};
  // Creates a registry only if none exists yet and remembers it, so the delete at the end removes
  // just what this test made; deleting null does nothing.
  CFSM* registry = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
  ASSERT_NE(CFSM::instance, nullptr);
  // The last argument, 10, is the machine's initial debug level, which the level commands below
  // must report.
  void* fsm = CFSM::instance->Create(kTable, "shutterFSM", nullptr, 0, 2, 0, 10);
  ASSERT_NE(fsm, nullptr);

  Record total(0x0E);
  ASSERT_EQ(Run(total), 0);
  EXPECT_EQ(total.Get(12), 1u);

  Record byIndex(0x0F);
  byIndex.Put(12, 0);
  ASSERT_EQ(Run(byIndex), 0);
  EXPECT_EQ(byIndex.Get(16), Handle(fsm));
  EXPECT_EQ(byIndex.Text(20), "shutterFSM");

  Record byName(0x10);
  // The lookup uses the name in the table, "Shutter", while the lookup by index returns the name
  // given at creation, "shutterFSM".
  byName.PutText(12, "Shutter");
  ASSERT_EQ(Run(byName), 0);
  EXPECT_EQ(byName.Get(44), Handle(fsm));

  Record get(0x11);
  get.Put(12, Handle(fsm));
  ASSERT_EQ(Run(get), 0);
  EXPECT_EQ(get.Get(16), 10u);

  Record set(0x12);
  set.Put(12, Handle(fsm));
  set.Put(16, 1000);
  ASSERT_EQ(Run(set), 0);
  EXPECT_EQ(set.Get(16), 10u);
  EXPECT_EQ(CFSM::DebugLevelGet(fsm), 255);

  Record notAMachine(0x13);
  // A live object that is not a state machine must be refused.
  notAMachine.Put(12, Handle(child_));
  EXPECT_EQ(Run(notAMachine), 1);

  // The machine is deleted through the registry, so it has to go first. Leaving it behind would
  // also upset the verbose test that expects a total of 0.
  CFSM::instance->Delete(fsm);
  delete registry;
}

TEST_F(YombleDebugAgent, ObjectListIndentsEachLevel) {
  // The start object is at 12, the room for text at 16 and the text itself from 20, so 20 + 2000
  // bytes must fit in the record. Depth counts from the start object: camera has no bar, isp one
  // and stats two.
  Record r(0x08, 2048);
  r.Put(12, Handle(top_));
  r.Put(16, 2000);
  ASSERT_EQ(Run(r), 0);
  std::string const text = r.Text(20);
  EXPECT_NE(text.find("  [000] + "), std::string::npos) << text;
  EXPECT_NE(text.find("  [001] |+ "), std::string::npos) << text;
  EXPECT_NE(text.find("  [002] ||+ "), std::string::npos) << text;
  EXPECT_NE(text.find(" - stats\n"), std::string::npos) << text;
}

// The indentation stops growing at nine bars (depth 9 and beyond).
TEST_F(YombleDebugAgent, ObjectListIndentsAtMostNineBars) {
  CObject* parent = grandchild_;  // depth 2 below "camera"
  // Hangs a chain below stats so that levelN sits at depth N, reaching one level past the limit.
  for (int depth = 3; depth <= 10; ++depth) parent = new CObject(("level" + std::to_string(depth)).c_str(), parent);
  Record r(0x08, 2048);
  r.Put(12, Handle(top_));
  r.Put(16, 2000);
  ASSERT_EQ(Run(r), 0);
  std::string const text = r.Text(20);
  std::string const nine(9, '|');
  EXPECT_NE(text.find("  [008] " + std::string(8, '|') + "+ "), std::string::npos) << text;
  // The number in brackets keeps counting although the bars stop: depths 9 and 10 both show nine.
  EXPECT_NE(text.find("  [009] " + nine + "+ "), std::string::npos) << text;
  EXPECT_NE(text.find("  [010] " + nine + "+ "), std::string::npos) << text;
  EXPECT_NE(text.find(" - level10\n"), std::string::npos) << text;
}

TEST_F(YombleDebugAgent, TextAreaIsCutAndTerminated) {
  Record r(0x09);
  r.Put(12, Handle(child_));
  // The room includes the NUL, so 16 bytes return 15 characters.
  r.Put(16, 16);
  ASSERT_EQ(Run(r), 0);
  EXPECT_EQ(r.Text(20).size(), 15u);

  Record whole(0x09, 1024);
  whole.Put(12, Handle(child_));
  whole.Put(16, 1000);
  ASSERT_EQ(Run(whole), 0);
  EXPECT_NE(whole.Text(20).find("isp"), std::string::npos) << whole.Text(20);
}

TEST_F(YombleDebugAgent, SpecialFnOnALiveObject) {
  Record r(0x1C);
  r.Put(12, Handle(child_));
  // The four 64-bit arguments lie at 16, 24, 32 and 40. The sum 1 + 2 + 3 + 4 = 10 shows that each
  // arrived, though not in which order.
  r.Put64(16, 1);
  r.Put64(24, 2);
  r.Put64(32, 3);
  r.Put64(40, 4);
  ASSERT_EQ(Run(r), 0);
  EXPECT_EQ(child_->sum, 10u);
}

TEST_F(YombleDebugAgent, UnknownCommandIsAnsweredUnchanged) {
  Record r(0x40);
  r.Put(12, 0xCAFE);
  // Status 2 marks an unknown command, as opposed to 1 for a known command that was refused.
  EXPECT_EQ(Run(r), 2);
  EXPECT_EQ(r.Get(12), 0xCAFEu);
}

// The attribute makes the compiler check arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string Format(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(char const* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Widens a handle with zeros so that %p prints the same text as the agent's line.
void* AsPointer(uint32_t handle) { return reinterpret_cast<void*>(uintptr_t{handle}); }

// With verbose set each command prints its line; without, nothing. Only
// the state-machine log command calls a bad handle an FSM handle.
TEST_F(YombleDebugAgent, VerboseLinesNameTheCommand) {
  struct Case {
    uint16_t id;
    uint32_t field12, field16;
    char const* name;  // for 0x05, written at 12
    std::string line;
  };
  uint32_t const stranger = 0x12345678;
  std::string const longName(32, 'n');
  // Built at run time because the expected lines contain the addresses of this test's objects.
  // Command numbers are printed in hex, so 0x0F appears as "CMD = f". No state machine exists
  // here, hence the total of 0.
  Case const cases[] = {
      {0x04, 0, 0, nullptr, Format("DEBUG AGENT: ROOT GET - Root handle : %p\n", static_cast<void*>(root_))},
      {0x05, 0, 0, "isp", Format("DEBUG AGENT: OBJECT BY NAME - handle : %p, name isp\n", static_cast<void*>(child_))},
      {0x05, 0, 0, "nothing", "DEBUG AGENT: CMD = 5 - No object with such name : nothing\n"},
      {0x05, 0, 0, longName.c_str(), "DEBUG AGENT: CMD = 5 - String name too long [> 31]\n"},
      {0x06, Handle(top_), 0, nullptr,
       Format("DEBUG AGENT: CHILDREN TOT - handle : %p [camera], children 1\n", static_cast<void*>(top_))},
      {0x06, stranger, 0, nullptr, Format("DEBUG AGENT: CMD = 6 - Wrong component handle : %p\n", AsPointer(stranger))},
      {0x07, Handle(top_), 0, nullptr,
       Format("DEBUG AGENT: CHILD BY INDEX - handle : %p [camera], child[000] %p [isp]\n", static_cast<void*>(top_),
              static_cast<void*>(child_))},
      {0x07, Handle(top_), 4, nullptr,
       Format("DEBUG AGENT:  CMD = 7 - handle : %p [camera] - Wrong child index: 4 > 1\n", static_cast<void*>(top_))},
      {0x0B, Handle(child_), 0, nullptr,
       Format("DEBUG AGENT: GET DEBUG LEVEL - object: %p - level = 20\n", static_cast<void*>(child_))},
      {0x0C, Handle(child_), 300, nullptr,
       Format("DEBUG AGENT: SET DEBUG LEVEL - object: %p - level = 255 [before = 20]\n", static_cast<void*>(child_))},
      {0x0D, 0, 30, nullptr,
       Format("DEBUG AGENT: SET RECURSIVE DEBUG LEVEL - root: %p - level = 30\n", static_cast<void*>(root_))},
      {0x0E, 0, 0, nullptr, "FSM TOT = 0\n"},
      {0x0F, 3, 0, nullptr, "DEBUG AGENT:  CMD = f - Wrong FSM index: 3 > 0\n"},
      {0x11, stranger, 0, nullptr, Format("DEBUG AGENT: CMD = 11 - Wrong component handle : %p\n", AsPointer(stranger))},
      {0x12, stranger, 0, nullptr, Format("DEBUG AGENT: CMD = 12 - Wrong component handle : %p\n", AsPointer(stranger))},
      {0x13, stranger, 0, nullptr, Format("DEBUG AGENT: CMD = 13 - Wrong FSM handle : %p\n", AsPointer(stranger))},
      {0x1C, Handle(child_), 0, nullptr,
       Format("DEBUG AGENT: SPECIAL FN - object: %p - return = 1234 \n", static_cast<void*>(child_))},
  };
  for (Case const& c : cases) {
    for (uint32_t verbose : {0u, 1u}) {
      Record r(c.id);
      r.Put(8, verbose);
      r.Put(12, c.field12);
      r.Put(16, c.field16);
      // Must follow the write of field12, which shares offset 12 and would otherwise overwrite the
      // name.
      if (c.name != nullptr) std::memcpy(r.Bytes() + 12, c.name, std::strlen(c.name) < 32 ? std::strlen(c.name) + 1 : 32);
      // Restores the level before each run, because 0x0C and 0x0D change it. Without this the
      // quiet run of 0x0C would leave 255, and the verbose run would print "before = 255" instead
      // of 20.
      child_->DbgLevelSet(20);
      yomble::testing::Clear();
      // The status is ignored on purpose, since several cases are refusals whose message is what
      // counts.
      Run(r);
      std::string const printed = yomble::testing::Snapshot();
      if (verbose) {
        EXPECT_NE(printed.find(c.line), std::string::npos) << "command 0x" << std::hex << c.id << "\n" << printed;
      } else {
        EXPECT_EQ(printed, "") << "command 0x" << std::hex << c.id;
      }
    }
  }
}

// The state-machine commands' verbose lines: the count, a machine by index
// and by name, its level read and set.
TEST_F(YombleDebugAgent, StateMachineVerboseLines) {
  static const sCFSMElem kTable[] = {FSMBegin("Shutter"), FSMState(0, "Closed", nullptr, nullptr), FSMEnd()};
  CFSM* registry = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
  ASSERT_NE(CFSM::instance, nullptr);
  void* fsm = CFSM::instance->Create(kTable, "shutterFSM", nullptr, 0, 2, 0, 10);
  ASSERT_NE(fsm, nullptr);
  struct Case {
    uint16_t id;
    uint32_t field12, field16;
    char const* name;  // written at 12
    std::string line;
  } const cases[] = {
      {0x0E, 0, 0, nullptr, "FSM TOT = 1\n"},
      {0x0F, 0, 0, nullptr, Format("DEBUG AGENT: FSM BY INDEX - FSM[000] %p [shutterFSM]\n", fsm)},
      {0x10, 0, 0, "Shutter", Format("DEBUG AGENT: FSM BY NAME - handle : %p, name Shutter\n", fsm)},
      {0x10, 0, 0, "Door", "DEBUG AGENT: CMD = 10 - No object with such name : Door\n"},
      {0x11, Handle(fsm), 0, nullptr,
       Format("DEBUG AGENT: GET FSM DEBUG LEVEL - handle: %p [shutterFSM] - level = 10\n", fsm)},
      {0x12, Handle(fsm), 300, nullptr,
       Format("DEBUG AGENT: SET DEBUG LEVEL - FSM: %p [shutterFSM] - level = 255 [before = 10]\n", fsm)},
  };
  for (Case const& c : cases) {
    // The set command leaves 255 behind, so the level returns to 10 before each case to match the
    // expected lines.
    CFSM::DebugLevelSet(fsm, 10);
    Record r(c.id);
    r.Put(8, 1);
    r.Put(12, c.field12);
    r.Put(16, c.field16);
    // Written after field12, whose place it takes.
    if (c.name != nullptr) r.PutText(12, c.name);
    yomble::testing::Clear();
    Run(r);
    EXPECT_NE(yomble::testing::Snapshot().find(c.line), std::string::npos)
        << "command 0x" << std::hex << c.id << "\n" << yomble::testing::Snapshot();
  }
  CFSM::instance->Delete(fsm);
  delete registry;
}

// Everything in the record is the host's.
TEST_F(YombleDebugAgent, MalformedRecordsAreRefused) {
  struct Case {
    uint16_t id;
    uint32_t size;
    uint32_t field12, field16;
  };
  // The fixture's own address: real memory, but not an object in the tree.
  uint32_t const stranger = Handle(this);
  // Mixes bad handles, missing names and sizes that cut off a needed field. Command 0x04 with 52
  // bytes ends just before its child count at 52; 0x09 with room for 237 characters would end at
  // 20 + 237 = 257, one byte past the record.
  for (Case c : {
           Case{0x06, 256, stranger, 0}, Case{0x06, 256, 0, 0}, Case{0x09, 256, 0, 0}, Case{0x0B, 256, 0xDEAD0000, 0},
           Case{0x1C, 256, stranger, 0}, Case{0x07, 256, 1, 0}, Case{0x07, 60, Handle(nullptr), 0},
           Case{0x04, 52, 0, 0}, Case{0x18, 40, 0, 0}, Case{0x05, 40, 0, 0}, Case{0x00, 15, 0, 0},
           Case{0x00, 256, 241, 0}, Case{0x00, 256, 0xFFFFFFFF, 0}, Case{0x09, 256, Handle(nullptr), 237},
           Case{0x0F, 256, 0, 0}, Case{0x11, 256, stranger, 0}, Case{0x10, 256, 0, 0}, Case{0x0C, 12, 0, 0},
       }) {
    Record r(c.id, c.size);
    r.Put(12, c.field12);
    // The shortest records allocate only 16 bytes, so writing at 16 would overrun them. The write
    // at 12 above still fits, thanks to the spare word.
    if (c.size >= 20) r.Put(16, c.field16);
    // Gives the oversized text request a valid object, so that only its length can cause the
    // refusal. The other 0x09 case keeps its zero handle.
    if (c.id == 0x09 && c.field16 != 0) r.Put(12, Handle(child_));
    EXPECT_EQ(Run(r), 1) << CDebugAgent::CommandName(c.id) << " size " << c.size;
  }
  // Eight bytes end exactly after the status, so the agent can still report the refusal.
  Record tiny(0x04, 8);
  EXPECT_EQ(Run(tiny), 1);
  Record header(0x04, 6);
  EXPECT_EQ(Run(header), 0xEEEE) << "no room for a status: left alone";
}

TEST_F(YombleDebugAgent, PerformanceCounters) {
  soc::Bus bus;
  board::CameraBoard board;
  board.Attach(bus);
  // The performance commands reach their registers through the installed bus. It is uninstalled at
  // the end because bus and board are locals that die with the test.
  soc::Bus::Install(&bus);
  Record start(0x17);
  start.Put(12, 0x11);
  start.Put(16, 0);
  ASSERT_EQ(Run(start), 0);
  Record stop(0x18);
  ASSERT_EQ(Run(stop), 0);
  // The number of programmable counters, not the number started.
  EXPECT_EQ(stop.Get(12), 8u);
  soc::Bus::Install(nullptr);
}

// Selector i programs and starts the core's programmable counter i + 2
// (counters 2-9); the stop reads them back at 24 + 4 i, the cycles at 16
// and the overflow flags at 20, and turns the unit off.
TEST_F(YombleDebugAgent, PerformanceMonitorStartAndStop) {
  soc::Bus bus;
  board::CameraBoard board;
  board.Attach(bus);
  soc::Bus::Install(&bus);
  // Counter n is at 0x100 + 8 n. Counter 5 gets no selector below, so this shows that a start also
  // clears counters it does not run.
  board.pmu.Poke<uint32_t>(0x100 + 8 * 5, 77);  // reset by the start
  Record start(0x17);
  start.Put(8, 1);
  // Selector i is at 12 + 4 i: offset 20 is i = 2, counter 4, and offset 40 is i = 7, counter 9.
  start.Put(12, 0x11);  // counter 2
  start.Put(20, 0x02);  // counter 4
  start.Put(40, 0x30);  // counter 9
  yomble::testing::Clear();
  ASSERT_EQ(Run(start), 0);
  EXPECT_NE(yomble::testing::Snapshot().find("  START CPU PERFORMANCE MONITOR\n\n"), std::string::npos)
      << yomble::testing::Snapshot();
  EXPECT_EQ(board.pmu.Peek<uint64_t>(0x008) & 0xFF, 0xFFu);
  // Selectors are packed one byte each, four to a register. Counters 2 and 4 take bytes 0 and 2 of
  // the first, and counter 9 takes byte 3 of the second.
  EXPECT_EQ(board.pmu.Peek<uint32_t>(0x050), 0x11u | 0x02u << 16);
  EXPECT_EQ(board.pmu.Peek<uint32_t>(0x060), 0x30u << 24);
  // Each running counter has two bits: 8 + n and 16 + n for n below 8, and 32 places higher,
  // counting from n - 8, above that. Cycle counter 0 gives 8 and 16, counter 2 gives 10 and 18,
  // counter 4 gives 12 and 20, and counter 9 gives 41 and 49.
  uint64_t const run = (1ull << 8) | (1ull << 16) | (1ull << 10) | (1ull << 18) | (1ull << 12) | (1ull << 20) |
                       (1ull << 41) | (1ull << 49);
  EXPECT_EQ(board.pmu.Peek<uint64_t>(0x018), run);
  EXPECT_EQ(board.pmu.Peek<uint32_t>(0x100 + 8 * 5), 0u);

  // Plants the results of a run: 1234 cycles in counter 0, then 100 n in each counter n, so that a
  // value read from the wrong counter would show.
  board.pmu.Poke<uint32_t>(0x100, 1234);
  for (unsigned n = 2; n <= 9; ++n) board.pmu.Poke<uint32_t>(0x100 + 8 * n, 100 * n);
  // Bit 31 flags the cycle counter, and a low bit i flags selector i rather than counter i: bit 2
  // marks the line "Counter 02", which is counter 4 with the value 400.
  board.pmu.Poke<uint32_t>(0x0D0, (1u << 31) | (1u << 2));
  Record stop(0x18);
  stop.Put(8, 1);
  yomble::testing::Clear();
  ASSERT_EQ(Run(stop), 0);
  EXPECT_EQ(stop.Get(12), 8u);
  EXPECT_EQ(stop.Get(16), 1234u);
  EXPECT_EQ(stop.Get(20), (1u << 31) | (1u << 2));
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(stop.Get(24 + 4 * i), 100 * (i + 2)) << i;
  EXPECT_EQ(board.pmu.Peek<uint64_t>(0x018), 0u);
  EXPECT_EQ(board.pmu.Peek<uint64_t>(0x008) & 0xFF, 0u);
  std::string const printed = yomble::testing::Snapshot();
  // The stop record carries no selectors, so the event names must come from the earlier start. A
  // printed counter number is the selector index: "Counter 07" is counter 9.
  for (char const* line : {"DEBUG AGENT", "  STOP CPU PERFORMANCE MONITOR\n\n",
                           "    Cycles        =         1234 [* 64] OVERFLOWED\n",
                           "    Counter 00 =          200 [Cycle] \n",
                           "    Counter 02 =          400 [Level 1 instruction TLB refill] OVERFLOWED\n",
                           "    Counter 07 =          900 [Attributable Level 2 instruction TLB access] \n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  }
  // Bit 30 must not be taken for the cycle overflow in bit 31. This second stop also finds the
  // unit already off, and still succeeds and reads the old 1234.
  board.pmu.Poke<uint32_t>(0x0D0, 1u << 30);
  Record quiet(0x18);
  quiet.Put(8, 1);
  yomble::testing::Clear();
  ASSERT_EQ(Run(quiet), 0);
  EXPECT_NE(yomble::testing::Snapshot().find("    Cycles        =         1234 [* 64] \n"), std::string::npos)
      << yomble::testing::Snapshot();
  soc::Bus::Install(nullptr);
}

// A start reads only the selectors its record holds: one whose word runs
// past the record's end starts nothing.
TEST_F(YombleDebugAgent, PerformanceMonitorReadsOnlyTheSelectorsInItsRecord) {
  soc::Bus bus;
  board::CameraBoard board;
  board.Attach(bus);
  soc::Bus::Install(&bus);
  struct Case {
    uint32_t size;
    // The last selector occupies bytes 40 to 43: size 44 holds it whole, 43 lacks its final byte
    // and 40 has none of it. The start succeeds in each case.
    bool lastStarted;
  } const cases[] = {{44, true}, {43, false}, {40, false}};
  for (Case c : cases) {
    // The board is shared by the three sizes, so the bits set by the first case must be cleared or
    // the later ones would appear started.
    board.pmu.Poke<uint64_t>(0x018, 0);
    board.pmu.Poke<uint32_t>(0x060, 0);
    Record start(0x17, c.size);
    start.Put(40, 0x30);  // the selector of the last counter (9)
    ASSERT_EQ(Run(start), 0) << c.size;
    EXPECT_EQ(board.pmu.Peek<uint32_t>(0x060) >> 24, c.lastStarted ? 0x30u : 0u) << c.size;
    EXPECT_EQ((board.pmu.Peek<uint64_t>(0x018) >> 41) & 1, c.lastStarted ? 1u : 0u) << c.size;
  }
  soc::Bus::Install(nullptr);
}

// The unit-test status: completed flag at 12, passes 16, fails 20, time 24
// (an image that runs no unit tests: all zero).
TEST_F(YombleDebugAgent, UnitTestStatus) {
  Record r(0x1A);
  r.Put(8, 1);
  // Fills the reply fields with ones, so that the zeros below must have been written by the agent.
  for (uint32_t at : {12u, 16u, 20u, 24u}) r.Put(at, 0xFFFFFFFF);
  yomble::testing::Clear();
  ASSERT_EQ(Run(r), 0);
  for (uint32_t at : {12u, 16u, 20u, 24u}) EXPECT_EQ(r.Get(at), 0u) << at;
  std::string const printed = yomble::testing::Snapshot();
  EXPECT_NE(printed.find("Unit Test Status:\n Complete: NO\n Passes:    0\n Fails:     0\n Time Elapsed (ms): 0\n"),
            std::string::npos)
      << printed;
}

// The fuzzer's seeds carry every command to its handler: each is carried
// out (status 0), except those that need a state machine or the
// environment (neither exists here) and the unknown command. Handle fields of 0x4F424A00 + n name the n-th object, as in the
// fuzzer.
TEST_F(YombleDebugAgent, FuzzSeedsReachEveryCommand) {
  // The order is the handle numbering: 0x4F424A02 names entry 2, isp.
  CObject* objects[] = {root_, top_, child_, grandchild_};
  int seeds = 0;
  for (unsigned id = 0; id <= 0x40; ++id) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/cmd_%02x", NB_DEBUG_SEEDS, id);
    FILE* f = std::fopen(path, "rb");
    // Numbers without a seed file are skipped, and the count at the end catches a missing file or
    // a wrong directory.
    if (f == nullptr) continue;
    ++seeds;
    Record r(0, 256);
    // The file's bytes replace the constructor's id and status, and the size shrinks to what was
    // read, so the agent sees a record as long as the seed.
    r.size = static_cast<uint32_t>(std::fread(r.Bytes(), 1, 256, f));
    std::fclose(f);
    // Masking the low two bits recognizes the four placeholder handles; the same two bits then
    // pick the object.
    if ((r.Get(12) & ~3u) == 0x4F424A00) r.Put(12, Handle(objects[r.Get(12) & 3]));
    // 0x0E is not among the refusals, because a total of zero machines is a valid answer.
    uint16_t const expected = id == 0x40 ? 2 : ((id >= 0x0F && id <= 0x13) || id == 0x1B) ? 1 : 0;
    char const* name = CDebugAgent::CommandName(static_cast<uint16_t>(id));
    EXPECT_EQ(name == nullptr, id == 0x40) << "command 0x" << std::hex << id;
    // Only the performance start and stop get a simulated board, a fresh one for each run.
    if (id == 0x17 || id == 0x18) {
      soc::Bus bus;
      board::CameraBoard board;
      board.Attach(bus);
      soc::Bus::Install(&bus);
      EXPECT_EQ(Run(r), expected) << "command 0x" << std::hex << id << " " << (name ? name : "custom");
      soc::Bus::Install(nullptr);
    } else {
      EXPECT_EQ(Run(r), expected) << "command 0x" << std::hex << id << " " << (name ? name : "custom");
    }
  }
  EXPECT_EQ(seeds, 30);
}

}  // namespace
