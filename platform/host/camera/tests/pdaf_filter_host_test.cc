// The phase-detection filter's properties (1920-1938) through the camera
// host driver, on the newest-generation controller: board 196's channel 0,
// where the image's discovery finds the IMX405, whose capture describes its
// phase-detect pixels when the channel's processing pipe is set up. Each
// accepted write logs its line and reads back; out-of-range values are
// ignored with their line; malformed records change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "focus_records.h"
#include "host/camera/camera_host.h"
#include "host/camera/pdaf_records.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::Discovering;
using host::camera::testing::FocusNow;
using host::camera::testing::PropertyRecord;

// The frame of each "PDAF:CH0 <what> #<frame>" line of `lines`, in order.
std::vector<long long> FramesOf(std::vector<std::string> const& lines, std::string const& what) {
  std::vector<long long> frames;
  for (std::string const& line : lines) {
    long long n = 0;
    if (line.compare(0, 9 + what.size(), "PDAF:CH0 " + what) == 0 &&
        std::sscanf(line.c_str() + line.find('#'), "#%lld", &n) == 1)
      frames.push_back(n);
  }
  return frames;
}

bool Has(std::vector<long long> const& frames, long long n) {
  for (long long f : frames)
    if (f == n) return true;
  return false;
}

class PdafFilterHost : public host::camera::testing::ImageTest {
 protected:
  void Start(host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405)) {
    ASSERT_TRUE(Boot(options)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    if (options.discoverySensors[0].model == 0x0405) {
      ASSERT_TRUE(Logged("IMX405:IsAttached ID: 0x0405 ch 0"));
    }
    ASSERT_TRUE(Logged("[Flow] IMAGEFLOW_INITED"));
  }
  // Channel 0 streams its binned configuration 6, one metadata and one
  // preview buffer lent.
  void Stream() {
    constexpr uint32_t kMetaSize = 0x5000;
    for (std::vector<uint8_t> const& sized : host::camera::testing::FramePools(kMetaSize))
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    uint32_t meta = 0, preview = 0;
    ASSERT_TRUE(host->Lend(0, 0x400, kMetaSize, &meta, &error)) << error;
    ASSERT_TRUE(host->Lend(1, 0x410, 4096, &preview, &error)) << error;
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
    Put<uint32_t>(&select, 12, 6);
    ASSERT_EQ(Command(select, 16).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  }
  void Stop() {
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
};

TEST_F(PdafFilterHost, ThePropertiesReachTheFilterLogTheirLinesAndReadBack) {
  Start();
  struct Set {
    uint32_t property, value;
    char const* line;
    uint32_t stored;  // the value read back
  } const sets[] = {
      {1920, 0, "PDAF: protocol(LOCAL)\n", 0},
      {1920, 7, "PDAF: protocol(value=0x00000007) ignored\n", 0},
      {1922, 1, "PDAF: engineImpl(NEON64)\n", 1},
      {1922, 2, "PDAF: engineImpl(value=0x00000002) ignored\n", 1},
      {1923, 0x30, "PDAF: logging(0x00000030)\n", 0x30},
      {1926, 3, "PDAF: recordedROIs(0x00000003)\n", 3},
      {1928, 12, "PDAF: histoIIRoverride(12)\n", 12},
      {1935, 5, "PDAF: setTest(value=5)\n", 5},
      {1937, 1, "PDAF: setIntent(VIDEO)\n", 1},
  };
  for (Set const& s : sets) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(WriteProperty(s.property, s.value), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged(s.line));
    uint16_t status = 0;
    EXPECT_EQ(ReadProperty(s.property, &status), s.stored);
    EXPECT_EQ(status, kCIspCmdStatusDone);
  }
  // The channel's own settings: taken with their lines, but the filter
  // makes its channel only when the channel's stream is set up (its
  // capture's sensor description), so before that a read has no stored
  // value to answer.
  struct ChannelSet {
    uint32_t property, value;
    char const* line;
  } const channelSets[] = {
      {1925, 4, "PDAF: setMaxWorkload(ch=0, workload=4)\n"},
      {1931, 1, "PDAF: setAFEVerticalMode(ch=0, verticalMode=1)\n"},
      {1931, 2, "PDAF: setAFEVerticalMode(ch=0, verticalMode=2) ignored\n"},
      {1933, 0, "PDAF: setFocusMapCorrEnable(ch=0, value=0)\n"},
  };
  for (ChannelSet const& s : channelSets) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(WriteProperty(s.property, s.value), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged(s.line));
    uint16_t status = 0;
    ReadProperty(s.property, &status);
    EXPECT_EQ(status, kCIspCmdStatusFailed);
  }
  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const malformed[] = {
      {"a write without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, 1920, 1, 16)},
      {"a write without its property", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, 1920, 1, 12)},
      {"a write on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 7, 1920, 1)},
      {"a read without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 0, 1920, 0, 16)},
      {"a read on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 7, 1920, 0)},
      {"a read of the id the filter skips", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 0, 1921, 0)},
  };
  for (Bad const& b : malformed) EXPECT_EQ(Status(b.record), kCIspCmdStatusFailed) << b.what;
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(1920, &status), 0u) << "the malformed writes changed nothing";
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_EQ(At("PDAF: protocol(TWO_WAY"), std::string::npos);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// A stream start on the IMX405's channel: the controller's processing-pipe
// set-up configures the filter's channel 0 with the capture's description
// of the chip's configuration (descriptor 4 and the unit decoded from the
// module's memory), which posts the channel's NO_DATA output towards the
// contrast focus ("CAF" under logging bit 5); the channel's own settings
// are then stored and read back. The channel's decisions (bit 1) dump the
// description and the unit, some 500 lines in one burst: the terminal drops
// lines the host has not taken yet, so the CAF line is looked for on a
// second start with that bit off.
TEST_F(PdafFilterHost, AStreamStartConfiguresTheChannelWithTheChipsDescription) {
  Start();
  ASSERT_EQ(WriteProperty(1923, 0x2), kCIspCmdStatusDone);  // the channel's decisions
  Stream();
  EXPECT_TRUE(Logged("CH0 SENSORDESCR id: QK_IMX405_2x1HHC\n"));
  EXPECT_EQ(At("PDAF:CH0 SENSOR     Not found!"), std::string::npos);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(WriteProperty(1923, 0x20), kCIspCmdStatusDone);  // the CAF summary
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PDAF:CH0 CAF #0000000 NO_DATA "));
  EXPECT_EQ(WriteProperty(1925, 6), kCIspCmdStatusDone);
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(1925, &status), 6u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  Stop();
}

// The host's AF windows (0x8401) and their weights (0x8403) on the
// configured channel reach the filter: each window in thousandths with its
// weight (logging bit 3), all 16 weighted make a tap region, fewer a
// default one; malformed windows and records are refused and change none
// of the windows the filter is given next.
TEST_F(PdafFilterHost, TheHostsAFWindowsReachTheConfiguredChannel) {
  Start();
  Stream();
  ASSERT_EQ(WriteProperty(1923, 0x8), kCIspCmdStatusDone);
  auto window = [](uint32_t index, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t length = 24,
                   uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(0x8401, length, channel);
    if (length >= 16) Put<uint32_t>(&r, 12, index);
    if (length >= 24) Put<uint16_t>(&r, 16, x), Put<uint16_t>(&r, 18, y), Put<uint16_t>(&r, 20, w), Put<uint16_t>(&r, 22, h);
    return r;
  };
  auto weights = [](uint8_t first, uint8_t others, uint32_t length = 28, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(0x8403, length, channel);
    for (uint32_t k = 0; k < 16 && 12 + k < length; ++k) r[12 + k] = k == 0 ? first : others;
    return r;
  };
  for (uint32_t k = 0; k < 16; ++k)
    ASSERT_EQ(Status(window(k, static_cast<uint16_t>(100 + 10 * k), 200, 50, 60)), kCIspCmdStatusDone) << k;
  ASSERT_EQ(Status(weights(1, 1)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PDAF:CH0 AFWIN00    [   50 x   60 @ ( +100,  +200) ] WEIGHT = 1"));
  EXPECT_TRUE(Logged("PDAF:CH0 AFWIN15    [   50 x   60 @ ( +250,  +200) ] WEIGHT = 1"));
  EXPECT_TRUE(Logged("] TYPE = TAP"));

  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const malformed[] = {
      {"a window past the sixteenth", window(16, 0, 0, 10, 10)},
      {"a negative window index", window(0xFFFFFFFFu, 0, 0, 10, 10)},
      {"a window record without its rectangle", window(3, 0, 0, 10, 10, 16)},
      {"weights one byte short", weights(1, 1, 27)},
      {"a window on a channel past the last", window(3, 0, 0, 10, 10, 24, 7)},
      {"weights on a channel past the last", weights(1, 1, 28, 7)},
  };
  for (Bad const& b : malformed) EXPECT_EQ(Status(b.record), kCIspCmdStatusFailed) << b.what;
  // Windows outside the thousandths are answered but not taken.
  for (auto const& r : {window(3, 990, 0, 50, 50), window(4, 0, 0, 0, 60), window(5, 0, 0, 1001, 60)})
    Status(r);
  ASSERT_EQ(Status(weights(3, 0)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PDAF:CH0 AFWIN00    [   50 x   60 @ ( +100,  +200) ] WEIGHT = 3"));
  EXPECT_TRUE(Logged("PDAF:CH0 AFWIN03    [   50 x   60 @ ( +130,  +200) ] WEIGHT = 0"));
  EXPECT_TRUE(Logged("PDAF:CH0 AFWIN05    [   50 x   60 @ ( +150,  +200) ] WEIGHT = 0"));
  // Two weighted windows: a default region.
  std::vector<uint8_t> two = weights(0, 0);
  two[12 + 2] = two[12 + 9] = 1;
  ASSERT_EQ(Status(two), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("] TYPE = DEFAULT"));
  size_t taps = 0;
  for (size_t at = 0; (at = At("] TYPE = TAP", at)) != std::string::npos; ++at) ++taps;
  EXPECT_EQ(taps, 2u) << "all sixteen and the one weighted window are taps";
  Stop();
}


// Channel 0 streams configuration 0 (4224 x 3176, unbinned, the capture's
// raw buffers one a frame) with two metadata buffers lent, the host
// serving the image's remote calls as it takes the buffers back: each
// frame's raw scalers write their FPC and AFE planes, the algorithm control
// hands them to the filter with the frame's phase-detection view, and the
// filter runs its pixel engine over them (logging bit 1, "FPC+AFE") and
// updates a region of its scene. The channel here is not a group's master,
// so the host asks the filter to measure on any camera (1924).
class PdafFilterHostFrames : public PdafFilterHost {
 protected:
  // `logging` is the filter's logging mask (1923); `each` runs after
  // every delivery with its number. The image runs on the host's clock: a
  // command `each` sends reaches the filter at the same frame in every run.
  void StreamFrames(uint32_t procedures, size_t deliveries,
                    host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405), uint32_t logging = 0x12,
                    std::function<void(size_t)> const& each = {}) {
    options.hostClock = true;
    Start(options);
    ASSERT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, procedures)), kCIspCmdStatusDone);
    // The pool looked for a remote-call client when the graph was made,
    // before the procedures were enabled, and looks again at most once a
    // second: the image's clock is moved on past it.
    ASSERT_TRUE(host->PassTime(1100, &error)) << error;
    ASSERT_EQ(WriteProperty(1923, logging), kCIspCmdStatusDone);
    ASSERT_EQ(WriteProperty(1924, 4), kCIspCmdStatusDone);
    ASSERT_EQ(WriteProperty(1920, protocol), kCIspCmdStatusDone);
    for (std::vector<uint8_t> const& sized : host::camera::testing::FramePools(metaSize))
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t meta = 0, preview = 0;
      ASSERT_TRUE(host->Lend(0, 0x400 + k, metaSize, &meta, &error)) << error;
      ASSERT_TRUE(host->Lend(1, 0x410 + k, 4096, &preview, &error)) << error;
    }
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
    Put<uint32_t>(&select, 12, 0);
    ASSERT_EQ(Command(select, 16).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    for (size_t d = 0; d < deliveries; ++d) {
      ASSERT_TRUE(host->ServeT2H(&error)) << error;
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (auto const& b : back) {
        if (b.pool == 0 && onMeta) {
          uint8_t* bytes = host->Memory(b.address, metaSize);
          ASSERT_NE(bytes, nullptr);
          ASSERT_NO_FATAL_FAILURE(onMeta(bytes));
        }
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
      if (each) {
        ASSERT_NO_FATAL_FAILURE(each(d));
      }
      if (until && until()) break;
    }
    ASSERT_TRUE(host->ServeT2H(&error)) << error;
    EXPECT_EQ(At("Raw output buffer unavailable"), std::string::npos);
    // The stop waits for a run still on the host: its remote call is
    // served meanwhile.
    {
      std::lock_guard lock(mutex);
      streamed = transcript;
    }
    if (answerAtStop) {
      // The run's call held: the stop's kill waits for it; the host then
      // answers it at last.
      ASSERT_TRUE(host->Send(Record(CISP_CMD_CH_STOP), 12, &error)) << error;
      ASSERT_TRUE(Logged("PDAF:CH0 WAIT")) << "the kill waits for the run";
      if (silentAtStop) {
        // The host stays silent: only its clock steps move the image's
        // time on, a second at a time, until the wait has ended.
        size_t const wait = At("PDAF:CH0 WAIT");
        for (silentMs = 0; silentMs < 600000 && At("PDAF:CH0 SIGRECV", wait) == std::string::npos &&
                           At("PDAF:CH0 KILL timeout", wait) == std::string::npos;
             silentMs += 1000) {
          ASSERT_TRUE(host->PassTime(1000, &error)) << error;
          // The image settles: what it logged in that second is read.
          ASSERT_TRUE(host->WaitFor([] { return true; }));
        }
      }
      EXPECT_GT(host->ReleaseHeld(), 0u);
      // The answer given at last is the back channel's to find: it looks
      // for it on the image's time, which the host's wait moves on.
      if (silentAtStop) {
        ASSERT_TRUE(Logged("a late answer at"));
      }
      std::vector<host::camera::CommandReply> replies;
      ASSERT_TRUE(host->Collect(&replies, &error, true)) << error;
      ASSERT_EQ(replies.size(), 1u);
      ASSERT_EQ(replies[0].Status(), kCIspCmdStatusDone);
      std::vector<uint8_t> stop = Word(CISP_CMD_STOP, 0);
      ASSERT_TRUE(host->Command(&stop, 12, &error, true)) << error;
      ASSERT_EQ(host::camera::Get<uint16_t>(stop, 6), kCIspCmdStatusDone);
      return;
    }
    for (std::vector<uint8_t> r : {Record(CISP_CMD_CH_STOP), Word(CISP_CMD_STOP, 0)}) {
      ASSERT_TRUE(host->Command(&r, 12, &error, true)) << error;
      ASSERT_EQ(host::camera::Get<uint16_t>(r, 6), kCIspCmdStatusDone);
    }
  }
  // AF window 0 (0x8401, in thousandths of the frame) weighted alone
  // (0x8403): the frames then carry focus statistics, which the focus
  // filter needs to take a frame.
  void WindowZero() {
    std::vector<uint8_t> window = Record(0x8401, 24, 0);
    Put<uint32_t>(&window, 12, 0);
    Put<uint16_t>(&window, 16, 0), Put<uint16_t>(&window, 18, 200), Put<uint16_t>(&window, 20, 1000),
        Put<uint16_t>(&window, 22, 300);
    ASSERT_EQ(Status(window), kCIspCmdStatusDone);
    std::vector<uint8_t> weights = Record(0x8403, 28, 0);
    weights[12] = 1;
    ASSERT_EQ(Status(weights), kCIspCmdStatusDone);
  }
  // Channel 0 streams `scene` (12 MiB metadata buffers with the statistics
  // section) with AF window 0 and continuous focus switched on at delivery
  // 2, until the result of frame `lastFrame` (at most `deliveries`);
  // `lastUm` gets the lens's height as the scene's block saw it at the
  // last delivery; `chip` is the sensor channel 0's capture finds.
  void ContinuousOnPhaseScene(host::camera::PhaseScene const& scene, long long lastFrame, size_t deliveries,
                              double* lastUm, uint16_t chip = 0x0405) {
    host::camera::CameraOptions options = Discovering(0xC4, 0, chip);
    options.phaseScenePresent = true;
    options.phaseScene = scene;
    options.bootArgs = {0, 1};
    metaSize = 12u << 20;
    char line[32];
    std::snprintf(line, sizeof line, "PDAF:CH0 CAF #%07lld", lastFrame);
    std::string const want = line;
    until = [this, want] {
      std::lock_guard lock(mutex);
      return transcript.find(want) != std::string::npos;
    };
    auto setUp = [&](size_t d) {
      *lastUm = static_cast<int32_t>(host->PhaseSceneModel(host::camera::PhaseSceneBlock::kLensNm)) / 1000.0;
      if (d != 2) return;
      ASSERT_NO_FATAL_FAILURE(WindowZero());
      std::vector<uint8_t> caf = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
      caf[12] = 1, caf[13] = 1;
      ASSERT_EQ(Status(caf), kCIspCmdStatusDone);
    };
    ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, deliveries, options, 0x32, setUp));
  }
  // The filter's summary lines of `label` ("OUT" or "CAF") while the
  // channel streamed, in order, as the host reads them.
  std::vector<host::camera::PdafSummary> Summaries(std::string const& label) const {
    std::vector<host::camera::PdafSummary> out;
    for (std::string const& line : Lines("PDAF:CH")) {
      host::camera::PdafSummary s;
      if (host::camera::ParsePdafSummary(line, &s) && s.label == label) out.push_back(s);
    }
    return out;
  }
  // The streamed transcript's lines from `start` on, where they hold it.
  std::vector<std::string> Lines(std::string const& start) const {
    std::vector<std::string> out;
    for (size_t at = 0; at < streamed.size();) {
      size_t end = streamed.find('\n', at);
      if (end == std::string::npos) end = streamed.size();
      size_t const from = streamed.find(start, at);
      if (from < end) out.push_back(streamed.substr(from, end - from));
      at = end + 1;
    }
    return out;
  }
  std::string streamed;  // the transcript up to the channel's stop
  uint32_t protocol = 2;  // the pool's protocol (1920) for the stream
  // The metadata buffers lent: 12 MiB hold the statistics section (with
  // boot argument 1), which the focus filter's statistics need.
  uint32_t metaSize = 0x5000;
  // Each metadata buffer the image hands back, before the host lends it
  // again (the host may rewrite its bytes).
  std::function<void(uint8_t*)> onMeta;
  // The host holds the run's call until the channel's stop waits for it.
  bool answerAtStop = false;
  // With answerAtStop, the host first answers nothing while it moves the
  // image's clock on until the stop's wait ends (silentMs: how far).
  bool silentAtStop = false;
  uint64_t silentMs = 0;
  // With `until`, the stream ends with the first delivery after which it
  // holds (at most the deliveries asked).
  std::function<bool()> until;
  // Whether the transcript holds a result summary ("CAF") of `flow`.
  bool ResultLogged(std::string const& flow) {
    std::lock_guard lock(mutex);
    for (size_t at = 0; (at = transcript.find("PDAF:CH0 CAF", at)) != std::string::npos; ++at) {
      size_t const end = transcript.find('\n', at);
      host::camera::PdafSummary s;
      if (end != std::string::npos && host::camera::ParsePdafSummary(transcript.substr(at, end - at), &s) &&
          s.flow == flow)
        return true;
    }
    return false;
  }
};

// With the pixel engine's procedures (14 to 17) enabled, the runs go to the
// host without waiting (the pool's default protocol): the host's remote-call
// server runs the engine over the frame's two planes (procedure 15) and
// answers 0, the completion comes back on the filter's signal and the run's
// region is updated, tiled 7 x 5.
TEST_F(PdafFilterHostFrames, EachFramesPlanesRunOnTheHostWithoutWaiting) {
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 12));
  std::vector<std::string> const lines = Lines("PDAF:CH0 ");
  std::vector<long long> const remote = FramesOf(lines, "REMOTE_B");
  ASSERT_FALSE(remote.empty());
  long long const first = remote.front();
  char line[80];
  std::snprintf(line, sizeof line, "PDAF:CH0 REMOTE_E   #%08lld (0.00 ms, NON_BLOCKING)", first);
  EXPECT_TRUE(Logged(line));
  EXPECT_TRUE(Logged("CISP_CMD_BACK_CHANNEL_RPC, request 15, pixel engine over 2 inputs, result 0"));
  std::snprintf(line, sizeof line, "PDAF:CH0 SIGRECV    #%08lld (DONE, status=OK)", first);
  EXPECT_TRUE(Logged(line));
  EXPECT_TRUE(Has(FramesOf(lines, "UPDATE"), first));
  EXPECT_TRUE(Logged("[TILES 07 x 05, 0160 x 0160 px]"));
  EXPECT_EQ(At("PDAF:CH0 LOCAL_B", At("PDAF:CH0 REMOTE_B")), std::string::npos) << "none local once the client is found";
  EXPECT_EQ(At("pixel-engine run without"), std::string::npos) << "every run the host got was whole";
}

