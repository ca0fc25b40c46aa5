// The high-power microphone chain over the real DSP and PDM nodes on the
// board's models: each step's order (DSP, shim, microphone, FIFOs, route
// word), the way down, a DSP that leaves its step pending, and a route
// without a FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "audio/hp_mics.h"
#include "board_case.h"
#include "host/fwsg_image.h"

namespace lumbre_test {
namespace {

namespace R = PdmRecord;
using namespace AudioNodeStates;
using sensorhub::AudioWrite;

std::vector<uint8_t> MicRecord() {
  std::vector<uint8_t> r(R::kSize);
  const auto put = [&](uint32_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
  put(R::kSleepSource, kClockPll);
  put(R::kFrequency, 768000);
  r[R::kFactors] = 4, r[R::kFactors + 1] = 4, r[R::kFactors + 2] = 2;
  return r;
}

// A DSP node that can be told to leave its steps pending.
class TestDsp : public DREPPAManagerDevicem5512 {
 public:
  using DREPPAManagerDevicem5512::DREPPAManagerDevicem5512;
  bool pend = false;

 protected:
  uint32_t _performStateChange(uint32_t type, bool* pending) override {
    const uint32_t st = DREPPAManagerDevicem5512::_performStateChange(type, pending);
    *pending = pend;
    return st;
  }
};

class HpMicsTest : public BoardCase {
 protected:
  // The DSP, its firmware, the microphone and the chain, inited, started
  // and ready.
  void Bring(const HPRouteInfo* route = &kHPRoute) {
    BringPower();
    DreppaResetDevices();
    PdmResetDevices();
    AudioShimResetDevices();
    ASSERT_EQ(DreppaMapDevices(), kSuccess);
    image_ = fwsg::Image().Build();
    asset_ = std::make_unique<VelmorLUMBREAudioFirmwareAsset>(FourCC("drfw"));
    asset_->setProperty(200, image_.data(), image_.size());
    dsp_ = std::make_unique<TestDsp>(FourCC("drep"), asset_.get(), nullptr, nullptr, DREPPAManagerDevicem5512::RoutePair{});
    const std::vector<uint8_t> record = MicRecord();
    PdmDevices devices{&PMGRCLKGEN_AON, &LUMBRE_PDMC_LPD, &LUMBRE_AUDIO_CFG, &gDev_LUMBRE_AUDIO_SHIM, &LPD_RX_SHIM,
                       nullptr, {&LUMBRE_DECIMATOR[0], &LUMBRE_DECIMATOR[1], &LUMBRE_DECIMATOR[2], &LUMBRE_DECIMATOR[3]},
                       kDecimators, nullptr};
    mic_ = std::make_unique<FerolinDREPPAPDM2Device>(FourCC("pdm1"), record.data(), PdmHighPowerConfig{kClockOff, 0},
                                                     devices, 0x1, nullptr, 0, DREPPAPDM2DeviceClkConfig{1, 1, 2, 1, 1, 0},
                                                     1, nullptr, 0);
    members_ = std::make_unique<SizedNodeList<4>>();
    members_->AddNode(dsp_.get());
    members_->AddNode(mic_.get());
    fifos_ = {&dma_cfg_, &dma_fifo_, &dsp_fifo_cfg_, &dsp_fifo_};
    chain_ = std::make_unique<HPMicsManager>(FourCC("hpai"), members_.get(), route, &fifos_, mic_.get(), dsp_.get(),
                                             &gDev_LUMBRE_AUDIO_SHIM);
    nodes_ = std::make_unique<SizedNodeList<4>>();
    managers_ = std::make_unique<SizedNodeList<4>>();
    managers_->AddNode(chain_.get());
    for (VelmorLUMBREAudioNodeBase* n :
         std::initializer_list<VelmorLUMBREAudioNodeBase*>{chain_.get(), dsp_.get(), mic_.get()})
      nodes_->AddNode(n);
    provider_ = {nodes_.get(), managers_.get()};
    ASSERT_EQ(dsp_->init(&provider_, SomeLoop()), kSuccess);
    ASSERT_EQ(mic_->init(&provider_, SomeLoop()), kSuccess);
    init_status_ = chain_->init(&provider_, SomeLoop());
    dsp_->start();
    mic_->start();
    ready_status_ = chain_->ready(SomeLoop());
  }
  uint32_t Ask(uint32_t state) {
    ClientPowerRequest r{};
    r.chain = FourCC("hpai");
    r.state = state;
    return chain_->setProperty(ChainProperties::kClientPowerRequest, &r, sizeof r);
  }
  void RunChain(std::function<void()> body) {
    RunCase([&] {
      body();
      chain_.reset();
      mic_.reset();
      dsp_.reset();
      asset_.reset();
    });
  }
  // The first journal entry of the block at the offset, or -1.
  int At(const std::string& block, uint64_t offset) {
    for (size_t i = 0; i < journal_.size(); ++i)
      if (journal_[i].block == block && journal_[i].offset == offset) return int(i);
    return -1;
  }
  uint32_t ShimRefs() {
    VelmorLUMBREAudioPMGR* p = nullptr;
    PMGR::getInstance(&p, AUD_PMGR_DEVICE_AUDIO_SHIM);
    return p->refCount();
  }

  std::vector<uint8_t> image_;
  std::unique_ptr<VelmorLUMBREAudioFirmwareAsset> asset_;
  std::unique_ptr<TestDsp> dsp_;
  std::unique_ptr<FerolinDREPPAPDM2Device> mic_;
  std::unique_ptr<SizedNodeList<4>> members_, nodes_, managers_;
  DMAFIFOConfig dma_cfg_{};
  VelmorLUMBREAudioDMAComponentFIFO dma_fifo_{nullptr};
  DREPPAFIFOConfig dsp_fifo_cfg_{};
  VelmorLUMBREAudioDREPPAFIFOComponent dsp_fifo_{nullptr, 0, 0, 0};
  HPFifoSet fifos_{};
  std::unique_ptr<HPMicsManager> chain_;
  AudioProvider provider_{};
  uint32_t init_status_ = 1, ready_status_ = 1;
  sensorhub::AudioJournal journal_;
};

// idle -> pw0 touches the DSP and the microphone only; pw1 enables the DSP
// (its firmware loaded), then powers and wakes the shim, then powers the
// microphone, then configures both FIFOs; pwrd writes the route word; runn
// starts the microphone.
TEST_F(HpMicsTest, StepsUpInTheChainsOrder) {
  struct Seen {
    uint32_t st, dsp, mic, shim_refs, shim_awake, loads;
  };
  std::vector<Seen> seen;
  int shim_at = -1, mic_at = -1, dma_at = -1, fifo_at = -1;
  uint32_t route = 0, fifo_word = 0, dma_word = 0;
  RunChain([&] {
    Bring();
    for (uint32_t s : {kPreWarm0, kPreWarm1, kPowered, kRunning}) {
      if (s == kPreWarm1) board_.SetJournal(&journal_);
      const uint32_t st = Ask(s);
      if (s == kPreWarm1) board_.SetJournal(nullptr);
      seen.push_back({st, dsp_->getState(), mic_->getState(), ShimRefs(), board_.dma_shim.Peek<uint32_t>(4),
                      dsp_->loadCount()});
    }
    shim_at = At("audio-shim", 4);
    mic_at = At("audio-clkgen", 0x40028);  // the microphone's reference clock
    dma_at = At("dreppa-dma0", 0);
    fifo_at = At("dreppa-misc", 0x348);
    route = board_.dsp.window().Peek<uint32_t>(0xF01000 + 8 * 0x58);
    fifo_word = board_.dsp.misc().Peek<uint32_t>(0x348);
    dma_word = board_.dma0.Peek<uint32_t>(0);
  });
  EXPECT_EQ(init_status_, kSuccess);
  EXPECT_EQ(ready_status_, kSuccess);
  ASSERT_EQ(seen.size(), 4u);
  const uint32_t states[] = {kPreWarm0, kPreWarm1, kPowered, kRunning};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].st, kSuccess);
    EXPECT_EQ(Code(seen[i].dsp), Code(states[i]));
    EXPECT_EQ(Code(seen[i].mic), Code(states[i]));
  }
  EXPECT_EQ(seen[0].shim_refs, 0u);
  EXPECT_EQ(seen[0].loads, 0u);
  EXPECT_EQ(seen[1].shim_refs, 1u);
  EXPECT_EQ(seen[1].shim_awake, 1u);
  EXPECT_EQ(seen[1].loads, 1u);
  ASSERT_GE(shim_at, 0);
  ASSERT_GE(mic_at, 0);
  ASSERT_GE(dma_at, 0);
  ASSERT_GE(fifo_at, 0);
  EXPECT_LT(shim_at, mic_at);
  EXPECT_LT(mic_at, dma_at);
  EXPECT_LT(dma_at, fifo_at);
  EXPECT_EQ(route, 0x80000000u);
  EXPECT_EQ(fifo_word & 0x7F, 1u << 6 | (5 - 1));  // enabled, identifier 5 (the channels)
  EXPECT_EQ((dma_word >> 13) & 3, 2u);               // mode 2
  EXPECT_EQ(CountLines("Enabling HP Mics while LP mics are active."), 0);
}

