// The serial-link sensor lines through the camera host driver: a chip's
// model on a camera bus left to the image's own discovery, found by the
// capture of its channel from the board's factory rows, then read and
// driven by the host's commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::Discovering;
using host::camera::testing::FramePools;
using host::camera::testing::SensorMemory;

class SensorLineHost : public host::camera::testing::BootedImage {
 protected:
  CameraOptions Options() const override = 0;

  // Channel `channel`'s configuration `config` as the host reads it: the
  // raw size at 16 (width | height << 16), the rates at 28 (maximum |
  // minimum << 16, 8.8 frames a second).
  CommandReply Config(uint32_t channel, uint32_t config) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, static_cast<uint16_t>(channel));
    Put<uint32_t>(&q, 12, config);
    return Command(q, 172);
  }
  uint32_t RawSize(uint32_t channel, uint32_t config, uint16_t* status) {
    CommandReply const r = Config(channel, config);
    *status = r.Status();
    return r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u;
  }
  // The chip's model code as channel `channel` names it.
  uint32_t Chip(uint32_t channel) {
    CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, static_cast<uint16_t>(channel)), 20);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << channel;
    return r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u;
  }
  // `bytes` bytes of the chip's register `reg` (16-bit addresses) at
  // `address` on camera bus `bus`, the first most significant. A test
  // waits for a frame's update to reach a register by reading it in the
  // host's wait, bounded by the host's patience, not by a count of reads
  // (a fast host makes many reads a frame).
  uint32_t Register(uint16_t bus, uint32_t address, uint32_t reg, uint32_t bytes) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_I2C_READ, 32, bus);
    Put<uint32_t>(&q, 12, address);
    Put<uint32_t>(&q, 16, reg);
    Put<uint32_t>(&q, 20, 2);
    Put<uint32_t>(&q, 28, bytes);
    CommandReply const r = Command(q, 32);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << reg;
    return r.record.size() >= 28 ? Get<uint32_t>(r.record, 24) >> (8 * (4 - bytes)) : 0xFFFFFFFFu;
  }
  // The first `size` bytes of the chip's memory through the host, the
  // count read in `read`.
  std::vector<uint8_t> Memory(uint32_t channel, uint32_t size, uint32_t* read) {
    auto command = [this](std::vector<uint8_t> const& q, uint32_t n) { return Command(q, n); };
    return SensorMemory(command, channel, size, read);
  }
  // The host's selection of configuration `config` on `channel`: its status.
  uint16_t Select(uint16_t channel, uint32_t config) {
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, channel);
    Put<uint32_t>(&select, 12, config);
    return Command(select, 16).Status();
  }
  // The camera started with channel 0 (and the stand-in's channel 1) set
  // up, the host's frame pools configured and one metadata and preview
  // buffer lent.
  // (`mask` 0x31; 0x41 sets up channel 2 alone.)
  void Started(uint32_t mask = 0x31) { StartChannels(mask, mask == 0x41 ? 1 : 2); }
  void Lent(uint16_t channel = 0) {
    constexpr uint32_t kMetaSize = 0x5000;
    uint32_t const metaPool = channel * 31u;
    for (std::vector<uint8_t> sized : FramePools(kMetaSize)) {
      Put<uint16_t>(&sized, 8, channel);
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    }
    uint32_t meta = 0, preview = 0;
    ASSERT_TRUE(host->Lend(metaPool, 0x400, kMetaSize, &meta, &error)) << error;
    ASSERT_TRUE(host->Lend(metaPool + 1, 0x410, 4096, &preview, &error)) << error;
  }
  // Channel `channel` streaming its configuration `config`, its buffers
  // lent.
  void Streaming(uint16_t channel, uint32_t config) {
    ASSERT_NO_FATAL_FAILURE(Lent(channel));
    ASSERT_EQ(Select(channel, config), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, channel), 12).Status(), kCIspCmdStatusDone);
  }
  // A malformed record and what it is.
  struct Malformed {
    char const* what;
    std::vector<uint8_t> record;
  };
  // Each record answered in its own length with a clear status: neither
  // done nor left without a reply.
  void Refused(std::vector<Malformed> const& records) {
    for (Malformed const& m : records) {
      CommandReply const r = Command(m.record, static_cast<uint32_t>(m.record.size()));
      EXPECT_NE(r.Status(), kCIspCmdStatusDone) << m.what;
      EXPECT_NE(r.Status(), host::camera::kStaleStatus) << m.what;
    }
  }
  // The board's serial-link PHY as the debug agent shows it: the links it
  // counts as trained, the stream's resolution and the link frequency it
  // was given.
  std::string Phy() { return DebugField("SysConfiguratorLPDP00", "trained links "); }
  static std::string PhyState(uint32_t links, uint32_t width, uint32_t height, uint64_t frequency) {
    return std::to_string(links) + ", resolution " + std::to_string(width) + " x " + std::to_string(height) +
           ", link frequency " + std::to_string(frequency);
  }
  void Stopped(uint32_t lastChannel = 1) {
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    // The stop tore the channels down: the last one has no pool left to
    // configure.
    std::vector<uint8_t> sized = host::camera::testing::PoolConfig(0, 0x5000, 0);
    Put<uint16_t>(&sized, 8, static_cast<uint16_t>(lastChannel));
    EXPECT_EQ(Command(sized, 156).Status(), kCIspCmdStatusFailed) << "channel " << lastChannel;
    EXPECT_EQ(host->Outstanding(), 0u);
  }
};

// --- IMX343 ------------------------------------------------------------------------

