// P1 loaded by the program layer and pushed to the task-manager model: the
// list runs to its end with the events its patched headers enable.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "arena_window.h"
#include "durlo/nuvo_program.h"
#include "durlo_testing.h"
#include "host/neural/program_fixture.h"
#include "soc_neural/task_manager.h"

namespace {

using soc::neural::TaskManager;
constexpr uint32_t kBase = 0x02000000;

uint32_t Read(TaskManager& tm, uint64_t offset) {
  soc::Access a;
  a.offset = offset;
  a.size = 4;
  tm.BusRead(a);
  return static_cast<uint32_t>(a.Value());
}
void Write(TaskManager& tm, uint64_t offset, uint32_t value) {
  soc::Access a;
  a.offset = offset;
  a.size = 4;
  a.SetValue(value);
  tm.BusWrite(a);
}

class TaskManagerModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    durlo::testing::ArenaWindow window(p1.block, p1.base);
    NuvoProgramSnapshot snap;
    ASSERT_EQ(snap.Take(p1.load, window), kNuvoProgramOk);
    CNuvoProgramWendo prog;
    ASSERT_EQ(prog.SetProgram(snap, window, true), kNuvoProgramOk);
    prog.UnSetProgram();  // the patched TDs stay in shared memory
    tm.SetMemory([this](uint64_t address, uint64_t size) -> uint8_t const* {
      if (address < p1.base || address + size > p1.base + p1.block.size()) return nullptr;
      return p1.block.data() + (address - p1.base);
    });
    tm.SetLine([this](unsigned line) { lines.push_back(line); });
  }

  // The firmware's push of a list into slot 0 of a queue.
  void PushSlot0(unsigned queue, uint32_t nid, uint32_t address, uint32_t count, uint32_t firstWords,
                bool validSlot = true) {
    const uint64_t q = TaskManager::Queue(queue);
    Write(tm, q + TaskManager::kSlot0Bar, p1.load.tdSection.buffer);
    Write(tm, q + TaskManager::kSlot0Nid, (validSlot ? 1 : 0) | nid << 8);
    Write(tm, q + TaskManager::kH2, (firstWords - 1) << 24);
    Write(tm, q + TaskManager::kH2 + 4, address);
    Write(tm, TaskManager::kTDListAddr, address);
    Write(tm, TaskManager::kTDListInfo, count | (firstWords - 1) << 16);
    Write(tm, TaskManager::kTDListPush, 5 | queue << 8);
  }

  durlo::testing::World world;
  host::neural::ProgramImage p1 = host::neural::LayOut(host::neural::ProgramFixture::P1(), kBase);
  TaskManager tm;
  std::vector<unsigned> lines;
};

TEST_F(TaskManagerModelTest, PushedP1RunsWithItsEvents) {
  PushSlot0(5, 7, p1.load.tdSection.buffer, 2, 16);
  EXPECT_EQ(tm.ListsRun(), 1u);
  EXPECT_EQ(lines, (std::vector<unsigned>{4, 6}));
  // Completion: the last TD fetched, then the end of the list.
  ASSERT_EQ(Read(tm, TaskManager::kEventCount), 2u);
  EXPECT_EQ(Read(tm, TaskManager::kEventFifo), 0x01070001u);
  EXPECT_EQ(Read(tm, TaskManager::kEventFifo), 0x05070001u);
  EXPECT_EQ(Read(tm, TaskManager::kEventCount), 0u);
  // Six kinds per TD (0x1C68) with the slot's NID, in TD order; kind 6
  // carries the previous queue.
  ASSERT_EQ(Read(tm, TaskManager::kDbgEventCount), 12u);
  std::vector<uint32_t> words;
  uint64_t lastTs = 0;
  for (int i = 0; i < 12; ++i) {
    words.push_back(Read(tm, TaskManager::kDbgEventFifo0));
    const uint64_t ts = Read(tm, TaskManager::kDbgEventFifo1) | uint64_t{Read(tm, TaskManager::kDbgEventFifo2)} << 32;
    EXPECT_GT(ts, lastTs);
    lastTs = ts;
  }
  const std::vector<uint32_t> want = {0x03070000, 0x05070000, 0x06070000, 0x0A070000, 0x0B070000, 0x0C070000,
                                      0x03070001, 0x05070001, 0x06070001, 0x0A070001, 0x0B070001, 0x0C070001};
  EXPECT_EQ(words, want);
  // The TDs' register writes landed (the active-engine word).
  EXPECT_EQ(tm.Peek<uint32_t>(0x20), 1u << 19);
  EXPECT_EQ(tm.Peek<uint32_t>(TaskManager::kLastCommitted), 7u << 16 | 1);
  EXPECT_EQ(tm.Peek<uint32_t>(TaskManager::Queue(5) + TaskManager::kTqStatus), 0u);
  // The status bits clear once their FIFOs are empty.
  Write(tm, TaskManager::kEventIntStatus, 6);
  EXPECT_EQ(Read(tm, TaskManager::kEventIntStatus) & 6, 0u);
}

TEST_F(TaskManagerModelTest, ListsOutsideTheLimitsAreNotRun) {
  struct Case {
    char const* name;
    uint32_t address, count, firstWords;
    bool validSlot;
  } const cases[] = {
      {"not 256-aligned", p1.load.tdSection.buffer + 64, 1, 16, true},
      {"no TDs", p1.load.tdSection.buffer, 0, 16, true},
      {"count short of the last TD", p1.load.tdSection.buffer, 1, 16, true},
      {"count past the last TD", p1.load.tdSection.buffer, 3, 16, true},
      {"first TD outside memory", 0x7FFFFF00, 2, 16, true},
      {"first TD shorter than a header", p1.load.tdSection.buffer, 2, 4, true},
      {"slot NID not valid", p1.load.tdSection.buffer, 2, 16, false},
  };
  for (auto const& c : cases) {
    const unsigned before = tm.ListsRefused();
    PushSlot0(2, 9, c.address, c.count, c.firstWords, c.validSlot);
    EXPECT_EQ(tm.ListsRefused(), before + 1) << c.name;
    EXPECT_EQ(Read(tm, TaskManager::kEventCount), 0u) << c.name;
  }
  EXPECT_EQ(tm.ListsRun(), 0u);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
