// The detection filters' base over the client and the program server's
// stand-in: describe and load once, a call per frame context, completions
// through "PostProcPipe", and what the peer or the description gets wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/dcn/dcn_proc.h"
#include "capture.h"
#include "nuvo_rig.h"
#include "test_dcn.h"

namespace {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using namespace nuvo;
using dcntest::TestDcn;

// Drives the filter base by hand: a test scripts the peer's programs, `Make` builds the rig and
// filter, `Init` fills a `CNuvoModelInfo`, `Frame` sets up a frame context and `Call` sends it.
// Answers arrive only as `rig.Step` lets ticks pass, and a finished frame then shows up in
// `dcn->posted`. The same model info must go from `Init` to `Call`, because initialisation leaves
// the program's context and sizes in it. Peer scripts have to be in place before the `Init` that
// describes them. Faults injected into the peer are used up one per request, so their order must
// match the order of the calls.
CNuvoModelInfo Model(uint32_t id) {
  CNuvoModelInfo m{};
  m.id = id;
  m.tag = kTagFaceDetection;
  return m;
}

class DcnProcTest : public ::testing::Test {
 protected:
  DcnProcTest() : h(true, nuvotest::Counts()), rig(h) {}
  ~DcnProcTest() override {
    // The filter is deleted inside the harness while `h` and `rig` are still alive, since members
    // go after this body. The check covers a test that ends before `Make`.
    if (dcn) h.Do([this] { delete dcn; });
  }

  // With `link` false the filter exists but the client has no peer, which is the state the
  // not-ready test starts from.
  void Make(bool link = true) {
    h.Run([&] {
      rig.Make();
      dcn = new TestDcn;
    });
    if (!link) return;
    ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
    rig.Step(2);
  }
  int Init(CNuvoModelInfo& m, int ticks = 50) {
    // 99 is neither success nor one of the results expected here, so a lambda that never ran can't
    // pass for 0. `ticks` has to outlast the whole initialisation, as the lambda writes to this
    // local by reference.
    int r = 99;
    EXPECT_TRUE(rig.DoAndWait([&] { r = dcn->NetInitialize(m, CDcnProcWendo::NetProcDone, dcn, nullptr); }, ticks));
    return r;
  }
  // Frame context `index` for `frame` with the given networks in flight,
  // its buffers in one arena.
  void Frame(unsigned index, uint32_t frame, std::vector<uint32_t> nets) {
    // The arena is allocated at the first frame and shared by all later ones. Contexts therefore
    // overlap: context 1 and context 2 get the same buffer addresses.
    if (!arena.address) {
      ASSERT_TRUE(rig.DoAndWait([&] {
        unsigned ipc = 0;
        // Four input and output pairs of 72704 bytes, then one scratch area: 290816 + 4096 =
        // 294912 bytes.
        arena.size = 4 * (65536 + 7168) + 4096;
        arena.address = reinterpret_cast<uintptr_t>(rig.client->GetIpcSharedBuffer(arena.size, ipc));
        arena.ipcIndex = ipc;
      }));
      ASSERT_NE(arena.address, 0u);
    }
    CDcnProcWendo::FrameContext& c = dcn->frames[index];
    // Clears the call records and completion flags of the context's previous use, which would
    // otherwise count towards the new frame.
    std::memset(&c, 0, sizeof c);
    c.inUse = 1;
    c.frame = frame;
    for (unsigned k = 0; k < 4; ++k) {
      // Network 1, for example, has its input at offset 72704 and its output at 72704 + 65536 =
      // 138240, just below network 2's input at 145408.
      c.inputAddress[k] = arena.address + k * (65536 + 7168);
      c.outputAddress[k] = c.inputAddress[k] + 65536;
    }
    c.scratchAddress = arena.address + 4 * (65536 + 7168);
    c.netsInFlight = static_cast<uint32_t>(nets.size());
    // These are program ids, not positions. The completion flags in `done` are indexed by the same
    // ids, so networks {0, 2} set `done[0]` and `done[2]`.
    for (size_t k = 0; k < nets.size(); ++k) c.idsInFlight[k] = nets[k];
  }
  // `net` is the network's position in the frame's list, which picks its buffers and call record;
  // the program comes from `m`. Program 2 in a frame of {0, 2} is called with `net` 1.
  int Call(unsigned index, CNuvoModelInfo const& m, unsigned net) {
    int r = 99;
    EXPECT_TRUE(rig.DoAndWait([&] { r = dcn->NetProcessor(dcn->frames[index], index, m, arena, net); }));
    return r;
  }