// The QB module the image's IMX343 model holds: 4,096 bytes in the new
// layout (FE 00), the link rates enabled, type 25, part code 0x3041 and
// the serial's build words at 0x307 behind the build block's pointer.
std::vector<uint8_t> QbModule() {
  std::vector<uint8_t> m(4096);
  m[0] = 0xFE, m[2] = 1, m[7] = 0x03, m[34] = 25, m[37] = 0x30, m[38] = 0x41;
  uint8_t const serial[11] = {0x29, 0x10, 0xBA, 0x97, 0x57, 0xC2, 0xE1, 0x25, 0xFF, 0xB3, 0x02};
  for (size_t k = 0; k < sizeof serial; ++k) m[0x307 + k] = serial[k];
  m[0x302] = 25;  // the build block's camera project
  // The module's focus calibration: the position-sensing block (revision
  // 17 at 0x400, index word 24) in the memory's 16- and 24-bit floats (25
  // C, 3.941 mm, 70 Hz, Q 15, 85 um and 0.125 um a count twice, 25 C,
  // -31.14 and 0.3664 mA, 0.3664, 85 um and 2.729 um a mA, 2.729), the
  // infinity and macro peak codes 96 and 608 at 104.
  m[24] = 0x00, m[25] = 0x04, m[0x400] = 17, m[0x403] = 0x01;
  struct Field {
    size_t at;
    std::vector<uint8_t> bytes;
  } const focus[] = {
      {0x18, {0x40, 0x4E}},        {0x1E, {0xE2, 0x43}},        {0x32, {0x60, 0x54}},
      {0x34, {0x80, 0x4B}},        {0x3E, {0x00, 0x54, 0x45}},  {0x41, {0x00, 0x00, 0x3C}},
      {0x47, {0x00, 0x54, 0x45}},  {0x4A, {0x00, 0x00, 0x3C}},  {0x7C, {0x40, 0x4E}},
      {0x10C, {0x4A, 0xF2, 0xC3}}, {0x10F, {0x2F, 0x77, 0x3D}}, {0x118, {0x2F, 0x77, 0x3D}},
      {0x11B, {0x00, 0x54, 0x45}}, {0x11E, {0x5B, 0x5D, 0x40}}, {0x127, {0x5B, 0x5D, 0x40}},
  };
  for (Field const& f : focus)
    for (size_t k = 0; k < f.bytes.size(); ++k) m[0x400 + f.at + k] = f.bytes[k];
  m[104] = 96, m[106] = 0x60, m[107] = 0x02;
  // The lens-shading block (index word 12) at 0x600: revision 1 in use,
  // CRC-8 0x55, four planes of 15 x 11 gains of 64 + the node's squared
  // distance from the centre node + the plane.
  m[12] = 0x00, m[13] = 0x06, m[0x600] = 0x05, m[0x601] = 0x55;
  // The absolute colour calibration (index word 10) at 0x280: the colour
  // flag, then light A R/G 0x680, B/G 0x300, D50 R/G 0x500, B/G 0x480.
  m[10] = 0x80, m[11] = 0x02, m[0x280] = 0x01;
  uint8_t const colour[8] = {0x80, 0x06, 0x00, 0x03, 0x00, 0x05, 0x80, 0x04};
  for (size_t k = 0; k < sizeof colour; ++k) m[0x282 + k] = colour[k];
  for (int plane = 0; plane < 4; ++plane)
    for (int row = 0; row < 11; ++row)
      for (int column = 0; column < 15; ++column)
        m[0x604 + static_cast<size_t>((plane * 11 + row) * 15 + column)] =
            static_cast<uint8_t>(64 + (column - 7) * (column - 7) + (row - 5) * (row - 5) + plane);
  return m;
}

// Board 196: channel 0's factory rows start with the IMX343, on bus 0.
class Imx343Host : public SensorLineHost {
 protected:
  CameraOptions Options() const override { return Discovering(0xC4, 0, 0x0343); }
};

// Channel 0's capture finds the IMX343 on bus 0 and reads its whole
// calibration memory (64 pages): the host reads the same 4,096 bytes back,
// no more when it asks for more. The channel names the chip, describes its
// nine configurations (revision 2's table) and refuses a tenth.
TEST_F(Imx343Host, DiscoveryReadsTheWholeMemoryAndTheChannelDescribesNineConfigurations) {
  Started();
  EXPECT_TRUE(Logged("host: channel 0 left to the image's discovery, sensor model 0x343 on bus 0"));
  EXPECT_EQ(At("No sensor found on channel 0"), std::string::npos);
  EXPECT_EQ(Chip(0), 0x343u);
  uint32_t read = 0;
  EXPECT_EQ(Memory(0, 4096, &read), QbModule());
  EXPECT_EQ(read, 4096u);
  Memory(0, 5000, &read);
  EXPECT_EQ(read, 4096u);
  struct Config {
    uint32_t width, height;
  } const table[] = {{4224, 3024}, {4032, 3024}, {4224, 2376}, {2112, 1188}, {4224, 2376},
                     {4224, 2376}, {4032, 3024}, {4224, 2376}, {2112, 1512}};
  for (uint32_t k = 0; k < 9; ++k) {
    uint16_t status = 0;
    EXPECT_EQ(RawSize(0, k, &status), table[k].width | table[k].height << 16) << k;
    EXPECT_EQ(status, kCIspCmdStatusDone) << k;
  }
  for (uint32_t bad : {9u, 0xFFFFu, 0xFFFFFFFFu}) {
    uint16_t status = 0;
    RawSize(0, bad, &status);
    EXPECT_NE(status, kCIspCmdStatusDone) << bad;
  }
  Stopped();
}