// From pwrd down to idle: the route word cleared and the DSP FIFO disabled
// (with the DMA FIFO flushed and the DSP's FIFO word cleared) on the way to
// pw1, the shim idled and off at pw0, the DSP disabled below pw1.
TEST_F(HpMicsTest, StepsDownInReverse) {
  uint32_t to_pw1 = 1, to_idle = 1, route = 9, fifo_word = 9, shim_refs = 9, fifo_slot = 9;
  bool enabled = true;
  RunChain([&] {
    Bring();
    Ask(kPowered);
    board_.dsp.window().Poke<uint32_t>(0xF00A60, 0x1234);
    to_pw1 = Ask(kPreWarm1);
    route = board_.dsp.window().Peek<uint32_t>(0xF01000 + 8 * 0x58);
    fifo_word = board_.dsp.misc().Peek<uint32_t>(0x348);
    fifo_slot = board_.dsp.window().Peek<uint32_t>(0xF00A60);
    to_idle = Ask(kReady);
    shim_refs = ShimRefs();
    enabled = dsp_->isDreppaEnabled();
  });
  EXPECT_EQ(to_pw1, kSuccess);
  EXPECT_EQ(route, 0u);
  EXPECT_EQ(fifo_word & (1u << 6), 0u);
  EXPECT_EQ(fifo_slot, 0u);
  EXPECT_EQ(to_idle, kSuccess);
  EXPECT_EQ(shim_refs, 0u);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(board_.dma_shim.Peek<uint32_t>(4), 0u);
  EXPECT_EQ(CountLines("timeout waiting for value"), 0);
}

