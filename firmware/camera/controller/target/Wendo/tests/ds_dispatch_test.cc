// The channel command chain of the newest generation (this generation's
// ids, then the dual-stream ids, then the base), driven by host records:
// statuses and in-place replies, the disposition as the host's status,
// unknown ids at the base, and malformed records (short, channel past the
// last, header only) refused with the record as it came and nothing
// called.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller_wendo.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/focus_filters.h"
#include "camera/fakes/recorder.h"
#include "capture.h"
#include "kernel_harness.h"
#include "recording_ports.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/message.h"
#include "yomble/object.h"
#include "yomble/rtxc/pipe.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

constexpr uint32_t kNoConfig = 0xFFFF;

// The controller with its group tables open to the tests.
struct OpenController : CDSControllerWendo {
  using CDSControllerWendo::CDSControllerWendo;
  using CDSController::channelGroup;
  using CDSController::groupChannelMask;
};

struct Rig : PortsRig {
  OpenController* msc;
  Rig() {
    msc = new OpenController("MSC", nullptr, 45, false, nullptr, 4, false, false, 0, &ports);
    for (unsigned long c = 0; c < 4; ++c) {
      msc->Channel(c)->setUp = true;
      msc->Channel(c)->selectedConfig = 0;
    }
    Recorder::Instance().Reset();
  }
  ~Rig() { delete msc; }
};

// A host record of `length` bytes: id, channel word, then payload fields.
struct Record {
  std::vector<uint8_t> bytes;
  Record(uint16_t id, uint32_t word, uint32_t length = 64) : bytes(length < 12 ? 12 : length, 0) {
    std::memcpy(&bytes[4], &id, 2);
    std::memcpy(&bytes[8], &word, 4);
    bytes.resize(length);
  }
  Record& U8(uint32_t at, uint8_t v) { bytes[at] = v; return *this; }
  Record& U16(uint32_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); return *this; }
  Record& U32(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); return *this; }
  uint16_t R16(uint32_t at) const { uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; }
  uint32_t R32(uint32_t at) const { uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; }
};

struct Outcome {
  int result;
  uint32_t disposition;
  uint16_t status;  // what the host reads
};
Outcome Send(CDSControllerWendo& msc, Record& r) {
  uint32_t reply = static_cast<uint32_t>(r.bytes.size()), disposition = 0xDEAD;
  int const result = msc.ChannelCommand(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), &reply, &disposition, true);
  return {result, disposition, CIspCmdStatusFromResult(result, disposition)};
}

TEST(ChannelCommandChain, TheDispositionIsTheHostsStatusWhenTheResultIsZero) {
  struct Case {
    int result;
    uint32_t disposition;
    uint16_t status;
  } const cases[] = {{0, 0, 0}, {0, 2, 2}, {0, 1, 1}, {1, 0, 2}, {1, 2, 2}, {-1, 0, 1}, {-1, 2, 1}, {0x7FFF, 1, 1}};
  for (Case const& c : cases)
    EXPECT_EQ(CIspCmdStatusFromResult(c.result, c.disposition), c.status) << c.result << " " << c.disposition;
}

// One host command, what it comes back with, and the replies it carries.
TEST(ChannelCommandChain, HostRecordsGetTheirStatusesAndInPlaceReplies) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    msc.Channel(1)->selectedConfig = kNoConfig;
    struct Reply {
      uint32_t at, size, value;
    };
    struct Case {
      char const* what;
      Record record;
      int result;
      uint32_t disposition;
      uint16_t status;
      std::vector<Reply> replies;
    } cases[] = {
        {"ZeRaz output size", Record(0x0D12, 0), 0, 0, 0, {{12, 4, 4096}, {16, 4, 512000}}},
        {"ZeRaz start", Record(0x0D10, 0), 0, 0, 0, {}},
        {"HR update resume", Record(0x1003, 0), 0, 0, 0, {}},
        {"HR parameters", Record(0x1004, 0), -1, 0, 1, {}},
        {"down-scale k=3 becomes 2", Record(0x3107, 0).U16(12, 0x0C00), 0, 0, 0, {{12, 2, 0x0800}}},
        {"down-scale k=8 kept", Record(0x3107, 0).U16(12, 0x2000), 0, 0, 0, {{12, 2, 0x2000}}},
        {"zoom below 1x written back", Record(0x0810, 0).U16(12, 512), 0, 0, 0, {{12, 2, 1024}}},
        {"preview scaler 3", Record(0x080E, 0).U8(12, 3), -1, 0, 1, {}},
        {"preview scaler 2", Record(0x080E, 0).U8(12, 2), 0, 0, 0, {}},
        {"face window scale 0", Record(0x8404, 0).U16(12, 2).U16(14, 0), 0, 0, 0, {{14, 2, 0x1000}}},
        {"focus now mode 2", Record(0x8415, 0).U32(32, 2), 0, 0, 0, {{32, 4, 1}}},
        {"focus window get, no configuration", Record(0x8400, 1).U32(12, 0), 0, 2, 2, {}},
        {"focus window set, no configuration", Record(0x8401, 1).U32(12, 0).U16(16, 100).U16(18, 100).U16(20, 200).U16(22, 200), 0, 2, 2, {}},
        {"focus now, no configuration", Record(0x8415, 1), 0, 2, 2, {}},
        {"focus window index 16", Record(0x8401, 0).U32(12, 16).U16(20, 10).U16(22, 10), -1, 0, 1, {}},
        {"knob table 3", Record(0x0A13, 0).U32(12, 3), -1, 0, 1, {}},
        {"knob table 4", Record(0x0A13, 0).U32(12, 4), 0, 0, 0, {}},
        {"hardware block 2", Record(0x8100, 0).U32(12, 2), 0, 0, 0, {}},
        {"FES crop get", Record(0x0902, 0), 0, 0, 0, {{12, 4, 0}, {28, 4, 0}}},
        {"HEDRIX mode 5", Record(0x3000, 0).U8(12, 5), -1, 0, 1, {}},
        {"body detection on channel 2", Record(0x5006, 2).U32(12, 1), 0, 0, 0, {}},
        {"an id no stage has", Record(0x0950, 0), -1, 0, 1, {}},
        {"a neighbour of the ignored ids", Record(0xC10E, 0), -1, 0, 1, {}},
    };
    for (Case& c : cases) {
      Outcome const o = Send(msc, c.record);
      EXPECT_EQ(o.result, c.result) << c.what;
      EXPECT_EQ(o.disposition, c.disposition) << c.what;
      EXPECT_EQ(o.status, c.status) << c.what;
      for (Reply const& r : c.replies)
        EXPECT_EQ(r.size == 2 ? c.record.R16(r.at) : c.record.R32(r.at), r.value) << c.what << " +" << r.at;
    }
    EXPECT_EQ(msc.Channel(0)->previewScaler, 2u);
    EXPECT_EQ(msc.vioDownScale[0], 0x2000u);
    EXPECT_EQ(msc.Channel(0)->auxSclPyrConfig[2], 4u);  // pyramid flag 1 set: the level is kept
    msc.Channel(0)->auxSclPyrConfig[0] = 0;
    struct Level {
      uint16_t factor;
      uint8_t fd, level;
    } const levels[] = {{0x400, 0, 0}, {0x800, 0, 1}, {0x1000, 0, 2}, {0x2000, 0, 3}, {0x4000, 0, 4}, {0x400, 1, 4}, {0x1400, 0, 1}};
    for (Level const& l : levels) {
      Record r(0x3107, 0);
      r.U16(12, l.factor).U8(14, l.fd);
      EXPECT_EQ(Send(msc, r).status, 0u);
      EXPECT_EQ(msc.Channel(0)->auxSclPyrConfig[2], l.level) << std::hex << l.factor;
    }
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::HedrixStart"), 0u);
    EXPECT_EQ(Recorder::Instance().Count("CAlgoControl::PropertyWrite"), 0u);  // nothing for channel 2
  });
}

// The keypoint configuration read answers the algorithm control's four
// values at +12, the keypoint switch read back; HEDRIX's start tells the
// depth and face-detection networks its mode and retries, and prints its
// mode's name.
TEST(ChannelCommandChain, KeypointConfigurationAndTheNetworksOfAHedrixStart) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    uint16_t const points[4] = {11, 22, 33, 44};
    rig.ports.Answer("CAlgoControl::KeyPointConfigGet", points);
    Record get(0x500C, 0, 20);
    EXPECT_EQ(Send(msc, get).status, 0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(get.R16(12 + 2 * k), points[k]) << k;
    // The keypoint switch read back at +12.
    rig.ports.Answer("CAlgoControl::KeyPointEnableGet", uint8_t{1});
    Record enable(0x500D, 0, 13);
    EXPECT_EQ(Send(msc, enable).status, 0u);
    EXPECT_EQ(enable.bytes[12], 1u);
    Recorder::Instance().Reset();
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    msc.printEnabled = true;
    Record start(0x3000, 0, 28);
    start.U8(12, 2).U32(20, 3);
    Send(msc, start);
    EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 0x0  HEDRIX (ATTENTION), fps 0.000, sessionID 0, reTry 3 "),
              std::string::npos)
        << yomble::testing::Captured();
    msc.printEnabled = false;
    EXPECT_TRUE(Called("CAEBase::HedrixStart(0, 2, 0, 3, 0)"));
    EXPECT_TRUE(Called("CFDDcnProc::PropertyWrite(0, 6156, 2)"));  // 0x180C
    EXPECT_EQ(CallsOf({"CDcnProc::PropertyWrite"}),
              (std::vector<std::string>{"CDcnProc::PropertyWrite(0, 6412, 2)", "CDcnProc::PropertyWrite(0, 6410, 3)"}));  // 0x190C, 0x190A
  });
}

// The exposure mode tells the algorithm control whether it is manual
// (property 0x140E: 1 for mode 1, else 0) and then runs the base's
// exposure mode, whose answer it gives (a channel that does not stream:
// not done, status 1).
TEST(ChannelCommandChain, TheExposureModeTellsTheAlgorithmControlFirst) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    struct Case {
      uint16_t mode;
      char const* call;
    } const cases[] = {{1, "CAlgoControl::PropertyWrite(0, 5134, 1)"}, {2, "CAlgoControl::PropertyWrite(0, 5134, 0)"},
                       {0, "CAlgoControl::PropertyWrite(0, 5134, 0)"}};
    for (Case const& c : cases) {
      Recorder::Instance().Reset();
      Record mode(0x0235, 0, 14);
      mode.U16(12, c.mode);
      Outcome const o = Send(*rig.msc, mode);
      EXPECT_TRUE(Called(c.call)) << c.mode << ": " << ::testing::PrintToString(CallsOf({"CAlgoControl::"}));
      EXPECT_EQ(o.result, 0) << c.mode;
      EXPECT_EQ(o.status, 1u) << c.mode;  // the base's answer: the channel does not stream
    }
  });
}

TEST(ChannelCommandChain, TheIgnoredIdsReturnZeroWithTheRecordUnchanged) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    uint16_t const ids[] = {0x0129, 0x1000, 0x1001, 0xC104, 0xC105, 0xC106, 0xC107, 0xC108, 0xC109, 0xC10A, 0xC10B, 0xC10C,
                            0xC10D, 0xC110, 0xC117, 0xC118, 0xC119, 0xC11A, 0xC200, 0xC201, 0xC202, 0xC405, 0xC501, 0xC502};
    for (uint16_t id : ids) {
      Record r(id, 0, 40);
      for (uint32_t k = 12; k < 40; ++k) r.bytes[k] = static_cast<uint8_t>(k);
      std::vector<uint8_t> const before = r.bytes;
      EXPECT_EQ(Send(*rig.msc, r).status, 0u) << std::hex << id;
      EXPECT_EQ(r.bytes, before) << std::hex << id;
    }
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
  });
}

// A host property read reaches this generation's own read table through
// the base's dispatch: the groups it serves answer with the component's
// value; ids nobody serves, a channel past the last and a missing
// component leave the record's value as it came.
TEST(ChannelCommandChain, PropertyReadsReachThisGenerationsGroups) {
  struct Case {
    uint32_t id;
    char const* call;  // the read expected, scripted to answer 0x55
    bool record;       // the value comes in the read's record, not as its answer
    char const* value = nullptr;  // the script of the value, when not the call's answer
  } const served[] = {
      {0x6301, "CNuvoClient::PropertyRead(0, 25345)", false}, {0x6701, "CBlurM::PropertyRead(0, 26369)", false},
      {0x1401, "CAlgoControl::PropertyRead(0, 5121)", false},
      {0x0733, "CAFBase::PropertyRead(0, 0x733)", false, "CAFBase::PropertyRead.0x733"},  // the channel's focus filter
      {0x0480, "CDPCVelmor::PropertyRead(0, 1152)", true},    {0x072C, "CFEStat::AF4FDSourceGet(0)", true},
  };
  for (Case const& c : served) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      camera::fakes::AFFilter af;
      rig.msc->Channel(0)->afFilter = &af;
      std::string const name(c.call, std::strchr(c.call, '(') - c.call);
      if (c.value)
        Recorder::Instance().Script(c.value, {0x55});
      else if (c.record)
        rig.ports.Answer(name, uint32_t{0x55});
      else
        Recorder::Instance().Script(name, {0x55});
      Record r = Record(0x0123, 0).U32(12, c.id).U32(16, 0xEE);
      EXPECT_EQ(Send(*rig.msc, r).status, 0u) << std::hex << c.id;
      EXPECT_TRUE(Called(c.call)) << std::hex << c.id;
      EXPECT_EQ(r.R32(16), 0x55u) << std::hex << c.id;
    });
  }
  KernelHarness h;
  h.Run([] {
    Rig rig;
    struct Refused {
      uint32_t word, id;
    } const refused[] = {{0, 0x7777}, {0, 0x4008}, {4, 0x6301}, {0xFFFFFFFF, 0x6301}};
    for (Refused const& c : refused) {
      Record r = Record(0x0123, c.word).U32(12, c.id).U32(16, 0xEE);
      EXPECT_NE(Send(*rig.msc, r).status, 0u) << std::hex << c.word << " " << c.id;
      EXPECT_EQ(r.R32(16), 0xEEu) << std::hex << c.word << " " << c.id;
    }
    EXPECT_TRUE(CallsOf({"CNuvoClient::"}).empty());
    // The base's own ids still answer through the same read.
    EXPECT_EQ(rig.msc->PropertyWrite(0, 0xC, 9), 0);
    Record strobe = Record(0x0123, 0).U32(12, 0xC);
    EXPECT_EQ(Send(*rig.msc, strobe).status, 0u);
    EXPECT_EQ(strobe.R32(16), 9u);
    rig.ports.absent.insert("CNuvoClient");
    Record none = Record(0x0123, 0).U32(12, 0x6301).U32(16, 0xEE);
    EXPECT_EQ(Send(*rig.msc, none).status, 0u);
    EXPECT_EQ(none.R32(16), 0xEEu);
    EXPECT_TRUE(CallsOf({"CNuvoClient::"}).empty());
  });
}

// The flow choice's words as the host writes and reads them: property 0x4
// forces the two flow flags (all ones leaves them to the sensor's tuning,
// none without it) and its read answers the flags the choice set; 0x1
// reads the local raw mode the choice kept. A channel past the last and a
// record cut short of its value are refused with the value as it came.
TEST(ChannelCommandChain, TheFlowChoiceTakesTheFlowFlagsAndItsReadsAnswerIt) {
  struct Case {
    char const* what;
    uint32_t override, hostFlow;
    bool tuning;
    uint32_t flags, localRaw;
  } const cases[] = {
      {"the second flag forced", 2, 0xFFFFFFFFu, true, 2, 3}, {"the first flag forced", 1, 0xFFFFFFFFu, true, 1, 3},
      {"both forced", 0xFF, 1, true, 3, 1},                    {"the tuning's", 0xFFFFFFFFu, 0xFFFFFFFFu, true, 1, 3},
      {"none without the tuning", 0xFFFFFFFFu, 0, false, 0, 0},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      sDSCChannelInfo* r = rig.msc->Channel(1);
      r->sensorId = 0xBEEF;
      rig.msc->Pluv(1)->hostFlowType = c.hostFlow;
      if (!c.tuning) rig.ports.absent.insert("CTuningParamService");
      Recorder::Instance().Default("CTuningParamService::StreamFlagsGet", 1);
      Record write = Record(0x0122, 1).U32(12, 0x4).U32(16, c.override);
      EXPECT_EQ(Send(*rig.msc, write).status, 0u) << c.what;
      rig.msc->DetermineFlowType(r);
      Record flags = Record(0x0123, 1).U32(12, 0x4).U32(16, 0xEE);
      EXPECT_EQ(Send(*rig.msc, flags).status, 0u) << c.what;
      EXPECT_EQ(flags.R32(16), c.flags) << c.what;
      Record raw = Record(0x0123, 1).U32(12, 0x1).U32(16, 0xEE);
      EXPECT_EQ(Send(*rig.msc, raw).status, 0u) << c.what;
      EXPECT_EQ(raw.R32(16), c.localRaw) << c.what;
    });
  }
  KernelHarness h;
  h.Run([] {
    Rig rig;
    struct Refused {
      char const* what;
      uint32_t word, length;
    } const refused[] = {{"channel 4", 4, 20}, {"a record cut short of its value", 0, 19}};
    for (Refused const& c : refused) {
      for (uint32_t id : {0x1u, 0x4u}) {
        Record read = Record(0x0123, c.word, c.length).U32(12, id);
        if (c.length >= 20) read.U32(16, 0xEE);
        EXPECT_NE(Send(*rig.msc, read).status, 0u) << c.what << " " << id;
        if (c.length >= 20) {
          EXPECT_EQ(read.R32(16), 0xEEu) << c.what << " " << id;
        }
        Record write = Record(0x0122, c.word, c.length).U32(12, 0x4);
        EXPECT_NE(Send(*rig.msc, write).status, 0u) << c.what << " " << id;
      }
    }
    EXPECT_EQ(rig.msc->Channel(0)->flowFlagsOverride, 0xFFFFFFFFu) << "nothing written";
  });
}

// The lens shading's properties (0x300-0x305, the two this generation
// names among them) take the channel's one way to its lens-shading filter
// through the host's property commands: each written and read back, once;
// the filter's refusal is the command's, without the filter nothing serves
// them and a read leaves the host's value, and a record cut short of its
// value reaches nothing.
TEST(ChannelCommandChain, TheLensShadingPropertiesTakeOneWayToTheFilter) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    camera::fakes::Components::Reset();
    for (uint32_t const property : {0x300u, 0x303u, 0x304u, 0x305u}) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%x", property);
      uint32_t const value = 40 + (property & 0xF);
      Recorder::Instance().Reset();
      Record write = Record(0x0122, 2).U32(12, property).U32(16, value);
      EXPECT_EQ(Send(*rig.msc, write).status, 0u) << id;
      Record read = Record(0x0123, 2).U32(12, property).U32(16, 0xEE);
      EXPECT_EQ(Send(*rig.msc, read).status, 0u) << id;
      EXPECT_EQ(read.R32(16), value) << id;
      EXPECT_EQ(Recorder::Instance().Calls(),
                (std::vector<std::string>{std::string("CLSC::PropertyWrite(2, ") + id + ", " + std::to_string(value) + ")",
                                          std::string("CLSC::PropertyRead(2, ") + id + ")"}))
          << id;
      Recorder::Instance().Script("CLSC::PropertyWrite", {6});
      Record refused = Record(0x0122, 2).U32(12, property).U32(16, 1);
      EXPECT_NE(Send(*rig.msc, refused).status, 0u) << id;
      Recorder::Instance().Default("CLSC::PropertyWrite", static_cast<uint64_t>(-1));
      Recorder::Instance().Default("CLSC::PropertyRead", static_cast<uint64_t>(-1));
      Record none = Record(0x0122, 1).U32(12, property).U32(16, 5);
      EXPECT_NE(Send(*rig.msc, none).status, 0u) << id;
      Record noneRead = Record(0x0123, 1).U32(12, property).U32(16, 9);
      EXPECT_NE(Send(*rig.msc, noneRead).status, 0u) << id;
      EXPECT_EQ(noneRead.R32(16), 9u) << id;
      Recorder::Instance().Reset();
      Record cut = Record(0x0122, 2, 19).U32(12, property);
      EXPECT_NE(Send(*rig.msc, cut).status, 0u) << id;
      Record cutRead = Record(0x0123, 2, 19).U32(12, property);
      EXPECT_NE(Send(*rig.msc, cutRead).status, 0u) << id;
      EXPECT_TRUE(Recorder::Instance().Calls().empty()) << id;
    }
  });
}