// The capture takes the chip's information record once the module's
// memory is read: the host sees it through the debug agent's account of
// channel 0's capture. The IMX343's address and 1 MHz bus, its nine test
// patterns, interface 1, the constant 2,048; the longest frame of
// configuration 0 (the record is taken before any configuration is set:
// 256,000,000 / its minimum rate of 768, 3 frames a second, as the host
// reads it = 333,333 us), the chip word and the QB module's serial:
// 0x2910BA97, 0x57C2E1 and 0x25FFB302 in base 34 ("F5K223", "4ABCD",
// "E1234E", worked out by hand) with its check character "E".
TEST_F(Imx343Host, TheCaptureHoldsTheChipsInformationRecordWithItsChipWordAndSerial) {
  Started();
  EXPECT_EQ(Get<uint32_t>(Config(0, 0).record, 28) >> 16, 768u);
  EXPECT_EQ(DebugField("BackWide", "Sensor information: "),
            "address 0x10, bus clock 1000000 Hz, 9 test patterns, interface 1, 2048");
  EXPECT_EQ(DebugField("BackWide", "Sensor module: "),
            "longest frame 333333 us, chip word 0x01380178, serial F5K2234ABCDE1234E");
  Stopped();
}

// The stream starts on the configuration the host selected: the chip
// gets that configuration's set-up and banner (revision 2, the 792 MHz
// table, part code 0x3041), its link trained (the lanes' status 7, the
// chip's result 4D 00 00), its link rate (31080 at 0x0528) and streams
// (0x0100 = 1); the stop stands it down (0x0100 = 0). Configuration 8
// (binned 2112 x 1512, 60 frames a second) is one whose two raw buffers
// the host grants beside the graph and whose frame watchdog the
// model's 33 ms frames keep.
TEST_F(Imx343Host, TheSelectedConfigurationStartsTheStreamWithItsSetUpAndBanner) {
  Started();
  ASSERT_NO_FATAL_FAILURE(Streaming(0, 8));
  EXPECT_TRUE(Logged("QBF ES2 Sensor C3041 Config FW Ver: 2.7.2, Cfg#: 8"));
  EXPECT_TRUE(Logged("CaptureDataStartExecute: sensW: 2112, sensH: 1512"));
  EXPECT_TRUE(Logged("LPDP full link training passed!: 0x0000  0x4D"));
  EXPECT_EQ(At("the sensor's link did not train"), std::string::npos);
  EXPECT_EQ(Register(0, 0x10, 0x0528, 2), 31080u);
  EXPECT_EQ(Register(0, 0x10, 0x0100, 1), 1u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Register(0, 0x10, 0x0100, 1), 0u);
  Stopped();
}

// The stream's start sets the board's serial-link PHY up before the chip
// trains its side: the stream's size, the chip's link frequency (its
// 31080 x 200 kHz, 6.216 Gbit/s) and the lanes of channel 0's
// board record trained; the stop powers them down. A second stream after
// the first counts one trained link again, not two.
TEST_F(Imx343Host, TheStartTrainsTheBoardsLinkPhyAndTheStopPowersItDown) {
  uint64_t const frequency = 6216000000ull;
  Started();
  Lent();
  EXPECT_EQ(Phy(), PhyState(0, 1920, 1080, 0));
  ASSERT_EQ(Select(0, 8), kCIspCmdStatusDone);
  for (int stream = 0; stream < 2; ++stream) {
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone) << stream;
    EXPECT_EQ(Phy(), PhyState(1, 2112, 1512, frequency)) << stream;
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone) << stream;
    EXPECT_EQ(Phy(), PhyState(0, 2112, 1512, frequency)) << stream;
  }
  EXPECT_TRUE(Logged("LPDP full link training passed!: 0x0000  0x4D"));
  EXPECT_EQ(At("LPDP power on failed"), std::string::npos);
  Stopped();
}

// Malformed selections and starts on the discovered chip's channel: a
// configuration the chip does not have (refused before anything of the
// channel changes; it was answered done, and the channel then described
// no size), a channel past the last, a record too short, a start of a
// channel that was not set up. Each is answered with a clear status, and
// the channel then starts on a configuration it has, with every host
// buffer back at the end.
TEST_F(Imx343Host, MalformedSelectionsAndStartsAreRefusedAndTheChannelStillStreams) {
  Started();
  Lent();
  Refused({
      {"configuration 9 selected", [] {
         std::vector<uint8_t> q = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16);
         Put<uint32_t>(&q, 12, 9);
         return q;
       }()},
      {"configuration 0xFFFFFFFF selected", [] {
         std::vector<uint8_t> q = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16);
         Put<uint32_t>(&q, 12, 0xFFFFFFFFu);
         return q;
       }()},
      {"a selection on channel 9", Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 9)},
      {"a selection too short for its configuration", Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 12)},
      {"a start of channel 2, not set up", Record(CISP_CMD_CH_START, 12, 2)},
  });
  ASSERT_EQ(Select(0, 8), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("QBF ES2 Sensor C3041 Config FW Ver: 2.7.2, Cfg#: 8"));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  Stopped();
}

