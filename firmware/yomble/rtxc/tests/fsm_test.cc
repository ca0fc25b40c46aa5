#include "yomble/rtxc/fsm.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;
using yomble::testing::KernelHarness;

std::string gLog;
int gFail;  // which handler fails: 1 exit, 2 action, 3 entry
void* gMachine;

int Entry(void*, int n) {
  gLog += "entry " + std::to_string(n) + ";";
  return gFail == 3;
}
int Exit(void*, int n) {
  gLog += "exit " + std::to_string(n) + ";";
  return gFail == 1;
}
int Action(void*) {
  gLog += "action;";
  return gFail == 2;
}
void Done(void*, int status) { gLog += "done " + std::to_string(status) + ";"; }

// States 0, 1, 16, 18, 17 (not in order); events 1 (go on), 2 (self), 3 (back to 0).
const sCFSMElem kTable[] = {
    FSMBegin("Lens"),
    FSMState(0, "Off", Entry, Exit),
    FSMTransition(1, "on", 1, "On", Action),
    FSMState(1, "On", Entry, Exit),
    FSMTransition(2, "again", 1, "On", Action),
    FSMTransition(1, "on", 16, "Busy", Action),
    FSMTransition(3, "off", 0, "Off", Action),
    FSMTransition(4, "off2", 0, "Off", nullptr),
    FSMState(16, "Busy", nullptr, nullptr),
    FSMState(18, "Far", nullptr, nullptr),
    FSMState(17, "Near", nullptr, nullptr),
    FSMTransition(1, "on", 18, "Far", nullptr),
    FSMEnd(),
};

class YombleFSM : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    gFail = 0;
    yomble::testing::CaptureLogger();
    Clear();
  }
};

TEST_F(YombleFSM, TransitionsRunExitActionEntryAndReportEachFailure) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    registry.DbgLevelSet(20);
    void* f = registry.Create(kTable, nullptr, 0, 4, 0, 20);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(CFSM::NameGet(f), "Lens");
    EXPECT_EQ(CFSM::PostCallback(f, 1, Done), 0);
    EXPECT_EQ(gLog, "exit 0;action;entry 0;done 0;");
    EXPECT_EQ(CFSM::Get(f), 1);
    EXPECT_STREQ(CFSM::GetLabel(f), "On");
    gLog.clear();
    // Three self transitions, then one elsewhere.
    for (int i = 0; i < 3; ++i) CFSM::PostCallback(f, 2, Done);
    CFSM::PostCallback(f, 3, Done);
    EXPECT_EQ(gLog,
              "exit 1;action;entry 1;done 0;exit 2;action;entry 2;done 0;exit 3;action;entry 3;done 0;"
              "exit 0;action;entry 0;done 0;");
    struct {
      int fail;
      int status;
      char const* log;
      char const* report;
    } cases[] = {
        {1, 2, "exit 0;done 2;", "Lens: STATUS EXITING FAILED (1, on): [0, Off]->[1, On]"},
        {2, 3, "exit 0;action;done 3;", "Lens: ACTION FAILED (1, on): [0, Off]->[1, On]"},
        {3, 4, "exit 0;action;entry 0;done 4;", "Lens: STATUS ENTERING FAILED (1, on): [0, Off]->[1, On]"},
    };
    for (auto const& c : cases) {
      gLog.clear();
      Clear();
      gFail = c.fail;
      CFSM::PostCallback(f, 1, Done);
      EXPECT_EQ(gLog, c.log);
      EXPECT_EQ(CFSM::Get(f), 0);  // stays where it was
      EXPECT_NE(Captured().find(c.report), std::string::npos) << Captured();
      EXPECT_NE(Captured().find("ERR: "), std::string::npos);
    }
    gFail = 0;
    gLog.clear();
    CFSM::PostCallback(f, 7, Done);  // no such event from Off
    EXPECT_EQ(gLog, "done 1;");
    registry.Delete(f);
    EXPECT_EQ(registry.TotGet(), 0);
  });
}