  // Must stay declared before `rig`, whose constructor takes it.
  yomble::testing::KernelHarness h;
  Rig rig;
  TestDcn* dcn = nullptr;
  CNuvoSharedMemoryHandle arena{};
};

TEST_F(DcnProcTest, ACallCompletesThroughThePostProcessingPipe) {
  rig.peer->Script(0, Rig::FaceProgram());
  Make();
  CNuvoModelInfo m = Model(0);
  ASSERT_EQ(Init(m), 0);
  EXPECT_EQ(m.context.programId, 3);
  // `Frame` cuts the arena into slices of exactly these three sizes, so a script that describes
  // larger buffers needs a larger layout there.
  EXPECT_EQ(m.largestInput, 65536u);
  EXPECT_EQ(m.largestOutput, 7168u);
  EXPECT_EQ(m.largestScratch, 4096u);
  Frame(1, 0x10005, {0});
  ASSERT_EQ(Call(1, m, 0), 0);
  sNuvoIpcProgramCallParam const& p = dcn->frames[1].call[0];
  // Entry 0 is the block sent with every call; input, output and scratch follow as entries 1 to 3.
  EXPECT_EQ(p.count, 4u);
  // The low 16 bits of the frame number with the context index above them: 0x10005 gives 0x0005,
  // and index 1 adds 0x10000.
  EXPECT_EQ(p.header.frameContext, 0x0005u | 1u << 16);
  EXPECT_EQ(p.address[1], dcn->frames[1].inputAddress[0]);
  EXPECT_EQ(p.address[2], dcn->frames[1].outputAddress[0]);
  EXPECT_EQ(p.address[3], dcn->frames[1].scratchAddress);
  EXPECT_EQ(p.handle[2], arena.ipcIndex);
  EXPECT_TRUE(dcn->posted.empty());
  rig.Step(3);
  ASSERT_EQ(dcn->posted.size(), 1u);
  // The full 32-bit frame number is posted, although the call carried just its low half.
  EXPECT_EQ(dcn->posted[0], (std::pair<unsigned, uint32_t>{1, 0x10005}));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(dcn->frames[1].outputAddress[0])[3], 21);
  EXPECT_EQ(dcn->CallsSent(), 1u);
  EXPECT_EQ(dcn->Completions(), 1u);
  // A failed post-processing is reported.
  dcn->postResult = -1;
  Frame(2, 6, {0});
  // The call still returns 0: post-processing runs after the completion, so its failure can reach
  // the log but not the caller.
  ASSERT_EQ(Call(2, m, 0), 0);
  rig.Step(3);
  EXPECT_NE(rig.Log().find("Net post-processing failed"), std::string::npos);
}

TEST_F(DcnProcTest, TwoNetworksArePostedAfterTheSecondCompletionInEitherOrder) {
  ProgramPeer::Program second = Rig::FaceProgram();
  rig.peer->Script(0, Rig::FaceProgram());
  rig.peer->Script(2, second);
  Make();
  CNuvoModelInfo a = Model(0), b = Model(2);
  ASSERT_EQ(Init(a), 0);
  ASSERT_EQ(Init(b), 0);
  for (bool firstLate : {true, false}) {
    SCOPED_TRACE(firstLate ? "the first network completes last" : "the first network completes first");
    dcn->posted.clear();
    Frame(0, firstLate ? 10 : 11, {0, 2});
    // A delay is injected before both calls, zero included, so that each call takes the one meant
    // for it.
    rig.peer->Inject(ProgramPeer::Fault::kDelay, firstLate ? 20000 : 0);
    ASSERT_EQ(Call(0, a, 0), 0);
    rig.peer->Inject(ProgramPeer::Fault::kDelay, firstLate ? 0 : 20000);
    ASSERT_EQ(Call(0, b, 1), 0);
    // Five ticks are enough for the undelayed answer and too few for the one held back 20000 us,
    // so exactly one flag is set. The 25 ticks that follow pass the 20 tick mark.
    rig.Step(5);
    EXPECT_TRUE(dcn->posted.empty());
    EXPECT_EQ(dcn->frames[0].done[firstLate ? 2 : 0], 1);
    rig.Step(25);
    ASSERT_EQ(dcn->posted.size(), 1u);
    EXPECT_EQ(dcn->posted[0].first, 0u);
  }
}

