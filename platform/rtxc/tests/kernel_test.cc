#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rtxc/port.h"
#include "rtxc/priority.h"
#include "rtxc/rtxc.h"
#include "simcore/core.h"

namespace {

constexpr unsigned kTickLine = 40;
constexpr unsigned kSignalLine = 41;
constexpr unsigned kWorkLine = 42;
constexpr SEMA kWorkSema = 16;

// A kernel on a simulated core: the boot context runs the test body as the
// idle task; line kTickLine is the tick, kSignalLine signals `isrSema`.
class RtxcKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_.assign(9 * rtxc_record_size(RTXC_TASK), 0);
    semas_.assign(17 * rtxc_record_size(RTXC_SEMA), 0);
    mboxes_.assign(5 * rtxc_record_size(RTXC_MBOX), 0);
    queues_.assign(5 * rtxc_record_size(RTXC_QUEUE), 0);
    resources_.assign(5 * rtxc_record_size(RTXC_RESOURCE), 0);
    timers_.assign(4 * rtxc_record_size(RTXC_TIMER), 0);
  }

  void Run(std::function<void()> body) {
    body_ = std::move(body);
    core_.Boot(&RtxcKernel::BootEntry, this);
    ASSERT_EQ(core_.Run(), simcore::RunResult::kIdle);
  }

  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      core_.RaiseLine(kTickLine);
      core_.Run();
    }
  }
  void Interrupt() {
    core_.RaiseLine(kSignalLine);
    core_.Run();
  }
  // Runs fn in the idle task, once the core gets to it.
  void Do(std::function<void()> fn) {
    work_ = std::move(fn);
    core_.RaiseLine(kWorkLine);
    core_.Run();
  }

  // Spawns a task running fn.
  TASK Spawn(int priority, std::function<void()> fn) {
    auto* holder = new std::function<void()>(std::move(fn));
    owned_.emplace_back(holder);
    TASK t = KS_alloc_task();
    EXPECT_NE(t, 0);
    stacks_.emplace_back(1024, 0);
    KS_deftask(t, priority, stacks_.back().data(), 1024, [] {
      auto* f = static_cast<std::function<void()>*>(KS_inqtask_arg(0));
      (*f)();
    });
    KS_deftask_arg(t, holder);
    KS_execute(t);
    return t;
  }

  void Log(std::string s) { log_.push_back(std::move(s)); }

  simcore::Core core_;
  std::vector<std::string> log_;
  SEMA isrSema_ = 0;
  std::vector<uint8_t> tasks_, semas_, mboxes_, queues_, resources_, timers_;
  std::vector<std::vector<uint8_t>> stacks_;
  std::vector<std::unique_ptr<std::function<void()>>> owned_;

 private:
  static void BootEntry(void* self) {
    auto* k = static_cast<RtxcKernel*>(self);
    rtxc_table_set(RTXC_TASK, k->tasks_.data(), 9);
    rtxc_table_set(RTXC_SEMA, k->semas_.data(), 17);
    rtxc_table_set(RTXC_MBOX, k->mboxes_.data(), 5);
    rtxc_table_set(RTXC_QUEUE, k->queues_.data(), 5);
    rtxc_table_set(RTXC_RESOURCE, k->resources_.data(), 5);
    rtxc_table_set(RTXC_TIMER, k->timers_.data(), 4);
    clockinit();
    semainit();
    taskinit();
    mboxinit();
    queueinit();
    resinit();
    k->core_.SetInterruptEntry(&RtxcKernel::Irq, k);
    k->core_.UnmaskIrq();
    k->body_();
    for (;;) {
      KS_wait(kWorkSema);
      if (k->work_) std::exchange(k->work_, nullptr)();
    }
  }
  static void Irq(void* self) {
    auto* k = static_cast<RtxcKernel*>(self);
    int line = k->core_.NextPendingLine();
    if (line < 0) return;
    k->core_.LowerLine(static_cast<unsigned>(line));
    isrcnt++;
    if (line == static_cast<int>(kTickLine)) KS_ISRtick();
    if (line == static_cast<int>(kSignalLine)) KS_ISRsignal(k->isrSema_);
    if (line == static_cast<int>(kWorkLine)) KS_ISRsignal(kWorkSema);
    isrcnt--;
    KS_ISRexit(nullptr, 0);
  }
  std::function<void()> body_;
  std::function<void()> work_;
};