// Without all four procedures the filter finds no remote-call client and
// runs the engine itself: the same planes, nothing sent to the host.
TEST_F(PdafFilterHostFrames, WithoutTheEnginesProceduresTheRunsStayLocal) {
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x2C000, 8));
  EXPECT_TRUE(Logged("PDAF:CH0 LOCAL_B    #00000000 <<< FPC+AFE >>>"));
  EXPECT_TRUE(Logged("PDAF:CH0 UPDATE     #00000000 [RECT "));
  EXPECT_EQ(At("REMOTE_B"), std::string::npos);
  EXPECT_EQ(At("request 15"), std::string::npos);
}

// The host's phase scene: each raw-scaler job's phase pairs carry the
// disparity of the lens's distance from the scene's in-focus height, read
// from the focus actuator's plant when the job ends (the lens the model
// saw and the phase it wrote read back from the scene's block).
TEST_F(PdafFilterHostFrames, ThePhaseScenesRecordsFollowTheLens) {
  host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405);
  options.phaseScenePresent = true;
  options.phaseScene = {20.0, 4.0};
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 6, options));
  using S = host::camera::PhaseSceneBlock;
  EXPECT_GE(host->PhaseSceneModel(S::kOutputs), 6u) << "every frame's job gave its phase pairs the scene's phase";
  double const lensUm = static_cast<int32_t>(host->PhaseSceneModel(S::kLensNm)) / 1000.0;
  int32_t const phase = static_cast<int32_t>(host->PhaseSceneModel(S::kPhase));
  double const want = std::round((20.0 - lensUm) * 4.0);
  EXPECT_NEAR(phase, want < -4096 ? -4096 : want > 4095 ? 4095 : want, 1.0) << "lens " << lensUm << " um";
}