// The host's analog gain and exposure time reach the streaming chip in a
// frame's update: a gain of 1000 (3.9 in 8.8) is code 256 - 65536 / 1000
// = 190 at 0x0149 (which gives back 65536 / 66 = 992).
TEST_F(Imx343Host, TheHostsGainAndExposureReachTheStreamingChip) {
  Started();
  ASSERT_NO_FATAL_FAILURE(Streaming(0, 8));
  std::vector<uint8_t> agc = Record(CISP_CMD_CH_AE_AGC_PARAM_SET, 14);
  Put<uint16_t>(&agc, 12, 1000);
  ASSERT_EQ(Command(agc, 14).Status(), kCIspCmdStatusDone);
  uint32_t code = 0;
  host->WaitFor([&] { return (code = Register(0, 0x10, 0x0149, 1)) == 190; });
  EXPECT_EQ(code, 190u);
  // 10 ms at 792 MHz: 7,920,000 clocks, 3574 lines of 2216. The frame
  // (5956 lines) is long enough, so only the exposure goes, and the chip's
  // exposure alone keeps to half the frame less the binned margin: 2978 -
  // 24 = 2954, in the binned step of 4: 2952 at 0x014D.
  std::vector<uint8_t> time = Record(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16);
  Put<uint32_t>(&time, 12, 10000);
  ASSERT_EQ(Command(time, 16).Status(), kCIspCmdStatusDone);
  uint32_t lines = 0;
  host->WaitFor([&] { return (lines = Register(0, 0x10, 0x014D, 3)) == 2952; });
  EXPECT_EQ(lines, 2952u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  Stopped();
}

// The host's frame rate on the streaming chip, its exposure loop stopped:
// the frame keeps the streaming frame's own exposure and takes the rate's
// length, the configuration's shortest frame (5956 lines at its 60 frames
// a second, 15362 in 8.8) times 15362 / the rate: 30 frames a second
// (7680) is 11913 lines, written at 0x0155 in the chip's even step, 11912;
// a rate above the configuration's gives its shortest frame back. Records
// too short for their rate, or for a channel past the last, are refused
// and leave the frame as it was.
TEST_F(Imx343Host, TheHostsFrameRateSetsTheStreamingChipsFrameLength) {
  Started();
  Lent();
  ASSERT_EQ(Select(0, 8), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(Config(0, 8).record, 28) & 0xFFFF, 15362u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  auto frameLength = [&](uint32_t want) {
    uint32_t lines = 0;
    host->WaitFor([&] { return (lines = Register(0, 0x10, 0x0155, 3)) == want; });
    return lines;
  };
  // What the configuration left in the frame-length update register.
  uint32_t const before = Register(0, 0x10, 0x0155, 3);
  auto rateRecord = [](uint16_t channel, uint16_t rate, uint32_t length) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 14, channel);
    Put<uint16_t>(&q, 12, rate);
    q.resize(length);
    return q;
  };
  Refused({
      {"a record without its rate", rateRecord(0, 7680, 12)},
      {"a record one byte short", rateRecord(0, 7680, 13)},
      {"a channel past the last", rateRecord(9, 7680, 14)},
  });
  EXPECT_EQ(Register(0, 0x10, 0x0155, 3), before);
  ASSERT_EQ(Command(rateRecord(0, 7680, 14), 14).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(frameLength(11912), 11912u);
  ASSERT_EQ(Command(rateRecord(0, 0xFFFF, 14), 14).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(frameLength(5956), 5956u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  Stopped();
}

// The host's highest frame rate set before the stream (the rate the
// channel starts at) reaches the chip at the start: 30 frames a second in
// configuration 8 is 792 MHz x 256 / (2216 x 7680) = 11913 lines, 11912
// at 0x0155, and again at the next start. Records too short for their
// rate, or for a channel past the last, are refused, and a start after
// them writes no frame length.
TEST_F(Imx343Host, TheHostsRateBeforeTheStreamReachesTheChipAtEachStart) {
  Started();
  Lent();
  ASSERT_EQ(Select(0, 8), kCIspCmdStatusDone);
  auto maxRate = [](uint16_t channel, uint32_t rate, uint32_t length) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, channel);
    Put<uint32_t>(&q, 12, rate);
    q.resize(length);
    return q;
  };
  Refused({
      {"a record without its rate", maxRate(0, 7680, 12)},
      {"a record short of its rate's last bytes", maxRate(0, 7680, 14)},
      {"a channel past the last", maxRate(9, 7680, 16)},
  });
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Register(0, 0x10, 0x0155, 3), 0u) << "no rate asked for: the configuration's frame";
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(maxRate(0, 7680, 16), 16).Status(), kCIspCmdStatusDone);
  for (int stream = 0; stream < 2; ++stream) {
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone) << stream;
    EXPECT_EQ(Register(0, 0x10, 0x0155, 3), 11912u) << stream;
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone) << stream;
  }
  Stopped();
}