TEST(RtxcPriority, SmallerIsMoreUrgent) {
  EXPECT_TRUE(rtxc::MoreUrgent(30, 56));
  EXPECT_FALSE(rtxc::MoreUrgent(110, 64));
  EXPECT_FALSE(rtxc::MoreUrgent(5, 5));
  EXPECT_TRUE(rtxc::MoreUrgent(110, rtxc::kIdlePriority));
}

TEST_F(RtxcKernel, MoreUrgentTasksRunFirstAndEqualOnesInTurn) {
  Run([&] {
    EXPECT_EQ(KS_inqtask(), 0);
    Spawn(5, [&] {
      Spawn(50, [&] { Log("b50"); });
      Spawn(20, [&] { Log("a20"); });
      Spawn(50, [&] { Log("c50"); });
      Log("spawner");
    });
    Log("idle");  // the idle task is less urgent than every task
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"spawner", "a20", "b50", "c50", "idle"}));
}

TEST_F(RtxcKernel, SpawningAMoreUrgentTaskFromATaskPreempts) {
  Run([&] {
    Spawn(50, [&] {
      Log("low starts");
      Spawn(10, [&] { Log("high"); });
      Log("low continues");
    });
    KS_yield();
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"low starts", "high", "low continues"}));
}

TEST_F(RtxcKernel, SemaphoreStates) {
  TASK waiter = 0;
  Run([&] {
    EXPECT_EQ(KS_inqsema(1), SEMA_PENDING);
    waiter = Spawn(10, [&] {
      KS_wait(1);
      Log("woke");
    });
    KS_yield();
    EXPECT_EQ(KS_inqsema(1), waiter);
    KS_signal(1);  // the waiter is more urgent: it runs at once
    Log("after signal");
    EXPECT_EQ(KS_inqsema(1), SEMA_PENDING);
    KS_signal(1);
    KS_signal(1);  // signals merge
    EXPECT_EQ(KS_inqsema(1), SEMA_DONE);
    EXPECT_EQ(KS_waitt(1, 0), RC_GOOD);
    EXPECT_EQ(KS_waitt(1, 0), RC_TIMEOUT);
    KS_signal(1);
    KS_pend(1);
    EXPECT_EQ(KS_inqsema(1), SEMA_PENDING);
    EXPECT_EQ(KS_signal(0), RC_BAD_ID);
    EXPECT_EQ(KS_signal(17), RC_BAD_ID);
    EXPECT_EQ(KS_inqsema(99), SEMA_PENDING);
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"woke", "after signal"}));
}

TEST_F(RtxcKernel, WaitForAnyConsumesOnlyTheOneThatOccurred) {
  Run([&] {
    static const SEMA list[] = {3, 4, 5, 0};
    KS_signal(5);
    KS_signal(4);
    EXPECT_EQ(KS_waitm(list), 4);  // list order among those that occurred
    EXPECT_EQ(KS_inqsema(5), SEMA_DONE);
    EXPECT_EQ(KS_waitm(list), 5);
    static const SEMA empty[] = {0};
    EXPECT_EQ(KS_waitm(empty), 0);
    Spawn(10, [&] { Log("got " + std::to_string(KS_waitm(list))); });
    KS_yield();
    KS_signal(3);
    EXPECT_EQ(KS_waitmt(list, 0), 0);
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"got 3"}));
}

