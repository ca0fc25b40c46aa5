// The PDM device node against the PDM models: the power-up's register
// sequence across the clock generator, the controller, the decimators and
// the audio configuration block; the nested counts; the clock source
// following the host's sleep; the settling frames dropped; the samples
// read equal the script's; and the host's malformed records refused with
// the record unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "audio/pdm.h"
#include "Kavren/service.h"
#include "board_case.h"
#include "nimbra/services.h"
#include "nimbra/thread.h"

namespace lumbre_test {
namespace {

constexpr uint64_t kShimPhysical = sensorhub::AudioBoard::kShim;
namespace R = PdmRecord;
namespace Q = PdmProperties;
using sensorhub::AudioWrite;

void Put32(uint8_t* r, uint32_t at, uint32_t v) { std::memcpy(r + at, &v, 4); }

// A record of this board: FIFO mode 1, 'pll ' while the host sleeps, 768 kHz,
// factors 4, 4, 2, passes 1, 2, 3, two coefficients, settling 10 and 20 ms.
std::vector<uint8_t> Record() {
  std::vector<uint8_t> r(R::kSize);
  Put32(r.data(), R::kFifoMode, 1);
  Put32(r.data(), R::kSleepSource, kClockPll);
  Put32(r.data(), R::kFrequency, 768000);
  r[R::kBit0] = 1;
  r[R::kBit4 + 1] = 1;
  r[R::kFactors] = 4, r[R::kFactors + 1] = 4, r[R::kFactors + 2] = 2;
  r[R::kPasses] = 1, r[R::kPasses + 1] = 2, r[R::kPasses + 2] = 3;
  Put32(r.data(), R::kCoefficientCount, 2);
  Put32(r.data(), R::kCoefficients, 0xAAAA);
  Put32(r.data(), R::kCoefficients + 4, 0xBBBB);
  Put32(r.data(), R::kSettlingCount, 2);
  Put32(r.data(), R::kSettling, 10);
  Put32(r.data(), R::kSettling + 4, 20);
  return r;
}

// A device whose method 3 (configure a pin, set a power state) is recorded.
std::vector<std::pair<uint64_t, uint64_t>>& Calls() {
  static std::vector<std::pair<uint64_t, uint64_t>> calls;
  return calls;
}
nbrk_status_t Method3(nbrk_device*, uint64_t a, uint64_t b, uint64_t) {
  Calls().emplace_back(a, b);
  return NBRK_ST_OK;
}
nbrk_status_t Control(nbrk_device*, uint32_t, uint64_t, uint64_t*) { return NBRK_ST_OK; }
const nbrk_dev_method kRecorded[] = {reinterpret_cast<nbrk_dev_method>(&Control), &_nbrk_dev_bad_method,
                                     &_nbrk_dev_bad_method, reinterpret_cast<nbrk_dev_method>(&Method3)};

const PdmGpioEntry kGpios[] = {{5, 0x801, 0x800}, {6, 0x807, 0x800}};
constexpr DREPPAPDM2DeviceClkConfig kClock{0, 0, 0x9, 2, 3, 0x55};

class TestPdm : public FerolinDREPPAPDM2Device {
 public:
  using FerolinDREPPAPDM2Device::FerolinDREPPAPDM2Device;
  uint32_t perform(uint32_t type) {
    bool pending = false;
    LumbreLocked hold(nodeLock());
    return _performStateChange(type, &pending);
  }
};

class PdmTest : public BoardCase {
 protected:
  PdmTest() {
    shim_.script = [](uint64_t frame, unsigned channel) { return int16_t(frame * 4 + channel); };
  }
  // The node inited and idle on mapped blocks; the journal starts after.
  void Bring(const std::vector<uint8_t>& record = Record(), PdmHighPowerConfig hp = {kClockOff, 0},
             const DREPPAPDM2DeviceClkConfig& clock = kClock) {
    BringPower();
    PdmResetDevices();
    dma_shim_dev_ = {kRecorded, kShimPhysical, 0x1000, 0};
    gpio_dev_ = {kRecorded, 0, 0, NBRK_DEV_RDI_MAPPED};
    pmgr_dev_ = {kRecorded, 0, 0, NBRK_DEV_RDI_MAPPED};
    PdmDevices devices{&PMGRCLKGEN_AON, &LUMBRE_PDMC_LPD, &LUMBRE_AUDIO_CFG, &dma_shim_dev_, &LPD_RX_SHIM, &gpio_dev_,
                       {&LUMBRE_DECIMATOR[0], &LUMBRE_DECIMATOR[1], &LUMBRE_DECIMATOR[2], &LUMBRE_DECIMATOR[3]},
                       kDecimators, &pmgr_dev_};
    node_ = std::make_unique<TestPdm>(FourCC("pdm0"), record.data(), hp, devices, 0x3, kGpios, 2, clock, 0,
                                      downstream_, 1);
    ASSERT_EQ(node_->init(&provider_, SomeLoop()), kSuccess);
    ASSERT_EQ(node_->start(), kSuccess);
    Calls().clear();
    journal_.clear();
  }
  void RunPdm(std::function<void()> body) {
    RunCase([&] {
      body();
      node_.reset();
    });
  }
  void Journal(bool on) { board_.SetJournal(on ? &journal_ : nullptr); }

