// The proximity transceiver's driver on a booted kernel, through the hub's
// I2C bus driver and the I2C block's model, against the transceiver's model:
// the probe, the OTP calibration and element choice, the identification,
// power, scans and their readout, the scheduler's pushes, the fine tuning
// and the oscillator trim.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "prox_case.h"
#include "Kavren/i2c.h"
#include "Kavren/status.h"
#include "nimbra/mgmt.h"
#include "nimbra/thread.h"
#include "prox/transceiver.h"
#include "prox/trim_pulse.h"
#include "sensorhub/trim_pulse.h"
#include "sensorhub/i2c.h"
#include "sensorhub/prox_transceiver.h"
#include "soc/bus.h"

namespace {

using prox_test::FixedPulse;
using sensorhub::Vl62l0Model;

// Boots a kernel with the modelled part on its bus, runs a test's body there against a freshly
// attached driver, and then checks the outcome from the host side. The model's settings, such as
// its registers, OTP bytes and failure switches, are made before the boot, or inside the body when
// they must change between two driver calls. The body leaves results in captured variables or a
// copy of the driver. Afterwards the test first checks that the kernel has not stopped, then
// compares those results and the log of register writes the model received. The log also holds
// what bring-up wrote, so bodies that examine one operation clear it first.
class TransceiverTest : public prox_test::ProxCase {
 public:
  // The driver is a static inside the lambda, so the same object serves every boot of the process.
  // Assigning a new value to it first drops the counters, gain and trim left by the previous body;
  // without that, cases in a loop would depend on their order. The body is captured by value, so
  // the lambda owns its own copy.
  void Start(std::function<void(HeskerTransceiver&)> body) {
    StartOnBus([this, body](const kavren_i2c_bus* bus) {
      static HeskerTransceiver driver;
      driver = HeskerTransceiver{};
      driver.attach(bus, nullptr, &pulse_, KAVREN_PULSE_FREQUENCY);
      body(driver);
    });
  }
};

// The two version rows sit on either side of the limit: 17 is accepted and 16 is not. A wrong
// identity, an old version and a bus without an answer all give the same status, so a caller can't
// tell them apart from probe's result alone.
TEST_F(TransceiverTest, ProbeNeedsTheIdentityAndAVersionAbove16) {
  struct Case {
    const char* what;
    uint8_t id, version;
    bool nack;
    uint32_t status;
  };
  const Case cases[] = {
      {"the part", 0xD0, 0x21, false, KAVREN_OK},
      {"version 17", 0xD0, 17, false, KAVREN_OK},
      {"version 16", 0xD0, 16, false, KAVREN_NO_DEVICE},
      {"another identity", 0xD1, 0x21, false, KAVREN_NO_DEVICE},
      {"nobody answers", 0xD0, 0x21, true, KAVREN_NO_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip_.registers()[0] = c.id;
    chip_.registers()[1] = c.version;
    chip_.nack = c.nack;
    uint32_t st = 1;
    Start([&](HeskerTransceiver& d) { st = d.probe(); });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, c.status);
  }
}

TEST_F(TransceiverTest, InitialiseDecodesTheOtpAndConfiguresTheElements) {
  for (int e = 0; e < 8; ++e) {
    chip_.element_level[e][0] = uint8_t(10 * e);
    chip_.element_level[e][1] = uint8_t(e);
  }
  uint32_t st = 1;
  HeskerTransceiver got;
  Start([&](HeskerTransceiver& d) {
    Bring(d, &st);
    // The whole driver is copied out, so the many checks below can run on the host after the body
    // has ended.
    got = d;
  });
  // Must come before the value checks: if the kernel stopped early, the captured variables may
  // still hold their starting values, and the comparisons would hide the real cause.
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(st, KAVREN_OK);
  EXPECT_EQ(got.revision(), 38);
  EXPECT_EQ(got.calibration[41], 0x11);
  EXPECT_EQ(got.calibration[44], 0x44);
  EXPECT_EQ(got.bank(), 2);
  EXPECT_EQ(got.calibration[40], 5);
  EXPECT_EQ(got.fineTuneMinimum(), 10);
  // The defaults are kept low byte first: the bytes 0x10, 0x11 give 0x1110 for channel 0, and the
  // next two, 0x12, 0x13, give 0x1312 for channel 1. The write to 54 sends them in that stored
  // order, while the write to 109 turns channel 0's pair round to 0x11, 0x10.
  EXPECT_EQ(got.defaultRepetition(0), 0x1110);
  EXPECT_EQ(got.defaultRepetition(1), 0x1312);
  EXPECT_EQ(got.calibration[45], 64);
  EXPECT_EQ(got.calibration[46], 40);
  EXPECT_EQ(got.calibration[49], 20);
  EXPECT_EQ(got.calibration[56], 7);
  EXPECT_FLOAT_EQ(got.channelFrequency(0), 11.91f);
  EXPECT_FLOAT_EQ(got.channelFrequency(1), 12.09f);
  EXPECT_FLOAT_EQ(got.channelFrequency(2), 12.83f);
  EXPECT_FLOAT_EQ(got.channelFrequency(3), 13.09f);
  EXPECT_EQ(got.referenceCount(0), 127040000u);
  float f2;
  // Copying the four bytes reads the float without depending on the alignment of offset 8 and
  // without breaking the aliasing rules, which a pointer cast could do.
  std::memcpy(&f2, got.calibration + 8, 4);
  EXPECT_FLOAT_EQ(f2, -1.0f);  // 0.5 x -2
  EXPECT_FLOAT_EQ(got.channelScale[0], 1.002f);
  EXPECT_FLOAT_EQ(got.channelFactor[0], 1.002f / 11.91f / 64.0f);
  // Five elements from the middle outward: 83, 86, 82, 87, 81 (all in byte 10).
  EXPECT_EQ(got.elementsPicked(), 5);
  // Byte 10 covers elements 80 to 87, one bit each from the lowest. Elements 81, 82, 83, 86 and 87
  // are bits 1, 2, 3, 6 and 7: 2 + 4 + 8 + 64 + 128 = 0xCE.
  EXPECT_EQ(got.elementEnableMap()[10], 0xCE);
  EXPECT_EQ(got.elementEnableMap()[9], 0);
  EXPECT_EQ(std::string(got.identification, 17), "PX0123456789ABCDE");
  for (int e = 0; e < 8; ++e) {
    EXPECT_EQ(got.elementStrength[e], uint32_t(11 * e));
    EXPECT_FLOAT_EQ(got.elementGain[e], float(10 * e) * 0.1333f + float(e));
  }
  // The element configuration: the map's three parts, the repetitions, the
  // channel's trim start.
  ASSERT_EQ(WritesTo(84).size(), 1u);
  // Byte 10 of the map arrives as the fifth byte of the part that is written at 72.
  EXPECT_EQ(WritesTo(72)[0][4], 0xCE);
  ASSERT_EQ(WritesTo(54).size(), 1u);
  EXPECT_EQ(WritesTo(54)[0][0], 0x10);
  EXPECT_EQ(WritesTo(52), (std::vector<std::vector<uint8_t>>{{64}}));
  // Configure: repetition high byte first, fine-tune base + minimum.
  EXPECT_EQ(WritesTo(109), (std::vector<std::vector<uint8_t>>{{0x11, 0x10}}));
  // The base 5 from calibration[40] plus the minimum 10 gives 15, the same value that the driver
  // keeps in fineTune.
  EXPECT_EQ(WritesTo(102), (std::vector<std::vector<uint8_t>>{{15}}));
  EXPECT_EQ(WritesTo(104), (std::vector<std::vector<uint8_t>>{{0x09, 0x82}}));
  EXPECT_EQ(got.fineTune, 15);
  EXPECT_EQ(got.repetition, 0x1110);
}

// The configuration's register values as the part receives them (the last
// write to each), and its fine-tune write, made only while status register
// 148 has bit 6 (0x40) clear: with 0x40 set it is left out, with 0x20 alone
// it is made.
TEST_F(TransceiverTest, ConfigureWritesItsRegistersAndTheFineTuneOnStatus) {
  uint32_t st = 1;
  size_t after_bring = 0, with_bit6 = 0, with_bit5 = 0;
  Start([&](HeskerTransceiver& d) {
    Bring(d, &st);
    // The log isn't cleared here, so the three sizes are running totals. A skipped write leaves
    // the total as it was, and a made one raises it by one.
    after_bring = WritesTo(102).size();
    chip_.registers()[148] = 0x40;
    d.configure();
    with_bit6 = WritesTo(102).size();
    chip_.registers()[148] = 0x20;
    d.configure();
    with_bit5 = WritesTo(102).size();
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(st, KAVREN_OK);
  struct Write {
    uint8_t reg;
    std::vector<uint8_t> value;
  };
  const Write writes[] = {{14, {11}}, {6, {5}},   {36, {3}},  {37, {3}},          {196, {69}}, {24, {3}},
                          {23, {62}}, {93, {2}},  {94, {5}},  {95, {1}},          {98, {2}},   {99, {2}},
                          {96, {5}},  {97, {5}},  {100, {12}}, {107, {0x09, 0x82}}, {112, {255}}};
  for (const Write& w : writes) {
    const auto got = WritesTo(w.reg);
    // Calling back() on an empty vector is undefined, so a register that was never written has to
    // end the test here.
    ASSERT_FALSE(got.empty()) << int(w.reg);
    EXPECT_EQ(got.back(), w.value) << int(w.reg);
  }
  EXPECT_EQ(after_bring, 1u);
  EXPECT_EQ(with_bit6, after_bring);      // bit 6 set: no fine-tune write
  EXPECT_EQ(with_bit5, after_bring + 1);  // bit 5 alone: written
}

// Picking no element is not an error: bring-up still returns KAVREN_OK for the other banks and for
// a count of 0. A count beyond the supply is cut to what there is, so 200 gives the same 24 as
// asking for 24.
TEST_F(TransceiverTest, ElementChoiceFollowsTheBankAndTheCount) {
  struct Case {
    uint8_t bank, count, picked;
  };
  // Only bank 2 fills the map bytes the preference list lies in.
  const Case cases[] = {{0, 5, 0}, {1, 5, 0}, {3, 5, 0}, {2, 0, 0}, {2, 5, 5}, {2, 24, 24}, {2, 200, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bank " << int(c.bank) << " count " << int(c.count));
    FillOtp(38, c.bank, c.count);
    // 99 differs from every expected count, so a body that never stored its result can't pass by
    // chance.
    uint8_t picked = 99;
    uint32_t st = 1;
    Start([&](HeskerTransceiver& d) {
      Bring(d, &st);
      picked = d.elementsPicked();
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, KAVREN_OK);
    EXPECT_EQ(picked, c.picked);
  }
}

// The rows stand at the revisions where decoding changes. Up to 36 both trim starts are the fixed
// 50; at 37 they are 64 and 0; from 38 the second is 40, and channel 1's frequency moves from
// 12.83 to 12.09. Revision 60 shows that later revisions keep the layout of 38.
TEST_F(TransceiverTest, RevisionVariants) {
  struct Case {
    uint8_t revision;
    const char* text;
    uint8_t trim0, trim1;
    float f1;
  };
  const Case cases[] = {
      // Below 33 a code is the character minus 32.
      {32, "0 !\"#$%&'()*+,-./", 50, 50, 12.83f},
      {36, "PX0123456789ABCDE", 50, 50, 12.83f},
      {37, "PX0123456789ABCDE", 64, 0, 12.83f},
      {38, "PX0123456789ABCDE", 64, 40, 12.09f},
      {60, "PX0123456789ABCDE", 64, 40, 12.09f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.revision));
    FillOtp(c.revision, 2, 5);
    std::string text;
    uint8_t t0 = 0, t1 = 0;
    float f1 = 0;
    Start([&](HeskerTransceiver& d) {
      Bring(d);
      text.assign(d.identification, 17);
      t0 = d.calibration[45];
      t1 = d.calibration[46];
      f1 = d.channelFrequency(1);
    });
    ASSERT_FALSE(stopped()) << StopText();
    if (c.revision < 33) {
      std::string want;
      // The code is the low six bits of an OTP byte, and adding 32 gives the character: code 0 is
      // a space, code 16 is 48, the digit 0.
      for (int i = 0; i < 17; ++i) want += char((chip_.otp()[92 + i] & 0x3F) + 32);
      EXPECT_EQ(text, want);
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(t0, c.trim0);
    EXPECT_EQ(t1, c.trim1);
    EXPECT_FLOAT_EQ(f1, c.f1);
  }
}

// The table has 36 entries, the ten digits and then the letters, so code 35 is its last one. The
// codes 36 to 51 still fit in six bits but lie outside it, and have to yield a question mark
// instead of reading past the end.
TEST_F(TransceiverTest, IdentificationCodesPastTheTableShowAsQuestionMarks) {
  for (int i = 0; i < 17; ++i) chip_.otp()[92 + i] = uint8_t(35 + i);  // 35 'Z', then 36..51
  std::string text;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    text.assign(d.identification, 17);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(text, "Z????????????????");
}

// The failed self-test keeps its own status on the way out of initialise, so a caller can tell it
// from a missing part.
TEST_F(TransceiverTest, AFailedSelfTestFailsInitialiseAndPowerUp) {
  chip_.self_test_fails = true;
  uint32_t init = 1;
  Start([&](HeskerTransceiver& d) {
    d.probe();
    init = d.initialise();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(init, HESKER_SELF_TEST_FAILED);
}

TEST_F(TransceiverTest, ScanAndReadout) {
  Vl62l0Model::Scan scan;
  scan.status = 0x02;
  // Every byte in a word differs, and so does every word: the first is 0x01020304 and the sixth
  // 0x060C1218. A wrong byte order or two exchanged words would therefore fail the comparison.
  for (int i = 0; i < 6; ++i) scan.w[i] = 0x01020304u * uint32_t(i + 1);
  scan.a = 0x00ABCD;
  scan.b = 0x123455;
  scan.level[0] = 30;
  scan.level[1] = 120;
  chip_.scans.push_back(scan);
  Vl62l0Model::Scan other = scan;
  other.status = 0x08;
  other.w[0] = 77;
  chip_.scans.push_back(other);

  struct Seen {
    bool ok;
    uint64_t time;
  };
  // Static because the completion lambda captures nothing, which lets it pass as a plain function;
  // it can only reach objects of static storage. The vector outlives one run of the test, hence
  // the clear that follows.
  static std::vector<Seen> seen;
  seen.clear();
  HeskerTransceiver first, second, early;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    d.setCompletion([](void*, bool ok, uint64_t time) { seen.push_back({ok, time}); }, nullptr);
    d.setPending(HESKER_PENDING_ELEMENT_MASK, 0x0F);
    d.startScan();
    // A readout that finds no result still calls the completion, with ok false, and counts one bad
    // condition. That count stays at 1 through the successful readout that follows.
    d.readout();  // before the scan is done: no result yet
    early = d;
    NBRK_scheduler_pause(6000);
    d.readout();
    first = d;
    d.startScan();
    NBRK_scheduler_pause(6000);
    d.readout();
    second = d;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(early.badConditions, 1u);
  EXPECT_EQ(WritesTo(112).back(), (std::vector<uint8_t>{0x0F, 22}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].ok);
  EXPECT_TRUE(seen[1].ok);
  EXPECT_TRUE(seen[2].ok);
  // The early readout completes before the pause and the next one after it, so their times must
  // lie at least the length of the pause apart.
  EXPECT_GE(seen[1].time, seen[0].time + 6000);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(first.w[i], scan.w[i]) << i;
  // Both counters come out one above the number given to the model: 0x00ABCD becomes 0x00ABCE, and
  // 0x123455 becomes 0x123456.
  EXPECT_EQ(first.countA, 0x00ABCEu);
  EXPECT_EQ(first.countB, 0x123456u);
  EXPECT_EQ(first.levelLow, 30);
  EXPECT_EQ(first.levelHigh, 120);
  EXPECT_FLOAT_EQ(first.level, 30 * 0.1333f + 120);
  EXPECT_EQ(first.badConditions, 1u);
  EXPECT_EQ(second.status, 0x08);
  EXPECT_EQ(second.w[0], 77u);
  EXPECT_EQ(second.readOneFailures, 0u);
}

TEST_F(TransceiverTest, AReadoutOnASilentBusCompletesAsFailed) {
  static int calls;
  static bool last_ok;
  calls = 0;
  last_ok = true;
  HeskerTransceiver got;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    d.setCompletion(
        [](void*, bool ok, uint64_t) {
          ++calls;
          last_ok = ok;
        },
        nullptr);
    // Set only after bring-up, which needs a part that answers. The failed startScan adds to
    // errors but calls no completion; the single call comes from readout, so a waiting caller is
    // released once and not twice.
    chip_.nack = true;
    d.startScan();
    d.readout();
    got = d;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(last_ok);
  EXPECT_EQ(got.readOneFailures, 1u);
  EXPECT_EQ(got.errors, 2u);  // the scan start and the level read
}

TEST_F(TransceiverTest, SchedulerPushes) {
  struct Case {
    const char* what;
    uint32_t flags, value;
    uint32_t status;
    uint8_t reg;                              // the register looked at
    std::vector<std::vector<uint8_t>> writes;  // its writes by the push
  };
  // One value serves all the flags of a push, so in the combined row 4 is both the channel and the
  // repetition. The bad channel is refused before the repetition is written. For gain 300, which
  // is 0x12C, the register pair takes the low byte 0x2C, which is 44.
  const Case cases[] = {
      {"repetition unchanged: not rewritten", HESKER_PENDING_REPETITION, 0x1110, KAVREN_OK, 109, {}},
      {"repetition 0: the channel's default, unchanged", HESKER_PENDING_REPETITION, 0, KAVREN_OK, 109, {}},
      {"repetition changed, high byte first", HESKER_PENDING_REPETITION, 0x0203, KAVREN_OK, 109, {{0x02, 0x03}}},
      {"averaging 1", HESKER_PENDING_AVERAGING, 1, KAVREN_OK, 29, {{10}}},
      {"averaging 8", HESKER_PENDING_AVERAGING, 8, KAVREN_OK, 29, {{56}}},
      {"channel 1: its trim start", HESKER_PENDING_CHANNEL, 1, KAVREN_OK, 52, {{40}}},
      {"channel 4 refused", HESKER_PENDING_CHANNEL, 4, KAVREN_BAD_ARGUMENT, 52, {}},
      {"channel 4 with a repetition: nothing", HESKER_PENDING_CHANNEL | HESKER_PENDING_REPETITION, 4,
       KAVREN_BAD_ARGUMENT, 109, {}},
      {"gain 200", HESKER_PENDING_GAIN, 200, KAVREN_OK, 96, {{5, 5}}},
      {"gain 300", HESKER_PENDING_GAIN, 300, KAVREN_OK, 34, {{44, 44}}},
      {"built-in element configuration", HESKER_PENDING_ELEMENT_CONFIG, 0, KAVREN_OK, 54,
       {{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t st = 1;
    Start([&](HeskerTransceiver& d) {
      Bring(d);
      chip_.ClearWrites();
      st = d.setPending(c.flags, c.value);
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(WritesTo(c.reg), c.writes);
    if (c.status != KAVREN_OK) {
      // A refused push must leave no write at all, not just none to the register of its row, or
      // the part would be left half changed.
      EXPECT_TRUE(chip_.writes().empty());
    }
  }
}

// A gain push is three transfers of two bytes each, to 36, 96 and 34, so the running totals are 3,
// 6 and 9. Going from 200 to 100 sends the same fixed pairs again, because the low byte is
// compared even where it isn't used. 0x1C8 is 456, so its low byte 200 goes into all three pairs.
TEST_F(TransceiverTest, GainIsWrittenOnlyWhenItChanges) {
  size_t after_first = 0, after_same = 0, after_other = 0;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    chip_.ClearWrites();
    d.setPending(HESKER_PENDING_GAIN, 200);
    after_first = chip_.writes().size();
    d.setPending(HESKER_PENDING_GAIN, 100);  // still at or below 255
    after_same = chip_.writes().size();
    d.setPending(HESKER_PENDING_GAIN, 0x1C8);  // low byte 200, now above 255
    after_other = chip_.writes().size();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(after_first, 3u);
  EXPECT_EQ(after_same, 6u);  // the low byte changed
  EXPECT_EQ(after_other, 9u);
  EXPECT_EQ(WritesTo(36).back(), (std::vector<uint8_t>{200, 200}));
  // At or below 255 the three registers take their fixed pairs.
  ASSERT_FALSE(WritesTo(36).empty());
  EXPECT_EQ(WritesTo(36).front(), (std::vector<uint8_t>{3, 3}));
  EXPECT_EQ(WritesTo(96).front(), (std::vector<uint8_t>{5, 5}));
  EXPECT_EQ(WritesTo(34).front(), (std::vector<uint8_t>{0, 0}));
}

// Configuring (after every power-up) puts the low gain's pairs into 36 and
// 96: a high gain pushed again afterwards must reach the part, though it
// equals the last one written.
TEST_F(TransceiverTest, GainIsWrittenAgainAfterConfigure) {
  size_t before = 0, after_configure = 0, after_push = 0;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    d.setPending(HESKER_PENDING_GAIN, 0x1C8);
    d.configure();
    // Clears away the writes of bring-up, the first push and configure, so that what is counted
    // from here comes from the repeated pushes alone.
    chip_.ClearWrites();
    before = chip_.writes().size();
    d.setPending(HESKER_PENDING_GAIN, 0x1C8);
    after_configure = chip_.writes().size();
    d.setPending(HESKER_PENDING_GAIN, 0x1C8);  // unchanged since: skipped
    after_push = chip_.writes().size();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after_configure, 3u);
  EXPECT_EQ(after_push, 3u);
  for (uint8_t reg : {uint8_t(36), uint8_t(96), uint8_t(34)}) {
    ASSERT_EQ(WritesTo(reg).size(), 1u) << int(reg);
    EXPECT_EQ(WritesTo(reg).back(), (std::vector<uint8_t>{200, 200})) << int(reg);
  }
}

TEST_F(TransceiverTest, PowerDownAndUp) {
  uint32_t down = 1, up = 1, again = 1;
  bool was_down = false, is_down = true;
  bool asleep = false;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    down = d.powerDown();
    // Sampled between the calls, since the powerUp that follows clears the flag and wakes the
    // part.
    was_down = d.poweredDown;
    asleep = chip_.asleep();
    up = d.powerUp();
    is_down = d.poweredDown;
    again = d.powerUp();  // already up: nothing
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(down, KAVREN_OK);
  EXPECT_TRUE(was_down);
  EXPECT_TRUE(asleep);
  EXPECT_EQ(up, KAVREN_OK);
  EXPECT_FALSE(is_down);
  EXPECT_EQ(again, KAVREN_OK);
  EXPECT_FALSE(chip_.asleep());

  // Second boot, with a part that never wakes: powerUp has to give up after a bounded time and
  // leave poweredDown set, so the driver doesn't take the part for usable.
  chip_.stays_asleep = true;
  uint64_t took = 0;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    d.powerDown();
    const uint64_t t0 = NBRK_timebase_get_time();
    up = d.powerUp();
    took = NBRK_timebase_get_time() - t0;
    is_down = d.poweredDown;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(up, KAVREN_NO_DEVICE);
  EXPECT_TRUE(is_down);
  // 30 x 1070 = 32100 is a lower bound only, as the transfers themselves may take time too.
  EXPECT_GE(took, 30u * 1070);  // thirty attempts
}

TEST_F(TransceiverTest, FineTuningSearchesTheReadingOf384) {
  struct Case {
    const char* what;
    uint8_t target;  // the code (fine tune - minimum) reading 384
    uint8_t start;   // fineTune before
    uint8_t result;
  };
  // The minimum is 10, so a target code of 2 means a fine tune of 12. From 15 the search goes down
  // to 12 and settles one above it, at 13. For target 0 it stops at 11, the minimum + 1, and
  // settles at 12. Upwards, target 12 is reached at 22, while target 40 would need 50 and ends at
  // 25 after ten steps, or at 42 when started from 38.
  const Case cases[] = {
      {"already there", 5, 15, 15},
      {"reading high: lowered, one above the last tried", 2, 15, 13},
            // Still high at the minimum + 1: one step above it.
      {"reading high: not below the minimum + 1", 0, 13, 12},
      {"reading low: raised", 12, 15, 22},
      {"reading low: ten steps at most", 40, 15, 25},
      {"reading low: not above 42", 40, 38, 42},
      {"above 42 before: limited first", 32, 50, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip_.fine_tune_target = c.target;
    uint8_t got = 0;
    uint32_t st = 1;
    Start([&](HeskerTransceiver& d) {
      Bring(d);
      d.fineTune = c.start;
      chip_.ClearWrites();
      st = d.fineTuning();
      got = d.fineTune;
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, KAVREN_OK);
    EXPECT_EQ(got, c.result);
    // The repetition back in 109, the result in 102 last.
    ASSERT_GE(WritesTo(109).size(), 2u);
    // The search runs with a repetition of 21 in place of the configured one. If 0x1110 weren't
    // put back at the end, later scans would run with the short value.
    EXPECT_EQ(WritesTo(109).front(), (std::vector<uint8_t>{0, 21}));
    EXPECT_EQ(WritesTo(109).back(), (std::vector<uint8_t>{0x11, 0x10}));
    EXPECT_EQ(chip_.writes().back().reg, 102);
    EXPECT_EQ(chip_.writes().back().data, std::vector<uint8_t>{c.result});
  }
}

// A bus that stops answering ends the search at once: one error, the
// transfer's status, the fine-tune value kept.
TEST_F(TransceiverTest, FineTuningOnASilentBusCountsOneError) {
  // Starts as KAVREN_OK, so the check for a failure passes only if the body really stored one.
  uint32_t st = KAVREN_OK, errors_before = 0, errors_after = 0;
  uint8_t before = 0, after = 0;
  Start([&](HeskerTransceiver& d) {
    Bring(d);
    before = d.fineTune;
    errors_before = d.errors;
    chip_.nack = true;
    st = d.fineTuning();
    after = d.fineTune;
    errors_after = d.errors;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_NE(st, KAVREN_OK);
  // Exactly one more: the steps left in the search and whatever is put back afterwards must not
  // each count the same dead bus again.
  EXPECT_EQ(errors_after, errors_before + 1);
  EXPECT_EQ(after, before);
}

TEST_F(TransceiverTest, OscillatorTrim) {
  struct Case {
    const char* what;
    double speed;     // the oscillator at the trim start, against the channel's
    uint8_t start;    // the channel's trim start
    uint32_t pulse_us;
    uint32_t status;
    int8_t trim;
    bool wrote52;
  };
  // Four codes make up about 2 %, and a lower code makes the oscillator faster. The code stays
  // within 0 to 127: at 127 there is no room to go up, so nothing is written, and from 1 a 10 %
  // error can only move it down to 0. Without counted cycles the trim start 64 is kept.
  const Case cases[] = {
      {"within 0.75 of a step: nothing written", 1.0, 64, 1000, KAVREN_OK, 64, false},
      {"2 % slow: four steps down", 0.98, 64, 1000, KAVREN_OK, 60, true},
      {"2 % fast: four steps up", 1.02, 64, 1000, KAVREN_OK, 68, true},
      {"fast at 127: no change", 1.02, 127, 1000, KAVREN_OK, 127, false},
      {"slow at 1: down to 0 only", 0.9, 1, 1000, KAVREN_OK, 0, true},
      {"no cycles", 1.0, 64, 0, KAVREN_ERROR, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip_.otp()[74] = c.start;
    // The model's speed holds at this code, so it has to equal the trim start in the OTP;
    // otherwise the error the driver measures would not be the one in the row.
    chip_.nominal_trim = c.start;
    chip_.nominal_hz = 11.91e6 * c.speed;
    chip_.trim_pulse_us = c.pulse_us;
    uint32_t st = 1;
    // -1 is outside the range of codes, so it can't be mistaken for a trim that the driver chose.
    int8_t trim = -1;
    uint32_t errors = 0;
    Start([&](HeskerTransceiver& d) {
      Bring(d);
      chip_.ClearWrites();
      st = d.oscillatorTrim();
      trim = d.trim;
      errors = d.errors;
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(trim, c.trim);
    EXPECT_EQ(!WritesTo(52).empty(), c.wrote52);
    if (c.wrote52) {
      EXPECT_EQ(WritesTo(52).back(), std::vector<uint8_t>{uint8_t(c.trim)});
    }
    EXPECT_EQ(errors, c.status == KAVREN_OK ? 0u : 1u);
    // Always put back: the pulse measurement off, the oscillator off, the run set-up.
    EXPECT_EQ(WritesTo(170).back(), std::vector<uint8_t>{0});
    // Checked for the failing row as well: the measurement has to be wound down even when it
    // counted no cycles.
    EXPECT_EQ(WritesTo(9).back(), std::vector<uint8_t>{24});
    EXPECT_EQ(chip_.writes().back().reg, 19);
  }
}

// The board's pulse generator: the driver sends a 1000-us pulse on the
// hub timer's clock, the transceiver counts its oscillator's cycles over
// it, and the trim follows; with the generator's line cut, no cycles are
// counted and the trim fails.
TEST_F(TransceiverTest, OscillatorTrimOnTheBoardsPulse) {
  constexpr uint64_t kPulseBase = 0x2'4A9B'0000;
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "line cut");
    sensorhub::TrimPulseGenerator generator([this] { return core().Now(); });
    // Without a receiver the generator still sends its pulse, but the part doesn't see it. That is
    // why the pulse count and the tick count are the same in both passes, and only the status and
    // the trim differ.
    if (connected) generator.receiver = [this](double us) { chip_.TrimPulse(us); };
    more_devices_ = [&] { soc::Bus::Current()->Attach(kPulseBase, generator); };
    chip_.nominal_hz = 11.91e6 * 0.98;  // 2 % slow: four steps down
    chip_.trim_pulse_us = 0;            // only the generator's pulse is counted
    uint32_t st = 1;
    int8_t trim = -1;
    uint64_t ticks = 0;
    StartOnBus([&](const kavren_i2c_bus* bus) {
      // The driver is handed a pointer to this object, so it is static like the driver and is
      // reset for each boot.
      static HeskerTrimPulse pulse;
      pulse = HeskerTrimPulse{};
      uint64_t base = 0;
      NBRK_vm_map_device(kPulseBase, sensorhub::TrimPulseGenerator::kSize, &base);
      // The pulse object works through the address at which the kernel mapped the registers, not
      // through the bus address kPulseBase, so the mapping has to come first.
      pulse.init(base);
      static HeskerTransceiver driver;
      driver = HeskerTransceiver{};
      driver.attach(bus, nullptr, &pulse, HeskerTrimPulse::kTimerHz);
      Bring(driver);
      st = driver.oscillatorTrim();
      trim = driver.trim;
      device_busy_interval(&pulse, &ticks);
    });
    // The generator is a local of this pass, and the hook refers to it. Both have to be undone
    // before the ASSERT below, which may return at once, or the bus would keep a device that no
    // longer exists.
    soc::Bus::Current()->Detach(generator);
    more_devices_ = nullptr;
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(generator.pulses(), 1u);
    // 1000 us x 24 ticks per microsecond = 24000.
    EXPECT_EQ(ticks, 24000u);  // 1000 us at 24 MHz
    EXPECT_EQ(st, connected ? KAVREN_OK : KAVREN_ERROR);
    EXPECT_EQ(trim, connected ? 60 : 64);
  }
}

TEST_F(TransceiverTest, ProtectedRegisters) {
  const uint8_t listed[] = {9, 21, 22, 23, 29, 52, 53, 93, 94, 95, 100, 109, 110, 168, 169};
  int count = 0;
  // The range goes past 255 on purpose: an argument cut to eight bits would make 265 look like 9
  // and raise the count. Exactly 15 hits, together with the 15 different registers confirmed
  // below, prove that no other number under 300 is protected.
  for (uint32_t r = 0; r < 300; ++r) count += HeskerTransceiver::isProtectedRegister(r) ? 1 : 0;
  EXPECT_EQ(count, 15);
  for (uint8_t r : listed) EXPECT_TRUE(HeskerTransceiver::isProtectedRegister(r)) << int(r);
}

}  // namespace
