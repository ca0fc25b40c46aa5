// The network self-test over the client and the program server's stand-in:
// one run with its output compared and written to "output.raw"; a late
// completion keeps the run's buffers until it comes or the link goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/dcn/hedrix_debug_utils.h"
#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "nuvo_rig.h"
#include "test_dcn.h"

namespace {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using namespace nuvo;

class NetworkTestTest : public ::testing::Test {
 protected:
  NetworkTestTest() : h(true, nuvotest::Counts()), rig(h) {
    camera::fakes::ClearFiles();
    program = Rig::FaceProgram();
    rig.peer->Script(0, program);
    for (int i = 0; i < 65536; ++i) input.push_back(static_cast<uint8_t>(i * 3 + 1));
  }
  ~NetworkTestTest() override {
    h.Do([this] {
      delete dcn;
      delete debug;
    });
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
  }
  void Make(bool link = true) {
    h.Run([&] {
      rig.Make();
      dcn = new dcntest::TestDcn;
      debug = new CDebugUtility("DebugUtil", nullptr);
      CRPCClient::instance = &rpc;
    });
    if (link) {
      ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
      rig.Step(2);
    }
  }
  int Run(std::vector<uint8_t> const& expected, uint32_t inputLength = 65536) {
    int r = 99;
    CHedrixNetworkTest::Param const p{0, static_cast<uint32_t>(expected.size()), input.data(),
                                      expected.empty() ? nullptr : expected.data(), inputLength};
    EXPECT_TRUE(rig.DoAndWait([&] { r = CHedrixNetworkTest::verifyNet(dcn, p); }, 700));
    return r;
  }
  std::string OutputFile() {
    std::string const* f = camera::fakes::File("output.raw");
    return f ? *f : std::string("(none)");
  }

  yomble::testing::KernelHarness h;
  Rig rig;
  CRPCClient rpc;
  dcntest::TestDcn* dcn = nullptr;
  CDebugUtility* debug = nullptr;
  ProgramPeer::Program program;
  std::vector<uint8_t> input;
};

TEST_F(NetworkTestTest, ARunComparesAndWritesTheNetworksOutput) {
  Make();
  struct Case {
    std::vector<uint8_t> expected;
    int differ;
  };
  std::vector<uint8_t> same = program.output, three = program.output;
  three[0] ^= 1, three[100] ^= 2, three[7167] ^= 4;
  Case const cases[] = {
      {same, 0},
      {three, 3},
      {{}, 7168},  // an expected length of 0: the file is still written
  };
  for (Case const& c : cases) {
    camera::fakes::ClearFiles();
    yomble::testing::Clear();
    EXPECT_EQ(Run(c.expected), c.differ);
    EXPECT_EQ(OutputFile(), std::string(program.output.begin(), program.output.end()));
    EXPECT_NE(rig.Log().find("Network done\n"), std::string::npos);
    EXPECT_FALSE(CHedrixNetworkTest::Holding());
    EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  }
  // Each call carried the input's first bytes; the program was loaded once.
  size_t loads = 0, calls = 0;
  for (auto const& q : rig.peer->Requests()) {
    loads += q.cmd == kLoad;
    if (q.cmd != kCall) continue;
    ++calls;
    EXPECT_EQ(q.tag, 0x6E657430u);  // "0ten"
    ASSERT_EQ(q.input.size(), 16u);
    EXPECT_EQ(q.input[1], 4);
  }
  EXPECT_EQ(loads, 1u);
  EXPECT_EQ(calls, 3u);
}

TEST_F(NetworkTestTest, TheInputRecordTakesNoMoreThanTheCallerGave) {
  Make();
  EXPECT_EQ(Run(program.output, 2), 0);
  ASSERT_FALSE(rig.peer->Requests().empty());
  std::vector<uint8_t> const& in = rig.peer->Requests().back().input;
  ASSERT_EQ(in.size(), 16u);
  EXPECT_EQ(in[0], 1);
  EXPECT_EQ(in[1], 4);
  EXPECT_EQ(in[2], 0);  // past the caller's two bytes: zero
}

// Settled here: the self-test keeps its buffers until the completion or
// an unset.
TEST_F(NetworkTestTest, ALateCompletionFindsItsBuffersStillThere) {
  Make();
  EXPECT_EQ(Run(program.output), 0);  // described and loaded: the next fault hits the call
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 700000);
  uint64_t const start = rig.nowUs;
  Run(program.output);
  EXPECT_GE(rig.nowUs - start, 500000u);
  EXPECT_LT(rig.nowUs - start, 520000u);
  EXPECT_NE(rig.Log().find("no completion within 500 ms, buffers kept for it"), std::string::npos);
  EXPECT_TRUE(CHedrixNetworkTest::Holding());
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 1u);
  // Another run waits for the first's buffers.
  EXPECT_EQ(Run(program.output), -2);
  rig.Step(250);
  EXPECT_FALSE(CHedrixNetworkTest::Holding());
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  EXPECT_EQ(Run(program.output), 0);
}

