// The channel commands' tables on the kernel: every case refuses a record
// shorter than it reads and a channel past the last, with nothing called
// and the record left as it came; then each group's cases with their
// component calls, replies and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/recorder.h"
#include "camera/system_configurator.h"
#include "isp/isp_hardware.h"
#include "channel_records.h"
#include "kernel_harness.h"
#include "soc/bus.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Components;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;


// Compares the whole recorded text, arguments included, so a call made with another channel or
// value does not count. The calls are held in a local so that both iterators belong to one list.
bool Called(std::string const& call) {
  auto const calls = Recorder::Instance().Calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Sends the record as both the command and its reply buffer: the handler writes its answer into
// the same bytes, and the reply size starts as the full record length. Without a disposition
// pointer the value goes to a local and is dropped.
int Send(CDSController* msc, std::vector<uint8_t>& r, uint32_t* disposition = nullptr) {
  uint32_t reply = static_cast<uint32_t>(r.size()), d = 0;
  int const status = msc->ChannelCommand(r.data(), static_cast<uint32_t>(r.size()), &reply, disposition ? disposition : &d, false);
  return status;
}

class ChannelCommands : public ::testing::Test {
 protected:
  // The fakes keep their state outside the fixture, so scripted statuses, captured values and
  // recorded calls from one test would reach the next without these resets.
  void SetUp() override {
    Recorder::Instance().Reset();
    Capture::Reset();
    Components::Reset();
  }
  KernelHarness h;
};

// Malformed records: for every case, one byte short of what it reads; the
// channel past the last; and an id with no case.
TEST_F(ChannelCommands, EveryCaseRefusesShortRecordsAndChannelsPastTheLast) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // Guards the loop below against passing on an empty or nearly empty table.
    ASSERT_GT(CChannelCommands::Count(), 50u);
    for (size_t k = 0; k < CChannelCommands::Count(); ++k) {
      sChannelCommandCase const& command = CChannelCommands::At(k);
      // Comparing addresses also proves the ids unique: if two entries shared an id, Find could
      // not return both of them.
      EXPECT_EQ(CChannelCommands::Find(command.id), &command) << std::hex << command.id;
      EXPECT_TRUE(CDSController::Handles(command.id));
      // The first 12 bytes are the part common to the records, with the payload starting at offset
      // 12. A command that reads no more than that has no short form to try, so the next block
      // skips it.
      ASSERT_GE(command.minLength, 12u);
      Recorder::Instance().Reset();
      if (command.minLength > 12) {
        std::vector<uint8_t> shortRecord = Record(command.id, 0, command.minLength - 1);
        // Each payload byte holds its own offset (modulo 256), so a handler that clears or fills
        // part of the record before refusing it is seen in the comparison with the copy.
        for (size_t b = 12; b < shortRecord.size(); ++b) shortRecord[b] = static_cast<uint8_t>(b);
        std::vector<uint8_t> const sent = shortRecord;
        EXPECT_EQ(Send(msc, shortRecord), -1) << std::hex << command.id;
        EXPECT_EQ(shortRecord, sent) << std::hex << command.id;
      }
      // The length is exactly what the command needs, which leaves the channel as the reason for
      // the refusal. The controller is made with four channels, so 4 is the first one past the
      // last.
      std::vector<uint8_t> far = Record(command.id, 4, command.minLength);
      EXPECT_EQ(Send(msc, far), -1) << std::hex << command.id;
      std::vector<uint8_t> farther = Record(command.id, 0xFFFF, command.minLength);
      EXPECT_EQ(Send(msc, farther), -1) << std::hex << command.id;
      // The recorder was reset at the top of this pass, so this one check covers the short record
      // and both bad channels.
      EXPECT_TRUE(Recorder::Instance().Calls().empty()) << std::hex << command.id;
    }
    for (uint16_t unknown : {uint16_t{0x5000}, uint16_t{0x0950}, uint16_t{0x0213}, uint16_t{0x8200}, uint16_t{0x0302}}) {
      std::vector<uint8_t> r = Record(unknown, 0, 64);
      EXPECT_FALSE(CDSController::Handles(unknown)) << std::hex << unknown;
      EXPECT_EQ(Send(msc, r), -1) << std::hex << unknown;
    }
    delete msc;
  });
}

