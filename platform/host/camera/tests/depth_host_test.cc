// The depth filter "PDE" under the camera host driver: the host's data
// files (0x0118 with a type, an address and a size) and the depth commands
// (0x6001, 0x6002, 0x6005, 0x0162, properties 0x40xx) reach the graph's
// filter through the image's channel controller; whatever the filter
// refuses comes back failed and leaves what it had. The host's depth output
// switch (0x5003) reaches the graph and the frame history, which with it on
// keeps the frames a dot pattern lights from face detection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "camera/cisp_command.h"
#include "depth_files.h"
#include "depth_fixture.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "pde/data_files.h"
#include "pde/probing_pattern.h"

namespace {

using host::camera::CameraHost;
using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

constexpr uint16_t kW = 552, kH = 656;
constexpr uint32_t kCalBytes = pde::kCalibrationBytes;
constexpr uint32_t kCalReplyBytes = 13556;
// A pool id the image has no pool for: the host's block stays the host's.
constexpr uint32_t kNoPool = 0x0FFFFFFF;

// The calibration file: the synthetic calibration with a UUID.
std::vector<uint8_t> CalibrationFile() {
  std::vector<uint8_t> f = host::camera::testing::DepthCalibrationFile();
  uint8_t const uuid[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::memcpy(f.data() + 8, uuid, 16);
  return f;
}

// A kW x kH reference of group `group` in slot `slot`, taken at `t`.
std::vector<uint8_t> ReferenceFile(uint8_t seed, uint32_t slot, uint32_t group, double t) {
  return host::camera::testing::DepthReferenceFile(kW, kH, seed, slot, group, t);
}

// A spot database of version `version`: one block of kind 0 with one list
// of 108 rows of 20 spots, whose code words are row 0 of both books.
std::vector<uint8_t> SpotDbFile(uint32_t version = 1) {
  size_t const n = 108 * 20;
  std::vector<uint8_t> db(9 + 5 + 2 + 6 * n, 0);
  uint32_t const h[2] = {version, ProbingPatternDetectionImpl::CodeValue(0, 0) |
                                        ProbingPatternDetectionImpl::CodeValue(1, 0) << 10};
  std::memcpy(db.data(), h, 8);
  db[8] = 1;
  db[13] = 1;
  uint16_t const count = uint16_t(n);
  std::memcpy(db.data() + 14, &count, 2);
  return db;
}

uint32_t First(std::vector<uint8_t> const& file) { return Get<uint32_t>(file, 0); }
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

// The depth filter's files and output configuration through the host, on
// an image test of either kind.
template <class Base>
class DepthFiles : public Base {
 protected:
  using Base::error;
  using Base::host;
  using Base::Logged;
  using Base::Command;
  using Base::Status;
  // The file in a host block of the shared window; its address.
  uint32_t Place(std::vector<uint8_t> const& bytes) {
    uint32_t at = 0;
    EXPECT_TRUE(host->Lend(kNoPool, 0xD0 + placed++, static_cast<uint32_t>(bytes.size()), &at, &error)) << error;
    uint8_t* shared = at ? host->Memory(at, bytes.size()) : nullptr;
    if (shared) std::memcpy(shared, bytes.data(), bytes.size());
    return at;
  }
  static std::vector<uint8_t> LoadRecord(uint16_t channel, uint32_t type, uint32_t address, uint32_t size,
                                         uint32_t length = 24) {
    std::vector<uint8_t> load = Record(CISP_CMD_CH_DATA_FILE_LOAD, length, channel);
    Put<uint32_t>(&load, 12, type);
    Put<uint32_t>(&load, 16, address);
    Put<uint32_t>(&load, 20, size);
    return load;
  }
  uint16_t Load(uint32_t type, std::vector<uint8_t> const& file, uint16_t channel = 3) {
    return Status(LoadRecord(channel, type, Place(file), static_cast<uint32_t>(file.size())));
  }
  static std::vector<uint8_t> OutputConfig(uint16_t channel, uint16_t mode, uint16_t w, uint16_t h, uint32_t flags,
                                           uint32_t length = 24, uint16_t stride = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_PDE_OUTPUT_CONFIG, length, channel);
    Put<uint16_t>(&r, 12, mode);
    Put<uint16_t>(&r, 14, w);
    Put<uint16_t>(&r, 16, h);
    Put<uint16_t>(&r, 18, stride);
    Put<uint32_t>(&r, 20, flags);
    return r;
  }
  static std::vector<uint8_t> Property(uint16_t id, uint16_t channel, uint32_t property, uint32_t value = 0) {
    std::vector<uint8_t> r = Record(id, 20, channel);
    Put<uint32_t>(&r, 12, property);
    Put<uint32_t>(&r, 16, value);
    return r;
  }
  // The calibration get: its reply record (valid byte +12, calibration +20).
  CommandReply CalDataGet(uint16_t channel = 3, uint32_t size = kCalReplyBytes) {
    return Command(Record(CISP_CMD_CH_PDE_CALDATA_GET, size, channel), size);
  }
  // The calibration, two references of group 1 (30 and 35 degrees) and the
  // spot database, each through 0x0118; then mode 3 at 552 x 656 on
  // channel 3.
  void LoadAll() {
    ASSERT_EQ(Load(0xFF, calibration), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged("[PDE] PCE Calibration v"));
    EXPECT_TRUE(Logged("loaded! (UUID: DEADBEEF-0102-0304-0506-0708090A0B0C)"));
    ASSERT_EQ(Load(0x100, ReferenceFile(0, 0, 1, 30.0)), kCIspCmdStatusDone);
    ASSERT_EQ(Load(0x101, ReferenceFile(1, 1, 1, 35.0)), kCIspCmdStatusDone);
    ASSERT_EQ(Load(19, SpotDbFile()), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged("[PDE] PPD v1.51: Spot DB v1 loaded!"));
    ASSERT_EQ(Status(OutputConfig(3, 3, kW, kH, 4)), kCIspCmdStatusDone);
  }

  // A host-lent pool's configuration on the channel: `index`, buffers of
  // `size` bytes with lines of `stride`.
  uint16_t PoolConfig(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride) {
    std::vector<uint8_t> sized = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel);
    Put<uint16_t>(&sized, 12, index);
    Put<uint32_t>(&sized, 16, size);
    Put<uint32_t>(&sized, 20, stride);
    Put<uint32_t>(&sized, 144, 64);
    Put<uint16_t>(&sized, 148, 1);
    return Command(sized, 156).Status();
  }
  std::vector<uint8_t> const calibration = CalibrationFile();
  uint32_t placed = 0;
};