// Transition failures are reported at the instance's own level: 10 and up.
TEST_F(YombleFSM, TransitionReportsFollowTheInstanceLevel) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    registry.DbgLevelSet(20);
    void* f = registry.Create(kTable, nullptr, 0, 4, 0, 20);
    ASSERT_NE(f, nullptr);
    struct {
      int level;
      bool reported;
    } cases[] = {{9, false}, {10, true}, {0, false}};
    for (auto const& c : cases) {
      CFSM::DebugLevelSet(f, c.level);
      Clear();
      gLog.clear();
      gFail = 1;
      CFSM::PostCallback(f, 1, Done);
      EXPECT_EQ(gLog, "exit 0;done 2;");
      EXPECT_EQ(Captured().find("Lens: STATUS EXITING FAILED") != std::string::npos, c.reported)
          << "level " << c.level << ": " << Captured();
    }
    registry.Delete(f);
  });
}

// Only the same event to the same destination is a duplicate; one event to
// two destinations is a valid table, and the event takes the first.
TEST_F(YombleFSM, OneEventToTwoDestinationsTakesTheFirst) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    registry.DbgLevelSet(20);
    const sCFSMElem table[] = {
        FSMBegin("Fork"),
        FSMState(0, "A", nullptr, nullptr),
        FSMTransition(1, "go", 2, "C", nullptr),
        FSMTransition(1, "go", 1, "B", nullptr),
        FSMState(1, "B", nullptr, nullptr),
        FSMState(2, "C", nullptr, nullptr),
        FSMEnd(),
    };
    Clear();
    void* f = registry.Create(table, nullptr, 0, 2, 0, 20);
    ASSERT_NE(f, nullptr) << Captured();
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(CFSM::PostCallback(f, 1, Done), 0);
    EXPECT_EQ(gLog, "done 0;");
    EXPECT_EQ(CFSM::Get(f), 2);
    registry.Delete(f);
  });
}

TEST_F(YombleFSM, EventsPostedWhileRunningQueueBehindTheCurrentOne) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    static int results[3];
    const sCFSMElem table[] = {
        FSMBegin(nullptr),
        FSMState(0, "A", nullptr, nullptr),
        FSMTransition(1, nullptr, 1, nullptr,
                      [](void*) {
                        for (int& r : results) r = CFSM::PostCallback(gMachine, 2, Done);
                        gLog += "action;";
                        return 0;
                      }),
        FSMState(1, "B", nullptr, nullptr),
        FSMTransition(2, nullptr, 0, nullptr, nullptr),
        FSMEnd(),
    };
    gMachine = registry.Create(table, "Small", nullptr, 0, 2, 0, 20);
    ASSERT_NE(gMachine, nullptr);
    EXPECT_EQ(CFSM::PostCallback(gMachine, 1, Done), 0);
    // The entry in progress still holds its slot: one more fits.
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(results[2], -1);
    EXPECT_EQ(gLog, "action;done 0;done 0;");
    EXPECT_EQ(CFSM::Get(gMachine), 0);
    registry.Delete(gMachine);
  });
}

TEST_F(YombleFSM, AnEventWithoutTransitionEndsTheRunOfSelfTransitions) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    void* f = registry.Create(kTable, nullptr, 1, 4, 0, 20);
    ASSERT_NE(f, nullptr);
    CFSM::PostCallback(f, 2, Done);
    CFSM::PostCallback(f, 2, Done);
    CFSM::PostCallback(f, 9, Done);  // no transition from On: the count starts again
    CFSM::PostCallback(f, 2, Done);
    EXPECT_EQ(gLog, "exit 1;action;entry 1;done 0;exit 2;action;entry 2;done 0;done 1;exit 1;action;entry 1;done 0;");
    // A failed self transition still counts.
    gLog.clear();
    gFail = 3;
    CFSM::PostCallback(f, 2, Done);
    gFail = 0;
    CFSM::PostCallback(f, 2, Done);
    EXPECT_EQ(gLog, "exit 2;action;entry 2;done 4;exit 3;action;entry 3;done 0;");
    registry.Delete(f);
  });
}

