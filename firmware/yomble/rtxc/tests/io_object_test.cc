/*
 * Checks the command, data and signal handling of I/O objects by having a probe filter append its
 * hook calls to one global string, which the cases compare with the expected sequence. The body of
 * a case runs in the kernel's IDLETASK, and the probe's more urgent task has normally finished
 * with a command or message by the time the sending call returns. Where a command is to be held, a
 * helper task sends it, so that the helper blocks and the case goes on. If the body itself blocks,
 * Run returns, Tick lets the wait expire and Do finishes the work inside the kernel. Bodies and
 * helpers capture nothing, so what they share lives in globals and statics.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"
#include "kernel_harness.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;
using yomble::testing::KernelHarness;

std::string gLog;

constexpr unsigned long kDefer = 100;  // deferred until the signal comes
constexpr unsigned long kReply = 101;  // writes its reply
constexpr unsigned long kPlain = 102;

// A filter that logs every hook it is given.
class Probe : public CFilter {
 public:
  Probe(unsigned long inputs = 1, unsigned long outputs = 1) : CFilter("Probe", nullptr, 20, inputs, outputs, 1) {}
  // When set, the stop hook holds its command open, and the sender of the stop stays blocked until
  // SignalProcessor acknowledges it.
  bool deferStop = false;
  using CIOObject::CmdPost;

 protected:
  void SetupExecute() override { gLog += "setup;"; }
  void TearDownExecute() override { gLog += "teardown;"; }
  void Started() override { gLog += "started;"; }
  void Stopped() override {
    gLog += "stopped;";
    if (deferStop) CmdDeferringRequest();
  }
  void ChannelStarted(unsigned long c) override { gLog += "chstart " + std::to_string(c) + ";"; }
  void ChannelStopped(unsigned long c) override { gLog += "chstop " + std::to_string(c) + ";"; }
  void DataProcessor(unsigned long pin, unsigned long length, void* data) override {
    // A trigger probe is still delivered as data, so it leaves two entries, "trigger;" and then
    // its "data" entry.
    if (IsTrigger(length, data)) gLog += "trigger;";
    gLog += "data " + std::to_string(pin) + " " + std::to_string(length) + ";";
  }
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extra,
                       void* data) override {
    gLog += "buffers " + std::to_string(pin) + " " + std::to_string(count) + " " + std::to_string(extra) + ";";
    CIOObject::BufferProcessor(pin, count, buffers, extra, data);
  }
  // The capacity in the log is the room for a reply: 156 bytes when the sender waits and 0 when
  // nobody does. That is why kReply tests it before it writes into the record.
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override {
    gLog += "cmd " + std::to_string(code) + " " + std::to_string(length) + " " + std::to_string(capacity) + ";";
    if (code == kDefer) CmdDeferringRequest();
    // Three bytes take the terminating NUL along, so that the sender can read the reply as a
    // string.
    if (code == kReply && capacity) std::memcpy(args, "ok", 3);
    return 0;
  }
  // Any signal acknowledges the command that is held at that moment. This is how the cases let a
  // blocked sender go, by raising gSignal.
  unsigned long SignalProcessor(long) override {
    gLog += "signal;";
    CmdAcknowledge();
    return 0;
  }
};

// A snapshot of the free objects in four pools and of the number of child tasks. Two equal
// snapshots around a case show that nothing it acquired is still out.
struct Objects {
  unsigned long semas, mailboxes, queues, resources, tasks;
  static Objects Now() {
    return {CSemaphorePool::instance->Available(), CMailboxPool::instance->Available(),
            CQueuePool::instance->Available(), CResourcePool::instance->Available(),
            static_cast<unsigned long>(CTaskPool::instance->ChildTot())};
  }
  bool operator==(Objects const&) const = default;
};

long gSignal;
Probe* gProbe;

// Returns a spawned but not yet started probe that also listens to gSignal. The caller deletes it
// and then calls CSignalPool's Return, to match the Acquire made here. The semaphore in gSignal is
// not returned by the caller, since the probe's task gives it back when it ends.
Probe* SpawnProbe(unsigned long inputs = 1) {
  gSignal = CSemaphorePool::instance->ObjectAcquire();
  CSignalPool::instance->Acquire();
  auto* p = new Probe(inputs);
  EXPECT_EQ(p->Spawn(1024, 1, &gSignal, false), 0u);
  return p;
}

// A timeout of -1 waits without limit, 0 does not wait at all, and a positive value waits that
// many ticks. With 0 the record must outlive the call, because the probe may still use it.
unsigned int Send(CIOObject* o, sCIOObjectCmd* rec, unsigned long code, int timeout) {
  CIOObject::CmdBuild(rec, 0, static_cast<int32_t>(code), 8);
  return o->Cmd(rec, timeout);
}

// The new task runs before Spawn returns to the case, up to the point where it blocks or ends, so
// its effects can be checked on the next line. The body must end by terminating its own task.
void Sender(void (*body)()) {
  CTaskPool::instance->Spawn("Sender", 50, 1024, body, nullptr, false);
}

// Each case runs on a fresh kernel with the object pools made, the probes'
// log empty.
class YombleIOObject : public ::testing::Test {
 protected:
  YombleIOObject() { gLog.clear(); }
  KernelHarness h;
};

TEST_F(YombleIOObject, CommandsReachTheirHooksWithTheReplyCapacityOfTheirSender) {
  h.Run([] {
    Objects before = Objects::Now();
    Probe* p = SpawnProbe();
    EXPECT_TRUE(p->IsStopped());
    EXPECT_EQ(p->Setup(), 0u);
    EXPECT_EQ(p->Start(), 0u);
    EXPECT_EQ(p->Start(), 0u);  // started already: nothing runs
    EXPECT_FALSE(p->IsStopped());
    EXPECT_EQ(p->Stop(), 0u);
    // A second stop succeeds but runs no hook, just as the second start did, so the log below has
    // one entry for each.
    EXPECT_EQ(p->Stop(), 0u);
    EXPECT_EQ(p->TearDown(), 0u);
    EXPECT_EQ(gLog, "setup;started;stopped;teardown;");
    gLog.clear();
    sCIOObjectCmd rec;
    EXPECT_EQ(Send(p, &rec, kReply, -1), 0u);
    EXPECT_STREQ(reinterpret_cast<char const*>(rec.msg.cmd.args), "ok");
    static sCIOObjectCmd later;  // a record nobody waits for lives on
    EXPECT_EQ(Send(p, &later, kReply, 0), 0u);
    EXPECT_EQ(later.msg.sender, 0u);
    EXPECT_EQ(Send(p, &rec, 0xFFFFFFFCu, -1), 0u);  // -4 is not reserved
    EXPECT_EQ(Send(p, &rec, kPlain, 5), 0u);
    EXPECT_EQ(gLog, "cmd 101 8 156;cmd 101 8 0;cmd 4294967292 8 156;cmd 102 8 156;");
    // Setup, two starts, two stops and the tear down make 6, and the four commands sent by hand
    // make 10. The repeated start and stop count as processed although their hooks did not run.
    EXPECT_EQ(p->Processed(), 10u);
    delete p;
    CSignalPool::instance->Return();  // the task gave its semaphore back
    EXPECT_TRUE(Objects::Now() == before);
  });
}

// The reserved command codes as a sender writes them into a record: -3 set
// up, -5 start, -10 and -11 channel start and stop (channel at +20, first
// input at +28, input count at +36), -6 stop, -2 tear down; -4 is an
// ordinary command.
TEST_F(YombleIOObject, ReservedCodesAsTheSenderWritesThem) {
  h.Run([] {
    Probe* p = SpawnProbe(2);
    struct Case {
      int32_t code;
      uint64_t channel;
      char const* log;
    } const cases[] = {{-3, 0, "setup;"},          {-5, 0, "started;"}, {-10, 1, "chstart 1;"},
                       {-11, 1, "chstop 1;"},       {-6, 0, "stopped;"}, {-2, 0, "teardown;"},
                       {-4, 0, "cmd 4294967292 28 156;"}};
    // The cases share one probe and depend on their order: the start comes before the channel
    // commands and the stop before the tear down. The length of 28 is the 4-byte code and three
    // 8-byte arguments.
    for (Case const& c : cases) {
      gLog.clear();
      sCIOObjectCmd rec;
      CIOObject::CmdBuild(&rec, 0, c.code, 28);
      uint64_t const args[3] = {c.channel, 1, 1};
      std::memcpy(rec.msg.cmd.args, args, sizeof(args));
      EXPECT_EQ(p->Cmd(&rec, -1), 0u) << c.code;
      EXPECT_EQ(gLog, c.log) << c.code;
    }
    // -7 binds an input, -9 an output, -8 a buffer pool: the pin at +20,
    // the object at +28.
    auto* in = new CPipe("In", nullptr, 2);
    auto* out = new CPipe("Out", nullptr, 2);
    const uint32_t sizes[] = {64}, alignments[] = {0};
    auto* pool = new CBufferPoolStatic("P", nullptr, 1, 1, sizes, alignments, nullptr);
    struct Bind {
      int32_t code;
      uint64_t pin;
      void* object;
    } const binds[] = {{-7, 1, in}, {-9, 0, out}, {-8, 0, pool}};
    for (Bind const& b : binds) {
      sCIOObjectCmd rec;
      // A length of 20 covers the 4-byte code, the 8-byte pin and the 8-byte object address.
      CIOObject::CmdBuild(&rec, 0, b.code, 20);
      uint64_t const args[2] = {b.pin, reinterpret_cast<uintptr_t>(b.object)};
      std::memcpy(rec.msg.cmd.args, args, sizeof(args));
      EXPECT_EQ(p->Cmd(&rec, -1), 0u) << b.code;
    }
    EXPECT_EQ(p->InputPipe(1), in);
    EXPECT_EQ(p->OutputPipe(0), out);
    EXPECT_EQ(p->Pool(0), pool);
    // The probe goes before the pipes and the pool bound to it, because its destruction detaches
    // it from its input pipe, which must still exist then.
    delete p;
    delete in;
    delete out;
    delete pool;
    CSignalPool::instance->Return();
  });
}

TEST(YombleIOObjectFewKernelObjects, SpawnWithoutEnoughKernelObjectsKeepsNothing) {
  // This case makes its own kernel with just 4 semaphores, while the two-input probe needs 4 + 2 =
  // 6, so Spawn runs out part of the way through.
  KernelHarness h(true, {16, 4, 8, 32, 32, 8});
  h.Run([] {
    auto* p = new Probe(2);  // four semaphores of its own and two for its inputs
    EXPECT_EQ(p->Spawn(1024, 0, nullptr, false), kYombleFail);
    EXPECT_EQ(p->TaskId(), 0);
    // All 4 semaphores and all 8 mailboxes are free again: a failed Spawn hands back what it had
    // already taken.
    EXPECT_EQ(CSemaphorePool::instance->Available(), 4u);
    EXPECT_EQ(CMailboxPool::instance->Available(), 8u);
    EXPECT_EQ(p->Setup(), kYombleFail);  // no task to take it
    delete p;
  });
}

TEST_F(YombleIOObject, BindingOutsideThePinsIsRefused) {
  h.Run([] {
    Probe* p = SpawnProbe();
    auto* pipe = new CPipe("Pipe", nullptr, 2);
    EXPECT_EQ(p->BindInput(0, pipe), 0u);
    EXPECT_EQ(pipe->Consumer(), p);
    // With one input the valid pin is 0, so pin 1 is the first one past the end. The refusal
    // leaves the binding of pin 0 in place, as the report further down shows.
    EXPECT_EQ(p->BindInput(1, pipe), kYombleFail);
    EXPECT_EQ(p->BindOutput(1, pipe), kYombleFail);
    EXPECT_EQ(p->BindBufferPool(7, nullptr), kYombleFail);
    EXPECT_EQ(p->BindOutput(0, pipe), 0u);
    Clear();
    p->Info(Collect);
    EXPECT_NE(Captured().find("  inputs = 1, max = 1\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("  outputs = 1, max = 1\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("    pin [00] - pipe = "), std::string::npos) << Captured();
    delete p;
    // Deleting the probe cleared the pipe's consumer, so the pipe is not left pointing at a
    // destroyed object.
    EXPECT_EQ(pipe->Consumer(), nullptr);
    delete pipe;
    CSignalPool::instance->Return();
  });
}

TEST_F(YombleIOObject, DeferredCommandHoldsItsSenderAndLaterCommandsWaitTheirTurn) {
  static bool firstDone, secondDone;
  h.Run([] {
    firstDone = secondDone = false;
    gProbe = SpawnProbe();
    gProbe->Start();
    gLog.clear();
    Sender([] {
      // The record may sit on the helper's stack because a wait of -1 keeps that stack alive until
      // the command has been answered.
      sCIOObjectCmd rec;
      Send(gProbe, &rec, kDefer, -1);
      firstDone = true;
      CTaskPool::instance->Terminate(0);
    });
    EXPECT_FALSE(firstDone);
    EXPECT_TRUE(gProbe->IsDeferring());
    Sender([] {
      sCIOObjectCmd rec;
      Send(gProbe, &rec, kReply, -1);
      secondDone = true;
      CTaskPool::instance->Terminate(0);
    });
    // The second command is not taken while the first is held.
    EXPECT_FALSE(secondDone);
    EXPECT_EQ(gLog, "cmd 100 8 156;");
    // One signal settles both senders before this call returns: the probe acknowledges the held
    // command, which frees the first helper, then takes the waiting command and answers the
    // second.
    KS_signal(gSignal);
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(gLog, "cmd 100 8 156;signal;cmd 101 8 156;");
    // Nobody waits for a command sent without waiting: no deferral.
    gLog.clear();
    // Static because the call does not wait: the record has to stay valid after Send has returned.
    static sCIOObjectCmd rec;
    Send(gProbe, &rec, kDefer, 0);
    EXPECT_FALSE(gProbe->IsDeferring());
    delete gProbe;
    CSignalPool::instance->Return();
  });
}

TEST_F(YombleIOObject, TimedCommandBehindADeferredOneIsWithdrawnUntouched) {
  static sCIOObjectCmd rec;
  static unsigned int result;
  static bool done;
  h.Run([] {
    done = false;
    gProbe = SpawnProbe();
    gProbe->Start();
    gLog.clear();
    Sender([] {
      sCIOObjectCmd held;
      Send(gProbe, &held, kDefer, -1);
      CTaskPool::instance->Terminate(0);
    });
    // The case itself blocks here, behind the held command. Run therefore returns with done still
    // false, and the three ticks given outside the body let the wait expire.
    result = Send(gProbe, &rec, kReply, 3);
    done = true;
  });
  EXPECT_FALSE(done);
  h.Tick(3);
  ASSERT_TRUE(done);
  EXPECT_EQ(result, kYombleFail);
  h.Do([] {
    // The static record starts zeroed and kReply would have put an 'o' here, so a zero shows that
    // the command did not run. It must not run later either, since after a timeout the sender is
    // free to reuse the record.
    EXPECT_EQ(rec.msg.cmd.args[0], 0);  // never written
    KS_signal(gSignal);                  // the held command ends
    EXPECT_EQ(gLog, "cmd 100 8 156;signal;");  // the withdrawn one never ran
    EXPECT_EQ(rec.msg.cmd.args[0], 0);
    delete gProbe;
    CSignalPool::instance->Return();
  });
}

TEST_F(YombleIOObject, DeferredStopStillServesSignalsUntilAcknowledged) {
  static bool stopped;
  h.Run([] {
    stopped = false;
    gProbe = SpawnProbe();
    gProbe->Start();
    // The stop hook will now hold its command, which opens the interval in which the object is
    // stopping but its sender has not been answered.
    gProbe->deferStop = true;
    Sender([] {
      gProbe->Stop();
      stopped = true;
      CTaskPool::instance->Terminate(0);
    });
    EXPECT_FALSE(stopped);
    KS_signal(gSignal);  // served while the stop is pending; it acknowledges
    EXPECT_TRUE(stopped);
    KS_signal(gSignal);  // stopped: ignored
    EXPECT_EQ(gLog, "started;stopped;signal;");
    // Two signals were raised but one is counted: the first came while the stop was pending, the
    // second after it had been completed.
    EXPECT_EQ(gProbe->SignalsProcessed(), 1u);
    delete gProbe;
    CSignalPool::instance->Return();
  });
}

TEST_F(YombleIOObject, InputWhileStoppedIsDroppedWithItsBuffersReleased) {
  h.Run([] {
    const uint32_t sizes[] = {64}, alignments[] = {0};
    auto* pool = new CBufferPoolStatic("P", nullptr, 3, 1, sizes, alignments, nullptr);
    Probe* p = SpawnProbe();
    auto* pipe = new CPipe("In", nullptr, 4);
    p->BindInput(0, pipe);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, 120);
    // The count is 3 but entry 1 stays null. Null entries are skipped when the message is dropped,
    // which is why the drop counter below reads 2 and not 3.
    m.ref.count = 3;
    m.ref.buffers[0] = pool->Get(0);
    m.ref.buffers[2] = pool->Get(0);
    EXPECT_EQ(pipe->Post(&m, 0), 0u);  // the task, more urgent, has dropped it already
    // These give up the references this case got from Get. The ones the post added were already
    // released by the drop, so both buffers are back in the pool after these calls.
    m.ref.buffers[0]->Release(false, false);
    m.ref.buffers[2]->Release(false, false);
    EXPECT_EQ(pool->BufferInPoolGet(), 3);  // dropped: released
    EXPECT_EQ(p->DroppedMessages(), 1u);
    EXPECT_EQ(p->DroppedBuffers(), 2u);
    Clear();
    p->Info(Collect);
    EXPECT_NE(Captured().find("  Dropped messages = 1\n  Dropped buffers = 2\n"), std::string::npos) << Captured();
    p->Start();
    m.ref.buffers[0] = pool->Get(0);
    m.ref.buffers[2] = pool->Get(0);
    pipe->Post(&m, 0);
    m.ref.buffers[0]->Release(false, false);
    m.ref.buffers[2]->Release(false, false);
    yombleMsg probe{};
    probe.header = yombleMsg::Header(eYombleMsgData, 0, 16);
    uint32_t word = 0xFFFFFFFC;  // the trigger probe as its sender writes it
    std::memcpy(probe.data, &word, 4);
    pipe->Post(&probe, 0);
    // The hook gets the count of 3 as it was sent, null entry included, so a processor has to test
    // the entries itself. The nine messages or fewer that a pipe holds do not matter here, as the
    // order is that of the posts.
    EXPECT_EQ(gLog, "started;buffers 0 3 0;trigger;data 0 16;");
    EXPECT_EQ(pool->BufferInPoolGet(), 3);
    delete p;
    delete pipe;
    delete pool;
    CSignalPool::instance->Return();
  });
}

TEST_F(YombleIOObject, PipeRefusesMalformedMessagesAndUndoesReservations) {
  h.Run([] {
    const uint32_t sizes[] = {64}, alignments[] = {0};
    auto* pool = new CBufferPoolStatic("P", nullptr, 2, 1, sizes, alignments, nullptr);
    auto* pipe = new CPipe("Pipe", nullptr, 2);
    CBuffer* b = pool->Get(0);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, 120);
    m.ref.count = 1;
    m.ref.buffers[0] = b;
    EXPECT_EQ(pipe->Post(&m, 0), 0u);  // no consumer: accepted and dropped
    EXPECT_EQ(b->GetRetain(), 1);
    EXPECT_EQ(pipe->InUse(), 0u);
    CObject consumer("Consumer", nullptr);
    // This consumer is a plain object that takes nothing out of the pipe, so posted messages stay
    // queued and the capacity of 2 can be reached.
    pipe->AttachFilter(&consumer);
    EXPECT_EQ(pipe->Post(&m, 0), 0u);
    EXPECT_EQ(pipe->Post(&m, 0), 0u);
    // One reference belongs to this case and each of the two queued messages holds another, so 1 +
    // 2 = 3.
    EXPECT_EQ(b->GetRetain(), 3);
    EXPECT_EQ(pipe->Post(&m, 0), kYombleFail);  // full
    // A refused post must not keep a reference. If it did, the count would be 4 here and the
    // buffer could not return to its pool.
    EXPECT_EQ(b->GetRetain(), 3);
    // Among the rows are a data payload of 161 bytes, one past the largest of 160, a command of 3
    // bytes, too short for its 4-byte code, and a reference message one byte short of 120. In the
    // last row, 15 pointers of 8 bytes would fill all 120 bytes and leave no room for the count.
    struct {
      uint32_t cls, length;
      uint64_t count;
    } bad[] = {{3, 4, 0}, {0, 0, 0}, {eYombleMsgData, 161, 0}, {eYombleMsgCmd, 3, 0},
               {eYombleMsgBufferRef, 119, 1}, {eYombleMsgBufferRef, 120, 15}};
    yombleMsg x{};
    for (auto const& c : bad) {
      x.header = yombleMsg::Header(c.cls, 0, c.length);
      x.ref.count = c.count;
      EXPECT_EQ(pipe->Post(&x, 0), kYombleFail) << c.cls << " " << c.length << " " << c.count;
    }
    yombleMsg got;
    EXPECT_EQ(pipe->Pend(&got, 0), 0u);
    EXPECT_EQ(got.ref.buffers[0], b);
    EXPECT_EQ(pipe->Pend(&got, 0), 0u);
    EXPECT_EQ(pipe->Pend(&got, 0), kYombleFail);
    Clear();
    pipe->Info(Collect);
    EXPECT_NE(Captured().find("  downstream filter = "), std::string::npos);
    // The message accepted without a consumer counts as posted, so 1 + 2 = 3, while the refused
    // ones do not. Exchanged counts the two messages taken out by Pend.
    EXPECT_NE(Captured().find("    posted = 3\n    exchanged = 2\n    in-use = 0, watermark = 2\n    free = 2\n"),
              std::string::npos)
        << Captured();
    // Pend hands the message's reference to its reader. The two messages taken out and the
    // original Get therefore need three releases before the buffer returns to the pool.
    b->Release(false, false);
    b->Release(false, false);
    b->Release(false, false);
    EXPECT_EQ(pool->BufferInPoolGet(), 2);
    pipe->AttachFilter(nullptr);
    delete pipe;
    delete pool;
  });
}

TEST_F(YombleIOObject, CommandLogShowsTheLastEightNewestFirst) {
  h.Run([] {
    Probe* p = SpawnProbe();
    sCIOObjectCmd rec;
    // Ten commands are numbered 0 to 9 and the log keeps eight, so entries 9 down to 2 remain and
    // 0 and 1 have been overwritten.
    for (int i = 0; i < 10; ++i) Send(p, &rec, 0x200 + i, -1);
    Clear();
    p->Info(Collect);
    std::string const& out = Captured();
    EXPECT_NE(out.find("  Commands issued = 0, processed = 10 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Command log [Last issued first]:\n    [00000009] -> 0x000209\n"), std::string::npos) << out;
    // The match runs on into the next section of the report, which proves that entry 2 is the last
    // one listed.
    EXPECT_NE(out.find("    [00000002] -> 0x000202\n  Processed signals"), std::string::npos) << out;
    EXPECT_EQ(out.find("[00000001]"), std::string::npos);
    delete p;
    CSignalPool::instance->Return();
  });
}

TEST_F(YombleIOObject, SendersOfAnotherTaskAreWarnedAboutOnce) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    Clear();
    gProbe = SpawnProbe();
    // This makes the case's own task, IDLETASK, the first sender on record. The helper below is
    // then the second one, which sets off the warning.
    gProbe->Setup();
    Sender([] {
      gProbe->Setup();
      gProbe->Setup();
      CTaskPool::instance->Terminate(0);
    });
    std::string const& out = Captured();
    EXPECT_NE(out.find("\033[31m\">>>>>>> Tasks sending cmd to CIOObject Probe task1 name IDLETASK task2 name Sender\""),
              std::string::npos)
        << out;
    // The first and the last match are at the same place, so the warning appears once although the
    // helper sent two commands.
    EXPECT_EQ(out.find(">>>>>>>"), out.rfind(">>>>>>>"));
    delete gProbe;
    CSignalPool::instance->Return();
  });
}

// The first sender ended before the second came: its name is gone, and
// the line says so rather than handing the formatter a null string.
TEST_F(YombleIOObject, AFirstSenderThatHasEndedIsNamedAsMissing) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    Clear();
    gProbe = SpawnProbe();
    // The helper has already terminated when this call returns, so its task no longer exists when
    // the case sends the second command.
    Sender([] {
      gProbe->Setup();
      CTaskPool::instance->Terminate(0);
    });
    gProbe->Setup();
    std::string const& out = Captured();
    EXPECT_NE(out.find("\">>>>>>> Tasks sending cmd to CIOObject Probe task1 name (null) task2 name IDLETASK\""),
              std::string::npos)
        << out;
    delete gProbe;
    CSignalPool::instance->Return();
  });
}

TEST_F(YombleIOObject, SeveralTasksWaitOnTheirOwnSemaphores) {
  h.Run([] {
    Probe* p = SpawnProbe();
    long mine = CSemaphorePool::instance->ObjectAcquire();
    sCIOObjectCmd rec;
    CIOObject::CmdBuild(&rec, 0, kReply, 0);
    // The second argument is a semaphore here, not a timeout: the call waits on the one the caller
    // supplies. The caller still owns it and returns it below.
    EXPECT_EQ(p->Cmd(&rec, mine), 0u);
    EXPECT_STREQ(reinterpret_cast<char const*>(rec.msg.cmd.args), "ok");
    CSemaphorePool::instance->Return(mine);
    delete p;
    CSignalPool::instance->Return();
  });
}

class Multi : public CMultiFilter {
 public:
  // The sizes multiply into flat pin ranges: 2 channels of 3 ports with 4 pins give 24 inputs, and
  // 1 channel of 2 ports with 2 pins gives 4 outputs.
  Multi() : CMultiFilter("Multi", nullptr, 20, 2, 1, 3, 2, 4, 2, 3) {}
  // Unlike the probe, this filter does not acknowledge on a signal, so a held channel stop stays
  // held until a case calls CmdAcknowledge.
  unsigned long SignalProcessor(long) override { return 0; }
  void ChannelStarted(unsigned long c) override { gLog += "chstart " + std::to_string(c) + ";"; }
  void ChannelStopped(unsigned long c) override {
    gLog += "chstop " + std::to_string(c) + ";";
    CmdDeferringRequest();  // held: a later stop times out behind it
  }
};

TEST_F(YombleIOObject, MultiFilterAddressesPinsByChannelPortAndPin) {
  static Multi* m;
  static unsigned int result;
  static bool done;
  h.Run([] {
    done = false;
    m = new Multi;
    EXPECT_EQ(m->InputCount(), 24u);
    EXPECT_EQ(m->OutputCount(), 4u);
    EXPECT_EQ(m->PoolCount(), 6u);
    // Pins are numbered by channel, then port, then pin: (1 * 3 + 2) * 4 + 3 = 23. In reverse, 13
    // is 12 + 1, which is channel 1, port 0, pin 1.
    EXPECT_EQ(m->InputIndexGet(1, 2, 3), 23u);
    EXPECT_EQ(m->InputChannelGet(23), 1u);
    EXPECT_EQ(m->InputPortGet(23), 2u);
    EXPECT_EQ(m->InputPortGet(13), 0u);
    for (unsigned long i = 0; i < 24; ++i) EXPECT_FALSE(m->InputEnabled(i));
    ASSERT_EQ(m->Spawn(1024, 0, nullptr, false), 0u);
    auto* pipe = new CPipe("P", nullptr, 1);
    EXPECT_EQ(m->BindInput(1, 2, 3, pipe), 0u);
    EXPECT_EQ(m->InputPipe(23), pipe);
    EXPECT_EQ(m->BindOutput(0, 1, 1, pipe), 0u);
    EXPECT_EQ(m->OutputPipe(3), pipe);
    EXPECT_EQ(m->BindOutput(1, 0, 0, pipe), kYombleFail);  // one output channel only
    EXPECT_EQ(m->ChannelStart(1), 0u);
    // Channel 1 owns the twelve pins from 12 to 23, and starting it leaves the pins of channel 0
    // disabled.
    for (unsigned long i = 0; i < 24; ++i) EXPECT_EQ(m->InputEnabled(i), i >= 12) << i;
    EXPECT_TRUE(m->ChannelIsStarted(1));
    EXPECT_FALSE(m->ChannelIsStarted(0));
    // The filter lives on after this pipe, so the input is unbound before the pipe is deleted.
    m->BindInput(1, 2, 3, nullptr);
    delete pipe;
    Sender([] {
      m->ChannelStop(1, -1);
      CTaskPool::instance->Terminate(0);
    });
    // The inputs are already off although the stop command is still held and its sender still
    // waits.
    for (unsigned long i = 0; i < 24; ++i) EXPECT_FALSE(m->InputEnabled(i));
    yomble::testing::CaptureLogger();
    m->DbgLevelSet(20);
    Clear();
    // This stop queues behind the held one and blocks the case, so Run returns and the two ticks
    // below make it time out.
    result = m->ChannelStop(0, 2);
    done = true;
  });
  h.Tick(2);
  ASSERT_TRUE(done);
  EXPECT_EQ(result, kYombleFail);
  std::string out = yomble::testing::Snapshot();
  EXPECT_NE(out.find("WRN: "), std::string::npos) << out;
  EXPECT_NE(out.find("Multi [ch 0]: ChannelStop timed out!"), std::string::npos) << out;
  EXPECT_NE(out.find("  IN Channels = 2\n    Max ports = 3\n    Max inputs = 4\n  OUT Channels = 1\n"),
            std::string::npos)
      << out;
  // There is no "chstop 0" entry: the stop that timed out did not reach its hook.
  EXPECT_EQ(gLog, "chstart 1;chstop 1;");
  h.Do([] {
    // Ends the stop that is still held, so that its sender is no longer waiting on the filter when
    // the filter is destroyed.
    m->CmdAcknowledge();  // not from its task, but nothing else is running
    delete m;
  });
}

// Where the logger's back end keeps log lines apart from prints, a timed-
// out channel stop's information goes to the log lines (its warning to the
// error output), none of it to the prints.
std::string gLogLines;

TEST_F(YombleIOObject, ATimedOutChannelStopLogsItsInformation) {
  static Multi* m;
  static unsigned int result;
  static bool done;
  h.Run([] {
    done = false;
    gLogLines.clear();
    m = new Multi;
    ASSERT_EQ(m->Spawn(1024, 0, nullptr, false), 0u);
    Sender([] {
      m->ChannelStop(1, -1);  // held by its deferral
      CTaskPool::instance->Terminate(0);
    });
    yomble::testing::CaptureLogger();
    // Formats into a fixed buffer, so a line past 511 characters would be cut in gLogLines, while
    // the returned value is still the full length that vsnprintf reports.
    CLogger::LogOutMethod = [](char const* format, va_list args) {
      char line[512] = {};
      int const n = std::vsnprintf(line, sizeof line, format, args);
      gLogLines += line;
      return n;
    };
    m->DbgLevelSet(20);
    Clear();
    result = m->ChannelStop(0, 2);
    done = true;
  });
  h.Tick(2);
  ASSERT_TRUE(done);
  EXPECT_EQ(result, kYombleFail);
  std::string const printed = yomble::testing::Snapshot();
  EXPECT_NE(printed.find("Multi [ch 0]: ChannelStop timed out!"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("IN Channels"), std::string::npos) << printed;
  EXPECT_NE(gLogLines.find("  IN Channels = 2\n    Max ports = 3\n    Max inputs = 4\n  OUT Channels = 1\n"),
            std::string::npos)
      << gLogLines;
  EXPECT_NE(gLogLines.find("  Started = NO\n"), std::string::npos) << gLogLines;
  h.Do([] {
    // The method is a static of the logger and would outlast this case, so it is cleared before
    // later cases log anything.
    CLogger::LogOutMethod = nullptr;
    m->CmdAcknowledge();
    delete m;
  });
}

TEST_F(YombleIOObject, MultiSinkStartsAndStopsItsChannels) {
  h.Run([] {
    auto* s = new CMultiSink("Sink", nullptr, 20, 2, 2, 3);
    ASSERT_EQ(s->Spawn(1024, 0, nullptr, false), 0u);
    auto* pipe = new CPipe("P", nullptr, 1);
    EXPECT_EQ(s->BindInput(1, 1, 2, pipe), 0u);
    // With 2 ports of 3 pins per channel the index is (1 * 2 + 1) * 3 + 2 = 11, the last of the 12
    // inputs.
    EXPECT_EQ(s->InputPipe(11), pipe);
    EXPECT_EQ(s->Start(), 0u);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgData, 0, 8);
    EXPECT_EQ(pipe->Post(&m, 0), 0u);  // the channel is not started: dropped
    EXPECT_EQ(s->DroppedMessages(), 1u);
    EXPECT_EQ(s->ChannelStart(1), 0u);
    // Channel 1 covers pins 6 to 11. Pin 5 is the last one of channel 0 and stays disabled.
    EXPECT_TRUE(s->InputEnabled(6) && s->InputEnabled(11) && !s->InputEnabled(5));
    EXPECT_EQ(pipe->Post(&m, 0), 0u);
    // The drop count has not moved since the first post, so this second message was processed, as
    // the report below confirms.
    EXPECT_EQ(s->DroppedMessages(), 1u);
    Clear();
    s->Info(Collect);
    EXPECT_NE(Captured().find("  Started = YES\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("  Processed data messages = 1\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("  Thread = "), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("  IN Channels = 2\n    Max ports = 2\n    Max inputs = 3\n"), std::string::npos);
    EXPECT_EQ(s->ChannelStop(1), 0u);
    EXPECT_FALSE(s->InputEnabled(11));
    delete s;
    delete pipe;
  });
}

}  // namespace