// The back channel's properties (0x1600-0x16FF) as the host writes and
// reads them: through the client when there is one (a write it refuses
// fails); without it nothing takes them, and the write fails as the read
// does (status 1), with the read's value field as it came.
TEST(ChannelCommandChain, BackChannelPropertiesFailWithoutTheClient) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Record write = Record(0x0122, 0).U32(12, 0x1602).U32(16, 0x300);
    EXPECT_EQ(Send(*rig.msc, write).status, 0u);
    EXPECT_TRUE(Called("CRPCClient::PropertyWrite(2, 5634, 768)"));
    rig.ports.Answer("CRPCClient::PropertyRead", 0x300u);
    Record read = Record(0x0123, 0).U32(12, 0x1602).U32(16, 0xEE);
    EXPECT_EQ(Send(*rig.msc, read).status, 0u);
    EXPECT_TRUE(Called("CRPCClient::PropertyRead(3, 5634)"));
    EXPECT_EQ(read.R32(16), 0x300u);
    // A property the client does not have: refused, the value as it came.
    Recorder::Instance().Script("CRPCClient::PropertyRead", {0xFFFFFFFFu});
    Record unknown = Record(0x0123, 0).U32(12, 0x16FF).U32(16, 0xEE);
    EXPECT_EQ(Send(*rig.msc, unknown).status, 1u);
    EXPECT_EQ(unknown.R32(16), 0xEEu);
    // A write the client refuses (a flush period past 29, say) fails.
    Recorder::Instance().Script("CRPCClient::PropertyWrite", {0xFFFFFFFFu});
    Record refused = Record(0x0122, 0).U32(12, 0x1603).U32(16, 30);
    EXPECT_EQ(Send(*rig.msc, refused).status, 1u);
    EXPECT_TRUE(Called("CRPCClient::PropertyWrite(2, 5635, 30)"));
    rig.ports.absent.insert("CRPCClient");
    Recorder::Instance().Reset();
    for (uint32_t id : {0x1600u, 0x1601u, 0x1602u, 0x1603u, 0x16FFu}) {
      Record w = Record(0x0122, 0).U32(12, id).U32(16, 1);
      EXPECT_EQ(Send(*rig.msc, w).status, 1u) << std::hex << id;
      Record r = Record(0x0123, 0).U32(12, id).U32(16, 0xEE);
      EXPECT_EQ(Send(*rig.msc, r).status, 1u) << std::hex << id;
      EXPECT_EQ(r.R32(16), 0xEEu) << std::hex << id;
    }
    EXPECT_TRUE(CallsOf({"CRPCClient::"}).empty());
  });
}

// The lens driver's own properties (0x522 the stabiliser's mode switch,
// 0x523 its settle, 0x730 the focus test script) go to the channel's lens
// driver itself, written with the host's value and read with the record's
// value handed in; the driver's answer is the read's value and a write it
// refuses fails. The lens controller's own (0x524 here) still go to the
// lens controller. A channel without a driver, or without a lens
// controller for the lens controller's own, refuses them with the value as
// it came; a record cut short is refused with nothing called.
TEST(ChannelCommandChain, TheLensDriversPropertiesReachTheChannelsLensDriver) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    std::initializer_list<char const*> const lens = {"CLensCtrlDrv::", "CLensController::"};
    struct Case {
      char const* what;
      Record record;
      char const* absent;  // the component the channel lacks
      uint64_t answer;     // the driver's or the lens controller's
      uint16_t status;
      uint32_t value;  // the read's value field after the command
      std::vector<std::string> calls;
    } cases[] = {
        {"mode switch", Record(0x0122, 0).U32(12, 0x522).U32(16, 8), nullptr, 0, 0, 8,
         {"CLensCtrlDrv::PropertyAccess(0, 1314, 8, 1)"}},
        {"settle", Record(0x0122, 1).U32(12, 0x523).U32(16, 1), nullptr, 0, 0, 1,
         {"CLensCtrlDrv::PropertyAccess(1, 1315, 1, 1)"}},
        {"script start", Record(0x0122, 0).U32(12, 0x730).U32(16, 1), nullptr, 0, 0, 1,
         {"CLensCtrlDrv::PropertyAccess(0, 1840, 1, 1)"}},
        {"script start refused", Record(0x0122, 0).U32(12, 0x730).U32(16, 1), nullptr, 0xFFFFFFFF, 1, 1,
         {"CLensCtrlDrv::PropertyAccess(0, 1840, 1, 1)"}},
        {"script running", Record(0x0123, 0).U32(12, 0x730).U32(16, 0xEE), nullptr, 1, 0, 1,
         {"CLensCtrlDrv::PropertyAccess(0, 1840, 238, 0)"}},
        {"mode switch read", Record(0x0123, 2).U32(12, 0x522).U32(16, 0xEE), nullptr, 0, 0, 0,
         {"CLensCtrlDrv::PropertyAccess(2, 1314, 238, 0)"}},
        {"the lens controller's", Record(0x0122, 0).U32(12, 0x524).U32(16, 50), nullptr, 0, 0, 50,
         {"CLensController::PropertyWrite(0, 1316, 50)"}},
        {"the lens controller's read", Record(0x0123, 0).U32(12, 0x524).U32(16, 0xEE), nullptr, 0, 0, 0,
         {"CLensController::PropertyRead(0, 1316, 238)"}},
        {"no lens controller", Record(0x0122, 0).U32(12, 0x524).U32(16, 50), "CLensController", 0, 1, 50, {}},
        {"no lens controller, read", Record(0x0123, 0).U32(12, 0x524).U32(16, 0xEE), "CLensController", 0, 1, 0xEE,
         {}},
        {"no lens controller, servo mode", Record(0x0122, 1).U32(12, 0x554).U32(16, 1), "CLensController", 0, 1, 1,
         {}},
        {"no lens controller, counter read", Record(0x0123, 1).U32(12, 0x566).U32(16, 0xEE), "CLensController", 0, 1,
         0xEE, {}},
        {"no lens controller, the capture's", Record(0x0122, 0).U32(12, 0x5C1).U32(16, 1), "CLensController", 0, 0, 1,
         {}},
        {"no lens controller, the capture's read", Record(0x0123, 0).U32(12, 0x5C1).U32(16, 0xEE), "CLensController", 0,
         0, 0, {}},  // the capture's value
        {"no lens controller, cut short", Record(0x0122, 0, 16).U32(12, 0x524), "CLensController", 0, 1, 0, {}},
        {"no driver", Record(0x0122, 0).U32(12, 0x523).U32(16, 1), "CLensCtrlDrv", 0, 1, 1, {}},
        {"no driver, read", Record(0x0123, 0).U32(12, 0x730).U32(16, 0xEE), "CLensCtrlDrv", 1, 1, 0xEE, {}},
        {"cut short", Record(0x0122, 0, 16).U32(12, 0x522), nullptr, 0, 1, 0, {}},
        {"read cut short", Record(0x0123, 0, 19).U32(12, 0x730), nullptr, 1, 1, 0, {}},
    };
    for (Case& c : cases) {
      SCOPED_TRACE(c.what);
      rig.ports.absent.clear();
      if (c.absent) rig.ports.absent.insert(c.absent);
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CLensCtrlDrv::PropertyAccess", c.answer);
      Recorder::Instance().Default("CLensController::PropertyWrite", c.answer);
      EXPECT_EQ(Send(*rig.msc, c.record).status, c.status);
      EXPECT_EQ(CallsOf(lens), c.calls);
      if (c.record.bytes.size() >= 20) {
        EXPECT_EQ(c.record.R32(16), c.value);
      }
    }
  });
}

// The odometry's run-time parameters and enable: each reaches the filter
// with its fields in order; an enable also turns on the algorithm
// control's VIO output, binds the filter and the video flow's VIO output,
// asks for the pyramid unless the down-scale factor is 1 and configures
// it; a disable undoes the outputs and the bindings; without the filter
// nothing is called. An enable or disable the filter refuses (a channel
// streams) fails the command with nothing bound or unbound.
TEST(ChannelCommandChain, TheOdometrysParametersAndEnableReachTheFilterAndTheGraph) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    msc.Channel(0)->auxSclPyrConfig[0] = 1;
    msc.Channel(0)->auxSclPyrConfig[1] = 0;
    msc.Channel(0)->auxSclPyrConfig[2] = 2;
    msc.Channel(0)->previewScaler = 1;
    msc.Channel(0)->outputConfig[1].format = 18;
    std::initializer_list<char const*> const vio = {"CVioProc",
                                                    "CAlgoControl::VIOEnable",
                                                    "CAlgoControl::AuxSclPyrConfig",
                                                    "CImageFlow::BindVio",
                                                    "CImageFlow::UnbindVio",
                                                    "CImageFlow::BindVFlowOutputVio",
                                                    "CImageFlow::UnbindVFlowOutputVio",
                                                    "CImageFlow::RequestAuxsclPYRBuffers"};
    struct Case {
      char const* what;
      Record record;
      uint16_t factor;
      bool absent;
      std::vector<std::string> calls;
      bool refused = false;  // the filter refuses the enable
    } cases[] = {
        {"parameters", Record(0x3104, 0).U32(12, 30).U32(16, 12), 0x400, false, {"CVioProc::SetParameters(0, 30, 12)"}},
        {"enable at factor 1",
         Record(0x3105, 0).U32(12, 1),
         0x400,
         false,
         {"CVioProcWendo::SetEnable(0, 1)", "CAlgoControl::VIOEnable(0, 1)", "CImageFlow::BindVio(0)",
          "CImageFlow::BindVFlowOutputVio(0)", "CAlgoControl::AuxSclPyrConfig(0, 1, 0, 2)"}},
        {"enable at factor 2: the pyramid of the largest front-end output in the preview scaler's format",
         Record(0x3105, 0).U32(12, 1),
         0x800,
         false,
         {"CVioProcWendo::SetEnable(0, 1)", "CAlgoControl::VIOEnable(0, 1)", "CImageFlow::BindVio(0)",
          "CImageFlow::BindVFlowOutputVio(0)", "CImageFlow::RequestAuxsclPYRBuffers(0, 4224, 3176, 0, 2, 18, 0)",
          "CAlgoControl::AuxSclPyrConfig(0, 1, 0, 2)"}},
        {"disable",
         Record(0x3105, 0).U32(12, 0),
         0x800,
         false,
         {"CVioProcWendo::SetEnable(0, 0)", "CAlgoControl::VIOEnable(0, 0)", "CImageFlow::UnbindVio(0)",
          "CImageFlow::UnbindVFlowOutputVio(0)"}},
        {"parameters without the filter", Record(0x3104, 0).U32(12, 30), 0x400, true, {}},
        {"enable without the filter", Record(0x3105, 0).U32(12, 1), 0x400, true, {}},
        {"enable refused", Record(0x3105, 0).U32(12, 1), 0x800, false, {"CVioProcWendo::SetEnable(0, 1)"}, true},
        {"disable refused", Record(0x3105, 0).U32(12, 0), 0x800, false, {"CVioProcWendo::SetEnable(0, 0)"}, true},
    };
    for (Case& c : cases) {
      SCOPED_TRACE(c.what);
      msc.vioDownScale[0] = c.factor;
      rig.ports.absent.clear();
      if (c.absent) rig.ports.absent.insert("CVioProc");
      Recorder::Instance().Reset();
      if (c.refused) Recorder::Instance().Script("CVioProcWendo::SetEnable", {0xFFFFFFFF});
      EXPECT_EQ(Send(msc, c.record).status, c.refused ? 1u : 0u);
      EXPECT_EQ(CallsOf(vio), c.calls);
    }
    // With the log on, each enable and disable says so.
    rig.ports.absent.clear();
    msc.vioDownScale[0] = 1;
    Recorder::Instance().Reset();
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    msc.printEnabled = true;
    EXPECT_EQ(Send(msc, Record(0x3105, 0).U32(12, 1)).status, 0u);
    EXPECT_EQ(Send(msc, Record(0x3105, 0).U32(12, 0)).status, 0u);
    msc.printEnabled = false;
    std::string const log = yomble::testing::Captured();
    size_t const on = log.find("[MSC] CH = 0x0 set enable: 1\n");
    EXPECT_NE(on, std::string::npos) << log;
    EXPECT_NE(log.find("[MSC] CH = 0x0 set enable: 0\n", on), std::string::npos) << log;
  });
}

// The VIO enable's pyramid is made for the largest mode the board's
// sensors describe, not for the front end's limits.
// The odometry's run-time rate decimates its stages: stage 22 always to
// one frame in the rate (1 for a rate of 0), stage 21 too when the
// decimation service has it at a rate above that; nothing without the
// odometry filter.
TEST(ChannelCommandChain, TheOdometrysRateDecimatesItsStages) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    std::string const ask = "CPipelineDecimationService::IsSlotReadyToRun(21, 0, 1)";
    struct Case {
      uint32_t rate;
      float current;
      std::vector<std::string> calls;
    } const cases[] = {
        {30, -1.0f, {ask, "CPipelineDecimationService::AddOrModifyOneConfig(22, 1, 1, 30)"}},
        {30, 30.0f, {ask, "CPipelineDecimationService::AddOrModifyOneConfig(22, 1, 1, 30)"}},
        {30, 31.0f,
         {ask, "CPipelineDecimationService::AddOrModifyOneConfig(21, 1, 1, 30)",
          "CPipelineDecimationService::AddOrModifyOneConfig(22, 1, 1, 30)"}},
        {0, 2.0f,
         {ask, "CPipelineDecimationService::AddOrModifyOneConfig(21, 1, 1, 1)",
          "CPipelineDecimationService::AddOrModifyOneConfig(22, 1, 1, 1)"}},
    };
    for (Case const& c : cases) {
      Recorder::Instance().Reset();
      rig.ports.Answer("CPipelineDecimationService::IsSlotReadyToRun", c.current);
      Record r(0x3104, 1);
      r.U32(12, c.rate).U32(16, 5);
      EXPECT_EQ(Send(msc, r).result, 0) << c.rate;
      EXPECT_EQ(CallsOf({"CPipelineDecimationService::"}), c.calls) << c.rate << " " << c.current;
    }
    Recorder::Instance().Reset();
    rig.ports.absent.insert("CVioProc");
    Record r(0x3104, 1);
    r.U32(12, 30);
    EXPECT_EQ(Send(msc, r).result, 0);
    EXPECT_TRUE(CallsOf({"CPipelineDecimationService::"}).empty());
  });
}

TEST(ChannelCommandChain, TheOdometrysPyramidIsSizedForTheBoardsLargestSensorMode) {
  using camera::fakes::Capture;
  KernelHarness h;
  h.Run([] {
    Capture::Reset();
    Capture::hwInfo[1].sensorPresent = 1;
    Capture::configs[1][0].outputSize[0] = 640;
    Capture::configs[1][0].outputSize[1] = 480;
    Capture::configs[1][1].outputSize[0] = 1376;
    Capture::configs[1][1].outputSize[1] = 960;
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    msc.Channel(0)->auxSclPyrConfig[2] = 2;
    msc.Channel(0)->previewScaler = 1;
    msc.Channel(0)->outputConfig[1].format = 18;
    msc.vioDownScale[0] = 0x800;
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, Record(0x3105, 0).U32(12, 1)).status, 0u);
    EXPECT_EQ(CallsOf({"CImageFlow::RequestAuxsclPYRBuffers"}),
              std::vector<std::string>{"CImageFlow::RequestAuxsclPYRBuffers(0, 1376, 960, 1, 2, 18, 0)"});
    Capture::Reset();
  });
}

// Every id of both stages: a record one byte short of what its case reads,
// a header only, a channel past the last and the all-ones channel are
// refused before anything is read past the record or called.
TEST(ChannelCommandChain, MalformedRecordsAreRefusedWithNothingWrittenOrCalled) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    for (size_t i = 0; CDSControllerWendo::WendoCaseId(i); ++i)
      ids.push_back({CDSControllerWendo::WendoCaseId(i), CDSControllerWendo::WendoShortestRecord(CDSControllerWendo::WendoCaseId(i))});
    for (size_t i = 0; CDSControllerPluv::CaseId(i); ++i)
      ids.push_back({CDSControllerPluv::CaseId(i), CDSControllerPluv::ShortestRecord(CDSControllerPluv::CaseId(i))});
    ASSERT_GT(ids.size(), 90u);
    for (auto const& [id, shortest] : ids) {
      ASSERT_GE(shortest, 12u) << std::hex << id;
      struct Form {
        char const* what;
        uint32_t word, length;
      } const forms[] = {{"one byte short", 0, shortest - 1u},
                         {"channel 4", 4, shortest},
                         {"channel 0xFFFF", 0xFFFF, shortest},
                         {"channel 4 in a group word", 0x80000004u, shortest},
                         {"no header", 0, 8}};
      for (Form const& f : forms) {
        if (f.length < 12 && f.length != 8) continue;  // the header-only forms of ids that take nothing more
        Record r(id, f.word, 0);
        r.bytes.assign(f.length + 16, 0xA5);  // guard bytes past the host's length
        std::memcpy(&r.bytes[4], &id, 2);
        if (f.length >= 12) std::memcpy(&r.bytes[8], &f.word, 4);
        std::vector<uint8_t> const before = r.bytes;
        Recorder::Instance().Reset();
        uint32_t reply = f.length, disposition = 0xDEAD;
        int const result = rig.msc->ChannelCommand(r.bytes.data(), f.length, &reply, &disposition, false);
        if (f.length == shortest - 1u && shortest == 12) continue;  // a header-only case: shorter is "no header"
        EXPECT_EQ(result, -1) << std::hex << id << " " << f.what;
        EXPECT_EQ(disposition, 0u) << std::hex << id << " " << f.what;
        EXPECT_EQ(r.bytes, before) << std::hex << id << " " << f.what;
        EXPECT_TRUE(CallsOf().empty()) << std::hex << id << " " << f.what << ": " << CallsOf().front();
      }
    }
  });
}

// The noise-filter, defect-pixel and focus-pixel groups: each record
// reaches its block with its fields in order and answers with the block's
// status; the knob read is written back; the spatial filter's flag
// follows only a start or stop that succeeded; a channel without a
// defect-pixel filter refuses its commands and calls nothing.
TEST(ChannelCommandChain, NoiseDefectAndFocusPixelCommandsReachTheirBlocks) {
  struct Case {
    char const* what;
    Record record;
    char const* call;
    uint64_t answer;  // the block's status, scripted
    uint16_t status;
  } cases[] = {
      {"spatial filter start", Record(0xC400, 1), "CAlgoControlBayerProc::RNFEnable(1, 1, 1)", 0, 0},
      {"spatial filter start refused", Record(0xC400, 1), "CAlgoControlBayerProc::RNFEnable(1, 1, 1)", 0xFFFFFFFFu, 1},
      {"spatial filter stop", Record(0xC401, 2), "CAlgoControlBayerProc::RNFEnable(2, 0, 1)", 0, 0},
      {"spatial knob set", Record(0xC402, 0).U8(12, 200), "CAlgoControlBayerProc::RNFKnobSet(0, 200)", 0, 0},
      {"spatial knob get", Record(0xC403, 3), "CAlgoControlBayerProc::RNFKnobGet(3)", 0, 0},
      {"defect pixels on", Record(0xC500, 0).U8(12, 1), "CAlgoControlBayerProc::DPCEnable(0, 1, 1)", 0, 0},
      {"control value, negative", Record(0xC503, 0).U32(12, 0xFFFFFFFEu).U8(16, 1),
       "CDPCVelmor::CtrlValueOverride(0, 0xfffffffffffffffe, 1)", 0, 0},
      {"dynamic count", Record(0xC504, 1).U32(12, 70000).U8(16, 0), "CDPCVelmor::MaxDynCountOverride(1, 0x11170, 0)", 0, 0},
      {"dynamic threshold 0", Record(0xC505, 0).U16(12, 1).U16(14, 2).U16(16, 3).U16(18, 4).U8(20, 1),
       "CDPCVelmor::DynThreshold0Override(0, 1, 2, 3, 4, 1)", 0, 0},
      {"dynamic threshold 1", Record(0xC506, 0).U16(18, 9), "CDPCVelmor::DynThreshold1Override(0, 0, 0, 0, 9, 0)", 0, 0},
      {"despeckle threshold 0", Record(0xC507, 0).U16(12, 5), "CDPCVelmor::DespThreshold0Override(0, 5, 0, 0, 0, 0)", 0, 0},
      {"despeckle threshold 1", Record(0xC508, 0).U8(20, 1), "CDPCVelmor::DespThreshold1Override(0, 0, 0, 0, 0, 1)", 0, 0},
      {"corner maximum", Record(0xC509, 0).U8(12, 1).U8(13, 2).U8(14, 3).U8(15, 4).U8(16, 5),
       "CDPCVelmor::MaxCornerOverride(0, 1, 2, 3, 4, 5)", 0, 0},
      {"edge maximum", Record(0xC50A, 0).U8(16, 7), "CDPCVelmor::MaxEdgeOverride(0, 0, 0, 0, 0, 7)", 0, 0},
      {"centre maximum, refused", Record(0xC50B, 0), "CDPCVelmor::MaxCenterOverride(0, 0, 0, 0, 0, 0)", 1, 2},
      {"correction mode", Record(0xC50C, 2).U8(12, 3), "CDPCVelmor::CorrectionModeSet(2, 3)", 0, 0},
      {"defect filter start", Record(0xC50D, 0), "CDPCVelmor::Start(0)", 0, 0},
      {"defect filter stop", Record(0xC50E, 0), "CDPCVelmor::Stop(0)", 0, 0},
      {"focus pixels, bits 0 2 6", Record(0xC600, 0).U32(12, 0x45),
       "CAlgoControl::FocusPixelEnable(0, 1, 0, 1, 0, 0, 0, 1)", 0, 0},
      {"focus pixels, bits past 6 dropped", Record(0xC600, 1).U32(12, 0xFFFFFF80u),
       "CAlgoControl::FocusPixelEnable(1, 0, 0, 0, 0, 0, 0, 0)", 0, 0},
  };
  for (Case& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.ports.Answer<uint8_t>("CAlgoControlBayerProc::RNFKnobGet", 0x9C);
      std::string const name(c.call, std::strchr(c.call, '(') - c.call);
      Recorder::Instance().Script(name, {c.answer});
      EXPECT_EQ(Send(*rig.msc, c.record).status, c.status) << c.what;
      EXPECT_TRUE(Called(c.call)) << c.what << ": " << (CallsOf().empty() ? "nothing" : CallsOf().front());
      EXPECT_EQ(CallsOf().size(), 1u) << c.what;
    });
  }
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    Record get = Record(0xC403, 0).U8(12, 0x11);
    rig.ports.Answer<uint8_t>("CAlgoControlBayerProc::RNFKnobGet", 0x9C);
    EXPECT_EQ(Send(msc, get).status, 0u);
    EXPECT_EQ(get.bytes[12], 0x9C);
    // The flag follows the filter: set by a start that went, kept by one
    // refused, cleared by a stop that went.
    Record start(0xC400, 0), stop(0xC401, 0);
    EXPECT_EQ(Send(msc, start).status, 0u);
    EXPECT_EQ(msc.Pluv(0)->snfEnabled, 1u);
    Recorder::Instance().Script("CAlgoControlBayerProc::RNFEnable", {0xFFFFFFFFu});
    EXPECT_EQ(Send(msc, stop).status, 1u);
    EXPECT_EQ(msc.Pluv(0)->snfEnabled, 1u);
    EXPECT_EQ(Send(msc, stop).status, 0u);
    EXPECT_EQ(msc.Pluv(0)->snfEnabled, 0u);
    // No defect-pixel filter on the channel: every one of its commands is
    // refused before anything is called.
    rig.ports.absent.insert("CDPCVelmor");
    for (uint16_t id = 0xC503; id <= 0xC50E; ++id) {
      Recorder::Instance().Reset();
      Record r(id, 0);
      std::vector<uint8_t> const before = r.bytes;
      EXPECT_EQ(Send(msc, r).status, 1u) << std::hex << id;
      EXPECT_EQ(r.bytes, before) << std::hex << id;
      EXPECT_TRUE(CallsOf().empty()) << std::hex << id;
    }
  });
}