// The queue holds the smallest power of two not below the request (0 asks
// for 2); the entry in progress keeps its place, so an action can queue one
// event fewer than that.
TEST_F(YombleFSM, QueueSizeIsTheRequestRoundedUpToAPowerOfTwo) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    static int accepted;
    const sCFSMElem table[] = {
        FSMBegin("Q"),
        FSMState(0, "A", nullptr, nullptr),
        FSMTransition(1, nullptr, 1, nullptr,
                      [](void*) {
                        for (int i = 0; i < 40; ++i) accepted += CFSM::PostCallback(gMachine, 2, nullptr) == 0;
                        return 0;
                      }),
        FSMState(1, "B", nullptr, nullptr),
        FSMTransition(2, nullptr, 1, nullptr, nullptr),
        FSMEnd(),
    };
    struct {
      unsigned long request;
      int size;
    } cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {32, 32}};
    for (auto const& c : cases) {
      accepted = 0;
      gMachine = registry.Create(table, nullptr, 0, c.request, 0, 20);
      ASSERT_NE(gMachine, nullptr) << c.request;
      EXPECT_EQ(CFSM::PostCallback(gMachine, 1, nullptr), 0);
      EXPECT_EQ(accepted, c.size - 1) << "request " << c.request;
      EXPECT_EQ(CFSM::Get(gMachine), 1);
      registry.Delete(gMachine);
    }
  });
}

TEST_F(YombleFSM, SetTakesTheFirstTransitionToTheState) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    void* f = registry.Create(kTable, nullptr, 1, 1, 0, 20);
    EXPECT_EQ(CFSM::Set(f, 0), 0);  // "off" (with its action) comes before "off2"
    EXPECT_EQ(gLog, "exit 0;action;entry 0;");
    gLog.clear();
    EXPECT_EQ(CFSM::Set(f, 18), 1);  // not reachable from Off
    EXPECT_EQ(gLog, "");
    EXPECT_EQ(CFSM::Get(f), 0);
    registry.Delete(f);
  });
}

TEST_F(YombleFSM, CreateRefusesMalformedTablesAndUnknownInitialStates) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    registry.DbgLevelSet(10);
    const sCFSMElem dupState[] = {FSMBegin("T"), FSMState(1, "a", nullptr, nullptr), FSMState(1, "b", nullptr, nullptr),
                                  FSMEnd()};
    const sCFSMElem dupTransition[] = {FSMBegin("T"), FSMState(1, "a", nullptr, nullptr),
                                       FSMTransition(5, "e", 1, "a", nullptr), FSMTransition(5, "e", 1, "a", nullptr),
                                       FSMEnd()};
    const sCFSMElem badDestination[] = {FSMBegin("T"), FSMState(1, "a", nullptr, nullptr),
                                        FSMTransition(5, "e", 9, "nine", nullptr), FSMEnd()};
    const sCFSMElem badKind[] = {FSMBegin("T"), FSMTransition(5, "e", 1, "a", nullptr), FSMEnd()};
    const sCFSMElem noBegin[] = {FSMState(1, "a", nullptr, nullptr), FSMEnd()};
    struct {
      sCFSMElem const* table;
      int initial;
      char const* report;
    } cases[] = {
        {dupState, 1, "The  [1, a] is duplicated."},
        {dupTransition, 1, "The  [1, a] -> [1, a] transition is duplicated."},
        {badDestination, 1, "The transition's destination [1, a] -> [9, nine] is invalid."},
        {badKind, 1, "Invalid entry type [2]."},
        {kTable, 5, "The initial state [5] is invalid."},
        {noBegin, 1, nullptr},
        {nullptr, 1, nullptr},
    };
    for (auto const& c : cases) {
      Clear();
      EXPECT_EQ(registry.Create(c.table, "x", nullptr, c.initial, 1, 0, 20), nullptr) << (c.report ? c.report : "");
      if (c.report) {
        EXPECT_NE(Captured().find(c.report), std::string::npos) << Captured();
      }
    }
    EXPECT_EQ(registry.TotGet(), 0);
    // Below level 10 the registry reports nothing.
    registry.DbgLevelSet(0);
    Clear();
    EXPECT_EQ(registry.Create(dupState, "x", nullptr, 1, 1, 0, 20), nullptr);
    EXPECT_EQ(Captured(), "");
  });
}