// Groups 0x00 and 0x01.
TEST_F(ChannelCommands, RegisterFileLoadWritesOnlyInsideTheRegisterWindow) {
  // The register model is on the bus before the kernel runs, and its write log is read after the
  // run has ended. The bus is a local object, so it is uninstalled before it goes out of scope.
  isp::IspHardware hw([](unsigned, bool) {});
  soc::Bus bus;
  ASSERT_TRUE(hw.Attach(bus));
  soc::Bus::Install(&bus);
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // Builds a load record in which the word normally holding the channel is the register offset.
    // The count goes at 12 and the values from 16 on. The loop stops at the record's length, not
    // at the count, so a record can claim more words than it carries.
    auto load = [](uint32_t word, uint32_t count, uint32_t length) {
      std::vector<uint8_t> r = Record(CISP_CMD_REG_FILE_LOAD, word, length);
      Put<uint32_t>(r, 12, count);
      for (uint32_t k = 0; 16 + 4 * k + 4 <= length; ++k) Put<uint32_t>(r, 16 + 4 * k, 0xA0 + k);
      return r;
    };
    std::vector<uint8_t> ok = load(0x00020000, 3, 28);
    EXPECT_EQ(Send(msc, ok), 0);
    // Two of these depend on arithmetic. At 0x7FFFC the first word fits, but the second would land
    // on 0x80000, the window's end. A count of 0x40000001 times 4 bytes wraps to 4 in 32 bits, so
    // a check done in that width would take it for a single word and let it through.
    struct Bad {
      uint32_t word, count, length;
    } const bad[] = {
        {0x00000000, 1, 20},  // the first 64 KiB: identity, power, time code
        {0x00080000, 1, 20},  // past the window
        {0x0007FFFC, 2, 24},  // runs past its end
        {0x00020002, 1, 20},  // channel 2's word: not 4-aligned
        {0x00020000, 4, 28},  // four words in a record holding three
        {0x00020000, 0x40000001, 28},
    };
    for (Bad const& b : bad) {
      std::vector<uint8_t> r = load(b.word, b.count, b.length);
      EXPECT_EQ(Send(msc, r), -1) << std::hex << b.word;
    }
    // The same offset was refused above with one word; with a count of zero it succeeds.
    std::vector<uint8_t> none = load(0x00080000, 0, 16);
    EXPECT_EQ(Send(msc, none), 0);  // nothing to store
    delete msc;
  });
  auto const writes = hw.log().Within(isp::kPipe0, isp::kPipeSize);
  // Exactly three writes in the whole block means that the refused loads stored nothing, not even
  // the leading words that would have fitted.
  ASSERT_EQ(writes.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(writes[k].address, isp::kPipe0 + 0x20000 + 4 * k);
    EXPECT_EQ(writes[k].value, 0xA0u + k);
  }
  soc::Bus::Install(nullptr);
}