  sensorhub::AudioClockGen& clock_ = board_.clock;
  sensorhub::PdmController& pdmc_ = board_.pdmc;
  sensorhub::AudioRegisters* decimators_ = board_.decimators;
  sensorhub::PdmShim& shim_ = board_.shim;
  sensorhub::AudioJournal journal_;
  nbrk_device dma_shim_dev_{}, gpio_dev_{}, pmgr_dev_{};
  VelmorLUMBREAudioNodeBase* downstream_[1] = {nullptr};
  SizedNodeList<4> nodes_, managers_;
  AudioProvider provider_{&nodes_, &managers_};
  std::unique_ptr<TestPdm> node_;
};

// Up to pw1 with the host awake: the crystal clock tree (GPIOs, reference
// power, reference clock, crystal input, divider, final gates 8 then 1,
// the controller's clock, the PDM clock enable, the sense clock), then the
// controller's power-up, the two enabled decimators and the FIFO.
TEST_F(PdmTest, PowerUpWritesTheClockControllerDecimatorsAndFifoInOrder) {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  uint32_t st = 1, source = 0;
  RunPdm([&] {
    Bring();
    Journal(true);
    st = node_->perform(kToPreWarm1);
    Journal(false);
    calls = Calls();
    source = node_->currentSource();
  });
  EXPECT_EQ(st, kSuccess);
  EXPECT_EQ(Code(source), "xi0 ");
  const std::vector<std::pair<uint64_t, uint64_t>> want_calls = {{5, 0x801}, {6, 0x807}, {80, 2}, {29, 2}};
  EXPECT_EQ(calls, want_calls);
  const std::vector<std::tuple<std::string, uint64_t, uint32_t>> want = {
      {"audio-clkgen", 0x40024, 0x82101000}, {"audio-clkgen", 0x40314, 0},
      {"audio-clkgen", 0x40310, 0x8003F},    {"audio-clkgen", 0x40344, 0x80000000},
      {"audio-clkgen", 0x40330, 0x80000000}, {"audio-clkgen", 0x4032C, 0x80000000},
      {"audio-clkgen", 0x4032C, 0x80000000}, {"audio-cfg", 0x300, 1},
      {"audio-clkgen", 0x4002C, 0x83000000}, {"audio-clkgen", 0x4002C, 0x83000000},
      {"pdmc", 0x110, 1},                    {"audio-cfg", 0x304, 0x55},
      {"pdmc", 0x24, 1},                     {"pdmc", 0x10, 0x32},
      {"pdmc", 0x14, 0x40000},               {"decimator0", 0x10, 0x1111},
      {"decimator0", 0x08, 1},               {"decimator0", 0x14, 4u << 10 | 4u << 16 | 2u << 22 | 31},
      {"decimator0", 0x00, 0x030201},        {"decimator0", 0x800, 0xAAAA},
      {"decimator0", 0x804, 0xBBBB},         {"decimator1", 0x10, 0x1111},
      {"decimator1", 0x08, 0x10},            {"decimator1", 0x14, 4u << 10 | 4u << 16 | 2u << 22 | 31},
      {"decimator1", 0x00, 0x030201},        {"decimator1", 0x800, 0xAAAA},
      {"decimator1", 0x804, 0xBBBB},         {"pdmc", 0x08, 0x1800},
      {"pdmc", 0x84, 230u << 16 | 4},        {"pdmc", 0x20, 56},
      {"pdmc", 0x0C, 2},                     {"pdmc", 0x80, 34},
  };
  ASSERT_EQ(journal_.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal_[i].block, std::get<0>(want[i]));
    EXPECT_EQ(journal_[i].offset, std::get<1>(want[i]));
    EXPECT_EQ(journal_[i].value, std::get<2>(want[i]));
  }
}

// Nested power-ups and starts, each unbalanced call refused with the
// counts kept; the clock stops only with the last power-down.
TEST_F(PdmTest, CountsNestAndUnbalancedCallsAreRefused) {
  struct Step {
    const char* what;
    uint32_t type;
    uint32_t want;
    int32_t power, start;
    uint32_t source;
  };
  const Step steps[] = {
      {"stop before start", kDownToPowered, kBadArgument, 0, 0, kClockOff},
      {"start unpowered", kToRunning, kBadArgument, 0, 0, kClockOff},
      {"down unpowered", kDownToPreWarm0, kBadArgument, 0, 0, kClockOff},
      {"up", kToPreWarm1, kSuccess, 1, 0, kClockXtal},
      {"up again", kToPreWarm1, kSuccess, 2, 0, kClockXtal},
      {"start", kToRunning, kSuccess, 2, 1, kClockXtal},
      {"down while streaming", kDownToPreWarm0, kBadArgument, 2, 1, kClockXtal},
      {"stop", kDownToPowered, kSuccess, 2, 0, kClockXtal},
      {"down", kDownToPreWarm0, kSuccess, 1, 0, kClockXtal},
      {"down to off", kDownToPreWarm0, kSuccess, 0, 0, kClockOff},
  };
  std::vector<std::tuple<uint32_t, int32_t, int32_t, uint32_t>> got;
  RunPdm([&] {
    Bring();
    for (const Step& s : steps) {
      const uint32_t st = node_->perform(s.type);
      got.emplace_back(st, node_->lowPowerEnableCount(), node_->startAudioCount(), node_->currentSource());
    }
  });
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].what);
    EXPECT_EQ(std::get<0>(got[i]), steps[i].want);
    EXPECT_EQ(std::get<1>(got[i]), steps[i].power);
    EXPECT_EQ(std::get<2>(got[i]), steps[i].start);
    EXPECT_EQ(Code(std::get<3>(got[i])), Code(steps[i].source));
  }
  EXPECT_EQ(pdmc_.Peek<uint32_t>(0x10), 2u);
  EXPECT_EQ(clock_.Peek<uint32_t>(0x4002C) & ~sensorhub::AudioClockGen::kBusy, 0u);
}