// Channel 0 with the host's module description (boot argument 3): the
// IMX343, 1,000 bytes of image (k % 251 + 1). The driver takes the host's
// image and never reads its chip's memory: the host reads back its own
// 1,000 bytes and zeros after them, not the model's QB module.
class Imx343Described : public Imx343Host {
 protected:
  static std::vector<uint8_t> Image() {
    std::vector<uint8_t> image(1000);
    for (uint32_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint8_t>(k % 251 + 1);
    return image;
  }
  CameraOptions Options() const override {
    CameraOptions o = Imx343Host::Options();
    std::vector<uint8_t> d(36, 0);
    Put<uint32_t>(&d, 0, 0x343);
    Put<uint32_t>(&d, 32, 1000);
    std::vector<uint8_t> const image = Image();
    d.insert(d.end(), image.begin(), image.end());
    o.moduleDescriptions.push_back({0, d});
    return o;
  }
};

TEST_F(Imx343Described, TheHostsModuleImageIsUsedAndTheChipsMemoryNeverRead) {
  Started();
  EXPECT_EQ(Chip(0), 0x343u);
  uint32_t read = 0;
  std::vector<uint8_t> const memory = Memory(0, 4096, &read);
  EXPECT_EQ(read, 4096u);
  std::vector<uint8_t> want = Image();
  want.resize(4096, 0);
  EXPECT_EQ(memory, want);
  EXPECT_NE(memory, QbModule());
  EXPECT_EQ(At("module description at"), std::string::npos) << "nothing refused";
  Stopped();
}

// --- IMX353, its board variant, and the IMX356's row ---------------------------------

// Board `kBoard`'s channel 0 left to discovery with an IMX353 (its QG
// module, fab 3, revision 2, at 0x20) on bus 0; `kProject` over the
// module's byte 52 (0: left as it is).
template <uint32_t kBoard, uint8_t kProject = 0>
class Imx353Host : public SensorLineHost {
 protected:
  CameraOptions Options() const override {
    CameraOptions o = Discovering(kBoard, 0, 0x0353);
    if (kProject) o.discoverySensors[0].memory.push_back({52, {kProject}});
    return o;
  }
  // Configuration 8 (binned 2112 x 1512, 60 frames a second) selected and
  // streamed, then stopped.
  void StreamEight(std::function<void()> const& whileStreaming) {
    ASSERT_EQ(Select(0, 8), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    whileStreaming();
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  }
};

// Board 161: the IMX356's row reads the module's project byte (0, not an
// IMX356 revision) and hands the chip back; the IMX353's row takes it,
// with its ten configurations (the 792 MHz table; 9 the SIFR image). The
// PSRR module on this board gets the PSRR array and banner, and its link
// trains.
using Imx353Board161 = Imx353Host<161>;
TEST_F(Imx353Board161, TheChipIsFoundWithItsTenConfigurationsAndStreamsThePsrrArray) {
  Started();
  EXPECT_TRUE(Logged("IMX356: CAMPROJ : 0x0 sensor rev 0x0"));
  EXPECT_EQ(Chip(0), 0x353u);
  struct Row {
    uint32_t config, size, rates;
  } const rows[] = {
      {3, 2112u | 1188u << 16, 61488u | 1536u << 16},
      {8, 2112u | 1512u << 16, 15362u | 1536u << 16},
      {9, 4224u | 6048u << 16, 7677u | 768u << 16},
  };
  for (Row const& row : rows) {
    CommandReply const r = Config(0, row.config);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << row.config;
    EXPECT_EQ(Get<uint32_t>(r.record, 16), row.size) << row.config;
    EXPECT_EQ(Get<uint32_t>(r.record, 28), row.rates) << row.config;
  }
  EXPECT_NE(Config(0, 10).Status(), kCIspCmdStatusDone);
  Lent();
  StreamEight([&] {
    EXPECT_TRUE(Logged("QGY ES2 Sensor PSRR PRQ C2F41 Config FW Ver: 3.2.0, Cfg#: 8"));
    EXPECT_TRUE(Logged("LPDP full link training passed!: 0x0000  0x4D"));
    EXPECT_EQ(Register(0, 0x20, 0x0528, 2), 31080u);
  });
  EXPECT_EQ(At("the sensor's link did not train"), std::string::npos);
  Stopped();
}

// Board 164: the board variant's row (before the IMX353's) takes the chip:
// its own nine slower configurations (3 at 60 frames a second, 8864 clocks
// a line; no tenth), and the variant's three registers per configuration
// (0x015A = 0x45, 0x015B = 0x40 for 8).
using Imx353Board164 = Imx353Host<164>;
TEST_F(Imx353Board164, TheBoardVariantTakesTheChipWithItsOwnConfigurations) {
  Started();
  EXPECT_EQ(Chip(0), 0x353u);
  CommandReply const r = Config(0, 3);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(r.record, 16), 2112u | 1188u << 16);
  EXPECT_EQ(Get<uint32_t>(r.record, 28), 15408u | 512u << 16);
  EXPECT_NE(Config(0, 9).Status(), kCIspCmdStatusDone);
  Lent();
  StreamEight([&] {
    EXPECT_TRUE(Logged("LPDP full link training passed!: 0x0000  0x4D"));
    EXPECT_EQ(Register(0, 0x20, 0x015A, 1), 0x45u);
    EXPECT_EQ(Register(0, 0x20, 0x015B, 1), 0x40u);
  });
  EXPECT_EQ(At("PSRR"), std::string::npos);
  Stopped();
}

// A module whose project byte names the IMX356's revision 3 (0x0C): the
// IMX356's row keeps the chip, which the channel then names.
using Imx356OnAnImx353Module = Imx353Host<161, 0x0C>;
TEST_F(Imx356OnAnImx353Module, TheImx356sRowKeepsTheChip) {
  Started();
  EXPECT_TRUE(Logged("IMX356: CAMPROJ : 0xc sensor rev 0x3"));
  EXPECT_EQ(Chip(0), 0x356u);
  Stopped();
}

// --- IMX314 and IMX354 --------------------------------------------------------------

// Board 160's channel 2 (bus 2) left to discovery: its rows are the
// IMX354, IMX303, IMX313 and IMX314. The IMX314 and IMX354 both answer
// with the IMX314's identity; 0xD400 (03 14 or 03 54) tells them apart.
template <uint16_t kModel>
class PairHost : public SensorLineHost {
 protected:
  CameraOptions Options() const override {
    CameraOptions o;
    o.boardId = 160;
    o.discoverySensors.push_back({2, 2, kModel});
    return o;
  }
};

// The IMX354's row passes an IMX314 by (0xD400 reads 03 14); the IMX314's
// row takes it, the later silicon (0x1007 = 0x16, 0xD400 confirming): its
// five configurations of the later table (0: 7672 / 296, 4: 3856 x 1170),
// its 2,176-byte memory back through the host.
using Imx314Host = PairHost<0x0314>;
TEST_F(Imx314Host, TheImx354sRowPassesItByAndTheImx314sTakesTheLaterSilicon) {
  Started(0x41);
  EXPECT_EQ(At("IMX354 ES2 Sensor Found!"), std::string::npos);
  EXPECT_TRUE(Logged("IMX314 Ibrath+ Identified. ES2 selected"));
  EXPECT_EQ(Chip(2), 0x314u);
  CommandReply r = Config(2, 0);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(r.record, 28), 7672u | 296u << 16);
  r = Config(2, 4);
  EXPECT_EQ(Get<uint32_t>(r.record, 16), 3856u | 1170u << 16);
  EXPECT_NE(Config(2, 5).Status(), kCIspCmdStatusDone);
  uint32_t read = 0;
  EXPECT_EQ(Memory(2, 1, &read), std::vector<uint8_t>{3});
  Memory(2, 4096, &read);
  EXPECT_EQ(read, 2176u);
  Stopped(2);
}

