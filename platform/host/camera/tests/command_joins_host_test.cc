// Every channel command through the camera host driver on the main job's
// board 196 (channel 0's IMX343 with its AD5844 focus actuator, channel
// 1's OV9762 without one), as a host driver written from
// docs/camera-host-driver.md sends them: each id of the page's table of
// shortest records, in a record of that length, on channel 0 while it
// streams. Each is answered within a bounded time of the image's clock (the
// host's clock: no wall clock); the commands whose calls reach nothing are
// the ones the page lists as unserved, no others, and each of them fails.
// Then the joins one by one: the focus commands on the AD5844, the
// sensor's link frequencies, the classic face detection refused on a rear
// channel, and group words that name no channel there is.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

constexpr char kDocument[] = NB_DOCS_DIR "/camera-host-driver.md";
constexpr uint32_t kMetaSize = 20480;
// The longest a command may take on the image's clock before its answer:
// far more than any command takes, far less than the host's wait.
constexpr uint64_t kAnswerBoundUs = 2'000'000;

struct Row {
  uint16_t id;
  std::string name;
  uint32_t shortest;
  std::string where;
};

// The lines of the page between two markers.
std::vector<std::string> TableLines(std::string const& begin, std::string const& end) {
  std::ifstream in(kDocument);
  std::stringstream whole;
  whole << in.rdbuf();
  std::string const doc = whole.str();
  size_t const from = doc.find(begin), to = doc.find(end);
  std::vector<std::string> out;
  if (from == std::string::npos || to == std::string::npos) return out;
  std::istringstream lines(doc.substr(from, to - from));
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// The rows of the page's table of shortest records (`| 0x.... | NAME | N |
// where |`).
std::vector<Row> RecordRows() {
  std::vector<Row> rows;
  for (std::string const& line : TableLines("<!-- command-records: begin -->", "<!-- command-records: end -->")) {
    unsigned id = 0, shortest = 0;
    char name[96] = {}, where[96] = {};
    if (std::sscanf(line.c_str(), "| 0x%x | %95s | %u | %95[^|]|", &id, name, &shortest, where) != 4) continue;
    std::string w = where;
    while (!w.empty() && w.back() == ' ') w.pop_back();
    rows.push_back({static_cast<uint16_t>(id), name, shortest, w});
  }
  return rows;
}

// The ids of the page's list of commands that reach nothing (`| 0x.... |
// NAME | why |`), each with the name the id table gives it.
std::set<uint16_t> UnservedIds() {
  std::set<uint16_t> ids;
  for (std::string const& line : TableLines("<!-- unserved-by-design: begin -->", "<!-- unserved-by-design: end -->")) {
    unsigned id = 0;
    char name[96] = {};
    if (std::sscanf(line.c_str(), "| 0x%x | %95s |", &id, name) != 2) continue;
    char const* known = GetString_eCIspCmdID(id);
    EXPECT_TRUE(known && std::string(known) == name) << line;
    ids.insert(static_cast<uint16_t>(id));
  }
  return ids;
}

class CommandSweep : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.hostClock = true;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
  }
  // Channel 0 streaming its configuration 8 into three metadata buffers.
  void StreamChannelZero() {
    ASSERT_EQ(Command(host::camera::testing::PoolConfig(0, kMetaSize, 0), 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t meta = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &meta, &error)) << error;
    }
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(0))
      ASSERT_EQ(Status(r), kCIspCmdStatusDone);
    ASSERT_EQ(Status(Record(CISP_CMD_CH_START)), kCIspCmdStatusDone);
  }
  // The "TAG: Op" of each call that reached nothing after `from`.
  std::vector<std::string> Unserved(size_t from) {
    std::lock_guard lock(mutex);
    std::vector<std::string> calls;
    static std::string const kMark = ": nothing serves it";
    for (size_t at = transcript.find(kMark, from); at != std::string::npos; at = transcript.find(kMark, at + 1)) {
      size_t const start = transcript.rfind('\n', at);
      calls.push_back(transcript.substr(start == std::string::npos ? 0 : start + 1,
                                        at - (start == std::string::npos ? 0 : start + 1)));
    }
    return calls;
  }
  size_t TranscriptSize() {
    std::lock_guard lock(mutex);
    return transcript.size();
  }
};