TEST_F(NetworkTestTest, TheLinkGoingDownReleasesTheBuffersHeld) {
  Make();
  EXPECT_EQ(Run(program.output), 0);
  rig.peer->Inject(ProgramPeer::Fault::kDrop);
  Run(program.output);
  ASSERT_TRUE(CHedrixNetworkTest::Holding());
  size_t const before = rig.memory.frees.size();
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  EXPECT_NE(rig.Log().find("IPC released\n"), std::string::npos);
  EXPECT_FALSE(CHedrixNetworkTest::Holding());
  // The arena went back once, then the 16 blocks.
  EXPECT_EQ(rig.memory.frees.size(), before + 17);
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
}

TEST_F(NetworkTestTest, NothingRunsWithoutTheClient) {
  Make(false);
  EXPECT_EQ(Run(program.output), -1);
  EXPECT_EQ(OutputFile(), "(none)");
  EXPECT_TRUE(rig.peer->Requests().empty());
}

// The link gone between the program's load and the call: no call goes
// out, so the run still writes what the output holds but keeps nothing
// for a completion and answers -1; a later run is not refused for it.
TEST_F(NetworkTestTest, ARunWhoseCallNeverWentOutKeepsNothing) {
  Make();
  CHedrixNetworkTest t;
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(t.init(dcn, 0), 0); }));
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  size_t const calls = rig.peer->Requests().size();
  yomble::testing::Clear();
  CHedrixNetworkTest::Param const p{0, 65536, input.data(), program.output.data(), 65536};
  int r = 99;
  ASSERT_TRUE(rig.DoAndWait([&] { r = t.run(p); }, 700));
  EXPECT_EQ(r, -1);
  EXPECT_NE(rig.Log().find("ERR: filters/DCN/CHedrixDebugUtils:101"), std::string::npos) << rig.Log();
  EXPECT_NE(rig.Log().find("nuvoclient not ready\n"), std::string::npos);
  EXPECT_EQ(rig.peer->Requests().size(), calls);
  EXPECT_NE(OutputFile(), "(none)");
  EXPECT_FALSE(CHedrixNetworkTest::Holding());
  EXPECT_NE(t.allocator, nullptr);
  ASSERT_TRUE(rig.DoAndWait([&] {
    t.allocator->deallocate();
    delete t.allocator;
    t.allocator = nullptr;
  }));
  yomble::testing::Clear();
  EXPECT_EQ(Run(program.output), -1);  // the client is down: init fails
  EXPECT_EQ(rig.Log().find("still wait for its completion"), std::string::npos);
}

// Each record's buffer starts on a 64-byte boundary of the one arena (a
// 65-byte input takes 128 bytes), and the program id keeps its low 16 bits:
// 0x10000 names program 0, 0x100 a program that does not exist.
TEST_F(NetworkTestTest, RecordsOn64ByteBoundariesAndSixteenBitProgramIds) {
  program.io[0].size = 65;
  rig.peer->Script(0, program);
  Make();
  CHedrixNetworkTest t;
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(t.init(dcn, 0x10000), 0); }));
  EXPECT_EQ(t.info.id, 0u);
  EXPECT_EQ(t.inputIndex, 0);
  EXPECT_EQ(t.outputIndex, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.addresses[i] % 64, 0u) << i;
  EXPECT_EQ(t.addresses[1] - t.addresses[0], 128u);
  EXPECT_EQ(t.addresses[2] - t.addresses[1], 7168u);
  ASSERT_TRUE(rig.DoAndWait([&] {
    t.allocator->deallocate();
    delete t.allocator;
    t.allocator = nullptr;
  }));
  yomble::testing::Clear();
  int r = 99;
  CHedrixNetworkTest::Param const p{0x100, 0, input.data(), nullptr, 65536};
  ASSERT_TRUE(rig.DoAndWait([&] { r = CHedrixNetworkTest::verifyNet(dcn, p); }, 700));
  EXPECT_EQ(r, -1);
  EXPECT_NE(rig.Log().find("net 256 not described"), std::string::npos) << rig.Log();
}

TEST(HedrixMemCount, PrintsEachLineAndKeepsTheTotal) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  unsigned long total = 0;
  hedrixMemCount(total, "FD node", 10032);
  hedrixMemCount(total, "empty", 0);
  hedrixMemCount(total, "attention node", 1788);
  EXPECT_EQ(total, 11820u);
  EXPECT_EQ(yomble::testing::Snapshot(), "[mem] FD node, 10032\n[mem] empty, 0\n[mem] attention node, 1788\n");
}

}  // namespace
