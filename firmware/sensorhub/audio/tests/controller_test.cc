// The audio controller over this board's graph on the board's models: the
// life cycle, the host's command 32 in a table of good and malformed
// requests, command 37 to the high-power chain (the DSP's firmware loaded,
// the route word written), the controller's properties and zombie mode.
#include <gtest/gtest.h>

#include <memory>

#include "Kavren/systick.h"
#include "audio/platform.h"
#include "board_case.h"
#include "nimbra/patchbay.h"

namespace lumbre_test {
namespace {

using namespace AudioNodeStates;

std::vector<uint8_t> Sub(uint32_t code, const std::vector<uint32_t>& words, uint32_t total_delta = 0) {
  std::vector<uint8_t> b(36 + 4 * words.size());
  const uint32_t total = static_cast<uint32_t>(b.size()) + total_delta;
  std::memcpy(b.data() + 4, &code, 4);
  std::memcpy(b.data() + 28, &total, 4);
  if (!words.empty()) std::memcpy(b.data() + 36, words.data(), 4 * words.size());
  return b;
}

// The loader's patch of the boot parameter 'adbg' (the record's value,
// found by its tag as the loader finds it).
void PatchDebugWord(uint32_t word) {
  uint8_t* bay = _nbrk_patchbay_base();
  const size_t size = _nbrk_patchbay_size();
  for (size_t at = 0; at + 8 <= size;) {
    uint32_t tag, n;
    std::memcpy(&tag, bay + at, 4);
    std::memcpy(&n, bay + at + 4, 4);
    if (tag == NBRK_PATCH_TAG("adbg")) {
      ASSERT_EQ(n, 4u);
      std::memcpy(bay + at + 8, &word, 4);
      return;
    }
    at += 8 + n;
  }
  FAIL() << "no boot parameter 'adbg'";
}

class ControllerTest : public BoardCase {
 protected:
  void TearDown() override {
    PatchDebugWord(0);
    BoardCase::TearDown();
  }
  void Bring(uint32_t debug = 0, KAVRENService* tick_source = nullptr) {
    BringPower();
    DreppaResetDevices();
    PdmResetDevices();
    AudioShimResetDevices();
    platform_ = std::make_unique<FerolinAudioPlatform>();
    cntl_ = std::make_unique<VelmorLUMBREAudioController>(platform_.get());
    PatchDebugWord(debug);
    static uint8_t stack[4096];
    loop_ = RunLoop::create("audio", stack, sizeof stack, 12);
    ServeSystick(tick_source);
    init_ = cntl_->init(loop_);
    cntl_->start(loop_);
    cntl_->connected(loop_);
  }
  // The image's systick service, connected on the audio loop (its own
  // timers tick the pump), and the tick source "accel" when one is given.
  void ServeSystick(KAVRENService* tick_source) {
    KAVREN_service_reset();
    KAVREN_systick_reset();
    rows_[0] = {"systick", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &systick_, 0, 0, 1, 0, 0};
    rows_[1] = {"accel", 0, &KAVREN_service_handler, tick_source, 0, 0, 2, 0, 0};
    const uint32_t n = tick_source != nullptr ? 2 : 1;
    for (uint32_t i = 0; i < n; ++i) started_[i] = &rows_[i];
    KAVREN_set_service_table(rows_, n);
    KAVREN_set_started_list(started_, n);
    systick_.connected(loop_);
  }
  // The low-power chain to `state` through the host's command 37.
  uint32_t ChainTo(uint32_t state) {
    ClientPowerRequest r{};
    r.chain = FourCC("lpai");
    r.state = state;
    std::vector<uint8_t> in(sizeof r), out;
    std::memcpy(in.data(), &r, sizeof r);
    return Command(0x25, in, &out);
  }
  void RunCntl(std::function<void()> body) {
    RunCase([&] {
      body();
      cntl_.reset();
      platform_.reset();
    });
  }
  uint32_t Command(uint32_t op, const std::vector<uint8_t>& in, std::vector<uint8_t>* out, uint64_t room = 64) {
    out->assign(room, 0xEE);
    uint64_t size = room;
    const uint32_t st = cntl_->handleCommand(op, in.data(), in.size(), out->data(), &size);
    out->resize(st == kSuccess ? size : 0);
    return st;
  }
  std::unique_ptr<FerolinAudioPlatform> platform_;
  std::unique_ptr<VelmorLUMBREAudioController> cntl_;
  RunLoop* loop_ = nullptr;
  uint32_t init_ = 1;
  SystickService systick_;
  kavren_service_entry rows_[2] = {};
  kavren_service_entry* started_[2] = {};
};

// A tick source whose sample interval (property 64) is `interval`; 0:
// it does not answer.
class TickSource : public KAVRENService {
 public:
  explicit TickSource(uint32_t interval) : interval_(interval) {}
  uint32_t getProperty(uint32_t key, void* output, uint64_t* length, void*) override {
    if (key != 64 || interval_ == 0 || *length < 4) return KAVREN_UNSUPPORTED;
    std::memcpy(output, &interval_, 4);
    *length = 4;
    return KAVREN_OK;
  }

