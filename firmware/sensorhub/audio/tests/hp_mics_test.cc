// The high-power microphone chain over the real DSP and PDM nodes on the
// board's models: each step's order (DSP, shim, microphone, FIFOs, route
// word), the way down, a DSP that leaves its step pending, and a route
// without a FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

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
  uint32_t fail = kSuccess;  // else every step fails with it

 protected:
  uint32_t _performStateChange(uint32_t type, bool* pending) override {
    if (fail != kSuccess) return fail;
    const uint32_t st = DREPPAManagerDevicem5512::_performStateChange(type, pending);
    *pending = pend;
    return st;
  }
};

// A microphone node that calls back whenever it is asked for a step.
class TestMic : public FerolinDREPPAPDM2Device {
 public:
  using FerolinDREPPAPDM2Device::FerolinDREPPAPDM2Device;
  std::function<void(uint32_t)> asked;

 protected:
  uint32_t _requestStateChange(uint32_t client, uint32_t state, bool* pending) override {
    if (asked) asked(state);
    return FerolinDREPPAPDM2Device::_requestStateChange(client, state, pending);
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
    mic_ = std::make_unique<TestMic>(FourCC("pdm1"), record.data(), PdmHighPowerConfig{kClockOff, 0},
                                                     devices, 0x1, nullptr, 0, DREPPAPDM2DeviceClkConfig{1, 1, 2, 1, 1, 0},
                                                     1, nullptr, 0);
    members_ = std::make_unique<SizedNodeList<4>>();
    members_->AddNode(dsp_.get());
    members_->AddNode(mic_.get());
    fifos_ = {&dma_cfg_, &dma_fifo_, &dsp_fifo_cfg_, &dsp_fifo_};
    if (without_dsp_fifo_) fifos_.rxDreppaFifoDrv = nullptr;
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
  std::unique_ptr<TestMic> mic_;
  std::unique_ptr<SizedNodeList<4>> members_, nodes_, managers_;
  DMAFIFOConfig dma_cfg_{};
  VelmorLUMBREAudioDMAComponentFIFO dma_fifo_{nullptr};
  DREPPAFIFOConfig dsp_fifo_cfg_{};
  VelmorLUMBREAudioDREPPAFIFOComponent dsp_fifo_{nullptr, 0, 0, 0};
  HPFifoSet fifos_{};
  bool without_dsp_fifo_ = false;  // the FIFO set lacks its DSP FIFO component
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
  EXPECT_EQ((dma_word >> 8) & 0x1F, 0u);             // selector 0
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

// Leaving pwrd for pw1: the route word is cleared, then the DSP FIFO is
// disabled and the DMA FIFO flushed, and only then is the microphone asked;
// the shim stays on until pw0.
TEST_F(HpMicsTest, StepDownClearsTheRouteAndTheFifoBeforeTheMicrophone) {
  uint32_t st = 1, route_seen = 9, fifo_seen = 9, flush_seen = 9, route_before = 0, to_pw0 = 1;
  std::pair<uint32_t, uint32_t> shim_at_pw1{9, 9}, shim_at_pw0{9, 9};  // power references, awake bit
  int asks = 0;
  RunChain([&] {
    Bring();
    ASSERT_EQ(Ask(kPowered), kSuccess);
    route_before = board_.dsp.window().Peek<uint32_t>(0xF01000 + 8 * 0x58);
    board_.SetJournal(&journal_);
    mic_->asked = [&](uint32_t) {
      ++asks;
      route_seen = board_.dsp.window().Peek<uint32_t>(0xF01000 + 8 * 0x58);
      fifo_seen = board_.dsp.misc().Peek<uint32_t>(0x348) & (1u << 6);
      flush_seen = uint32_t(At("dreppa-dma0", 4) >= 0);
    };
    st = Ask(kPreWarm1);
    mic_->asked = nullptr;
    board_.SetJournal(nullptr);
    shim_at_pw1 = {ShimRefs(), board_.dma_shim.Peek<uint32_t>(4)};
    // Reaching pw0 idles the shim and powers it off.
    to_pw0 = Ask(kPreWarm0);
    shim_at_pw0 = {ShimRefs(), board_.dma_shim.Peek<uint32_t>(4)};
  });
  EXPECT_EQ(st, kSuccess);
  EXPECT_EQ(to_pw0, kSuccess);
  EXPECT_EQ(shim_at_pw1, (std::pair<uint32_t, uint32_t>{1, 1}));
  EXPECT_EQ(shim_at_pw0, (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_EQ(route_before, 0x80000000u);
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(route_seen, 0u) << "the route word is still set when the microphone is asked";
  EXPECT_EQ(fifo_seen, 0u) << "the DSP FIFO is still enabled when the microphone is asked";
  EXPECT_EQ(flush_seen, 1u) << "the DMA FIFO is not yet flushed when the microphone is asked";
  ASSERT_GE(At("dreppa-misc", 0x348), 0);
  EXPECT_LT(At("dreppa-misc", 0x348), At("dreppa-dma0", 4));  // disabled, then flushed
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
  EXPECT_GE(CountLines("cond \"!(outPending)\" fail, _performStateChange()"), 1);
}

// A DSP that fails its step fails the chain's step with its status, logged
// with the call, and the microphone is not asked.
TEST_F(HpMicsTest, AFailingDspFailsTheStepWithItsStatus) {
  uint32_t st = 0, mic = 0;
  RunChain([&] {
    Bring();
    dsp_->fail = kNotReady;
    st = Ask(kPreWarm0);
    mic = mic_->getState();
  });
  EXPECT_EQ(st, kNotReady);
  EXPECT_EQ(Code(mic), "idle");
  EXPECT_GE(CountLines("exp \"mDreppa->requestStateChange(getIdentifier(), inNewState, outPending)\" fail, "
                       "_performStateChange()"),
            1);
}

// ready needs a run loop: without one it fails (0xE00002C9) and leaves the
// shim's power alone.
TEST_F(HpMicsTest, ReadyWithoutARunLoopFails) {
  uint32_t st = 0, refs = 9;
  RunChain([&] {
    Bring();
    st = chain_->ready(nullptr);
    refs = ShimRefs();
  });
  EXPECT_EQ(ready_status_, kSuccess);
  EXPECT_EQ(st, 0xE00002C9u);
  EXPECT_EQ(refs, 0u);
}

// A route without a DSP FIFO is refused at init with nothing registered;
// one without channels is logged and the chain runs without FIFO set-up.
TEST_F(HpMicsTest, RoutesWithoutFifoOrChannels) {
  HPRouteInfo no_fifo = kHPRoute, no_channels = kHPRoute;
  no_fifo.rxFifoId = 0xFFFFFFFF;
  no_channels.rxChannels = 0;
  uint32_t refused = 0, clk_refs = 9, logged = 1;
  // Whether the DSP and the microphone take a step from the chain (they do
  // once the chain has registered with them).
  uint32_t dsp_refused = kSuccess, mic_refused = kSuccess, dsp_taken = 1, mic_taken = 1;
  RunChain([&] {
    Bring(&no_fifo);
    refused = init_status_;
    VelmorLUMBREAudioPMGR* p = nullptr;
    PMGR::getInstance(&p, AUD_PMGR_DEVICE_DREPPA_LUMBRE_CLK);
    clk_refs = p->refCount();
    dsp_refused = dsp_->checkIfReadyForStateChange(FourCC("hpai"), kPreWarm0);
    mic_refused = mic_->checkIfReadyForStateChange(FourCC("hpai"), kPreWarm0);
  });
  RunChain([&] {
    Bring(&no_channels);
    logged = init_status_;
    dsp_taken = dsp_->checkIfReadyForStateChange(FourCC("hpai"), kPreWarm0);
    mic_taken = mic_->checkIfReadyForStateChange(FourCC("hpai"), kPreWarm0);
  });
  EXPECT_EQ(refused, kBadArgument);
  EXPECT_EQ(clk_refs, 0u);
  EXPECT_NE(dsp_refused, kSuccess);
  EXPECT_NE(mic_refused, kSuccess);
  EXPECT_EQ(logged, kSuccess);
  EXPECT_EQ(dsp_taken, kSuccess);
  EXPECT_EQ(mic_taken, kSuccess);
  EXPECT_EQ(CountLines("!(mRouteInfo->rxChannels == 0)"), 1);
}

// Stepping up while the microphone's peer is not idle is only logged.
TEST_F(HpMicsTest, APeerThatIsNotIdleIsLoggedOnly) {
  uint32_t first = 1, second = 1;
  int logged_first = -1, logged_second = -1;
  RunChain([&] {
    Bring();
    mic_->setPeer(dsp_.get());  // idle until its first step
    first = Ask(kPreWarm0);
    logged_first = CountLines("Enabling HP Mics while LP mics are active.");
    second = Ask(kPreWarm1);
    logged_second = CountLines("Enabling HP Mics while LP mics are active.");
    mic_->setPeer(nullptr);
  });
  EXPECT_EQ(first, kSuccess);
  EXPECT_EQ(second, kSuccess);
  EXPECT_EQ(logged_first, 0);
  EXPECT_EQ(logged_second, 1);
}

// A chain whose FIFO set-up was left out at init (no channels, or a FIFO
// set without its components) still steps through every state as a plain
// chain: its FIFO steps are refused and logged, and neither FIFO's
// registers nor anything behind a component without registers is touched.
TEST_F(HpMicsTest, WithoutFifoSetUpTheFifoStepsAreRefused) {
  HPRouteInfo no_channels = kHPRoute;
  no_channels.rxChannels = 0;
  struct Case {
    const char* name;
    const HPRouteInfo* route;
    bool dropComponents;
  } cases[] = {{"no channels", &no_channels, false}, {"no DSP FIFO component", &kHPRoute, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> st;
    uint32_t route = 9;
    journal_.clear();
    RunChain([&] {
      without_dsp_fifo_ = c.dropComponents;
      Bring(c.route);
      board_.SetJournal(&journal_);
      for (uint32_t s : {kPreWarm0, kPreWarm1, kPowered, kPreWarm1, kReady}) {
        st.push_back(Ask(s));
        if (s == kPowered) route = board_.dsp.window().Peek<uint32_t>(0xF01000 + 8 * 0x58);
      }
      board_.SetJournal(nullptr);
    });
    EXPECT_EQ(init_status_, kSuccess);
    EXPECT_EQ(st, std::vector<uint32_t>(5, kSuccess));
    EXPECT_EQ(route, 0x80000000u);
    EXPECT_EQ(At("dreppa-misc", 0x348), -1);
    EXPECT_EQ(At("dreppa-dma0", 0), -1);
    EXPECT_EQ(At("dreppa-dma0", 4), -1);
    EXPECT_EQ(CountLines("AssertMacros: (mFifoCfg->rxFifoDrv) _configureDMAFIFO"), 1);
    EXPECT_EQ(CountLines("AssertMacros: (mFifoCfg->rxDreppaFifoDrv) _configureDREPPAFIFO"), 2);
  }
}

}  // namespace
}  // namespace lumbre_test