// The host going to sleep moves a powered device from the crystal to the
// record's source; waking it moves it back. High power at another
// frequency is refused while powered, with the record unchanged.
TEST_F(PdmTest, TheClockFollowsTheHostsSleepAndHighPowerMustMatch) {
  uint32_t asleep = 0, awake = 0, input_asleep = 9, hp_other = 0, hp_same = 1, hp_source = 0, lp_other = 0;
  PdmHighPowerConfig kept{};
  RunPdm([&] {
    Bring();
    node_->perform(kToPreWarm1);
    node_->notificationCallback(nullptr, 2, 2, 0);
    asleep = node_->currentSource();
    input_asleep = clock_.Peek<uint32_t>(0x40314) & ~sensorhub::AudioClockGen::kBusy;
    node_->notificationCallback(nullptr, 2, 3, 0);
    awake = node_->currentSource();
    const PdmHighPowerConfig other{kClockPll, 1536000}, same{kClockPll, 768000};
    hp_other = node_->hostSetProperty(Q::kHighPowerConfig, &other, sizeof other);
    uint64_t size = sizeof kept;
    node_->getProperty(Q::kHighPowerConfig, &kept, &size);
    hp_same = node_->hostSetProperty(Q::kHighPowerConfig, &same, sizeof same);
    hp_source = node_->currentSource();
    std::vector<uint8_t> r = Record();
    Put32(r.data(), R::kFrequency, 1536000);
    lp_other = node_->hostSetProperty(Q::kLowPowerConfig, r.data(), r.size());
  });
  EXPECT_EQ(Code(asleep), "pll ");
  EXPECT_EQ(input_asleep, 1u << 24);
  EXPECT_EQ(Code(awake), "xi0 ");
  EXPECT_EQ(hp_other, kBusy);
  EXPECT_EQ(kept.source, kClockOff);
  EXPECT_EQ(hp_same, kSuccess);
  EXPECT_EQ(Code(hp_source), "pll ");
  EXPECT_EQ(lp_other, kBusy);
  EXPECT_EQ(CountLines("sleep notification. Prev AP state 1"), 1);
  EXPECT_EQ(CountLines("Attempt to set high power configuration while low power pdm is running at a different "
                       "frequency"),
            1);
  EXPECT_EQ(CountLines("Attempt to set low power configuration while high power pdm is running at a different "
                       "frequency"),
            1);
}

