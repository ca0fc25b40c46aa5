// The camera image under the camera host driver, for the host-level
// tests: the image's log collected as a transcript, records sent and their
// replies collected, and waits for a log line, bounded in real time only
// as a safety net (the log comes on the host's service thread).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"

namespace host::camera::testing {

// A channel property write or read record on `channel` (`length` bytes;
// the property and value at 12 and 16 when they fit).
inline std::vector<uint8_t> PropertyRecord(uint16_t id, uint16_t channel, uint32_t property, uint32_t value,
                                           uint32_t length = 20) {
  std::vector<uint8_t> r = Record(id, length, channel);
  if (length >= 16) Put<uint32_t>(&r, 12, property);
  if (length >= 20) Put<uint32_t>(&r, 16, value);
  return r;
}

class ImageTest : public ::testing::Test {
 protected:
  // Starts the image (the fixture's executable); false, with `error`
  // said, when it does not start.
  bool Boot(CameraOptions options) {
    host.reset(new CameraHost([this](std::string const& line) {
      std::lock_guard lock(mutex);
      transcript += line;
    }));
    return host->Start(Executable(), options, &error);
  }
  // Starts the booted image with the start word `start` (0x31: channels 0
  // and 1) and waits until `channels` channels' graph set-ups are done;
  // StartImage boots it first. The caller wraps either in
  // ASSERT_NO_FATAL_FAILURE.
  void StartChannels(uint32_t start = 0x31, size_t channels = 2) {
    ASSERT_EQ(Command(Word(CISP_CMD_START, start), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelsSetUp(channels));
  }
  void StartImage(CameraOptions const& options, uint32_t start = 0x31, size_t channels = 2) {
    ASSERT_TRUE(Boot(options)) << error;
    ASSERT_NO_FATAL_FAILURE(StartChannels(start, channels));
  }
  // The image: tovraisp, on the newest generation's channel controller.
  virtual char const* Executable() const { return NB_IMAGE_DIR "/tovraisp"; }
  CommandReply Command(std::vector<uint8_t> const& record, uint32_t replyLength) {
    std::vector<CommandReply> replies;
    EXPECT_TRUE(host->Send(record, replyLength, &error)) << error;
    EXPECT_TRUE(host->Collect(&replies, &error)) << error;
    return replies.empty() ? CommandReply{} : replies[0];
  }
  // The status of a record answered in its own length.
  uint16_t Status(std::vector<uint8_t> const& record) {
    return Command(record, static_cast<uint32_t>(record.size())).Status();
  }
  // On the host's clock the wait moves the image's clock on.
  bool Logged(std::string const& text) {
    return host->WaitFor([&] {
      std::lock_guard lock(mutex);
      return transcript.find(text) != std::string::npos;
    });
  }
  // Waits until `count` channels' graph set-ups are done (the graph's
  // "[Flow] IMAGEFLOW_INITED", one a channel).
  bool ChannelsSetUp(size_t count) {
    return host->WaitFor([&] {
      std::lock_guard lock(mutex);
      size_t n = 0;
      for (size_t at = 0; (at = transcript.find("[Flow] IMAGEFLOW_INITED", at)) != std::string::npos; ++at) ++n;
      return n >= count;
    });
  }
  // Waits for channel `c`'s stop in the graph (its frame processing
  // stopped).
  bool ChannelStopped(unsigned c) { return Logged("PCE ChannelStopped ch " + std::to_string(c) + "."); }
  // A channel property read's value (its status in `status`) and a
  // property write's status, on `channel`.
  uint32_t ReadProperty(uint32_t property, uint16_t* status, uint16_t channel = 0) {
    CommandReply const r = Command(PropertyRecord(CISP_CMD_CH_PROPERTY_READ, channel, property, 0), 20);
    *status = r.Status();
    return r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0xFFFFFFFFu;
  }
  uint16_t WriteProperty(uint32_t property, uint32_t value, uint32_t length = 20, uint16_t channel = 0) {
    return Status(PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, channel, property, value, length));
  }
  // The position of `text` in the transcript (npos: not there).
  size_t At(std::string const& text, size_t from = 0) {
    std::lock_guard lock(mutex);
    return transcript.find(text, from);
  }