TEST_F(CommandSweep, EveryChannelCommandIsAnsweredInBoundedTimeAndReachesItsPart) {
  ASSERT_NO_FATAL_FAILURE(StreamChannelZero());
  std::vector<Row> const rows = RecordRows();
  ASSERT_GT(rows.size(), 400u) << kDocument;
  std::map<uint16_t, std::vector<std::string>> reachedNothing;
  std::map<uint16_t, uint16_t> statuses;
  size_t sent = 0;
  for (Row const& row : rows) {
    if (row.where.rfind("controller (global)", 0) == 0) continue;
    // The channel's life cycle stays the host's: it is swept elsewhere.
    if (row.id >= CISP_CMD_CH_START && row.id <= CISP_CMD_CH_STANDBY) continue;
    std::vector<uint8_t> const r = Record(row.id, row.shortest < 12 ? 12 : row.shortest, 0);
    size_t const from = TranscriptSize();
    uint64_t const before = host->NowUs();
    CommandReply const reply = Command(r, static_cast<uint32_t>(r.size()));
    uint64_t const took = host->NowUs() - before;
    statuses[row.id] = reply.Status();
    ASSERT_EQ(reply.record.size(), r.size()) << row.name << " not answered";
    EXPECT_LE(took, kAnswerBoundUs) << row.name;
    ++sent;
    std::vector<std::string> const calls = Unserved(from);
    if (!calls.empty()) reachedNothing[row.id] = calls;
  }
  EXPECT_GT(sent, 400u);
  std::set<uint16_t> const listed = UnservedIds();
  ASSERT_FALSE(listed.empty()) << "the page lists no unserved commands";
  for (auto const& [id, calls] : reachedNothing) {
    std::string all;
    for (std::string const& c : calls) all += " [" + c + "]";
    EXPECT_TRUE(listed.count(id)) << GetString_eCIspCmdID(id) << " reached nothing:" << all;
    EXPECT_EQ(statuses[id], kCIspCmdStatusFailed) << GetString_eCIspCmdID(id) << " reached nothing but says so not";
  }
  for (uint16_t id : listed) EXPECT_TRUE(reachedNothing.count(id)) << GetString_eCIspCmdID(id) << " is served now";
  EXPECT_EQ(host->Outstanding(), 0u);
  // Every call that reached nothing (the channel components' among them)
  // is counted: the camera's stop gives as many as were logged.
  size_t const logged = Unserved(0).size();
  ASSERT_EQ(Status(Record(CISP_CMD_STOP, 12)), kCIspCmdStatusDone);
  EXPECT_NE(At("ISP: stopped, " + std::to_string(logged) + " calls reached nothing"), std::string::npos)
      << logged << " logged";
}

// The focus commands reach channel 0's AD5844 through its capture: the
// limits set are the limits read back, the native range is the device's;
// channel 1 (no focus actuator) refuses them doing nothing.
TEST_F(CommandSweep, FocusCommandsReachTheChannelsActuator) {
  ASSERT_NO_FATAL_FAILURE(StreamChannelZero());
  std::vector<uint8_t> limits = Record(CISP_CMD_CH_FOCUS_LIMITS_SET, 16);
  Put<uint16_t>(&limits, 12, 100);
  Put<uint16_t>(&limits, 14, 900);
  EXPECT_EQ(Status(limits), kCIspCmdStatusDone);
  CommandReply got = Command(Record(CISP_CMD_CH_FOCUS_LIMITS_GET, 16), 16);
  EXPECT_EQ(got.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint16_t>(got.record, 12), 100u);
  EXPECT_EQ(Get<uint16_t>(got.record, 14), 900u);
  got = Command(Record(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 18), 18);
  EXPECT_EQ(got.Status(), kCIspCmdStatusDone);
  EXPECT_LT(Get<uint16_t>(got.record, 12), Get<uint16_t>(got.record, 14)) << "the device's native range";
  std::vector<uint8_t> enable = Record(CISP_CMD_CH_FOCUS_ENABLE, 20);
  Put<uint16_t>(&enable, 12, 1);
  got = Command(enable, 20);
  EXPECT_EQ(got.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(got.record, 16), 0u) << "the device takes the enable";
  // Short records are refused before the device.
  EXPECT_EQ(Status(Record(CISP_CMD_CH_FOCUS_LIMITS_SET, 15)), kCIspCmdStatusFailed);
  EXPECT_EQ(Status(Record(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 17)), kCIspCmdStatusFailed);
  EXPECT_EQ(At("nothing serves it"), std::string::npos);
  // Channel 1's OV9762 has no focus actuator: the gated focus commands
  // fail there.
  EXPECT_EQ(Status(Record(CISP_CMD_CH_AF_EARLYOUT_GET, 16, 1)), kCIspCmdStatusFailed);
}

