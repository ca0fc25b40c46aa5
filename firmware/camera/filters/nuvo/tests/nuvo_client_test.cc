// The neural-accelerator client against the program server's stand-in:
// link up, describe, load, call and completion, unload, link down; what
// the peer gets wrong; and what a caller gets wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "camera/linear_allocator.h"
#include "capture.h"
#include "host/yomble/ring_host.h"
#include "yomble/iop_channel.h"
#include "nuvo_rig.h"

// The ISP time code of the profiling nodes built with the linear allocator
// (not read here).
uint64_t IspTimeCodeGet() { return 0; }

namespace {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using yomble::testing::KernelHarness;
using namespace nuvo;

struct Completion {
  int calls = 0;
  int unanswered = 0;  // calls the peer did not answer in time (size 0)
  uint64_t unansweredAtUs = 0;
  uint64_t const* nowUs = nullptr;
  int downs = 0;
  sNuvoIpcProgramCallParam last{};
  void const* lastPointer = nullptr;
  size_t freesAtDown = 0;
  nuvotest::HostMemory* memory = nullptr;
};

void OnDone(void* param, unsigned size, void* context) {
  auto* c = static_cast<Completion*>(context);
  if (size == 0) {
    c->unanswered++;
    if (c->nowUs) c->unansweredAtUs = *c->nowUs;
    std::memcpy(&c->last, param, sizeof c->last);
    return;
  }
  EXPECT_EQ(size, kCallParamSize);
  c->calls++;
  c->lastPointer = param;
  std::memcpy(&c->last, param, sizeof c->last);
}

void OnDown(void* context) {
  auto* c = static_cast<Completion*>(context);
  c->downs++;
  c->freesAtDown = c->memory ? c->memory->frees.size() : 0;
}

class NuvoClientTest : public ::testing::Test {
 protected:
  NuvoClientTest() : h(true, nuvotest::Counts()), rig(h) {}

  // Link up with the face program scripted and registered under "ridf".
  void Up(bool describeAndLoad) {
    rig.peer->Script(0, Rig::FaceProgram());
    done.memory = &rig.memory;
    done.nowUs = &rig.nowUs;
    h.Run([&] { rig.Make(); });
    ASSERT_TRUE(rig.DoAndWait([&] {
      EXPECT_EQ(rig.LinkUp(), 0u);
      EXPECT_EQ(rig.client->RegIpcSapCallBack(kTagFaceDetection, 0, OnDone, &done, OnDown), 0);
    }));
    rig.Step(2);
    if (!describeAndLoad) return;
    ASSERT_TRUE(rig.DoAndWait([&] {
      EXPECT_EQ(rig.client->GetProgramDescription(kTagFaceDetection, 0, 0, &description), 0);
      EXPECT_EQ(rig.client->LoadProgram(kTagFaceDetection, 0, 0, &context), 0);
    }));
  }

  // A call of program 0 with its three I/O buffers in one shared buffer.
  int Call(uint32_t frame, uint32_t contextIndex) {
    int r = 0;
    EXPECT_TRUE(rig.DoAndWait([&] {
      if (!arena) arena = static_cast<uint8_t*>(rig.client->GetIpcSharedBuffer(65536 + 7168 + 4096, arenaIndex));
      std::memset(&param, 0, sizeof param);
      param.count = 4;
      uint32_t const sizes[3] = {65536, 7168, 4096};
      uint64_t offset = 0;
      for (int i = 0; i < 3; ++i) {
        param.address[i + 1] = reinterpret_cast<uintptr_t>(arena) + offset;
        param.size[i + 1] = sizes[i];
        param.handle[i + 1] = arenaIndex;
        offset += sizes[i];
      }
      param.header.size = kCallHeaderSize;
      param.header.builtinProgramId = 0;
      param.header.frameContext = (frame & 0xFFFF) | contextIndex << 16;
      r = rig.client->CallProcedure(kTagFaceDetection, 0, 0, &param);
    }));
    return r;
  }