// Streaming 5 ms after the clock started with 20 ms of settling: 240
// frames are dropped, then the frames read are the script's, in order; a
// read beyond what waits is short; a read while not running is refused.
TEST_F(PdmTest, SettlingFramesAreDroppedAndTheSamplesAreTheScripts) {
  uint32_t discard = 0, available = 0, read_st = 1, short_st = 0, powered_st = 0, after_drop = 9;
  std::vector<int16_t> samples(8 * 4);
  uint64_t time = 0, position = 0;
  RunPdm([&] {
    Bring();
    node_->perform(kToPreWarm1);
    NBRK_scheduler_pause(5000);
    powered_st = node_->readInputFrames(samples.data(), 1, &time, &position);
    node_->perform(kToRunning);
    discard = node_->framesToDiscard();
    NBRK_scheduler_pause(20000);  // 320 frames made
    bool stop = false;
    node_->availableInputFrames(&available, &stop);
    after_drop = node_->framesToDiscard();
    read_st = node_->readInputFrames(samples.data(), 8, &time, &position);
    std::vector<int16_t> big(4 * 4096);
    short_st = node_->readInputFrames(big.data(), 4096, &time, &position);
  });
  EXPECT_EQ(powered_st, kInternal);
  EXPECT_EQ(discard, 240u);
  EXPECT_EQ(after_drop, 0u);
  EXPECT_GE(available, 80u);
  EXPECT_LE(available, 82u);
  EXPECT_EQ(read_st, kSuccess);
  for (unsigned f = 0; f < 8; ++f)
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(samples[4 * f + c], int16_t((240 + f) * 4 + c)) << f << " " << c;
  EXPECT_EQ(short_st, 0xE00002E8u);
  EXPECT_EQ(CountLines("unexpected state 'pw1 ', expected 'runn'"), 1);
  EXPECT_EQ(CountLines("failed to read enough bytes from shim"), 1);
}