TEST_F(ChannelCommands, ConfigurationAndInformationReplies) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // Indexed by channel, then by configuration: this is what the fake hands back for
    // configuration 2 of channel 1.
    sCICConfigurationGet& cfg = Capture::configs[1][2];
    cfg.rawSize[0] = 4032;
    cfg.rawSize[1] = 3024;
    cfg.outputSize[0] = 4032;
    cfg.outputSize[1] = 3024;
    // Frame rates carry eight fraction bits, so 30 frames a second is 30 x 256 = 7680.
    cfg.maxFrameRate = 30 << 8;
    cfg.minFrameRate = 2 << 8;
    cfg.lineLength = 4500;
    cfg.frameLength = 3100;
    cfg.pixelClock = 420000000;
    cfg.gainLimit = 0x800;
    cfg.configIndex = 2;
    // 0x0106 of configuration 2 on channel 1: the pool ids c x 31 + index
    // and the configuration's fields.
    std::vector<uint8_t> get = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 1, 172);
    Put<uint32_t>(get, 12, 2);
    EXPECT_EQ(Send(msc, get), 0);
    // Two 16-bit fields read as one word: the width in the low half and the height in the high
    // half. The word at 28 packs the rates the same way, maximum low and minimum high, which moves
    // the 2 << 8 up to 2 << 24.
    EXPECT_EQ(Get<uint32_t>(get, 16), 4032u | 3024u << 16);
    EXPECT_EQ(Get<uint32_t>(get, 28), (30u << 8) | (2u << 24));
    // Pool ids on channel 1 start at 1 x 31, so 32 is index 1 and, further down, 52 is index 21.
    EXPECT_EQ(Get<uint32_t>(get, 32), 32u);   // "Preview"
    EXPECT_EQ(Get<uint32_t>(get, 60), 34u);   // "SensorRaw"
    EXPECT_EQ(Get<uint32_t>(get, 72), 36u);   // "RawProc"
    EXPECT_EQ(Get<uint32_t>(get, 100), 38u);  // "CaptureOutput"
    EXPECT_EQ(Get<uint32_t>(get, 132), 52u);  // "VisionResizeRaw"
    // The frame time in whole microseconds: 4500 x 3100 = 13,950,000 pixel clocks at 420 MHz take
    // 33,214.28 us, and the fraction is dropped.
    EXPECT_EQ(Get<uint32_t>(get, 116), 33214u);  // 4500 x 3100 / 420 MHz
    EXPECT_EQ(Get<uint16_t>(get, 124), 0x800);
    // A failed read still gives the pool facts.
    Recorder::Instance().Script("CICBase::ConfigurationGet", {5});
    std::vector<uint8_t> failed = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 1, 172);
    // The scripted status 5 comes back as the command's own. The pool id is still filled in, while
    // the size word that depends on the failed read is 0.
    EXPECT_EQ(Send(msc, failed), 5);
    EXPECT_EQ(Get<uint32_t>(failed, 32), 32u);
    EXPECT_EQ(Get<uint32_t>(failed, 16), 0u);
    // 0x0105: the selected configuration (none: 0xFFFF).
    std::vector<uint8_t> current = Record(CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 0, 172);
    // The status is left unchecked here; only the index in the reply matters.
    Send(msc, current);
    EXPECT_EQ(Get<uint32_t>(current, 12), 0xFFFFu);
    // 0x010D: the pool facts of channel 2.
    std::vector<uint8_t> info = Record(CISP_CMD_CH_INFO_GET, 2, 248);
    Capture::hwInfo[2].sensorPresent = 1;
    EXPECT_EQ(Send(msc, info), 0);
    EXPECT_EQ(info[12], 1);
    EXPECT_EQ(Get<uint32_t>(info, 88), 4u);
    EXPECT_EQ(Get<uint32_t>(info, 92), 16u);
    // Channel 2's pool ids start at 2 x 31 = 62, so this is index 0, and the 64, 70 and 90 below
    // are indexes 2, 8 and 28.
    EXPECT_EQ(Get<uint32_t>(info, 100), 62u);
    EXPECT_EQ(Get<uint32_t>(info, 104), 4032u);
    EXPECT_EQ(Get<uint32_t>(info, 116), 64u);
    EXPECT_EQ(Get<uint32_t>(info, 180), 70u);
    EXPECT_EQ(Get<uint32_t>(info, 224), 2304u);
    EXPECT_EQ(Get<uint32_t>(info, 232), 90u);
    EXPECT_EQ(Get<uint32_t>(info, 244), 2u);
    delete msc;
  });
}