// A table written as plain elements: kind 0 begins it, 1 is a state, 2 a
// transition and 3 ends it.
TEST_F(YombleFSM, TablesOfPlainElementsWorkByTheirKindValues) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    const sCFSMElem raw[] = {
        {0, 0, "Raw", 0, nullptr, nullptr, nullptr, nullptr},
        {1, 5, "Idle", 0, nullptr, Entry, Exit, nullptr},
        {2, 1, "go", 6, "Run", nullptr, nullptr, Action},
        {1, 6, "Run", 0, nullptr, Entry, nullptr, nullptr},
        {3, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    };
    void* f = registry.Create(raw, nullptr, 5, 2, 0, 20);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(CFSM::NameGet(f), "Raw");
    EXPECT_EQ(CFSM::PostCallback(f, 1, Done), 0);
    EXPECT_EQ(gLog, "exit 0;action;entry 0;done 0;");
    EXPECT_EQ(CFSM::Get(f), 6);
    registry.Delete(f);
  });
}

TEST_F(YombleFSM, NamesKeepAtMost31Characters) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    struct {
      char const* name;
      char const* kept;
    } cases[] = {
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890"},
        {"0123456789012345678901234567890", "0123456789012345678901234567890"},
        {nullptr, ""},
    };
    for (auto const& c : cases) {
      void* f = registry.Create(kTable, c.name, nullptr, 0, 2, 0, 20);
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(CFSM::NameGet(f), c.kept);
      registry.Delete(f);
    }
  });
}

TEST_F(YombleFSM, RegistryListsNewestFirstAndFindsByTableName) {
  KernelHarness h;
  h.Run([] {
    CFSM registry("FSMMan", nullptr);
    const sCFSMElem unnamed[] = {FSMBegin(nullptr), FSMState(3, "only", nullptr, nullptr), FSMEnd()};
    void* a = registry.Create(kTable, "first", nullptr, 0, 5, 0, 20);
    void* b = registry.Create(unnamed, "second", nullptr, 3, 0, 0, 20);
    EXPECT_EQ(registry.TotGet(), 2);
    EXPECT_EQ(registry.FSMByIndexGet(0), b);
    EXPECT_EQ(registry.FSMByIndexGet(1), a);
    EXPECT_EQ(registry.FSMByIndexGet(2), nullptr);
    EXPECT_EQ(registry.FSMByIndexGet(-1), nullptr);
    EXPECT_EQ(registry.FSMByNameGet("Lens"), a);
    EXPECT_EQ(registry.FSMByNameGet("second"), nullptr);  // its table has no name
    EXPECT_EQ(registry.FSMByNameGet("Zoom"), nullptr);
    EXPECT_TRUE(CFSM::IsFSM(a));
    EXPECT_FALSE(CFSM::IsFSM(&registry));
    EXPECT_FALSE(CFSM::IsFSM(reinterpret_cast<void*>(0x12345678)));
    EXPECT_EQ(CFSM::DebugLevelSet(a, 5), 20);
    EXPECT_EQ(CFSM::DebugLevelGet(a), 5);
    EXPECT_EQ(CFSM::Log(a, Collect), 0);
    Clear();
    registry.Info(Collect);
    EXPECT_NE(Captured().find("  [000] "), std::string::npos);
    EXPECT_NE(Captured().find(" - (null) - state: only\n  [001] "), std::string::npos) << Captured();
    EXPECT_NE(Captured().find(" - Lens - state: Off\n"), std::string::npos) << Captured();
    int dummy;
    registry.Delete(&dummy);  // not an instance: left alone
    EXPECT_EQ(registry.TotGet(), 2);
    registry.Delete(a);
    EXPECT_FALSE(CFSM::IsFSM(a));
    EXPECT_EQ(registry.FSMByIndexGet(0), b);
  });
}

}  // namespace