  KernelHarness h;
  Rig rig;
  Completion done;
  sNuvoProgramDescription description{};
  sNuvoProgramContext context{};
  sNuvoIpcProgramCallParam param{};
  uint8_t* arena = nullptr;
  unsigned arenaIndex = 0;
};

TEST_F(NuvoClientTest, LinkUpAnnouncesSixteenProgramBlocksOnce) {
  Up(false);
  EXPECT_TRUE(CNuvoClient::Ready());
  EXPECT_EQ(CNuvoClient::inited[0], 1);
  ASSERT_EQ(rig.peer->Remapped(), 16u);
  for (auto const& [handle, block] : rig.memory.blocks) EXPECT_EQ(rig.peer->RemappedSize(handle), kBlockSize);
  // Set again: nothing new; an endpoint past 3 is refused.
  ASSERT_TRUE(rig.DoAndWait([&] {
    EXPECT_EQ(rig.LinkUp(), 0u);
    EXPECT_EQ(rig.client->IpcEndpointSet(4, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rig.client->IpcEndpointUnset(4), 0xFFFFFFFFu);
    // Endpoint 1 was never set: its unset does nothing.
    EXPECT_EQ(rig.client->IpcEndpointUnset(1), 0u);
  }));
  rig.Step(2);
  EXPECT_EQ(rig.peer->Remapped(), 16u);
  EXPECT_TRUE(rig.peer->Errors().empty());
}

TEST_F(NuvoClientTest, DescribeLoadAndACallCompleteThroughTheCallback) {
  Up(true);
  EXPECT_EQ(description.contractVersion, 0x030D0000u);
  ASSERT_EQ(description.numIoBuffers, 3u);
  EXPECT_EQ(description.io[0].kind, kIoInput);
  EXPECT_EQ(description.io[1].size, 7168u);
  EXPECT_EQ(context.programId, 3);
  EXPECT_EQ(context.processId, 9);
  EXPECT_EQ(rig.client->SlotState(0), 5u);
  ASSERT_EQ(rig.peer->Requests().size(), 2u);
  EXPECT_EQ(rig.peer->Requests()[0].cmd, kDescribe);
  EXPECT_EQ(rig.peer->Requests()[0].tag, kTagFaceDetection);
  EXPECT_EQ(rig.peer->Requests()[1].cmd, kLoad);
  // Asked again: copied out at once, nothing sent.
  ASSERT_TRUE(rig.DoAndWait([&] {
    sNuvoProgramDescription again{};
    EXPECT_EQ(rig.client->GetProgramDescription(kTagFaceDetection, 0, 0, &again), 0);
    EXPECT_EQ(again.contractVersion, 0x030D0000u);
    EXPECT_EQ(rig.client->LoadProgram(kTagFaceDetection, 0, 0, &context), 0);
  }, 1));
  EXPECT_EQ(rig.peer->Requests().size(), 2u);
  // Both were answered: the time-out never fires, however long after.
  rig.Step(300);
  EXPECT_EQ(rig.Log().find("NUVO IPC command 200ms timeout"), std::string::npos);

  EXPECT_EQ(Call(0x12345, 1), 0);
  EXPECT_EQ(done.calls, 0);
  rig.Step(2);
  ASSERT_EQ(done.calls, 1);
  EXPECT_EQ(done.last.header.cmd, kCallDone);
  EXPECT_EQ(done.last.header.frameContext, 0x2345u | 1u << 16);
  EXPECT_EQ(done.last.count, 4u);
  EXPECT_EQ(done.last.size[0], kBlockSize);
  EXPECT_EQ(done.last.address[2], param.address[2]);
  // The peer's output landed in the output buffer.
  EXPECT_EQ(arena[65536 + 1], 7);
  EXPECT_EQ(arena[65536 + 100], static_cast<uint8_t>(700));
  ASSERT_EQ(rig.peer->Requests().size(), 3u);
  EXPECT_EQ(rig.peer->Requests()[2].cmd, kCall);
  EXPECT_EQ(rig.peer->Requests()[2].buffers, 4u);
  EXPECT_EQ(rig.client->InFlight(), 0u);

  auto const& c = rig.client->Count();
  EXPECT_EQ(c.reqDescribe + c.reqLoad + c.reqCall, 3u);
  EXPECT_EQ(c.rcvDescribe + c.rcvLoad + c.rcvCall, 3u);
  h.Do([&] { rig.client->Info(); });
  std::string const log = rig.Log();
  for (char const* line : {"  total request GetDescription = 1\n", "  total request LoadProgram = 1\n",
                           "  total request UnloadProgram = 0\n", "  total request CallProc = 1\n",
                           "  total receive GetDescription = 1\n", "  total receive LoadProgram = 1\n",
                           "  total receive UnloadProgram = 0\n", "  total receive CallProc = 1\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A task that asks for program 0's description when told to, without the
// teller waiting for it.
class Asker : public CFilter {
 public:
  Asker() : CFilter("Asker", nullptr, 45, 0, 0, 0) {}
  void Go() {
    CmdBuild(&record, 0, 1, 0);
    Cmd(&record, 0);
  }
  int result = 99;
  sNuvoProgramDescription description{};

 protected:
  unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override {
    result = CNuvoClient::instance->GetProgramDescription(kTagFaceDetection, 0, 0, &description);
    return 0;
  }

 private:
  sCIOObjectCmd record{};
};

// A second ask while the first is in flight sends nothing and waits for the
// same reply.
TEST_F(NuvoClientTest, TwoAsksOfOneDescriptionShareItsRequest) {
  Up(false);
  Asker* asker = nullptr;
  ASSERT_TRUE(rig.DoAndWait([&] {
    asker = new Asker;
    EXPECT_EQ(asker->Spawn(8192, 0, nullptr, false), 0u);
    EXPECT_EQ(asker->Start(), 0u);
    asker->Go();
    EXPECT_EQ(rig.client->GetProgramDescription(kTagFaceDetection, 0, 0, &description), 0);
  }));
  rig.Step(2);
  EXPECT_EQ(asker->result, 0);
  EXPECT_EQ(asker->description.contractVersion, 0x030D0000u);
  EXPECT_EQ(description.contractVersion, 0x030D0000u);
  size_t describes = 0;
  for (auto const& q : rig.peer->Requests()) describes += q.cmd == kDescribe;
  EXPECT_EQ(describes, 1u);
  h.Do([&] {
    asker->Stop();
    delete asker;
  });
}

// A linear allocator's network block is one of the client's IPC shared
// buffers, and only while the client's endpoint 0 is up.
TEST_F(NuvoClientTest, NeuralAllocatorsTakeTheClientsSharedBuffersWhileItsLinkIsUp) {
  uint64_t target = 1;
  CAllocatorLinear before(0, CAllocatorLinear::kNeuralIpc);
  before.request(&target, 256, 64);
  EXPECT_EQ(before.allocate(), 0);  // no client yet
  Up(false);
  ASSERT_TRUE(rig.DoAndWait([&] {
    CAllocatorLinear ipc(0, CAllocatorLinear::kNeuralIpc);
    ipc.request(&target, 1000, 64);
    ASSERT_EQ(ipc.allocate(), 1);
    EXPECT_NE(target, 0u);
    EXPECT_GE(ipc.IpcIndex(), 0);
    EXPECT_EQ(rig.client->SharedBuffersInUse(), 1u);
    EXPECT_EQ(ipc.deallocate(), 1);
    EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
    EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u);
    EXPECT_EQ(ipc.allocate(), 0);  // link down
    EXPECT_EQ(ipc.Base(), 0u);
    EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  }));
}

TEST_F(NuvoClientTest, UnsetCallsEveryDownCallbackOnceBeforeTheBlocksGo) {
  Up(true);
  Completion other;
  other.memory = &rig.memory;
  ASSERT_TRUE(rig.DoAndWait([&] {
    EXPECT_EQ(rig.client->RegIpcSapCallBack(kTagAttention, 0, OnDone, &other, OnDown), 0);
    unsigned index = 0;
    EXPECT_NE(rig.client->GetIpcSharedBuffer(1024, index), nullptr);
    EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u);
  }));
  EXPECT_EQ(done.downs, 1);
  EXPECT_EQ(other.downs, 1);
  EXPECT_EQ(done.freesAtDown, 0u);
  // The 16 blocks and the shared buffer went back.
  EXPECT_EQ(rig.memory.frees.size(), 17u);
  EXPECT_FALSE(CNuvoClient::Ready());
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  // Down: a second unset does nothing; a call finds no program.
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  EXPECT_EQ(done.downs, 1);
  // Up again: the slots start over.
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  EXPECT_EQ(rig.client->SlotState(0), 0u);
  // The peer was told of the old blocks' end (unmaps) and of the new ones.
  EXPECT_EQ(rig.peer->Remapped(), 16u);
  EXPECT_EQ(rig.memory.blocks.size(), 33u);
}

// A second endpoint registers its SAP only: the program blocks, the client
// records and the shared buffers stay with the first, and its unset takes
// nothing of theirs.
TEST_F(NuvoClientTest, ASecondEndpointLeavesTheProgramBlocksAlone) {
  Up(true);
  std::vector<uint8_t> a(Rig::kRing), b(Rig::kRing);
  ASSERT_TRUE(host::yomble::RingInitialise(a.data(), a.size()));
  ASSERT_TRUE(host::yomble::RingInitialise(b.data(), b.size()));
  size_t const blocks = rig.memory.blocks.size();
  ASSERT_TRUE(rig.DoAndWait([&] {
    IOProcessorWindowSet(0, ~0ull >> 16);
    EXPECT_EQ(rig.client->IpcEndpointSet(1, rig.Addr(a), Rig::kRing, rig.Addr(b), Rig::kRing, 0, 0, 0xFFFFFFFF, 0, 0),
              0u);
    EXPECT_EQ(CNuvoClient::inited[1], 1);
    EXPECT_EQ(rig.client->IpcEndpointUnset(1), 0u);
  }));
  EXPECT_EQ(rig.memory.blocks.size(), blocks);
  EXPECT_TRUE(rig.memory.frees.empty());
  EXPECT_EQ(done.downs, 0);
  EXPECT_EQ(rig.client->SlotState(0), 5u);
  EXPECT_EQ(Call(4, 0), 0);
  rig.Step(2);
  EXPECT_EQ(done.calls, 1);
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  EXPECT_EQ(done.downs, 1);
  EXPECT_EQ(rig.memory.frees.size(), 17u);  // the blocks and the call's buffer
}

TEST_F(NuvoClientTest, UnloadAndCallsOfProgramsNotLoaded) {
  Up(true);
  ASSERT_TRUE(rig.DoAndWait([&] {
    // Program 1 is described by nobody and not loaded: nothing is sent.
    EXPECT_EQ(rig.client->UnloadProgram(kTagFaceDetection, 0, 1), 0);
    EXPECT_EQ(rig.client->UnloadProgram(kTagFaceDetection, 0, 0), 0);
  }));
  rig.Step(2);
  ASSERT_EQ(rig.peer->Requests().size(), 3u);
  EXPECT_EQ(rig.peer->Requests()[2].cmd, kUnload);
  EXPECT_EQ(rig.client->SlotState(0), 1u);
  // The call of an unloaded program is refused with a status of its own:
  // no completion will come.
  EXPECT_EQ(Call(7, 0), CNuvoClient::kNotLoaded);
  EXPECT_NE(rig.Log().find("Program 0 not loaded yet"), std::string::npos);
  rig.Step(3);
  EXPECT_EQ(done.calls, 0);
  EXPECT_EQ(rig.peer->Requests().size(), 3u);
}

TEST_F(NuvoClientTest, BypassLoopsCallsBackWithTheCallersOwnRecord) {
  Up(true);
  unsigned value = 9, zero = 9;
  ASSERT_TRUE(rig.DoAndWait([&] {
    EXPECT_EQ(rig.client->PropertyWrite(0x6301, 1), 0u);
    EXPECT_EQ(rig.client->PropertyRead(0x6301, &value), 0u);
    EXPECT_EQ(rig.client->PropertyRead(0x6302, &zero), 0u);
  }));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(zero, 0u);
  std::string const log = rig.Log();
  EXPECT_NE(log.find("CNuvoClient Property Operation(W): id 25345 \n"), std::string::npos);
  EXPECT_NE(log.find("\t [NuvoClient] bypassFlagBits = 0x1\n"), std::string::npos);
  EXPECT_EQ(log.find("id 25346"), std::string::npos);  // answered without a command
  EXPECT_EQ(Call(3, 2), 0);
  ASSERT_EQ(done.calls, 1);
  EXPECT_EQ(done.lastPointer, &param);
  EXPECT_EQ(done.last.header.cmd, kCall);
  rig.Step(3);
  EXPECT_EQ(rig.peer->Requests().size(), 2u);  // nothing was sent
  EXPECT_EQ(done.calls, 1);
}

// What the peer gets wrong in a call's reply: dropped, nothing completes
// with an answer, nothing is lost (the next call completes); each call
// left without its answer completes without one once its time is up.
TEST_F(NuvoClientTest, RepliesThePeerGetsWrongAreDropped) {
  struct Case {
    ProgramPeer::Fault fault;
    uint32_t value;
    char const* log;
    bool completes;
  };
  Case const cases[] = {
      {ProgramPeer::Fault::kWrongTag, 0x12345678, "ERROR: Could find NUVO user SAP service\n", false},
      {ProgramPeer::Fault::kWrongCommand, 9, "ERROR: NuvoClient cmd 9 not expected", false},
      {ProgramPeer::Fault::kWrongCommand, 3, "ERROR: NuvoClient cmd 3 not expected", false},
      {ProgramPeer::Fault::kOversized, 200, "sub-packet dropped", false},
      {ProgramPeer::Fault::kOversized, 69, "sub-packet dropped", false},
      {ProgramPeer::Fault::kOversized, 40, "reply sub-packet of 40 bytes dropped", false},
      {ProgramPeer::Fault::kDrop, 0, "", false},
      {ProgramPeer::Fault::kDelay, 50000, "", true},
      // A program id the client has no slot for on a completion still
      // reaches the filter, which checks it (the filter base).
      {ProgramPeer::Fault::kWrongProgram, 16, "", true},
  };
  Up(true);
  int expected = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.log);
    yomble::testing::Clear();
    rig.peer->Inject(c.fault, c.value);
    EXPECT_EQ(Call(1, 0), 0);
    rig.Step(60);
    expected += c.completes;
    EXPECT_EQ(done.calls, expected);
    if (*c.log) {
      EXPECT_NE(rig.Log().find(c.log), std::string::npos) << rig.Log();
    }
    // The next call goes through.
    EXPECT_EQ(Call(2, 0), 0);
    rig.Step(2);
    EXPECT_EQ(done.calls, ++expected);
  }
  EXPECT_EQ(rig.client->DroppedReplies(), 2u);
  // Seven replies went wrong, and the completion naming program 16
  // answered no call of program 0.
  rig.Step(250);
  EXPECT_EQ(done.unanswered, 8);
  EXPECT_EQ(rig.client->UnansweredCalls(), 8u);
  EXPECT_EQ(rig.client->PendingCalls(), 0u);
}

// A call the peer does not answer (dropped, or answered 300 ms late)
// completes to its filter without an answer (size 0, its own record) 200
// ms after it was sent, with a line; a late answer still comes after it.
// A call left waiting when the link goes down completes with neither.
TEST_F(NuvoClientTest, ACallNotAnsweredIn200MsCompletesWithoutAnAnswer) {
  struct Case {
    ProgramPeer::Fault fault;
    uint32_t value;
    int late;  // answers that still come
  } const cases[] = {{ProgramPeer::Fault::kDrop, 0, 0}, {ProgramPeer::Fault::kDelay, 300000, 1}};
  Up(true);
  uint32_t frame = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.value);
    yomble::testing::Clear();
    done = Completion{0, 0, 0, &rig.nowUs};
    rig.peer->Inject(c.fault, c.value);
    uint64_t const sent = rig.nowUs;
    EXPECT_EQ(Call(++frame, 3), 0);
    EXPECT_EQ(rig.client->PendingCalls(), 1u);
    rig.Step(190);
    EXPECT_EQ(done.unanswered, 0);
    rig.Step(20);
    ASSERT_EQ(done.unanswered, 1);
    // 200 ms on the kernel's 1-ms tick.
    EXPECT_GE(done.unansweredAtUs - sent, 199000u);
    EXPECT_LE(done.unansweredAtUs - sent, 201000u);
    EXPECT_EQ(done.last.header.frameContext, (frame & 0xFFFF) | 3u << 16);
    EXPECT_EQ(rig.client->PendingCalls(), 0u);
    char line[80];
    std::snprintf(line, sizeof line, "NUVO: call of program 0 (frame context 0x%x) not answered in 200 ms\n",
                  (frame & 0xFFFF) | 3u << 16);
    EXPECT_NE(rig.Log().find(line), std::string::npos) << rig.Log();
    rig.Step(150);
    EXPECT_EQ(done.calls, c.late);
    EXPECT_EQ(done.unanswered, 1);
  }
  // Down with a call waiting: the filter's down callback, no completion.
  done = Completion{0, 0, 0, &rig.nowUs};
  rig.peer->Inject(ProgramPeer::Fault::kDrop, 0);
  EXPECT_EQ(Call(20, 1), 0);
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  rig.Step(250);
  EXPECT_EQ(done.downs, 1);
  EXPECT_EQ(done.unanswered, 0);
  EXPECT_EQ(rig.client->PendingCalls(), 0u);
}