// The dual-stream commands that reach the frame history, the algorithm
// control, the capture, the vision resizer and the statistics filter:
// each answers done on the streaming channel 0; records too short are
// refused before anything, a colour space past 1 does nothing; none
// reaches nothing.
TEST_F(CommandSweep, DualStreamCommandsReachTheirComponents) {
  ASSERT_NO_FATAL_FAILURE(StreamChannelZero());
  size_t const from = TranscriptSize();
  auto with32 = [](uint16_t id, uint32_t length, uint32_t at, uint32_t value) {
    std::vector<uint8_t> r = Record(id, length);
    Put<uint32_t>(&r, at, value);
    return r;
  };
  std::vector<uint8_t> resize = Record(CISP_CMD_CH_VISION_RAWRESIZE_OUTPUT_SET, 20);
  Put<uint16_t>(&resize, 12, 320);
  Put<uint16_t>(&resize, 14, 240);
  std::vector<uint8_t> sumMode = Record(CISP_CMD_VELMOR_CH_AFHORZFILT_SUMMODE_SET, 18);
  Put<uint16_t>(&sumMode, 12, 1);
  std::vector<uint8_t> wb = with32(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 22, 12, 0);
  Put<uint16_t>(&wb, 16, 256);
  Put<uint16_t>(&wb, 18, 256);
  Put<uint16_t>(&wb, 20, 256);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"slave camera processing, mode 1", with32(CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG, 16, 12, 1), kCIspCmdStatusDone},
      {"capture mode 2", with32(CISP_CMD_CH_CAPTURE_CONFIG, 18, 12, 2), kCIspCmdStatusDone},
      {"manual control of the colour matrix on", with32(CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, 12, 1), kCIspCmdStatusDone},
      {"manual white-balance gains", wb, kCIspCmdStatusDone},
      {"manual white-balance gains cut short", with32(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 20, 12, 0), kCIspCmdStatusFailed},
      {"the secondary scaler cascaded", with32(CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 16, 12, 1), kCIspCmdStatusDone},
      {"the secondary scaler back", with32(CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 16, 12, 0), kCIspCmdStatusDone},
      {"video HDR off", Record(CISP_CMD_CH_VHDR_ENABLE, 13), kCIspCmdStatusDone},
      {"local tone mapping held", Record(CISP_CMD_CH_LTM_UPDATE_SUSPEND, 12), kCIspCmdStatusDone},
      {"local tone mapping let go", Record(CISP_CMD_CH_LTM_UPDATE_RESUME, 12), kCIspCmdStatusDone},
      {"the raw resizer's output", resize, kCIspCmdStatusDone},
      {"horizontal focus filter coefficients", Record(CISP_CMD_VELMOR_CH_AFHORZFILT_COEFF_SET, 44), kCIspCmdStatusDone},
      {"horizontal focus filter switches", Record(CISP_CMD_VELMOR_CH_AFHORZFILT_ENABLE_SET, 16), kCIspCmdStatusDone},
      {"horizontal focus filter sum mode", sumMode, kCIspCmdStatusDone},
      {"horizontal focus filter thresholds", Record(CISP_CMD_VELMOR_CH_AFHORZFILT_THD_SET, 20), kCIspCmdStatusDone},
      {"a 2D filter of colour space 2", with32(CISP_CMD_VELMOR_CH_AFFILTER_COEFF_SET, 36, 12, 2), kCIspCmdStatusDone},
      {"horizontal coefficients cut short", Record(CISP_CMD_VELMOR_CH_AFHORZFILT_COEFF_SET, 43), kCIspCmdStatusFailed},
      {"2D coefficients cut short", Record(CISP_CMD_VELMOR_CH_AFFILTER_COEFF_SET, 35), kCIspCmdStatusFailed},
      {"thresholds cut short", Record(CISP_CMD_VELMOR_CH_AFHORZFILT_THD_SET, 19), kCIspCmdStatusFailed},
  };
  for (Case const& c : cases) EXPECT_EQ(Status(c.record), c.status) << c.what;
  // The 2D filter 1 of colour space 1 set and read back. The streaming
  // filter applies a set at the next frame's programming and a get reads
  // the filter as the hardware holds it: the earlier coefficients until
  // then (or the new ones when a frame's programming came between the
  // two), the new ones once frames have run.
  auto coefficients = [&](uint16_t id, uint32_t filter, int seed) {
    std::vector<uint8_t> r = with32(id, 36, 12, 1);
    Put<uint16_t>(&r, 16, static_cast<uint16_t>(filter));
    for (uint32_t k = 0; k < 9; ++k) Put<int16_t>(&r, 18 + 2 * k, static_cast<int16_t>(seed + 7 * static_cast<int>(k)));
    return r;
  };
  auto read = [&](uint32_t filter, uint16_t* status) {
    CommandReply const r = Command(coefficients(CISP_CMD_VELMOR_CH_AFFILTER_COEFF_GET, filter, 0), 36);
    *status = r.Status();
    std::vector<int16_t> k;
    for (uint32_t i = 0; i < 9 && r.record.size() >= 36; ++i) k.push_back(Get<int16_t>(r.record, 18 + 2 * i));
    return k;
  };
  auto expected = [](int seed) {
    std::vector<int16_t> k;
    for (int i = 0; i < 9; ++i) k.push_back(static_cast<int16_t>(seed + 7 * i));
    return k;
  };
  auto framesRun = [&] {
    uint64_t const t = host->NowUs();
    ASSERT_TRUE(host->WaitFor([&] { return host->NowUs() > t + 200'000; }));
  };
  uint16_t status = 0;
  std::vector<int16_t> const before = read(1, &status);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  std::vector<int16_t> earlier = before;
  for (int seed : {-20, 300}) {
    EXPECT_EQ(Status(coefficients(CISP_CMD_VELMOR_CH_AFFILTER_COEFF_SET, 1, seed)), kCIspCmdStatusDone);
    std::vector<int16_t> const atOnce = read(1, &status);
    EXPECT_EQ(status, kCIspCmdStatusDone);
    EXPECT_TRUE(atOnce == earlier || atOnce == expected(seed)) << "a set of seed " << seed << " read at once";
    ASSERT_NO_FATAL_FAILURE(framesRun());
    EXPECT_EQ(read(1, &status), expected(seed)) << "the set of seed " << seed << " once frames have run";
    EXPECT_EQ(status, kCIspCmdStatusDone);
    earlier = expected(seed);
  }
  // Filter 0 of the same colour space stays as it was.
  EXPECT_NE(read(0, &status), expected(300));
  // Malformed reads and sets: refused, the coefficients kept.
  std::vector<uint8_t> shortGet = coefficients(CISP_CMD_VELMOR_CH_AFFILTER_COEFF_GET, 1, 0);
  shortGet.resize(35);
  EXPECT_EQ(Command(shortGet, 35).Status(), kCIspCmdStatusFailed) << "a get cut short";
  (void)read(2, &status);
  EXPECT_EQ(status, kCIspCmdStatusFailed) << "a get of filter 2";
  EXPECT_EQ(Status(coefficients(CISP_CMD_VELMOR_CH_AFFILTER_COEFF_SET, 2, 9)), kCIspCmdStatusFailed)
      << "a set of filter 2";
  ASSERT_NO_FATAL_FAILURE(framesRun());
  EXPECT_EQ(read(1, &status), expected(300)) << "after the malformed records";
  EXPECT_TRUE(Unserved(from).empty()) << Unserved(from).front();
}

// The sensor's link frequencies reach the IMX343's driver: the counts and
// the current selections answer done, an entry by index too.
TEST_F(CommandSweep, SensorFrequencyQueriesReachTheChannelsSensor) {
  ASSERT_NO_FATAL_FAILURE(StreamChannelZero());
  for (uint16_t id : {CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET,
                      CISP_CMD_CH_CAMERA_PIX_FREQ_CURRENT_GET, CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_TOTAL_GET,
                      CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_TOTAL_GET})
    EXPECT_EQ(Command(Record(id, 16), 16).Status(), kCIspCmdStatusDone) << std::hex << id;
  CommandReply const total = Command(Record(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, 16), 16);
  EXPECT_GE(Get<uint32_t>(total.record, 12), 1u) << "the IMX343 has its link frequencies";
  std::vector<uint8_t> entry = Record(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 20);
  CommandReply const first = Command(entry, 20);
  EXPECT_EQ(first.Status(), kCIspCmdStatusDone);
  EXPECT_GT(Get<uint32_t>(first.record, 16), 0u) << "entry 0's rate";
  EXPECT_EQ(Status(Record(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 19)), kCIspCmdStatusFailed);
  EXPECT_EQ(At("nothing serves it"), std::string::npos);
}

// The classic face detection on the rear channel 0: the enable (mask 0,
// both detectors; mask 1) and the start fail and say where faces come
// from; the second detector alone is taken; the configuration says
// nothing runs.
TEST_F(CommandSweep, ClassicFaceDetectionFailsOnARearChannel) {
  ASSERT_NO_FATAL_FAILURE(StreamChannelZero());
  std::vector<uint8_t> classic = Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13);
  classic[12] = 1;
  std::vector<uint8_t> second = classic;
  second[12] = 2;
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"enable, both detectors", Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13), kCIspCmdStatusFailed},
      {"enable, the classic detector", classic, kCIspCmdStatusFailed},
      {"start", Record(CISP_CMD_CH_FACE_DETECTION_START, 12), kCIspCmdStatusFailed},
      {"offline start", Record(CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12), kCIspCmdStatusFailed},
      {"enable, the second detector alone", second, kCIspCmdStatusDone},
  };
  for (Case const& c : cases) EXPECT_EQ(Status(c.record), c.status) << c.what;
  EXPECT_TRUE(Logged("FDEnable: no face filter for this channel; use the AI camera (0x1420)"));
  EXPECT_TRUE(Logged("FDStart: no face filter for this channel; use the AI camera (0x1420)"));
}