 private:
  uint32_t interval_;
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> b(4 * w.size());
  std::memcpy(b.data(), std::data(w), b.size());
  return b;
}

// The host's command 32: each request's status and reply, the nodes as
// they were after every refusal.
TEST_F(ControllerTest, CommandThirtyTwoTable) {
  std::vector<uint8_t> reg_read = Sub(0xC3000006, {FourCC("drfw"), 0x00000004, 0, 0, 16});
  reg_read.resize(reg_read.size());  // {node, a = 4, -, write 0, -, address 0, n 16}
  std::vector<uint8_t> reg_bad_a = Sub(0xC3000006, {FourCC("drfw"), 0x00000003, 0, 0, 16});
  std::vector<uint8_t> reg_dsp_off = Sub(0xC3000006, {FourCC("drep"), 0x00000008, 0, 0, 0, 4});
  std::vector<uint8_t> short35(35, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    uint64_t room;
    uint32_t want;
    std::vector<uint8_t> reply;  // empty: not checked
  };
  const std::vector<Case> cases = {
      {"35 bytes", short35, 64, 0xE00002C2u, {}},
      {"sub-command 8", Sub(0xC3000008, {}), 64, 0xE00002C2u, {}},
      {"length beyond the input", Sub(0xC3000001, {0}, 4), 64, 0xE00002C2u, {}},
      {"length below the header", Sub(0xC3000001, {0}, uint32_t(-8)), 64, 0xE00002C2u, {}},
      {"ping", Sub(0xC3000000, {}), 64, kSuccess, {}},
      {"device 0", Sub(0xC3000001, {0}), 64, kSuccess, Words({FourCC("lpai")})},
      {"device 9", Sub(0xC3000001, {9}), 64, kSuccess, Words({FourCC("pdm1")})},
      {"device 10", Sub(0xC3000001, {10}), 64, kSuccess, Words({0xFFFFFFFF})},
      {"device id without index", Sub(0xC3000001, {}), 64, 0xE00002C2u, {}},
      {"device id into 3 bytes", Sub(0xC3000001, {1}), 3, 0xE00002C2u, {}},
      {"attach the mailbox", Sub(0xC3000002, {FourCC("mbx0"), 7}), 64, 0xE00002E2u, {}},
      {"attach an unknown node", Sub(0xC3000002, {FourCC("zzzz"), 7}), 64, 0xE00002C0u, {}},
      {"attach without client", Sub(0xC3000002, {FourCC("pdm0")}), 64, 0xE00002C2u, {}},
      {"attach pdm0", Sub(0xC3000002, {FourCC("pdm0"), 7}), 64, kSuccess, {}},
      {"attach pdm0 again", Sub(0xC3000002, {FourCC("pdm0"), 7}), 64, 0xE00002D5u, {}},
      {"detach pdm0", Sub(0xC3000003, {FourCC("pdm0"), 7}), 64, kSuccess, {}},
      {"firmware capacity", Sub(0xC3000004, {FourCC("drfw"), 201, 0}), 64, kSuccess, Words({4, 65536})},
      {"get into 3 bytes", Sub(0xC3000004, {FourCC("drfw"), 201, 0}), 3, 0xE00002C2u, {}},
      {"get of an unknown number", Sub(0xC3000004, {FourCC("drfw"), 999, 0}), 64, 0xE00002C7u, {}},
      {"get without a property", Sub(0xC3000004, {FourCC("drfw")}), 64, 0xE00002C2u, {}},
      {"get without its third word", Sub(0xC3000004, {FourCC("drfw"), 201}), 64, 0xE00002C2u, {}},
      {"set without its fourth word", Sub(0xC3000005, {FourCC("rms "), 200, 4}), 64, 0xE00002C2u, {}},
      {"the data client from the host", Sub(0xC3000005, {FourCC("wemb"), 202, 16, 0, 1, 0, 2, 0}), 64,
       0xE00002CFu, {}},
      {"the mailbox's payload bound", Sub(0xC3000005, {FourCC("mbx0"), 200, 4, 0, 9999}), 64, 0xE00002CFu,
       {}},
      {"pdm0's channel count", Sub(0xC3000005, {FourCC("pdm0"), 205, 4, 0, 8}), 64, 0xE00002CFu, {}},
      {"a format", Sub(0xC3000005, {FourCC("in0 "), 107, 16, 0, FourCC("PCML"), 16000, 8, 2}), 64,
       0xE00002CFu, {}},
      {"data beyond the payload", Sub(0xC3000005, {FourCC("rms "), 200, 8, 0, 1}), 64, 0xE00002C2u, {}},
      {"channel control of nothing", Sub(0xC3000005, {FourCC("in0 "), 201, 16, 0, 0xF, 0, 1, 0xF}), 64,
       0xE00002C2u, {}},
      {"channel control read", Sub(0xC3000004, {FourCC("in0 "), 201, 0}), 64, kSuccess,
       Words({16, 0xF, 0xF, 1, 0xF})},
      {"rms gain", Sub(0xC3000004, {FourCC("rms "), 200, 0}), 64, kSuccess, Words({4, 25})},
      {"the DSP's firmware from the host", Sub(0xC3000005, {FourCC("drfw"), 200, 4, 0, 0x67737766}), 64,
       0xE00002CFu, {}},
      {"a register write into the firmware", Sub(0xC3000006, {FourCC("drfw"), 0x00010004, 0, 0, 4, 0}), 64,
       0xE00002CFu, {}},
      {"register address size 3", reg_bad_a, 64, 0xE00002C7u, {}},
      {"16 firmware bytes into 8", reg_read, 8, kSuccess, {}},
      {"DSP registers while it is off", reg_dsp_off, 64, 0xE00002E3u, {}},
      {"debug without arguments", Sub(0xC3000007, {}), 64, 0xE00002C2u, {}},
      {"debug", Sub(0xC3000007, {1}), 64, 0xE00002C2u, {}},
  };
  std::vector<uint32_t> got;
  std::vector<std::vector<uint8_t>> replies;
  int attach_lines = 0, off_lines = -1;
  uint32_t first_word = 0;
  RunCntl([&] {
    Bring();
    for (const Case& c : cases) {
      std::vector<uint8_t> out;
      const int before = int(Lines().size());
      got.push_back(Command(0x20, c.in, &out, c.room));
      replies.push_back(out);
      if (std::string(c.what) == "DSP registers while it is off") off_lines = int(Lines().size()) - before;
    }
    attach_lines = CountLines("Failed to attach node 'mbx0'");
    std::memcpy(&first_word, platform_->drfw.imageBuffer(), 4);
  });
  EXPECT_EQ(init_, kSuccess);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i], cases[i].want);
    if (!cases[i].reply.empty()) {
      EXPECT_EQ(replies[i], cases[i].reply);
    }
  }
  // The register read was cut to the 8 bytes of room.
  const size_t read_at = cases.size() - 4;
  ASSERT_EQ(replies[read_at].size(), 8u);
  EXPECT_EQ(LoadLe<uint32_t>(replies[read_at].data()), first_word);
  EXPECT_EQ(attach_lines, 1);
  EXPECT_EQ(off_lines, 0);
  EXPECT_EQ(CountLines("bad command code: 0xc3000008"), 1);
  EXPECT_EQ(CountLines("bad command code: 0xc3000007"), 0);
  EXPECT_EQ(CountLines("!(1 > inArgc)"), 1);
}