// The image-quality group, the rest of the temporal filter's group and the
// spatial filter's radial gains: each record reaches its blocks with its
// fields in order, in the order the case makes the calls, and answers with
// the status the case gives (the block's, or 0 where the case drops it).
TEST(ChannelCommandChain, ImageQualityAndTemporalFilterCommandsReachTheirBlocks) {
  struct Case {
    char const* what;
    Record record;
    std::vector<std::string> calls;  // the calls to the blocks, in order
    char const* scripted;            // answers 0xFFFFFFFF (nullptr: all answer 0)
    uint16_t status;
  } cases[] = {
      {"colour shading on", Record(0x0A05, 1), {"CAlgoControlBayerProc::ComponentEnable(1, 5, 1, 1)"}, nullptr, 0},
      {"colour shading off, refused", Record(0x0A06, 0), {"CAlgoControlBayerProc::ComponentEnable(0, 5, 0, 1)"},
       "CAlgoControlBayerProc::ComponentEnable", 1},
      {"scaler sharpness", Record(0x0A07, 2).U8(12, 77), {"CAlgoControlBESProc::ScalerSharpnessKnobSet(2, 77)"}, nullptr, 0},
      {"sharpness, use case 3, status dropped", Record(0x0A09, 0).U32(12, 3).U8(16, 9),
       {"CAlgoControl::SHKnobSet(0, 9, 3)"}, "CAlgoControl::SHKnobSet", 0},
      {"noise reduction knob", Record(0x0A0B, 3).U8(12, 200), {"CAlgoControlNoiClrProc::NFKnobSet(3, 200)"}, nullptr, 0},
      {"manual knob table 4", Record(0x0A13, 0).U32(12, 4), {"CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(0, 4, 0)"},
       nullptr, 0},
      {"manual knob off table 1", Record(0x0A14, 1).U32(12, 1), {"CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(1, 1, 1)"},
       nullptr, 0},
      {"lux table 4", Record(0x0A15, 0).U16(12, 4), {"CAlgoControlNoiClrProc::LuxAdaptationTableSet(0, 4)"}, nullptr, 0},
      {"lux input mode 1", Record(0x0A17, 0).U16(14, 1), {"CAlgoControlNoiClrProc::LuxAdaptationInputModeSet(0, 1)"},
       nullptr, 0},
      {"lux input mode 2 is not 1", Record(0x0A17, 0).U16(14, 2),
       {"CAlgoControlNoiClrProc::LuxAdaptationInputModeSet(0, 0)"}, nullptr, 0},
      {"adaptive shading on, method 7", Record(0x0A1C, 0).U32(12, 7), {"CLSC::ALSEnableSet(0, 1, 7, 1)", "CAlgoControlBayerProc::ALSEnableSet(0, 1, 7)"}, nullptr, 0},
      {"adaptive shading on, the base's step refused: dropped", Record(0x0A1C, 0).U32(12, 7),
       {"CLSC::ALSEnableSet(0, 1, 7, 1)", "CAlgoControlBayerProc::ALSEnableSet(0, 1, 7)"}, "CLSC::ALSEnableSet", 0},
      {"adaptive shading off", Record(0x0A1D, 1), {"CLSC::ALSEnableSet(1, 0, 1, 1)", "CAlgoControlBayerProc::ALSEnableSet(1, 0, 2)"},
       "CAlgoControlBayerProc::ALSEnableSet", 1},
      {"adaptive mode 2", Record(0x0A1E, 0).U8(12, 2), {"CLSC::ALSCOperationModeSet(0, 2, 1)", "CAlgoControlBayerProc::ALSCOperationModeSet(0, 2)"}, nullptr, 0},
      {"adaptive mode 3 is 0", Record(0x0A1E, 0).U8(12, 3), {"CLSC::ALSCOperationModeSet(0, 0, 1)", "CAlgoControlBayerProc::ALSCOperationModeSet(0, 0)"}, nullptr, 0},
      {"polynomial, two coefficients", Record(0x0A20, 0, 40).U8(12, 1).U8(16, 2).U32(20, 0x10000),
       {"CLSC::ALSPolynomialTableSet(0, 1, 2, 65536, record 16)", "CAlgoControlBayerProc::ALSPolynomialTableSet(0, 1, 2, 0x10000)"}, nullptr, 0},
      {"test pattern 1", Record(0x0A23, 0).U8(12, 1), {"CAlgoControlBayerProc::ALSTestPatternSet(0, 1, 1)", "CLSC::ALSTestPatternSet(0, 1, 1)"}, nullptr, 0},
      {"test pattern, the base's status is the command's", Record(0x0A23, 0).U8(12, 1),
       {"CAlgoControlBayerProc::ALSTestPatternSet(0, 1, 1)", "CLSC::ALSTestPatternSet(0, 1, 1)"}, "CLSC::ALSTestPatternSet", 1},
      {"test pattern 2 is off", Record(0x0A23, 0).U8(12, 2), {"CAlgoControlBayerProc::ALSTestPatternSet(0, 0, 1)", "CLSC::ALSTestPatternSet(0, 0, 1)"}, nullptr, 0},
      {"lux suspend", Record(0x0A24, 2).U16(12, 3), {"CAlgoControlNoiClrProc::LuxAdaptationSuspend(2, 3)"}, nullptr, 0},
      {"lux resume", Record(0x0A25, 2).U16(12, 3), {"CAlgoControlNoiClrProc::LuxAdaptationResume(2, 3)"}, nullptr, 0},
      {"chroma knob", Record(0x0A2D, 0).U8(12, 5), {"CAlgoControlNoiClrProc::CNFKnobSet(0, 5)"}, nullptr, 0},
      {"chroma filter on, status dropped", Record(0x0A2F, 0), {"CAlgoControlNoiClrProc::CNFEnable(0, 1, 0)"},
       "CAlgoControlNoiClrProc::CNFEnable", 0},
      {"chroma filter off", Record(0x0A30, 0), {"CAlgoControlNoiClrProc::CNFEnable(0, 0, 0)"}, nullptr, 0},
      {"gain adaptation on", Record(0x0A33, 0).U16(14, 5), {"CAlgoControlBayerProc::RNFKnobGainAdaptationEnable(0, 1)"},
       nullptr, 0},
      {"gain adaptation of table 1: nothing", Record(0x0A33, 0).U16(12, 1).U16(14, 1), {}, nullptr, 0},
      {"gain table of 8", Record(0x0A34, 0).U16(14, 8), {"CAlgoControlBayerProc::RNFKnobGainAdaptationTableSet(0, 8)"},
       nullptr, 0},
      {"gain table of table 2: nothing", Record(0x0A34, 0).U16(12, 2).U16(14, 8), {}, nullptr, 0},
      {"gain table read of table 1: nothing", Record(0x0A35, 0).U16(12, 1), {}, nullptr, 0},
      {"chroma capture on", Record(0x0A36, 1).U8(12, 4), {"CAlgoControlNoiClrProc::CNFEnable(1, 1, 1)"}, nullptr, 0},
      {"profiles: shading filter, then Bayer", Record(0x0A37, 0),
       {"CLSC::ALS2ProfileSet(0)", "CAlgoControlBayerProc::ALS2ProfileSet(0)"}, "CLSC::ALS2ProfileSet", 0},
      {"YCC histogram off", Record(0x0A38, 0), {"CAlgoControlNoiClrProc::ComponentEnable(0, 18, 0, 1)"}, nullptr, 0},
      {"LCE knob", Record(0x0A40, 0).U32(12, 2).U8(16, 40), {"CAlgoControl::LCEKnobSet(0, 40, 2)"}, nullptr, 0},
      {"tile GDC, 16 bytes: d is e", Record(0x0A42, 0, 16).U8(12, 1).U8(14, 1).U8(15, 0),
       {"CAlgoControl::TileGDCEnable(0, 1, 1, 0, 1)"}, nullptr, 0},
      {"tile GDC, 20 bytes: d from +15", Record(0x0A42, 0, 20).U8(13, 1).U8(15, 1),
       {"CAlgoControl::TileGDCEnable(0, 0, 1, 1, 0)"}, "CAlgoControl::TileGDCEnable", 0},
      {"tile GDC, 24 bytes: d is e", Record(0x0A42, 0, 24).U8(15, 1), {"CAlgoControl::TileGDCEnable(0, 0, 0, 0, 0)"},
       nullptr, 0},
      {"fast mode", Record(0x0A43, 1).U8(12, 1),
       {"CLSC::ALSFastmodeEnable(1, 1, 1)", "CAlgoControlBayerProc::ALSFastmodeEnable(1, 1)"}, nullptr, 0},
      {"LTM mode 1", Record(0x0A44, 0).U32(12, 1),
       {"CAlgoControl::LTMProcModeSet(0, 1)", "CAFVelmor::PropertyWrite(0, 1866, 1, 0xffffffffffffffff)"},
       "CAlgoControl::LTMProcModeSet", 0},
      {"LTM mode 2", Record(0x0A44, 0).U32(12, 2),
       {"CAlgoControl::LTMProcModeSet(0, 2)", "CAFVelmor::PropertyWrite(0, 1866, 0, 0xffffffffffffffff)"}, nullptr, 0},
      {"flash shading, Bayer refuses", Record(0x0A45, 0).U8(12, 1),
       {"CLSC::FlashLSCEnable(0, 1, 1)", "CAlgoControlBayerProc::FlashLSCEnable(0, 1)"},
       "CAlgoControlBayerProc::FlashLSCEnable", 1},
      {"GDC strength", Record(0x0A47, 0).U32(12, 0x3F800000).U32(16, 0x40000000),
       {"CAlgoControl::TileGDCStrengthSet(0, 0x3f800000, 0x40000000)"}, nullptr, 0},
      {"motion history stop", Record(0xC103, 0), {}, nullptr, 0},
      {"averaging start", Record(0xC111, 0).U32(12, 1), {"CAlgoControlNoiClrProc::TFTNRAverageEnable(0, 1, 1)"}, nullptr, 0},
      {"averaging start, mode 2", Record(0xC111, 0).U32(12, 2), {}, nullptr, 1},
      {"averaging stop: a refused step fails it", Record(0xC112, 1),
       {"CAlgoControlNoiClrProc::TFTNRAverageEnable(1, 0, 1)", "CAlgoControlNoiClrProc::TFConfig(1, 0, 0, 0, 1)"},
       "CAlgoControlNoiClrProc::TFTNRAverageEnable", 1},
      {"temporal filter enable before its start", Record(0xC113, 0), {}, nullptr, 1},
      {"temporal filter disable", Record(0xC114, 0), {"CAlgoControlNoiClrProc::TFEnable(0, 0, 1)"}, nullptr, 0},
      {"averaging frames", Record(0xC115, 3).U32(12, 6), {"CAlgoControlNoiClrProc::TFTNRAverageFrameCountSet(3, 6)"},
       nullptr, 0},
      {"temporal parameters for the whole word", Record(0xC11B, 0x80000001u, 76),
       {"CAlgoControl::CTFParamSet(0x80000001)"}, nullptr, 0},
      {"raw phase-detection pixels on", Record(0xC601, 2).U8(12, 1), {"CAlgoControl::RawPDPEnable(2, 1)"}, nullptr, 0},
      {"raw phase-detection pixels off, refused", Record(0xC601, 0), {"CAlgoControl::RawPDPEnable(0, 0)"},
       "CAlgoControl::RawPDPEnable", 1},
      {"local histogram: kept, nothing called", Record(0xC01A, 1).U8(12, 5), {}, nullptr, 0},
  };
  for (Case& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      if (c.scripted) Recorder::Instance().Script(c.scripted, {0xFFFFFFFFu});
      EXPECT_EQ(Send(*rig.msc, c.record).status, c.status) << c.what;
      EXPECT_EQ(CallsOf({"CAlgoControl", "CLSC::", "CAFVelmor::", "CVisionResize::"}), c.calls) << c.what;
    });
  }
}

// What the group's reads write back, what its sets keep in the channel
// record, and the values a case refuses before calling anything.
TEST(ChannelCommandChain, ImageQualityReadsRecordsAndRefusals) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    RecordingPorts& ports = rig.ports;
    // One-byte reads: at +12, or at +16 after the use case; a refused read
    // leaves the byte as it came.
    ports.Answer<uint8_t>("CAlgoControlBESProc::ScalerSharpnessKnobGet", 0x21);
    ports.Answer<uint8_t>("CAlgoControl::SHKnobGet", 0x22);
    ports.Answer<uint8_t>("CAlgoControlNoiClrProc::NFKnobGet", 0x23);
    ports.Answer<uint8_t>("CAlgoControlNoiClrProc::CNFKnobGet", 0x24);
    ports.Answer<uint8_t>("CAlgoControl::LCEKnobGet", 0x25);
    struct Read {
      uint16_t id;
      uint32_t at;
      uint8_t value;
      char const* call;
    } const reads[] = {{0x0A08, 12, 0x21, "CAlgoControlBESProc::ScalerSharpnessKnobGet(0)"},
                       {0x0A0A, 16, 0x22, "CAlgoControl::SHKnobGet(0, 6)"},
                       {0x0A0C, 12, 0x23, "CAlgoControlNoiClrProc::NFKnobGet(0)"},
                       {0x0A2E, 12, 0x24, "CAlgoControlNoiClrProc::CNFKnobGet(0)"},
                       {0x0A41, 16, 0x25, "CAlgoControl::LCEKnobGet(0, 6)"}};
    for (Read const& rd : reads) {
      Recorder::Instance().Reset();
      Record r = Record(rd.id, 0).U32(12, 6).U8(16, 0xEE);
      if (rd.at == 12) r.U8(12, 0xEE);
      EXPECT_EQ(Send(msc, r).status, 0u) << std::hex << rd.id;
      EXPECT_EQ(r.bytes[rd.at], rd.value) << std::hex << rd.id;
      EXPECT_TRUE(Called(rd.call)) << std::hex << rd.id;
      std::string const name(rd.call, std::strchr(rd.call, '(') - rd.call);
      Recorder::Instance().Script(name, {0xFFFFFFFFu});
      Record refused = Record(rd.id, 0).U32(12, 6).U8(16, 0xEE);
      if (rd.at == 12) refused.U8(12, 0xEE);
      Send(msc, refused);
      EXPECT_EQ(refused.bytes[rd.at], 0xEE) << std::hex << rd.id;
    }
    // A lux table set keeps its mark; the read comes back in the set's
    // layout from +14.
    Record set = Record(0x0A15, 1).U16(12, 2).U8(14, 3).U16(16, 100).U16(18, 200).U16(20, 300).U8(32, 9).U16(40, 1).U16(42, 7);
    EXPECT_EQ(Send(msc, set).status, 0u);
    EXPECT_EQ(ports.sent["CAlgoControlNoiClrProc::LuxAdaptationTableSet"],
              std::vector<uint8_t>(set.bytes.begin() + 14, set.bytes.begin() + 44));
    EXPECT_EQ(msc.Pluv(1)->luxTableSet[2], 1u);
    EXPECT_EQ(msc.Pluv(1)->luxTableSet[0], 0u);
    uint8_t table[30];
    for (uint8_t k = 0; k < 30; ++k) table[k] = static_cast<uint8_t>(0x40 + k);
    ports.answers["CAlgoControlNoiClrProc::LuxAdaptationTableGet"].assign(table, table + 30);
    Record get = Record(0x0A16, 1).U16(12, 2);
    EXPECT_EQ(Send(msc, get).status, 0u);
    EXPECT_TRUE(Called("CAlgoControlNoiClrProc::LuxAdaptationTableGet(1, 2)"));
    EXPECT_EQ(std::vector<uint8_t>(get.bytes.begin() + 14, get.bytes.begin() + 44), std::vector<uint8_t>(table, table + 30));
    // The input mode read: 0 or 1 written at +14, any other mode leaves it.
    for (uint32_t mode : {0u, 1u, 2u}) {
      ports.Answer<uint32_t>("CAlgoControlNoiClrProc::LuxAdaptationInputModeGet", mode);
      Record m = Record(0x0A18, 0).U16(14, 0x5555);
      EXPECT_EQ(Send(msc, m).status, 0u) << mode;
      EXPECT_EQ(m.R16(14), mode <= 1 ? mode : 0x5555u) << mode;
    }
    // The gain-adaptation table read: count, gains and knobs from +14.
    uint8_t gains[26];
    for (uint8_t k = 0; k < 26; ++k) gains[k] = static_cast<uint8_t>(0x80 + k);
    ports.answers["CAlgoControlBayerProc::RNFKnobGainAdaptationTableGet"].assign(gains, gains + 26);
    Record g = Record(0x0A35, 2);
    EXPECT_EQ(Send(msc, g).status, 0u);
    EXPECT_EQ(std::vector<uint8_t>(g.bytes.begin() + 14, g.bytes.begin() + 40), std::vector<uint8_t>(gains, gains + 26));
    // The gain table set carries the gains (+16) and knobs (+32).
    Record gs = Record(0x0A34, 0).U16(14, 2).U16(16, 0x111).U16(18, 0x222).U8(32, 5).U8(33, 6);
    EXPECT_EQ(Send(msc, gs).status, 0u);
    EXPECT_EQ(ports.sent["CAlgoControlBayerProc::RNFKnobGainAdaptationTableSet"],
              std::vector<uint8_t>(gs.bytes.begin() + 16, gs.bytes.begin() + 40));
    // The strength query: its 13 words go to the control, the answer to +80.
    ports.Answer<uint32_t>("CAlgoControl::MaxGDCStrengthGet", 0x3F19999Au);
    Record s = Record(0x0A46, 0, 84).U32(12, 1).U32(60, 13).U32(80, 0xEEEEEEEE);
    EXPECT_EQ(Send(msc, s).status, 0u);
    EXPECT_EQ(s.R32(80), 0x3F19999Au);
    Recorder::Instance().Script("CAlgoControl::MaxGDCStrengthGet", {0xFFFFFFFFu});
    s.U32(80, 0xEEEEEEEE);
    EXPECT_EQ(Send(msc, s).status, 0u);
    EXPECT_EQ(s.R32(80), 0xEEEEEEEEu);
    // The local histogram's enable: any non-zero byte is on.
    Record hist = Record(0xC01A, 2).U8(12, 0x80);
    EXPECT_EQ(Send(msc, hist).status, 0u);
    EXPECT_EQ(msc.Pluv(2)->localHistEnable, 1u);
    hist.U8(12, 0);
    EXPECT_EQ(Send(msc, hist).status, 0u);
    EXPECT_EQ(msc.Pluv(2)->localHistEnable, 0u);
    // The tile flag: e or d.
    Record tile = Record(0x0A42, 3, 20).U8(15, 1);
    Send(msc, tile);
    EXPECT_EQ(msc.Pluv(3)->tileGdc, 1u);
    Record tileOff = Record(0x0A42, 3, 20).U8(13, 1).U8(14, 1);
    Send(msc, tileOff);
    EXPECT_EQ(msc.Pluv(3)->tileGdc, 0u);
    // The polynomial's coefficients go with it.
    Record poly = Record(0x0A20, 0, 40).U8(12, 1).U8(16, 2);
    for (uint32_t k = 24; k < 40; ++k) poly.bytes[k] = static_cast<uint8_t>(k);
    EXPECT_EQ(Send(msc, poly).status, 0u);
    EXPECT_EQ(ports.sent["CAlgoControlBayerProc::ALSPolynomialTableSet"],
              std::vector<uint8_t>(poly.bytes.begin() + 24, poly.bytes.end()));
    // Refused before anything is called, the record and channel as they came.
    struct Refused {
      char const* what;
      Record record;
    } refusals[] = {
        {"lux table 5", Record(0x0A15, 0).U16(12, 5)},
        {"lux table 0xFFFF read", Record(0x0A16, 0).U16(12, 0xFFFF)},
        {"gain table of 9 points", Record(0x0A34, 0).U16(14, 9)},
        {"polynomial of 3 in 40 bytes", Record(0x0A20, 0, 40).U8(16, 3)},
        {"polynomial of 255", Record(0x0A20, 0, 64).U8(16, 255)},
        {"manual knob table 3", Record(0x0A13, 0).U32(12, 3)},
        {"manual knob table -1", Record(0x0A14, 0).U32(12, 0xFFFFFFFFu)},
        {"averaging mode 0", Record(0xC111, 0)},
        {"temporal filter enable, not started", Record(0xC113, 0)},
    };
    for (Refused& c : refusals) {
      Recorder::Instance().Reset();
      std::vector<uint8_t> const before = c.record.bytes;
      EXPECT_EQ(Send(msc, c.record).status, 1u) << c.what;
      EXPECT_EQ(c.record.bytes, before) << c.what;
      EXPECT_TRUE(CallsOf().empty()) << c.what << ": " << CallsOf().front();
    }
    for (uint8_t const k : msc.Pluv(0)->luxTableSet) EXPECT_EQ(k, 0u);
    EXPECT_EQ(msc.Pluv(0)->tfEnabled, 0u);
  });
}