// Group words that name no channel there is run nowhere and fail, with
// the expansion's line; one that names a channel past the last beside
// channel 0 runs on channel 0.
TEST_F(CommandSweep, AGroupWordNamingNoChannelThereIsFails) {
  struct Case {
    char const* what;
    uint16_t channel, group, status;
  } const cases[] = {
      {"members 4-6 only", 0, 0x8070, kCIspCmdStatusFailed},
      {"the group of channel 5", 5, 0x8000, kCIspCmdStatusFailed},
      {"members 0 and 4", 0, 0x8011, kCIspCmdStatusDone},
  };
  for (Case const& c : cases)
    EXPECT_EQ(Status(Record(CISP_CMD_CH_AE_START, 12, c.channel, c.group)), c.status) << c.what;
  EXPECT_TRUE(Logged("MultiChannelCommandCheck chTot=0! id = 0x200"));
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Board 196's configurations as the image gives them, and what each
// channel's CISP_CMD_CH_START asks on "SHAREDMALLOC" in each (the image
// booted again for each, so that nothing of an earlier start is held): the
// table docs/camera-host-driver.md holds between its markers (written
// there with NB_UPDATE_DOCS=1, scripts/gen-camera-command-table.sh).
class BoardConfigurations : public CommandSweep {
 protected:
  void SetUp() override {}
  // The page's text between `name`'s markers made `table` (with
  // NB_UPDATE_DOCS=1), else checked to be it.
  void PageTable(std::string const& name, std::string const& table) {
    std::ifstream in(kDocument);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string doc = whole.str();
    std::string const begin = "<!-- " + name + ": begin -->\n", end = "<!-- " + name + ": end -->";
    size_t const at = doc.find(begin), to = doc.find(end);
    ASSERT_NE(at, std::string::npos) << name;
    ASSERT_NE(to, std::string::npos) << name;
    size_t const from = at + begin.size();
    if (char const* update = std::getenv("NB_UPDATE_DOCS"); update && std::string(update) == "1") {
      doc.replace(from, to - from, table);
      std::ofstream(kDocument) << doc;
      return;
    }
    EXPECT_EQ(doc.substr(from, to - from), table) << "run scripts/gen-camera-command-table.sh";
  }
  // What one configuration of `channel` gives and what its start asks.
  struct Config {
    bool exists = false;
    uint32_t raw = 0, output = 0, rates = 0;
    uint64_t asked = 0;
    unsigned requests = 0;
    uint16_t started = 0;
  };
  // `model` in place of channel 0's IMX343 when not 0.
  Config Measure(uint16_t channel, uint32_t index, uint16_t model = 0) {
    Config got;
    {
      std::lock_guard lock(mutex);
      transcript.clear();
    }
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    if (model) o.discoverySensors[0].model = model;
    o.hostClock = true;
    EXPECT_TRUE(Boot(o)) << error;
    if (HasFailure()) return got;
    EXPECT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    EXPECT_TRUE(ChannelsSetUp(2));
    if (HasFailure()) return got;
    std::vector<uint8_t> ask = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, channel);
    Put<uint32_t>(&ask, 12, index);
    CommandReply const config = Command(ask, 172);
    if (config.Status() != kCIspCmdStatusDone || config.record.size() < 32) return got;
    got.exists = true;
    got.raw = Get<uint32_t>(config.record, 16);
    got.output = Get<uint32_t>(config.record, 20);
    got.rates = Get<uint32_t>(config.record, 28);
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, channel);
    Put<uint32_t>(&select, 12, index);
    EXPECT_EQ(Status(select), kCIspCmdStatusDone);
    size_t const from = TranscriptSize();
    got.started = Status(Record(CISP_CMD_CH_START, 12, channel));
    {
      std::lock_guard lock(mutex);
      static std::string const kAsk = "[host] SHAREDMALLOC ";
      for (size_t at = transcript.find(kAsk, from); at != std::string::npos; at = transcript.find(kAsk, at + 1)) {
        unsigned long long size = 0;
        if (std::sscanf(transcript.c_str() + at + kAsk.size(), "0x%llx bytes", &size) != 1) continue;
        got.asked += size;
        ++got.requests;
      }
    }
    EXPECT_EQ(Status(Record(CISP_CMD_CH_STOP, 12, channel)), kCIspCmdStatusDone);
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    return got;
  }
};