TEST_F(RtxcKernel, TimedWaitsExpireOnTicks) {
  Run([&] {
    Spawn(10, [&] { Log(KS_waitt(2, 3) == RC_TIMEOUT ? "timeout" : "signalled"); });
    Spawn(11, [&] {
      KS_delay(0, 2);
      Log("delayed 2");
    });
  });
  Tick(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"delayed 2"}));
  Tick(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"delayed 2", "timeout"}));
  EXPECT_EQ(KS_inqtime(), 3u);
}

TEST_F(RtxcKernel, InterruptSignalSwitchesAtInterruptExit) {
  isrSema_ = 6;
  Run([&] {
    Spawn(10, [&] {
      KS_wait(6);
      Log("task woke");
    });
  });
  Interrupt();
  EXPECT_EQ(log_, (std::vector<std::string>{"task woke"}));
}

TEST_F(RtxcKernel, IdleTaskCanBlockWithInterruptsMasked) {
  Run([&] {
    core_.MaskIrq();
    Spawn(10, [&] {
      Log("task signals");
      KS_signal(7);
    });
    KS_wait(7);
    Log("idle resumed");
    EXPECT_TRUE(core_.irq_masked());
    core_.UnmaskIrq();
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"task signals", "idle resumed"}));
}

struct Record {
  rtxcmsg header;
  int request;
  int reply;
};

TEST_F(RtxcKernel, MailboxSendsByReferenceAndWaitsForTheAcknowledgement) {
  Run([&] {
    Spawn(20, [&] {
      for (int i = 0; i < 2; ++i) {
        auto* r = reinterpret_cast<Record*>(KS_receivew(1));
        r->reply = r->request * 10;  // written into the sender's record
        Log("served " + std::to_string(r->request));
        KS_ack(&r->header);
      }
    });
    Record a{{}, 1, 0};
    EXPECT_EQ(KS_sendw(1, &a.header, 0, 0), RC_GOOD);
    EXPECT_EQ(a.reply, 10);
    Record b{{}, 2, 0};
    EXPECT_EQ(KS_send(1, &b.header, 0, 8), RC_GOOD);  // acknowledged through sema 8
    EXPECT_EQ(KS_wait(8), RC_GOOD);
    EXPECT_EQ(b.reply, 20);
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"served 1", "served 2"}));
}

TEST_F(RtxcKernel, MailboxOrdersByPriority) {
  Run([&] {
    Record r[3] = {{{}, 1, 0}, {{}, 2, 0}, {{}, 3, 0}};
    KS_send(2, &r[0].header, 5, 0);
    KS_send(2, &r[1].header, 1, 0);
    KS_send(2, &r[2].header, 5, 0);
    EXPECT_EQ(KS_inqmbox(2), 3);
    for (int expected : {2, 1, 3}) EXPECT_EQ(reinterpret_cast<Record*>(KS_receive(2))->request, expected);
    EXPECT_EQ(KS_receive(2), nullptr);
    EXPECT_EQ(KS_receive(0), nullptr);
  });
}

TEST_F(RtxcKernel, TimedOutSenderWithdrawsItsRecord) {
  Run([&] {
    Spawn(10, [&] {
      Record r{{}, 1, 0};
      Log(KS_sendt(3, &r.header, 0, 0, 2) == RC_TIMEOUT ? "withdrawn" : "sent");
    });
  });
  EXPECT_EQ(KS_inqmbox(3), 1);
  Tick(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"withdrawn"}));
  EXPECT_EQ(KS_inqmbox(3), 0);  // the receiver never sees a dead record
}

