// The camera image's media bus with the program server's stand-in at its
// far end, played by the camera host driver on the image's clock: the
// endpoint commands, the face filter's network self-test (describe, load
// and call of program 0 and the completion), and the stand-in's faults.
// The image runs on the host's clock, so every request and reply comes at
// the same virtual time in every run and the counts below are exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "nuvo/nuvo_ipc_format.h"

namespace {

using host::camera::CameraOptions;
using host::camera::CommandReply;
using host::camera::Put;
using host::neural::ProgramPeer;

// Program 0 as the face filter asks for it: 64 KiB in and out, a scratch
// buffer, and an output whose first bytes are a pattern.
ProgramPeer::Program FaceProgram() {
  ProgramPeer::Program p;
  p.version = 0x030D0000;
  p.io = {{nuvo::kIoInput, 65536}, {nuvo::kIoOutput, 65536}, {nuvo::kIoScratch, 4096}};
  p.programId = 3;
  p.processId = 9;
  for (int i = 0; i < 7168; ++i) p.output.push_back(static_cast<uint8_t>(i * 7));
  return p;
}

size_t NonZero(std::vector<uint8_t> const& bytes) {
  size_t n = 0;
  for (uint8_t b : bytes) n += b != 0;
  return n;
}

class NeuralPeer : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/camera-peer-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    fixtures = folder;
    CameraOptions options;
    options.programPeer = true;
    options.fixtureFolder = fixtures;
    ASSERT_TRUE(Boot(options)) << error;
    ASSERT_NE(host->peer(), nullptr);
    peer = host->peer();
    peer->Script(0, FaceProgram());
  }
  void TearDown() override {
    ImageTest::TearDown();
    std::filesystem::remove_all(fixtures);
  }
  // The link up, its 16 program blocks remapped.
  void LinkUp() {
    ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
    ASSERT_TRUE(host->WaitFor([&] { return peer->Remapped() == 16; })) << transcript;
  }
  void Streaming() {
    ASSERT_EQ(Status(host::camera::Word(CISP_CMD_RPC_ENABLE, 1)), 0);
    ASSERT_EQ(Status(host::camera::Record(CISP_CMD_START, 12)), 0);
  }
  // 0x18b3 on channel 3, the back channel served while its reply is due
  // (the filter's task writes "output.raw" before it answers).
  uint16_t SelfTest() {
    std::vector<uint8_t> r = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 3);
    Put<uint32_t>(&r, 12, 0x18b3);
    Put<uint32_t>(&r, 16, 1);
    std::vector<CommandReply> replies;
    EXPECT_TRUE(host->Send(r, 20, &error)) << error;
    EXPECT_TRUE(host->Collect(&replies, &error, true)) << error;
    return replies.empty() ? 0xFFFF : replies[0].Status();
  }
  std::vector<uint8_t> Output() {
    std::ifstream in(fixtures + "/output.raw", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  size_t Requests(uint16_t cmd) {
    size_t n = 0;
    for (auto const& q : peer->Requests()) n += q.cmd == cmd;
    return n;
  }
  size_t Times(std::string const& text) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (size_t at = transcript.find(text); at != std::string::npos; at = transcript.find(text, at + 1)) ++n;
    return n;
  }
  // The unset: every block the camera announced is withdrawn.
  void LinkDown() {
    ASSERT_EQ(Status(host->EndpointRecord(false)), 0);
    ASSERT_TRUE(host->WaitFor([&] { return peer->Remapped() == 0; })) << transcript;
  }

  std::string fixtures;
  ProgramPeer* peer = nullptr;
};

TEST_F(NeuralPeer, EndpointSetAnnouncesTheProgramBlocksAndUnsetWithdrawsThem) {
  LinkUp();
  std::vector<std::string> lines = host->MediaBusTraffic();
  size_t remaps = 0, done = 0;
  for (auto const& l : lines) {
    remaps += l.find("camera: remap handle") != std::string::npos && l.find("size 0xb18") != std::string::npos;
    done += l.find("neural: remap answer") != std::string::npos && l.find(", done)") != std::string::npos;
  }
  EXPECT_EQ(remaps, 16u);
  EXPECT_EQ(done, 16u);
  // A second set of a running endpoint announces nothing more.
  EXPECT_EQ(Status(host->EndpointRecord(true)), 0);
  EXPECT_TRUE(host->MediaBusTraffic().empty());
  LinkDown();
  // Up again over the same rings, with blocks of its own.
  LinkUp();
  LinkDown();
  EXPECT_TRUE(peer->Errors().empty()) << peer->Errors().front();
  EXPECT_TRUE(peer->Requests().empty());
}