// The IMX354's row takes its chip ("IMX354 ES2 Sensor Found!"): five
// configurations, and the stream of the binned one (4) starts with its
// banner.
using Imx354Host = PairHost<0x0354>;
TEST_F(Imx354Host, TheImx354sRowTakesItAndItsBinnedConfigurationStreams) {
  Started(0x41);
  EXPECT_TRUE(Logged("IMX354 ES2 Sensor Found!"));
  EXPECT_EQ(Chip(2), 0x354u);
  EXPECT_EQ(Get<uint32_t>(Config(2, 4).record, 16), 3856u | 1170u << 16);
  EXPECT_NE(Config(2, 5).Status(), kCIspCmdStatusDone);
  Lent(2);
  ASSERT_EQ(Select(2, 4), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 2), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("ZR ES2 Sensor C"));
  EXPECT_TRUE(Logged("Config FW Ver: 1.1.1, Cfg#: 4"));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 2), 12).Status(), kCIspCmdStatusDone);
  Stopped(2);
}

// --- IMX303 -------------------------------------------------------------------------

// Board 160's channel 2 with an IMX303 (later silicon: 0x0008 = 2): the
// IMX354's row passes it by, the IMX303's takes it; the channel describes
// its eight configurations of the later table (0: 7672 / 748, 6: 15104 at
// most), and the stream's start (the binned configuration 5, 2048 x 1152,
// whose raw buffers the host grants) trains its link over the
// channel at 0xB180 (its result 4D 02 00).
using Imx303Host = PairHost<0x0303>;
TEST_F(Imx303Host, TheLaterSiliconIsFoundDescribedAndItsLinkTrainsAtTheStart) {
  Started(0x41);
  EXPECT_EQ(Chip(2), 0x303u);
  EXPECT_EQ(Get<uint32_t>(Config(2, 0).record, 28), 7672u | 748u << 16);
  EXPECT_EQ(Get<uint32_t>(Config(2, 2).record, 16), 4096u | 2304u << 16);
  EXPECT_EQ(Get<uint32_t>(Config(2, 6).record, 28) & 0xFFFF, 15104u);
  EXPECT_NE(Config(2, 8).Status(), kCIspCmdStatusDone);
  uint32_t read = 0;
  EXPECT_EQ(Memory(2, 5, &read), (std::vector<uint8_t>{0, 13, 12, 0, 0x30}));
  Memory(2, 4096, &read);
  EXPECT_EQ(read, 4096u);
  Lent(2);
  ASSERT_EQ(Select(2, 5), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 2), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("CaptureDataStartExecute: sensW: 2048, sensH: 1152"));
  EXPECT_TRUE(Logged("LPDP full link training passed!: 0x0200  0x4D"));
  EXPECT_EQ(At("the sensor's link did not train"), std::string::npos);
  // The board's PHY trained channel 2's lanes for the stream (the chip's
  // first link rate, 25750 x 200 kHz, 5.15 Gbit/s).
  EXPECT_EQ(Phy(), PhyState(1, 2048, 1152, 5150000000ull));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 2), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Phy(), PhyState(0, 2048, 1152, 5150000000ull));
  Stopped(2);
}

// --- IMX405 -------------------------------------------------------------------------

// Board 196's channel 0 with the IMX405 on bus 0: discovery reads its whole
// 6,144-byte memory (96 pages; no more when the host asks for more), the
// channel describes nine configurations and refuses a tenth, and the
// binned configuration 6 (whose raw buffers the host grants) streams with
// the chip's set-up: the link rate 31050 at 0x0528 (the table's entry 0,
// the rate the capture sets its link receiver to), 31 at 0x0347 (56 in the
// unbinned ones), its link trained. While it streams, the host's link rate
// 31300 (0.8 % away) is applied and 33000 (5.4 % from it) refused, the
// rate kept.
class Imx405Host : public SensorLineHost {
 protected:
  CameraOptions Options() const override { return Discovering(0xC4, 0, 0x0405); }
};

TEST_F(Imx405Host, TheChipIsReadDescribedAndStreamsItsSetUpAndLinkRates) {
  Started();
  EXPECT_EQ(Chip(0), 0x405u);
  uint32_t read = 0;
  Memory(0, 6144, &read);
  EXPECT_EQ(read, 6144u);
  Memory(0, 8000, &read);
  EXPECT_EQ(read, 6144u);
  for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(Config(0, k).Status(), kCIspCmdStatusDone) << k;
  EXPECT_NE(Config(0, 9).Status(), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(Streaming(0, 6));
  EXPECT_TRUE(Logged("LPDP full link training passed!"));
  EXPECT_EQ(At("the sensor's link did not train"), std::string::npos);
  EXPECT_EQ(Register(0, 0x10, 0x0528, 2), 31050u);
  EXPECT_EQ(Register(0, 0x10, 0x0347, 1), 31u);
  auto rate = [&](uint32_t value) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16);
    Put<uint32_t>(&q, 12, value);
    return Command(q, 16).Status();
  };
  EXPECT_EQ(rate(31300), kCIspCmdStatusDone);
  EXPECT_EQ(Register(0, 0x10, 0x0528, 2), 31300u);
  EXPECT_NE(rate(33000), kCIspCmdStatusDone);
  EXPECT_EQ(Register(0, 0x10, 0x0528, 2), 31300u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  Stopped();
}

// --- IMX514 -------------------------------------------------------------------------

// Board 167's channel 2 with the serial-link IMX514 (booted over I2C, not
// provisioned) on bus 2: the IMX414's row passes it by and the IMX514's
// takes it and boots it. The channel describes its eight configurations
// (raw size and rates, 8.8 frames a second: 0 is 4032 x 3024 at 60 at
// most; 3 binned 2016 x 1136 at 120; 4 the double-height mode, 4032 x
// 6048 at 30) and refuses a ninth; the stream's start with the binned
// configuration 7 (2016 x 1512, whose raw buffers the host grants)
// trains its link in full (the board's training word is not the fast
// one) at the board's output level.
class Imx514Host : public SensorLineHost {
 protected:
  CameraOptions Options() const override {
    CameraOptions o;
    o.boardId = 167;
    o.discoverySensors.push_back({2, 2, 0x0514});
    return o;
  }
};