TEST_F(DcnProcTest, DescriptionsThatDoNotFitAreRefused) {
  using Io = ProgramPeer::Io;
  struct Case {
    std::vector<Io> io;
    uint32_t version;
    int result;
    char const* log;
  };
  std::vector<Io> seven(7, Io{kIoScratch, 4096});
  std::vector<Io> eight(8, Io{kIoScratch, 4096});
  // The order matters: the loop gives the cases slots 0, 2, 3, 4, 5 and 6, and the last case's log
  // line names slot 6. A case added before it would move it to another slot.
  Case const cases[] = {
      {{}, 0x030D0000, 0, ""},                                                 // the block only
      {seven, 0x030D0000, 0, ""},
      {eight, 0x030D0000, -1, "describes 8 buffers that do not fit"},
      {{{kIoInput, 65535}, {kIoOutput, 7168}}, 0x030D0000, -1, "do not fit"},  // smaller than the filter writes
      {{{kIoInput, 65536}, {kIoOutput, 7167}}, 0x030D0000, -1, "do not fit"},  // smaller than it reads
      // Slot 6, whose contract is 0x01020000: still loaded.
      {{{kIoInput, 65536}, {kIoOutput, 7168}}, 0x01000000, 0, "Net 6 Ver. mismatch 0x1020000 (need) vs. 0x1000000 (get)"},
  };
  Make();
  unsigned id = 0;
  for (Case const& c : cases) {
    // Each case its own program slot (0 and 2 share a contract version).
    ProgramPeer::Program p;
    p.version = c.version;
    p.io = c.io;
    // Slot 1 is skipped, so case 1 goes to slot 2 and case 5 to slot 6.
    uint32_t const slot = id == 0 ? 0 : id + 1;
    ++id;
    // 0x030D0000 in the table stands for "whatever this slot's contract asks", which keeps the
    // mismatch line out of the cases about buffers.
    p.version = c.version == 0x030D0000 ? kNuvoModelContracts::versions[slot] : c.version;
    rig.peer->Script(slot, p);
    CNuvoModelInfo m = Model(slot);
    // The least sizes a described buffer may have. They don't require the buffer to be there: the
    // first two cases describe neither input nor output and still load.
    m.needInput = 65536;
    m.needOutput = 7168;
    yomble::testing::Clear();
    EXPECT_EQ(Init(m), c.result) << c.log;
    // An empty string would be found in any log, so cases without a line skip the search.
    if (*c.log) {
      EXPECT_NE(rig.Log().find(c.log), std::string::npos) << rig.Log();
    }
    if (c.io.empty()) {
      Frame(0, 1, {slot});
      ASSERT_EQ(Call(0, m, 0), 0);
      EXPECT_EQ(dcn->frames[0].call[0].count, 1u);
    }
  }
}