// The host's records: any field the device would use out of range is
// refused before it is taken, the record kept as it was; the layout and
// status properties are not the host's to write.
TEST_F(PdmTest, MalformedRecordsAreRefusedWithTheRecordKept) {
  struct Case {
    const char* what;
    uint32_t property;
    std::function<void(std::vector<uint8_t>&)> edit;
    uint32_t want;
  };
  const auto field = [](uint32_t at, uint32_t v) {
    return [at, v](std::vector<uint8_t>& r) { Put32(r.data(), at, v); };
  };
  const std::vector<Case> cases = {
      {"short record", Q::kLowPowerConfig, [](std::vector<uint8_t>& r) { r.resize(612); }, kBadArgument},
      {"long record", Q::kLowPowerConfig, [](std::vector<uint8_t>& r) { r.resize(614); }, kBadArgument},
      {"121 coefficients", Q::kLowPowerConfig, field(R::kCoefficientCount, 121), kBadArgument},
      {"15 settling times", Q::kLowPowerConfig, field(R::kSettlingCount, 15), kBadArgument},
      {"frequency 0", Q::kLowPowerConfig, field(R::kFrequency, 0), kBadArgument},
      {"divider above 0x3FF", Q::kLowPowerConfig, field(R::kFrequency, 40000), kBadArgument},
      {"FIFO mode 4", Q::kLowPowerConfig, field(R::kFifoMode, 4), kBadArgument},
      {"unknown source", Q::kLowPowerConfig, field(R::kSleepSource, FourCC("abcd")), kBadArgument},
      {"factor 0", Q::kLowPowerConfig, [](std::vector<uint8_t>& r) { r[R::kFactors + 1] = 0; }, kBadArgument},
      {"factor of 7 bits", Q::kLowPowerConfig, [](std::vector<uint8_t>& r) { r[R::kFactors] = 0x40; }, kBadArgument},
      {"section over the settling count", Q::kSection0 + 1,
       [](std::vector<uint8_t>& r) {
         r.assign(20, 0);
         Put32(r.data(), R::kSettlingCount - (R::kSections + 20), 200);
       },
       kBadArgument},
      {"short section", Q::kSection0, [](std::vector<uint8_t>& r) { r.assign(19, 0); }, kBadArgument},
      {"high power of 4 bytes", Q::kHighPowerConfig, [](std::vector<uint8_t>& r) { r.assign(4, 0); }, kBadArgument},
      {"high power source unknown", Q::kHighPowerConfig,
       [](std::vector<uint8_t>& r) {
         r.assign(8, 0);
         Put32(r.data(), 0, FourCC("abcd"));
         Put32(r.data(), 4, 768000);
       },
       kBadArgument},
      {"high power at 0 Hz", Q::kHighPowerConfig,
       [](std::vector<uint8_t>& r) {
         r.assign(8, 0);
         Put32(r.data(), 0, kClockPll);
       },
       kBadArgument},
      {"channel count", Q::kChannels, [](std::vector<uint8_t>& r) { r.assign(4, 8); }, kNotWritable},
      {"decimator errors", Q::kDecimatorErrors, [](std::vector<uint8_t>& r) { r.assign(4, 0); }, kNotWritable},
      {"interface", Q::kInterface, [](std::vector<uint8_t>& r) { r.assign(4, 0); }, kNotWritable},
      {"property 204", 204, [](std::vector<uint8_t>& r) { r.assign(4, 0); }, kUnsupported},
      {"a good section", Q::kSection0 + 3, [](std::vector<uint8_t>& r) { r.assign(20, 0); }, kSuccess},
  };
  std::vector<uint32_t> got;
  std::vector<std::vector<uint8_t>> kept;
  RunPdm([&] {
    Bring();
    node_->perform(kToPreWarm1);
    for (const Case& c : cases) {
      std::vector<uint8_t> data = Record();
      c.edit(data);
      got.push_back(node_->hostSetProperty(c.property, data.data(), data.size()));
      std::vector<uint8_t> now(R::kSize);
      uint64_t size = now.size();
      node_->getProperty(Q::kLowPowerConfig, now.data(), &size);
      kept.push_back(now);
    }
  });
  const std::vector<uint8_t> original = Record();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i], cases[i].want);
    if (cases[i].want != kSuccess) {
      EXPECT_EQ(kept[i], original);
    }
  }
}