// The temporal filter's enable follows a started filter, and the motion
// history's start says when it already runs; the radial gains keep their
// scale and reach the Bayer processor and the vision resizer.
TEST(ChannelCommandChain, TemporalFilterEnableAndRadialGains) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    RecordingPorts& ports = rig.ports;
    msc.Pluv(0)->tfReference = 0x1000;  // a started filter's reference frame
    Record on(0xC113, 0);
    Recorder::Instance().Script("CAlgoControlNoiClrProc::TFEnable", {0xFFFFFFFFu});
    EXPECT_EQ(Send(msc, on).status, 1u);
    EXPECT_EQ(msc.Pluv(0)->tfEnabled, 0u);
    EXPECT_EQ(Send(msc, on).status, 0u);
    EXPECT_TRUE(Called("CAlgoControlNoiClrProc::TFEnable(0, 1, 1)"));
    EXPECT_EQ(msc.Pluv(0)->tfEnabled, 1u);
    Record off(0xC114, 0);
    Recorder::Instance().Script("CAlgoControlNoiClrProc::TFEnable", {0xFFFFFFFFu});
    EXPECT_EQ(Send(msc, off).status, 1u);
    EXPECT_EQ(msc.Pluv(0)->tfEnabled, 1u);
    EXPECT_EQ(Send(msc, off).status, 0u);
    EXPECT_EQ(msc.Pluv(0)->tfEnabled, 0u);
    // The motion history: nothing to start here; already running says so.
    Record history(0xC102, 0);
    Outcome o = Send(msc, history);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status, 0u);
    msc.Pluv(0)->motionHistoryRunning = 1;
    o = Send(msc, history);
    EXPECT_EQ(o.disposition, 2u);
    EXPECT_EQ(o.status, 2u);
    // The radial gains: the scale kept, then three calls ORed.
    Record gains = Record(0xC404, 1, 528).U16(12, 0x1234);
    for (uint32_t k = 0; k < 257; ++k) gains.U16(14 + 2 * k, static_cast<uint16_t>(0x1000 + k));
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, gains).status, 0u);
    EXPECT_EQ(msc.Pluv(1)->radialGainScale, 0x1234u);
    EXPECT_EQ(msc.Pluv(1)->radialGainsSet, 1u);
    EXPECT_EQ(CallsOf({"CAlgoControl", "CVisionResize"}),
              (std::vector<std::string>{"CAlgoControlBayerProc::RNFRadiusScaleSet(1, 4660)",
                                        "CAlgoControlBayerProc::RNFRadialGainsInit(1)",
                                        "CVisionResize::RadialGainInit(1, 52)"}));
    std::vector<uint8_t> const table(gains.bytes.begin() + 14, gains.bytes.end());
    EXPECT_EQ(ports.sent["CAlgoControlBayerProc::RNFRadialGainsInit"], table);
    EXPECT_EQ(ports.sent["CVisionResize::RadialGainInit"], table);
    Recorder::Instance().Script("CVisionResize::RadialGainInit", {0xFFFFFFFFu});
    EXPECT_EQ(Send(msc, gains).status, 1u);
    // Without a vision resizer on the channel its step is left out.
    ports.absent.insert("CVisionResize");
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, gains).status, 0u);
    EXPECT_TRUE(CallsOf({"CVisionResize"}).empty());
    // A record one gain short is refused with the scale kept as it was.
    Record cut = Record(0xC404, 2, 526).U16(12, 9);
    EXPECT_EQ(Send(msc, cut).status, 1u);
    EXPECT_EQ(msc.Pluv(2)->radialGainScale, 0u);
  });
}

// The output and crop commands through the chain give the channel's
// processing windows for frame 0: a scaler output's size (kinds 2 and 3)
// once the base took the configuration, the YCC capture crop (crop 7)
// before the stream; a refused configuration records nothing; a started
// channel's output change applies its zoom again and enables the output.
TEST(ChannelCommandChain, OutputAndCropCommandsRecordTheChannelsProcessingWindows) {
  KernelHarness h;
  h.Run([] {
    CProcWindowService windows(4, 32);
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    auto output = [](uint16_t id, uint32_t width, uint32_t height, uint32_t bufferHeight) {
      Record r(id, 0, 56);
      r.U32(12, width).U32(16, height).U32(24, 1).U32(28, width).U32(44, bufferHeight);
      return r;
    };
    auto size = [&](unsigned long k) { return *windows.ProcWindowOutputSizeGet(0, k, 0); };
    auto crop = [&](unsigned long k) { return *windows.ProcWindowAbsoluteCropGet(0, k, 0); };
    struct Case {
      char const* what;
      Record record;
      int result;
      unsigned long kind;  // the size kind the command records
      uint32_t width, height;
    } cases[] = {
        {"scaler 0", output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 1920, 1080, 1080), 0, 2, 1920, 1080},
        {"scaler 1", output(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 640, 480, 480), 0, 3, 640, 480},
        {"scaler 0 refused (buffer below the height)", output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 800, 600, 100), -1, 2,
         1920, 1080},
        {"capture output", output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 4000, 3000, 3000), 0, 4, 4000, 3000},
    };
    for (Case& c : cases) {
      EXPECT_EQ(Send(msc, c.record).result, c.result) << c.what;
      EXPECT_EQ(size(c.kind).width, c.width) << c.what;
      EXPECT_EQ(size(c.kind).height, c.height) << c.what;
    }
    Record ycc(0x0B11, 0, 28);
    ycc.U32(12, 8).U32(16, 6).U32(20, 320).U32(24, 240);
    EXPECT_EQ(Send(msc, ycc).result, 0);
    EXPECT_TRUE(Called("CICBase::ProcWindowSizeSet(0, 6, 8, 6, 320, 240, 0, 0)")) << CallsOf({"CICBase::"}).size();
    EXPECT_EQ(crop(7).x, 8);
    EXPECT_EQ(crop(7).width, 320u);
    EXPECT_EQ(size(6).height, 240u);  // crop 7's size is size 6

    // Started: the YCC capture crop is kept but the window waits for the
    // frames; an output change applies the last zoom again.
    Record zoom(0x0810, 0, 14);
    zoom.U16(12, 2048);
    EXPECT_EQ(Send(msc, zoom).result, 0);
    msc.Channel(0)->channelStarted = 1;
    Recorder::Instance().Reset();
    Record later(0x0B11, 0, 28);
    later.U32(20, 100).U32(24, 100);
    EXPECT_EQ(Send(msc, later).result, 0);
    EXPECT_EQ(crop(7).width, 320u);
    EXPECT_EQ(msc.Pluv(0)->yccCaptureCrop.width, 100u);
    Record again = output(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 1280, 720, 720);
    EXPECT_EQ(Send(msc, again).result, 0);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::ZoomUpdate"), 1u);
    EXPECT_TRUE(Called("CAlgoControlBESProc::OutputStreamEnable(0, 1, 1, 0)"));
    EXPECT_EQ(size(3).width, 1280u);
    msc.Channel(0)->channelStarted = 0;
  });
}

// An output configured before the channel starts has its stream switched
// on at once (the stream tag is 0), so the first frame already has it; a
// refused configuration switches nothing.
TEST(ChannelCommandChain, AnOutputConfiguredBeforeTheStartHasItsStreamOn) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    auto output = [](uint16_t id, uint32_t bufferHeight) {
      Record r(id, 0, 56);
      r.U32(12, 64).U32(16, 48).U32(24, 1).U32(28, 64).U32(44, bufferHeight);
      return r;
    };
    struct Case {
      char const* what;
      Record record;
      std::vector<std::string> calls;
    } cases[] = {
        {"scaler 0", output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 48), {"CAlgoControlBESProc::OutputStreamEnable(0, 0, 1, 0)"}},
        {"scaler 1", output(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 48), {"CAlgoControlBESProc::OutputStreamEnable(0, 1, 1, 0)"}},
        {"capture output", output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 48),
         {"CAlgoControlBESProc::OutputStreamEnable(0, 2, 1, 0)"}},
        {"scaler 0 refused (buffer below the height)", output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 10), {}},
    };
    ASSERT_EQ(msc.Channel(0)->channelStarted, 0);
    for (Case& c : cases) {
      Recorder::Instance().Reset();
      Send(msc, c.record);
      EXPECT_EQ(CallsOf({"CAlgoControlBESProc::OutputStreamEnable"}), c.calls) << c.what;
      EXPECT_EQ(Recorder::Instance().Count("CICBase::ZoomUpdate"), 0u) << c.what << ": no zoom before the start";
    }
  });
}

// The output enable (0x0B12): scaler outputs 0 and 1 reach the back-end
// scaler, the YCC output the algorithm control, each with stream tag 0; a
// disable drops the output's pending crop requests and, for an output that
// was on, waits for the stream change; any other output answers 0 and
// changes nothing.
TEST(ChannelCommandChain, TheOutputEnableSwitchesTheOutputsStream) {
  struct Case {
    char const* what;
    uint32_t index;
    uint8_t before, enable;
    std::vector<std::string> calls;
  } const cases[] = {
      {"scaler 0 on", 0, 0, 1, {"CAlgoControlBESProc::OutputStreamEnable(0, 0, 1, 0)"}},
      {"scaler 1 on again", 1, 1, 1, {"CAlgoControlBESProc::OutputStreamEnable(0, 1, 1, 0)"}},
      {"scaler 1 off while on", 1, 1, 0,
       {"CAlgoControlBESProc::OutputStreamEnable(0, 1, 0, 0)", "CAlgoControl::WaitOutputStreamChangeReady(0)"}},
      {"scaler 0 off while off: no wait", 0, 0, 0, {"CAlgoControlBESProc::OutputStreamEnable(0, 0, 0, 0)"}},
      {"YCC on", 2, 0, 1, {"CAlgoControl::ClrProcOutputEnable(0, 1, 0)"}},
      {"YCC off while on", 2, 1, 0,
       {"CAlgoControl::ClrProcOutputEnable(0, 0, 0)", "CAlgoControl::WaitOutputStreamChangeReady(0)"}},
      {"output 3", 3, 0, 1, {}},
      {"output 0xFFFFFFFF", 0xFFFFFFFFu, 0, 0, {}},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      sDSCChannelInfoPluv& p = *rig.msc->Pluv(0);
      for (unsigned k = 0; k < 3; ++k) {
        p.outEnabled[k] = k == c.index ? c.before : 0;
        p.requestSet[k] = 1;
      }
      p.yccCaptureCropSet = 1;
      Recorder::Instance().Reset();
      Record r = Record(0x0B12, 0, 17).U32(12, c.index).U8(16, c.enable);
      EXPECT_EQ(Send(*rig.msc, r).status, 0u) << c.what;
      EXPECT_EQ(CallsOf({"CAlgoControl"}), c.calls) << c.what;
      for (unsigned k = 0; k < 3; ++k) {
        bool const mine = k == c.index;
        EXPECT_EQ(p.outEnabled[k], mine ? c.enable : 0) << c.what << ", output " << k;
        EXPECT_EQ(p.requestSet[k], mine && !c.enable ? 0 : 1) << c.what << ", crop request " << k;
      }
      EXPECT_EQ(p.yccCaptureCropSet, c.index == 2 && !c.enable ? 0 : 1) << c.what;
    });
  }
}

// The finger-occlusion detector's enable and read-back: the enable from
// +12, the state into +12; without the detector status 1, nothing called.
TEST(ChannelCommandChain, TheFingerOcclusionEnableReachesTheDetectorAndReadsBack) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    Recorder::Instance().Reset();
    Record enable = Record(0x6900, 0).U8(12, 1);
    EXPECT_EQ(Send(msc, enable).status, 0u);
    EXPECT_TRUE(Called("CFOD::Enable(0, 1)"));
    rig.ports.Answer<uint8_t>("CFOD::EnableGet", 1);
    Record get = Record(0x6901, 0).U8(12, 0xEE);
    EXPECT_EQ(Send(msc, get).status, 0u);
    EXPECT_EQ(get.bytes[12], 1u);
    rig.ports.absent.insert("CFOD");
    Recorder::Instance().Reset();
    Record none = Record(0x6901, 0).U8(12, 0xEE);
    EXPECT_EQ(Send(msc, none).status, 1u);
    EXPECT_EQ(none.bytes[12], 0xEEu);
    EXPECT_EQ(Send(msc, enable).status, 1u);
    EXPECT_TRUE(CallsOf({"CFOD::"}).empty());
  });
}

// The out-of-bound depth switch: kept in the channel's record and handed
// to the depth processor when there is one.
TEST(ChannelCommandChain, TheOutOfBoundDepthSwitchReachesTheDepthProcessor) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    Recorder::Instance().Reset();
    Record on = Record(0x0162, 0).U8(12, 1);
    EXPECT_EQ(Send(msc, on).status, 0u);
    EXPECT_EQ(msc.Channel(0)->commands.outOfBoundDepthEnabled, 1);
    EXPECT_TRUE(Called("CPDEProc::EnableOutOfBoundDepth(0, 1)"));
    rig.ports.absent.insert("CPDEProc");
    Recorder::Instance().Reset();
    Record off = Record(0x0162, 0).U8(12, 0);
    EXPECT_EQ(Send(msc, off).status, 0u);
    EXPECT_EQ(msc.Channel(0)->commands.outOfBoundDepthEnabled, 0);
    EXPECT_TRUE(CallsOf({"CPDEProc::"}).empty());
  });
}

TEST(ChannelCommandChain, LegacyPairingCountsAChannelOnceAndIsIgnoredDuringASession) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    Record a(0x012C, 0);
    a.U8(12, 1);
    EXPECT_EQ(Send(msc, a).status, 0u);
    EXPECT_EQ(msc.activeChannelCount, 1u);
    EXPECT_EQ(msc.sessionBytes[0], 0u);
    EXPECT_EQ(msc.sessionBytes[1], 255u);
    Record b(0x012C, 1);
    b.U8(12, 1);
    EXPECT_EQ(Send(msc, b).status, 0u);
    EXPECT_EQ(msc.activeChannelCount, 2u);
    EXPECT_EQ(msc.sessionBytes[1], 0u);
    EXPECT_EQ(msc.sessionMembers[0], 0x3u);
    EXPECT_EQ(rig.ports.sent["CAWBBase::MultiCamSessionSet"], (std::vector<uint8_t>{0, 0, 255, 255}));
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, b).status, 0u);  // again: nothing changes
    EXPECT_EQ(msc.activeChannelCount, 2u);
    EXPECT_TRUE(CallsOf().empty());
    msc.sessionActive = true;
    Record c(0x012C, 2);
    c.U8(12, 1);
    EXPECT_EQ(Send(msc, c).status, 0u);
    EXPECT_EQ(msc.activeChannelCount, 2u);
    EXPECT_EQ(msc.Channel(2)->multiCamBit, 0u);
  });
}

TEST(ChannelCommandChain, MasterSlaveRatioTakesTheHardwaresWhenClose) {
  struct Case {
    uint32_t present;
    float hardware;
    uint32_t applied;
    uint32_t requested = 0x180;
  } const cases[] = {{1, 0.625f, 410},
                     {1, 2.0f, 384},
                     {0, 1.6f, 384},
                     {1, 1.5f, 384},
                     {1, 0.0f, 384},
                     {0, 0.0f, 0xFFFFFFFFu, 0xFFFFFFFFu},  // rounds past 32 bits as a float
                     {1, 16777216.0f, 0xFFFFFFFFu, 0xFFFFFF00u}};
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      struct {
        uint32_t present;
        float ratio;
      } hw{c.present, c.hardware};
      rig.ports.Answer("CICBase::HwInfoGet", hw);
      Record r(0x0245, 0);
      r.U32(12, c.requested);
      EXPECT_EQ(Send(*rig.msc, r).status, 0u);
      char text[48];
      std::snprintf(text, sizeof text, "CICBase::PropertyWrite(0, 0x534, %s)", camera::fakes::Arg(c.applied).c_str());
      EXPECT_TRUE(Called(text)) << c.hardware;
      std::snprintf(text, sizeof text, "CAEBase::PropertyWrite(0, 0x10f, %s)", camera::fakes::Arg(c.applied).c_str());
      EXPECT_TRUE(Called(text)) << c.hardware;
    });
  }
}

TEST(ChannelCommandChain, DepthOutputsConfigureTheirPoolsAndTheEngine) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Record r(0x6002, 1);
    r.U16(12, 4).U16(14, 320).U16(16, 240).U16(18, 640).U32(20, 7);
    EXPECT_EQ(Send(*rig.msc, r).status, 0u);
    EXPECT_TRUE(Called("CPDEProc::OutputConfig(1, 4, 320, 240, 7)"));
    Record e(0x5003, 0);
    e.U8(12, 0).U8(13, 1);
    EXPECT_EQ(Send(*rig.msc, e).status, 0u);
    EXPECT_EQ(CallsOf({"CImageFlow::AllocatePDEBuffers", "CAlgoControl::PDEEnable", "CTimeMachine::PDEEnable"}),
              (std::vector<std::string>{"CImageFlow::AllocatePDEBuffers(0)", "CAlgoControl::PDEEnable(0, 0, 1)",
                                        "CTimeMachine::PDEEnable(0, 0, 1)"}));
  });
}

TEST(ChannelCommandChain, FocusBehavioursAndHardwareBlocks) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    struct Case {
      uint32_t behaviour, focus, pdaf;
    } const cases[] = {{1, 1, 6}, {2, 1, 7}, {3, 0, 7}, {0, 0, 7}};
    for (Case const& c : cases) {
      Recorder::Instance().Reset();
      Record r(0x841A, 0);
      r.U32(12, c.behaviour);
      EXPECT_EQ(Send(*rig.msc, r).status, 0u);
      EXPECT_EQ(CallsOf(), (std::vector<std::string>{
                               "CAFVelmor::FocusMultiCamBehaviorSet(0, " + std::to_string(c.focus) + ")",
                               "CPDAF::setMultiCamBehavior(" + std::to_string(c.pdaf) + ")"}))
          << c.behaviour;
    }
    struct Block {
      uint32_t block;
      char const* call;
    } const blocks[] = {{0, "CAlgoControlBayerProc::ComponentEnable(0, 0, 1, 1)"},
                        {11, "CAlgoControlBayerProc::ComponentEnable(0, 13, 1, 1)"},
                        {14, "CAlgoControlBayerProc::ComponentEnable(0, 12, 1, 1)"},
                        {15, "CAlgoControl::ComponentEnable(0, 44, 1, 1)"},
                        {106, "CAlgoControlNoiClrProc::ComponentEnable(0, 14, 1, 1)"},
                        {300, "CVisionResize::PDPEnable(0, 1)"}};
    for (Block const& b : blocks) {
      Recorder::Instance().Reset();
      Record r(0x8100, 0);
      r.U32(12, b.block);
      EXPECT_EQ(Send(*rig.msc, r).status, 0u);
      EXPECT_EQ(CallsOf(), (std::vector<std::string>{b.call})) << b.block;
    }
    // A channel without a focus filter has no slave position to give.
    rig.ports.absent.insert("CAFVelmor");
    Record p(0x8418, 0);
    EXPECT_EQ(Send(*rig.msc, p).status, 1u);
  });
}

// Focus windows and focus now.

struct Rect {
  uint16_t x, y, width, height;
};
Record WindowSet(uint32_t word, uint32_t index, Rect n) {
  Record r(0x8401, word);
  r.U32(12, index).U16(16, n.x).U16(18, n.y).U16(20, n.width).U16(22, n.height);
  return r;
}

TEST(FocusCommands, WeightsEnableOnlySizedWindowsAndTheOverlayColoursThem) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    for (uint32_t i : {0u, 2u, 5u, 15u}) {
      Record w = WindowSet(0, i, {100, 100, 200, 200});
      EXPECT_EQ(Send(msc, w).status, 0u) << i;
    }
    // A window of no width is refused (status 2) and leaves its slot empty.
    Record zero = WindowSet(0, 1, {100, 100, 0, 200});
    EXPECT_EQ(Send(msc, zero).status, 2u);
    EXPECT_EQ(msc.Pluv(0)->afWindows[1].height, 0u);
    msc.drawAFWindows = 1;
    uint32_t const size[2] = {1000, 1000};
    rig.ports.Answer("CProcWindowService::ProcWindowOutputSizeGet", size);
    uint32_t const mapped[4] = {100, 200, 300, 400};
    rig.ports.Answer("CProcWindowService::MapAbsoluteRect", mapped);
    Record weights(0x8403, 0);
    for (uint32_t i = 0; i < 16; ++i) weights.U8(12 + i, i == 2 ? 0 : 7);
    EXPECT_EQ(Send(msc, weights).status, 0u);
    std::vector<uint8_t> const& set = rig.ports.sent["CFEStat::AFWindowsSet"];
    ASSERT_EQ(set.size(), 16u * 16 + 16);
    auto const enable = [&](int i) { return set[256 + i]; };
    EXPECT_EQ(enable(0), 1u);
    EXPECT_EQ(enable(1), 0u);  // empty
    EXPECT_EQ(enable(2), 0u);  // weight 0
    EXPECT_EQ(enable(3), 0u);  // never set
    EXPECT_EQ(enable(15), 1u);
    EXPECT_EQ(std::vector<uint8_t>(set.begin() + 16, set.begin() + 32), std::vector<uint8_t>(16, 0));
    EXPECT_NE(std::vector<uint8_t>(set.begin(), set.begin() + 16), std::vector<uint8_t>(16, 0));
    // The overlay: 16 entries {x, y, width, height, colour} after a 16-byte head.
    std::vector<uint8_t> const& node = rig.ports.sent["CROIService::DisplaySetNode"];
    ASSERT_EQ(node.size(), 16u + 16 * 20);
    auto const colour = [&](int i) { int32_t v; std::memcpy(&v, &node[16 + 20 * i + 16], 4); return v; };
    auto const x = [&](int i) { float v; std::memcpy(&v, &node[16 + 20 * i], 4); return v; };
    EXPECT_EQ(colour(0), 4);
    EXPECT_EQ(colour(2), 3);
    EXPECT_EQ(colour(15), 1);
    EXPECT_EQ(colour(5), 5);
    EXPECT_FLOAT_EQ(x(0), 0.1f);
    // An output of no size draws zero entries.
    uint32_t const none[2] = {0, 0};
    rig.ports.Answer("CProcWindowService::ProcWindowOutputSizeGet", none);
    EXPECT_EQ(Send(msc, weights).status, 0u);
    std::vector<uint8_t> const& empty = rig.ports.sent["CROIService::DisplaySetNode"];
    for (int i = 0; i < 16; ++i) EXPECT_EQ(x(i) == 0.0f, true) << i;
    EXPECT_EQ(empty.size(), node.size());
  });
}