TEST_F(Imx514Host, TheSerialLinkChipIsFoundBootedDescribedAndItsLinkTrainsAtTheStart) {
  Started(0x41);
  for (char const* line : {"IMX514 IDs: 05 14 00 00", "IMX514: fref 0000 QG fuse 08 non-Provisioned",
                           "IMX514 bootseq syscfg 0802000000000210"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_EQ(At("No sensor found on channel 2"), std::string::npos);
  EXPECT_EQ(Chip(2), 0x514u);
  struct Row {
    uint32_t config, width, height, maxRate, minRate;
  } const rows[] = {{0, 4032, 3024, 15359, 212}, {3, 2016, 1136, 30706, 202}, {4, 4032, 6048, 7679, 212},
                    {7, 2016, 1512, 15353, 202}};
  for (Row const& row : rows) {
    CommandReply const r = Config(2, row.config);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << row.config;
    EXPECT_EQ(Get<uint32_t>(r.record, 16), row.width | row.height << 16) << row.config;
    EXPECT_EQ(Get<uint32_t>(r.record, 28), row.maxRate | row.minRate << 16) << row.config;
  }
  EXPECT_NE(Config(2, 8).Status(), kCIspCmdStatusDone);
  Lent(2);
  ASSERT_EQ(Select(2, 7), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 2), 12).Status(), kCIspCmdStatusDone);
  for (char const* line : {"HsOutputVoltage (indv) IMX514: 300 mV: reg: 0x0808",
                           "CaptureDataStartExecute: sensW: 2016, sensH: 1512", "LPDP full link training done."})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_EQ(At("the sensor's link did not train"), std::string::npos);
  EXPECT_EQ(At("LPDP full link training had failed"), std::string::npos);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 2), 12).Status(), kCIspCmdStatusDone);
  Stopped(2);
}

// --- IMX229 -------------------------------------------------------------------------

// Board 180's rear channel (0) with the IMX229 on bus 0, its only row: on
// this board the driver switches its companion part on (the pin block's
// word at 0x2_2BAA_8014) and reads its revision at 0x42 on the board's bus
// 1.
class Imx229Host : public SensorLineHost {
 protected:
  CameraOptions Options() const override { return Discovering(167, 0, 0x0229); }
};

// The probe takes the chip past every other row of the board's array; the
// driver switches the companion part on and reads its revision (0x21)
// through the board's bus 1. The channel names the chip and describes its
// five configurations (the binned 2 and 3 at 1632 wide) and refuses a
// sixth; the host reads the whole 768-byte memory back.
TEST_F(Imx229Host, TheCompanionBoardsChipIsFoundWithItsCompanionAndFiveConfigurations) {
  Started();
  EXPECT_TRUE(Logged("Sovend Enabled"));
  EXPECT_TRUE(Logged("Sovend Revision: 0x21"));
  EXPECT_EQ(At("Pre-revision Sovend"), std::string::npos);
  EXPECT_EQ(Chip(0), 0x229u);
  struct Row {
    uint32_t config, width, height, maxRate, minRate;
  } const rows[] = {{0, 3264, 2456, 7672, 319}, {2, 1632, 924, 30689, 615}, {3, 1632, 1228, 15352, 615},
                    {4, 1280, 720, 7672, 319}};
  for (Row const& row : rows) {
    CommandReply const r = Config(0, row.config);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << row.config;
    EXPECT_EQ(Get<uint32_t>(r.record, 16), row.width | row.height << 16) << row.config;
    EXPECT_EQ(Get<uint32_t>(r.record, 28), row.maxRate | row.minRate << 16) << row.config;
  }
  for (uint32_t bad : {5u, 0xFFFFFFFFu}) EXPECT_NE(Config(0, bad).Status(), kCIspCmdStatusDone) << bad;
  uint32_t read = 0;
  std::vector<uint8_t> const memory = Memory(0, 4096, &read);
  EXPECT_EQ(read, 768u);
  ASSERT_GE(memory.size(), 21u);
  EXPECT_EQ(memory[2], 0x60);
  EXPECT_EQ(memory[8], 3);
  Stopped();
}

// With the exposure loop stopped, the host's exposure time reaches bank
// 0's registers with its frame length (0x015A coarse lines, 0x0160 the
// frame length's value). Configuration 0 (3448 clocks a line at 280.8
// MHz): 10 ms is 814 lines in the configuration's 2717-line frame, written
// as 2716. Configuration 3 (binned, 1784 clocks a line): 16,697 us is 2628
// lines, a 2628-line frame written in line pairs as 1314, the exposure
// kept 8 lines inside it (2620).
TEST_F(Imx229Host, TheHostsExposureReachesTheBankRegistersAndABinnedFrameLengthGoesInLinePairs) {
  Started();
  Lent();
  struct Row {
    uint32_t config, us, coarse, frameValue;
  } const rows[] = {{0, 10000, 814, 2716}, {3, 16697, 2620, 1314}};
  for (Row const& row : rows) {
    ASSERT_EQ(Select(0, row.config), kCIspCmdStatusDone) << row.config;
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone) << row.config;
    ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_STOP), 12).Status(), kCIspCmdStatusDone) << row.config;
    std::vector<uint8_t> time = Record(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16);
    Put<uint32_t>(&time, 12, row.us);
    ASSERT_EQ(Command(time, 16).Status(), kCIspCmdStatusDone) << row.config;
    uint32_t coarse = 0, frame = 0;
    host->WaitFor([&] {
      coarse = Register(0, 0x10, 0x015A, 2);
      frame = Register(0, 0x10, 0x0160, 2);
      return coarse == row.coarse && frame == row.frameValue;
    });
    EXPECT_EQ(coarse, row.coarse) << row.config;
    EXPECT_EQ(frame, row.frameValue) << row.config;
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone) << row.config;
  }
  Stopped();
}

// --- IMX257 -------------------------------------------------------------------------