// The phase scene's word: its values read back; words outside the
// heights and scales it takes, or malformed, are refused (the values left
// as they were) and an image told such a word does not start.
// The phase scene's tilt word likewise.
TEST(PhaseSceneWord, TheTiltReadsBackAndTiltsThatCannotBeAreRefused) {
  double tilt = 0;
  ASSERT_TRUE(host::camera::PhaseTiltParse(host::camera::PhaseTiltArg(-12.5).c_str(), &tilt));
  EXPECT_DOUBLE_EQ(tilt, -12.5);
  ASSERT_TRUE(host::camera::PhaseTiltParse("--phase-tilt=100", &tilt));
  EXPECT_DOUBLE_EQ(tilt, 100.0);
  for (char const* word : {static_cast<char const*>(nullptr), "--phase-tilt=", "--phase-tilt=100.5", "--phase-tilt=-101",
                           "--phase-tilt=nan", "--phase-tilt=4,1", "--phase-tilt=4 ", "--phase-scene=4"}) {
    double t = 7;
    EXPECT_FALSE(host::camera::PhaseTiltParse(word, &t)) << (word ? word : "(null)");
    EXPECT_EQ(t, 7.0);
  }
}

TEST(PhaseSceneWord, ReadsBackAndRefusesScenesThatCannotBe) {
  host::camera::PhaseScene s;
  ASSERT_TRUE(host::camera::PhaseSceneParse(host::camera::PhaseSceneArg({-12.5, 2.25}).c_str(), &s));
  EXPECT_DOUBLE_EQ(s.inFocusUm, -12.5);
  EXPECT_DOUBLE_EQ(s.phasePerUm, 2.25);
  ASSERT_TRUE(host::camera::PhaseSceneParse("--phase-scene=500,-100", &s));
  EXPECT_DOUBLE_EQ(s.inFocusUm, 500.0);
  EXPECT_DOUBLE_EQ(s.phasePerUm, -100.0);
  char const* const bad[] = {
      nullptr,
      "--phase-scene=",
      "--phase-scene=20",
      "--phase-scene=20,",
      "--phase-scene=20,4,1",
      "--phase-scene=500.5,4",
      "--phase-scene=-501,4",
      "--phase-scene=20,100.5",
      "--phase-scene=nan,4",
      "--phase-scene=20,inf",
      "--phase-scene=20,4 ",
      "--phase-scenes=20,4",
      "--focus-scene=20,4",
  };
  for (char const* word : bad) {
    host::camera::PhaseScene t{7, 9};
    EXPECT_FALSE(host::camera::PhaseSceneParse(word, &t)) << (word ? word : "(null)");
    EXPECT_EQ(t.inFocusUm, 7.0);
    EXPECT_EQ(t.phasePerUm, 9.0);
  }
}

class PhaseSceneRefusedHost : public host::camera::testing::ImageTest {};