TEST(FocusCommands, ThePhaseDetectionTakesTheRegionBelow119FramesASecond) {
  struct Case {
    uint16_t fps;
    uint32_t dataRateMode;
    char const* call;
  } const cases[] = {{30, 0, "CPDAF::setUserDefinedROI(0, 1)"},
                     {118, 2, "CPDAF::setUserDefinedROI(0, 1)"},
                     {118, 3, "CPDAF::setUserDefinedROI(0, 0)"},
                     {119, 0, "CPDAF::setUserDefinedROI(0, 0)"},
                     {240, 0, "CPDAF::setUserDefinedROI(0, 0)"}};
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      Recorder::Instance().Default("CPDAF::isEnabled", 1);
      rig.msc->Pluv(0)->frameRate = static_cast<uint16_t>(c.fps << 8);
      rig.msc->dataRateMode = c.dataRateMode;
      Record weights(0x8403, 0);
      EXPECT_EQ(Send(*rig.msc, weights).status, 0u);
      EXPECT_TRUE(Called(c.call)) << c.fps << " " << c.dataRateMode;
    });
  }
}

TEST(FocusCommands, AGroupRunsOnEveryConfiguredMemberAndSaysWhenOneIsNot) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    msc.groupChannelMask[0] = 0x7;  // channels 0, 1 and 2 share role 0
    msc.Channel(1)->selectedConfig = kNoConfig;
    Record now(0x8415, 0x80000000u);
    now.U32(32, 2);
    Outcome const o = Send(msc, now);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.disposition, 2u);
    EXPECT_EQ(o.status, 2u);
    EXPECT_EQ(CallsOf({"CAFVelmor::FocusNow"}),
              (std::vector<std::string>{"CAFVelmor::FocusNow(0)", "CAFVelmor::FocusNow(2)"}));
    EXPECT_TRUE(Called("CAFVelmor::PropertyWrite(2, 1835, 1, 0xffffffffffffffff)"));
    EXPECT_EQ(now.R32(32), 1u);
    EXPECT_EQ(msc.Pluv(2)->lastFocusNow[32], 1u);
    // A window for the group: the unconfigured member is told its window is
    // not valid, the others store theirs.
    Recorder::Instance().Reset();
    Record w = WindowSet(0x80000000u, 3, {100, 100, 200, 200});
    EXPECT_EQ(Send(msc, w).status, 2u);
    EXPECT_EQ(CallsOf({"CAFVelmor::PropertyWrite"}),
              (std::vector<std::string>{"CAFVelmor::PropertyWrite(0, 1831, 1, 0xffffffffffffffff)",
                                        "CAFVelmor::PropertyWrite(1, 1831, 0, 0xffffffffffffffff)",
                                        "CAFVelmor::PropertyWrite(2, 1831, 1, 0xffffffffffffffff)"}));
    EXPECT_EQ(msc.Pluv(2)->afWindows[3].width, 200u);
    EXPECT_EQ(msc.Pluv(1)->afWindows[3].width, 0u);
    // A role past the three groups is no group: the addressed channel only.
    Recorder::Instance().Reset();
    msc.channelGroup[0] = 7;
    Record again(0x8415, 0x80000000u);
    EXPECT_EQ(Send(msc, again).status, 0u);
    EXPECT_EQ(CallsOf({"CAFVelmor::FocusNow"}), (std::vector<std::string>{"CAFVelmor::FocusNow(0)"}));
    // Without a focus filter a run is refused (1) and the command still ends 0.
    rig.ports.absent.insert("CAFVelmor");
    EXPECT_EQ(msc.ProcessFocusNow(msc.Channel(0), again.bytes.data()), 1);
    EXPECT_EQ(Send(msc, again).status, 0u);
    // An inactive channel is not an error.
    msc.Channel(3)->setUp = false;
    Record idle(0x8415, 3);
    EXPECT_EQ(Send(msc, idle).status, 0u);
  });
}

// Projector commands.

TEST(ProjectorCommands, ParametersAndEntriesBuildTheCapturesModeRecord) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Record p(0x060D, 0);
    p.U8(12, 3).U16(14, 0xFFFF).U16(16, 200).U16(18, 0).U32(20, 5).U32(24, 9);
    EXPECT_EQ(Send(*rig.msc, p).status, 0u);
    ProjectorMode const m = rig.ports.Sent<ProjectorMode>("CICBase::ProjectorLUTSet");
    EXPECT_EQ(m.entry, 1u);
    EXPECT_EQ(m.flags, 0x40000000u);
    EXPECT_EQ(m.pulse[0].current, 0u);  // 0xFFFF: not set
    EXPECT_EQ(m.pulse[1].current, 200u);
    EXPECT_EQ(m.pulse[2].current, 0u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m.pulse[k].delay, 5);
      EXPECT_EQ(m.pulse[k].width, 9);
    }
    EXPECT_EQ(m.pulse[3].width, 0);
    EXPECT_TRUE(Called("CICBase::ProjectorLUTSet(0, 0)"));
    struct Attribute {
      uint32_t attribute, flags;
    } const attributes[] = {{0x10000, 0x8000C000u}, {0x20000, 0x8000A000u}, {0x40000, 0x80009000u}, {5, 0x80000000u}, {0, 0x80000000u}};
    for (Attribute const& a : attributes) {
      Record e(0x061C, 0, 24);
      e.U16(16, 7).U16(18, 3).U32(20, a.attribute);
      EXPECT_EQ(Send(*rig.msc, e).status, 0u);
      ProjectorMode const x = rig.ports.Sent<ProjectorMode>("CICBase::ProjectorLUTSet");
      EXPECT_EQ(x.flags, a.flags) << std::hex << a.attribute;
      EXPECT_EQ(x.entry, 7u);
    }
    EXPECT_TRUE(Called("CICBase::ProjectorLUTSet(0, 3)"));
    Record lut(0x061B, 1, 84);
    for (uint32_t k = 0; k < 5; ++k) lut.U32(24 + 4 * k, 100 + k).U32(44 + 4 * k, k).U32(64 + 4 * k, 10 * k);
    lut.U16(16, 2);
    EXPECT_EQ(Send(*rig.msc, lut).status, 0u);
    ProjectorMode const l = rig.ports.Sent<ProjectorMode>("CICBase::ProjectorLUTSet");
    EXPECT_EQ(l.entry, 2u);
    EXPECT_EQ(l.pulse[4].current, 104u);
    EXPECT_EQ(l.pulse[4].width, 40);
  });
}

TEST(ProjectorCommands, PatternsAndSequencesFillSixtyFourSteps) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto const steps = [&] {
      std::vector<uint8_t> const& b = rig.ports.sent["CICBase::ProjectorSequenceSet"];
      std::vector<std::pair<uint16_t, uint16_t>> out(64);
      for (int k = 0; k < 64; ++k) {
        std::memcpy(&out[k].first, &b[2 * k], 2);
        std::memcpy(&out[k].second, &b[128 + 2 * k], 2);
      }
      return out;
    };
    Record old(0x061F, 0, 76);
    for (uint32_t k = 0; k < 16; ++k) old.U16(12 + 2 * k, static_cast<uint16_t>(k + 1)).U16(44 + 2 * k, static_cast<uint16_t>(50 + k));
    EXPECT_EQ(Send(*rig.msc, old).status, 0u);
    auto s = steps();
    EXPECT_EQ(s[0], (std::pair<uint16_t, uint16_t>{1, 50}));
    EXPECT_EQ(s[15], (std::pair<uint16_t, uint16_t>{16, 65}));
    for (int k = 16; k < 64; ++k) EXPECT_EQ(s[k], (std::pair<uint16_t, uint16_t>{0, 0})) << k;
    Record pattern(0x0623, 0, 140);
    for (uint32_t k = 0; k < 64; ++k) pattern.U16(12 + 2 * k, static_cast<uint16_t>(200 + k));
    EXPECT_EQ(Send(*rig.msc, pattern).status, 0u);
    s = steps();
    EXPECT_EQ(s[63], (std::pair<uint16_t, uint16_t>{63, 263}));
    Record sixteen(0x060E, 0, 44);
    for (uint32_t k = 0; k < 16; ++k) sixteen.U16(12 + 2 * k, 9);
    EXPECT_EQ(Send(*rig.msc, sixteen).status, 0u);
    s = steps();
    EXPECT_EQ(s[15], (std::pair<uint16_t, uint16_t>{15, 9}));
    EXPECT_EQ(s[16], (std::pair<uint16_t, uint16_t>{16, 0}));
    Record full(0x0624, 0, 268);
    full.U16(12 + 2 * 63, 7).U16(140 + 2 * 63, 8);
    EXPECT_EQ(Send(*rig.msc, full).status, 0u);
    EXPECT_EQ(steps()[63], (std::pair<uint16_t, uint16_t>{7, 8}));
  });
}

TEST(ProjectorCommands, RatingsAndUsageRepliesAreWrittenWhateverTheCaptureSays) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    // The capture's record laid out for the host: the type at +14, words 1
    // to 15 from +16, the module build at +76, the hardware version at +78.
    ProjectorSpec rating;
    rating.word0 = 3 | 0x103u << 16;
    rating.maxCurrent[0] = 1972;
    rating.maxCurrent[1] = 1971;
    rating.maxCurrent[2] = 747;
    rating.calCurrent[0] = 11;
    rating.calCurrent[2] = 1754;
    rating.calPulseWidth = 3600;
    rating.word15 = 15;
    rating.minFloodIntervalUs = 16;  // word 16: not the host's
    rating.rest[3] = 0x51;
    rig.ports.Answer("CICBase::ProjectorSpecGet", rating);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    rig.msc->printEnabled = true;
    Record s(0x061D, 0, 80);
    s.U16(12, 0xBEEF);
    EXPECT_EQ(Send(*rig.msc, s).status, 0u);
    rig.msc->printEnabled = false;
    EXPECT_EQ(s.R16(12), 0x1001u);
    struct Field {
      uint32_t at, bytes, value;
    } const fields[] = {{14, 2, 3},     {16, 4, 1972}, {20, 4, 1971}, {24, 4, 747},  {36, 4, 11},  {44, 4, 1754},
                        {64, 4, 3600},  {72, 4, 15},   {76, 2, 0x51}, {78, 2, 0x103}};
    for (Field const& f : fields) EXPECT_EQ(f.bytes == 2 ? s.R16(f.at) : s.R32(f.at), f.value) << "+" << f.at;
    EXPECT_NE(yomble::testing::Captured().find("   Projector Spec Get v103 c51 3600 [1972, 1971, 747, 1754], \n"),
              std::string::npos)
        << yomble::testing::Captured();
    sProjectorUsage u{};
    u.dh = 3;
    u.cd[3] = 12;
    rig.ports.Answer("CICBase::ProjectorUsageGet", u);
    Recorder::Instance().Default("CICBase::ProjectorUsageGet", 5);  // the capture refuses
    Record g(0x0625, 0, 64);
    std::memset(&g.bytes[12], 0xEE, 52);
    Outcome const o = Send(*rig.msc, g);
    EXPECT_EQ(o.result, 5);
    EXPECT_EQ(o.status, 1u);
    EXPECT_EQ(g.R16(12), 1u);
    EXPECT_EQ(g.R32(16), 3u);
    EXPECT_EQ(g.R32(16 + 44), 12u);
    EXPECT_EQ(g.R32(20), 0u);
  });
}

// General processing.

// The back end's pools and the channel's pipes take more queues than the
// harness's default.
yomble::testing::KernelCounts const kManyQueues{16, 64, 8, 256, 32, 8, 16};

// Host memory below 4 GiB, shared with the controller as its window.
struct HostMemory {
  uint8_t* bytes = nullptr;
  static constexpr uint32_t kSize = 1 << 16;
  HostMemory() {
#ifdef MAP_32BIT
    void* const p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) bytes = static_cast<uint8_t*>(p);
#endif
    if (bytes) IOProcessorWindowSet(reinterpret_cast<uintptr_t>(bytes), kSize);
  }
  ~HostMemory() {
    IOProcessorWindowSet(0, 0);
    if (bytes) munmap(bytes, kSize);
  }
  uint32_t At(uint32_t offset) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes) + offset); }
};

// A request of `outputs` outputs of `outputType` on session 0, its memory in
// `host`: parameters at 0 (one valid entry), input at 0x1000, outputs from
// 0x4000, metadata at 0x3000.
Record Request(HostMemory& host, uint16_t outputs, uint16_t inputType = 1, uint16_t outputType = 1) {
  Record r(0x012D, 0, 484);
  r.U16(12, 0);
  uint8_t* p = host.bytes;
  std::memset(p, 0, 64);
  p[0] = 1;
  std::memcpy(p + 20, "\x10\x00\x40\x00", 4);  // entry 0: 16, 64
  r.U32(16 + 0, 0x11).U16(16 + 20, inputType).U32(16 + 32, host.At(0x1000)).U32(16 + 36, 0x800).U32(16 + 40, 64);
  r.U32(16 + 52, host.At(0x2000)).U32(16 + 56, 0x400).U32(16 + 60, 64);
  r.U32(88, host.At(0)).U32(92, 64).U32(96, 0x77);
  r.U32(104, host.At(0x3000)).U32(108, 256);
  r.U16(120, outputs);
  for (uint32_t i = 0; i < outputs && i < 5; ++i) {
    uint32_t const o = 124 + 72 * i;
    r.U32(o, 0x20 + i).U16(o + 20, outputType).U32(o + 32, host.At(0x4000 + 0x1000 * i)).U32(o + 36, 0x800).U32(o + 40, 64);
    r.U32(o + 52, host.At(0x4800 + 0x1000 * i)).U32(o + 56, 0x400);
  }
  return r;
}

// The YCC outputs' configurations size their pools (two planes for the
// YCC output, one for its capture output) and mark the YCC output
// configured; the 32-byte form of the YCC output also gives the colour
// processor its format and enable. The output enable reaches the scaler or
// the colour processor, and turning an output off waits for the stream
// change only when it was on. The chroma offsets, the raw averaging and
// the colour and flash lens-shading tables reach their blocks (the colour
// table counts as loaded once the Bayer processor took it). Colour ranges without a
// table, empty or oversized planes are refused with nothing kept.
TEST(ChannelCommandChain, OutputStreamsAndYccOutputsReachTheirBlocksAndPools) {
  KernelHarness h(true, kManyQueues);
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x1), 0);
    msc.Channel(0)->setUp = false;
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    sDSCChannelInfo& info = *msc.Channel(0);
    sDSCChannelInfoPluv& p = *msc.Pluv(0);
    ASSERT_NE(info.outputPools[6], nullptr);
    ASSERT_NE(info.outputPools[19], nullptr);
    auto ycc = [](uint16_t id, uint32_t stride, uint32_t range, uint32_t height, uint32_t length) {
      Record r(id, 0, length);
      r.U32(12, stride).U32(16, range).U32(20, height);
      return r;
    };
    struct Case {
      char const* what;
      Record record;
      std::vector<std::string> calls;  // to the algorithm control and the statistics filter, in order
      char const* scripted;            // answers 0xFFFFFFFF (nullptr: all answer 0)
      uint16_t status;
    } cases[] = {
        {"YCC output, 24 bytes: the range's status", ycc(0x0B06, 1920, 1, 1080, 24),
         {"CAlgoControlNoiClrProc::CSCCoefficientsSet(0, 0, 1)", "CAlgoControlNoiClrProc::CSCConfigSet(0, 0, 1)"},
         "CAlgoControlNoiClrProc::CSCConfigSet", 1},
        {"YCC output, 32 bytes: format and enable", ycc(0x0B06, 2048, 2, 1088, 32).U32(24, 5),
         {"CAlgoControlNoiClrProc::CSCCoefficientsSet(0, 0, 1)", "CAlgoControlNoiClrProc::CSCConfigSet(0, 0, 1)",
          "CAlgoControl::ClrProcOutputFormatSet(0, 5, 0)", "CAlgoControl::ClrProcOutputEnable(0, 1, 0)"},
         "CAlgoControl::ClrProcOutputEnable", 1},
        {"YCC output, range 3 has no table", ycc(0x0B06, 640, 3, 480, 32), {}, nullptr, 1},
        {"YCC output of no rows", ycc(0x0B06, 640, 0, 0, 32), {}, nullptr, 1},
        {"YCC output past a plane", ycc(0x0B06, 0x10000, 0, 0x10000, 32), {}, nullptr, 1},
        {"YCC capture output", ycc(0x0B0E, 4000, 0, 3000, 24),
         {"CAlgoControlNoiClrProc::CSCCoefficientsSet(0, 1, 1)", "CAlgoControlNoiClrProc::CSCConfigSet(0, 1, 1)",
          "CAlgoControl::ClrProcOutputEnable(0, 1, 0)"},
         nullptr, 0},
        {"YCC capture output, range 7", ycc(0x0B0E, 4000, 7, 3000, 24), {}, nullptr, 1},
        {"chroma offsets of output 2", Record(0x0B0A, 0, 20).U8(12, 3).U8(13, 4).U32(16, 2),
         {"CAlgoControlBESProc::ChromaSampleOffsetSet(0, 3, 4, 2)"}, nullptr, 0},
        {"chroma offsets of output 5 go to 0, status dropped", Record(0x0B0A, 0, 20).U8(12, 1).U32(16, 5),
         {"CAlgoControlBESProc::ChromaSampleOffsetSet(0, 1, 0, 0)"}, "CAlgoControlBESProc::ChromaSampleOffsetSet", 0},
        {"output 0 on", Record(0x0B12, 0, 17).U32(12, 0).U8(16, 1),
         {"CAlgoControlBESProc::OutputStreamEnable(0, 0, 1, 0)"}, nullptr, 0},
        {"output 0 off: it was on, so the stream change is waited for", Record(0x0B12, 0, 17).U32(12, 0),
         {"CAlgoControlBESProc::OutputStreamEnable(0, 0, 0, 0)", "CAlgoControl::WaitOutputStreamChangeReady(0)"},
         nullptr, 0},
        {"output 0 off again: no wait", Record(0x0B12, 0, 17).U32(12, 0),
         {"CAlgoControlBESProc::OutputStreamEnable(0, 0, 0, 0)"}, nullptr, 0},
        {"the YCC output on, the processor's status dropped", Record(0x0B12, 0, 17).U32(12, 2).U8(16, 7),
         {"CAlgoControl::ClrProcOutputEnable(0, 1, 0)"}, "CAlgoControl::ClrProcOutputEnable", 0},
        {"output 3: nothing", Record(0x0B12, 0, 17).U32(12, 3).U8(16, 1), {}, nullptr, 0},
        {"raw averaging on", Record(0xC017, 0, 13).U8(12, 9), {"CFEStat::RawAvgModeEnable(0, 1)"}, nullptr, 0},
        {"raw averaging off, refused", Record(0xC017, 0, 13), {"CFEStat::RawAvgModeEnable(0, 0)"},
         "CFEStat::RawAvgModeEnable", 1},
        {"flash shading table", Record(0xC01B, 0, 120), {"CAlgoControlBayerProc::FlashLsParamsFullImageSet(0)"},
         "CAlgoControlBayerProc::FlashLsParamsFullImageSet", 1},
        {"colour shading table, refused: not loaded", Record(0xC003, 0, 120),
         {"CAlgoControlBayerProc::LsParamsFullImageSet(0)"}, "CAlgoControlBayerProc::LsParamsFullImageSet", 1},
    };
    for (Case& c : cases) {
      Recorder::Instance().Reset();
      if (c.scripted) Recorder::Instance().Script(c.scripted, {0xFFFFFFFFu});
      sDSCChannelInfoPluv const before = p;
      EXPECT_EQ(Send(msc, c.record).status, c.status) << c.what;
      EXPECT_EQ(CallsOf({"CAlgoControl", "CFEStat::RawAvg"}), c.calls) << c.what;
      if (c.calls.empty() && c.status) {
        EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0) << c.what << ": kept";
      }
    }
    // What the configurations kept: the YCC output's two planes and the
    // capture output's one, the YCC output configured, the 32-byte form's
    // stride, format and range (outputs 0 and 1 take the range too).
    CBufferPoolDynamic const& yccPool = *info.outputPools[6];
    ASSERT_EQ(yccPool.PlaneCount(), 2u);
    EXPECT_EQ(yccPool.PlaneSize(0), 2048u * 1088);
    EXPECT_EQ(yccPool.PlaneSize(1), 2048u * 544);
    EXPECT_EQ(yccPool.Stride(1), 2048u);
    CBufferPoolDynamic const& capturePool = *info.outputPools[19];
    ASSERT_EQ(capturePool.PlaneCount(), 1u);
    EXPECT_EQ(capturePool.PlaneSize(0), 4000u * 3000);
    EXPECT_EQ(p.yccStride, 2048u);
    EXPECT_EQ(p.yccFormat, 5u);
    EXPECT_EQ(p.yccRange, 2u);
    EXPECT_EQ(p.yccCaptureStride, 4000u);
    EXPECT_EQ(info.outputConfig[1].range, 2u);
    EXPECT_EQ(info.outputEnable[sDSCChannelInfo::kScaler2Configured], 1u);
    EXPECT_EQ(info.previewScaler, 2u);
    EXPECT_EQ(p.outEnabled[0], 0u);
    EXPECT_EQ(p.outEnabled[2], 1u);
    EXPECT_EQ(p.rawAverage, 0u);
    EXPECT_EQ(p.lscTableLoaded, 0u);
    Recorder::Instance().Reset();
    Record colourTable(0xC003, 0, 120);
    EXPECT_EQ(Send(msc, colourTable).status, 0u);
    EXPECT_TRUE(Called("CLSC::LSParamsFullImageSet(0)"));
    EXPECT_EQ(p.lscTableLoaded, 1u);

    // Compressed: a crop off the 32 x 8 grid is said (at debug level 10 and
    // above) and the output still configured; with the FES sized to the
    // crops the crop goes onto the grid and nothing is said.
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    p.yccCrop = {40, 12, 640, 480};
    Record compressed = ycc(0x0B06, 1024, 0, 768, 32);
    compressed.U8(28, 1);
    EXPECT_EQ(Send(msc, compressed).status, 0u);
    EXPECT_EQ(p.yccCompression, 1u);
    EXPECT_EQ(p.yccCrop.x, 40u);
    std::string const& said = yomble::testing::Captured();
    EXPECT_NE(said.find("ERR: CDSControllerPluvCmdProcess:"), std::string::npos) << said;
    EXPECT_NE(said.find("YCC compression constraint not met! crop = [40 12 640 480] ch = 0\n"), std::string::npos) << said;
    msc.debugLevel = 9;
    yomble::testing::Clear();
    EXPECT_EQ(Send(msc, compressed).status, 0u);
    EXPECT_EQ(yomble::testing::Captured().find("compression constraint"), std::string::npos);
    msc.debugLevel = 10;
    p.fesSizeSet = p.fesAdjust = 1;
    yomble::testing::Clear();
    EXPECT_EQ(Send(msc, compressed).status, 0u);
    EXPECT_EQ(p.yccCrop.x, 32u);
    EXPECT_EQ(p.yccCrop.y, 8u);
    EXPECT_EQ(yomble::testing::Captured().find("compression constraint"), std::string::npos);
    // Turning the YCC output off drops its pending crops and waits.
    p.requestSet[2] = p.yccCaptureCropSet = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, Record(0x0B12, 0, 17).U32(12, 2)).status, 0u);
    EXPECT_EQ(p.requestSet[2], 0u);
    EXPECT_EQ(p.yccCaptureCropSet, 0u);
    EXPECT_TRUE(Called("CAlgoControl::WaitOutputStreamChangeReady(0)"));
  });
}

