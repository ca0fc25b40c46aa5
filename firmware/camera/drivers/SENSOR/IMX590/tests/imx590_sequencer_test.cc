// The capture's time-of-flight sequencer driving the IMX590 on its sensor
// model: the host's frame configurations (little-endian records) become
// the sensor's bank loads, checked by the model (CRC and spot pattern) and
// taken into its banks; the transmitter-bank sequence reaches 0x01CC; as
// the frames are read out the next frame of a bank is programmed with only
// the words that differ from the bank's last load; a frame whose spots the
// driver refuses never reaches the sensor. In the DNL self-test the
// frames read out carry the driver's DNL frame configurations (first word
// 0xCC00 + k) in their metadata.
#include <cstring>
#include <vector>

#include "camera/ic_tof.h"
#include "camera/strobe_driver.h"
#include "imx590_rig.h"

namespace {

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// What the sequencer asks of the capture: a streaming later-silicon sensor
// in external sync.
class Host : public CICTofHost {
 public:
  char const* Name() const override { return "IC3"; }
  bool Streaming() override { return true; }
  uint8_t Revision() override { return 1; }
  uint32_t MultiSyncMode() override { return syncMode; }
  void MultiSyncModeSet(uint32_t m) override { syncMode = m; }
  uint32_t syncMode = 3;
};

// A host frame: one modulation entry, enough blanking, the spot pattern
// the driver accepts (columns 10 + 15 x (c / 2) + 7 x (c mod 2), rows
// 6 + 10 x r) and a per-spot value that tells the frames apart.
sCIspTofFrameConfig Frame(uint16_t v, uint8_t spotValue) {
  sCIspTofFrameConfig c{};
  Put16(c.b + ICTofAt::kV, v);
  Put32(c.b + ICTofAt::kTE, 1000000);
  Put32(c.b + ICTofAt::kTP, 900000);
  c.b[ICTofAt::kGlobal + 2] = 48;
  Put16(c.b + ICTofAt::kGlobal + 3, 1);
  Put16(c.b + ICTofAt::kLaser, 100);
  for (unsigned k = 0; k < ICTofAt::kSpots; ++k) {
    c.b[ICTofAt::kSpx + k] = static_cast<uint8_t>(10 + 15 * (k % 12 / 2) + 7 * (k % 2));
    c.b[ICTofAt::kSpy + k] = static_cast<uint8_t>(6 + 10 * (k / 12));
  }
  c.b[ICTofAt::kPair] = 20;
  c.b[ICTofAt::kPair + 1] = 30;
  c.b[ICTofAt::kTables] = spotValue;
  return c;
}

class Imx590Sequencer : public camera::testing::Imx590Rig {};

// The time-of-flight illuminator (LED type 12), doing nothing.
class Illuminator : public CStrobeDriver {
 public:
  Illuminator() : CStrobeDriver("Illuminator", nullptr, nullptr, nullptr, 0x60) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* a, uint32_t* b) override { *a = *b = 0; }
  uint32_t GetLEDType() const override { return 12; }
};

// The capture's host of the sequencer passes the sensor's special
// functions on to the driver; a DNL frame is copied where it is asked for.
class DriverHost : public Host {
 public:
  explicit DriverHost(CImageSensorIMX590* c) : chip(c) {}
  uint32_t SensorSpecial(uint32_t fn, uint32_t value, void* data) override {
    if (fn == 5) {
      auto const* frame = reinterpret_cast<uint8_t const*>(chip->SpecialFn(5, value, 0, 0));
      if (frame && data) std::memcpy(data, frame, CImageSensorIMX590::kDnlFrameBytes);
      return frame ? 0 : 1;
    }
    return static_cast<uint32_t>(chip->SpecialFn(fn, value, 0, 0));
  }
  CImageSensorIMX590* chip;
};