TEST_F(PhaseSceneRefusedHost, AnImageToldASceneThatCannotBeDoesNotStart) {
  host::camera::CameraOptions o = Discovering(0xC4, 0, 0x0405);
  o.phaseScenePresent = true;
  o.phaseScene = {20.0, 400.0};
  EXPECT_FALSE(Boot(o));
}

// A scripted defocus through the host: the phase scene puts the sharp
// height about 209 um above the lens's rest (the focus actuator at 0, its
// plant near -409 um), so every raw-scaler job's phase pairs carry the same
// positive disparity. After configure's NO_DATA the results (the "CAF"
// summary lines, read by the host) turn TRACKING with the lens where the
// actuator holds it and the target that far ahead of it; the ":pdaf:"
// traces of the channel (1929) decode back to records of the lens. A
// focus-now with lock-when-done and a 300 ms limit (0x8415, phase
// detection allowed) then ends LOCKED: the host set no AF window, so the
// focus-now runs on the channel's default window, and its results step
// the lens up toward their targets (each move the way the target before
// it lay, the target ahead of the lens) until the lock comes at the limit, the target
// still ahead of the lens. The stream runs until the lock's result comes
// (the limit's 300 ms are ten frames of 33 ms after the focus-now's; 38
// frames bound it).
TEST_F(PdafFilterHostFrames, AScriptedDefocusGivesTrackingAndFocusNowEndsLocked) {
  host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405);
  options.phaseScenePresent = true;
  options.phaseScene = {-200.0, 1.0};
  constexpr size_t kFocusNowAt = 10, kFrames = 48;
  until = [&] { return ResultLogged("LOCKED"); };
  auto focusNow = [&](size_t d) {
    if (d == 0) {
      ASSERT_EQ(WriteProperty(1929, 1), kCIspCmdStatusDone);
    }
    if (d != kFocusNowAt) return;
    std::vector<uint8_t> now = FocusNow(1, 0x77);
    now[12] = 1;  // phase detection allowed
    Put<uint32_t>(&now, 16, 300);
    ASSERT_EQ(Status(now), kCIspCmdStatusDone);
  };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, kFrames, options, 0x32, focusNow));
  std::vector<host::camera::PdafSummary> const results = Summaries("CAF");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front().flow, "NO_DATA") << "configure's output";
  size_t tracking = results.size(), locked = results.size();
  for (size_t k = 0; k < results.size(); ++k) {
    if (tracking == results.size() && results[k].flow == "TRACKING") tracking = k;
    if (locked == results.size() && results[k].flow == "LOCKED") locked = k;
  }
  ASSERT_LT(tracking, results.size()) << "TRACKING on the scripted defocus";
  int moves = 0;
  for (size_t k = tracking; k < locked; ++k) {
    SCOPED_TRACE(k);
    host::camera::PdafSummary const& r = results[k];
    if (r.flow != "TRACKING") continue;
    host::camera::PdafSummary const& was = results[k - 1];
    if (r.frame < static_cast<long long>(kFocusNowAt)) {
      EXPECT_EQ(r.focusPos, 0) << "the lens where the actuator holds it";
      EXPECT_GE(r.validPercent, 50);
    }
    EXPECT_GT(r.targetPos, r.focusPos + 8.0) << "the sharp height lies ahead of the lens";
    EXPECT_LT(r.targetPos, r.focusPos + 80.0);
    if (r.focusPos != was.focusPos && was.focusPos != 9999) {
      ++moves;
      EXPECT_GT(r.focusPos, was.focusPos) << "the way the target lay";
    }
  }
  EXPECT_GE(moves, 2) << "the focus-now moves the lens on the default window";
  ASSERT_LT(locked, results.size()) << "focus-now with lock-when-done ends LOCKED";
  EXPECT_GT(locked, tracking);
  EXPECT_GT(results[locked].targetPos, results[locked].focusPos) << "locked at the limit, the target still ahead";
  // The traces of the channel, as the host decodes them.
  host::camera::PdafTraceReader traces;
  for (std::string const& line : Lines(":pdaf:")) traces.Line(line);
  EXPECT_EQ(traces.Dropped(), 0u);
  ASSERT_FALSE(traces.Traces().empty());
  for (host::camera::PdafTrace const& t : traces.Traces()) {
    SCOPED_TRACE(t.index);
    EXPECT_EQ(t.channel, 0);
    EXPECT_EQ(t.type, "channel");
    host::camera::PdafTraceRecord record;
    ASSERT_TRUE(host::camera::ReadPdafTraceRecord(t.bytes, &record));
    EXPECT_EQ(record.camera, 0);
    // A lens the results named.
    EXPECT_TRUE(std::any_of(results.begin(), results.end(),
                            [&](host::camera::PdafSummary const& r) { return r.focusPos == record.lensPos; }))
        << record.lensPos;
  }
}

// The phase scene's defocus moves the lens through the focus filter: with
// an AF window set (0x8401, weighted by 0x8403) the frames' focus
// statistics, kept in the host metadata's statistics section (boot
// argument 1, 12 MiB metadata buffers), reach the focus filter, and
// continuous focus (0x840F) lets each tracking result move the lens
// toward its target. The lens leaves its rest on the first settled
// results and every move goes the way the target lay; the phase scene's block
// sees the lens risen, short of the scene's sharp height. The stream runs
// to frame 14.
TEST_F(PdafFilterHostFrames, ThePhaseScenesDefocusMovesTheLensTowardTheTarget) {
  double lastUm = 0;  // the lens's height, as the scene's block saw it at the last delivery
  ASSERT_NO_FATAL_FAILURE(ContinuousOnPhaseScene({-200.0, 1.0}, 14, 40, &lastUm));
  std::vector<host::camera::PdafSummary> results;
  for (host::camera::PdafSummary const& r : Summaries("CAF"))
    if (r.flow == "TRACKING" || r.flow == "PENDING") results.push_back(r);
  ASSERT_GE(results.size(), 10u);
  EXPECT_EQ(results.front().focusPos, 0) << "the lens starts at its rest";
  int moves = 0;
  for (size_t k = 1; k < results.size(); ++k) {
    SCOPED_TRACE(results[k].frame);
    host::camera::PdafSummary const& was = results[k - 1];
    int const lens = results[k].focusPos;
    if (lens == was.focusPos) continue;
    ++moves;
    // The way the target of the result before the move lay.
    EXPECT_EQ(lens > was.focusPos, was.targetPos > was.focusPos);
  }
  EXPECT_GE(moves, 2);
  EXPECT_GT(results.back().focusPos, 15) << "the lens left its rest for the target";
  // The lens rests 409.2 um below the neutral height.
  EXPECT_GT(lastUm, -409.2 + 20.0) << "the scene's block sees the lens risen";
  EXPECT_LT(lastUm, -200.0) << "not past the scene's sharp height";
}

// The closed loop through the host settles without hunting: the sensor
// sees the lens at its mean height over each exposure, so the ringing after
// each move does not reach the phase pairs, and the results' targets hold
// still while the lens holds (before this, a loop run this long hunted
// with a growing swing). With the scene's sharp height above the
// lens's rest, continuous focus steps the lens up and never back (no
// overshoot, no swing), every result's target lies at or ahead of the lens
// (within the results' spread),
// the targets of a held lens agree once it settled, and by frame 24 the
// lens is within a few positions of its target. The stream runs to
// frame 24.
TEST_F(PdafFilterHostFrames, ThePhaseScenesLoopSettlesWithoutHunting) {
  double lastUm = 0;
  ASSERT_NO_FATAL_FAILURE(ContinuousOnPhaseScene({-200.0, 1.0}, 24, 40, &lastUm));
  std::vector<host::camera::PdafSummary> results;
  for (host::camera::PdafSummary const& r : Summaries("CAF"))
    if (r.flow == "TRACKING") results.push_back(r);
  ASSERT_GE(results.size(), 20u);
  int moves = 0;
  for (size_t k = 1; k < results.size(); ++k) {
    SCOPED_TRACE(results[k].frame);
    host::camera::PdafSummary const& was = results[k - 1];
    host::camera::PdafSummary const& r = results[k];
    EXPECT_GE(r.focusPos, was.focusPos) << "the lens never steps back";
    // Within the results' own spread (a held lens's targets agree within
    // 2): the lens, still at each result since the chip's ringing control
    // holds it, lands on its target and a result may name it a little
    // past.
    EXPECT_GE(r.targetPos, r.focusPos - 2.0) << "the sharp height never lies behind the lens";
    if (r.focusPos != was.focusPos) ++moves;
    // Two results after a move on the same lens: the lens settled (the
    // rest's first frames still ring from the lens's fall to its rest).
    // The frame a move started in names the lens from before it (its
    // record was made as it started) and sees the lens move: the lens held
    // over a frame whose next result names the same lens.
    bool const heldOver = k + 1 < results.size() && results[k + 1].focusPos == r.focusPos;
    if (r.focusPos > 0 && k >= 2 && results[k - 2].focusPos == r.focusPos && was.focusPos == r.focusPos && heldOver) {
      EXPECT_NEAR(r.targetPos, was.targetPos, 2.0) << "a held lens's targets agree";
    }
  }
  EXPECT_GE(moves, 4);
  EXPECT_GT(results.back().focusPos, 40) << "the lens reached the sharp height's neighbourhood";
  EXPECT_LT(results.back().targetPos - results.back().focusPos, 8.0);
}