  // The debug agent's information on the object named `name` (on
  // "DEBUG"): the rest of its line that holds `field` (empty when the
  // agent does not find the object or the line does not come).
  std::string DebugField(char const* name, std::string const& field) {
    std::vector<uint8_t> byName(56, 0), info(20, 0);
    Put<uint16_t>(&byName, 4, 0x05);
    std::memcpy(byName.data() + 12, name, std::strlen(name) + 1);
    if (!host->Debug(&byName, &error) || Get<uint16_t>(byName, 6) != 0) return {};
    Put<uint16_t>(&info, 4, 0x09);
    Put<uint32_t>(&info, 12, Get<uint32_t>(byName, 44));
    size_t from = 0;
    {
      std::lock_guard lock(mutex);
      from = transcript.size();
    }
    if (!host->Debug(&info, &error) || Get<uint16_t>(info, 6) != 0) return {};
    std::string found;
    host->WaitFor([&] {
      std::lock_guard lock(mutex);
      size_t const at = transcript.find(field, from);
      size_t const end = at == std::string::npos ? at : transcript.find('\n', at);
      if (end != std::string::npos) found = transcript.substr(at + field.size(), end - at - field.size());
      return end != std::string::npos;
    });
    return found;
  }

  // With NB_DUMP_TRANSCRIPT set, a failed test prints the image's
  // transcript.
  void TearDown() override {
    if (HasFailure() && std::getenv("NB_DUMP_TRANSCRIPT")) {
      std::lock_guard lock(mutex);
      std::fputs(transcript.c_str(), stderr);
    }
  }
  std::mutex mutex;
  std::string transcript, error;
  // Last: it goes first, with the service thread that writes the
  // transcript.
  std::unique_ptr<CameraHost> host;
};

// The image booted with the fixture's options (none unless a test's
// fixture names them) before each test.
class BootedImage : public ImageTest {
 protected:
  void SetUp() override { ASSERT_TRUE(Boot(Options())) << error; }
  virtual CameraOptions Options() const { return {}; }
};

// The image booted and started (channels 0 and 1 set up in the graph),
// then the command `kFilterStart` (a filter's start) done on channel 0;
// stopped at the end with no reply outstanding.
template <uint16_t kFilterStart>
class StartedImage : public ImageTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartImage({}));
    ASSERT_EQ(Command(Record(kFilterStart), 12).Status(), kCIspCmdStatusDone);
  }
  void TearDown() override {
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    EXPECT_EQ(host->Outstanding(), 0u);
    ImageTest::TearDown();
  }
};

// A fixture whose tests read the stand-in channel controller's log lines
// ("MSC: Op(args)") or use its test-only commands: they boot the test image
// on the stand-in (tests/stand_in_image.cc), not the image.
#ifdef NB_TEST_IMAGE_DIR
template <class Fixture>
class OnStandIn : public Fixture {
 protected:
  char const* Executable() const override { return NB_TEST_IMAGE_DIR "/tovraisp-stand-in"; }
};
// A fixture whose tests stream the tests' stand-in sensor (chip 0xBEEF,
// every configuration the pattern's size: 64 x 48 unless the host names
// one) on a channel without a chip model, for the tests still built on
// such a tiny frame: they boot the image with the stand-in registered
// (tests/stand_in_sensor_image.cc); the image itself has no such sensor.
template <class Fixture>
class OnStandInSensor : public Fixture {
 protected:
  char const* Executable() const override { return NB_TEST_IMAGE_DIR "/tovraisp-stand-in-sensor"; }
};
#endif