// Stopping reads every decimator's status into property 202 with its
// lines; a controller that never runs is logged at the start.
TEST_F(PdmTest, DecimatorStatusAtStopAndAControllerThatNeverRuns) {
  uint32_t errors = 0;
  RunPdm([&] {
    Bring();
    pdmc_.StickStopped(true);
    node_->perform(kToPreWarm1);
    node_->perform(kToRunning);
    decimators_[1].Raise(0x0C, 1u << 6 | 1u << 2);
    decimators_[0].Raise(0x0C, 1u << 7 | 1u << 3);
    decimators_[2].Raise(0x0C, 1u << 8);  // no bit of the low eight
    decimators_[3].Raise(0x0C, 1u << 8 | 1u << 7);
    node_->perform(kDownToPowered);
    node_->getProperty32(Q::kDecimatorErrors, &errors);
  });
  EXPECT_EQ(errors, 0xCCu);
  EXPECT_EQ(CountLines("Error: PDMC not running"), 1);
  EXPECT_EQ(CountLines("Decimator[1] saturation: pass1 1 pass2 0 pass3 0"), 1);
  EXPECT_EQ(CountLines("Decimator[1] overflow:   fifo1 0 fifo2 1 fifo3 0"), 1);
  EXPECT_EQ(CountLines("Decimator[1] underflow:  fifo1 0 fifo2 0 fifo3 0"), 1);
  EXPECT_EQ(CountLines("Decimator[0] saturation: pass1 0 pass2 1 pass3 0"), 1);
  EXPECT_EQ(CountLines("Decimator[3] saturation: pass1 0 pass2 1 pass3 1"), 1);
  EXPECT_EQ(CountLines("Decimator[3] underflow:  fifo1 0 fifo2 0 fifo3 0"), 1);
  EXPECT_EQ(CountLines("Decimator[0] overflow:   fifo1 0 fifo2 0 fifo3 0"), 1);
  EXPECT_EQ(CountLines("Decimator[0] underflow:  fifo1 0 fifo2 1 fifo3 0"), 1);
  EXPECT_EQ(CountLines("Decimator[2]"), 0);
}

// The second PDM source with every final-clock gate: the source's input
// select and divider registers, the five gates in their order (8, 1, 2,
// 4, 0x10) with the divider select 1, the controller's clock of PDM1
// (0x82000000, then on with 0x2000000); FIFO mode 2 gives 0x1000.
TEST_F(PdmTest, TheSecondSourceWithEveryGateAndFifoModeTwo) {
  std::vector<std::tuple<std::string, uint64_t, uint32_t>> got;
  RunPdm([&] {
    std::vector<uint8_t> r = Record();
    Put32(r.data(), R::kFifoMode, 2);
    Bring(r, {kClockOff, 0}, DREPPAPDM2DeviceClkConfig{0, 1, 0x1F, 2, 3, 0x55});
    Journal(true);
    ASSERT_EQ(node_->perform(kToPreWarm1), kSuccess);
    Journal(false);
    for (const auto& j : journal_)
      if (j.block == "audio-clkgen" || (j.block == "pdmc" && j.offset == 0x08)) got.emplace_back(j.block, j.offset, j.value);
  });
  const std::vector<std::tuple<std::string, uint64_t, uint32_t>> want = {
      {"audio-clkgen", 0x40024, 0x82101000}, {"audio-clkgen", 0x40320, 0},
      {"audio-clkgen", 0x4031C, 0x8003F},    {"audio-clkgen", 0x40344, 0x81000000},
      {"audio-clkgen", 0x40330, 0x81000000}, {"audio-clkgen", 0x4034C, 0x81000000},
      {"audio-clkgen", 0x40350, 0x81000000}, {"audio-clkgen", 0x40338, 0x81000000},
      {"audio-clkgen", 0x4032C, 0x82000000}, {"audio-clkgen", 0x4032C, 0x82000000},
      {"audio-clkgen", 0x4002C, 0x83000000}, {"audio-clkgen", 0x4002C, 0x83000000},
      {"pdmc", 0x08, 0x1000},
  };
  EXPECT_EQ(got, want);
}