TEST(GeneralProcessing, ARequestPostsFourBuffersThatTheEngineConsumesAndReleases) {
  KernelHarness h(true, kManyQueues);
  h.Run([] {
    HostMemory host;
    if (!host.bytes) GTEST_SKIP() << "no memory below 32-bit addresses";
    Rig rig;
    OpenController& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x1), 0);
    msc.Channel(0)->setUp = false;
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    CObject agent("EngineAgent", nullptr);
    CPipe* pipe = msc.Channel(0)->generalProcessPipe;
    ASSERT_NE(pipe, nullptr);
    pipe->AttachFilter(&agent);
    CBufferPoolStatic* descriptors = msc.GeneralProcessDescriptors();
    ASSERT_NE(descriptors, nullptr);
    int const free = descriptors->BufferInPoolGet();

    uint16_t const session = 0;
    rig.ports.Answer("CTimeMachine::GeneralProcessSessionStart", session);
    Record start(0x012F, 0);
    start.U16(12, 0);
    EXPECT_EQ(Send(msc, start).status, 0u);
    EXPECT_EQ(start.R16(14), 0u);
    EXPECT_TRUE(Called("CImageFlow::GeneralProcessStart(0)"));

    Record r = Request(host, 2, 1, 0);
    EXPECT_EQ(Send(msc, r).status, 0u);
    EXPECT_EQ(r.R16(122), 0u);
    EXPECT_EQ(host.bytes[2], 1u);  // the input type written into the parameters
    EXPECT_EQ(host.bytes[3], 0u);  // the first output's
    yombleMsg m{};
    ASSERT_EQ(pipe->Pend(&m, 0), 0u);
    EXPECT_EQ(m.header, 0x02000078u);
    ASSERT_EQ(m.ref.count, 6u);  // the four, then the two outputs
    CBuffer* input = m.ref.buffers[0];
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->Address(0), host.At(0x1000));
    EXPECT_EQ(input->Planes(), 1u);
    EXPECT_EQ(m.ref.buffers[1]->Address(0), host.At(0));
    EXPECT_EQ(m.ref.buffers[2]->Address(0), host.At(0x3000));
    auto const* d = static_cast<uint8_t const*>(m.ref.buffers[3]->Data(0));
    uint32_t word = 0;
    std::memcpy(&word, d + 8, 4);
    EXPECT_EQ(word, 0x11u);
    std::memcpy(&word, d + 48, 4);
    EXPECT_EQ(word, 2u);
    std::memcpy(&word, d + 56 + 40, 4);
    EXPECT_EQ(word, 0x21u);  // output 1's first word
    // The descriptor names each output by the buffer the message carries
    // for it; the engine gives back the message's six.
    for (unsigned i = 0; i < 2; ++i) {
      uint64_t reference = 0;
      std::memcpy(&reference, d + 56 + 40 * i + 32, 8);
      auto* out = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(reference));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out, m.ref.buffers[4 + i]);
      EXPECT_EQ(out->Planes(), 2u);
      EXPECT_EQ(out->Address(1), host.At(0x4800 + 0x1000 * i));
    }
    for (unsigned k = 0; k < 6; ++k) m.ref.buffers[k]->Release(false, false);
    EXPECT_EQ(descriptors->BufferInPoolGet(), free);
    EXPECT_NE(pipe->Pend(&m, 0), 0u);  // one message only

    // Closing the last session stops the path on both front ends.
    uint16_t const none = 0;
    rig.ports.Answer("CTimeMachine::GeneralProcessSessionStop", none);
    Recorder::Instance().Reset();
    Record stop(0x0130, 0);
    EXPECT_EQ(Send(msc, stop).status, 0u);
    EXPECT_EQ(CallsOf({"CImageFlow::GeneralProcess"}),
              (std::vector<std::string>{"CImageFlow::GeneralProcessStop(0)", "CImageFlow::GeneralProcessStop(1)"}));
    pipe->AttachFilter(nullptr);
  });
}

// The strip passes' compression configuration goes to the engine agent
// as the record's first 4116 bytes, the whole record the agent copies;
// a record too short for it, or on a channel past the last, reaches
// nothing and fails.
TEST(GeneralProcessing, TheCompressionConfigurationTakesItsWholeRecord) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    constexpr uint32_t kBytes = 4116;
    struct Case {
      char const* what;
      uint32_t length, channel;
      uint16_t status;
    } const cases[] = {
        {"the whole record", kBytes, 0, 0},
        {"a longer record: its first 4116 bytes", kBytes + 100, 1, 0},
        {"one byte short", kBytes - 1, 0, 1},
        {"the header only", 12, 0, 1},
        {"a channel past the last", kBytes, 9, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Recorder::Instance().Reset();
      rig.ports.sent.clear();
      Record r(0x015C, c.channel, c.length);
      for (uint32_t k = 12; k < c.length; ++k) r.bytes[k] = static_cast<uint8_t>(k * 7);
      EXPECT_EQ(Send(msc, r).status, c.status);
      bool const taken = c.status == 0;
      EXPECT_EQ(Called("CIspEngineAgent::StripProcessingCompressConfigSet()"), taken);
      if (!taken) continue;
      EXPECT_EQ(rig.ports.sent["CIspEngineAgent::StripProcessingCompressConfigSet"],
                std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + kBytes));
    }
  });
}

TEST(GeneralProcessing, RefusedRequestsSayWhyInTheirFlagsAndLinkNothingOutsideTheWindow) {
  KernelHarness h(true, kManyQueues);
  h.Run([] {
    HostMemory host;
    if (!host.bytes) GTEST_SKIP() << "no memory below 32-bit addresses";
    Rig rig;
    OpenController& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x1), 0);
    msc.Channel(0)->setUp = false;
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    CObject agent("EngineAgent", nullptr);
    msc.Channel(0)->generalProcessPipe->AttachFilter(&agent);
    struct Case {
      char const* what;
      Record record;
      uint16_t flags;
    } cases[] = {
        {"six outputs", Request(host, 6), 0x0002},
        {"input type 9", Request(host, 1, 9), 0x0003},
        {"output type 2", Request(host, 1, 1, 2), 0x0003},
        {"input outside the window", Request(host, 1).U32(16 + 32, 0x10), 0x0001},
        {"input running past the window", Request(host, 1).U32(16 + 36, HostMemory::kSize), 0x0001},
        {"parameters outside the window", Request(host, 1).U32(88, 0), 0x0001},
        {"metadata outside the window", Request(host, 1).U32(104, 0x20), 0x0001},
        {"session 10", Request(host, 1).U16(12, 10), 0x0002},
        {"parameters shorter than their entries", Request(host, 1).U32(92, 30), 0x0002},
    };
    for (Case& c : cases) {
      Outcome const o = Send(msc, c.record);
      EXPECT_EQ(o.result, -1) << c.what;
      EXPECT_EQ(o.status, 1u) << c.what;
      EXPECT_EQ(c.record.R16(122), c.flags) << c.what;
    }
    // Parameter entries: a second word of 48 is refused, 64 taken.
    Record bad = Request(host, 1);
    host.bytes[22] = 48;
    EXPECT_EQ(Send(msc, bad).result, -1);
    EXPECT_EQ(bad.R16(122), 0x0002u);
    // Strip processing on a stopped channel: seven in flight and none done.
    msc.gpSessions[0] = {1, 1};
    msc.gpPosted = 7;
    Record strip = Request(host, 1);
    EXPECT_EQ(Send(msc, strip).result, -1);
    EXPECT_EQ(strip.R16(122), 0x0001u);
    // A refused request's buffers stay until the next request: none left
    // in the pipe.
    yombleMsg m{};
    EXPECT_NE(msc.Channel(0)->generalProcessPipe->Pend(&m, 0), 0u);
    msc.ReleaseGeneralProcessBuffers(msc.Channel(0));
    // Sessions: a type above 2 and a stop of a session past the table.
    Record start(0x012F, 0);
    start.U16(12, 3);
    EXPECT_EQ(Send(msc, start).result, -1);
    Record stop(0x0130, 0);
    stop.U16(12, 10);
    EXPECT_EQ(Send(msc, stop).result, -1);
    // One of two sessions closed: the path keeps running.
    uint16_t const remaining = 1;
    rig.ports.Answer("CTimeMachine::GeneralProcessSessionStop", remaining);
    Recorder::Instance().Reset();
    stop.U16(12, 0);
    EXPECT_EQ(Send(msc, stop).result, 0);
    EXPECT_EQ(Recorder::Instance().Count("CImageFlow::GeneralProcessStop"), 0u);
    msc.Channel(0)->generalProcessPipe->AttachFilter(nullptr);
  });
}

// A generic request of `outputs` outputs of `type` in a record of
// `length` bytes, its memory in `host`: the operation list at 0, the
// action list at 0x100, the metadata at 0x200, output i at 0x1000 + 0x800 i
// (its second plane 0x400 further). The result flags start as all ones.
Record Generic(HostMemory& host, uint16_t outputs, uint16_t type = 0, uint32_t length = 1240) {
  Record r(0x0139, 0, length);
  r.U16(14, 0xFFFF).U16(16, outputs);
  r.U32(20, host.At(0)).U32(24, 64).U32(28, 0x51);
  r.U32(36, host.At(0x100)).U32(40, 32).U32(44, 0x52);
  r.U32(52, host.At(0x200)).U32(56, 128).U32(60, 0x53);
  for (uint32_t i = 0; i < outputs && 88 + 72 * i + 44 <= length; ++i) {
    uint32_t const o = 88 + 72 * i;
    r.U16(o, type).U32(o + 12, host.At(0x1000 + 0x800 * i)).U32(o + 16, 0x400).U32(o + 20, 64).U32(o + 24, 0x60 + i);
    r.U32(o + 32, host.At(0x1400 + 0x800 * i)).U32(o + 36, 0x200).U32(o + 40, 32);
  }
  return r;
}

CBuffer* Named(uint8_t const* descriptor, uint32_t at) {
  uint64_t reference = 0;
  std::memcpy(&reference, descriptor + at, 8);
  return reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(reference));
}

// A generic request posts one message, its descriptor, to the channel's
// user-agent pipe: the output count at +4, the operation list, action list
// and metadata at +8, +16 and +24 (0 without metadata), the outputs from
// +48, each linked from the host's planes (two for types 0 and 18, one for
// 1, 3, 16 and 25). The flags at +14 are cleared.
TEST(GeneralProcessing, AGenericRequestPostsItsDescriptorToTheUserAgent) {
  KernelHarness h(true, kManyQueues);
  h.Run([] {
    HostMemory host;
    if (!host.bytes) GTEST_SKIP() << "no memory below 32-bit addresses";
    Rig rig;
    OpenController& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x1), 0);
    msc.Channel(0)->setUp = false;
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    CObject agent("UserAgent", nullptr);
    CPipe* pipe = msc.Channel(0)->userAgentPipe;
    ASSERT_NE(pipe, nullptr);
    pipe->AttachFilter(&agent);
    CBufferPoolDynamicDummy* dummy = CChannelCommands::DummyPool(&msc);
    ASSERT_NE(dummy, nullptr);
    int const free = dummy->BufferInPoolGet();
    struct Case {
      uint16_t type;
      unsigned planes;
      bool metadata;
    } const cases[] = {{0, 2, true}, {18, 2, false}, {1, 1, true}, {3, 1, true}, {16, 1, true}, {25, 1, true}};
    for (Case const& c : cases) {
      Record r = Generic(host, 2, c.type);
      if (!c.metadata) r.U32(52, 0);
      Recorder::Instance().Reset();
      Outcome const o = Send(msc, r);
      EXPECT_EQ(o.result, 0) << c.type;
      EXPECT_EQ(r.R16(14), 0u) << c.type;
      EXPECT_TRUE(Called("CTimeProfiler::QuickProfilingBegin()")) << c.type;
      yombleMsg m{};
      ASSERT_EQ(pipe->Pend(&m, 0), 0u) << c.type;
      EXPECT_EQ(m.header, 0x02000078u);
      ASSERT_EQ(m.ref.count, 1u);
      auto const* d = static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0));
      uint32_t count = 0;
      std::memcpy(&count, d + 4, 4);
      EXPECT_EQ(count, 2u);
      uint32_t const lists[3] = {0, 0x100, 0x200}, listSizes[3] = {64, 32, 128};
      for (unsigned k = 0; k < 3; ++k) {
        CBuffer* list = Named(d, 8 + 8 * k);
        if (k == 2 && !c.metadata) {
          EXPECT_EQ(list, nullptr);
          continue;
        }
        ASSERT_NE(list, nullptr) << k;
        EXPECT_EQ(list->Planes(), 1u) << k;
        EXPECT_EQ(list->Address(0), host.At(lists[k])) << k;
        EXPECT_EQ(list->Size(0), listSizes[k]) << k;
        EXPECT_EQ(list->Stride(0), 1u) << k;
        EXPECT_EQ(list->Tag(), 0x51u + k) << k;
        list->Release(false, false);
      }
      for (unsigned i = 0; i < 2; ++i) {
        CBuffer* out = Named(d, 48 + 8 * i);
        ASSERT_NE(out, nullptr) << i;
        EXPECT_EQ(out->Planes(), c.planes) << c.type;
        EXPECT_EQ(out->Address(0), host.At(0x1000 + 0x800 * i));
        EXPECT_EQ(out->Size(0), 0x400u);
        EXPECT_EQ(out->Stride(0), 64u);
        EXPECT_EQ(out->Tag(), 0x60u + i);
        if (c.planes == 2) {
          EXPECT_EQ(out->Address(1), host.At(0x1400 + 0x800 * i));
          EXPECT_EQ(out->Size(1), 0x200u);
          EXPECT_EQ(out->Stride(1), 32u);
        }
        out->Release(false, false);
      }
      EXPECT_EQ(Named(d, 48 + 16), nullptr);
      m.ref.buffers[0]->Release(false, false);
      EXPECT_NE(pipe->Pend(&m, 0), 0u);  // one message only
      EXPECT_EQ(dummy->BufferInPoolGet(), free);
    }
    // Sixteen outputs in a record that just holds them.
    Record most = Generic(host, 16, 1, 88 + 72 * 16);
    EXPECT_EQ(Send(msc, most).result, 0);
    EXPECT_EQ(most.R16(14), 0u);
    yombleMsg m{};
    ASSERT_EQ(pipe->Pend(&m, 0), 0u);
    auto const* d = static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0));
    uint32_t count = 0;
    std::memcpy(&count, d + 4, 4);
    EXPECT_EQ(count, 16u);
    for (uint32_t at = 8; at < 32; at += 8) Named(d, at)->Release(false, false);
    for (unsigned i = 0; i < 16; ++i) {
      CBuffer* out = Named(d, 48 + 8 * i);
      ASSERT_NE(out, nullptr) << i;
      EXPECT_EQ(out->Address(0), host.At(0x1000 + 0x800 * i));
      out->Release(false, false);
    }
    m.ref.buffers[0]->Release(false, false);
    EXPECT_EQ(dummy->BufferInPoolGet(), free);
    pipe->AttachFilter(nullptr);
  });
}

// A generic request with a flag set posts nothing and keeps none of the
// buffers it linked: more than 16 outputs (nothing linked, 0), a record
// too short for its outputs (-1), a list or plane outside the shared
// window, an output type not taken (failed and invalid), a full pipe
// (its error); each failed link says which.
TEST(GeneralProcessing, RefusedGenericRequestsSayWhyAndKeepNothing) {
  KernelHarness h(true, kManyQueues);
  h.Run([] {
    HostMemory host;
    if (!host.bytes) GTEST_SKIP() << "no memory below 32-bit addresses";
    Rig rig;
    OpenController& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x1), 0);
    msc.Channel(0)->setUp = false;
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    msc.debugLevel = 10;
    CObject agent("UserAgent", nullptr);
    CPipe* pipe = msc.Channel(0)->userAgentPipe;
    pipe->AttachFilter(&agent);
    CBufferPoolDynamicDummy* dummy = CChannelCommands::DummyPool(&msc);
    int const free = dummy->BufferInPoolGet();
    struct Case {
      char const* what;
      Record record;
      int result;
      uint16_t flags;
      char const* line;
    } cases[] = {
        {"17 outputs", Generic(host, 17), 0, 0x0002, nullptr},
        {"two outputs in a record of one", Generic(host, 2, 0, 88 + 72), -1, 0x0002, nullptr},
        {"operation list outside the window", Generic(host, 1).U32(20, 0x10), 0, 0x0001, "MSC: operationList == 0"},
        {"no action list", Generic(host, 1).U32(36, 0), 0, 0x0001, "MSC: actionList == 0"},
        {"metadata past the window", Generic(host, 1).U32(56, HostMemory::kSize), 0, 0x0001, "MSC: outputMetaData == 0"},
        {"output type 2", Generic(host, 1, 2), 0, 0x0003, "MSC: pOutputBuffer[0] == 0"},
        {"a second plane outside the window", Generic(host, 2).U32(88 + 72 + 32, 0x20), 0, 0x0001,
         "MSC: pOutputBuffer[1] == 0"},
    };
    for (Case& c : cases) {
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      Outcome const o = Send(msc, c.record);
      EXPECT_EQ(o.result, c.result) << c.what;
      EXPECT_EQ(c.record.R16(14), c.flags) << c.what;
      if (c.line) {
        EXPECT_NE(yomble::testing::Snapshot().find(c.line), std::string::npos) << c.what << yomble::testing::Snapshot();
      }
      yombleMsg m{};
      EXPECT_NE(pipe->Pend(&m, 0), 0u) << c.what;
      EXPECT_EQ(dummy->BufferInPoolGet(), free) << c.what;
    }
    // A full pipe: the post's error, and the request's buffers back.
    yombleMsg empty{};
    empty.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    unsigned queued = 0;
    while (pipe->Post(&empty, 0) == 0 && queued < 64) ++queued;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Record full = Generic(host, 1);
    EXPECT_EQ(Send(msc, full).result, -1);
    EXPECT_EQ(full.R16(14), 0x0001u);
    EXPECT_NE(yomble::testing::Snapshot().find("MSC: hGeneralProcessPipe full"), std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(dummy->BufferInPoolGet(), free);
    yombleMsg m{};
    for (unsigned k = 0; k < queued; ++k) EXPECT_EQ(pipe->Pend(&m, 0), 0u);
    pipe->AttachFilter(nullptr);
  });
}