// Settled here: a request the peer never answers wakes its waiter with
// kTimedOut after 200 ms; a wrong program id or command in a describe reply
// wakes nobody, so that waiter times out too.
TEST_F(NuvoClientTest, UnansweredRequestsWakeTheirWaitersWithTheTimeOut) {
  struct Case {
    ProgramPeer::Fault fault;
    uint32_t value;
    char const* log;
  };
  Case const cases[] = {
      {ProgramPeer::Fault::kDrop, 0, ""},
      {ProgramPeer::Fault::kWrongProgram, 16, "Couldn't find builtinProgramId 16 !!!\n"},
      // A describe answered as a call's completion, or as another program's
      // description: the describe's time-out still runs.
      {ProgramPeer::Fault::kWrongCommand, 7, ""},
      {ProgramPeer::Fault::kDelay, 300000, ""},
  };
  Up(false);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.log);
    yomble::testing::Clear();
    rig.peer->Inject(c.fault, c.value);
    int r = 1;
    uint64_t const start = rig.nowUs;
    ASSERT_TRUE(rig.DoAndWait([&] { r = rig.client->GetProgramDescription(kTagFaceDetection, 0, 0, &description); },
                              260));
    EXPECT_EQ(r, CNuvoClient::kTimedOut);
    EXPECT_GE(rig.nowUs - start, 200000u);
    EXPECT_LE(rig.nowUs - start, 202000u);
    EXPECT_NE(rig.Log().find("\033[34mNUVO IPC command 200ms timeout\033[39m\n"), std::string::npos);
    if (*c.log) {
      EXPECT_NE(rig.Log().find(c.log), std::string::npos);
    }
    EXPECT_EQ(rig.client->InFlight(), 0u);
    rig.Step(150);  // a late reply, if any, comes and goes
  }
  // Asked once more with the peer well: described.
  ASSERT_TRUE(rig.DoAndWait([&] {
    EXPECT_EQ(rig.client->GetProgramDescription(kTagFaceDetection, 0, 0, &description), 0);
  }));
  EXPECT_EQ(description.contractVersion, 0x030D0000u);
}