// One record to send and what must follow. The offsets in words are used as they stand from the
// start of the record, so the first payload word is at 12.
struct Case {
  char const* what;
  uint16_t id;
  uint32_t length;
  std::vector<std::pair<uint32_t, uint32_t>> words;  // (offset, u32) into the payload
  int status;
  char const* call;  // a call that must have been made, or "" for none at all
};

// Sends each case on channel 0 with a fresh recorder, so a call left by an earlier case cannot
// satisfy a later one. An empty call demands that no component was reached, even where the status
// is 0. The controller itself is shared, so what one case stores in it stays for the next.
void RunCases(CDSController* msc, std::vector<Case> const& cases) {
  for (Case const& k : cases) {
    Recorder::Instance().Reset();
    std::vector<uint8_t> r = Record(k.id, 0, k.length);
    // The words are stored in list order, so a later one may overwrite part of an earlier one.
    for (auto const& [at, v] : k.words) Put<uint32_t>(r, at, v);
    EXPECT_EQ(Send(msc, r), k.status) << k.what;
    if (*k.call)
      EXPECT_TRUE(Called(k.call)) << k.what << ": " << ::testing::PrintToString(Recorder::Instance().Calls());
    else
      EXPECT_TRUE(Recorder::Instance().Calls().empty()) << k.what << ": "
                                                        << ::testing::PrintToString(Recorder::Instance().Calls());
  }
}

TEST_F(ChannelCommands, RangesAndKeysOfTheChannelGroup) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // NVM data starts at 24, so a 40-byte record has room for 16 bytes and a request for 4096 is
    // cut to that. A key's type is the high half of the word at 12, its size is at 16 and its
    // bytes start at 20. Type 0 must sum to 0 in eight bits: 00 02 34 12 B8 adds up to 0x100,
    // while B7 at the end gives 0xFF. The record starting with 0x201 also sums to 0x100, so its
    // first u16 alone causes the refusal.
    RunCases(msc, {
        {"error source 8", CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {{12, 8}}, 0, "CICBase::ErrorCountGet(0, 8)"},
        {"error source 9", CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {{12, 9}}, -1, ""},
        {"NVM device 10", CISP_CMD_CH_DEVICE_NVM_GET, 40, {{12, 10}, {16, 16}}, 0, "CICBase::DeviceNVMGet(0, 10, 16)"},
        {"NVM size past the record", CISP_CMD_CH_DEVICE_NVM_GET, 40, {{12, 4}, {16, 4096}}, 0,
         "CICBase::DeviceNVMGet(0, 4, 16)"},
        {"NVM device 5", CISP_CMD_CH_DEVICE_NVM_GET, 40, {{12, 5}}, -1, ""},
        {"ISO index 13", CISP_CMD_CH_ISO_PARAMS_SET, 24, {{12, 13}, {16, 7}, {20, 9}}, 0,
         "CICBase::ISOChareterizationSet(0, 13, 7, 9)"},
        {"ISO index 14", CISP_CMD_CH_ISO_PARAMS_SET, 24, {{12, 14}}, -1, ""},
        {"ISO get 14", CISP_CMD_CH_ISO_PARAMS_GET, 24, {{12, 14}}, -1, ""},
        {"camera control 9", CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 9}, {16, 1}}, 0, ""},
        {"camera control 3", CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 3}, {16, 1}}, 0, "CICBase::PropertyWrite(0, 0x571, 1)"},
        {"unknown key type 7", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 7u << 16}, {16, 4}}, -1, ""},
        {"key size past the record", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 1u << 16}, {16, 5}}, -1, ""},
        {"key type 1", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 1u << 16}, {16, 4}, {20, 0x04030201}}, 0,
         "CICBase::CameraAlignmentCalSet(0, [4 1 2 3 4])"},
        {"key type 3 without a receiver", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 3u << 16}, {16, 4}}, -1, ""},
        // Type 0: first u16 0x200, current 0x1234; the last byte makes the sum 0.
        {"key type 0", CISP_CMD_CH_SYSCFG_KEY_SET, 28, {{12, 0}, {16, 5}, {20, 0x12340200}, {24, 0xB8}}, 0,
         "CICBase::ProjectorCalCurrentSet(0, 4660)"},
        {"key type 0, bad sum", CISP_CMD_CH_SYSCFG_KEY_SET, 28, {{12, 0}, {16, 5}, {20, 0x12340200}, {24, 0xB7}}, -1,
         ""},
        {"key type 0, not 0x200", CISP_CMD_CH_SYSCFG_KEY_SET, 28, {{12, 0}, {16, 5}, {20, 0x12340201}, {24, 0xB7}},
         -1, ""},
        {"key type 0 of 1 byte", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 0}, {16, 1}}, -1, ""},
        {"key type 0 of 0 bytes", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 0}, {16, 0}}, -1, ""},
        {"property write", CISP_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x541}, {16, 5}}, 0,
         "CICBase::PropertyWrite(0, 0x541, 5)"},
        {"unsupported property", CISP_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x7777}, {16, 5}}, -1, ""},
    });
    // The ISO entry comes back as stored.
    std::vector<uint8_t> set = Record(CISP_CMD_CH_ISO_PARAMS_SET, 3, 24), get = Record(CISP_CMD_CH_ISO_PARAMS_GET, 3, 24);
    // Index 5 of channel 3, away from the entry the cases above wrote. One 64-bit store fills both
    // value words, at 16 and 20.
    Put<uint32_t>(set, 12, 5);
    Put<uint64_t>(set, 16, 0x1122334455667788ull);
    Put<uint32_t>(get, 12, 5);
    EXPECT_EQ(Send(msc, set), 0);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint64_t>(get, 16), 0x1122334455667788ull);
    // Recycling mode: kept while recycling runs.
    sDSCChannelInfo* r = msc->Channel(0);
    std::vector<uint8_t> mode = Record(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 0, 16);
    EXPECT_EQ(Send(msc, mode), 0);
    EXPECT_EQ(r->recycleModeLocal, 0);
    // Set directly in the channel's record, without starting any recycling. The command for mode 1
    // still answers 0, but the stored mode stays 0.
    r->recycleActive = 1;
    Put<uint32_t>(mode, 12, 1);
    EXPECT_EQ(Send(msc, mode), 0);
    EXPECT_EQ(r->recycleModeLocal, 0);
    // Camera control 3 keeps the raw half-height mode.
    EXPECT_EQ(r->commands.fullRawBufferCount, 1);
    // The count just checked comes from the "camera control 3" case, which ran on this same
    // channel 0 with the value 1.
    delete msc;
  });
}