class DepthHost : public DepthFiles<host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot({})) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0xF1), 12).Status(), kCIspCmdStatusDone);
  }
  void TearDown() override {
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    EXPECT_EQ(host->Outstanding(), 0u);
    ImageTest::TearDown();
  }
  // The depth filter's power state as its information line gives it
  // through the debug agent ("PDE: powered N busy ..."); 2 when the line
  // does not come.
  uint32_t Powered() {
    std::string const rest = DebugField("PDE", "powered ");
    return rest.empty() ? 2u : rest[0] == '1' ? 1u : rest[0] == '0' ? 0u : 2u;
  }
};

// The data files and the commands reach the filter: the calibration comes
// back through 0x6001 as it was loaded.
TEST_F(DepthHost, DataFilesAndCommandsReachTheDepthFilter) {
  CommandReply empty = CalDataGet();
  ASSERT_EQ(empty.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint8_t>(empty.record, 12), 0) << "no calibration yet";
  LoadAll();
  CommandReply const got = CalDataGet();
  ASSERT_EQ(got.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(got.record.size(), kCalReplyBytes);
  EXPECT_EQ(Get<uint8_t>(got.record, 12), 1);
  EXPECT_EQ(std::memcmp(got.record.data() + 20, calibration.data(), kCalBytes), 0);
  // This generation's property reads do not reach the depth filter (its
  // writes do): the filter's power state is not read through the host.
  CommandReply const powered = Command(Property(CISP_CMD_CH_PROPERTY_READ, 3, 0x4008, 7), 20);
  EXPECT_EQ(powered.Status(), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("Unsupported property [0x4008]"));
  // The calibration set (from +12) and the out-of-bound depth switch.
  std::vector<uint8_t> set = Record(CISP_CMD_CH_PDE_CALDATA_SET, 12 + kCalBytes, 3);
  std::memcpy(set.data() + 12, calibration.data(), kCalBytes);
  EXPECT_EQ(Status(set), kCIspCmdStatusDone);
  std::vector<uint8_t> oob = Record(CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, 16, 0);
  oob[12] = 1;
  EXPECT_EQ(Status(oob), kCIspCmdStatusDone);
  // A property the filter keeps.
  EXPECT_EQ(Status(Property(CISP_CMD_CH_PROPERTY_WRITE, 3, 0x4011, 1)), kCIspCmdStatusDone);
}

// Malformed files and commands through the host: each fails with a clear
// status, nothing is lost (the calibration loaded before still comes back,
// a good file after them is still taken) and the image goes on answering.
TEST_F(DepthHost, MalformedFilesAndCommandsAreRefusedAndNothingIsLost) {
  LoadAll();
  std::vector<uint8_t> shortCal(calibration.begin(), calibration.end() - 1);
  std::vector<uint8_t> zeros(kCalBytes, 0);
  std::vector<uint8_t> badFooter = ReferenceFile(2, 27, 1, 30.0);
  std::vector<uint8_t> badGroup = ReferenceFile(2, 0, 5, 30.0);
  uint32_t const good = Place(calibration);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t replyLength;  // 0: the record's
    std::string line;      // the image's line (empty: none asked)
  } const cases[] = {
      {"a calibration a byte short", LoadRecord(3, 0xFF, Place(shortCal), kCalBytes - 1), 0,
       "PCE Calibration loading failed! (" + Hex(First(calibration)) + ", 13127 != 13128)"},
      {"a calibration of zeros", LoadRecord(3, 0xFF, Place(zeros), kCalBytes), 0, "PCE Calibration loading failed!"},
      {"a calibration outside the shared window", LoadRecord(3, 0xFF, 0x10, kCalBytes), 0,
       "PCE Calibration loading failed!"},
      {"a calibration of no size", LoadRecord(3, 0xFF, good, 0), 0, ""},
      {"a calibration running past the window", LoadRecord(3, 0xFF, good, 0xFFFFFF00u), 0, ""},
      {"a load record without its size", LoadRecord(3, 0xFF, good, kCalBytes, 20), 0, ""},
      {"a reference of slot 27", LoadRecord(3, 0x11B, Place(badFooter), uint32_t(badFooter.size())), 0, ""},
      {"a reference of group 5", LoadRecord(3, 0x100, Place(badGroup), uint32_t(badGroup.size())), 0, ""},
      {"a reference of 10 bytes", LoadRecord(3, 0x100, good, 10), 0, "reference file refused (type 0x100, 10 bytes)"},
      {"a spot database of version 3", LoadRecord(3, 19, Place(SpotDbFile(3)), uint32_t(SpotDbFile(3).size())), 0,
       "Spot DB loading failed! (3)"},
      {"a depth file on channel 7", LoadRecord(7, 0xFF, good, kCalBytes), 0, ""},
      {"an output mode of 5", OutputConfig(3, 5, kW, kH, 4), 0, "output config mode 5 refused"},
      {"an output of 2000 x 10", OutputConfig(3, 3, 2000, 10, 4), 0, "output size 2000 x 10 refused"},
      {"an output of 0 x 656", OutputConfig(3, 3, 0, kH, 4), 0, "output size 0 x 656 refused"},
      {"an output record without its flags", OutputConfig(3, 3, kW, kH, 4, 20), 0, ""},
      {"a calibration get too short for its reply", Record(CISP_CMD_CH_PDE_CALDATA_GET, 100, 3), 100,
       "CalDataGet reply of 100 bytes refused"},
      {"a calibration set a byte short", Record(CISP_CMD_CH_PDE_CALDATA_SET, 12 + kCalBytes - 1, 3), 0,
       "CalDataSet of 13139 bytes refused"},
      {"a calibration set of zeros", Record(CISP_CMD_CH_PDE_CALDATA_SET, 12 + kCalBytes, 3), 0, ""},
      {"a calibration get on channel 6", Record(CISP_CMD_CH_PDE_CALDATA_GET, kCalReplyBytes, 6), kCalReplyBytes,
       ""},
      {"an out-of-bound switch without its byte", Record(CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, 12, 0), 0, ""},
      {"a register offset past the window", Property(CISP_CMD_CH_PROPERTY_WRITE, 3, 0x400A, 0x20000), 0,
       "register offset 0x20000 refused"},
      {"a register offset not word-aligned", Property(CISP_CMD_CH_PROPERTY_WRITE, 3, 0x400A, 0x102), 0,
       "register offset 0x102 refused"},
      {"a depth property read other than 0x4008", Property(CISP_CMD_CH_PROPERTY_READ, 3, 0x4009), 0, ""},
      {"a depth property write on channel 5", Property(CISP_CMD_CH_PROPERTY_WRITE, 5, 0x4011, 1), 0, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t const reply = c.replyLength ? c.replyLength : static_cast<uint32_t>(c.record.size());
    EXPECT_EQ(Command(c.record, reply).Status(), kCIspCmdStatusFailed);
    if (!c.line.empty()) {
      EXPECT_TRUE(Logged(c.line));
    }
  }
  // The calibration loaded before the bad ones (and the zeros set) is
  // still the filter's; a good one is still taken.
  CommandReply const got = CalDataGet();
  ASSERT_EQ(got.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint8_t>(got.record, 12), 0) << "a refused load leaves no calibration";
  EXPECT_EQ(Load(0xFF, calibration), kCIspCmdStatusDone);
  CommandReply const again = CalDataGet();
  EXPECT_EQ(Get<uint8_t>(again.record, 12), 1);
  EXPECT_EQ(std::memcmp(again.record.data() + 20, calibration.data(), kCalBytes), 0);
  EXPECT_EQ(Load(0x100, ReferenceFile(0, 0, 1, 30.0)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(OutputConfig(3, 3, kW, kH, 4)), kCIspCmdStatusDone);
}

// Channel 3 with the depth filter's host-lent pools: an output the DX
// pool's buffers cannot hold is refused, one they hold is taken; the
// channel's start and stop reach the filter, which reports the stop with
// its counts, and stays unpowered before and after (no job ran).
TEST_F(DepthHost, TheOutputMustFitTheHostsPoolsAndAChannelStopReachesTheFilter) {
  LoadAll();
  // Pool 12 is the filter's DX output (16-bit samples).
  ASSERT_EQ(PoolConfig(3, 12, 4096, 1104), kCIspCmdStatusDone);
  EXPECT_EQ(Status(OutputConfig(3, 3, kW, kH, 4)), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("output size 552 x 656 refused"));
  ASSERT_EQ(PoolConfig(3, 12, uint32_t(kW) * kH * 2, uint32_t(kW) * 2), kCIspCmdStatusDone);
  EXPECT_EQ(Status(OutputConfig(3, 3, kW, kH, 4)), kCIspCmdStatusDone);
  // The frame pools, the start and the stop.
  ASSERT_EQ(PoolConfig(3, 0, 0x5000, 0), kCIspCmdStatusDone);
  ASSERT_EQ(PoolConfig(3, 1, 4096, 1024), kCIspCmdStatusDone);
  EXPECT_EQ(Powered(), 0u);
  EXPECT_EQ(Status(Record(CISP_CMD_CH_START, 12, 3)), kCIspCmdStatusDone);
  EXPECT_EQ(Powered(), 0u);
  EXPECT_EQ(Status(Record(CISP_CMD_CH_STOP, 12, 3)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PCE ChannelStopped ch 3. Frames sent to PCE 0, Completed by PCE 0, isBusy 0, "
                     "startedChannels mask 0x0"));
  EXPECT_EQ(Powered(), 0u);
  // The filter still takes its commands after the stop.
  EXPECT_EQ(Status(OutputConfig(3, 3, kW, kH, 4)), kCIspCmdStatusDone);
}

// The output configuration configures its output's pool first (id 3: pool
// 15, the IR output), one plane of stride x height bytes: a plane too small
// for the output (lines of 100 bytes) is refused by the filter, one that
// holds it is taken.
TEST_F(DepthHost, TheOutputConfigurationSizesItsOutputsPool) {
  LoadAll();
  EXPECT_EQ(Status(OutputConfig(3, 3, kW, kH, 4, 24, 100)), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("output size 552 x 656 refused"));
  EXPECT_EQ(Status(OutputConfig(3, 3, kW, kH, 4, 24, 2 * kW)), kCIspCmdStatusDone);
  // A later configuration with no stride leaves the pool as it is.
  EXPECT_EQ(Status(OutputConfig(3, 3, kW, kH, 4)), kCIspCmdStatusDone);
}


// The host's depth output switch (0x5003: +12 and +13 the two outputs)
// reaches the graph (its depth frame buffers) and the channel's frame
// history; a record shorter than its 14 bytes and a channel the image has
// not are refused with a clear status, and a good one after them is taken.
TEST_F(DepthHost, TheDepthOutputSwitchIsTakenAndMalformedOnesAreRefused) {
  struct Case {
    char const* what;
    uint16_t channel;
    uint32_t length;
    uint8_t first, second;
    uint16_t status;
  } const cases[] = {
      {"the first output on", 3, 14, 1, 0, kCIspCmdStatusDone},
      {"a record a byte short", 3, 13, 1, 0, kCIspCmdStatusFailed},
      {"a channel past the image's", 9, 14, 1, 0, kCIspCmdStatusFailed},
      {"both outputs off", 3, 14, 0, 0, kCIspCmdStatusDone},
      {"the second output on", 3, 14, 0, 1, kCIspCmdStatusDone},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> r = Record(CISP_CMD_CH_PDE_OUTPUT_ENABLE, c.length, c.channel);
    r[12] = c.first;
    if (c.length > 13) r[13] = c.second;
    EXPECT_EQ(Status(r), c.status);
  }
  EXPECT_EQ(At("CTimeMachine PDEEnable: nothing serves it"), std::string::npos);
  EXPECT_EQ(At("CImageFlow AllocatePDEBuffers: nothing serves it"), std::string::npos);
}

}  // namespace


namespace {

// Board 80's infrared camera streaming its projector's pattern through the
// host, with face detection enabled and started (without its network:
// each frame that reaches the face filter is released there, "FD: not
// ready, frame released") and the channel's frames handed to its vision
// resizer. A frame the dot pattern lights is a depth frame while the
// channel's depth output (0x5003) is on: the frame history hands its
// picture to the depth path and not to face detection. A flood frame, or
// any frame with the depth output off, goes to face detection.
class DepthFrames : public DepthFiles<host::camera::testing::ImageTest> {
 protected:
  static constexpr uint16_t kChannel = 3;
  static constexpr uint32_t kMetaPool = kChannel * 31, kMetaSize = 65536;
  static constexpr uint32_t kDepthPool = kChannel * 31 + 17, kDepthBytes = uint32_t(kW) * kH * 2;
  static std::vector<uint8_t> Byte(uint16_t id, uint8_t value, uint32_t length = 13) {
    std::vector<uint8_t> r = Record(id, length, kChannel);
    r[12] = value;
    return r;
  }
  struct Run {
    size_t toFaceDetection = 0;  // frames released by the face filter
    size_t depthWritten = 0;     // frames whose host metadata has the depth node
    size_t engineRan = 0;        // of them, those it says the engine ran for
    size_t refinements = 0;      // calibration refinements the host answered
    size_t depthFound = 0;       // depth nodes whose depth result (+76) is set
    size_t heldOff = 0;          // frames whose error flags say the projector is held off
    uint32_t lastBin0 = 0;       // the last depth node's bin 0 (+24)
    // One letter a frame the host took: D the engine ran and found depth,
    // E it ran and found none, H no job and the projector held off, - none.
    std::string frames;
  };
  // The depth node (44) of a returned host metadata buffer: its section
  // offset at byte 196 of the header; null when absent.
  uint8_t const* DepthNode(uint32_t address) {
    uint8_t const* meta = host->Memory(address, kMetaSize);
    if (!meta) return nullptr;
    uint32_t at = 0;
    std::memcpy(&at, meta + 196, 4);
    return at && at % 4 == 0 && at + 452 <= kMetaSize ? meta + at : nullptr;
  }
  // Whether a returned host metadata buffer's error flags (section 0,
  // +634) say the projector is held off (0x2000).
  bool HeldOff(uint32_t address) {
    uint8_t const* meta = host->Memory(address, kMetaSize);
    if (!meta) return false;
    uint32_t at = 0;
    std::memcpy(&at, meta + 20, 4);
    if (!at || at + 636 > kMetaSize) return false;
    uint16_t flags = 0;
    std::memcpy(&flags, meta + at + 634, 2);
    return (flags & 0x2000) != 0;
  }
  // The channel streams the projector's `mode` (0 the flood, 1 a dot
  // pattern), the depth output as `depthOutput` says, over the next
  // `frames` the host took; with `depthFiles` the depth filter has its
  // calibration, references, spot database, output and output buffers.
  // A `scene` puts an object before the projector; `each` runs after each
  // frame the host took (its count so far).
  Run Stream(uint16_t mode, bool depthOutput, size_t frames, bool depthFiles = false,
             host::camera::DepthScene const* scene = nullptr, std::function<void(size_t)> const& each = {}) {
    host::camera::CameraOptions o;
    o.boardId = 80;
    o.discoverySensors.push_back({3, 1, 0x0D56});
    o.projector.present = true;
    o.projector.bus = 3;
    o.hostClock = true;
    if (scene) {
      o.depthScenePresent = true;
      o.depthScene = *scene;
    }
    EXPECT_TRUE(Boot(o)) << error;
    EXPECT_EQ(Status(Word(CISP_CMD_START, 0x81)), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged("FrontIR SensorBootDone."));
    EXPECT_EQ(PoolConfig(kChannel, 0, kMetaSize, 0), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t address = 0;
      EXPECT_TRUE(host->Lend(kMetaPool, 0x900 + k, kMetaSize, &address, &error)) << error;
    }
    if (depthFiles) {
      // The host metadata's depth node (44), which the capture lays out.
      EXPECT_EQ(Status(host::camera::testing::PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, kChannel, 0x0502, 44)),
                kCIspCmdStatusDone);
      LoadAll();
      EXPECT_EQ(PoolConfig(kChannel, 17, kDepthBytes, uint32_t(kW) * 2), kCIspCmdStatusDone);
      for (uint32_t k = 0; k < 2; ++k) {
        uint32_t address = 0;
        EXPECT_TRUE(host->Lend(kDepthPool, 0xA00 + k, kDepthBytes, &address, &error)) << error;
      }
    }
    // The host's sequence: the one mode, then its end.
    std::vector<uint8_t> sequence = Record(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, kChannel);
    Put<uint16_t>(&sequence, 12, mode);
    Put<uint16_t>(&sequence, 12 + 128, 1);
    Put<uint16_t>(&sequence, 14, 64);
    EXPECT_EQ(Status(sequence), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Record(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, kChannel)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(host::camera::testing::PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, kChannel, 0x1820, 1)),
              kCIspCmdStatusDone);
    EXPECT_EQ(Status(Byte(CISP_CMD_CH_VISION_RAWRESIZE_ENABLE, 1)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Byte(CISP_CMD_CH_PDE_OUTPUT_ENABLE, depthOutput ? 1 : 0, 14)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Byte(CISP_CMD_CH_FACE_DETECTION_ENABLE, 1)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Record(CISP_CMD_CH_FACE_DETECTION_START, 12, kChannel)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Record(CISP_CMD_CH_START, 12, kChannel)), kCIspCmdStatusDone);
    Run run;
    size_t taken = 0;
    for (size_t d = 0; d < 8 * frames && taken < frames; ++d) {
      std::vector<host::camera::ReturnedBuffer> back;
      if (!host->TakeReturned(1, &back, &error, true)) break;
      // The depth filter's calibration refinement is the host's to answer.
      EXPECT_TRUE(host->ServeT2H(&error, 0, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == kMetaPool) {
          ++taken;
          size_t const found = run.depthFound, ran = run.engineRan;
          if (uint8_t const* node = DepthNode(b.address)) {
            uint32_t id = 0;
            std::memcpy(&id, node, 4);
            if (id == 0x00011007u) ++run.depthWritten;
            if (id == 0x00011007u && node[448] == 1) ++run.engineRan;
            if (id == 0x00011007u && node[448] == 1) {
              std::memcpy(&run.lastBin0, node + 24, 4);
              if (node[76] == 1) ++run.depthFound;
            }
          }
          bool const held = HeldOff(b.address);
          if (held) ++run.heldOff;
          run.frames += run.depthFound != found ? 'D' : run.engineRan != ran ? 'E' : held ? 'H' : '-';
          if (each) each(taken);
        }
        EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    EXPECT_EQ(taken, frames);
    for (std::vector<uint8_t> stop : {Record(CISP_CMD_CH_STOP, 12, kChannel), Word(CISP_CMD_STOP, 0)}) {
      EXPECT_TRUE(host->Command(&stop, 12, &error, true)) << error;
      CommandReply const reply{0, 0, stop};
      EXPECT_EQ(reply.Status(), kCIspCmdStatusDone);
    }
    run.refinements = host->t2h().GmcRequests();
    for (size_t at = 0; (at = At("FD: not ready, frame released", at)) != std::string::npos; ++at)
      ++run.toFaceDetection;
    return run;
  }
};

TEST_F(DepthFrames, ADotPatternsFramesGoToTheDepthPathWithTheDepthOutputOn) {
  EXPECT_EQ(Stream(1, true, 8).toFaceDetection, 0u);
}

TEST_F(DepthFrames, ADotPatternsFramesGoToFaceDetectionWithTheDepthOutputOff) {
  EXPECT_GE(Stream(1, false, 8).toFaceDetection, 4u);
}

TEST_F(DepthFrames, FloodFramesGoToFaceDetectionWithTheDepthOutputOn) {
  EXPECT_GE(Stream(0, true, 8).toFaceDetection, 4u);
}

// The join of a depth frame to the depth filter: the frame history asks
// the video flow for the frame's prescale output, which the graph binds to
// the depth filter's infrared input. With the filter's files loaded, a
// frame the dot pattern lights with the depth output on gets an engine job,
// and its host metadata's depth node says so (+448 1). The model's depth
// engine counts no depth points (its histogram's bin 0 is 0), so the
// capture's projector safety reads "object too close" and switches the
// projector off after the first jobs: the later frames are no depth
// frames. With the depth output off, or the flood, no frame gets a job.
struct EngineCase {
  char const* name;
  uint16_t mode;
  bool depthOutput;
  bool engine;
};
void PrintTo(EngineCase const& c, std::ostream* os) { *os << c.name; }
class DepthEngineRuns : public DepthFrames, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(DepthEngineRuns, ADepthFrameReachesTheDepthFilterWhichRunsTheEngineForIt) {
  EngineCase const& c = GetParam();
  Run const run = Stream(c.mode, c.depthOutput, 8, true);
  if (c.engine) {
    EXPECT_GE(run.engineRan, 1u);
    EXPECT_GE(run.refinements, 1u) << "the engine's points went on to the host's refinement";
    EXPECT_EQ(At("Frames sent to PCE 0,"), std::string::npos);
    EXPECT_TRUE(Logged("Object too close (no depth) detected"));
  } else {
    EXPECT_EQ(run.engineRan, 0u);
    EXPECT_EQ(run.depthWritten, 0u) << "no frame reached the depth filter";
    EXPECT_EQ(run.refinements, 0u);
    EXPECT_TRUE(Logged("Frames sent to PCE 0, Completed by PCE 0"));
  }
  if (HasFailure() && std::getenv("NB_DUMP_TRANSCRIPT")) std::fputs(transcript.c_str(), stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Light, DepthEngineRuns,
    ::testing::Values(EngineCase{"DotWithDepthOutputOn", 1, true, true},
                      EngineCase{"DotWithDepthOutputOff", 1, false, false},
                      EngineCase{"FloodWithDepthOutputOn", 0, true, false}),
    [](::testing::TestParamInfo<EngineCase> const& i) { return std::string(i.param.name); });

// An object before the projector (the image's depth scene): at an ordinary
// distance the engine finds depth on it on every dot frame, the filter
// tells the capture so and the projector stays on; too close, or nothing
// in front of it, the engine finds none ("no depth"), the capture logs
// "Object too close (no depth) detected", counts the projector's pulses
// against its budget and switches it off ("Pulses exceed limit. Projector
// Off."), which the frames' error flags say (0x2000).
struct SceneCase {
  char const* name;
  host::camera::DepthScene scene;
  bool depth;
  uint32_t bin0;  // the last job's, on the engine's 256 x 192 output
};
void PrintTo(SceneCase const& c, std::ostream* os) { *os << c.name; }
class DepthScenes : public DepthFrames, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(DepthScenes, TheObjectBeforeTheProjectorDecidesWhetherItStaysOn) {
  SceneCase const& c = GetParam();
  Run const run = Stream(1, true, 8, true, &c.scene);
  EXPECT_GE(host->DepthSceneModel(host::camera::DepthSceneBlock::kJobs), run.engineRan);
  EXPECT_EQ(host->DepthSceneModel(host::camera::DepthSceneBlock::kBin0), c.bin0);
  if (c.depth) {
    EXPECT_EQ(run.engineRan, 8u) << "every frame of the stream is a depth frame the engine ran on";
    EXPECT_EQ(run.depthFound, run.engineRan);
    EXPECT_EQ(run.heldOff, 0u);
    EXPECT_FALSE(Logged("Object too close (no depth) detected"));
    EXPECT_FALSE(Logged("Pulses exceed limit"));
    EXPECT_EQ(run.lastBin0, c.bin0) << "the host metadata's depth node carries the engine's count";
  } else {
    EXPECT_EQ(run.depthFound, 0u);
    EXPECT_EQ(run.lastBin0, c.bin0);
    EXPECT_TRUE(Logged("Object too close (no depth) detected"));
    EXPECT_TRUE(Logged("Pulses exceed limit. Projector Off."));
    EXPECT_GE(run.heldOff, 1u);
  }
  if (HasFailure() && std::getenv("NB_DUMP_TRANSCRIPT")) std::fputs(transcript.c_str(), stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Object, DepthScenes,
    ::testing::Values(
        // 600 mm over the whole field; 5 m over a fifth; 200 mm, the nearest the engine resolves.
        SceneCase{"At600mmWhole", {600, 100}, true, 256 * 192}, SceneCase{"At5mOverAFifth", {5000, 21}, true, 256 * 40},
        SceneCase{"At200mmWhole", {200, 100}, true, 256 * 192},
        // Less than a fifth at 5 m (under the filter's count); too close; past 5 m; nothing there.
        SceneCase{"At5mUnderAFifth", {5000, 20}, false, 256 * 38}, SceneCase{"At190mmTooClose", {190, 100}, false, 0},
        SceneCase{"Past5m", {5001, 100}, false, 0}, SceneCase{"Nothing", {600, 0}, false, 0}),
    [](::testing::TestParamInfo<SceneCase> const& i) { return std::string(i.param.name); });

// The host moves the object while the channel streams: the jobs after
// the move see it (too close: the projector goes off). The block refuses
// what cannot be (a distance of 0 or past 20 m, a coverage past 100, a
// write of a read-only word) and keeps the scene; with no scene placed it
// refuses every write and counts no job.
TEST_F(DepthFrames, TheHostMovesTheObjectAndTheSceneRefusesWhatCannotBe) {
  using B = host::camera::DepthSceneBlock;
  host::camera::DepthScene const scene{600, 100};
  size_t foundBefore = 0;
  Run const run = Stream(1, true, 8, true, &scene, [&](size_t taken) {
    if (taken != 2) return;
    struct Bad {
      uint32_t offset, value;
    } const bad[] = {{B::kDistanceMm, 0}, {B::kDistanceMm, 20001}, {B::kCoverage, 101},
                     {B::kCoverage, 0xFFFFFFFF}, {B::kJobs, 1},       {B::kBin0, 1}};
    for (Bad const& b : bad) EXPECT_FALSE(host->DepthSceneSet(b.offset, b.value)) << b.offset << " " << b.value;
    EXPECT_EQ(host->DepthSceneModel(B::kDistanceMm), 600u);
    EXPECT_EQ(host->DepthSceneModel(B::kCoverage), 100u);
    foundBefore = std::string::npos == At("Object too close (no depth) detected") ? 1 : 0;
    EXPECT_TRUE(host->DepthSceneSet(B::kDistanceMm, 150));
    EXPECT_EQ(host->DepthSceneModel(B::kDistanceMm), 150u);
  });
  EXPECT_EQ(foundBefore, 1u) << "the object was far enough before it moved";
  EXPECT_GE(run.depthFound, 2u);
  EXPECT_TRUE(Logged("Object too close (no depth) detected"));
  EXPECT_TRUE(Logged("Pulses exceed limit. Projector Off."));
  EXPECT_GE(run.heldOff, 1u);
  EXPECT_EQ(host->DepthSceneModel(B::kBin0), 0u);
  if (HasFailure() && std::getenv("NB_DUMP_TRANSCRIPT")) std::fputs(transcript.c_str(), stderr);
  host.reset();
  {
    std::lock_guard lock(mutex);
    transcript.clear();
  }
  // No scene: the block refuses its writes and no job had one.
  Run const none = Stream(1, true, 2, true);
  EXPECT_FALSE(host->DepthSceneSet(B::kDistanceMm, 600));
  EXPECT_FALSE(host->DepthSceneSet(B::kCoverage, 50));
  EXPECT_EQ(host->DepthSceneModel(B::kJobs), 0u);
  EXPECT_EQ(none.lastBin0, 0u);
}

// Held off and back on: the object moves too close mid-stream and the
// projector goes off; held off, the driver's protection still lights one
// frame in eleven with its low dot pattern (reference group 3, which the
// host loads), and only those frames are depth frames. The object moves
// back to an ordinary distance: within eleven frames such a frame gets an
// engine job that finds depth, the projector is back on ("Pulses resumed.
// Projector Back On.") and every dot frame after gets a job again.
TEST_F(DepthFrames, AProjectorHeldOffComesBackWhenTheObjectLeaves) {
  using B = host::camera::DepthSceneBlock;
  host::camera::DepthScene const scene{600, 100};
  size_t const kClose = 2, kBack = 20, kFrames = 44;
  Run const run = Stream(1, true, kFrames, true, &scene, [&](size_t taken) {
    if (taken == 1) {
      EXPECT_EQ(Load(0x102, ReferenceFile(2, 2, 3, 30.0)), kCIspCmdStatusDone);
    }
    if (taken == kClose) {
      EXPECT_TRUE(host->DepthSceneSet(B::kDistanceMm, 150));
    }
    if (taken == kBack) {
      EXPECT_TRUE(host->DepthSceneSet(B::kDistanceMm, 600));
    }
  });
  std::string const& f = run.frames;
  ASSERT_EQ(f.size(), kFrames);
  EXPECT_EQ(f.substr(0, kClose), "DD") << f;
  size_t const off = At("Pulses exceed limit. Projector Off."), on = At("Pulses resumed. Projector Back On.");
  ASSERT_NE(off, std::string::npos) << f;
  ASSERT_NE(on, std::string::npos) << f;
  EXPECT_LT(off, on);
  size_t const held = f.find('H');
  size_t const back = f.find('D', kBack);
  ASSERT_NE(held, std::string::npos) << f;
  ASSERT_NE(back, std::string::npos) << f;
  EXPECT_LE(back, kBack + 11) << "a lit frame within the protection's eleven: " << f;
  // Held off: no frame finds depth, and the jobs (on the lit frames) are
  // at least eleven frames apart; the dark frames are no depth frames.
  size_t last = 0, jobs = 0;
  for (size_t i = held; i < back; ++i) {
    EXPECT_NE(f[i], 'D') << i << " " << f;
    if (f[i] != 'E') continue;
    if (jobs++) {
      EXPECT_GE(i - last, 11u) << i << " " << f;
    }
    last = i;
  }
  EXPECT_GE(jobs, 1u) << "the object was still close at a lit frame: " << f;
  EXPECT_EQ(f.substr(back), std::string(kFrames - back, 'D')) << "back on, every dot frame gets a job: " << f;
  if (HasFailure() && std::getenv("NB_DUMP_TRANSCRIPT")) std::fputs(transcript.c_str(), stderr);
}

// The image's word: what the host writes reads back; words for a scene
// that cannot be are refused and leave the scene as it was.
TEST(DepthSceneWord, ReadsBackAndRefusesScenesThatCannotBe) {
  host::camera::DepthScene s;
  ASSERT_TRUE(host::camera::DepthSceneParse(host::camera::DepthSceneArg({20000, 37}).c_str(), &s));
  EXPECT_EQ(s.distanceMm, 20000u);
  EXPECT_EQ(s.coverage, 37u);
  ASSERT_TRUE(host::camera::DepthSceneParse("--depth-scene=1,0", &s));
  EXPECT_EQ(s.distanceMm, 1u);
  EXPECT_EQ(s.coverage, 0u);
  char const* const bad[] = {
      nullptr,
      "--depth-scene=",
      "--depth-scene=600",
      "--depth-scene=600,",
      "--depth-scene=,50",
      "--depth-scene=600,50,1",
      "--depth-scene=600,50x",
      "--depth-scene=0,50",
      "--depth-scene=20001,50",
      "--depth-scene=600000,50",
      "--depth-scene=600,101",
      "--depth-scene=600,1000",
      "--depth-scene=-600,50",
      "--depth-scene=+600,50",
      "--depth-scene= 600,50",
      "--depth-scenery=600,50",
  };
  for (char const* w : bad) {
    host::camera::DepthScene t{7, 8};
    EXPECT_FALSE(host::camera::DepthSceneParse(w, &t)) << (w ? w : "(null)");
    EXPECT_EQ(t.distanceMm, 7u);
    EXPECT_EQ(t.coverage, 8u);
  }
}

}  // namespace