// What a caller may get wrong: a clear status, nothing sent, nothing lost.
TEST_F(NuvoClientTest, MalformedRequestsOfCallersAreRefused) {
  Up(true);
  ASSERT_TRUE(rig.DoAndWait([&] {
    sNuvoProgramDescription d{};
    sNuvoProgramContext x{};
    EXPECT_EQ(rig.client->GetProgramDescription(kTagFaceDetection, 0, 16, &d), -1);
    EXPECT_EQ(rig.client->GetProgramDescription(kTagFaceDetection, 1, 0, &d), -1);
    EXPECT_EQ(rig.client->LoadProgram(kTagFaceDetection, 0, 0xFFFFFFFF, &x), -1);
    EXPECT_EQ(rig.client->UnloadProgram(kTagFaceDetection, 0, 99), -1);
    sNuvoIpcProgramCallParam p{};
    EXPECT_EQ(rig.client->CallProcedure(kTagFaceDetection, 0, 17, &p), -1);
    for (uint32_t count : {0u, 9u, 1000u}) {
      p.count = count;
      EXPECT_EQ(rig.client->CallProcedure(kTagFaceDetection, 0, 0, &p), -1) << count;
    }
    EXPECT_EQ(rig.client->CallProcedure(kTagFaceDetection, 0, 0, nullptr), -1);
    // A buffer that was never handed out is not freed.
    int stack = 0;
    EXPECT_EQ(rig.client->ReturnIpcSharedBuffer(&stack, 3), 0xFFFFFFFFu);
  }));
  EXPECT_NE(rig.Log().find("Couldn't find builtinProgramId 16 !!!\n"), std::string::npos);
  rig.Step(2);
  EXPECT_EQ(rig.peer->Requests().size(), 2u);
  EXPECT_TRUE(rig.memory.frees.empty());
}