// A DSP that leaves its step pending fails the step (this chain needs
// every member at once) before the microphone is asked; the chain is not
// left busy (its walk back down meets the same DSP and stops there).
TEST_F(HpMicsTest, APendingDspFailsTheStepBeforeTheMicrophone) {
  uint32_t st = 0, mic = 0, chain_state = 0, chain_requested = 1;
  RunChain([&] {
    Bring();
    dsp_->pend = true;
    st = Ask(kPreWarm0);
    mic = mic_->getState();
    chain_state = chain_->getState();
    chain_->getProperty32(ChainProperties::kChainRequestedState, &chain_requested);
  });
  EXPECT_EQ(st, kInternal);
  EXPECT_EQ(Code(mic), "idle");
  EXPECT_EQ(chain_state, chain_requested);
  EXPECT_GE(CountLines("!(outPending)"), 1);
}

// A route without a DSP FIFO is refused at init with nothing registered;
// one without channels is logged and the chain runs without FIFO set-up.
TEST_F(HpMicsTest, RoutesWithoutFifoOrChannels) {
  HPRouteInfo no_fifo = kHPRoute, no_channels = kHPRoute;
  no_fifo.rxFifoId = kInvalidFifo;
  no_channels.rxChannels = 0;
  uint32_t refused = 0, clk_refs = 9, logged = 1;
  RunChain([&] {
    Bring(&no_fifo);
    refused = init_status_;
    VelmorLUMBREAudioPMGR* p = nullptr;
    PMGR::getInstance(&p, AUD_PMGR_DEVICE_DREPPA_LUMBRE_CLK);
    clk_refs = p->refCount();
  });
  RunChain([&] {
    Bring(&no_channels);
    logged = init_status_;
  });
  EXPECT_EQ(refused, kBadArgument);
  EXPECT_EQ(clk_refs, 0u);
  EXPECT_EQ(logged, kSuccess);
  EXPECT_EQ(CountLines("!(mRouteInfo->rxChannels == 0)"), 1);
}

}  // namespace
}  // namespace lumbre_test
