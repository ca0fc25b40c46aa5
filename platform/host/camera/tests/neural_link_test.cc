// The camera image's media bus to the neural-accelerator image, both in
// their own processes under the camera host driver: the program server's
// endpoint set first, then the camera's global endpoint commands. The
// host follows both rings and reads every message as it passes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraHost;
using host::camera::CameraOptions;
using host::camera::CommandReply;
using host::camera::Put;

class NeuralLink : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot(Options())) << error;
    ASSERT_TRUE(host->NeuralEndpointSet(&error)) << error;
  }

  virtual CameraOptions Options() const {
    CameraOptions options;
    options.neuralImage = NB_IMAGE_DIR "/VelmorNuvoFW";
    return options;
  }

  std::vector<std::string> Follow() { return host->MediaBusTraffic(); }
  // Follows the rings until `count` lines hold `text` (real time bounds
  // the wait only as a safety net).
  size_t Count(std::vector<std::string> const& lines, std::string const& text) {
    size_t n = 0;
    for (auto const& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  bool Until(std::string const& text, size_t count) {
    return host->WaitFor([&] {
      for (auto& l : Follow()) lines.push_back(l);
      return Count(lines, text) >= count;
    });
  }
  std::string Lines() {
    std::string s;
    for (auto const& l : lines) s += l + "\n";
    return s;
  }

  std::vector<std::string> lines;
};

TEST_F(NeuralLink, EndpointSetAnnouncesTheProgramBlocksAndUnsetWithdrawsThem) {
  ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
  // SAP 0 and the 16 program blocks of 2,840 bytes, each remapped by the
  // program server.
  ASSERT_TRUE(Until("neural: remap answer", 16)) << Lines() << transcript;
  EXPECT_EQ(Count(lines, "camera: remap handle"), 16u) << Lines();
  EXPECT_EQ(Count(lines, "size 0xb18"), 32u) << Lines();
  EXPECT_EQ(Count(lines, ", done)"), 16u) << Lines();
  // A second set of a running endpoint changes nothing.
  EXPECT_EQ(Status(host->EndpointRecord(true)), 0);
  // The unset withdraws the blocks: one unmap each, each answered.
  ASSERT_EQ(Status(host->EndpointRecord(false)), 0);
  ASSERT_TRUE(Until("neural: unmap answer", 16)) << Lines();
  EXPECT_EQ(Count(lines, "camera: unmap handle"), 16u) << Lines();
  // The link comes up again over the same rings, with blocks of its own.
  lines.clear();
  ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
  ASSERT_TRUE(Until("neural: remap answer", 16)) << Lines();
  EXPECT_EQ(Count(lines, ", done)"), 16u) << Lines();
  ASSERT_EQ(Status(host->EndpointRecord(false)), 0);
  ASSERT_TRUE(Until("neural: unmap answer", 16)) << Lines();
  EXPECT_EQ(Count(lines, "malformed"), 0u) << Lines();
}

TEST_F(NeuralLink, MalformedEndpointCommandsAreRefusedAndTheLinkStillComesUp) {
  for (auto const& c : host->MalformedEndpointRecords()) EXPECT_EQ(Status(c.record), kCIspCmdStatusFailed) << c.what;
  EXPECT_TRUE(Follow().empty()) << "nothing written on the rings";
  ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
  ASSERT_TRUE(Until("neural: remap answer", 16)) << Lines();
  EXPECT_EQ(Count(lines, ", done)"), 16u) << Lines();
}

// 0x18b3 on channel 3: the face-detection filter's self-test describes and
// loads program 0 on the program server, calls it once with its input and
// output buffers and writes the output to the host's file "output.raw"
// over the back channel.
class NeuralSelfTest : public NeuralLink {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/camera-neural-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    fixtures = folder;
    NeuralLink::SetUp();
  }
  CameraOptions Options() const override {
    CameraOptions o = NeuralLink::Options();
    o.fixtureFolder = fixtures;
    return o;
  }
  void TearDown() override { std::filesystem::remove_all(fixtures); }
  virtual bool OnHostClock() const { return false; }
  void RunSelfTest();
  // The link up, the camera started.
  void Started() {
    ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
    ASSERT_TRUE(Until("neural: remap answer", 16)) << Lines();
    ASSERT_EQ(Status(host::camera::Word(CISP_CMD_RPC_ENABLE, 1)), 0);
    ASSERT_EQ(Status(host::camera::Record(CISP_CMD_START, 12)), 0);
  }
  // The self-test's status (0xFFFF without a reply); the back channel is
  // served while the reply is due.
  uint16_t SelfTest() {
    std::vector<uint8_t> r = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 3);
    Put<uint32_t>(&r, 12, 0x18b3);
    Put<uint32_t>(&r, 16, 1);
    std::vector<CommandReply> replies;
    if (!host->Send(r, 20, &error) || !host->Collect(&replies, &error, true) || replies.size() != 1) return 0xFFFF;
    return replies[0].Status();
  }
  std::string fixtures;
};

// Both images on the host's clock, in one group.
class NeuralSelfTestOnHostClock : public NeuralSelfTest {
 protected:
  CameraOptions Options() const override {
    CameraOptions o = NeuralSelfTest::Options();
    o.hostClock = true;
    return o;
  }
  bool OnHostClock() const override { return true; }
};

TEST_F(NeuralSelfTest, TheFaceFilterSelfTestRunsProgramZeroOnTheNeuralImage) { RunSelfTest(); }