TEST_F(RtxcKernel, TimedSenderWaitsForARecordAlreadyTaken) {
  rtxcmsg* taken = nullptr;
  Run([&] {
    Spawn(10, [&] {
      Record r{{}, 4, 0};
      KSRC rc = KS_sendt(3, &r.header, 0, 0, 2);
      Log(rc == RC_GOOD ? "acked, reply " + std::to_string(r.reply) : "timeout");
    });
    taken = KS_receive(3);
  });
  ASSERT_NE(taken, nullptr);
  Tick(5);
  EXPECT_TRUE(log_.empty());  // still the receiver's record
  Do([&] {
    reinterpret_cast<Record*>(taken)->reply = 44;
    KS_ack(taken);
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"acked, reply 44"}));
}

TEST_F(RtxcKernel, QueueOverCallerStorage) {
  uint64_t storage[2];
  Run([&] {
    ASSERT_EQ(KS_defqueue(2, 8, 2, storage), RC_GOOD);
    KS_defqsema(2, 9, QNE);
    uint64_t v = 11;
    EXPECT_EQ(KS_enqueue(2, &v), RC_GOOD);
    v = 12;
    EXPECT_EQ(KS_enqueue(2, &v), RC_GOOD);
    v = 13;
    EXPECT_EQ(KS_enqueue(2, &v), RC_QUEUE_FULL);
    EXPECT_EQ(KS_inqqueue(2), 2);
    EXPECT_EQ(KS_inqsema(9), SEMA_DONE);
    Spawn(10, [&] {
      uint64_t w = 14;
      KS_enqueuew(2, &w);  // waits for room
      Log("put 14");
    });
    KS_yield();
    uint64_t out = 0;
    EXPECT_EQ(KS_dequeue(2, &out), RC_GOOD);  // makes room: the putter runs
    EXPECT_EQ(out, 11u);
    for (uint64_t expected : {12u, 14u}) {
      EXPECT_EQ(KS_dequeue(2, &out), RC_GOOD);
      EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(KS_dequeue(2, &out), RC_QUEUE_EMPTY);
    EXPECT_EQ(KS_dequeuet(2, &out, 0), RC_QUEUE_EMPTY);
    EXPECT_EQ(KS_enqueue(3, &out), RC_BAD_ID);  // not defined
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"put 14"}));
}

TEST_F(RtxcKernel, QueueHandsAnEntryToAWaitingReader) {
  uint8_t storage[4 * 16];
  Run([&] {
    KS_defqueue(1, 16, 4, storage);
    Spawn(10, [&] {
      char out[16];
      KS_dequeuew(1, out);
      Log(out);
    });
    KS_yield();
    char in[16] = "hello";
    KS_enqueue(1, in);
    EXPECT_EQ(KS_inqqueue(1), 0);
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"hello"}));
}

TEST_F(RtxcKernel, ResourcesNestForTheirHolder) {
  Run([&] {
    KS_defres(1, 1);
    EXPECT_EQ(KS_lockw(1), RC_GOOD);
    EXPECT_EQ(KS_lockw(1), RC_GOOD);  // nested
    EXPECT_EQ(KS_inqres(1), 0);
    Spawn(10, [&] {
      Log(KS_lock(1) == RC_BUSY ? "busy" : "free");
      KS_lockw(1);
      Log("got it");
      EXPECT_EQ(KS_unlock(1), RC_GOOD);
    });
    KS_yield();
    EXPECT_EQ(KS_unlock(1), RC_GOOD);
    Log("unlocked once");
    EXPECT_EQ(KS_unlock(1), RC_GOOD);  // handed to the waiter, which runs
    EXPECT_EQ(KS_unlock(1), RC_NOT_OWNER);
    EXPECT_EQ(KS_inqres(1), 0);
    EXPECT_EQ(KS_lock(1), RC_GOOD);
    EXPECT_EQ(KS_unlock(1), RC_GOOD);
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"busy", "unlocked once", "got it"}));
}