// The contract version each builtin program must report: a program one
// above it is still loaded, with the line naming both.
TEST_F(DcnProcTest, EachProgramsContractVersion) {
  // Indexed by program id and written out instead of read from `kNuvoModelContracts`, so a changed
  // contract fails here. Ids 1 and 15 have contract 0, which is compared like the others: a
  // program reporting 1 gets the mismatch line.
  uint32_t const expected[kPrograms] = {0x030D0000, 0,          0x030D0000, 0x010A0000, 0x01070002, 0x01020000,
                                        0x01020000, 0x01010703, 0x01020000, 0x01080700, 0x01030700, 0x01030700,
                                        0x01010703, 0x01040000, 0x01010500, 0};
  for (uint32_t id = 0; id < kPrograms; ++id) {
    ProgramPeer::Program p = Rig::FaceProgram();
    p.version = expected[id] + 1;
    rig.peer->Script(id, p);
  }
  Make();
  for (uint32_t id = 0; id < kPrograms; ++id) {
    yomble::testing::Clear();
    CNuvoModelInfo m = Model(id);
    EXPECT_EQ(Init(m), 0) << id;
    char line[96];
    std::snprintf(line, sizeof line, "Net %u Ver. mismatch 0x%x (need) vs. 0x%x (get)\n", id, expected[id],
                  expected[id] + 1);
    EXPECT_NE(rig.Log().find(line), std::string::npos) << rig.Log();
  }
}

// Network index 4 carries the shared scratch buffer only (the other buffers
// go without an address, which the bus does not send); an index past it is
// refused without a call.
TEST_F(DcnProcTest, NetworkIndexFourCarriesTheScratchOnly) {
  rig.peer->Script(0, Rig::FaceProgram());
  Make();
  CNuvoModelInfo m = Model(0);
  ASSERT_EQ(Init(m), 0);
  Frame(2, 3, {0});
  Call(2, m, 4);
  EXPECT_EQ(dcn->CallsSent(), 1u);
  sNuvoIpcProgramCallParam const& p = dcn->frames[2].call[4];
  // The count stays 4 with two addresses at zero, so the scratch buffer keeps its place as entry
  // 3.
  EXPECT_EQ(p.count, 4u);
  EXPECT_EQ(p.address[1], 0u);
  EXPECT_EQ(p.address[2], 0u);
  EXPECT_EQ(p.address[3], dcn->frames[2].scratchAddress);
  // The size is still filled in from the description, even though the entry has no address.
  EXPECT_EQ(p.size[1], 65536u);
  EXPECT_EQ(p.handle[3], arena.ipcIndex);
  EXPECT_EQ(Call(2, m, 5), CNuvoClient::kUnknown);
  EXPECT_EQ(dcn->CallsSent(), 1u);
}

TEST_F(DcnProcTest, AClientThatIsNotReadyOrAPeerThatNeverAnswers) {
  Make(false);
  CNuvoModelInfo m = Model(0);
  EXPECT_EQ(Init(m), -1);
  EXPECT_NE(rig.Log().find("nuvoclient not ready\n"), std::string::npos);
  // A zeroed local context is enough, as the call is refused before it needs buffers. `Frame`
  // isn't used because it would ask the client for shared memory.
  CDcnProcWendo::FrameContext ctx{};
  int r = 0;
  ASSERT_TRUE(rig.DoAndWait([&] { r = dcn->NetProcessor(ctx, 0, m, arena, 0); }));
  EXPECT_EQ(r, -1);
  // Linked, but no describe is ever answered: given up after 10 asks of
  // 200 ms each (and 3 ms between them).
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  rig.peer->Script(0, Rig::FaceProgram());
  // One drop for each ask. A surplus would be left in the peer and hit the last initialisation
  // below.
  for (int i = 0; i < 10; ++i) rig.peer->Inject(ProgramPeer::Fault::kDrop);
  uint64_t const start = rig.nowUs;
  ASSERT_TRUE(rig.DoAndWait([&] { dcn->DbgLevelSet(30); }));
  // Ten waits of 200 ms with 3 ms pauses come to about 2030 ms, so the default 50 ticks would run
  // out first. The same sum lies within the bounds on `took`.
  EXPECT_EQ(Init(m, 2200), -1);
  EXPECT_NE(rig.Log().find("GetProgramDescription Model 0, waiting for 3ms\n"), std::string::npos);
  uint64_t const took = rig.nowUs - start;
  EXPECT_GE(took, 2000000u);
  EXPECT_LE(took, 2100000u);
  size_t describes = 0;
  for (auto const& q : rig.peer->Requests()) describes += q.cmd == kDescribe;
  EXPECT_EQ(describes, 10u);
  EXPECT_NE(rig.Log().find("net 0 not described, given up"), std::string::npos);
  // The peer well again: the next initialisation goes through.
  EXPECT_EQ(Init(m), 0);
}