TEST_F(Imx590Sequencer, HostFramesReachTheSensorModelAsCheckedBankLoads) {
  With([&](CImageSensorIMX590& chip) {
    Host host;
    auto* tof = new CICTof(&host, &chip, nullptr);
    ASSERT_EQ(tof->Init(), 0);
    sCIspTofBankCommandParams command[2] = {{0, 0, 1, 0, 0}, {1, 1, 1, 0, 0}};
    uint8_t const banks[4] = {0, 1, 0, 1};
    for (uint32_t id = 1; id <= 4; ++id) {
      sCIspTofFrameConfig const f = Frame(static_cast<uint16_t>(id), static_cast<uint8_t>(id));
      ASSERT_EQ(tof->TofFrameSeqAddFrame(&command[banks[id - 1]], &f, id, false), 0u) << id;
    }
    sCIspTofFrameSequences seqs{};
    seqs.count = 1;
    seqs.tbc = 2;
    seqs.seq[0] = {1, 4, 1};
    Clear();
    ASSERT_EQ(tof->CreateSequence(&seqs), 0u);
    // The first frame of each bank, loaded with its CRC and taken.
    EXPECT_EQ(sensor.LoadsTaken(), 2u);
    EXPECT_EQ(sensor.LoadsRefused(), 0u);
    EXPECT_TRUE(CImageSensorIMX590::BankLoadedGet(0));
    EXPECT_TRUE(CImageSensorIMX590::BankLoadedGet(1));
    auto const bank0 = sensor.Bank(0), bank1 = sensor.Bank(1);
    EXPECT_EQ(bank0[0] << 8 | bank0[1], 1);  // the frame id, most significant first
    EXPECT_EQ(bank1[0] << 8 | bank1[1], 2);
    EXPECT_EQ(bank0[2 + 11], 10 + 15 * 5 + 7);  // spot 11's column
    EXPECT_EQ(bank1[146 + 143], 6 + 10 * 11);   // spot 143's row
    // The transmitter banks of the next two frames.
    EXPECT_EQ(Reg(0x01CC), 0);
    EXPECT_EQ(Reg(0x01CD), 1);
    EXPECT_EQ(Reg(0x01D0), 2);

    std::vector<uint8_t> frame(ICTofAt::kFrameBufferMin, 0), meta(ICTofAt::kMetaSize, 0);
    auto done = [&](uint16_t id) {
      frame[4] = static_cast<uint8_t>(id >> 8);
      frame[5] = static_cast<uint8_t>(id);
      tof->OnFrameDone(frame.data(), frame.size(), meta.data(), meta.size());
    };
    done(0);
    // Read out frame by frame: a bank whose frame comes up again unchanged
    // gets the begin and commit only; frame 3 goes to bank 0 writing only
    // the words in which it differs from frame 1 (its id and the per-spot
    // value).
    std::vector<std::pair<uint32_t, uint32_t>> messages;
    for (int k = 0; k < 6 && sensor.Bank(0)[1] != 3; ++k) {
      Clear();
      done(static_cast<uint16_t>(tof->Previous() ? tof->Previous()->id : 0));
      messages = sensor.BankMessages();
    }
    ASSERT_EQ(sensor.Bank(0)[1], 3);
    EXPECT_EQ(sensor.LoadsRefused(), 0u);
    ASSERT_FALSE(messages.empty());
    EXPECT_LE(messages.size(), 3u);
    for (auto const& m : messages) EXPECT_LE(m.second, 8u);
    EXPECT_EQ(messages.front().first, 0x0300u);

    // A frame whose spot leaves its range: the driver refuses it before the
    // sensor sees it; bank 1 keeps frame 2.
    bool written = true;
    sCIspTofBankConfig image;
    std::memcpy(&image, sensor.Bank(1).data(), sizeof image);
    image.spCfg.spy[13] = 9;
    Clear();
    EXPECT_EQ(chip.TofBankConfigSet(&command[1], &written, &image), 1u);
    EXPECT_TRUE(sensor.Commands().empty());
    EXPECT_EQ(sensor.Bank(1)[1], 2);
    delete tof;
  });
}

TEST_F(Imx590Sequencer, DnlFramesInTheFrameMetadata) {
  With([&](CImageSensorIMX590& chip) {
    ASSERT_EQ(chip.ConfigSet(8), 0u);  // the self-test's first phase: frames built
    chip.SpecialFn(9, 1, 0, 0);        // stepped by the capture
    DriverHost host(&chip);
    Illuminator laser;
    auto* tof = new CICTof(&host, &chip, &laser);
    ASSERT_EQ(tof->Init(), 0);
    sCIspTofBankCommandParams command{0, 0, 0, 0, 0};
    sCIspTofFrameConfig const f = Frame(1, 1);
    ASSERT_EQ(tof->TofFrameSeqAddFrame(&command, &f, 1, false), 0u);
    sCIspTofFrameSequences seqs{};
    seqs.count = 1;
    seqs.tbc = 1;
    seqs.seq[0] = {1, 1, 1};
    ASSERT_EQ(tof->CreateSequence(&seqs), 0u);
    std::vector<uint8_t> frame(ICTofAt::kFrameBufferMin, 0), meta(ICTofAt::kMetaSize, 0);
    tof->OnFrameDone(frame.data(), frame.size(), meta.data(), meta.size());  // the first frame
    // The capture moves to the next phase every 100 frames; each phase's
    // frames carry its frame configuration.
    bool seen[4] = {};
    for (uint32_t n = 1; n <= 400; ++n) {
      uint16_t const id = static_cast<uint16_t>(0xCC00 | ((n - 1) / 100));
      frame[4] = static_cast<uint8_t>(id >> 8);
      frame[5] = static_cast<uint8_t>(id);
      std::fill(meta.begin(), meta.end(), 0);
      tof->OnFrameDone(frame.data(), frame.size(), meta.data(), meta.size());
      uint32_t const k = (n - 1) / 100;
      if (n % 100 != 1) continue;
      ASSERT_EQ(meta[0], 5) << n;
      EXPECT_EQ(meta[0x805], k) << n;
      // The frame configuration from +4: its bank image from +8.
      EXPECT_EQ(meta[8] | meta[9] << 8, 0xCC00 + k) << n;
      EXPECT_EQ(meta[8 + 1616], 0xD1) << n;  // variant 0: the 0x0950 fields 13 and 1
      seen[k] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
    delete tof;
  });
}

}  // namespace