TEST_F(ChannelCommands, MasterSlaveSyncSetsTheSynchronisedChannels) {
  h.Run([] {
    auto* cfg = new CSystemConfigurator();
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // A reference into the live configuration, not a copy, so it follows each command below. The
    // configurator must therefore outlive it, and is deleted last.
    uint32_t& inSync = cfg->SysConfigGet()->channelsInSync;
    auto sync = [&](unsigned long c, uint32_t mode) {
      std::vector<uint8_t> r = Record(CISP_CMD_CH_MS_SYNC_SET, static_cast<uint32_t>(c), 16);
      Put<uint32_t>(r, 12, mode);
      return Send(msc, r);
    };
    // Mode 1 on channel 2 with an empty group: channels 2 and 3.
    inSync = 0;
    EXPECT_EQ(sync(2, 1), 0);
    // One bit for each channel: 0xC is channels 2 and 3. The time machine gets this mask while the
    // algorithm control gets 0, as neither channel 0 nor 1 is in sync yet.
    EXPECT_EQ(inSync, 0xCu);
    EXPECT_TRUE(msc->msSyncEnabled);
    EXPECT_TRUE(Called("CLTM::MSControlEnable(2, true)"));
    EXPECT_TRUE(Called("CAlgoControl::MSControlEnable(0x0)"));
    EXPECT_TRUE(Called("CTimeMachine::MSControlEnable(0xc)"));
    EXPECT_TRUE(Called("CTimeMachine::PropertyWrite(2, 0xd01, 1)"));
    // Mode 1 on channel 0: channels 0 and 1 with the algorithm control.
    Recorder::Instance().Reset();
    EXPECT_EQ(sync(0, 1), 0);
    // Pairs add up: 0xC from before with bits 0 and 1 makes 0xF. The algorithm control is given
    // only the low pair, 0x3.
    EXPECT_EQ(inSync, 0xFu);
    EXPECT_TRUE(Called("CAlgoControl::MSControlEnable(0x3)"));
    // Mode 0 clears the channel's bit; the masters are reset.
    Recorder::Instance().Reset();
    EXPECT_EQ(sync(2, 0), 0);
    // Only channel 2's own bit goes, 0xF to 0xB; its partner channel 3 stays in the mask.
    EXPECT_EQ(inSync, 0xBu);
    EXPECT_FALSE(msc->msSyncEnabled);
    EXPECT_TRUE(Called("CICBase::PropertyWrite(2, 0x533, 2)"));
    EXPECT_TRUE(Called("CICBase::PropertyWrite(2, 0x540, 0)"));
    EXPECT_TRUE(Called("CTimeMachine::PropertyWrite(2, 0xd01, 0)"));
    // Mode 7: sync off, nothing touched.
    EXPECT_EQ(sync(0, 1), 0);
    // Sync was switched on again just before, so that mode 7 has something to turn off. The
    // recorder is cleared after that command, and the calls checked below can only be mode 7's.
    // The mask keeps its 0xB.
    Recorder::Instance().Reset();
    EXPECT_EQ(sync(0, 7), 0);
    EXPECT_FALSE(msc->msSyncEnabled);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    EXPECT_EQ(inSync, 0xBu);
    // A failing time machine is the command's status.
    Recorder::Instance().Script("CTimeMachine::MSControlEnable", {3});
    // Only a nonzero status is asked for, not the scripted 3 itself.
    EXPECT_NE(sync(1, 2), 0);
    delete msc;
    delete cfg;
  });
}