// The controller's other command codes: the haptics commands, which no
// node here serves, each refused with its check line, and a code the
// controller does not know handed to the service base after its log line.
TEST_F(ControllerTest, TheOtherCommandCodes) {
  struct Case {
    const char* what;
    uint32_t op;
    size_t size;
    uint32_t want;
    const char* line;  // the check line the refusal logs, or null
  };
  const std::vector<Case> cases = {
      {"33 without a byte", 33, 0, 0xE00002C2, "!(sizeof(bool) > inBufferSize)"},
      {"33", 33, 1, 0xE00002C7, "ptr \"hapticsMgr\" is null"},
      {"34", 34, 8, 0xE00002C7, nullptr},
      {"35", 35, 8, 0xE00002C7, nullptr},
      {"36", 36, 8, 0xE00002C7, nullptr},
      {"37 of 47 bytes", 37, 47, 0xE00002C2, "!(sizeof(ClientPowerRequest) > inBufferSize)"},
      {"38 of 47 bytes", 38, 47, 0xE00002C2, "!(sizeof(ClientPlayHapticRequest) > inBufferSize)"},
      {"38 to a node that has no property 300", 38, 48, 0xE00002C7, "Cntl::setDeviceProperty('hpai', 300"},
      {"40", 40, 8, 0xE00002C7, "unknown command code: 0x28"},
  };
  std::vector<uint32_t> got;
  std::vector<int> lines;
  RunCntl([&] {
    Bring();
    for (const Case& c : cases) {
      std::vector<uint8_t> in(c.size + 4, 0), out(64, 0);
      const uint32_t chain = FourCC("hpai");
      std::memcpy(in.data(), &chain, 4);
      uint64_t room = out.size();
      got.push_back(cntl_->handleCommand(c.op, in.data(), c.size, out.data(), &room));
      lines.push_back(c.line != nullptr ? CountLines(c.line) : 1);
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i], cases[i].want);
    EXPECT_EQ(lines[i], 1);
  }
}