// Settled here: a completion must name a context in use with its frame
// number and a program below 16; anything else is dropped.
TEST_F(DcnProcTest, CompletionsThatNameNoContextInUseAreDropped) {
  rig.peer->Script(0, Rig::FaceProgram());
  Make();
  CNuvoModelInfo m = Model(0);
  ASSERT_EQ(Init(m), 0);
  struct Case {
    ProgramPeer::Fault fault;
    // For `kWrongContext` the context index sits above the frame number's low 16 bits; for
    // `kWrongProgram` it is the program id. The true answer is context 0, frame 7, so each case
    // gets one part wrong.
    uint32_t value;
    char const* what;
  } const cases[] = {
      {ProgramPeer::Fault::kWrongContext, 9u << 16 | 7, "context 9"},
      {ProgramPeer::Fault::kWrongContext, 4u << 16 | 7, "context 4, past the pool"},
      {ProgramPeer::Fault::kWrongContext, 1u << 16 | 7, "context 1, not in use"},
      {ProgramPeer::Fault::kWrongContext, 0u << 16 | 8, "another frame"},
      {ProgramPeer::Fault::kWrongProgram, 16, "program 16"},
  };
  uint32_t dropped = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    dcn->posted.clear();
    Frame(0, 7, {0});
    rig.peer->Inject(c.fault, c.value);
    ASSERT_EQ(Call(0, m, 0), 0);
    rig.Step(3);
    EXPECT_TRUE(dcn->posted.empty());
    // The filter's count runs on across the cases, so the expected value grows by one each time
    // and is not reset.
    EXPECT_EQ(dcn->CompletionsDropped(), ++dropped);
    // The context is still there for its own completion.
    ASSERT_EQ(Call(0, m, 0), 0);
    rig.Step(3);
    EXPECT_EQ(dcn->posted.size(), 1u);
  }
  // A call of a program unloaded meanwhile is refused at once.
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->UnloadProgram(kTagFaceDetection, 0, 0), 0); }));
  EXPECT_EQ(Call(0, m, 0), CNuvoClient::kNotLoaded);
}

TEST_F(DcnProcTest, ContextsCommandsAndPlatforms) {
  Make(false);
  ASSERT_TRUE(rig.DoAndWait([&] {
    // The pool has four contexts, handed out from index 0 upwards; an empty pool gives -1 without
    // changing the number outstanding.
    for (long k = 0; k < 4; ++k) EXPECT_EQ(dcn->PostProcContextAcquire(), k);
    EXPECT_EQ(dcn->PostProcContextAcquire(), -1);
    EXPECT_EQ(dcn->PostProcContextOutstanding(), 4);
    dcn->PostProcContextRelease(2);
    EXPECT_EQ(dcn->PostProcContextOutstanding(), 3);
    EXPECT_EQ(dcn->PropertyWrite(3, 0x1808, 1), 0u);
  }));
  sCIOObjectCmd record;
  ASSERT_TRUE(rig.DoAndWait([&] {
    CIOObject::CmdBuild(&record, 0, 7, 0);
    dcn->Cmd(&record, -1);
  }));
  EXPECT_NE(rig.Log().find("DCN Unrecognized CMD\n"), std::string::npos);
  // Ids map one by one, not by range: 173 and 175 give platform 2, but 174 between them gives 22.
  // Ids without a platform, such as 171 and 0xFFFF, give 0.
  struct Board {
    uint32_t id, platform;
  } const boards[] = {{80, 9},   {81, 10}, {82, 11},  {83, 12}, {162, 1}, {167, 5}, {168, 6}, {169, 7},
                      {170, 8},  {172, 2}, {173, 2},  {175, 2}, {194, 2}, {174, 22}, {195, 3}, {196, 4},
                      {171, 0},  {0, 0},   {0xFFFF, 0}};
  for (Board const& b : boards) EXPECT_EQ(SysPlatformIdForBoard(b.id), b.platform) << b.id;
}

}  // namespace