// Group 0x05.
TEST_F(ChannelCommands, SensorCommands) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    uint32_t disposition = 0;
    // No configuration: the frame rate is not set, disposition 2.
    std::vector<uint8_t> rate = Record(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 14);
    // The rate is a 16-bit value, which is why the record is only 14 bytes long. 0x1E00 is 7680,
    // or 30 frames a second with eight fraction bits.
    Put<uint16_t>(rate, 12, 0x1E00);
    EXPECT_EQ(Send(msc, rate, &disposition), 0);
    EXPECT_EQ(disposition, 2u);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    // Selecting a configuration directly is the only change before the same record is sent again.
    // The disposition still holds 2 from the first send, so reading 0 afterwards shows that the
    // command wrote it.
    msc->Channel(0)->selectedConfig = 1;
    EXPECT_EQ(Send(msc, rate, &disposition), 0);
    EXPECT_EQ(disposition, 0u);
    EXPECT_TRUE(Called("CICBase::ManualFrameRateSet(0, 7680, 2, true)"));
    // The key field runs from 20 to 148, so 128 bytes is the longest key and 129 is refused.
    // Operation 2 sends no key: it ignores the length of 500 and passes on the word at 148. For
    // the custom registers the count is a u16 at 12; the word stored at 14 replaces the high half
    // of the one stored at 12, giving a count of 64 and 0x3000 = 12288 as the next argument.
    RunCases(msc, {
        {"binning 4", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 4}}, 0, "CICBase::SensorBinningModeSet(0, 1)"},
        {"binning 9", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 9}}, 0, "CICBase::SensorBinningModeSet(0, 4)"},
        {"binning 3", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 3}}, 0, "CICBase::SensorBinningModeSet(0, 2)"},
        {"binning 10", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 10}}, 0, "CICBase::SensorBinningModeSet(0, 2)"},
        {"key op 5", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 5}}, 0, ""},
        {"key of 129 bytes", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 1}, {16, 129}}, -1, ""},
        {"key op 2 with any length", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 2}, {16, 500}, {148, 9}}, 0,
         "CICBase::SensorPublicKey(0, write, no key, no length, 9, 0)"},
        {"key op 4", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 4}, {16, 16}}, 0,
         "CICBase::SensorPublicKey(0, write, key, 16, 0, 32)"},
        {"65 custom registers", CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 206, {{12, 65}}, -1, ""},
        {"64 custom registers", CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 206, {{12, 64}, {14, 0x3000}}, 0,
         "CICBase::SensorCustomSettingsSet(0, 64, 12288, 0)"},
        {"receiver tuning without a configurator", CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, 24, {{12, 2}}, -1, ""},
        {"lens calibration without a lens service", CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 12, {}, 0, ""},
    });
    // Install: the identity kept only when the capture takes it.
    std::vector<uint8_t> install = Record(CISP_CMD_CH_SENSOR_INSTALL, 1, 16);
    Put<uint32_t>(install, 12, 0x343);
    EXPECT_EQ(Send(msc, install), 0);
    EXPECT_EQ(msc->Channel(1)->sensorId, 0x343u);
    // The second install reaches the capture with a new identity but fails with 7, so the channel
    // must keep 0x343.
    Recorder::Instance().Script("CICBase::SensorInstall", {7});
    Put<uint32_t>(install, 12, 0x354);
    EXPECT_EQ(Send(msc, install), 7);
    EXPECT_EQ(msc->Channel(1)->sensorId, 0x343u);
    // The temperature, sign-extended, written even when the read fails.
    Capture::temperature[0] = -5;
    Recorder::Instance().Script("CICBase::SensorTemperatureGet", {1});
    std::vector<uint8_t> temperature = Record(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 0, 16);
    // The fake's read reports failure 1, yet the reply must carry -5 as a full 32-bit value;
    // without sign extension a narrower reading would come out positive.
    EXPECT_EQ(Send(msc, temperature), 1);
    EXPECT_EQ(Get<int32_t>(temperature, 12), -5);
    // Key exchange, operation 0: the key and its length, the 8 extra bytes
    // most significant first at +188 and +192.
    Capture::keyLength = 3;
    Capture::key[0] = 0xAA;
    Capture::key[2] = 0xCC;
    for (uint8_t k = 0; k < 8; ++k) Capture::keyExtra[k] = static_cast<uint8_t>(0x10 + k);
    // The fake holds a 3-byte key and the extra bytes 0x10 to 0x17. Taken most significant first,
    // the first four make 0x10111213, whereas a plain little-endian copy would read as 0x13121110.
    std::vector<uint8_t> key = Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 0, 196);
    EXPECT_EQ(Send(msc, key), 0);
    EXPECT_EQ(Get<uint32_t>(key, 16), 3u);
    EXPECT_EQ(key[20], 0xAA);
    EXPECT_EQ(key[22], 0xCC);
    EXPECT_EQ(Get<uint32_t>(key, 188), 0x10111213u);
    EXPECT_EQ(Get<uint32_t>(key, 192), 0x14151617u);
    // The calibration memory, never past the record.
    Capture::nvmLength = 200;
    for (uint32_t k = 0; k < 200; ++k) Capture::nvm[k] = static_cast<uint8_t>(k);
    // The fake offers 200 bytes, but the data starts at 20 and the record ends at 64, so 44 are
    // copied and the length says so. The last byte of the record is then source byte 43.
    std::vector<uint8_t> nvm = Record(CISP_CMD_CH_SENSOR_NVM_GET, 0, 64);
    EXPECT_EQ(Send(msc, nvm), 0);
    EXPECT_EQ(Get<uint32_t>(nvm, 16), 44u);
    EXPECT_EQ(nvm[63], 43);
    delete msc;
  });
}

}  // namespace