// Command 37 walks the high-power chain: at 'pwrd' the DSP holds its
// firmware and the route word is written; a short request and a state
// without an ordinal are refused.
TEST_F(ControllerTest, ClientPowerRequestsReachTheChains) {
  uint32_t st = 1, short_st = 0, bad_state = 0, loads = 0, route = 0, chain = 0, code_word = 0;
  RunCntl([&] {
    Bring();
    ClientPowerRequest r{};
    r.chain = FourCC("hpai");
    r.state = kPowered;
    r.completion = 0x1234;  // a host's word: never followed
    std::vector<uint8_t> in(sizeof r), out;
    std::memcpy(in.data(), &r, sizeof r);
    st = Command(0x25, in, &out);
    loads = platform_->drep.loadCount();
    chain = platform_->hpai.getState();
    route = board_.dsp.window().Peek<uint32_t>(0xF01000 + 8 * 0x58);
    code_word = board_.dsp.window().Peek<uint32_t>(0x1000);
    short_st = Command(0x25, std::vector<uint8_t>(in.begin(), in.end() - 1), &out);
    r.state = FourCC("xyz ");
    std::memcpy(in.data(), &r, sizeof r);
    bad_state = Command(0x25, in, &out);
  });
  EXPECT_EQ(st, kSuccess);
  EXPECT_EQ(loads, 1u);
  EXPECT_EQ(Code(chain), "pwrd");
  EXPECT_EQ(route, 0x80000000u);
  EXPECT_EQ(code_word, 0xD5900000u);
  EXPECT_EQ(short_st, 0xE00002C2u);
  EXPECT_EQ(bad_state, 0xE00002C2u);
}

