// The work-task service layer on the framework's Nimbra build.
#include "durlo/ssi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::KernelHarness;
using yomble::testing::KernelCounts;

KernelCounts Counts() {
  KernelCounts c;
  c.semaphores = 200;
  c.resources = 96;
  c.tasks = 16;
  c.queues = 48;
  return c;
}

TEST(DurloSsi, SemaphoresCountAndTheTableEnds) {
  KernelHarness h(true, Counts());
  static std::vector<semaId_t> ids;
  ids.clear();
  h.Run([] {
    yomble::testing::CaptureLogger();
    semaInit();
    yomble::testing::Clear();
    semaInit();  // once only: reported, the table kept
    EXPECT_NE(Captured().find("durlo/ssi/src/rtxc/sema/"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("assertion failed: 0 == inited\n"), std::string::npos) << Captured();
    const semaId_t s = semaCreate(0);
    ASSERT_NE(s, semaId_Invalid);
    EXPECT_EQ(semaTake(s, 0), kSsiNone);
    EXPECT_EQ(semaGive(s), 0u);
    EXPECT_EQ(semaTake(s, 0), 0u);  // once
    EXPECT_EQ(semaTake(s, 0), kSsiNone);
    ids.push_back(s);
    for (uint32_t i = 1; i < MAXSEMANBR; ++i) ids.push_back(semaCreate(i));
    for (semaId_t id : ids) EXPECT_NE(id, semaId_Invalid);
    EXPECT_EQ(semaCount(ids[5]), 5u);
    EXPECT_EQ(semaCreate(0), semaId_Invalid);  // the 65th
    yomble::testing::Clear();
    struct Bad {
      semaId_t id;
      char const* text;
    } bad[] = {{MAXSEMANBR, "semaId < MAXSEMANBR"}, {semaId_Invalid, "semaId < MAXSEMANBR"}};
    for (Bad const& b : bad) {
      EXPECT_EQ(semaTake(b.id, 0), kSsiNone);
      EXPECT_EQ(semaGive(b.id), kSsiNone);
    }
    EXPECT_NE(Captured().find("durlo/ssi/src/rtxc/sema/"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("assertion failed: semaId < MAXSEMANBR"), std::string::npos) << Captured();
  });
  // The delete consumes a pending signal for at most a millisecond.
  h.Do([] { semaDelete(ids[3]); });
  h.Tick(2);
  h.Do([] {
    EXPECT_EQ(semaTake(ids[3], 0), kSsiNone);  // not in use any more
    EXPECT_NE(semaCreate(7), semaId_Invalid);  // its entry is free again
    semaDeInit();
    ids.clear();
  });
  EXPECT_TRUE(ids.empty());  // every step ran to its end
}

TEST(DurloSsi, MessageQueuesKeepWidthDepthAndStaleBytes) {
  KernelHarness h(true, Counts());
  h.Run([] {
    yomble::testing::CaptureLogger();
    semaInit();
    msgQInit();
    const msgQId_t q = msgQCreate(144, 3);
    ASSERT_NE(q, msgQId_Invalid);
    uint8_t buf[144];
    size_t size = sizeof(buf);
    EXPECT_EQ(msgQRecv(q, buf, &size), kSsiNone);  // empty: at once
    uint8_t full[144];
    memset(full, 0xAB, sizeof(full));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(msgQSend(q, full, sizeof(full)), 0u);  // three without blocking
    for (int i = 0; i < 3; ++i) {
      size = sizeof(buf);
      EXPECT_EQ(msgQRecv(q, buf, &size), 0u);
    }
    // Four slots (depth + 1): the next message lands in slot 3 (never
    // written: zeros), the one after in slot 0 (0xAB from before).
    char const ten[10] = "ten bytes";
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(msgQSend(q, ten, sizeof(ten)), 0u);
      size = sizeof(buf);
      ASSERT_EQ(msgQRecv(q, buf, &size), 0u);
      EXPECT_EQ(size, 144u);
      EXPECT_EQ(memcmp(buf, ten, sizeof(ten)), 0);
      EXPECT_EQ(buf[10], round == 0 ? 0x00 : 0xAB) << round;
      EXPECT_EQ(buf[143], round == 0 ? 0x00 : 0xAB) << round;
    }
    // Malformed calls: a message wider than the queue, a receive buffer
    // smaller, an id out of range or not in use.
    uint8_t wide[200] = {};
    EXPECT_EQ(msgQSend(q, wide, sizeof(wide)), kSsiNone);
    size = 100;
    EXPECT_EQ(msgQRecv(q, buf, &size), kSsiNone);
    EXPECT_EQ(msgQSend(MAXMSGQNBR, ten, 10), kSsiNone);
    EXPECT_EQ(msgQSend(q + 1, ten, 10), kSsiNone);
    for (char const* rule : {"msgSize <= msgQCb[msgQ].width", "*pMsgSize >= msgQCb[msgQ].width", "msgQ < MAXMSGQNBR",
                             "true == msgQCb[msgQ].used"}) {
      EXPECT_NE(Captured().find(std::string("durlo/ssi/src/common/msgQ/")), std::string::npos);
      EXPECT_NE(Captured().find(std::string("assertion failed: ") + rule + "\n"), std::string::npos) << rule;
    }
    msgQDelete(q);
    EXPECT_EQ(msgQUsed(), 0u);
    msgQDeInit();
    semaDeInit();
  });
}

TEST(DurloSsi, AQueueThatCannotHaveItsSemaphoresLeavesNothingBehind) {
  KernelHarness h(true, Counts());
  static bool reached;
  reached = false;
  h.Run([] {
    yomble::testing::CaptureLogger();
    semaInit();
    msgQInit();
    for (uint32_t i = 0; i < MAXSEMANBR - 1; ++i) ASSERT_NE(semaCreate(0), semaId_Invalid);
    yomble::testing::Clear();
    EXPECT_EQ(msgQCreate(16, 4), msgQId_Invalid);  // one semaphore left of the two it needs
    EXPECT_NE(Captured().find("assertion failed: semaId_Invalid != msgQCb[i].seamIdRecv\n"), std::string::npos)
        << Captured();
    EXPECT_EQ(msgQUsed(), 0u);
    ASSERT_NE(semaCreate(0), semaId_Invalid);
    yomble::testing::Clear();
    EXPECT_EQ(msgQCreate(16, 4), msgQId_Invalid);  // none left
    EXPECT_NE(Captured().find("assertion failed: semaId_Invalid != msgQCb[i].seamIdSend\n"), std::string::npos)
        << Captured();
    semaDelete(MAXSEMANBR - 1);
    EXPECT_NE(semaCreate(0), semaId_Invalid);  // and that one went back
    msgQDeInit();
    semaDeInit();
    reached = true;
  });
  h.Tick(2);  // a semaphore's delete waits up to 1 ms for a pending signal
  EXPECT_TRUE(reached);
}

TEST(DurloSsi, TheFourthSenderWaitsUntilTheCoreReceives) {
  KernelHarness h(true, Counts());
  static msgQId_t q;
  static bool fourthSent;
  h.Run([] {
    semaInit();
    msgQInit();
    q = msgQCreate(16, 3);
    uint8_t m[16] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(msgQSend(q, m, sizeof(m)), 0u);
    fourthSent = false;
    CTaskPool::instance->Spawn(
        "sender", 30, 4096,
        [] {
          uint8_t x[16] = {4};
          msgQSend(q, x, sizeof(x));
          fourthSent = true;
          CTaskPool::instance->Terminate(0);
        },
        nullptr, false);
    EXPECT_FALSE(fourthSent);  // the sender waits: the queue is full
    size_t size = 16;
    EXPECT_EQ(msgQRecv(q, m, &size), 0u);  // the sender runs at once (it is more urgent)
    EXPECT_TRUE(fourthSent);
    for (int i = 0; i < 3; ++i) {
      size = 16;
      EXPECT_EQ(msgQRecv(q, m, &size), 0u);
    }
    EXPECT_EQ(m[0], 4u);  // the fourth message, last
    msgQDeInit();
    semaDeInit();
    q = 0;
  });
  EXPECT_EQ(q, 0u);
}

struct Recorder : CWorkTask {
  using CWorkTask::CWorkTask;
  std::vector<std::string> seen;
  void msgHandler(_sMessage& m, unsigned long size) override {
    seen.push_back("msg " + std::to_string(m.code) + " " + std::to_string(size));
  }
  void intHandler(_sIntInfo& i, unsigned long size) override {
    seen.push_back("int " + std::to_string(i.first) + " " + std::to_string(size));
  }
};

// A mutex nests for its owner, and a give by any other task does nothing.
TEST(DurloSsi, MutexesNestForTheirOwner) {
  KernelHarness h(true, Counts());
  static mutexId_t m;
  static KSRC other;
  h.Run([] {
    m = mutexCreate();
    ASSERT_NE(m, mutexId_Invalid);
    // Another task gives it back (which does nothing), then tries to take it.
    auto tryOther = [] {
      other = RC_GOOD + 1;
      CTaskPool::instance->Spawn(
          "other", 30, 4096,
          [] {
            EXPECT_EQ(mutexGive(m), 0u);
            other = KS_lock(static_cast<RESOURCE>(m));
            if (other == RC_GOOD) KS_unlock(static_cast<RESOURCE>(m));
            CTaskPool::instance->Terminate(0);
          },
          nullptr, false);
    };
    EXPECT_EQ(mutexTake(m), 0u);
    EXPECT_EQ(mutexTake(m), 0u);  // the owner again: one level deeper
    EXPECT_EQ(mutexGive(m), 0u);
    tryOther();
    EXPECT_EQ(other, RC_BUSY);  // still held: one level left, the other's give changed nothing
    EXPECT_EQ(mutexGive(m), 0u);
    tryOther();
    EXPECT_EQ(other, RC_GOOD);  // free
    mutexDelete(m);
    m = mutexId_Invalid;
  });
  EXPECT_EQ(m, mutexId_Invalid);  // every step ran to its end
}

// A remote call is served only with its tag 0x3030; a request of no type
// the core knows is only counted.
TEST(DurloSsi, RemoteCallsAreServedOnlyWithTheirTag) {
  struct Rpc : CWorkTask {
    using CWorkTask::CWorkTask;
    std::vector<uint64_t> served;
    bool rpcHandler(_sRpcMsg& in, _sRpcMsg& out) override {
      served.push_back(in.result);
      return CWorkTask::rpcHandler(in, out);
    }
  };
  KernelHarness h(true, Counts());
  static Rpc* w;
  h.Run([] {
    didiYombleInit();
    w = new Rpc(2, 4, 199);
    for (uint16_t tag : {0x3030, 0x3031, 0x0030}) {
      CWorkTaskCore::sReq r{};
      r.type = 1;
      r.rpc.tag = tag;
      r.rpc.result = tag;
      w->Core()->request(r);
    }
    CWorkTaskCore::sReq other{};
    other.type = 2;
    other.rpc.tag = 0x3030;
    w->Core()->request(other);
  });
  h.Tick(10);
  static int step;
  step = 0;
  h.Do([] {
    step = 1;
    EXPECT_EQ(w->served, (std::vector<uint64_t>{0x3030}));
    EXPECT_EQ(w->Core()->Requests(), 4u);
    // Ids past the 64 entries of each table answer "not available" as a
    // number, named by the range rule.
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    EXPECT_EQ(semaTake(64, 0), 0xFFFFFFFFu);
    EXPECT_NE(Captured().find("assertion failed: semaId < MAXSEMANBR\n"), std::string::npos) << Captured();
    yomble::testing::Clear();
    size_t size = 16;
    uint8_t buf[16] = {};
    EXPECT_EQ(msgQRecv(64, buf, &size), 0xFFFFFFFFu);
    EXPECT_NE(Captured().find("assertion failed: msgQ < MAXMSGQNBR\n"), std::string::npos) << Captured();
    yomble::testing::Clear();
    // The semaphore table holds 64: five are this work task's.
    uint32_t made = 0;
    while (semaCreate(0) != semaId_Invalid) ++made;
    EXPECT_EQ(made, 64u - 5u);
    step = 2;
    delete w;
    step = 3;
    didiYombleDeInit();
    w = nullptr;
  });
  h.Tick(20);  // the end of a work task waits on its semaphores' deletes and its core's task
  EXPECT_EQ(step, 3);
  EXPECT_EQ(w, nullptr);
}

TEST(DurloSsi, WorkTasksRunTheirCoreAtTwoHundredMinusThePriority) {
  KernelHarness h(true, Counts());
  static Recorder* r;
  static int reached;
  reached = 0;
  h.Run([] {
    didiYombleInit();
    ASSERT_NE(CWorkThreadInfo::pInstance, nullptr);
    {
      CWorkTask a(0x5072676D, 20, 100);
      CWorkTask b(0x41424344, 20, 10);
      EXPECT_EQ(a.Priority(), 100u);
      EXPECT_EQ(KS_inqpriority(a.Core()->Task()), 100);
      EXPECT_EQ(b.Priority(), 190u);
      EXPECT_EQ(KS_inqpriority(b.Core()->Task()), 190);
      EXPECT_EQ(CWorkThreadInfo::pInstance->Used(), 2u);  // each core's task is in the table
    }
    EXPECT_EQ(CWorkThreadInfo::pInstance->Used(), 0u);
    // A core no more urgent than the sender drains once the sender lets
    // it run: every pending message before every pending interrupt record.
    r = new Recorder(1, 20, 199);
    CWorkTask::_sIntInfo info{7, 0};
    r->sendInt(info);
    CWorkTask::_sMessage m{};
    m.code = 3;
    r->sendMsg(m, false);
    m.code = 4;
    r->sendMsg(m, false);
    reached = 1;
  });
  h.Tick(10);  // a work task's end waits a tick for its core's task
  ASSERT_EQ(reached, 1);
  h.Do([] {
    EXPECT_EQ(r->seen, (std::vector<std::string>{"msg 3 144", "msg 4 144", "int 7 16"}));
    EXPECT_EQ(r->Core()->Requests(), 3u);  // one wake-up per record sent; the later ones found nothing
    delete r;
    // The thread table keeps one entry per thread: this one is added once.
    auto* core = reinterpret_cast<CWorkTaskCore*>(&r);
    EXPECT_TRUE(CWorkThreadInfo::pInstance->AddWorkThread(core, 9));
    EXPECT_FALSE(CWorkThreadInfo::pInstance->AddWorkThread(core, 10));
    EXPECT_FALSE(CWorkThreadInfo::pInstance->DeleteCurrThread(nullptr));  // not its core
    EXPECT_TRUE(CWorkThreadInfo::pInstance->DeleteCurrThread(core));
    EXPECT_EQ(CWorkThreadInfo::pInstance->Used(), 0u);
    // The table is one: a second is reported when made and when deleted,
    // and the first stays the table.
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    CWorkThreadInfo* const first = CWorkThreadInfo::pInstance;
    auto* second = new CWorkThreadInfo();
    EXPECT_NE(Captured().find("__null == pInstance"), std::string::npos) << Captured();
    delete second;
    EXPECT_NE(Captured().find("this == pInstance"), std::string::npos) << Captured();
    EXPECT_EQ(CWorkThreadInfo::pInstance, first);
    didiYombleDeInit();
    r = nullptr;
    reached = 2;
  });
  h.Tick(4);
  EXPECT_EQ(reached, 2);  // every step ran to its end
}

}  // namespace