// The focus actuator's positions 0-255 span its drive codes -1023 to 1023
// at 0.4 um a code: 3.2 um a position, position 0 at 409.2 um below the
// neutral height.
double LensPositionOf(double um) { return (um + 409.2) / 3.2; }

// Continuous focus on a phase scene run to frame 60 ends with the lens in
// the scene's sharp zone (+-8 um) and holds it still over the last 20
// frames. The chip on channel 0 reads a record's phase as 4 x disparity /
// magnitude (the scene's records carry magnitude 256: 64 record units a
// phase unit), is in focus at phase 0.3 and turns a phase unit into 12.25
// lens positions (its defocus conversion): a scene the chip sees as its
// calibration says is sharp where its records read 0.3 x 64 = 19.2 units,
// 19.2 / scale below the scene word's zero-disparity height. Before, a
// result weighted 0 (an on-target result on this dark scene) restarted
// the focus filter's phase estimate at its own value and the lens went
// two positions past its target and back from frame 24 on.
TEST_F(PdafFilterHostFrames, ThePhaseScenesLoopEndsInTheSharpZoneAndHoldsStill) {
  struct Case {
    char const* name;
    double sharpUm;      // the lens height the chip reads in focus
    double phasePerUm;   // the scene's record units a micrometre
    uint16_t chip = 0x0405;  // the chip channel 0's capture finds
  };
  double const chipScale = 64.0 / (12.25 * 3.2);
  Case const cases[] = {
      {"the chip's own scale, sharp at -200 um", -200.0, chipScale},
      {"the chip's own scale, sharp at -120 um", -120.0, chipScale},
      // A steep scene: its phase changes fast with the lens, so a frame
      // exposed while the lens moved reads far from the lens it names (fed
      // such results, the lens stepped between 33, 34 and 35 over frames
      // 40-60 at -300 um).
      {"a steep scene (2.5 units a micrometre), sharp at -300 um", -300.0, 2.5},
      {"a steep scene (2.5 units a micrometre), sharp at -200 um", -200.0, 2.5},
      // Board 196's IMX343 reads this scene's phase as about three times
      // the lens's own defocus: each position reads the sharp height past
      // its neighbour (at lens 65 it reads 66.28, at 66 64.28)
      // and the lens stepped between 33, 34 and 35 (and 65 and 66) every
      // five frames until a move back to where the last one left held.
      {"the IMX343 on a steep scene, sharp at -300 um", -300.0, 2.5, 0x0343},
      {"the IMX343 on a steep scene, sharp at -200 um", -200.0, 2.5, 0x0343},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      transcript.clear();  // each row's stream from its own start
    }
    double lastUm = 0;
    ASSERT_NO_FATAL_FAILURE(ContinuousOnPhaseScene({c.sharpUm + 19.2 / c.phasePerUm, c.phasePerUm}, 60, 90, &lastUm,
                                                   c.chip));
    std::vector<host::camera::PdafSummary> last;
    for (host::camera::PdafSummary const& r : Summaries("CAF"))
      if (r.frame >= 40 && r.frame <= 60) last.push_back(r);
    ASSERT_GE(last.size(), 20u);
    for (host::camera::PdafSummary const& r : last) {
      SCOPED_TRACE(r.frame);
      EXPECT_EQ(r.flow, "TRACKING");
      EXPECT_EQ(r.focusPos, last.front().focusPos) << "the lens holds still";
    }
    EXPECT_NEAR(LensPositionOf(lastUm), LensPositionOf(c.sharpUm), 8.0 / 3.2) << lastUm << " um";
  }
}

// A focus-now with phase detection allowed and lock-when-done through the
// host (0x8415: continuous focus in mode 1 and the phase-detection filter's
// focus-now): each tracking result moves the lens toward its target, the
// way its target lay, and once the lens is near the target it stays near
// it (before, the results named the lens two frames late: a result of a
// frame exposed after a move named the lens from before it, its target
// lay behind the lens, and the lens went back with a growing swing, 0, 36,
// 20, 53, 30, 65, ...). A move shows first in the result of the frame after
// the one it was issued in, and was decided from the results before. Each result names the lens its frame was exposed
// with: the phase scene's block tells the lens's mean height over each of
// interface 0's frames (the filter's frame n is interface 0's n-th), and
// wherever the lens held still over a frame and the one before, the
// result names that height's position. The focus-now's time limit is
// 1000 ms; the stream runs until its lock.
TEST_F(PdafFilterHostFrames, AFocusNowFollowsThePhaseTargetAndEachResultNamesTheLensItsFrameSaw) {
  host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405);
  options.phaseScenePresent = true;
  options.phaseScene = {-200.0, 1.0};
  options.bootArgs = {0, 1};
  metaSize = 12u << 20;
  using S = host::camera::PhaseSceneBlock;
  std::vector<double> exposed;  // the lens position over each of interface 0's frames; -1: not seen
  until = [&] { return ResultLogged("LOCKED"); };
  auto setUp = [&](size_t d) {
    uint32_t const n = host->PhaseSceneModel(S::kExposed);
    if (n > 0) {
      if (exposed.size() < n) exposed.resize(n, -1.0);
      exposed[n - 1] = LensPositionOf(static_cast<int32_t>(host->PhaseSceneModel(S::kLensNm)) / 1000.0);
    }
    if (d == 2) {
      ASSERT_NO_FATAL_FAILURE(WindowZero());
    }
    if (d != 6) return;
    std::vector<uint8_t> now = FocusNow(1, 0x83);
    now[12] = 1;  // phase detection allowed
    Put<uint32_t>(&now, 16, 1000);
    ASSERT_EQ(Status(now), kCIspCmdStatusDone);
  };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 60, options, 0x32, setUp));
  std::vector<host::camera::PdafSummary> results;
  for (host::camera::PdafSummary const& r : Summaries("CAF"))
    if (r.flow != "NO_DATA" && r.flow != "N/A") results.push_back(r);
  ASSERT_GE(results.size(), 20u);
  ASSERT_EQ(results.back().flow, "LOCKED") << "the focus-now ends locked";
  // The moves and the swing.
  int moves = 0;
  bool near = false;
  for (size_t k = 2; k < results.size(); ++k) {
    SCOPED_TRACE(results[k].frame);
    host::camera::PdafSummary const& was = results[k - 1];
    host::camera::PdafSummary const& r = results[k];
    // A move shows first in the result of the frame after the one it was
    // issued in (that frame was set up before it), and was decided from
    // the results before that frame.
    host::camera::PdafSummary const& decided = results[k - 2];
    if (r.focusPos != was.focusPos && r.flow != "LOCKED" && decided.focusPos == was.focusPos) {
      ++moves;
      EXPECT_EQ(r.focusPos > was.focusPos, decided.targetPos > decided.focusPos) << "the way the target lay";
    }
    if (near && r.flow != "LOCKED") {
      EXPECT_LE(std::fabs(r.targetPos - r.focusPos), 4.0) << "no swing once near";
    }
    near = near || std::fabs(r.targetPos - r.focusPos) <= 3.0;
  }
  EXPECT_GE(moves, 3);
  EXPECT_TRUE(near) << "the lens came near its target";
  EXPECT_GT(results.back().focusPos, 40) << "the lens left its rest for the sharp height";
  // The lens each result names against the lens its frame saw.
  int named = 0;
  for (host::camera::PdafSummary const& r : results) {
    size_t const n = static_cast<size_t>(r.frame);
    if (n < 1 || n >= exposed.size() || exposed[n] < 0 || exposed[n - 1] < 0) continue;
    if (std::fabs(exposed[n] - exposed[n - 1]) > 2.5) continue;  // a frame of a move or its ringing
    SCOPED_TRACE(r.frame);
    EXPECT_NEAR(r.focusPos, exposed[n], 2.5) << "the result names the lens its frame saw";
    ++named;
  }
  EXPECT_GE(named, 10);
}