// A channel control of two channels from the host: the microphone powers
// up for two (the controller's channel-count register), and the pump moves
// two-channel frames from it once its settling frames are dropped.
TEST_F(ControllerTest, TwoChannelsFromTheChannelControl) {
  uint32_t set = 1, run = 1, count_reg = 0, bytes_in = 0;
  uint64_t frames_read = 0;
  RunCntl([&] {
    Bring();
    std::vector<uint8_t> out;
    set = Command(0x20, Sub(0xC3000005, {FourCC("in0 "), 201, 16, 0, 0x3, 0xF, 0x1, 0x3}), &out);
    run = ChainTo(kRunning);
    count_reg = board_.pdmc.Peek<uint32_t>(0x14);
    NBRK_scheduler_pause(100000);
    ChainTo(kPowered);
    platform_->in0.getProperty32(AudioNodeProperties::kBytesIn, &bytes_in);
    frames_read = board_.shim.frames_read();
  });
  EXPECT_EQ(set, kSuccess);
  EXPECT_EQ(run, kSuccess);
  EXPECT_EQ(count_reg, 2u << 16);
  EXPECT_GT(frames_read, 1000u);
  EXPECT_EQ(bytes_in, (frames_read - 320) * 4);  // after the 20 ms of settling, 4-byte frames
}