// The GPIO device's window is mapped at init with the others; one that
// cannot be mapped fails the init (0xE00002C9) with its call logged.
TEST_F(PdmTest, TheGpioWindowIsMappedAtInit) {
  bool mapped = false;
  uint32_t st = 0;
  RunPdm([&] {
    BringPower();
    PdmResetDevices();
    dma_shim_dev_ = {kRecorded, kShimPhysical, 0x1000, 0};
    pmgr_dev_ = {kRecorded, 0, 0, NBRK_DEV_RDI_MAPPED};
    for (uint64_t size : {uint64_t{0x1000}, uint64_t{1} << 46}) {
      gpio_dev_ = {kRecorded, kShimPhysical + 0x1000, size, 0};
      PdmDevices devices{&PMGRCLKGEN_AON, &LUMBRE_PDMC_LPD, &LUMBRE_AUDIO_CFG, &dma_shim_dev_, &LPD_RX_SHIM, &gpio_dev_,
                         {&LUMBRE_DECIMATOR[0], &LUMBRE_DECIMATOR[1], &LUMBRE_DECIMATOR[2], &LUMBRE_DECIMATOR[3]},
                         kDecimators, &pmgr_dev_};
      TestPdm node(FourCC("pdm0"), Record().data(), {kClockOff, 0}, devices, 0x3, kGpios, 2, kClock, 0, downstream_, 1);
      st = node.init(&provider_, SomeLoop());
      if (size == 0x1000) mapped = st == kSuccess && NBRK_dev_is_mapped(&gpio_dev_);
    }
  });
  EXPECT_TRUE(mapped);
  EXPECT_EQ(st, 0xE00002C9u);
  EXPECT_EQ(CountLines("exp \"NBRK_dev_map_registers(mNBRK_Dev.LUMBRE_GPIO)\" fail, init(), ln "), 1);
}

// The device's log lines as the syslog carries them: high power set while
// unpowered, a power-up refused because it runs at another frequency
// (and the low-power clocks given back), high power off, a power-up, the
// host's sleep and wake, a record written at the running frequency, and
// the last power-down (its line has no "[Info]").
TEST_F(PdmTest, TheDevicesLinesThroughItsPowerAndClockChanges) {
  uint32_t refused = 0, up = 1, down = 1;
  RunPdm([&] {
    Bring();
    const PdmHighPowerConfig other{kClockPll, 1536000}, off{kClockOff, 0};
    node_->hostSetProperty(Q::kHighPowerConfig, &other, sizeof other);
    refused = node_->perform(kToPreWarm1);
    node_->hostSetProperty(Q::kHighPowerConfig, &off, sizeof off);
    up = node_->perform(kToPreWarm1);
    node_->notificationCallback(nullptr, 2, 2, 0);
    node_->notificationCallback(nullptr, 2, 3, 0);
    const std::vector<uint8_t> r = Record();
    node_->hostSetProperty(Q::kLowPowerConfig, r.data(), r.size());
    down = node_->perform(kDownToPreWarm0);
  });
  EXPECT_EQ(refused, 0xE00002D5u);
  EXPECT_EQ(up, 0u);
  EXPECT_EQ(down, 0u);
  EXPECT_EQ(CountLines("[Info] PDMDevice<'pdm0'> powering on high power clock. Prev state 0"), 1);
  EXPECT_EQ(CountLines("cond \"!(mHighPowerConfig->pdmFrequency != mLowPowerConfig->pdmFrequency)\" fail"), 1);
  EXPECT_EQ(CountLines("[Info] PDMDevice<'pdm0'> disable low power clocks"), 1);
  EXPECT_EQ(CountLines("[Info] PDMDevice<'pdm0'> powering off high power clock. Prev state 1"), 1);
  EXPECT_EQ(CountLines("[Info] PDMDevice<'pdm0'> enable low power clocks"), 1);
  EXPECT_EQ(CountLines("[Info] PDMDevice<'pdm0'> sleep notification. Prev AP state 1"), 1);
  EXPECT_EQ(CountLines("[Info] PDMDevice<'pdm0'> wake notification. Prev AP state 0"), 1);
  EXPECT_EQ(CountLines("[Info] PDMDevice<'pdm0'> low power clock settings update"), 1);
  EXPECT_EQ(CountLines("disable low power clocks"), 2);
  EXPECT_EQ(CountLines("Attempt to set"), 0);
}

}  // namespace
}  // namespace lumbre_test