// A scene whose depth varies across the frame (its in-focus height 60 um
// apart from the phase pairs' first records to their last): the tiles'
// disparities spread over the scene histogram's 4-unit bins and the
// estimate follows the lens between them. (A flat scene puts every tile in
// one bin: its estimate moves in 4-unit steps, a lens next to the sharp
// height reads 1.33 or 2.67 off, never on target, and the lens dithers
// between two positions either side.) Each case streams until its
// criterion:
// - a focus-now with lock-when-done and a 3000 ms time limit ends LOCKED
//   well before the limit, by reaching the target: the lens within 1
//   position of the target for 66 ms (the lock's result the third in a
//   row), and the lock keeps the lens;
// - continuous focus brings the lens within 1 position of the target and
//   holds it there for 66 ms (three results in a row).
TEST_F(PdafFilterHostFrames, OnATiltedSceneTheLensReachesThePhaseTargetAndHoldsOnIt) {
  struct Case {
    char const* what;
    bool focusNow;  // else continuous focus
  } const cases[] = {{"focus-now, lock when done", true}, {"continuous focus", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405);
    options.phaseScenePresent = true;
    options.phaseScene = {-200.0, 1.0, 60.0};
    options.bootArgs = {0, 1};
    metaSize = 12u << 20;
    auto onTarget = [](host::camera::PdafSummary const& r) {
      return r.flow == "TRACKING" && std::fabs(r.targetPos - r.focusPos) <= 1.0;
    };
    // Three results in a row on target.
    auto held = [&](std::vector<host::camera::PdafSummary> const& rs) {
      int run = 0;
      for (host::camera::PdafSummary const& r : rs) run = onTarget(r) ? run + 1 : 0;
      return run >= 3;
    };
    until = [&] {
      if (c.focusNow) return ResultLogged("LOCKED");
      std::vector<host::camera::PdafSummary> rs;
      std::lock_guard lock(mutex);
      for (size_t at = 0; (at = transcript.find("PDAF:CH0 CAF", at)) != std::string::npos; ++at) {
        size_t const end = transcript.find('\n', at);
        host::camera::PdafSummary s;
        if (end != std::string::npos && host::camera::ParsePdafSummary(transcript.substr(at, end - at), &s))
          rs.push_back(s);
      }
      return held(rs);
    };
    auto setUp = [&](size_t d) {
      if (d != 2) return;
      ASSERT_NO_FATAL_FAILURE(WindowZero());
      if (c.focusNow) {
        std::vector<uint8_t> now = FocusNow(1, 0x84);
        now[12] = 1;  // phase detection allowed
        Put<uint32_t>(&now, 16, 3000);
        ASSERT_EQ(Status(now), kCIspCmdStatusDone);
      } else {
        std::vector<uint8_t> caf = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
        caf[12] = 1, caf[13] = 1;
        ASSERT_EQ(Status(caf), kCIspCmdStatusDone);
      }
    };
    ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 90, options, 0x32, setUp));
    std::vector<host::camera::PdafSummary> const results = Summaries("CAF");
    ASSERT_FALSE(results.empty());
    if (!c.focusNow) {
      EXPECT_TRUE(held(results)) << "the lens held on target for 66 ms";
      EXPECT_GT(results.back().focusPos, 40) << "near the sharp height";
      continue;
    }
    size_t pending = results.size(), locked = results.size();
    for (size_t k = 0; k < results.size(); ++k) {
      if (pending == results.size() && results[k].flow == "PENDING") pending = k;
      if (locked == results.size() && results[k].flow == "LOCKED") locked = k;
    }
    ASSERT_LT(pending, results.size()) << "the focus-now's first result";
    ASSERT_LT(locked, results.size()) << "the focus-now ends locked";
    ASSERT_GE(locked, pending + 3);
    EXPECT_LT(results[locked].timeMs - results[pending].timeMs, 2000) << "well before the time limit";
    // The lock's frame is the third on target: 66 ms since the first.
    for (size_t k = locked - 2; k <= locked; ++k) {
      SCOPED_TRACE(results[k].frame);
      EXPECT_LE(std::fabs(results[k].targetPos - results[k].focusPos), 1.0) << results[k].flow;
      if (k < locked) {
        EXPECT_EQ(results[k].flow, "TRACKING");
      }
    }
    EXPECT_GE(results[locked].timeMs - results[locked - 2].timeMs, 66);
    EXPECT_EQ(results[locked].focusPos, results[locked - 1].focusPos) << "the lock keeps the lens";
    EXPECT_GT(results[locked].focusPos, 40) << "near the sharp height";
  }
}

// The phase-detection sections of the frames' host metadata (14, the
// phase-detection data at header byte 0x4C, and 22, its debug section at
// 0x6C, switched on by the capture's property 0x0502) are written by the
// focus filter from the results it takes on the frames it processes (an AF
// window set: the frames carry focus statistics), and the host reads them
// back:
// the debug section holds the result's focus map, none held here (the
// frames ask for none), so its first byte and bytes 4 to 47 are 0; the
// data section's debug record from byte 72 is copied only once the
// channel saved one, which nothing here asks for, so the host's own bytes
// there stay as it lent them and the host finds no record in them.
TEST_F(PdafFilterHostFrames, TheHostReadsThePhaseDetectionSectionsTheFocusFilterWrites) {
  host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405);
  options.phaseScenePresent = true;
  options.phaseScene = {-200.0, 1.0};
  options.bootArgs = {0, 1};
  metaSize = 12u << 20;
  constexpr uint8_t kLent = 0xA5;
  constexpr uint32_t kDataAt = 0x4C, kDebugAt = 0x6C, kRecordFrom = 72;
  constexpr size_t kRecord = host::camera::PdafDebugRecord::kSize, kMap = 4144;
  until = [&] {
    std::lock_guard lock(mutex);
    return transcript.find("PDAF:CH0 CAF #0000008") != std::string::npos;
  };
  auto sections = [&](size_t d) {
    if (d != 1) return;
    // The focus filter takes a frame with its focus statistics.
    ASSERT_NO_FATAL_FAILURE(WindowZero());
    ASSERT_EQ(WriteProperty(0x0502, 14), kCIspCmdStatusDone);
    ASSERT_EQ(WriteProperty(0x0502, 22), kCIspCmdStatusDone);
  };
  size_t withSections = 0, lentBefore = 0;
  onMeta = [&](uint8_t* m) {
    uint32_t data = 0, debug = 0;
    std::memcpy(&data, m + kDataAt, 4);
    std::memcpy(&debug, m + kDebugAt, 4);
    if (!data || !debug) return;
    ASSERT_LE(uint64_t{data} + kRecordFrom + kRecord, metaSize);
    ASSERT_LE(uint64_t{debug} + kMap, metaSize);
    uint8_t const* record = m + data + kRecordFrom;
    if (std::all_of(record, record + kRecord, [&](uint8_t b) { return b == kLent; })) {
      ++lentBefore;
      host::camera::PdafDebugRecord r;
      EXPECT_FALSE(host::camera::ReadPdafDebugRecord(record, kRecord, &r)) << "no record saved";
      std::vector<uint8_t> const map(m + debug, m + debug + kMap);
      host::camera::PdafFocusMap fm;
      ASSERT_TRUE(host::camera::ReadPdafFocusMap(map, &fm));
      EXPECT_EQ(fm.valid, 0) << "no focus map held";
      EXPECT_TRUE(std::all_of(map.begin() + 4, map.begin() + 48, [](uint8_t b) { return b == 0; }));
    }
    ++withSections;
    // The host's bytes for the next frame.
    std::memset(m + data + kRecordFrom, kLent, kRecord);
    std::memset(m + debug, kLent, kMap);
  };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 30, options, 0x32, sections));
  EXPECT_GE(withSections, 4u) << "the sections switched on";
  EXPECT_GE(lentBefore, 2u) << "buffers lent again with the host's bytes came back read";
  EXPECT_GE(Summaries("CAF").size(), 4u);
}