// Commands posted to the client's task outside its wrappers: a code it
// does not know answers 0xFFFFFFFF with "Got an unknown Command"; a known
// code with fewer argument words than it takes is refused before any of
// them is read, and nothing is sent.
TEST_F(NuvoClientTest, UnknownAndShortCommandsAreRefused) {
  Up(false);
  struct Case {
    int32_t code;
    uint32_t argBytes;
    bool unknown;
  };
  const Case cases[] = {{9, 16, true}, {0x7FFFFFFF, 0, true}, {CNuvoClient::kCmdGetProgramDescription, 8, false},
                        {CNuvoClient::kCmdCallProcedure, 24, false}};
  std::vector<uint32_t> answers;
  ASSERT_TRUE(rig.DoAndWait([&] {
    for (const Case& k : cases) {
      sCIOObjectCmd record{};
      CIOObject::CmdBuild(&record, rig.client->CmdSequenceNext(), k.code, k.argBytes);
      for (uint32_t at = 0; at < k.argBytes; at += 8) record.ArgSet(at, 0);
      EXPECT_EQ(rig.client->Cmd(&record, -1), 0u);
      answers.push_back(static_cast<uint32_t>(record.Arg(0)));
    }
  }));
  rig.Step(2);
  for (size_t i = 0; i < answers.size(); ++i) {
    if (cases[i].unknown) EXPECT_EQ(answers[i], 0xFFFFFFFFu) << i;
    else EXPECT_EQ(answers[i], 0u) << i;  // the arguments as they were: nothing answered
  }
  EXPECT_NE(rig.Log().find("Got an unknown Command\n"), std::string::npos);
  EXPECT_TRUE(rig.peer->Requests().empty());
  EXPECT_EQ(rig.client->SlotState(0), 0u);
}