TEST_F(BoardConfigurations, TheHostPageGivesEachConfigurationAndWhatItsStartAsks) {
  // The main job's two chips, then the other chips whose models stream
  // in place of channel 0's IMX343 (channel 1 keeping its OV9762).
  struct Chip {
    uint16_t channel;
    char const* name;
    uint16_t model;
  } const chips[] = {{0, "IMX343", 0}, {1, "OV9762", 0}, {0, "IMX405", 0x0405}, {0, "IMX505", 0x0505}};
  std::string table =
      "| channel | sensor | configuration | raw (w x h) | sensor output (w x h) | frames a second (max, min) | "
      "CH_START asks | requests |\n|---|---|---|---|---|---|---|---|\n";
  for (Chip const& chip : chips)
    for (uint32_t k = 0; k < 32; ++k) {
      Config const c = Measure(chip.channel, k, chip.model);
      ASSERT_FALSE(HasFailure());
      if (!c.exists) break;
      char asked[64];
      if (c.started == kCIspCmdStatusDone)
        std::snprintf(asked, sizeof asked, "%.2f MiB", static_cast<double>(c.asked) / (1024.0 * 1024.0));
      else
        std::snprintf(asked, sizeof asked, "the start fails (status %u)", c.started);
      char row[240];
      std::snprintf(row, sizeof row, "| %u | %s | %u | %u x %u | %u x %u | %.2f, %.2f | %s | %u |\n", chip.channel,
                    chip.name, k, c.raw & 0xFFFF, c.raw >> 16, c.output & 0xFFFF, c.output >> 16,
                    (c.rates & 0xFFFF) / 256.0, (c.rates >> 16) / 256.0, asked, c.requests);
      table += row;
    }
  PageTable("board-196-configurations", table);
}