// The VIO input: the pyramid output's width and height at the channel's
// down-scale factor (+16, +24), the stride at +20 from the preview scaler
// at a factor of 1, else from the pyramid level (0 for 2, 1 for 4, 2 for
// 8, 3 for 16); the status is the algorithm control's.
TEST(ChannelCommandChain, TheOdometrysInputIsThePyramidsAtTheDownScaleFactor) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    msc.Channel(1)->previewScaler = 2;
    uint16_t const size[2] = {640, 480};
    rig.ports.Answer("CAlgoControl::PYRVIOOutputConfig", size);
    struct Case {
      uint16_t factor;
      char const* stride;
    } const cases[] = {{0x0400, "CImageFlow::PreviewOutputStrideGet(1, 2)"},
                       {0x0800, "CImageFlow::AuxSclPYRYOutputStrideGet(0)"},
                       {0x1000, "CImageFlow::AuxSclPYRYOutputStrideGet(1)"},
                       {0x2000, "CImageFlow::AuxSclPYRYOutputStrideGet(2)"},
                       {0x4000, "CImageFlow::AuxSclPYRYOutputStrideGet(3)"}};
    for (Case const& c : cases) {
      msc.vioDownScale[1] = c.factor;
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CImageFlow::PreviewOutputStrideGet", 1920);
      Recorder::Instance().Default("CImageFlow::AuxSclPYRYOutputStrideGet", 768);
      Record r(0x3106, 1, 28);
      Outcome const o = Send(msc, r);
      EXPECT_EQ(o.result, 0) << c.factor;
      std::string algo = "CAlgoControl::PYRVIOOutputConfig(1, ";
      algo += std::to_string(c.factor);
      algo += ")";
      EXPECT_TRUE(Called(algo)) << algo;
      EXPECT_TRUE(Called(c.stride)) << c.stride;
      EXPECT_EQ(r.R32(16), 640u);
      EXPECT_EQ(r.R32(20), c.factor == 0x0400 ? 1920u : 768u);
      EXPECT_EQ(r.R32(24), 480u);
    }
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    msc.printEnabled = true;
    Recorder::Instance().Script("CAlgoControl::PYRVIOOutputConfig", {0xFFFFFFFFu});
    Recorder::Instance().Default("CImageFlow::AuxSclPYRYOutputStrideGet", 768);
    Record r(0x3106, 1, 28);
    r.U32(12, 5);
    EXPECT_EQ(Send(msc, r).result, -1);
    msc.printEnabled = false;
    EXPECT_NE(yomble::testing::Snapshot().find("[MSC] CH = 0x1 VIO input format 5 [640, 480], stride[3] 768 rc= -1\n"),
              std::string::npos)
        << yomble::testing::Snapshot();
  });
}

// Exposure bracketing.

// An exposure-bias bracket of `count` brackets on `word`'s channel, with
// two focus windows and, when `tm`, a frame-history request of two frames
// (frame tag 5).
Record Bias(uint16_t id, uint32_t word, uint16_t count, bool tm) {
  Record r(id, word, 292);
  r.U16(12, count);
  for (uint32_t i = 0; i < 12; ++i) r.U16(14 + 2 * i, static_cast<uint16_t>(0x100 + i));
  r.U16(38, 2);
  r.U32(40, 0).U16(44, 100).U16(46, 100).U16(48, 200).U16(50, 200);
  r.U32(52, 3).U16(56, 500).U16(58, 500).U16(60, 100).U16(62, 100);
  r.U32(232, 33000).U16(236, 0x400).U16(238, 0x12);
  r.U8(240, tm ? 1 : 0);
  r.U32(244 + 8, 5u << 16).U16(244 + 12, 2).U16(244 + 14, 2).U16(244 + 16, 1).U32(244 + 20, 1000).U16(244 + 28, 1);
  r.U8(244 + 30, 3).U8(244 + 31, 0).U8(244 + 32, 4).U8(244 + 33, 1);
  return r;
}

TEST(Bracketing, ABracketWithAFrameHistorySnapshot) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    msc.Channel(0)->channelStarted = 1;
    Record b = Bias(0x0222, 0, 3, true);
    Outcome const o = Send(msc, b);
    EXPECT_EQ(o.status, 0u);
    sAEBracketingParams const p = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
    EXPECT_EQ(p.mode, 1u);  // the channel's mode is not set: 1
    EXPECT_EQ(p.count, 3u);
    EXPECT_EQ(p.perBracket.bias.a[2], 0x102u);
    EXPECT_EQ(p.perBracket.bias.a[3], 0u);
    EXPECT_EQ(p.maxIntegration, 33000u);
    EXPECT_EQ(p.gb, 0x12u);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x30001u);  // counter 1, bit 16, bit 17
    EXPECT_EQ(Recorder::Instance().Count("CFEStat::AFWindow4BracketCaptureSet"), 2u);
    EXPECT_TRUE(Called("CFEStat::AFWindow4BracketCaptureConfigured(0, 1)"));
    EXPECT_TRUE(Called("CAFVelmor::FocusAndSuspendForBracket(0, 0)"));
    EXPECT_TRUE(Called("CICBase::PropertyWrite(0, 0x5a6, 5)")) << ::testing::PrintToString(CallsOf({"CICBase::"}));
    auto const snapshots = CallsOf({"CTimeMachine::SnapShot"});
    ASSERT_EQ(snapshots.size(), 1u) << ::testing::PrintToString(CallsOf());
    EXPECT_EQ(snapshots[0], "CTimeMachine::SnapShot(0, 2, 2, 1, 1000, 0xffffffff, 0x30001, 1, 3/0, 4/1)");
    // Without frame history the tag's bit 17 is clear and nothing is kept.
    Recorder::Instance().Reset();
    Record plain = Bias(0x023D, 0, 2, false);
    EXPECT_EQ(Send(msc, plain).status, 0u);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x10002u);
    EXPECT_EQ(rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet").mode, 3u);
    EXPECT_EQ(Recorder::Instance().Count("CTimeMachine::SnapShot"), 0u);
  });
}

TEST(Bracketing, EmptyOrIdleBracketsSayNotStreamingAndTheTagWraps) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    Record idle = Bias(0x0222, 0, 3, true);
    Outcome o = Send(msc, idle);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.disposition, 1u);
    EXPECT_EQ(o.status, 1u);
    msc.Channel(0)->channelStarted = 1;
    Record empty = Bias(0x0222, 0, 0, true);
    o = Send(msc, empty);
    EXPECT_EQ(o.disposition, 1u);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0u);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::BracketingParamsSet"), 0u);
    // Bits 18 and up survive; bits 4-15 are cleared; the counter wraps at 16.
    msc.Pluv(0)->bracketingTag = 0xC0000u | 0xFF0u | 0xF;
    Record b = Bias(0x0222, 0, 1, false);
    EXPECT_EQ(Send(msc, b).status, 0u);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0xD0000u);
    // Counts past the tables are refused with the tag as it was.
    struct Case {
      char const* what;
      Record record;
    } cases[] = {{"13 brackets", Bias(0x0222, 0, 13, false)},
                 {"17 focus windows", Bias(0x0222, 0, 2, false).U16(38, 17)},
                 {"window index 16", Bias(0x0222, 0, 2, false).U32(52, 16)},
                 {"9 history frames", Bias(0x0222, 0, 2, true).U16(244 + 14, 9)}};
    for (Case& c : cases) {
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(msc, c.record).result, -1) << c.what;
      EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0xD0000u) << c.what;
      EXPECT_TRUE(CallsOf().empty()) << c.what;
    }
  });
}

TEST(Bracketing, DepthOfFieldBracketsTakeTheStoredFocusDeltas) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    msc.Channel(0)->channelStarted = 1;
    Record deltas(0x024A, 0, 64);
    deltas.U16(12, 3).U16(14, 10).U16(16, static_cast<uint16_t>(-20)).U16(18, 30);
    EXPECT_EQ(Send(msc, deltas).status, 0u);
    Record b = Bias(0x024C, 0, 5, false);
    EXPECT_EQ(Send(msc, b).status, 0u);
    sAEBracketingParams const p = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
    EXPECT_EQ(p.deltaA[0], 10);
    EXPECT_EQ(p.deltaA[1], -20);
    EXPECT_EQ(p.deltaA[2], 30);
    EXPECT_EQ(p.deltaA[3], 0);
    EXPECT_EQ(p.deltaA[4], 0);
    Record many(0x024A, 0, 64);
    many.U16(12, 20);
    EXPECT_EQ(Send(msc, many).status, 0u);
    uint16_t kept = 0;
    std::memcpy(&kept, msc.Pluv(0)->focusDeltas + 12, 2);
    EXPECT_EQ(kept, 12u);
    // A plain bracket takes no deltas; a manual one its exposures and gains.
    Record plain = Bias(0x0222, 0, 5, false);
    EXPECT_EQ(Send(msc, plain).status, 0u);
    EXPECT_EQ(rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet").deltaA[0], 0);
    Record manual(0x0233, 0, 336);
    manual.U16(12, 2).U32(16, 10000).U32(20, 20000).U16(64, 0x100).U16(66, 0x200);
    EXPECT_EQ(Send(msc, manual).status, 0u);
    sAEBracketingParams const m = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
    EXPECT_EQ(m.manual, 1u);
    EXPECT_EQ(m.perBracket.manual.exposureA[1], 20000u);
    EXPECT_EQ(m.perBracket.manual.gainA[1], 0x200u);
  });
}

TEST(Bracketing, ProjectorRepeatSequencesTakeNoTwoFloodsInARow) {
  struct Code {
    uint32_t strobe, code;
  } const codes[] = {{1, 5}, {2, 4}, {3, 6}, {4, 7}, {4096, 3}, {5, 0}, {0, 0}};
  for (Code const& c : codes) EXPECT_EQ(CDSControllerPluv::PatternCode(c.strobe), c.code) << c.strobe;
  KernelHarness h;
  h.Run([] {
    Rig rig;
    struct Case {
      uint32_t word;
      std::vector<uint16_t> strobes;
      int result;
      uint16_t status;
      uint8_t flood;
    } const cases[] = {
        {3, {4096, 1, 4096}, -1, 1, 0}, {3, {1, 4096, 4096}, -1, 1, 0}, {3, {4096, 1}, 0, 0, 1},
        {3, {1, 2, 3, 4}, 0, 0, 0},     {0, {1, 2}, -1, 1, 0},           {3, {}, 0, 0, 0},
    };
    for (Case const& c : cases) {
      Recorder::Instance().Reset();
      rig.ports.sent.clear();
      Record r(0x0259, c.word, 38);
      r.U16(12, static_cast<uint16_t>(c.strobes.size()));
      for (size_t i = 0; i < c.strobes.size(); ++i) r.U16(14 + 2 * static_cast<uint32_t>(i), c.strobes[i]);
      Outcome const o = Send(*rig.msc, r);
      EXPECT_EQ(o.result, c.result) << c.strobes.size();
      EXPECT_EQ(o.status, c.status) << c.strobes.size();
      if (c.result == 0) {
        auto const seq = rig.ports.Sent<sAEProjectorRepeatSequenceParams>("CAEBase::ProjectorRepeatParamsSet");
        EXPECT_EQ(seq.count, c.strobes.size());
        EXPECT_EQ(seq.flood, c.flood);
        EXPECT_TRUE(Called("CAEBase::ProjectorRepeatParamsSet(3, 1)"));
      } else {
        EXPECT_EQ(Recorder::Instance().Count("CAEBase::ProjectorRepeatParamsSet"), 0u);
      }
    }
    Record many(0x0259, 3, 38);
    many.U16(12, 0x100);  // low byte 0, count not
    EXPECT_EQ(Send(*rig.msc, many).result, -1);
    Record cancel(0x025A, 1);
    EXPECT_EQ(Send(*rig.msc, cancel).status, 0u);
    EXPECT_TRUE(Called("CAEBase::ProjectorRepeatParamsSet(1, 1)"));
  });
}

TEST(Bracketing, ProjectorManualBracketsCopyEachEntrysSixtyEightBytes) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc->Channel(3)->channelStarted = 1;
    Record r(0x0251, 3, 1152);
    r.U16(12, 12);
    for (uint32_t i = 0; i < 12; ++i) {
      r.U32(16 + 4 * i, 1000 * (i + 1)).U16(64 + 2 * i, static_cast<uint16_t>(0x100 + i));
      uint32_t const at = 336 + 68 * i;
      r.U32(at + 8, i);             // entry
      r.U32(at + 12, 50 + i);       // pulse 0 current
      r.U32(at + 64, 0xAAAA0000u + i);  // pulse 4 delay, the entry's last word
    }
    EXPECT_EQ(Send(*rig.msc, r).status, 0u);
    sAEBracketingParams const p = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
    EXPECT_EQ(p.mode, 14u);
    EXPECT_EQ(p.count, 12u);
    EXPECT_EQ(p.perBracket.manual.exposureA[11], 12000u);
    for (uint32_t i = 0; i < 12; ++i) {
      EXPECT_EQ(p.projector[i].entry, i);
      EXPECT_EQ(p.projector[i].pulse[0].current, 50 + i);
      EXPECT_EQ(static_cast<uint32_t>(p.projector[i].pulse[4].delay), 0xAAAA0000u + i);
      EXPECT_EQ(p.projector[i].pulse[4].width, 0) << i;  // not the next entry's first word
    }
    Record idle(0x0251, 0, 1152);
    idle.U16(12, 2);
    Outcome const o = Send(*rig.msc, idle);
    EXPECT_EQ(o.disposition, 1u);
    Record over(0x0251, 3, 1152);
    over.U16(12, 13);
    EXPECT_EQ(Send(*rig.msc, over).result, -1);
  });
}

TEST(Bracketing, ManualProjectorExposureStaysWithinTheConfigurationsFrame) {
  struct Case {
    char const* what;
    uint16_t minRate, maxRate;
    uint32_t exposure, rate;
    int result;
    char const* integration;
  } const cases[] = {
      // 66,666 and 900,000 microseconds.
      {"rate 0 clamps to the minimum rate's frame", 15 << 8, 30 << 8, 100000, 0, 0, "CAEBase::IntegrationTimeSet(0, 0x1046a, true)"},
      {"inside the frame", 15 << 8, 30 << 8, 20000, 30 << 8, 0, "CAEBase::IntegrationTimeSet(0, 20000, true)"},
      {"longer than the frame", 15 << 8, 30 << 8, 40000, 30 << 8, -1, nullptr},
      {"above the maximum rate", 15 << 8, 30 << 8, 1000, 60 << 8, -1, nullptr},
      {"below the minimum rate", 15 << 8, 30 << 8, 1000, 10 << 8, -1, nullptr},
      {"no minimum rate: no clamp", 0, 30 << 8, 900000, 0, 0, "CAEBase::IntegrationTimeSet(0, 0xdbba0, true)"},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      sCICConfigurationGet& config = camera::fakes::Capture::configs[0][0];
      sCICConfigurationGet const saved = config;
      config.minFrameRate = c.minRate;
      config.maxFrameRate = c.maxRate;
      Record r(0x0252, 0, 100);
      r.U32(12, c.exposure).U16(16, 0x200).U16(18, 0x100).U16(20, 0x180).U32(24, 7).U32(28, c.rate);
      EXPECT_EQ(Send(*rig.msc, r).result, -1) << "automatic exposure runs";
      rig.msc->Channel(0)->commands.aeEnabled = 0;
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(*rig.msc, r).result, c.result) << c.what;
      if (c.integration) {
        EXPECT_TRUE(Called(c.integration)) << c.what << ": " << ::testing::PrintToString(CallsOf({"CAEBase::"}));
        EXPECT_TRUE(Called("CAEBase::GainSet(0, 0x300, true)")) << c.what;  // (0x200 x 0x100 >> 8) x 0x180 >> 8
      } else {
        EXPECT_EQ(Recorder::Instance().Count("CAEBase::IntegrationTimeSet"), 0u) << c.what;
      }
      config = saved;
    });
  }
}

TEST(Bracketing, UnifiedBracketsOnTheInfraredCameraSendNoExposuresButStillTagTheirFrames) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    auto const unified = [](uint32_t word, uint16_t count, uint16_t frames) {
      Record r(0x025B, word, 356);
      r.U16(12, count);
      for (uint32_t i = 0; i < 12; ++i) r.U16(212 + 8 * i, static_cast<uint16_t>(0x40 + i)).U8(212 + 8 * i + 6, static_cast<uint8_t>(i + 1));
      r.U16(308 + 14, frames).U16(308 + 12, 1);
      return r;
    };
    Record idle = unified(0, 2, 1);
    EXPECT_EQ(Send(msc, idle).status, 1u);  // not streaming
    for (unsigned long c : {0ul, 3ul}) msc.Channel(c)->channelStarted = 1;
    Record ir = unified(3, 2, 0);
    EXPECT_EQ(Send(msc, ir).status, 0u);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::UnifiedBracketingParamsSet"), 0u);
    EXPECT_EQ(msc.Pluv(3)->bracketingTag, 0x1u);  // bit 16 clear: no exposures
    EXPECT_TRUE(Called("CICBase::PropertyWrite(3, 0x5a6, 8)"));
    EXPECT_EQ(msc.Channel(3)->commands.aeBracketingMode, 15);
    Recorder::Instance().Reset();
    Record colour = unified(0, 20, 1);  // 20 brackets: the first 12
    EXPECT_EQ(Send(msc, colour).status, 0u);
    auto const p = rig.ports.Sent<sAEUnifiedBracketingParams>("CAEBase::UnifiedBracketingParamsSet");
    EXPECT_EQ(p.mode, 15u);
    EXPECT_EQ(p.count, 12u);
    EXPECT_EQ(p.masterER[11], 0x4Bu);
    EXPECT_EQ(p.masterCTp[11], 12u);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x30001u);
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(0, 12)"));
    EXPECT_TRUE(Called("CICBase::PropertyWrite(0, 0x5a6, 1)"));
    EXPECT_EQ(Recorder::Instance().Count("CTimeMachine::SnapShot"), 1u);
    // Focus before the brackets: the wait at +16 (ms) and the windows from
    // +20 (u32 window index, then x, y, width, height in thousandths).
    Recorder::Instance().Reset();
    Record focused = unified(0, 2, 1);
    focused.U16(14, 1).U32(16, 5).U32(20, 2).U16(24, 100).U16(26, 100).U16(28, 200).U16(30, 200);
    EXPECT_EQ(Send(msc, focused).status, 0u);
    EXPECT_TRUE(Called("CAFVelmor::FocusAndSuspendForBracketParams(0, 5000)"));
    EXPECT_EQ(CallsOf({"CFEStat::AFWindow4BracketCaptureSet(0, 2, "}).size(), 1u)
        << ::testing::PrintToString(CallsOf({"CFEStat::AFWindow4BracketCaptureSet"}));
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x30002u);  // the counter's second bracket
    Record over = unified(0, 2, 9);
    EXPECT_EQ(Send(msc, over).result, -1);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x30002u);
  });
}

// The two-camera brackets: the second camera's values after the first's
// record (bias values at +292, manual exposures at +336 and gains at
// +384), each form's mode, the shallow depth-of-field forms' deltas of both
// cameras, and a colour camera paired with the infrared camera (its master
// channel 2) taking the second values as projector patterns without
// focus.
TEST(Bracketing, TwoCameraBracketsCarryTheSecondCamerasValues) {
  struct Case {
    char const* what;
    uint16_t id;
    uint32_t length;
    int32_t storedMode;
    uint64_t master;
    uint32_t mode;
    bool manual, deltasB, gb, rgbIr;
  } const cases[] = {
      {"dual manual", 0x0246, 408, -1, 0, 9, true, false, false, false},
      {"shallow dual manual", 0x024E, 408, 4, 0, 9, true, true, false, false},
      {"dual stabilised", 0x0248, 316, -1, 0, 8, false, false, false, false},
      {"shallow dual stabilised", 0x0250, 316, 4, 0, 8, false, true, false, false},
      {"shallow dual bias", 0x024F, 316, -1, 0, 1, false, true, true, false},
      {"colour pair", 0x0247, 316, 4, 1, 4, false, false, true, false},
      {"colour and infrared, mode not 5-7", 0x0247, 316, 4, 2, 7, false, false, true, true},
      {"colour and infrared, mode 6", 0x0247, 316, 6, 2, 6, false, false, true, true},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      OpenController& msc = *rig.msc;
      msc.Channel(0)->channelStarted = 1;
      msc.Channel(0)->commands.aeBracketingMode = c.storedMode;
      Record deltas(0x024A, 0, 64);
      deltas.U16(12, 2).U16(14, 10).U16(16, 20).U16(38, static_cast<uint16_t>(-30)).U16(40, 40);
      ASSERT_EQ(Send(msc, deltas).status, 0u);
      Record r = c.manual ? Record(c.id, 0, c.length) : Bias(c.id, 0, 3, false);
      r.bytes.resize(c.length);
      r.U16(12, 3);
      uint16_t const strobes[3] = {1, 4096, 4};
      for (uint32_t i = 0; i < 3; ++i) {
        if (c.manual) {
          r.U32(16 + 4 * i, 1000 + i).U16(64 + 2 * i, static_cast<uint16_t>(0x100 + i));
          r.U32(336 + 4 * i, 2000 + i).U16(384 + 2 * i, static_cast<uint16_t>(0x200 + i));
        } else {
          r.U16(292 + 2 * i, c.rgbIr ? strobes[i] : static_cast<uint16_t>(0x300 + i));
        }
      }
      Recorder::Instance().Script("CSystemConfigurator::MasterChannelGet", {c.master});
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CSystemConfigurator::MasterChannelGet", {c.master});
      EXPECT_EQ(Send(msc, r).status, 0u) << c.what;
      sAEBracketingParams const p = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
      EXPECT_EQ(p.mode, c.mode) << c.what;
      EXPECT_EQ(p.count, 3u) << c.what;
      EXPECT_EQ(p.manual, c.manual ? 1u : 0u) << c.what;
      EXPECT_EQ(p.rgbIrPair, c.rgbIr ? 1u : 0u) << c.what;
      if (c.manual) {
        EXPECT_EQ(p.perBracket.manual.exposureA[2], 1002u) << c.what;
        EXPECT_EQ(p.perBracket.manual.exposureB[2], 2002u) << c.what;
        EXPECT_EQ(p.perBracket.manual.gainB[1], 0x201u) << c.what;
        EXPECT_EQ(p.maxIntegration, 0u) << c.what;
      } else {
        EXPECT_EQ(p.perBracket.bias.a[1], 0x101u) << c.what;
        EXPECT_EQ(p.maxIntegration, 33000u) << c.what;
        EXPECT_EQ(p.maxGain, 0x400u) << c.what;
        EXPECT_EQ(p.gb, c.gb ? 0x12u : 0u) << c.what;
        if (c.rgbIr) {
          EXPECT_EQ(p.perBracket.bias.b[0], 0u) << c.what;
          EXPECT_EQ(p.pattern.code[0], 5u) << c.what;
          EXPECT_EQ(p.pattern.code[1], 3u) << c.what;
          EXPECT_EQ(p.pattern.code[2], 7u) << c.what;
        } else {
          EXPECT_EQ(p.perBracket.bias.b[2], 0x302u) << c.what;
          EXPECT_EQ(p.pattern.code[0], 0u) << c.what;
        }
      }
      EXPECT_EQ(p.deltaA[1], c.deltasB ? 20 : 0) << c.what;
      EXPECT_EQ(p.deltaB[0], c.deltasB ? -30 : 0) << c.what;
      EXPECT_EQ(p.deltaB[2], 0) << c.what;
      EXPECT_EQ(Recorder::Instance().Count("CAFVelmor::FocusAndSuspendForBracket"), c.rgbIr ? 0u : 1u) << c.what;
      EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x10001u) << c.what;
    });
  }
}