// The host's completion statuses of the non-blocking runs, each scripted
// for three frames in turn: every status is named in the completion's line
// (9 as "UNKNOWN"), a run that completed OK updates its region and a
// failed one does not; the tear-down (6, scripted last) disables the pool
// for good: no run goes to the host after it, the channel finding no task.
TEST_F(PdafFilterHostFrames, TheHostsCompletionStatusesAreNamedAndAFailureUpdatesNothing) {
  struct Case {
    uint32_t status;
    char const* name;
  } const cases[] = {{0, "OK"},
                     {1, "ERROR_TIMEOUT"},
                     {2, "ERROR_NO_RESOURCE"},
                     {3, "ERROR_PARAMETER"},
                     {4, "ERROR_FILE_ACCESS"},
                     {5, "ERROR_OTHERS"},
                     {9, "UNKNOWN"},
                     {0, "OK"},
                     {6, "ERROR_ISP_TEAR_DOWN"}};
  constexpr size_t kPer = 3, kAfter = 6;
  constexpr size_t kFrames = kPer * (sizeof cases / sizeof cases[0]) + kAfter;
  auto script = [&](size_t d) {
    size_t const k = d / kPer < sizeof cases / sizeof cases[0] ? d / kPer : sizeof cases / sizeof cases[0] - 1;
    host->t2h().ScriptResult(15, cases[k].status);
  };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, kFrames, Discovering(0xC4, 0, 0x0405), 0x12, script));
  std::vector<std::string> const lines = Lines("PDAF:CH0 ");
  std::vector<long long> const updated = FramesOf(lines, "UPDATE");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<long long> const done = FramesOf(lines, std::string("SIGRECV    "));
    std::string const tail = std::string("(DONE, status=") + c.name + ")";
    bool seen = false;
    for (std::string const& line : lines) {
      if (line.find("SIGRECV") == std::string::npos || line.find(tail) == std::string::npos) continue;
      seen = true;
      long long n = 0;
      ASSERT_EQ(std::sscanf(line.c_str() + line.find('#'), "#%lld", &n), 1);
      EXPECT_EQ(Has(updated, n), c.status == 0) << "frame " << n;
    }
    EXPECT_TRUE(seen) << "a completion with " << c.name;
  }
  // After the tear-down nothing more goes to the host.
  size_t const down = At("status=ERROR_ISP_TEAR_DOWN)");
  ASSERT_NE(down, std::string::npos);
  EXPECT_EQ(At("REMOTE_B", down), std::string::npos);
  EXPECT_EQ(At("LOCAL_B", down), std::string::npos);
  EXPECT_NE(At("(skip, no task available in pool)", down), std::string::npos);
}

// Blocking runs (1920 = 1): each run waits for the host's answer to its
// request 15, and the answer's status is examined: a run the host answered
// OK updates its region, one answered with a failure (5) is discarded
// (aborted, nothing updated; its end still logged with its channel and
// frame); no run completes by a signal.
TEST_F(PdafFilterHostFrames, BlockingRunsExamineTheHostsAnswer) {
  protocol = 1;
  auto script = [&](size_t d) { host->t2h().ScriptResult(15, (d / 3) % 2 ? 5 : 0); };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 16, Discovering(0xC4, 0, 0x0405), 0x12, script));
  EXPECT_TRUE(Logged("PDAF: protocol(REMOTE_BLOCKING)"));
  std::vector<std::string> const lines = Lines("PDAF:CH0 ");
  // The runs that ended while the channel streamed.
  std::vector<long long> const runs = FramesOf(lines, "REMOTE_E"), updated = FramesOf(lines, "UPDATE"),
                               aborted = FramesOf(lines, "ABORT");
  EXPECT_EQ(At("PDAF:CH-1"), std::string::npos) << "every line names its channel";
  unsigned ok = 0, failed = 0;
  for (long long n : runs) {
    SCOPED_TRACE(n);
    EXPECT_NE(Has(updated, n), Has(aborted, n)) << "a run either updates its region or is discarded";
    (Has(updated, n) ? ok : failed) += 1;
  }
  EXPECT_GT(ok, 0u);
  EXPECT_GT(failed, 0u);
  for (std::string const& line : Lines("PDAF:CH0 REMOTE_E")) EXPECT_NE(line.find(", BLOCKING)"), std::string::npos) << line;
  EXPECT_TRUE(Logged("request 15, pixel engine over 2 inputs, result 0x5"));
  EXPECT_EQ(At("SIGRECV"), std::string::npos) << "no signalled completions";
}

// A hostile host output on every run (flare count 500, level 9, and on
// every tile one estimate non-finite or huge with its valid bit set): the
// image stops nothing, every run completes OK and updates its region, and
// the hostile estimates are not taken: the results track the phase
// scene's sound estimates, their targets finite and where the scene puts
// them.
TEST_F(PdafFilterHostFrames, AHostileHostOutputIsTakenApartNotTrusted) {
  host::camera::CameraOptions options = Discovering(0xC4, 0, 0x0405);
  options.phaseScenePresent = true;
  options.phaseScene = {-200.0, 1.0};
  auto hostile = [&](size_t d) {
    if (d == 0) host->t2h().ScriptPixelEngineHostile(true);
  };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 14, options, 0x32, hostile));
  std::vector<host::camera::PdafSummary> const results = Summaries("CAF");
  ASSERT_FALSE(results.empty());
  bool tracked = false;
  for (host::camera::PdafSummary const& r : results) {
    if (r.flow != "TRACKING") continue;
    tracked = true;
    EXPECT_TRUE(std::isfinite(r.targetPos)) << r.frame;
    EXPECT_GT(r.targetPos, r.focusPos + 15.0) << r.frame;
    EXPECT_LT(r.targetPos, r.focusPos + 80.0) << r.frame;
  }
  EXPECT_TRUE(tracked);
  std::vector<std::string> const lines = Lines("PDAF:CH0 ");
  EXPECT_GE(FramesOf(lines, "UPDATE").size(), 3u);
  EXPECT_EQ(At("status=ERROR"), std::string::npos);
  EXPECT_EQ(At("rogramming error"), std::string::npos);
  EXPECT_GE(host->t2h().PixelEngineRuns(), 3u);
}

// A stop while a run is on the host: the host holds the run's call from
// the fourth frame, so later frames find the channel's task busy; the
// channel's stop kills the run, which waits for it (not timed out), and
// when the host answers at last the completion ends the wait and the run
// is aborted, its update buffer and inputs let go: the stop is done.
TEST_F(PdafFilterHostFrames, AStopWhileARunIsOnTheHostAbortsItWhenItsAnswerComes) {
  answerAtStop = true;
  auto hold = [&](size_t d) {
    if (d == 3) host->t2h().ScriptDisposition(0x7000, host::camera::T2HServer::Disposition::kHold, 1);
  };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 7, Discovering(0xC4, 0, 0x0405), 0x12, hold));
  EXPECT_NE(At("(skip, other task in progress)", At("(answer held)")), std::string::npos);
  size_t const wait = At("PDAF:CH0 WAIT");
  ASSERT_NE(wait, std::string::npos);
  long long n = -1;
  {
    std::lock_guard lock(mutex);
    std::sscanf(transcript.c_str() + transcript.find('#', wait), "#%lld", &n);
  }
  char line[64];
  std::snprintf(line, sizeof line, "PDAF:CH0 SIGRECV    #%08lld (DONE)", n);
  EXPECT_NE(At(line, wait), std::string::npos) << "the late completion ends the kill's wait";
  std::snprintf(line, sizeof line, "PDAF:CH0 ABORT      #%08lld", n);
  EXPECT_NE(At(line, wait), std::string::npos);
  EXPECT_EQ(At("KILL timeout"), std::string::npos);
}

// A silent host: it holds the run's call and, once the channel's stop is
// waiting for the run, answers nothing while its clock steps move the
// image's time on. The back channel gives the exchange up at its limit
// (500 s from the request), which ends the kill's wait (itself bounded by
// the same limit from the stop): "KILL timeout", and the stop is done. The
// host may still write the run's buffers, so they stay out (no release)
// until the host answers at last: the back channel finds the late answer
// and the run's inputs are let go then. Nothing of the run is taken.
TEST_F(PdafFilterHostFrames, ASilentHostsRunEndsAtTheClientsTimeOutItsBuffersHeldUntilItAnswers) {
  answerAtStop = silentAtStop = true;
  auto hold = [&](size_t d) {
    if (d == 3) host->t2h().ScriptDisposition(0x7000, host::camera::T2HServer::Disposition::kHold, 1);
  };
  ASSERT_NO_FATAL_FAILURE(StreamFrames(0x3C000, 7, Discovering(0xC4, 0, 0x0405), 0x12, hold));
  size_t const wait = At("PDAF:CH0 WAIT");
  ASSERT_NE(wait, std::string::npos);
  long long n = -1;
  {
    std::lock_guard lock(mutex);
    std::sscanf(transcript.c_str() + transcript.find('#', wait), "#%lld", &n);
  }
  EXPECT_GE(silentMs, 490000u) << "nothing ends the wait before the limit";
  EXPECT_LE(silentMs, 501000u) << "the wait is bounded by the limit";
  size_t const gaveUp = At("ERR: RPCDaemon: no answer to 0x7000 in time", wait);
  ASSERT_NE(gaveUp, std::string::npos);
  size_t const timeout = At("PDAF:CH0 KILL timeout", gaveUp);
  EXPECT_NE(timeout, std::string::npos) << "the client's give-up ends the kill's wait";
  EXPECT_NE(At("CISP_CMD_CH_STOP ch 0, status 0 (done)", timeout), std::string::npos);
  size_t const late = At("WRN: RPCDaemon: a late answer at", timeout);
  ASSERT_NE(late, std::string::npos) << "the host's answer at last";
  char line[64];
  std::snprintf(line, sizeof line, "PDAF:CH0 BUFRELEASE #%08lld", n);
  size_t const released = At(line, wait);
  EXPECT_NE(released, std::string::npos) << "the run's inputs are let go";
  EXPECT_GT(released, late) << "but only once the host answered";
  EXPECT_EQ(At("PDAF:CH0 UPDATE     #", wait), std::string::npos) << "nothing of the run is taken";
}

}  // namespace