// Every sensor a board's channel probes, as the image describes its
// configurations from the sensor driver's own mode table: a model of its
// chip left to the discovery of the first board channel that probes it,
// each configuration read with CISP_CMD_CH_CAMERA_CONFIG_GET until the
// first the sensor does not have. A sensor whose chip no model of the
// platform answers for is named so.
TEST_F(BoardConfigurations, TheHostPageGivesEverySensorsConfigurations) {
  struct Chip {
    char const* name;
    uint16_t model;  // 0: no model of the platform
    uint32_t board, channel, bus;
  } const chips[] = {
      {"IMX229", 0x0229, 196, 0, 0}, {"IMX257", 0x0257, 196, 0, 0}, {"IMX303", 0x0303, 160, 3, 2},
      {"IMX313", 0x0313, 160, 3, 2}, {"IMX314", 0x0314, 160, 2, 2}, {"IMX343", 0x0343, 196, 0, 0},
      {"IMX353", 0x0353, 196, 0, 0}, {"IMX353T", 0, 196, 0, 0},      {"IMX354", 0x0354, 196, 0, 0},
      {"IMX356", 0x0356, 196, 0, 0}, {"IMX403", 0x0403, 196, 0, 0}, {"IMX405", 0x0405, 196, 0, 0},
      {"IMX414", 0x0414, 196, 0, 0}, {"IMX505", 0x0505, 196, 0, 0}, {"IMX514", 0x0514, 196, 0, 0},
      {"IMX590", 0x0590, 80, 5, 5},  {"OV7736", 0x7736, 196, 0, 0}, {"OV7739", 0x7739, 196, 0, 0},
      {"OV9762", 0x9762, 196, 0, 0}, {"VD56G0", 0x0D56, 196, 0, 0},
  };
  std::string table =
      "| sensor | found on (board, channel, bus) | configuration | raw (w x h) | sensor output (w x h) | "
      "frames a second (max, min) |\n|---|---|---|---|---|---|\n";
  for (Chip const& chip : chips) {
    char where[64];
    std::snprintf(where, sizeof where, "%u, %u, %u", chip.board, chip.channel, chip.bus);
    bool found = false;
    if (chip.model) {
      {
        std::lock_guard lock(mutex);
        transcript.clear();
      }
      host::camera::CameraOptions o = host::camera::testing::MainJobBoard(ISPHOST_FIXTURES);
      o.boardId = chip.board;
      o.hostClock = true;
      o.discoverySensors.push_back({chip.channel, chip.bus, chip.model});
      ASSERT_TRUE(Boot(o)) << error;
      uint16_t const channel = static_cast<uint16_t>(chip.channel);
      ASSERT_EQ(Command(Word(CISP_CMD_START, 1u | 0x10u << chip.channel), 12).Status(), kCIspCmdStatusDone);
      CommandReply const hw = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, channel), 20);
      found = hw.Status() == kCIspCmdStatusDone && hw.record.size() >= 20 && Get<uint32_t>(hw.record, 16) == chip.model;
      uint32_t k = 0;
      for (; found && k < 64; ++k) {
        std::vector<uint8_t> ask = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, channel);
        Put<uint32_t>(&ask, 12, k);
        CommandReply const c = Command(ask, 172);
        if (c.Status() != kCIspCmdStatusDone) break;
        uint32_t const raw = Get<uint32_t>(c.record, 16), output = Get<uint32_t>(c.record, 20),
                       rates = Get<uint32_t>(c.record, 28);
        char row[240];
        std::snprintf(row, sizeof row, "| %s | %s | %u | %u x %u | %u x %u | %.2f, %.2f |\n", chip.name, where, k,
                      raw & 0xFFFF, raw >> 16, output & 0xFFFF, output >> 16, (rates & 0xFFFF) / 256.0,
                      (rates >> 16) / 256.0);
        table += row;
      }
      // The configuration past the last is refused, not a copy of one.
      EXPECT_TRUE(!found || (k > 0 && k < 64)) << chip.name << ": " << k << " configurations";
      EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone) << chip.name;
    }
    if (!found) table += std::string("| ") + chip.name + " | " + where +
                         " | - | no model of the platform's chips is found as it | - | - |\n";
  }
  PageTable("sensor-configurations", table);
}

// Started without a link, the image prints its whole command line: the
// link's words and its own.
TEST(TovraispUsage, TheImagesUsageLineNamesItsWords) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(NB_IMAGE_DIR "/tovraisp 2>&1", "r"), pclose);
  ASSERT_TRUE(out);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out.get())) text += buffer;
  int const status = pclose(out.release());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  for (char const* word : {"--link-fd=N", "--host-clock", "--peer-memory-fd=N", "--discovery-sensor=CHANNEL,BUS,MODEL",
                           "--discovery-memory=", "--projector=", "--led-flash=", "--focus-scene=", "--focus-plant=",
                           "--phase-scene=", "--phase-tilt=", "--light-scene=", "--face-scene=", "--depth-scene=",
                           "--pattern=", "--stage-detection", "--free-running-sensors", "--channel-controller=newest"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
}

}  // namespace