// A manual bracket's focus preparation is not part of its result; the
// bias forms' is.
TEST(Bracketing, OnlyTheBiasFormsAnswerWithTheirFocusPreparation) {
  struct Case {
    uint16_t id;
    uint32_t length;
    int result;
  } const cases[] = {{0x0246, 408, 0}, {0x0233, 336, 0}, {0x0248, 316, 1}, {0x024F, 316, 1}, {0x0222, 292, 1}};
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.msc->Channel(0)->channelStarted = 1;
      Record r(c.id, 0, c.length);
      bool const manual = c.length == 408 || c.length == 336;
      r.U16(12, 1).U16(manual ? 88 : 38, 1).U16(manual ? 100 : 48, 100).U16(manual ? 102 : 50, 100);  // one focus window
      Recorder::Instance().Default("CFEStat::AFWindow4BracketCaptureConfigured", 1);
      EXPECT_EQ(Send(*rig.msc, r).result, c.result) << std::hex << c.id;
      EXPECT_EQ(Recorder::Instance().Count("CAEBase::BracketingParamsSet"), 1u) << std::hex << c.id;
    });
  }
}

// The two-camera unified bracket: table A (+212) is the master's and B
// (+308) the slave's unless the statistics master is another channel
// than the master; the slave's frame properties go to the master's other
// group members, or with an infrared slave (master 2) its patterns come
// from the slave entries and channel 3's capture takes the properties.
TEST(Bracketing, DualUnifiedBracketsSplitMasterAndSlave) {
  auto const record = [](uint32_t word) {
    Record r(0x025C, word, 468);
    r.U16(12, 2);
    for (uint32_t i = 0; i < 12; ++i) {
      r.U16(212 + 8 * i, static_cast<uint16_t>(0x10 + i)).U16(214 + 8 * i, 7).U8(216 + 8 * i, 1).U8(217 + 8 * i, 2);
      r.U8(218 + 8 * i, static_cast<uint8_t>(20 + i));
      r.U16(308 + 8 * i, i == 0 ? 4096 : 2).U16(310 + 8 * i, 9).U8(312 + 8 * i, 3).U8(313 + 8 * i, 4);
      r.U8(314 + 8 * i, static_cast<uint8_t>(40 + i));
    }
    r.U16(404 + 14, 1).U16(404 + 12, 1);
    return r;
  };
  KernelHarness h;
  h.Run([&] {
    Rig rig;
    OpenController& msc = *rig.msc;
    for (unsigned long c = 0; c < 4; ++c) msc.Channel(c)->channelStarted = 1;
    // Alone: channel 0 its own master; its group's other member (1) takes
    // the slave's properties.
    Record alone = record(0);
    EXPECT_EQ(Send(msc, alone).status, 0u);
    auto p = rig.ports.Sent<sAEUnifiedBracketingParams>("CAEBase::UnifiedBracketingParamsSet");
    EXPECT_EQ(p.mode, 16u);
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.irSlave, 0u);
    EXPECT_EQ(p.masterER[1], 0x11u);
    EXPECT_EQ(p.masterCTp[1], 21u);
    EXPECT_EQ(p.slaveER[1], 2u);
    EXPECT_EQ(p.slaveSfR[0], 9u);
    EXPECT_EQ(p.slaveETp[0], 3u);
    EXPECT_EQ(p.slaveSfRM[0], 4u);
    EXPECT_EQ(p.slaveCTp[1], 41u);
    EXPECT_EQ(p.slavePattern[0], 0u);
    EXPECT_TRUE(Called("CAEBase::UnifiedBracketingParamsSet(0, 1)"));
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(1, 2)"));
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(0, 2)"));
    EXPECT_EQ(msc.Channel(0)->commands.aeBracketingMode, 16);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x30001u);
    EXPECT_EQ(Recorder::Instance().Count("CTimeMachine::SnapShot"), 1u);
    // An infrared slave: the master is channel 2.
    msc.msSyncEnabled = true;
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CSystemConfigurator::MasterChannelGet", 2);
    Record ir = record(2);
    EXPECT_EQ(Send(msc, ir).status, 0u);
    p = rig.ports.Sent<sAEUnifiedBracketingParams>("CAEBase::UnifiedBracketingParamsSet");
    EXPECT_EQ(p.irSlave, 1u);
    EXPECT_EQ(p.slaveER[0], 0u);
    EXPECT_EQ(p.slaveETp[0], 0u);
    EXPECT_EQ(p.slaveCTp[1], 21u);  // the master's
    EXPECT_EQ(p.slavePattern[0], 3u);  // 4096: flood
    EXPECT_EQ(p.slavePattern[1], 4u);  // 2
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(3, 2)"));
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(2, 2)"));
    // The statistics master (1) is not the master (0): table B is the
    // master's, and the exposures go to the statistics master.
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CSystemConfigurator::MasterChannelGet", 0);
    Recorder::Instance().Default("CSystemConfigurator::StatsMasterModeGet", 1);
    Recorder::Instance().Default("CSystemConfigurator::StatsMasterGet", 1);
    Record swapped = record(0);
    EXPECT_EQ(Send(msc, swapped).status, 0u);
    p = rig.ports.Sent<sAEUnifiedBracketingParams>("CAEBase::UnifiedBracketingParamsSet");
    EXPECT_EQ(p.masterER[1], 2u);
    EXPECT_EQ(p.slaveER[1], 0x11u);
    EXPECT_TRUE(Called("CAEBase::UnifiedBracketingParamsSet(1, 1)"));
    // A statistics master other than an infrared pair's master (2) keeps
    // table A the master's.
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CSystemConfigurator::MasterChannelGet", 2);
    Recorder::Instance().Default("CSystemConfigurator::StatsMasterModeGet", 1);
    Recorder::Instance().Default("CSystemConfigurator::StatsMasterGet", 1);
    Record pair = record(2);
    EXPECT_EQ(Send(msc, pair).status, 0u);
    p = rig.ports.Sent<sAEUnifiedBracketingParams>("CAEBase::UnifiedBracketingParamsSet");
    EXPECT_EQ(p.masterER[1], 0x11u);
    EXPECT_EQ(p.slavePattern[1], 4u);
  });
}

// On board 175 a group without members is channels 0 and 4: a dual
// unified bracket of channel 4 gives the slave's frame properties to
// channel 0.
TEST(Bracketing, DualUnifiedBracketsOnBoard175ReachChannelZero) {
  KernelHarness h;
  h.Run([] {
    PortsRig base;
    OpenController msc("MSC", nullptr, 45, false, nullptr, 5, false, false, 175, &base.ports);
    msc.Channel(4)->setUp = true;
    msc.Channel(4)->selectedConfig = 0;
    msc.Channel(4)->channelStarted = 1;
    Recorder::Instance().Reset();
    Record alone(0x025C, 4, 468);
    alone.U16(12, 2);
    EXPECT_EQ(Send(msc, alone).status, 0u);
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(0, 2)"))
        << ::testing::PrintToString(CallsOf({"CICBase::UBCapture"}));
    EXPECT_FALSE(Called("CICBase::UBCaptureFramePropertySet(1, 2)"));
  });
}

// The multi-camera unified bracket: up to three camera blocks as the host
// gave them, the infrared camera's first values as pattern codes; each
// block's channel takes its frames' ctp bytes and {rf, sawb} pairs; a
// block naming no channel is refused before anything changes.
TEST(Bracketing, MultiCameraUnifiedBracketsTakeEachCamerasBlock) {
  auto const record = [](uint16_t cameras, uint32_t second) {
    Record r(0x025D, 0, 1284);
    r.U16(12, cameras).U16(14, 2);
    r.U32(216, 0).U32(216 + 340, second);
    for (uint32_t k = 0; k < 2; ++k)
      for (uint32_t i = 0; i < 12; ++i) {
        uint32_t const e = 216 + 340 * k + 4 + 28 * i;
        r.U16(e, i == 0 ? 4096 : 1).U16(e + 2, 5).U8(e + 6, static_cast<uint8_t>(10 * k + i)).U8(e + 24, 7).U8(e + 25, 8);
      }
    return r;
  };
  KernelHarness h;
  h.Run([&] {
    Rig rig;
    OpenController& msc = *rig.msc;
    msc.Channel(0)->channelStarted = 1;
    Record two = record(2, 3);
    EXPECT_EQ(Send(msc, two).status, 0u);
    std::vector<uint8_t> const& sent = rig.ports.sent["CAEBase::MultiChUnifiedBracketingParamsSet"];
    ASSERT_EQ(sent.size(), 1032u);
    auto const at16 = [&](uint32_t at) { return static_cast<uint32_t>(sent[at] | sent[at + 1] << 8); };
    EXPECT_EQ(sent[0], 17u);
    EXPECT_EQ(at16(4), 2u);  // cameras
    EXPECT_EQ(at16(6), 2u);  // frames
    EXPECT_EQ(at16(8 + 4), 4096u);  // the colour camera's value kept
    EXPECT_EQ(at16(8 + 340 + 4), 3u);  // the infrared camera's flood
    EXPECT_EQ(at16(8 + 340 + 4 + 28), 5u);  // its strobe 1
    EXPECT_EQ(at16(8 + 340 + 4 + 28 + 2), 5u);  // the second value kept
    EXPECT_TRUE(Called("CAEBase::MultiChUnifiedBracketingParamsSet(0, 1)"));
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(0, 2)"));
    EXPECT_TRUE(Called("CICBase::UBCaptureFramePropertySet(3, 2)"));
    EXPECT_EQ(rig.ports.sent["CICBase::UBCaptureFramePropertySet"], (std::vector<uint8_t>{10, 11, 7, 8, 7, 8}));
    EXPECT_EQ(msc.Channel(0)->commands.aeBracketingMode, 17);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x10001u);
    // No cameras: no exposures, the tag still moves on.
    Recorder::Instance().Reset();
    Record none = record(0, 3);
    EXPECT_EQ(Send(msc, none).status, 0u);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::MultiChUnifiedBracketingParamsSet"), 0u);
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x2u);
    // A block naming channel 7 is refused.
    Recorder::Instance().Reset();
    Record bad = record(2, 7);
    EXPECT_EQ(Send(msc, bad).result, -1);
    EXPECT_TRUE(CallsOf().empty());
    EXPECT_EQ(msc.Pluv(0)->bracketingTag, 0x2u);
  });
}

Record Sized(Record r, uint32_t length) {
  r.bytes.resize(length);
  return r;
}

// Each bracket form prints its own lines: the bias and stabilised
// summaries with the tag's bits as the bracket left them, the manual
// forms' first line with the bits as they were, the two-camera forms with
// the channel word and the master, the colour plus infrared pair's
// patterns, the unified forms' entries and summaries.
TEST(Bracketing, EachFormPrintsItsOwnLines) {
  struct Case {
    char const* what;
    Record record;
    std::vector<std::string> lines;
    uint64_t master = 0;  // the channel's master channel
  } cases[] = {
      {"bias", Bias(0x0222, 0, 2, false),
       {"[MSC] CH = 0x0 AE Bracketing Set [count #2, mode 1, GB 0x12, MaxInt 33000, maxGain 0x400]\n",
        "\t\t afWin #2\n", "\t\t TM brackets [en 0 retain 2 numFrames 2] AE 1, TM 0, \n"}},
      {"stabilised", Bias(0x023D, 0, 2, false),
       {"[MSC] CH = 0x0   OIS AE Bracketing Set [count #2, mode 3, MaxInt 33000, maxGain 0x400], afWin #2  TM brackets "
        "[en 0 retain 2 numFrames 2] AE 1, TM 0\n"}},
      {"manual", Record(0x0233, 0, 336).U16(12, 1).U32(16, 5000).U16(64, 0x180),
       {"[MSC] CH = 0x0 AE Bracketing Set [#1, mode -1], TM [0 retain 0 num 0] AE 0, TM 0\n",
        " Bracketing [#0, Exposure 5000, Gain 0x180]\n"}},
      {"dual manual", Record(0x0246, 0, 408).U16(12, 1).U32(16, 5000).U16(64, 0x180).U32(336, 6000).U16(384, 0x200),
       {"[MSC] CH = 0x0   AE Dual Manual Bracketing Set [#1, mode 9], \n",
        " Dual Manual Bracketing [#0, M Exp 5000, M Gain 0x180, S Exp 6000, S Gain 0x200]\n"}},
      {"dual stabilised", Sized(Bias(0x0248, 0, 1, false), 316).U16(292, 7),
       {"[MSC] CH = 0 0 Dual OIS AE Bracketing Set [count #1, mode 8, type [256, 7], MaxInt 33000, maxGain 0x400], "
        "afWin #2TM 0 [2 2] \n"}},
      {"dual bias", Sized(Bias(0x024F, 0, 1, false), 316),
       {"[MSC] CH = 0x0 0 AE DUAL Bracketing Set [count #1, mode 1, GB 0x12, MaxInt 33000, maxGain 0x400], afWin #2TM 0 "
        "[2 2] \n"}},
      {"colour and infrared", Sized(Bias(0x0247, 0, 1, false), 316).U16(292, 4096),
       {"[MSC] CH = 0x0:RGB+IR BKT mode 7: IR pat[0] = 3\n",
        "[MSC] CH = 0x0 2 AE RGB+IR Bracketing Set [count #1, mode 7, GB 0x12, MaxInt 33000, maxGain 0x400], afWin #2TM 0 "
        "[2 2] \n"},
       2},
      {"unified", Record(0x025B, 0, 356).U16(12, 1).U16(212, 0x40),
       {"  -- UB AeParam[0] = eR 0x40, sfR 0x0, eTp 0, cTp 0, sfRM 0\n",
        "[MSC] CH = 0x0 UB Set [count #1, mode 15] TM brackets [retain 0 numFrames 0] af 0\n"}},
      {"dual unified", Record(0x025C, 0, 468).U16(12, 1).U16(212, 64).U16(308, 5),
       {"  -- DUAL UB AeMaster[0] = eR 64, sfeR 0, eTyp 0, cTyp 0, sfevMd 0\n",
        "  -- DUAL UB Ae Slave[0] = eR 5, sfeR 0, eTyp 0, cTyp 0, sferMd 0, p 0\n",
        "[MSC] CH = 0x0 UB Set [count #1, mode 16] TM brackets [retain 0 numFrames 0] af 0\n"}},
      {"multi-camera unified", Record(0x025D, 0, 1284).U16(12, 1).U16(14, 1).U16(220, 1),
       {"] Set AF and LensControler for bracketing. afTimeOutInMillisec 0\n", "] Set AF and LensControler Done\n",
        "[MSC] CH = 0x0 MUB AEParams Set [ch# 1, count #1, mode 17]  af 0\n", "- ch 0:\n",
        "-- ev/pat 0x1, 0x0, tp 0,0,ctp 0,SR 0,g 0.000000,eT 0,f 0,gL 0.000000, rf 0, sawb 0\n"}},
  };
  for (Case& c : cases) {
    KernelHarness h;
    h.Run([&] {
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      Rig rig;
      rig.msc->printEnabled = true;
      rig.msc->Channel(0)->channelStarted = 1;
      Recorder::Instance().Default("CSystemConfigurator::MasterChannelGet", c.master);
      EXPECT_EQ(Send(*rig.msc, c.record).status, 0u) << c.what;
      std::string const log = yomble::testing::Captured();
      for (std::string const& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << log;
    });
  }
}

TEST(Bracketing, FaceAuthenticationProjectorBrackets) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    OpenController& msc = *rig.msc;
    msc.Channel(3)->channelStarted = 1;
    struct Pairs {
      uint16_t pairs;
      int result;
      uint8_t count;
    } const pairs[] = {{0, 0, 10}, {3, 0, 6}, {6, 0, 12}, {7, -1, 0}};
    for (Pairs const& c : pairs) {
      rig.ports.sent.clear();
      Record r(0x3003, 3, 68);
      r.U16(12, c.pairs).U16(14, 9);
      for (uint32_t i = 0; i < 6; ++i) r.U32(20 + 4 * i, i + 1).U32(44 + 4 * i, 10 + i);
      EXPECT_EQ(Send(msc, r).result, c.result) << c.pairs;
      if (c.result) continue;
      auto const p = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
      EXPECT_EQ(p.mode, 11u);
      EXPECT_EQ(p.count, c.count) << c.pairs;
      EXPECT_EQ(p.pattern.seed, 9u);
      if (c.pairs) {
        EXPECT_EQ(p.pattern.probe[c.pairs - 1], 10u + c.pairs - 1);
      }
    }
    Record manual(0x3002, 3, 184);
    manual.U16(12, 5);
    uint16_t const strobes[] = {1, 2, 3, 4, 4096};
    for (uint32_t i = 0; i < 5; ++i) manual.U16(88 + 2 * i, strobes[i]);
    EXPECT_EQ(Send(msc, manual).status, 0u);
    auto const m = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
    EXPECT_EQ(m.mode, 10u);
    EXPECT_EQ(std::vector<uint32_t>(m.pattern.code, m.pattern.code + 5), (std::vector<uint32_t>{5, 4, 6, 7, 3}));
    Record validation(0x3004, 3, 20);
    validation.U16(12, 1).U16(14, 4).U16(16, 7);
    EXPECT_EQ(Send(msc, validation).status, 0u);
    auto const v = rig.ports.Sent<sAEBracketingParams>("CAEBase::BracketingParamsSet");
    EXPECT_EQ(v.mode, 12u);
    EXPECT_EQ(v.count, 2u);
    EXPECT_EQ(v.pattern.power, 0u);  // profile 7 is no profile
    Record idle(0x3004, 0, 20);
    EXPECT_EQ(Send(msc, idle).disposition, 1u);
  });
}

TEST(ProjectorCommands, TheCapturesProjectorCallsAndTheirReplies) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    struct Case {
      Record record;
      char const* call;
    } cases[] = {
        {Record(0x0609, 3, 16).U16(12, 3).U16(14, 9), "CICBase::LEDParmsSet(3, 4, 9)"},
        {Record(0x0609, 3, 16).U16(12, 4).U16(14, 9), "CICBase::LEDParmsSet(3, 5, 9)"},
        {Record(0x0609, 3, 16).U16(12, 2).U16(14, 9), "CICBase::LEDParmsSet(3, 2, 9)"},
        {Record(0x0627, 3, 16).U32(12, 2), "CICBase::ProjectorChangeOTPPage(3, 2)"},
        {Record(0x0628, 3, 13).U8(12, 1), "CICBase::ProjectorEnableTestMode(3, 1)"},
        {Record(0x0626, 3, 16).U32(12, 0), "CICBase::SpecialFn(3, 0, 0x50524f58, 0, 0)"},
        {Record(0x0626, 3, 16).U32(12, 1), "CICBase::SpecialFn(3, 0, 0x50524f58, 0x4f464631, 0)"},
    };
    for (Case& c : cases) {
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(*rig.msc, c.record).status, 0u) << c.call;
      EXPECT_EQ(CallsOf(), (std::vector<std::string>{c.call}));
    }
    uint32_t const answer[3] = {7, 8, 9};
    rig.ports.Answer("CICBase::ProjectorRequest", answer);
    Record request(0x0622, 3, 32);
    request.U32(12, 1).U32(16, 2);
    EXPECT_EQ(Send(*rig.msc, request).status, 0u);
    EXPECT_EQ(request.R32(20), 7u);
    EXPECT_EQ(request.R32(28), 9u);
    EXPECT_TRUE(Called("CICBase::ProjectorRequest(3, 1, 2, 12)"));
  });
}

// The host's vision raw-resize switch goes to the channel's capture, and
// the controller keeps the value it gave, also when the capture refuses.
TEST(VisionRawResizeCommand, TheSwitchReachesTheCaptureAndTheControllerKeepsIt) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    for (uint8_t const on : {uint8_t{1}, uint8_t{0}}) {
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(*rig.msc, Record(0x5007, 2, 13).U8(12, on)).status, 0u);
      EXPECT_EQ(CallsOf(), (std::vector<std::string>{std::string("CICBase::VisionRawResizeEnable(2, ") +
                                                     (on ? "1" : "0") + ")"}));
      EXPECT_EQ(rig.msc->visionRawResize, on);
    }
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CICBase::VisionRawResizeEnable", {0xFFFFFFFFu});
    EXPECT_NE(Send(*rig.msc, Record(0x5007, 2, 13).U8(12, 1)).status, 0u);
    EXPECT_EQ(rig.msc->visionRawResize, 1u);
  });
}

}  // namespace