// The pump is a periodic systick client of its 28 ms tick: running, its
// slot is armed with no watchdog, the tick source's interval asked once
// (property 64) and followed when the source ticks at least as often,
// else the slot's own timer ticks the pump; powered down, the slot is
// disarmed and the ticks stop.
TEST_F(ControllerTest, ThePumpIsAPeriodicSystickClientOfItsTick) {
  struct Case {
    const char* what;
    bool source;
    uint32_t answer, interval, mode;
  };
  const Case cases[] = {
      {"no tick source", false, 0, 0, 2},
      {"a source that does not answer", true, 0, 0, 2},
      {"a source faster than the tick", true, 10000, 10000, 1},
      {"a source as fast as the tick", true, 28000, 28000, 1},
      {"a source slower than the tick", true, 50000, 50000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TickSource accel(c.answer);
    kavren_systick_slot running{}, down{};
    uint32_t transfers_running = 0, transfers_down = 0, transfers_later = 0;
    RunCntl([&] {
      Bring(0, c.source ? &accel : nullptr);
      ChainTo(kRunning);
      running = *KAVREN_systick_slot(0);
      NBRK_scheduler_pause(100000);
      platform_->in0.getProperty32(AudioNodeProperties::kTransferCount, &transfers_running);
      ChainTo(kPowered);
      down = *KAVREN_systick_slot(0);
      platform_->in0.getProperty32(AudioNodeProperties::kTransferCount, &transfers_down);
      NBRK_scheduler_pause(100000);
      platform_->in0.getProperty32(AudioNodeProperties::kTransferCount, &transfers_later);
    });
    EXPECT_EQ(running.period_us, 28000u);
    EXPECT_EQ(running.armed, 1);
    EXPECT_EQ(running.rearm, 1);
    EXPECT_EQ(running.flags, 0);
    EXPECT_EQ(running.interval_us, c.interval);
    EXPECT_EQ(running.mode, c.mode);
    EXPECT_EQ(down.armed, 0);
    // Own-timer ticks move audio; a followed source sends none here.
    if (c.mode == 2) {
      EXPECT_GE(transfers_running, 3u);
    }
    EXPECT_EQ(transfers_later, transfers_down);
  }
}

// The controller's own properties: the counts from its lists, the client
// managers, 109 only with 32 bytes (and then empty), 109 and 101 not
// writable, unknown numbers refused.
TEST_F(ControllerTest, TheControllersProperties) {
  struct Case {
    const char* what;
    bool write;
    uint32_t key;
    uint64_t room;
    uint32_t want;
    std::vector<uint8_t> reply;
  };
  const std::vector<Case> cases = {
      {"node count", false, 101, 4, kSuccess, Words({10})},
      {"manager count", false, 102, 4, kSuccess, Words({2})},
      {"managers (the count and two identifiers, not the room)", false, 108, 16, kSuccess,
       Words({2, FourCC("lpai"), FourCC("hpai")})},
      {"managers into 8 bytes", false, 108, 8, 0xE00002DBu, {}},
      {"109 with 32 bytes", false, 109, 32, kSuccess, {}},
      {"109 with 4 bytes", false, 109, 4, 0xE00002C2u, {}},
      {"3 bytes of room", false, 101, 3, 0xE00002C2u, {}},
      {"write 109", true, 109, 4, 0xE00002CFu, {}},
      {"write 101", true, 101, 4, 0xE00002CFu, {}},
      {"write 110", true, 110, 4, 0xE00002C7u, {}},
  };
  std::vector<uint32_t> got;
  std::vector<std::vector<uint8_t>> replies;
  RunCntl([&] {
    Bring();
    for (const Case& c : cases) {
      std::vector<uint8_t> out(c.room, 0);
      uint64_t size = c.room;
      const uint32_t v = 3;
      got.push_back(c.write ? cntl_->setProperty(c.key, &v, 4, nullptr)
                            : cntl_->getProperty(c.key, out.data(), &size, nullptr));
      out.resize(got.back() == kSuccess && !c.write ? size : 0);
      replies.push_back(out);
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i], cases[i].want);
    if (cases[i].want == kSuccess && !cases[i].write) {
      EXPECT_EQ(replies[i], cases[i].reply);
    }
  }
}

// Zombie mode: every node 'zomb', the host's writes refused, the ready line
// followed by the zombie line.
TEST_F(ControllerTest, ZombieMode) {
  uint32_t st = 0, state = 0;
  RunCntl([&] {
    Bring(0x80000000);
    std::vector<uint8_t> out;
    st = Command(0x20, Sub(0xC3000005, {FourCC("rms "), 200, 4, 0, 20}), &out);
    state = platform_->rms.getState();
  });
  EXPECT_EQ(st, 0xE00002D7u);
  EXPECT_EQ(Code(state), "zomb");
  EXPECT_EQ(CountLines("debug 0x80000000) ready!!"), 1);
  EXPECT_EQ(CountLines("ZOMBIE MODE - system may be unstable"), 1);
}

// A register window the set-up cannot map ends it: the window's call is
// logged by the device set-up, the set-up once more, and the controller's
// call of the platform, each with the status the controller answers.
TEST_F(ControllerTest, AWindowThatCannotBeMappedEndsTheSetUp) {
  uint32_t st = 0;
  RunCase([&] {
    BringPower();
    DreppaResetDevices();
    PdmResetDevices();
    AudioShimResetDevices();
    gDev_LUMBRE_DREPPA.size = uint64_t{1} << 46;  // no room in the address space
    platform_ = std::make_unique<FerolinAudioPlatform>();
    cntl_ = std::make_unique<VelmorLUMBREAudioController>(platform_.get());
    static uint8_t stack[4096];
    st = cntl_->init(RunLoop::create("audio", stack, sizeof stack, 12));
    cntl_.reset();
    platform_.reset();
    DreppaResetDevices();
  });
  EXPECT_EQ(st, 0xE00002C9u);
  EXPECT_EQ(CountLines("exp \"NBRK_dev_map_registers(gDev_LUMBRE_DREPPA)\" fail, device_init(), ln "), 1);
  EXPECT_EQ(CountLines("exp \"device_init()\" fail, init(), ln "), 1);
  EXPECT_EQ(CountLines("exp \"Platform::init(mNodes, mClientManagers)\" fail, init(), ln "), 1);
  EXPECT_EQ(CountLines("stat 0xe00002c9"), 3);
  EXPECT_EQ(CountLines("NBRK_dev_map_registers(gDev_PMGRCLKGEN_AON)"), 0);
}

}  // namespace
}  // namespace lumbre_test