TEST_F(RtxcKernel, TimersSignalTheirSemaphore) {
  _clkblk* oneShot = nullptr;
  _clkblk* periodic = nullptr;
  Run([&] {
    oneShot = KS_alloc_timer();
    periodic = KS_alloc_timer();
    ASSERT_NE(oneShot, nullptr);
    KS_start_timer(oneShot, 3, 0, 10);
    KS_start_timer(periodic, 2, 2, 11);
    Spawn(10, [&] {
      for (int i = 0; i < 2; ++i) {
        KS_wait(11);
        Log("period at " + std::to_string(KS_inqtime()));
      }
    });
  });
  Tick(4);
  EXPECT_EQ(log_, (std::vector<std::string>{"period at 2", "period at 4"}));
  EXPECT_EQ(KS_inqsema(10), SEMA_DONE);
  Do([&] {
    EXPECT_EQ(KS_stop_timer(periodic), RC_GOOD);
    KS_free_timer(periodic);
    EXPECT_EQ(KS_start_timer(periodic, 1, 0, 11), RC_BAD_ID);  // freed
    int local;
    EXPECT_EQ(KS_start_timer(reinterpret_cast<_clkblk*>(&local), 1, 0, 11), RC_BAD_ID);
    EXPECT_NE(KS_alloc_timer(), nullptr);
  });
}

TEST_F(RtxcKernel, AStoppedOneShotSignalsNothingUntilRestarted) {
  _clkblk* timer = nullptr;
  Run([&] {
    timer = KS_alloc_timer();
    ASSERT_EQ(KS_start_timer(timer, 3, 0, 10), RC_GOOD);
  });
  Tick(1);
  Do([&] { EXPECT_EQ(KS_stop_timer(timer), RC_GOOD); });
  Tick(5);
  EXPECT_EQ(KS_inqsema(10), SEMA_PENDING);
  Do([&] { EXPECT_EQ(KS_restart_timer(timer, 2, 0), RC_GOOD); });
  Tick(1);
  EXPECT_EQ(KS_inqsema(10), SEMA_PENDING);
  Tick(1);
  EXPECT_EQ(KS_inqsema(10), SEMA_DONE);
  Do([&] {
    KS_pend(10);
    KS_free_timer(timer);
  });
  Tick(3);
  EXPECT_EQ(KS_inqsema(10), SEMA_PENDING) << "a one-shot fires once";
}

TEST_F(RtxcKernel, TasksEndAndTheirRecordsAreReused) {
  Run([&] {
    TASK a = Spawn(10, [&] { Log("a ends by returning"); });
    EXPECT_EQ(KS_inqpriority(a), -1);
    TASK b = Spawn(60, [&] {
      Log("b parks");
      KS_wait(12);
    });
    EXPECT_EQ(b, a);  // the record came back
    EXPECT_EQ(KS_inqpriority(b), 60);
    EXPECT_EQ(KS_terminate(b), RC_GOOD);
    EXPECT_EQ(KS_inqpriority(b), -1);
    EXPECT_EQ(KS_terminate(0), RC_BAD_ID);  // the idle task stays
    EXPECT_EQ(KS_terminate(8), RC_BAD_ID);  // never allocated
    Spawn(10, [&] {
      KS_defres(2, 1);
      KS_lockw(2);
      KS_terminate(0);  // ends holding a lock
    });
    EXPECT_EQ(KS_inqres(2), 0);  // released when its holder ended
  });
  EXPECT_EQ(log_, (std::vector<std::string>{"a ends by returning", "b parks"}));
}

TEST_F(RtxcKernel, TaskStacksArePainted) {
  Run([&] {
    TASK t = Spawn(10, [] { KS_wait(12); });
    auto* words = static_cast<uint64_t*>(rtxc_task_stack_base(t));
    EXPECT_EQ(rtxc_task_stack_size(t), 1024u);
    EXPECT_EQ(words[0], kRtxcStackFill);
    EXPECT_EQ(words[127], kRtxcStackFill);
    EXPECT_EQ(rtxc_task_state_word(t), RTXC_STATE_WAITING);
  });
}

}  // namespace