// Board 196's channel 0 with the IMX257 link source (revision 1, its link
// channel at 0x6180) on bus 0: every row before the last passes it by, the
// IMX257's takes it; its one configuration (1920 x 1080, 6 frames a second
// at most) is the only one described; the stream's start brings its
// link up (the receiver's capabilities read over the channel, rate 0x06
// and lanes 0x82 written at 0x100, the training patterns 0x21 and 0x23,
// then off) and trains without a failure.
class Imx257Host : public SensorLineHost {
 protected:
  CameraOptions Options() const override { return Discovering(0xC4, 0, 0x0257); }
};

TEST_F(Imx257Host, TheLastRowTakesTheLinkSourceAndItsStartBringsTheLinkUp) {
  Started();
  EXPECT_TRUE(Logged("CImageSensorIMX257:is attached successfully."));
  EXPECT_EQ(At("No sensor found on channel 0"), std::string::npos);
  EXPECT_EQ(Chip(0), 0x257u);
  CommandReply const r = Config(0, 0);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(r.record, 16), 1920u | 1080u << 16);
  EXPECT_EQ(Get<uint32_t>(r.record, 28), 1536u | 256u << 16);
  // Past its one configuration nothing is described, though the driver's
  // lookup gives its one mode for any index.
  for (uint32_t k : {1u, 7u}) EXPECT_EQ(Config(0, k).Status(), kCIspCmdStatusFailed) << k;
  ASSERT_NO_FATAL_FAILURE(Streaming(0, 0));
  EXPECT_TRUE(Logged("*****imx257v: Succeeded in reading dpcd 12 bytes at addr 0x00000"));
  EXPECT_TRUE(Logged("imx257v: setup test pattern 0x21"));
  EXPECT_TRUE(Logged("imx257v: setup test pattern 0x23"));
  EXPECT_TRUE(Logged("imx257v: setup test pattern 0x00"));
  EXPECT_EQ(At("the sensor's link did not train"), std::string::npos);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  Stopped();
}

// --- OV9762 -------------------------------------------------------------------------

// Board 196's tele channel (1) with the OV9762 found on bus 3 (at 0x36):
// this board takes its third table (1864 clocks a line, 1178 lines,
// 65,816,327 Hz). Streaming its configuration 2 (640 x 360), the host's
// gain goes through the chip's gain table (4000 asked, 3963 the nearest
// step: code 0xF1 at 0x350B); the selection's exposure (8333 us) goes in
// sixteenths of a line: 548,447 clocks, 294 whole lines, 4704 at 0x3500.
class Ov9762Host : public SensorLineHost {
 protected:
  CameraOptions Options() const override {
    CameraOptions o;
    o.boardId = 0xC4;
    o.discoverySensors.push_back({1, 3, 0x9762});
    return o;
  }
};

TEST_F(Ov9762Host, TheHostsGainWalksTheTableAndTheExposureGoesInSixteenthsOfALine) {
  Started();
  EXPECT_EQ(Chip(1), 0x9762u);
  ASSERT_NO_FATAL_FAILURE(Streaming(1, 2));
  std::vector<uint8_t> agc = Record(CISP_CMD_CH_AE_AGC_PARAM_SET, 14, 1);
  Put<uint16_t>(&agc, 12, 4000);
  ASSERT_EQ(Command(agc, 14).Status(), kCIspCmdStatusDone);
  uint32_t code = 0;
  host->WaitFor([&] { return (code = Register(3, 0x36, 0x350B, 1)) == 0xF1; });
  EXPECT_EQ(code, 0xF1u);
  uint32_t sixteenths = 0;
  host->WaitFor([&] { return (sixteenths = Register(3, 0x36, 0x3500, 3)) == 4704; });
  EXPECT_EQ(sixteenths, 4704u);
  // A chip on the MIPI receiver leaves the serial-link PHY as it was.
  EXPECT_EQ(Phy(), PhyState(0, 1920, 1080, 0));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 1), 12).Status(), kCIspCmdStatusDone);
  Stopped();
}

// With the channel's exposure loop stopped, the host's exposure time goes
// to the capture and reaches the streaming chip (while the loop runs it is
// the loop's to apply). Malformed records first: a channel past the last,
// a channel not set up and a record too short for its time are refused
// and leave the chip's exposure as the selection set it (4704). Then 10 ms
// is 658,163 clocks, 353 whole lines, 5648 sixteenths; 20 ms is 1,316,326
// clocks, 706 lines, 11296 sixteenths.
TEST_F(Ov9762Host, WithTheLoopStoppedTheHostsExposureReachesTheChipInSixteenthsOfALine) {
  Started();
  ASSERT_NO_FATAL_FAILURE(Streaming(1, 2));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_STOP, 12, 1), 12).Status(), kCIspCmdStatusDone);
  auto time = [](uint16_t channel, uint32_t us, uint32_t length = 16) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, length, channel);
    if (length >= 16) Put<uint32_t>(&q, 12, us);
    return q;
  };
  Refused({
      {"a channel past the last", time(9, 10000)},
      {"channel 2, not set up", time(2, 10000)},
      {"a record without its time", time(1, 0, 12)},
  });
  uint32_t sixteenths = 0;
  for (int k = 0; k < 50; ++k) sixteenths = Register(3, 0x36, 0x3500, 3);
  EXPECT_EQ(sixteenths, 4704u);
  struct Row {
    uint32_t us, sixteenths;
  } const rows[] = {{10000, 5648}, {20000, 11296}};
  for (Row const& row : rows) {
    ASSERT_EQ(Command(time(1, row.us), 16).Status(), kCIspCmdStatusDone) << row.us;
    host->WaitFor([&] { return (sixteenths = Register(3, 0x36, 0x3500, 3)) == row.sixteenths; });
    EXPECT_EQ(sixteenths, row.sixteenths) << row.us;
  }
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 1), 12).Status(), kCIspCmdStatusDone);
  Stopped();
}

}  // namespace