// A call carries at most eight buffers: the program block and seven.
TEST_F(NuvoClientTest, ACallOfEightBuffersIsSent) {
  Up(true);
  ASSERT_TRUE(rig.DoAndWait([&] {
    unsigned index = 0;
    auto* shared = static_cast<uint8_t*>(rig.client->GetIpcSharedBuffer(7 * 1024, index));
    sNuvoIpcProgramCallParam p{};
    p.count = 8;
    for (int i = 1; i < 8; ++i) {
      p.address[i] = reinterpret_cast<uintptr_t>(shared) + 1024 * (i - 1);
      p.size[i] = 1024;
      p.handle[i] = index;
    }
    p.header.size = kCallHeaderSize;
    EXPECT_EQ(rig.client->CallProcedure(kTagFaceDetection, 0, 0, &p), 0);
  }));
  rig.Step(2);
  ASSERT_EQ(rig.peer->Requests().size(), 3u);
  EXPECT_EQ(rig.peer->Requests()[2].cmd, kCall);
  EXPECT_EQ(rig.peer->Requests()[2].buffers, 8u);
}

// Answers that arrive together wait in the client's 16 reply records until
// its task takes them: sixteen are all handled, the seventeenth of one
// batch is dropped (and its call completes without an answer in time).
TEST_F(NuvoClientTest, SixteenAnswersOfOneBatchAreKeptAndTheSeventeenthDropped) {
  Up(true);
  std::vector<sNuvoIpcProgramCallParam> params(17);
  ASSERT_TRUE(rig.DoAndWait([&] {
    for (uint32_t k = 0; k < params.size(); ++k) {
      sNuvoIpcProgramCallParam& p = params[k];
      p.count = 1;
      p.header.size = kCallHeaderSize;
      p.header.frameContext = k;
      EXPECT_EQ(rig.client->CallProcedure(kTagFaceDetection, 0, 0, &p), 0);
    }
  }));
  rig.Step(3);
  EXPECT_EQ(done.calls, 16);
  EXPECT_EQ(rig.client->DroppedReplies(), 1u);
  EXPECT_NE(rig.Log().find("all 16 reply records in use, reply dropped"), std::string::npos);
}

