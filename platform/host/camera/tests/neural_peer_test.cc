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
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/peer_programs.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "nuvo/nuvo_ipc_format.h"

namespace {

using host::camera::CameraOptions;
using host::camera::CommandReply;
using host::camera::Put;
using host::neural::ProgramPeer;

using host::camera::FacePeerProgram;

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
    peer->Script(0, FacePeerProgram());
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
  uint16_t SelfTest() { return Served(host::camera::testing::PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 3, 0x18b3, 1)); }
  // A record's status, the back channel served while its reply is due
  // (for a record the image answers only after reading a host file).
  uint16_t Served(std::vector<uint8_t> const& r) {
    std::vector<CommandReply> replies;
    EXPECT_TRUE(host->Send(r, static_cast<uint32_t>(r.size()), &error)) << error;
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
  // The programs the requests of `cmd` named, from the `from`-th request;
  // each must carry the client's `tag`.
  std::vector<uint32_t> NamedBy(uint32_t tag, uint16_t cmd, size_t from = 0) {
    std::vector<uint32_t> ids;
    auto const& q = peer->Requests();
    for (size_t k = from; k < q.size(); ++k)
      if (q[k].cmd == cmd) {
        EXPECT_EQ(q[k].tag, tag);
        ids.push_back(q[k].programId);
      }
    return ids;
  }
  // None of `texts` was logged.
  void NoneLogged(std::initializer_list<char const*> texts) {
    for (char const* t : texts) EXPECT_EQ(Times(t), 0u) << t;
  }
  // The unset: every block the camera announced is withdrawn.
  void LinkDown() {
    ASSERT_EQ(Status(host->EndpointRecord(false)), 0);
    ASSERT_TRUE(host->WaitFor([&] { return peer->Remapped() == 0; })) << transcript;
  }
  // The image stopped and the link unset, with nothing gone wrong on the
  // stand-in's side.
  void StopAndLinkDown() {
    EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
    LinkDown();
    EXPECT_TRUE(peer->Errors().empty()) << peer->Errors().front();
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
  std::vector<uint8_t> expected = FacePeerProgram().output;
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

// The client's property through the host: 0x6301 = 1 makes calls come
// back at once through the caller's callback, with nothing sent (the
// self-test's output stays as it was, zeros); with 0x6301 = 0 the next call
// reaches the stand-in again.
TEST_F(NeuralPeer, TheClientsBypassPropertyLoopsCallsBackWithNothingSent) {
  auto property = [](uint16_t id, uint32_t which, uint32_t value) {
    std::vector<uint8_t> r = host::camera::Record(id, 20, 3);
    Put<uint32_t>(&r, 12, which);
    Put<uint32_t>(&r, 16, value);
    return r;
  };
  LinkUp();
  Streaming();
  ASSERT_EQ(Status(property(CISP_CMD_CH_PROPERTY_WRITE, 0x6301, 1)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("[NuvoClient] bypassFlagBits = 0x1"));
  ASSERT_EQ(SelfTest(), 0);
  EXPECT_TRUE(Logged("network test: 0 of 65536 output bytes differ"));
  EXPECT_EQ(Requests(nuvo::kDescribe), 1u);
  EXPECT_EQ(Requests(nuvo::kLoad), 1u);
  EXPECT_EQ(Requests(nuvo::kCall), 0u);
  ASSERT_EQ(Status(property(CISP_CMD_CH_PROPERTY_WRITE, 0x6301, 0)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("[NuvoClient] bypassFlagBits = 0x0"));
  ASSERT_EQ(SelfTest(), 0);
  EXPECT_EQ(Requests(nuvo::kCall), 1u);
  std::vector<uint8_t> expected = FacePeerProgram().output;
  expected.resize(65536, 0);
  EXPECT_EQ(Output(), expected);
  StopAndLinkDown();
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
  std::vector<uint8_t> expected = FacePeerProgram().output;
  expected.resize(65536, 0);
  if (c.completes) {
    EXPECT_EQ(Output(), expected);
  }
  if (!c.completes) {
    EXPECT_EQ(Times("Network done"), 0u);
  }
  // A late completion still comes, and gives the kept buffers back.
  if (std::string(c.name) == "CallLate") {
    EXPECT_TRUE(Logged("Network done"));
  }
  EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
  LinkDown();
  EXPECT_TRUE(Logged("IPC released"));
  EXPECT_EQ(Times("IPC released\n"), 1u);
  EXPECT_TRUE(peer->Errors().empty()) << peer->Errors().front();
}

INSTANTIATE_TEST_SUITE_P(Faults, NeuralPeerFault, ::testing::ValuesIn(kFaultCases),
                         [](auto const& info) { return std::string(info.param.name); });

// The AI camera's four networks (programs 4-7, the client "maca") as the
// filter asks for them: the detector's 597 x 448 input and its output, the
// tracker's exemplar and correlation, the attributes.
constexpr uint32_t kAiTag = 0x6163616D;
constexpr uint32_t kDetIn = 2432 * 448, kDetOut = 0xC5180, kAttrOut = 0x1A000;
ProgramPeer::Program AiProgram(uint32_t id, std::vector<ProgramPeer::Io> io) {
  static constexpr uint32_t kVersions[8] = {0, 0, 0, 0, 0x01070002, 0x01020000, 0x01020000, 0x01010703};
  ProgramPeer::Program p;
  p.version = kVersions[id];
  p.io = std::move(io);
  p.programId = static_cast<int32_t>(id);
  p.processId = 20 + static_cast<int32_t>(id);
  return p;
}
std::map<uint32_t, ProgramPeer::Program> AiPrograms() {
  using nuvo::kIoInput, nuvo::kIoOutput, nuvo::kIoScratch;
  return {{4, AiProgram(4, {{kIoInput, kDetIn}, {kIoOutput, kDetOut}, {kIoScratch, 4096}})},
          {5, AiProgram(5, {{kIoScratch, 4096}, {kIoInput, 81920}, {kIoOutput, 81920}})},
          {6, AiProgram(6, {{kIoScratch, 4096}, {kIoInput, 327680}, {kIoInput, 81920}, {kIoOutput, 7360}})},
          {7, AiProgram(7, {{kIoScratch, 4096}, {kIoInput, 655360}, {kIoOutput, kAttrOut}})}};
}

class NeuralPeerAICamera : public NeuralPeer {
 protected:
  void SetUp() override {
    NeuralPeer::SetUp();
    for (auto const& [id, program] : AiPrograms()) peer->Script(id, program);
  }
  uint16_t Enable() {
    std::vector<uint8_t> r = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 0);
    Put<uint32_t>(&r, 12, 0x1B0C);
    Put<uint32_t>(&r, 16, 1);
    return Status(r);
  }
  std::vector<uint32_t> Named(uint16_t cmd, size_t from = 0) { return NamedBy(kAiTag, cmd, from); }
};

// 0x1B0C on channel 0: the filter describes and loads its four networks
// and lays out its IPC memory; the link's loss withdraws everything, and
// the graph's filter of the next start does it all again on a new link.
TEST_F(NeuralPeerAICamera, EnableDescribesAndLoadsTheFourNetworksAndTheNextStartsFilterDoesAgain) {
  LinkUp();
  ASSERT_EQ(Status(host::camera::Word(CISP_CMD_START, 0x11)), 0);
  ASSERT_EQ(Enable(), 0);
  std::vector<uint32_t> const all = {4, 5, 6, 7};
  EXPECT_EQ(Named(nuvo::kDescribe), all);
  EXPECT_EQ(Named(nuvo::kLoad), all);
  NoneLogged({"Ver. mismatch", "ZERaz: no IPC memory", "do not fit the filter"});
  // Ready: a second enable asks for nothing.
  size_t const ready = peer->Requests().size();
  ASSERT_EQ(Enable(), 0);
  EXPECT_EQ(peer->Requests().size(), ready);
  // The link goes down and comes up again: the filter, its networks gone,
  // asks for nothing on an enable (it starts them again at its channel's
  // next start); the graph's filter of the next start, made anew, does it
  // all again on its enable.
  LinkDown();
  LinkUp();
  ASSERT_EQ(Enable(), 0);
  EXPECT_EQ(peer->Requests().size(), ready);
  EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
  ASSERT_EQ(Status(host::camera::Word(CISP_CMD_START, 0x11)), 0);
  ASSERT_EQ(Enable(), 0);
  EXPECT_EQ(Named(nuvo::kDescribe, ready), all);
  EXPECT_EQ(Named(nuvo::kLoad, ready), all);
  StopAndLinkDown();
}

// Descriptions the stand-in gets wrong for the AI camera's networks: a
// call that could not carry the buffers, a buffer smaller than what the
// filter writes or reads there, another contract version. The enable goes
// no further than the program it refuses (a mismatched version is said and
// still loaded); once the programs are right, an enable on a new link
// brings all four up, and the unset withdraws everything.
struct DescriptionCase {
  char const* name;
  uint32_t id;
  std::vector<ProgramPeer::Io> io;  // empty: the program's own
  uint32_t version;                 // 0: the program's own
  char const* logged;
  std::vector<uint32_t> loads;
};
DescriptionCase const kDescriptionCases[] = {
    {"EightBuffers", 5, std::vector<ProgramPeer::Io>(8, {nuvo::kIoInput, 81920}), 0,
     "net 5 describes 8 buffers that do not fit the filter", {4}},
    {"DetectorInputShort", 4, {{nuvo::kIoInput, kDetIn - 1}, {nuvo::kIoOutput, kDetOut}, {nuvo::kIoScratch, 4096}}, 0,
     "net 4 describes 3 buffers that do not fit the filter", {}},
    {"CorrelationOutputShort", 6,
     {{nuvo::kIoScratch, 4096}, {nuvo::kIoInput, 327680}, {nuvo::kIoInput, 81920}, {nuvo::kIoOutput, 7359}}, 0,
     "net 6 describes 4 buffers that do not fit the filter", {4, 5}},
    {"AttributesOutputShort", 7, {{nuvo::kIoScratch, 4096}, {nuvo::kIoInput, 655360}, {nuvo::kIoOutput, 104703}},
     0, "net 7 describes 3 buffers that do not fit the filter", {4, 5, 6}},
    {"OtherVersion", 6, {}, 0x01020001, "Net 6 Ver. mismatch 0x1020000 (need) vs. 0x1020001 (get)", {4, 5, 6, 7}},
};

class NeuralPeerAIDescription : public NeuralPeerAICamera,
                                public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(NeuralPeerAIDescription, AWrongDescriptionStopsTheEnableAndARightOneOnANewLinkBringsItUp) {
  DescriptionCase const& c = GetParam();
  ProgramPeer::Program wrong = AiPrograms().at(c.id);
  if (!c.io.empty()) wrong.io = c.io;
  if (c.version) wrong.version = c.version;
  peer->Script(c.id, wrong);
  LinkUp();
  ASSERT_EQ(Status(host::camera::Word(CISP_CMD_START, 0x11)), 0);
  ASSERT_EQ(Enable(), 0);
  EXPECT_TRUE(Logged(c.logged)) << c.logged;
  EXPECT_EQ(Named(nuvo::kLoad), c.loads);
  size_t const from = peer->Requests().size();
  peer->Script(c.id, AiPrograms().at(c.id));
  // The client keeps what each program described for the link's life, so
  // the filter asks again on a new link: all four described and loaded
  // there. An enable that came up asks nothing more.
  bool const allLoaded = c.loads.size() == 4;
  if (!allLoaded) {
    LinkDown();
    LinkUp();
  }
  ASSERT_EQ(Enable(), 0);
  std::vector<uint32_t> const again = allLoaded ? std::vector<uint32_t>{} : std::vector<uint32_t>{4, 5, 6, 7};
  EXPECT_EQ(Named(nuvo::kDescribe, from), again);
  EXPECT_EQ(Named(nuvo::kLoad, from), again);
  EXPECT_EQ(Times("ZERaz: no IPC memory"), 0u);
  StopAndLinkDown();
}

INSTANTIATE_TEST_SUITE_P(Descriptions, NeuralPeerAIDescription, ::testing::ValuesIn(kDescriptionCases),
                         [](auto const& info) { return std::string(info.param.name); });

// The attention filter (channel 3, the client "tmda") on 0x1908: it
// describes and loads the attention and landmark networks (programs 2 and
// 3) and the occlusion network (program 8) and lays out its IPC memory.
constexpr uint32_t kAttnTag = 0x61646D74;

class NeuralPeerAttention : public NeuralPeer {
 protected:
  void SetUp() override {
    NeuralPeer::SetUp();
    for (auto const& [id, program] : host::camera::AttentionPeerPrograms()) peer->Script(id, program);
  }
  uint16_t Enable() { return WriteProperty(0x1908, 1, 20, 3); }
  std::vector<uint32_t> Named(uint16_t cmd, size_t from = 0) { return NamedBy(kAttnTag, cmd, from); }
};

TEST_F(NeuralPeerAttention, EnableDescribesAndLoadsProgramsTwoThreeAndEightOncePerLink) {
  LinkUp();
  Streaming();
  ASSERT_EQ(Enable(), 0);
  EXPECT_TRUE(Logged("AD: enabled models"));
  std::vector<uint32_t> const all = {2, 3, 8};
  EXPECT_EQ(Named(nuvo::kDescribe), all);
  EXPECT_EQ(Named(nuvo::kLoad), all);
  EXPECT_EQ(Named(nuvo::kCall), std::vector<uint32_t>{});
  NoneLogged({"Ver. mismatch", "do not fit the filter", "no IPC arena for the attention networks",
              "attention algorithms not started", "no vision pipe: face crops fail"});
  // Ready: a second enable asks for nothing.
  size_t const ready = peer->Requests().size();
  ASSERT_EQ(Enable(), 0);
  EXPECT_EQ(peer->Requests().size(), ready);
  // The link's loss releases the filter's networks; on the next link an
  // enable describes and loads all three again.
  LinkDown();
  LinkUp();
  ASSERT_EQ(Enable(), 0);
  EXPECT_EQ(Named(nuvo::kDescribe, ready), all);
  EXPECT_EQ(Named(nuvo::kLoad, ready), all);
  StopAndLinkDown();
}

// Descriptions the stand-in gets wrong for the attention networks: a
// buffer smaller than what the filter writes or reads there, a call that
// could not carry the buffers, another contract version. The enable goes no
// further than the program it refuses (a mismatched version is said and
// still loaded); with the programs right, an enable on a new link brings
// all three up.
DescriptionCase const kAttnDescriptionCases[] = {
    {"AttentionOutputShort", 2, {{nuvo::kIoInput, 16384}, {nuvo::kIoOutput, 127}, {nuvo::kIoScratch, 4096}}, 0,
     "net 2 describes 3 buffers that do not fit the filter", {}},
    {"LandmarkInputShort", 3, {{nuvo::kIoInput, 16383}, {nuvo::kIoOutput, 8192}, {nuvo::kIoScratch, 4096}}, 0,
     "net 3 describes 3 buffers that do not fit the filter", {2}},
    {"LandmarkOutputShort", 3, {{nuvo::kIoInput, 16384}, {nuvo::kIoOutput, 8191}}, 0,
     "net 3 describes 2 buffers that do not fit the filter", {2}},
    {"EightBuffers", 3, std::vector<ProgramPeer::Io>(8, {nuvo::kIoInput, 16384}), 0,
     "net 3 describes 8 buffers that do not fit the filter", {2}},
    {"OcclusionOutputShort", 8, {{nuvo::kIoInput, 16384}, {nuvo::kIoOutput, 2047}, {nuvo::kIoScratch, 4096}}, 0,
     "net 8 describes 3 buffers that do not fit the filter", {2, 3}},
    {"OtherVersion", 8, {}, 0x01020001, "Net 8 Ver. mismatch 0x1020000 (need) vs. 0x1020001 (get)", {2, 3, 8}},
};

class NeuralPeerAttentionDescription : public NeuralPeerAttention,
                                       public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(NeuralPeerAttentionDescription, AWrongDescriptionStopsTheEnableAndARightOneOnANewLinkBringsItUp) {
  DescriptionCase const& c = GetParam();
  ProgramPeer::Program wrong = host::camera::AttentionPeerProgram(c.id);
  if (!c.io.empty()) wrong.io = c.io;
  if (c.version) wrong.version = c.version;
  peer->Script(c.id, wrong);
  LinkUp();
  Streaming();
  ASSERT_EQ(Enable(), 0);
  EXPECT_TRUE(Logged(c.logged)) << c.logged;
  EXPECT_EQ(Named(nuvo::kLoad), c.loads);
  bool const allLoaded = c.loads.size() == 3;
  EXPECT_EQ(Times("AD: enabled models"), allLoaded ? 1u : 0u);
  size_t const from = peer->Requests().size();
  peer->Script(c.id, host::camera::AttentionPeerProgram(c.id));
  if (!allLoaded) {
    LinkDown();
    LinkUp();
  }
  ASSERT_EQ(Enable(), 0);
  std::vector<uint32_t> const again = allLoaded ? std::vector<uint32_t>{} : std::vector<uint32_t>{2, 3, 8};
  EXPECT_EQ(Named(nuvo::kDescribe, from), again);
  EXPECT_EQ(Named(nuvo::kLoad, from), again);
  EXPECT_TRUE(Logged("AD: enabled models"));
  StopAndLinkDown();
}

INSTANTIATE_TEST_SUITE_P(Descriptions, NeuralPeerAttentionDescription, ::testing::ValuesIn(kAttnDescriptionCases),
                         [](auto const& info) { return std::string(info.param.name); });

// Malformed attention property records through the host, each in turn on
// one link: a clear status, nothing asked of the stand-in, and afterwards
// the enable still brings the three networks up, the stand-in seeing
// nothing malformed.
struct AttnPropertyCase {
  char const* name;
  uint16_t channel;
  uint32_t property, value, length;
  uint16_t status;
  char const* logged;  // nullptr: nothing to wait for
};
AttnPropertyCase const kAttnPropertyCases[] = {
    {"RecordWithoutItsValue", 3, 0x1908, 1, 16, kCIspCmdStatusFailed, nullptr},
    {"RecordWithoutTheProperty", 3, 0x1908, 1, 12, kCIspCmdStatusFailed, nullptr},
    {"ChannelPastTheLast", 5, 0x1908, 1, 20, kCIspCmdStatusFailed, nullptr},
    {"EnableOfZero", 3, 0x1908, 0, 20, kCIspCmdStatusDone, nullptr},
    {"UnknownAttentionProperty", 3, 0x19FF, 0xFFFFFFFF, 20, kCIspCmdStatusDone, nullptr},
    {"TestValuesWithNoFile", 3, 0x18b2, 1, 20, kCIspCmdStatusDone,
     "Fail:Check if dummy result file is in device, or its format is correct"},
};

class NeuralPeerAttentionProperty : public NeuralPeerAttention,
                                    public ::testing::WithParamInterface<AttnPropertyCase> {};

TEST_P(NeuralPeerAttentionProperty, IsAnsweredWithAClearStatusAndTheEnableStillWorks) {
  AttnPropertyCase const& c = GetParam();
  LinkUp();
  Streaming();
  EXPECT_EQ(Served(host::camera::testing::PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, c.channel, c.property, c.value,
                                                         c.length)),
            c.status);
  if (c.logged) {
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
  }
  EXPECT_TRUE(peer->Requests().empty());
  EXPECT_EQ(Times("AD: enabled models"), 0u);
  ASSERT_EQ(Enable(), 0);
  EXPECT_TRUE(Logged("AD: enabled models"));
  EXPECT_EQ(Named(nuvo::kLoad), (std::vector<uint32_t>{2, 3, 8}));
  StopAndLinkDown();
}

INSTANTIATE_TEST_SUITE_P(Records, NeuralPeerAttentionProperty, ::testing::ValuesIn(kAttnPropertyCases),
                         [](auto const& info) { return std::string(info.param.name); });

// 0x18b4 releases the filter's networks and memory: the next enable sets it
// up again on the same link, loading nothing the client already holds.
TEST_F(NeuralPeerAttention, AReleaseLetsTheNextEnableSetTheFilterUpAgain) {
  LinkUp();
  Streaming();
  ASSERT_EQ(Enable(), 0);
  ASSERT_TRUE(Logged("AD: enabled models"));
  size_t const ready = peer->Requests().size();
  ASSERT_EQ(WriteProperty(0x18b4, 1, 20, 3), 0);
  ASSERT_EQ(Enable(), 0);
  EXPECT_EQ(Times("AD: enabled models"), 2u);
  EXPECT_EQ(Named(nuvo::kDescribe, ready), std::vector<uint32_t>{});
  StopAndLinkDown();
}

// The stand-in's faults on the enable's replies, in the order they are
// made (describe and load of 2, of 3, then of 8; a request asked again gets
// the next fault, or none): which requests came for which program, what
// the camera logs, whether the filter came up. In every case nothing on the
// stand-in's side went wrong and the unset withdraws every block.
struct AttnFaultCase {
  char const* name;
  std::vector<std::pair<ProgramPeer::Fault, uint32_t>> faults;
  char const* logged;
  std::vector<uint32_t> describes, loads;
  bool up;
};
std::vector<std::pair<F, uint32_t>> After(size_t clean, std::vector<std::pair<F, uint32_t>> faults) {
  faults.insert(faults.begin(), clean, {F::kNone, 0});
  return faults;
}
AttnFaultCase const kAttnFaultCases[] = {
    {"AttentionDescribeDropped", {{F::kDrop, 0}}, "NUVO IPC command 200ms timeout", {2, 2, 3, 8}, {2, 3, 8}, true},
    {"LandmarkLoadDropped", After(3, {{F::kDrop, 0}}), "NUVO IPC command 200ms timeout", {2, 3, 8}, {2, 3, 3, 8},
     true},
    {"OcclusionDescribeWrongTag", After(4, {{F::kWrongTag, 0x12345678}}), "ERROR: Could find NUVO user SAP service",
     {2, 3, 8, 8}, {2, 3, 8}, true},
    {"OcclusionDescribeOtherProgram", After(4, {{F::kWrongProgram, 5}}), "NUVO IPC command 200ms timeout",
     {2, 3, 8, 8}, {2, 3, 8}, true},
    {"EveryOcclusionDescribeDropped", After(4, Repeat(F::kDrop, 10)), "net 8 not described, given up",
     {2, 3, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, {2, 3}, false},
};

class NeuralPeerAttentionFault : public NeuralPeerAttention, public ::testing::WithParamInterface<AttnFaultCase> {};

TEST_P(NeuralPeerAttentionFault, TheEnableEndsAndNothingIsLost) {
  AttnFaultCase const& c = GetParam();
  LinkUp();
  Streaming();
  for (auto const& [fault, value] : c.faults) peer->Inject(fault, value);
  EXPECT_EQ(Enable(), 0);
  EXPECT_TRUE(Logged(c.logged)) << c.logged;
  EXPECT_EQ(Named(nuvo::kDescribe), c.describes);
  EXPECT_EQ(Named(nuvo::kLoad), c.loads);
  EXPECT_EQ(Times("AD: enabled models"), c.up ? 1u : 0u);
  StopAndLinkDown();
}

INSTANTIATE_TEST_SUITE_P(Faults, NeuralPeerAttentionFault, ::testing::ValuesIn(kAttnFaultCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