TEST_F(NeuralPeer, TheFaceFilterSelfTestDescribesLoadsAndCallsProgramZero) {
  LinkUp();
  Streaming();
  ASSERT_EQ(SelfTest(), 0);
  // One describe, one load, one call of the slot block and three buffers,
  // in that order, each a reply's delay after the one before it was
  // answered.
  ASSERT_EQ(peer->Requests().size(), 3u);
  auto const& q = peer->Requests();
  EXPECT_EQ(q[0].cmd, nuvo::kDescribe);
  EXPECT_EQ(q[1].cmd, nuvo::kLoad);
  EXPECT_EQ(q[2].cmd, nuvo::kCall);
  // The self-test is a client of its own ("0ten"), not the filter's.
  for (auto const& r : q) {
    EXPECT_EQ(r.tag, 0x6E657430u);
    EXPECT_EQ(r.programId, 0u);
  }
  EXPECT_EQ(q[0].buffers, 1u);
  EXPECT_EQ(q[2].buffers, 4u);
  EXPECT_LT(q[0].atUs, q[1].atUs);
  EXPECT_LT(q[1].atUs, q[2].atUs);
  // The input went as zeros; the output the host got is the program's.
  EXPECT_EQ(q[2].input, std::vector<uint8_t>(16, 0));
  std::vector<uint8_t> const out = Output();
  ASSERT_EQ(out.size(), 65536u);
  std::vector<uint8_t> expected = FaceProgram().output;
  expected.resize(65536, 0);
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(Logged("network test: " + std::to_string(NonZero(expected)) + " of 65536 output bytes differ"));
  EXPECT_TRUE(Logged("Network done"));
  EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
  // The unset calls the self-test's down callback once and withdraws the
  // program blocks and the run's buffers.
  LinkDown();
  EXPECT_TRUE(Logged("IPC released"));
  EXPECT_EQ(Times("IPC released\n"), 1u);
  EXPECT_TRUE(peer->Errors().empty()) << peer->Errors().front();
}

// The stand-in's faults on the self-test's replies, in the order the
// replies are made (describe, load, call; a request asked again gets the
// next fault, or none). Each case: what the camera logs, how often each
// request came, whether the completion came within the self-test's 500 ms;
// and in every case the property answered, nothing on the stand-in's side
// went wrong, and the unset withdraws every block (nothing lost).
struct FaultCase {
  char const* name;
  std::vector<std::pair<ProgramPeer::Fault, uint32_t>> faults;
  char const* logged;
  size_t describes, loads, calls;
  bool completes;
};
using F = ProgramPeer::Fault;
std::vector<std::pair<F, uint32_t>> Repeat(F f, int n) { return std::vector<std::pair<F, uint32_t>>(n, {f, 0}); }

FaultCase const kFaultCases[] = {
    {"DescribeDropped", {{F::kDrop, 0}}, "NUVO IPC command 200ms timeout", 2, 1, 1, true},
    {"DescribeWrongTag", {{F::kWrongTag, 0x12345678}}, "ERROR: Could find NUVO user SAP service", 2, 1, 1, true},
    {"DescribeWrongCommand", {{F::kWrongCommand, 9}}, "ERROR: NuvoClient cmd 9 not expected", 2, 1, 1, true},
    {"DescribeOtherProgram", {{F::kWrongProgram, 5}}, "NUVO IPC command 200ms timeout", 2, 1, 1, true},
    {"DescribeOversized", {{F::kOversized, 200}}, "sub-packet dropped", 2, 1, 1, true},
    {"EveryDescribeDropped", Repeat(F::kDrop, 10), "net 0 not described, given up", 10, 0, 0, false},
    {"LoadDropped", {{F::kNone, 0}, {F::kDrop, 0}}, "NUVO IPC command 200ms timeout", 1, 2, 1, true},
    {"LoadLate", {{F::kNone, 0}, {F::kDelay, 300000}}, "NUVO IPC command 200ms timeout", 1, 2, 1, true},
    {"CallDropped", {{F::kNone, 0}, {F::kNone, 0}, {F::kDrop, 0}},
     "network test: no completion within 500 ms, buffers kept for it", 1, 1, 1, false},
    {"CallLate", {{F::kNone, 0}, {F::kNone, 0}, {F::kDelay, 1000000}},
     "network test: no completion within 500 ms, buffers kept for it", 1, 1, 1, false},
    {"CallWrongContext", {{F::kNone, 0}, {F::kNone, 0}, {F::kWrongContext, 0xFFFF0007}}, "Network done", 1, 1, 1,
     true},
    {"CallWrongTag", {{F::kNone, 0}, {F::kNone, 0}, {F::kWrongTag, 0x12345678}},
     "ERROR: Could find NUVO user SAP service", 1, 1, 1, false},
};

class NeuralPeerFault : public NeuralPeer, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(NeuralPeerFault, TheSelfTestEndsAndNothingIsLost) {
  FaultCase const& c = GetParam();
  LinkUp();
  Streaming();
  for (auto const& [fault, value] : c.faults) peer->Inject(fault, value);
  EXPECT_EQ(SelfTest(), 0);
  EXPECT_TRUE(Logged(c.logged)) << c.logged;
  EXPECT_EQ(Requests(nuvo::kDescribe), c.describes);
  EXPECT_EQ(Requests(nuvo::kLoad), c.loads);
  EXPECT_EQ(Requests(nuvo::kCall), c.calls);
  std::vector<uint8_t> expected = FaceProgram().output;
  expected.resize(65536, 0);
  if (c.completes) EXPECT_EQ(Output(), expected);
  if (!c.completes) EXPECT_EQ(Times("Network done"), 0u);
  // A late completion still comes, and gives the kept buffers back.
  if (std::string(c.name) == "CallLate") EXPECT_TRUE(Logged("Network done"));
  EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
  LinkDown();
  EXPECT_TRUE(Logged("IPC released"));
  EXPECT_EQ(Times("IPC released\n"), 1u);
  EXPECT_TRUE(peer->Errors().empty()) << peer->Errors().front();
}

INSTANTIATE_TEST_SUITE_P(Faults, NeuralPeerFault, ::testing::ValuesIn(kFaultCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