namespace {

// Two phase-detection channels through the host: board 196's channel 0
// (bus 0) and a second one (channel 2 on bus 1, or channel 1 on bus 3)
// each find an IMX405 and stream configuration 0 with their runs local;
// property 1924 picks which of them measure, phase by phase. The start's
// word names the channels set up: 0x51 channels 0 and 2, 0x31 channels 0
// and 1.
class PdafFilterHostTwo : public PdafFilterHost {
 protected:
  uint16_t kSecond = 2;
  uint32_t startWord = 0x51;
  // Pool `index` of `channel`'s host buffers.
  static std::vector<uint8_t> PoolOf(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride) {
    std::vector<uint8_t> r = host::camera::testing::PoolConfig(index, size, stride);
    Put<uint16_t>(&r, 8, channel);
    return r;
  }
  // A multi-camera behaviour (1924) and whether channel 0 and the second
  // channel measure under it.
  struct Phase {
    char const* name;
    uint32_t value;
    bool first, second;
  };
  // Streams both channels through `phases`, eight deliveries each (the
  // behaviour written at a phase's first), then runs `after` and judges
  // each phase on the channels' lines from its fourth delivery to the next
  // phase's first: a channel that measures runs (LOCAL_B) and is never
  // suspended, one that does not has its frames suspended and no run.
  void ExpectPhases(std::vector<Phase> const& phases, std::function<void()> const& after) {
    constexpr size_t kPer = 8, kSettle = 3;
    size_t const kPhases = phases.size();
    std::vector<size_t> from(kPhases), to(kPhases);
    auto mark = [&] {
      std::lock_guard lock(mutex);
      return transcript.size();
    };
    auto each = [&](size_t d) {
      size_t const k = d / kPer, at = d % kPer;
      if (k >= kPhases) return;
      if (at == 0) {
        if (k) to[k - 1] = mark();
        ASSERT_EQ(WriteProperty(1924, phases[k].value), kCIspCmdStatusDone) << phases[k].name;
      }
      if (at == kSettle) from[k] = mark();
    };
    ASSERT_NO_FATAL_FAILURE(StreamBoth(kPer * kPhases, each));
    to[kPhases - 1] = mark();
    after();
    std::lock_guard lock(mutex);
    // The lines of channel `ch` in `part` holding `what`.
    auto count = [](std::string const& part, int ch, char const* what) {
      std::string const head = "PDAF:CH" + std::to_string(ch) + " ";
      size_t n = 0;
      for (size_t at = 0; (at = part.find(head, at)) != std::string::npos; ++at) {
        size_t const end = part.find('\n', at);
        std::string const line = part.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find(what) != std::string::npos) ++n;
      }
      return n;
    };
    for (size_t k = 0; k < kPhases; ++k) {
      SCOPED_TRACE(phases[k].name);
      ASSERT_LE(from[k], to[k]);
      std::string const part = transcript.substr(from[k], to[k] - from[k]);
      for (int ch : {0, int{kSecond}}) {
        SCOPED_TRACE(ch);
        bool const measures = ch == 0 ? phases[k].first : phases[k].second;
        size_t const runs = count(part, ch, "LOCAL_B"), suspended = count(part, ch, "(SUSPENDED)");
        if (measures) {
          EXPECT_GT(runs, 0u);
          EXPECT_EQ(suspended, 0u);
        } else {
          EXPECT_EQ(runs, 0u);
          EXPECT_GT(suspended, 0u) << "its frames came and were not measured";
        }
      }
    }
  }
  void StreamBoth(size_t deliveries, std::function<void(size_t)> const& each) {
    host::camera::CameraOptions o = Discovering(0xC4, 0, 0x0405);
    o.discoverySensors.push_back({kSecond, kSecond == 1 ? 3u : 1u, 0x0405});
    ASSERT_TRUE(Boot(o)) << error;
    // The mode and the channels started.
    ASSERT_EQ(Command(Word(CISP_CMD_START, startWord), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged("IMX405:IsAttached ID: 0x0405 ch 0"));
    ASSERT_TRUE(Logged("IMX405:IsAttached ID: 0x0405 ch " + std::to_string(kSecond)));
    ASSERT_EQ(WriteProperty(1923, 0x12), kCIspCmdStatusDone);
    constexpr uint32_t kMetaSize = 0x5000;
    for (uint16_t ch : {uint16_t{0}, kSecond}) {
      ASSERT_EQ(Command(PoolOf(ch, 0, kMetaSize, 0), 156).Status(), kCIspCmdStatusDone);
      ASSERT_EQ(Command(PoolOf(ch, 1, 4096, 1024), 156).Status(), kCIspCmdStatusDone);
      for (uint32_t k = 0; k < 2; ++k) {
        uint32_t meta = 0, preview = 0;
        uint32_t const base = ch * 31u;  // a channel's host pools are numbered from 31 times the channel
        ASSERT_TRUE(host->Lend(base, 0x400 + 16 * ch + k, kMetaSize, &meta, &error)) << error;
        ASSERT_TRUE(host->Lend(base + 1, 0x410 + 16 * ch + k, 4096, &preview, &error)) << error;
      }
      std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, ch);
      Put<uint32_t>(&select, 12, 0);
      ASSERT_EQ(Command(select, 16).Status(), kCIspCmdStatusDone);
    }
    for (uint16_t ch : {uint16_t{0}, kSecond})
      ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, ch), 12).Status(), kCIspCmdStatusDone) << "channel " << ch;
    for (size_t d = 0; d < deliveries; ++d) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (auto const& b : back) ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      if (each) {
        ASSERT_NO_FATAL_FAILURE(each(d));
      }
    }
    for (uint16_t ch : {uint16_t{0}, kSecond}) {
      std::vector<uint8_t> r = Record(CISP_CMD_CH_STOP, 12, ch);
      ASSERT_TRUE(host->Command(&r, 12, &error, true)) << error;
      ASSERT_EQ(host::camera::Get<uint16_t>(r, 6), kCIspCmdStatusDone);
    }
    std::vector<uint8_t> stop = Word(CISP_CMD_STOP, 0);
    ASSERT_TRUE(host->Command(&stop, 12, &error, true)) << error;
  }
};

// The multi-camera behaviour (1924, the behaviour less one) decides which
// of the two channels measures, phase by phase while both stream: with no
// group master named in the frames, MASTER_ONLY suspends both; WIDE_ONLY
// lets channel 0 measure; TELE_ONLY (channel 1) and NONE suspend both;
// ANY, ALL and WIDE_MASTER let both measure. Each phase is judged after
// its first deliveries (a frame already on its way when the value
// changed).
TEST_F(PdafFilterHostTwo, TheMultiCameraBehaviourPicksWhichChannelsMeasure) {
  ExpectPhases(
      {
          {"MASTER_ONLY", 0, false, false}, {"WIDE_ONLY", 1, true, false}, {"TELE_ONLY", 2, false, false},
          {"NONE", 3, false, false},        {"ANY", 4, true, true},        {"ALL", 5, true, true},
          {"WIDE_MASTER", 6, true, true},
      },
      [&] { EXPECT_TRUE(Logged("PDAF.multiCamBehavior(WIDE_MASTER)")); });
}

// Board 196's pair, channels 0 and 1 (the filter's wide and tele), set up
// together (0x31) stream at once through the dual stream controller:
// WIDE_ONLY lets channel 0 measure, TELE_ONLY channel 1, ANY both.
TEST_F(PdafFilterHostTwo, BoardsPairStreamsTogetherAndTeleOnlyMeasuresChannelOne) {
  kSecond = 1;
  startWord = 0x31;
  ExpectPhases({{"WIDE_ONLY", 1, true, false}, {"TELE_ONLY", 2, false, true}, {"ANY", 4, true, true}}, [&] {
    std::lock_guard lock(mutex);
    EXPECT_EQ(transcript.find("ACTION FAILED"), std::string::npos);
  });
}

}  // namespace