void NeuralSelfTest::RunSelfTest() {
  Started();
  lines.clear();
  // The filter's task writes the file while the command waits for it.
  EXPECT_EQ(SelfTest(), 0) << error;
  std::string const file = fixtures + "/output.raw";
  if (!OnHostClock() && !std::filesystem::exists(file)) {
    // On their own clocks a loaded machine can keep the accelerator's
    // answer past the camera client's 200 ms of its own time: the client
    // says so and the self-test writes no output (the host's-clock case
    // below always runs it through).
    ASSERT_TRUE(Logged("NUVO IPC command 200ms timeout")) << transcript;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(file)) << transcript;
  // The program server's program 0 gives one 64 KiB output, the face
  // network's.
  EXPECT_EQ(std::filesystem::file_size(file), 65536u);
  ASSERT_TRUE(Logged("network test: "));
  // Describe, load and a call of the slot block and three I/O buffers,
  // each answered by the server. The client's 200-ms time-outs run on the
  // camera's clock and the server on its own: a describe or load answered
  // late is asked again, so there may be more than one of each.
  ASSERT_TRUE(Until("neural: buffer message to SAP 0", 3)) << Lines();
  // The two images log apart: the camera's line of the call may come after
  // the server's.
  ASSERT_TRUE(Until("camera: buffer message to SAP 0, 4 buffer(s)", 1)) << Lines();
  // The server's answer to the call is waited for by its own line: three
  // answers of the server are not always describe, load and call, since
  // on the images' own clocks a describe or load answered late is asked
  // again and answered twice, and the call's answer may come after those.
  // (On their own clocks the camera's waits, 200 ms for its client and
  // 500 ms for the self-test, may also run out in its time before an
  // accelerator image that a loaded machine runs slowly has answered; the
  // server answers the call all the same.)
  ASSERT_TRUE(Until("neural: buffer message to SAP 0, 4 buffer(s)", 1)) << Lines();
  // On the host's clock both images' clocks move together: each is asked
  // once.
  if (OnHostClock()) {
    EXPECT_EQ(Count(lines, "camera: buffer message to SAP 0, 1 buffer(s)"), 2u) << Lines();
  }
  EXPECT_GE(Count(lines, "camera: buffer message to SAP 0, 1 buffer(s)"), 2u) << Lines();
  EXPECT_EQ(Count(lines, "camera: buffer message to SAP 0, 4 buffer(s)"), 1u) << Lines();
  EXPECT_EQ(Count(lines, "neural: buffer message to SAP 0, 4 buffer(s)"), 1u) << Lines();
  EXPECT_EQ(Count(lines, "malformed"), 0u) << Lines();
  EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
  // The unset calls the self-test's down callback once, then withdraws the
  // program blocks.
  ASSERT_EQ(Status(host->EndpointRecord(false)), 0);
  ASSERT_TRUE(Until("neural: unmap answer handle 0x", 17)) << Lines();
  // The camera's log comes apart from the rings' traffic.
  ASSERT_TRUE(Logged("IPC released\n")) << transcript;
  std::lock_guard lock(mutex);
  size_t released = 0;
  for (size_t at = 0; (at = transcript.find("IPC released\n", at)) != std::string::npos; ++at) ++released;
  EXPECT_EQ(released, 1u);
}

// The accelerator lost: with program 0 loaded, the neural image's process
// is killed. The self-test's call then gets no answer: 200 ms later the
// camera's accelerator client gives it up with its line in the camera's
// log, the self-test ends without a completion (a property write is
// answered 0 whatever the test found), and the camera goes on taking
// commands.
TEST_F(NeuralSelfTest, AKilledAcceleratorLeavesTheCallUnansweredAndTheCameraGoesOn) {
  Started();
  // Program 0 loaded and called once: on their own clocks a loaded machine
  // can keep the accelerator's answer past the client's 200 ms, so the
  // self-test is asked again until a call has written its output.
  std::string const file = fixtures + "/output.raw";
  for (int attempt = 0; attempt < 5 && !std::filesystem::exists(file); ++attempt) ASSERT_EQ(SelfTest(), 0) << error;
  ASSERT_TRUE(std::filesystem::exists(file)) << transcript;
  ASSERT_TRUE(Logged("network test: "));
  ASSERT_TRUE(host->neural()->Kill());
  EXPECT_EQ(SelfTest(), 0);
  EXPECT_TRUE(Logged("NUVO: call of program 0 (frame context 0x0) not answered in 200 ms"));
  EXPECT_TRUE(Logged("network test: no completion within 500 ms"));
  EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
}

// 0x1908 on channel 3: the attention filter describes and loads programs
// 2, 3 and 8 on the program server, whose descriptions give buffers the
// filter's networks fit in, and is enabled: one describe and one load of
// each, answered on the media bus.
TEST_F(NeuralSelfTestOnHostClock, TheAttentionFilterLoadsItsThreeProgramsOnTheNeuralImage) {
  Started();
  lines.clear();
  std::vector<uint8_t> r = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 3);
  Put<uint32_t>(&r, 12, 0x1908);
  Put<uint32_t>(&r, 16, 1);
  EXPECT_EQ(Status(r), 0);
  ASSERT_TRUE(Logged("AD: enabled models")) << transcript;
  EXPECT_FALSE(Logged("do not fit the filter"));
  ASSERT_TRUE(Until("neural: buffer message to SAP 0, 1 buffer(s)", 6)) << Lines();
  EXPECT_EQ(Count(lines, "camera: buffer message to SAP 0, 1 buffer(s)"), 6u) << Lines();
  EXPECT_EQ(Count(lines, "malformed"), 0u) << Lines();
  EXPECT_EQ(Status(host::camera::Record(CISP_CMD_STOP, 12)), 0);
}

TEST_F(NeuralSelfTestOnHostClock, TheFaceFilterSelfTestRunsProgramZeroOnTheNeuralImage) {
  RunSelfTest();
}

}  // namespace