// The 17th client record and the 33rd IPC shared buffer.
TEST_F(NuvoClientTest, TablesRefuseWhatDoesNotFit) {
  Up(false);
  ASSERT_TRUE(rig.DoAndWait([&] {
    // "ridf" and 15 more: 16 records.
    for (unsigned k = 1; k < 16; ++k)
      EXPECT_EQ(rig.client->RegIpcSapCallBack(0x100 + k, 0, OnDone, &done, nullptr), 0);
    EXPECT_EQ(rig.client->RegIpcSapCallBack(0x999, 0, OnDone, &done, nullptr), -1);
  }));
  EXPECT_NE(rig.Log().find("Couldn't find spare SapInfo !!!\n"), std::string::npos);
  // Shared buffers: the bus has 32 records, 16 taken by the blocks; the
  // client's table of 32 is the limit only when the bus has room. Here
  // the bus runs out first: the 17th buffer is refused by the bus.
  std::vector<std::pair<void*, unsigned>> got;
  ASSERT_TRUE(rig.DoAndWait([&] {
    for (int k = 0; k < 17; ++k) {
      unsigned index = 99;
      void* p = rig.client->GetIpcSharedBuffer(256, index);
      if (p) got.push_back({p, index});
    }
  }));
  EXPECT_EQ(got.size(), 16u);
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 16u);
  ASSERT_TRUE(rig.DoAndWait([&] {
    for (auto const& [p, index] : got) EXPECT_EQ(rig.client->ReturnIpcSharedBuffer(p, index), 0u);
  }));
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  EXPECT_EQ(rig.memory.frees.size(), 16u);
}

}  // namespace