// The configuration of `channel`'s host pool `index`: one plane of `size`
// bytes, `stride` a line, alignment 64.
inline std::vector<uint8_t> PoolConfig(uint16_t index, uint32_t size, uint32_t stride, uint16_t channel = 0) {
  std::vector<uint8_t> sized = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel);
  Put<uint16_t>(&sized, 12, index);
  Put<uint32_t>(&sized, 16, size);
  Put<uint32_t>(&sized, 20, stride);
  Put<uint32_t>(&sized, 144, 64);
  Put<uint16_t>(&sized, 148, 1);
  return sized;
}

// The pool configurations of a frame's host buffers on channel 0: the
// metadata (index 0) of `metaSize` bytes, the preview (1) one plane of 4096.
inline std::vector<std::vector<uint8_t>> FramePools(uint32_t metaSize) {
  return {PoolConfig(0, metaSize, 0), PoolConfig(1, 4096, 1024)};
}

// The first `size` bytes of device 0's (the sensor's) module memory on
// `channel` through the host (CISP_CMD_CH_DEVICE_NVM_GET): the count read
// and the bytes.
inline std::vector<uint8_t> SensorMemory(
    std::function<CommandReply(std::vector<uint8_t> const&, uint32_t)> const& command, uint32_t channel,
    uint32_t size, uint32_t* read) {
  std::vector<uint8_t> q = Record(CISP_CMD_CH_DEVICE_NVM_GET, 24 + size, static_cast<uint16_t>(channel));
  Put<uint32_t>(&q, 16, size);
  CommandReply const r = command(q, 24 + size);
  *read = r.Status() == kCIspCmdStatusDone && r.record.size() >= 24 ? Get<uint32_t>(r.record, 20) : 0xFFFFFFFFu;
  return r.record.size() >= 24 ? std::vector<uint8_t>(r.record.begin() + 24, r.record.end()) : std::vector<uint8_t>{};
}

// The main job's board 196 (channel 0's AD5844 focus actuator with lens
// height sensing) and boot arguments, its module files from `fixtures`.
inline CameraOptions MainJobBoard(char const* fixtures) {
  CameraOptions o;
  o.boardId = 0xC4;
  o.bootArgs = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3};
  o.fixtureFolder = fixtures;
  return o;
}

// Board 196's rear chips as its captures find them on their buses, their
// frames the pattern at the size their drivers programmed: the wide
// channel's (0) IMX343 on camera bus 0 (sensor interface 0), streamed in
// its configuration 8, 2112 x 1512 (the smallest of its modes on the
// graph's DMA path), capped at 30 frames a second (its model takes 33 ms a
// frame, the mode runs up to 60); the tele channel's (1) OV9762 on bus 3
// (interface 2) in its configuration 5, 640 x 480.
constexpr uint16_t kWideChip = 0x0343, kTeleChip = 0x9762;
constexpr uint32_t kWideConfig = 8, kTeleConfig = 5, kWideRateMax = 30 << 8;
constexpr camdev::PatternGeometry kWidePattern{2112, 1512, 10}, kTelePattern{640, 480, 10};
inline CameraOptions MainJobChips(char const* fixtures) {
  CameraOptions o = MainJobBoard(fixtures);
  o.discoverySensors.push_back({0, 0, kWideChip, false, 0});
  o.discoverySensors.push_back({1, 3, kTeleChip, false, 2});
  return o;
}
// The records that choose a channel's configuration of MainJobChips before
// its start (the wide channel's with its rate cap).
inline std::vector<std::vector<uint8_t>> ChipConfigRecords(uint16_t channel) {
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, channel);
  Put<uint32_t>(&select, 12, channel == 0 ? kWideConfig : kTeleConfig);
  if (channel != 0) return {select};
  std::vector<uint8_t> cap = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, channel);
  Put<uint32_t>(&cap, 12, kWideRateMax);
  return {select, cap};
}

// Board `board` with channel 0 left to the image's own discovery, a model
// of the chip `model` on camera bus `bus`.
inline CameraOptions Discovering(uint32_t board, uint32_t bus, uint16_t model) {
  CameraOptions o;
  o.boardId = board;
  o.discoverySensors.push_back({0, bus, model});
  return o;
}

}  // namespace host::camera::testing
