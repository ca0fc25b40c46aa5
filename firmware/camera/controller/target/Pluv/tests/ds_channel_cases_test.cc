// The dual-stream dispatch's channel cases driven by host records through
// recording ports: the slave camera's and the capture's processing, the
// configuration validation, the manual ISP control, the zoom factors the
// host reads, the central field of view, the secondary scaler's cascade,
// the back-end scaler's valid output, video HDR, the tone-mapping locks,
// the stabilisation, the vision resizers, the depth camera's infrared
// source, the output buffer information and the statistics filter's focus
// filters and colour histogram; with malformed records refused, the record
// as it came and nothing called.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "camera/ds_controller_pluv.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "capture.h"
#include "kernel_harness.h"
#include "recording_ports.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"

namespace {

using camera::fakes::Arg;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

struct Rig : PortsRig {
  CDSControllerPluv msc;
  explicit Rig(uint32_t board = 0) : msc("MSC", nullptr, false, nullptr, 4, false, false, board, &ports) {
    Recorder::Instance().Reset();
    msc.MachineCreate();
  }
};

// A host record: id, channel word, payload fields.
struct Record {
  std::vector<uint8_t> bytes;
  Record(uint16_t id, uint32_t word, uint32_t length) : bytes(length, 0) {
    std::memcpy(&bytes[4], &id, 2);
    std::memcpy(&bytes[8], &word, 4);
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
};
Outcome Send(CDSControllerPluv& msc, Record& r) {
  uint32_t reply = static_cast<uint32_t>(r.bytes.size()), disposition = 0xDEAD;
  int const result = msc.ChannelCommand(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), &reply, &disposition, true);
  return {result, disposition};
}

// "Component::Operation(a, b, ...)" as the recorder writes it.
std::string C(char const* name, std::initializer_list<uint64_t> args) {
  std::string s = std::string(name) + "(";
  bool first = true;
  for (uint64_t a : args) {
    s += (first ? "" : ", ") + Arg(a);
    first = false;
  }
  return s + ")";
}
// The capture's property calls as the capture fake writes them.
std::string Property(char const* op, unsigned long c, uint32_t id, int64_t value = -1) {
  char text[96];
  if (value < 0)
    std::snprintf(text, sizeof text, "CICBase::%s(%lu, %#x)", op, c, id);
  else
    std::snprintf(text, sizeof text, "CICBase::%s(%lu, %#x, %s)", op, c, id, Arg(static_cast<uint64_t>(value)).c_str());
  return text;
}

using Calls = std::vector<std::string>;

// The slave camera's processing mode (1 and 2 kept, else 0) reaches the
// algorithm control and the frame history, whose status answers; the
// capture's processing sends its three parts and ORs their statuses.
TEST(DualStreamChannelCases, SlaveAndCaptureProcessingReachTheFrameHistoryAndTheControl) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.msc.printEnabled = true;
    struct Case {
      uint32_t mode, sent;
    } const modes[] = {{1, 1}, {2, 2}, {0, 0}, {3, 0}, {0xFFFFFFFF, 0}};
    for (Case const& k : modes) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CAlgoControl::SlaveCameraProcessingConfig", {3});
      Recorder::Instance().Script("CTimeMachine::SlaveCameraProcessingConfig", {5});
      Record q(0x013E, 1, 16);
      q.U32(12, k.mode);
      EXPECT_EQ(Send(rig.msc, q).result, 5) << k.mode;
      EXPECT_EQ(CallsOf(), (Calls{C("CAlgoControl::SlaveCameraProcessingConfig", {1, k.sent}),
                                  C("CTimeMachine::SlaveCameraProcessingConfig", {1, k.sent})}))
          << k.mode;
    }
    EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 0x1 Slave Processing Config [2]\n"), std::string::npos);

    Recorder::Instance().Reset();
    Recorder::Instance().Script("CTimeMachine::CaptureConfig", {1});
    Recorder::Instance().Script("CAlgoControl::PDCRawEnable", {2});
    Recorder::Instance().Script("CAlgoControl::FPCDataEnable", {8});
    Record c(0x0140, 2, 18);
    c.U32(12, 2).U8(16, 1).U8(17, 0);
    EXPECT_EQ(Send(rig.msc, c).result, 11);
    EXPECT_EQ(CallsOf(), (Calls{C("CTimeMachine::CaptureConfig", {2, 2}), C("CAlgoControl::PDCRawEnable", {2, 0, 1}),
                                C("CAlgoControl::FPCDataEnable", {2, 0, 0})}));
    Recorder::Instance().Reset();
    c.U32(12, 7).U8(16, 0).U8(17, 1);
    EXPECT_EQ(Send(rig.msc, c).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CTimeMachine::CaptureConfig", {2, 0}), C("CAlgoControl::PDCRawEnable", {2, 0, 0}),
                                C("CAlgoControl::FPCDataEnable", {2, 0, 1})}));
  });
}

uint32_t gWaited = 0;
unsigned gWaits = 0;

// The validation turns the projector's test frames on (bit 19 of capture
// property 0x5A2), waits four frame times once they read back on, checks
// the projector with the selected configuration, turns the frames off and
// checks the sensor and the power supply; +12 answers whether all three
// are sound, +16 their errors together, the command itself 0. A check the
// capture does not answer counts as an error, never as sound.
TEST(DualStreamChannelCases, ConfigurationValidationWaitsForTheProjectorsFramesAndAnswersEachCheck) {
  struct Case {
    char const* what;
    uint32_t property;  // what the property reads
    uint16_t rate;      // 8.8 frames a second
    uint32_t projector, sensor, supply;
    uint64_t sensorStatus;
    uint32_t valid, error, waited;
    unsigned waits;
  } const cases[] = {
      {"all sound at 30 fps", 0x80001, 30 * 256, 0, 0, 0, 0, 1, 0, 133, 1},
      {"the projector's error", 0x80001, 30 * 256, 4, 0, 0, 0, 0, 4, 133, 1},
      {"the three errors together", 0x80001, 60 * 256, 1, 2, 8, 0, 0, 11, 66, 1},
      {"the sensor's check not answered (the command fails)", 0x80001, 30 * 256, 0, 0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 133, 1},
      {"test frames never on", 0x1, 30 * 256, 0, 0, 0, 0, 1, 0, 0, 0},
      {"no frame rate", 0x80001, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {"a rate below one frame a second", 0x80001, 1, 0, 0, 0, 0, 1, 0, 4000, 1},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      Rig rig;
      rig.msc.printEnabled = true;
      gWaited = 0;
      gWaits = 0;
      auto const saved = CDSControllerPluv::frameWait;
      CDSControllerPluv::frameWait = [](uint32_t ticks) {
        gWaited = ticks;
        ++gWaits;
      };
      rig.msc.Channel(0)->selectedConfig = 3;
      rig.msc.Pluv(0)->frameRate = k.rate;
      Recorder::Instance().Default("CICBase::PropertyRead.value", k.property);
      rig.ports.Answer("CICBase::ProjectorValidateConfig", k.projector);
      rig.ports.Answer("CICBase::SensorValidateConfig", k.sensor);
      rig.ports.Answer("CICBase::PowerSupplyValidateConfig", k.supply);
      if (k.sensorStatus) Recorder::Instance().Script("CICBase::SensorValidateConfig", {k.sensorStatus});
      Record q(0x0148, 0, 20);
      q.U32(12, 0xAAAAAAAA).U32(16, 0xAAAAAAAA);
      Outcome const o = Send(rig.msc, q);
      CDSControllerPluv::frameWait = saved;
      EXPECT_EQ(o.result, k.sensorStatus ? -1 : 0) << k.what;
      EXPECT_EQ(o.disposition, 0u) << k.what;
      EXPECT_EQ(q.R32(12), k.valid) << k.what;
      EXPECT_EQ(q.R32(16), k.error) << k.what;
      EXPECT_EQ(gWaits, k.waits) << k.what;
      EXPECT_EQ(gWaited, k.waited) << k.what;
      uint32_t const on = k.property | 0x80000, off = k.property & ~0x80000u;
      EXPECT_EQ(CallsOf({"CICBase::"}),
                (Calls{Property("PropertyRead", 0, 0x5A2), Property("PropertyWrite", 0, 0x5A2, on),
                       Property("PropertyRead", 0, 0x5A2), C("CICBase::ProjectorValidateConfig", {0, 3}),
                       Property("PropertyWrite", 0, 0x5A2, off), C("CICBase::SensorValidateConfig", {0}),
                       C("CICBase::PowerSupplyValidateConfig", {0})}))
          << k.what;
      if (k.error == 11) {
        EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 0x0 Validate:0 (Projector=1 Sensor=2 PowerSupply=8)\n"),
                  std::string::npos);
      }
    });
  }
}

// The manual ISP control's switch by type (the channel argument of the
// algorithm control's calls the whole channel word), its statuses ORed.
TEST(DualStreamChannelCases, ManualIspControlSwitchesEachTypesBlock) {
  uint32_t const word = 0x80000001;
  struct Case {
    uint32_t type, mode;
    Calls calls;
  } const cases[] = {
      {0, 1, {C("CAlgoControl::ManualControlEnable", {word, 0, 1})}},
      {1, 3, {C("CAlgoControl::ManualControlEnable", {word, 1, 0})}},
      {2, 1, {C("CAlgoControl::ManualControlEnable", {word, 2, 1}), C("CToneCurve::UpdateSuspend", {1, 1})}},
      {2, 2, {C("CAlgoControl::ManualControlEnable", {word, 2, 2}), C("CToneCurve::UpdateResume", {1, 1})}},
      {3, 1, {C("CAlgoControl::ManualControlEnable", {word, 3, 1}), C("CLTM::UpdateSuspend", {1, 1})}},
      {4, 9, {C("CAlgoControl::ManualControlEnable", {word, 4, 0}), C("CLTM::UpdateResume", {1, 1})}},
      {5, 2, {C("CLTM::PropertyWrite", {1, 0x204, 2, 0xFFFFFFFFFFFFFFFFull})}},
      {6, 1, {}},
      {7, 2, {C("CAlgoControl::ManualControlEnable", {word, 5, 2})}},
      {8, 2, {Property("PropertyRead", 1, 0x573), Property("PropertyWrite", 1, 0x573, 0xBFFFFFFFu)}},
      {8, 1, {Property("PropertyRead", 1, 0x573), Property("PropertyWrite", 1, 0x573, 0x3FFFFFFFu)}},
      {9, 1, {}},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      Recorder::Instance().Default("CICBase::PropertyRead.value", 0x7FFFFFFF);
      Record q(0x0158, word, 20);
      q.U32(12, k.type).U32(16, k.mode);
      EXPECT_EQ(Send(rig.msc, q).result, 0) << k.type << " " << k.mode;
      EXPECT_EQ(CallsOf(), k.calls) << k.type << " " << k.mode;
    });
  }
  KernelHarness h;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.msc.printEnabled = true;
    Recorder::Instance().Script("CAlgoControl::ManualControlEnable", {4});
    Recorder::Instance().Script("CToneCurve::UpdateSuspend", {1});
    Record q(0x0158, 1, 20);
    q.U32(12, 2).U32(16, 1);
    EXPECT_EQ(Send(rig.msc, q).result, 5);
    EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 0x1 Set mode 1, type 2. --- FAILED!!!\n"), std::string::npos);
  });
}

// The manual ISP control's settings by type: the algorithm control's
// records from +16 (the local tone mapping's after its two fields), the
// local tone mapping's properties, the capture's manual bit.
TEST(DualStreamChannelCases, ManualIspControlSettingsReachTheirBlocks) {
  uint32_t const word = 2;
  struct Case {
    uint32_t type;
    Calls calls;
    char const* sent;  // the operation whose record starts with 0x11 0x22 0x33 0x44
    uint32_t sentBytes;
  } const cases[] = {
      {0, {C("CAlgoControl::ManualControlConfigWB", {word, 0})}, "CAlgoControl::ManualControlConfigWB", 24},
      {7, {C("CAlgoControl::ManualControlConfigWB", {word, 1})}, "CAlgoControl::ManualControlConfigWB", 24},
      {1, {C("CAlgoControl::ManualControlConfigCCM", {word})}, "CAlgoControl::ManualControlConfigCCM", 24},
      {2, {C("CAlgoControl::ManualControlConfigGTC", {word})}, "CAlgoControl::ManualControlConfigGTC", 24},
      {3, {C("CAlgoControl::ManualControlConfigLTM", {word, 0x11, 0x4433})}, nullptr, 20},
      {4, {C("CAlgoControl::ManualControlConfigLTMGTC", {word})}, "CAlgoControl::ManualControlConfigLTMGTC", 24},
      {5, {C("CLTM::PropertyWrite", {2, 0x205, 0x2211, 0xFFFFFFFFFFFFFFFFull})}, nullptr, 0},
      {6, {C("CLTM::PropertyWrite", {2, 0x206, 0x44332211, 0xFFFFFFFFFFFFFFFFull})}, nullptr, 0},
      {8, {Property("PropertyRead", 2, 0x573), Property("PropertyWrite", 2, 0x573, 0x80000003u)}, nullptr, 0},
      {9, {}, nullptr, 0},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      Recorder::Instance().Default("CICBase::PropertyRead.value", 0x80000002);
      Record q(0x0159, word, 40);
      q.U32(12, k.type).U8(16, 0x11).U8(17, 0x22).U8(18, 0x33).U8(19, 0x44).U8(20, 0x55);
      EXPECT_EQ(Send(rig.msc, q).result, 0) << k.type;
      EXPECT_EQ(CallsOf(), k.calls) << k.type;
      if (k.sent) {
        EXPECT_EQ(rig.ports.sent[k.sent].size(), k.sentBytes) << k.type;
        EXPECT_EQ(rig.ports.Sent<uint32_t>(k.sent), 0x44332211u) << k.type;
      }
      if (k.type == 3) {
        EXPECT_EQ(rig.ports.sent["CAlgoControl::ManualControlConfigLTM"].size(), 20u);
        EXPECT_EQ(rig.ports.Sent<uint8_t>("CAlgoControl::ManualControlConfigLTM"), 0x55);
      }
    });
  }
}

// The zoom the host reads: the capture over the FES crop (the smaller of
// the two ways), rounded, for both outputs; 0 for no crop.
TEST(DualStreamChannelCases, TheCurrentZoomIsTheCaptureOverTheFesCrop) {
  struct Case {
    uint16_t captureW, captureH;
    uint32_t cropW, cropH;
    uint16_t zoom;
  } const cases[] = {
      {4000, 3000, 4000, 3000, 1024}, {4000, 3000, 2000, 1500, 2048}, {4000, 3000, 2000, 1000, 2048},
      {4000, 3000, 3000, 3000, 1024}, {4000, 3000, 3000, 2250, 1365}, {4000, 3000, 0, 0, 0},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.msc.Channel(1)->captureSize[0] = k.captureW;
      rig.msc.Channel(1)->captureSize[1] = k.captureH;
      rig.msc.Pluv(1)->fesCrop = {0, 0, k.cropW, k.cropH};
      Record q(0x0811, 1, 16);
      EXPECT_EQ(Send(rig.msc, q).result, 0);
      EXPECT_EQ(q.R16(12), k.zoom) << k.cropW << "x" << k.cropH;
      EXPECT_EQ(q.R16(14), k.zoom) << k.cropW << "x" << k.cropH;
    });
  }
}

// The switch-over factor by board and channel.
TEST(DualStreamChannelCases, TheSwitchOverFactorFollowsTheBoard) {
  struct Case {
    uint32_t board;
    uint16_t c0, c1, c2;
  } const cases[] = {
      {80, 2500, 1024, 1024},  {83, 2500, 1024, 1024}, {175, 2500, 1024, 1024}, {172, 2500, 5000, 1024},
      {173, 2500, 5000, 1024}, {84, 1024, 2048, 1024}, {0, 1024, 2048, 1024},   {174, 1024, 2048, 1024},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig(k.board);
      uint16_t const expected[3] = {k.c0, k.c1, k.c2};
      for (unsigned long c = 0; c < 3; ++c) {
        rig.msc.Pluv(c)->fovRatio = 2048;
        rig.msc.Pluv(c)->switchOver = 2500;
        Record q(0x0814, static_cast<uint32_t>(c), 14);
        EXPECT_EQ(Send(rig.msc, q).result, 0);
        EXPECT_EQ(q.R16(12), expected[c]) << "board " << k.board << " channel " << c;
      }
    });
  }
}

// The pair's largest zoom: channel 0's, or channel 1's in this channel's
// field of view when larger; the unit 1024 after it.
TEST(DualStreamChannelCases, ThePairsLargestZoomTakesTheTeleCamerasInThisFieldOfView) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.msc.printEnabled = true;
    // Channel 1 (the tele camera) scales a 4000 x 3000 input to a
    // 1000 x 750 output: its largest zoom is not channel 0's.
    sDSCChannelInfo* tele = rig.msc.Channel(1);
    tele->scalerInputSize[0][0] = 4000;
    tele->scalerInputSize[0][1] = 3000;
    tele->outputConfig[0].width = 1000;
    tele->outputConfig[0].height = 750;
    tele->outputEnable[sDSCChannelInfo::kOutputConfigured0] = 1;
    sMaxZoomFactor a{}, b{};
    rig.msc.ComputeMaxZoomFactor(0, &a);
    rig.msc.ComputeMaxZoomFactor(1, &b);
    ASSERT_NE(a.overall, b.overall);
    for (uint16_t ratio : {uint16_t{0}, uint16_t{256}, uint16_t{1024}, uint16_t{3072}}) {
      rig.msc.Pluv(2)->fovRatio = ratio;
      Record q(0x0813, 2, 16);
      EXPECT_EQ(Send(rig.msc, q).result, 0);
      uint32_t const tele = (uint32_t{b.overall} * ratio) >> 10;
      EXPECT_EQ(q.R16(12), static_cast<uint16_t>(a.overall > tele ? a.overall : tele)) << ratio;
      EXPECT_EQ(q.R16(14), 1024);
    }
    EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 2  Sync Zoom factor ["), std::string::npos);
  });
}

// The central field of view, the stabilisation and its parameters go to
// the back-end scaler's properties for the whole channel word; video HDR
// and the tone-mapping locks to their blocks; each case's statuses ORed.
TEST(DualStreamChannelCases, ScalerPropertiesVideoHdrAndToneMappingLocks) {
  struct Case {
    char const* what;
    uint16_t id;
    uint32_t length;
    std::vector<std::pair<uint32_t, uint32_t>> fields;  // offset, u32
    Calls calls;
  };
  uint32_t const word = 0x80000003;
  std::vector<Case> const cases = {
      {"cfov on", 0x0812, 16, {{12, 7}}, {C("CAlgoControlBESProc::PropertyWrite", {word, 0x808, 1})}},
      {"cfov off", 0x0812, 16, {{12, 0x10000}}, {C("CAlgoControlBESProc::PropertyWrite", {word, 0x808, 0})}},
      {"stabilisation on", 0x4700, 20, {{12, 5}}, {C("CAlgoControlBESProc::PropertyWrite", {word, 0x802, 1})}},
      {"stabilisation both", 0x4700, 20, {{12, 1}, {16, 9}}, {C("CAlgoControlBESProc::PropertyWrite", {word, 0x802, 3})}},
      {"stabilisation second only", 0x4700, 20, {{16, 1}}, {C("CAlgoControlBESProc::PropertyWrite", {word, 0x802, 2})}},
      {"stabilisation parameters",
       0x4701,
       28,
       {{12, 5}, {16, 0xFFFFFFFE}, {20, 0x7FFFFFFF}, {24, 0}},
       {C("CAlgoControlBESProc::PropertyWrite", {word, 0x804, 5}),
        C("CAlgoControlBESProc::PropertyWrite", {word, 0x805, 0xFFFFFFFF}),
        C("CAlgoControlBESProc::PropertyWrite", {word, 0x806, 0x7FFFFFFF}),
        C("CAlgoControlBESProc::PropertyWrite", {word, 0x807, 0})}},
      {"video hdr on",
       0x1006,
       16,
       {{12, 1}},
       {C("CImageFlow::RequestMBNRBuffers", {3, 1920, 1080}), C("CAlgoControl::MBNREnable", {3, 1, 1, 0}),
        C("CAlgoControl::MBNREnable", {3, 1, 1, 1}), C("CICBase::VHDREnable", {3, 1})}},
      {"video hdr off", 0x1006, 16, {{12, 0x100}}, {C("CICBase::VHDREnable", {3, 0})}},
      {"tone mapping held",
       0x2002,
       12,
       {},
       {C("CTimeMachine::LockLTM", {3, 1}), C("CAlgoControlNoiClrProc::SubBlockLock", {3, 8, 1, 1})}},
      {"tone mapping let go",
       0x2003,
       12,
       {},
       {C("CTimeMachine::LockLTM", {3, 0}), C("CAlgoControlNoiClrProc::SubBlockLock", {3, 8, 0, 1})}},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.msc.Pluv(3)->fesOutWidth = 1920;
      rig.msc.Pluv(3)->fesOutHeight = 1080;
      Record q(k.id, word, k.length);
      for (auto const& f : k.fields) q.U32(f.first, f.second);
      EXPECT_EQ(Send(rig.msc, q).result, 0) << k.what;
      EXPECT_EQ(CallsOf(), k.calls) << k.what;
      sDSCChannelInfoPluv const& p = *rig.msc.Pluv(3);
      if (k.id == 0x0812) {
        EXPECT_EQ(p.cfov, q.R16(12) ? 1 : 0) << k.what;
      }
      if (k.id == 0x4700) {
        EXPECT_EQ(p.stabilisation, q.R32(12) ? 1 : 0) << k.what;
      }
      if (k.id == 0x1006) {
        EXPECT_EQ(p.vhdr[0] + p.vhdr[1], q.bytes[12] ? 2 : 0) << k.what;
      }
    });
  }
  // Statuses: every call's, ORed.
  KernelHarness h;
  h.Run([&] {
    Rig rig;
    Recorder::Instance().Script("CAlgoControl::MBNREnable", {2, 4});
    Recorder::Instance().Script("CICBase::VHDREnable", {16});
    Record v(0x1006, 0, 13);
    v.U8(12, 1);
    EXPECT_EQ(Send(rig.msc, v).result, 22);
    Recorder::Instance().Script("CTimeMachine::LockLTM", {1});
    Recorder::Instance().Script("CAlgoControlNoiClrProc::SubBlockLock", {8});
    Record l(0x2002, 0, 12);
    EXPECT_EQ(Send(rig.msc, l).result, 9);
    Recorder::Instance().Script("CAlgoControlBESProc::PropertyWrite", {0, 2, 0, 4});
    Record s(0x4701, 0, 28);
    EXPECT_EQ(Send(rig.msc, s).result, 6);
  });
}

// With the secondary scaler cascaded a zoom is the channel's one-entry
// multi-camera zoom at its factor for every output; without, the last
// zoom command is kept.
TEST(DualStreamChannelCases, ACascadedSecondaryScalerZoomsAsAMultiCameraEntry) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Record s(0x0816, 1, 16);
    s.U32(12, 1);
    EXPECT_EQ(Send(rig.msc, s).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CAlgoControl::AuxSclCascadeEnable", {1, 1})}));
    EXPECT_EQ(rig.msc.Pluv(1)->auxSclCascade, 1);
    Record z(0x0810, 1, 14);
    z.U16(12, 2048);
    EXPECT_EQ(Send(rig.msc, z).result, 0);
    sDSCChannelInfoPluv const& p = *rig.msc.Pluv(1);
    EXPECT_EQ(p.pendingMultiCamZoom, 1);
    EXPECT_EQ(p.multiCamEntry[0], 1);
    EXPECT_EQ(p.multiCamEntry[1], 2048);
    EXPECT_EQ(p.multiCamEntry[2], 2048);
    EXPECT_EQ(p.multiCamEntry[3], 2048);
    uint32_t last = 0;
    std::memcpy(&last, p.lastZoomCommand + 12, 4);
    EXPECT_EQ(last, 0u);

    for (uint32_t v : {2u, 0u}) {
      Recorder::Instance().Reset();
      s.U32(12, v);
      EXPECT_EQ(Send(rig.msc, s).result, 0);
      EXPECT_EQ(CallsOf(), (Calls{C("CAlgoControl::AuxSclCascadeEnable", {1, 0})}));
    }
    // The algorithm control's refusal is the command's.
    Recorder::Instance().Script("CAlgoControl::AuxSclCascadeEnable", {0xFFFFFFFFu});
    EXPECT_EQ(Send(rig.msc, s).result, -1);
    EXPECT_EQ(rig.msc.Pluv(1)->auxSclCascade, 0);
    z.U16(12, 1536);
    EXPECT_EQ(Send(rig.msc, z).result, 0);
    std::memcpy(&last, p.lastZoomCommand + 12, 4);
    EXPECT_EQ(last, 1536u);
  });
}

// The back-end scaler's valid rectangle is written at +68 only when the
// control answers; its failure is the command's.
TEST(DualStreamChannelCases, TheValidOutputRectangleIsWrittenOnlyWhenTheControlAnswers) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    uint32_t const rect[4] = {10, 20, 1900, 1060};
    rig.ports.Answer("CAlgoControl::BESOutputValidRectGet", rect);
    Record q(0x0B15, 0, 84);
    EXPECT_EQ(Send(rig.msc, q).result, 0);
    EXPECT_EQ(q.R32(68), 10u);
    EXPECT_EQ(q.R32(72), 20u);
    EXPECT_EQ(q.R32(76), 1900u);
    EXPECT_EQ(q.R32(80), 1060u);
    Recorder::Instance().Script("CAlgoControl::BESOutputValidRectGet", {0xFFFFFFFFu});
    Record f(0x0B15, 0, 84);
    f.U32(68, 0xAB);
    EXPECT_EQ(Send(rig.msc, f).result, -1);
    EXPECT_EQ(f.R32(68), 0xABu);
  });
}

// The vision resizers: the output ids (1 to 3, else 0), the raw resizer's
// crop kept and sent, its output's format (past 3 as 4) and size, and its
// pool's one plane at 64-byte rows.
TEST(DualStreamChannelCases, VisionResizersTakeTheirIdsCropsAndOutputs) {
  {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    for (auto const& k : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {3, 3}, {0, 0}, {4, 0}}) {
      Recorder::Instance().Reset();
      Record e(0x5000, 1, 20);
      e.U8(12, 2).U32(16, k.first);
      Record c(0x5001, 1, 32);
      c.U32(12, 8).U32(16, 16).U32(20, 640).U32(24, 480).U32(28, k.first);
      Record s(0x5002, 1, 20);
      s.U16(12, 320).U16(14, 240).U32(16, k.first);
      EXPECT_EQ(Send(rig.msc, e).result, 0);
      EXPECT_EQ(Send(rig.msc, c).result, 0);
      EXPECT_EQ(Send(rig.msc, s).result, 0);
      EXPECT_EQ(CallsOf(), (Calls{C("CAlgoControl::VisionResEnable", {1, 1, k.second}),
                                  C("CAlgoControl::VisionResCropSet", {1, 8, 16, 640, 480, k.second}),
                                  C("CAlgoControl::VisionResSizeSet", {1, 320, 240, k.second})}))
          << k.first;
    }
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CVisionResize::InputCropSet", {3});
    Record r(0x5008, 1, 28);
    r.U32(12, 4).U32(16, 6).U32(20, 1280).U32(24, 720);
    EXPECT_EQ(Send(rig.msc, r).result, 3);
    EXPECT_EQ(CallsOf(), (Calls{C("CVisionResize::InputCropSet", {1})}));
    sBTRect const sent = rig.ports.Sent<sBTRect>("CVisionResize::InputCropSet");
    EXPECT_EQ(sent.x, 4u);
    EXPECT_EQ(sent.y, 6u);
    EXPECT_EQ(sent.width, 1280u);
    EXPECT_EQ(sent.height, 720u);
    EXPECT_EQ(rig.msc.Pluv(1)->visionInputCrop.width, 1280u);
  });
  }
  struct Output {
    uint32_t format, kept;
    uint16_t width, height;
    uint32_t stride;
  } const outputs[] = {{0, 0, 216, 256, 256}, {1, 1, 216, 256, 448}, {3, 3, 100, 10, 256}, {7, 4, 64, 2, 128}};
  for (Output const& k : outputs) {
    KernelHarness g;
    g.Run([&] {
      Rig rig;
      ASSERT_EQ(rig.msc.ChannelSetup(0), 0);
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CVisionResize::OutputFormatSet", {1});
      Recorder::Instance().Script("CVisionResize::OutputSizeSet", {4});
      Record o(0x5009, 0, 20);
      o.U16(12, k.width).U16(14, k.height).U32(16, k.format);
      EXPECT_EQ(Send(rig.msc, o).result, 5) << k.format;
      EXPECT_EQ(CallsOf({"CVisionResize::"}), (Calls{C("CVisionResize::OutputFormatSet", {0, k.kept}),
                                                     C("CVisionResize::OutputSizeSet", {0, k.width, k.height})}));
      sDSCChannelInfoPluv const& p = *rig.msc.Pluv(0);
      EXPECT_EQ(p.visionOutFormat, k.kept);
      EXPECT_EQ(p.visionOutWidth, k.width);
      EXPECT_EQ(p.visionOutHeight, k.height);
      CBufferPoolDynamic* pool = rig.msc.Channel(0)->outputPools[21];
      ASSERT_NE(pool, nullptr);
      EXPECT_STREQ(pool->Name(), "VisionResizeRaw0");
      ASSERT_EQ(pool->PlaneCount(), 1u) << k.format;
      EXPECT_EQ(pool->Stride(0), k.stride) << k.format;
      EXPECT_EQ(pool->PlaneSize(0), k.stride * k.height) << k.format;
    });
  }
}

// The depth camera's infrared source is the capture's property 0xE00 and
// its status the command's; the output buffer information answers in
// place.
TEST(DualStreamChannelCases, InfraredSelectAndOutputBufferInformation) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.msc.printEnabled = true;
    Recorder::Instance().Script("CICBase::PropertyWrite", {6});
    Record q(0x6004, 3, 14);
    q.U16(12, 2);
    EXPECT_EQ(Send(rig.msc, q).result, 6);
    EXPECT_EQ(CallsOf(), (Calls{Property("PropertyWrite", 3, 0xE00, 2)}));
    EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 0x3   IR Select  [Type 2] --- FAILED!!!\n"), std::string::npos);

    Record b(0x8001, 0, 32);
    b.U32(12, 16).U16(16, 2).U16(18, 2).U16(20, 2);
    EXPECT_EQ(Send(rig.msc, b).result, 0);
    EXPECT_EQ(b.R32(28), 64u);  // the alignment the host aligns its buffers to
  });
}

// The statistics filter's focus filters and colour histogram: the colour
// space must be 0 or 1 (else nothing is done), nine 2D coefficients from
// +18, 16 horizontal ones from +12, the horizontal filter's switches, sum
// modes and thresholds as the host gave them, the 16 KiB histogram over
// the record from +12.
TEST(DualStreamChannelCases, StatisticsFocusFiltersAndTheColourHistogram) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Record s(0xC010, 1, 36);
    s.U32(12, 1).U16(16, 1).U16(18, 0xFFF0).U16(34, 77);
    EXPECT_EQ(Send(rig.msc, s).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CFEStat::AF2DFilterCoefSet", {1, 1, 1})}));
    std::vector<uint8_t> const& coef = rig.ports.sent["CFEStat::AF2DFilterCoefSet"];
    ASSERT_EQ(coef.size(), 18u);
    EXPECT_EQ(coef[0], 0xF0);
    EXPECT_EQ(coef[16], 77);
    for (uint32_t space : {2u, 0xFFFFFFFFu}) {
      Recorder::Instance().Reset();
      s.U32(12, space);
      EXPECT_EQ(Send(rig.msc, s).result, 0);
      Record g(0xC011, 1, 36);
      g.U32(12, space);
      EXPECT_EQ(Send(rig.msc, g).result, 0);
      EXPECT_TRUE(CallsOf().empty()) << space;
    }
    Recorder::Instance().Reset();
    int16_t answer[9] = {1, 2, 3, 4, 5, 6, 7, 8, -9};
    rig.ports.Answer("CFEStat::AF2DFilterCoefGet", answer);
    Record g(0xC011, 1, 36);
    g.U32(12, 0).U16(16, 1);
    EXPECT_EQ(Send(rig.msc, g).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CFEStat::AF2DFilterCoefGet", {1, 0, 1})}));
    EXPECT_EQ(g.R16(18), 1);
    EXPECT_EQ(g.R16(34), 0xFFF7);

    Recorder::Instance().Reset();
    Record hc(0xC013, 1, 44);
    hc.U16(12, 5).U16(42, 9);
    Record he(0xC014, 1, 16);
    he.U8(12, 1).U8(13, 0).U8(14, 7).U8(15, 0);
    Record hm(0xC015, 1, 18);
    hm.U16(12, 3).U8(14, 1).U8(15, 0).U8(16, 2).U8(17, 0);
    Record ht(0xC016, 1, 20);
    ht.U16(12, 10).U16(14, 20).U16(16, 30).U16(18, 40);
    for (Record* r : {&hc, &he, &hm, &ht}) EXPECT_EQ(Send(rig.msc, *r).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CFEStat::AFHorzFiltCoefSet", {1}), C("CFEStat::AFHorzFiltEnableSet", {1, 1, 0, 1, 0}),
                                C("CFEStat::AFHorzFiltSumModeSet", {1, 3, 1, 0, 2, 0}),
                                C("CFEStat::AFHorzFiltThdSet", {1, 10, 20, 30, 40})}));
    std::vector<uint8_t> const& horz = rig.ports.sent["CFEStat::AFHorzFiltCoefSet"];
    ASSERT_EQ(horz.size(), 32u);
    EXPECT_EQ(horz[0], 5);
    EXPECT_EQ(horz[30], 9);

    Recorder::Instance().Reset();
    std::vector<uint8_t> histogram(16384, 0);
    histogram[0] = 0x5A;
    histogram[16383] = 0xA5;
    rig.ports.answers["CFEStat::ColorHistCapture"] = histogram;
    Record c(0xC00C, 1, 12 + 16384);
    EXPECT_EQ(Send(rig.msc, c).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CFEStat::ColorHistCapture", {1})}));
    EXPECT_EQ(c.bytes[12], 0x5A);
    EXPECT_EQ(c.bytes[12 + 16383], 0xA5);
  });
}

// A crop (BES 0 and 1, YCC) past the FES output the host asked for is
// logged with the rectangle, the FES output and the channel, and still
// goes to its scaler step: a BES crop to the scaler, the YCC crop to the
// capture's processing window 5 and the colour processor. A crop inside
// the FES output, or any crop before an FES output is set, logs nothing.
TEST(DualStreamChannelCases, CropsPastTheRequestedFesOutputAreLoggedAndStillApplied) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    Rig rig;
    sDSCChannelInfoPluv& p = *rig.msc.Pluv(1);
    p.fesSizeSet = 1;
    p.fesOutWidth = 640;
    p.fesOutHeight = 480;
    struct Case {
      uint16_t id;
      char const* line;
      char const* call;
    } const cases[] = {
        {0x0801, "Invalid BES[0] crop [600 400 100 90]  FES output [640 480] ch = 1!\n", "CAlgoControlBESProc::ScalerCropSet(1, 0)"},
        {0x080C, "Invalid BES[1] crop [600 400 100 90]  FES output [640 480] ch = 1!\n", "CAlgoControlBESProc::ScalerCropSet(1, 1)"},
        {0x0B10, "Invalid YCC crop [600 400 100 90]  FES output [640 480] ch = 1!\n",
         "CICBase::ProcWindowSizeSet(1, 5, 600, 400, 100, 90, 0, 0)"},
    };
    for (Case const& k : cases) {
      yomble::testing::Clear();
      Recorder::Instance().Reset();
      Record q(k.id, 1, 28);
      q.U32(12, 600).U32(16, 400).U32(20, 100).U32(24, 90);
      EXPECT_EQ(Send(rig.msc, q).result, 0) << std::hex << k.id;
      EXPECT_NE(yomble::testing::Captured().find(k.line), std::string::npos) << yomble::testing::Captured();
      EXPECT_TRUE(Called(k.call)) << std::hex << k.id << ": " << ::testing::PrintToString(CallsOf());
      // Inside the FES output: applied, nothing logged.
      yomble::testing::Clear();
      Record fits(k.id, 1, 28);
      fits.U32(12, 40).U32(16, 380).U32(20, 600).U32(24, 100);
      EXPECT_EQ(Send(rig.msc, fits).result, 0) << std::hex << k.id;
      EXPECT_EQ(yomble::testing::Captured().find("Invalid"), std::string::npos) << yomble::testing::Captured();
    }
    EXPECT_EQ(p.besCrop[0].x, 40u);
    EXPECT_EQ(p.besCrop[1].y, 380u);
    EXPECT_EQ(p.yccCrop.width, 600u);
    EXPECT_EQ(p.yccCrop.height, 100u);
    EXPECT_TRUE(Called("CAlgoControl::ClrProcCropSet(1, 0)"));
    // No FES output set: nothing to check the crop against.
    p.fesSizeSet = 0;
    yomble::testing::Clear();
    Record far(0x0801, 1, 28);
    far.U32(12, 5000).U32(20, 100).U32(24, 100);
    EXPECT_EQ(Send(rig.msc, far).result, 0);
    EXPECT_EQ(yomble::testing::Captured().find("Invalid"), std::string::npos) << yomble::testing::Captured();
    EXPECT_EQ(p.besCrop[0].x, 5000u);
  });
}

// A hardware block the dispatch does not know switches nothing and
// answers 0, saying so at debug level 10 and above with the command's id.
TEST(DualStreamChannelCases, AnUnknownHardwareBlockSaysItIsUnsupported) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    Rig rig;
    struct Case {
      uint16_t id;
      int level;
      char const* line;
    } const cases[] = {{0x8100, 10, "MSC: Unsupported command request; CMD id = 0x8100\n"},
                       {0x8101, 12, "MSC: Unsupported command request; CMD id = 0x8101\n"},
                       {0x8100, 9, nullptr}};
    for (Case const& k : cases) {
      yomble::testing::Clear();
      Recorder::Instance().Reset();
      rig.msc.debugLevel = k.level;
      Record q(k.id, 0, 16);
      q.U32(12, 2);
      EXPECT_EQ(Send(rig.msc, q).result, 0) << k.level;
      EXPECT_TRUE(CallsOf().empty()) << k.level;
      if (k.line)
        EXPECT_NE(yomble::testing::Captured().find(k.line), std::string::npos) << yomble::testing::Captured();
      else
        EXPECT_EQ(yomble::testing::Captured().find("Unsupported"), std::string::npos) << yomble::testing::Captured();
    }
  });
}

// Body detection is the exposure filter's on every channel but 2, which
// answers 0 with nothing called; the lux-adaptation switch takes tables 0,
// 1, 2 and 4 (0 to enable, 1 to disable) and refuses any other with
// nothing called.
TEST(DualStreamChannelCases, BodyDetectionAndTheLuxAdaptationSwitch) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Record body(0x0249, 2, 13);
    body.U8(12, 1);
    EXPECT_EQ(Send(rig.msc, body).result, 0);
    EXPECT_TRUE(CallsOf().empty());
    Recorder::Instance().Script("CAEBase::AeBodyDetectionSet", {6});
    Record other(0x0249, 3, 13);
    other.U8(12, 1);
    EXPECT_EQ(Send(rig.msc, other).result, 6);
    EXPECT_EQ(CallsOf(), (Calls{C("CAEBase::AeBodyDetectionSet", {3, 1})}));
    struct Case {
      uint16_t id;
      int32_t table;
      int result;
      char const* call;
    } const cases[] = {
        {0x0A13, 4, 0, "CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(1, 4, 0)"},
        {0x0A14, 4, 0, "CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(1, 4, 1)"},
        {0x0A13, 0, 0, "CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(1, 0, 0)"},
        {0x0A14, 2, 0, "CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(1, 2, 1)"},
        {0x0A13, 3, -1, nullptr},
        {0x0A14, 5, -1, nullptr},
        {0x0A13, -1, -1, nullptr},
    };
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      Record q(k.id, 1, 16);
      q.U32(12, static_cast<uint32_t>(k.table));
      EXPECT_EQ(Send(rig.msc, q).result, k.result) << std::hex << k.id << " " << k.table;
      EXPECT_EQ(CallsOf(), k.call ? Calls{k.call} : Calls{}) << std::hex << k.id << " " << k.table;
    }
  });
}

// The cases' own lines while printing is on: the largest zoom with its
// unit, the output switch, the camera processing mode, the LED selection
// as the capture takes it (types 3 and 4 as 4 and 5) with its outcome;
// a temporal filter enabled before its start says so at debug level 10
// and above. With printing off the cases say nothing.
TEST(DualStreamChannelCases, TheCasesLinesNameTheChannelAndTheirValues) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.msc.printEnabled = true;
    Record zoom(0x080F, 1, 16);
    EXPECT_EQ(Send(rig.msc, zoom).result, 0);
    EXPECT_EQ(zoom.R16(14), 1024u);
    std::string const largest = "[MSC] CH = 1  Zoom factor [" + std::to_string(zoom.R16(12)) + ", 1024], \n";
    EXPECT_NE(yomble::testing::Captured().find(largest), std::string::npos) << yomble::testing::Captured();
    Record output(0x0B12, 1, 17);
    output.U32(12, 1).U8(16, 1);
    EXPECT_EQ(Send(rig.msc, output).result, 0);
    EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 0x1   OutputIndex 1: En=1\n"), std::string::npos);
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CAlgoControl::CameraProcessingConfig", {9});
    Record processing(0x014B, 1, 16);
    processing.U32(12, 3);
    EXPECT_EQ(Send(rig.msc, processing).result, 9);
    EXPECT_EQ(CallsOf(), (Calls{C("CAlgoControl::CameraProcessingConfig", {1, 3})}));
    EXPECT_NE(yomble::testing::Captured().find("[MSC] CH = 0x1 Cam Processing Config [3]\n"), std::string::npos);
    struct Led {
      uint16_t type;
      uint32_t taken, status;
      char const* line;
    } const leds[] = {
        {3, 4, 0, "[MSC] CH = 0x1   Projector Sel  [Type 4, Param 7] \n"},
        {4, 5, 2, "[MSC] CH = 0x1   Projector Sel  [Type 5, Param 7] --- FAILED!!!\n"},
        {5, 5, 0, "[MSC] CH = 0x1   Projector Sel  [Type 5, Param 7] \n"},
        {2, 2, 0, "[MSC] CH = 0x1   Projector Sel  [Type 2, Param 7] \n"},
    };
    for (Led const& k : leds) {
      yomble::testing::Clear();
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CICBase::LEDParmsSet", {k.status});
      Record led(0x0609, 1, 16);
      led.U16(12, k.type).U16(14, 7);
      EXPECT_EQ(Send(rig.msc, led).result, static_cast<int>(k.status)) << k.type;
      EXPECT_EQ(CallsOf(), (Calls{C("CICBase::LEDParmsSet", {1, k.taken, 7})})) << k.type;
      EXPECT_NE(yomble::testing::Captured().find(k.line), std::string::npos) << yomble::testing::Captured();
    }
    for (int level : {10, 9}) {
      yomble::testing::Clear();
      rig.msc.debugLevel = level;
      Record enable(0xC113, 1, 12);
      EXPECT_EQ(Send(rig.msc, enable).result, -1) << level;
      bool const said = yomble::testing::Captured().find("Temporal filtering is not started yet!\n") != std::string::npos;
      EXPECT_EQ(said, level >= 10) << yomble::testing::Captured();
    }
    rig.msc.printEnabled = false;
    yomble::testing::Clear();
    EXPECT_EQ(Send(rig.msc, zoom).result, 0);
    EXPECT_EQ(Send(rig.msc, output).result, 0);
    Record led(0x0609, 1, 16);
    EXPECT_EQ(Send(rig.msc, led).result, 0);
    EXPECT_EQ(yomble::testing::Captured().find("[MSC]"), std::string::npos) << yomble::testing::Captured();
  });
}

// The channel's switches the dispatch keeps (side-by-side, the multi-bit
// enable, the FES adjustment), the FES crop and output size read back by
// the FES query (a size past 16 bits refused, the size kept), and the
// focus filter's master-slave properties and slave distance.
TEST(DualStreamChannelCases, ChannelSwitchesTheFesAndTheFocusPropertiesThroughTheDispatch) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    sDSCChannelInfoPluv const& p = *rig.msc.Pluv(1);
    Record sbs(0x013B, 1, 13);
    EXPECT_EQ(Send(rig.msc, sbs.U8(12, 2)).result, 0);
    EXPECT_EQ(p.sbs, 2u);
    Record bits(0x013F, 1, 13);
    EXPECT_EQ(Send(rig.msc, bits.U8(12, 4)).result, 0);
    EXPECT_EQ(rig.msc.multiBitEnable, 1u);
    EXPECT_EQ(Send(rig.msc, bits.U8(12, 0)).result, 0);
    EXPECT_EQ(rig.msc.multiBitEnable, 0u);
    Record adjust(0x0903, 1, 13);
    EXPECT_EQ(Send(rig.msc, adjust.U8(12, 1)).result, 0);
    EXPECT_EQ(p.fesAdjust, 1u);
    EXPECT_TRUE(CallsOf().empty());

    Recorder::Instance().Script("CAlgoControlBayerProc::FSCLCropSet", {4});
    Record crop(0x0900, 1, 28);
    crop.U32(12, 8).U32(16, 6).U32(20, 1920).U32(24, 1080);
    EXPECT_EQ(Send(rig.msc, crop).result, 4);
    EXPECT_TRUE(Called("CAlgoControlBayerProc::FSCLCropSet(1)"));
    Record size(0x0901, 1, 20);
    size.U32(12, 1280).U32(16, 720);
    EXPECT_EQ(Send(rig.msc, size).result, 0);
    EXPECT_TRUE(Called("CAlgoControlBayerProc::FSCLOutputSizeSet(1, 1280, 720)"));
    EXPECT_EQ(p.fesSizeSet, 1u);
    Record wide(0x0901, 1, 20);
    wide.U32(12, 0x10000).U32(16, 720);
    EXPECT_EQ(Send(rig.msc, wide).result, -1);
    Record get(0x0902, 1, 36);
    EXPECT_EQ(Send(rig.msc, get).result, 0);
    uint32_t const expected[] = {8, 6, 1920, 1080, 1280, 720};
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(get.R32(12 + 4 * k), expected[k]) << k;

    Recorder::Instance().Reset();
    Record aps(0x8416, 0x80000001u, 13);
    EXPECT_EQ(Send(rig.msc, aps.U8(12, 3)).result, 0);
    Record contrast(0x8417, 0x80000001u, 13);
    EXPECT_EQ(Send(rig.msc, contrast.U8(12, 1)).result, 0);
    EXPECT_EQ(rig.msc.msContrastFocus, 1u);
    EXPECT_EQ(CallsOf(), (Calls{C("CAFVelmor::PropertyWrite", {0x80000001u, 6, 3, static_cast<uint64_t>(-1)}),
                                C("CAFVelmor::PropertyWrite", {1, 7, 1, static_cast<uint64_t>(-1)})}));
    Recorder::Instance().Reset();
    rig.ports.Answer("CAFVelmor::FocusSlaveDistGet", int32_t{-5});
    Recorder::Instance().Script("CAFVelmor::FocusSlaveDistGet", {3});
    Record distance(0x8419, 0x80000001u, 16);
    EXPECT_EQ(Send(rig.msc, distance).result, 3);
    EXPECT_EQ(static_cast<int32_t>(distance.R32(12)), -5);
    EXPECT_EQ(CallsOf(), (Calls{C("CAFVelmor::FocusSlaveDistGet", {0x80000001u})}));
  });
}

// The temporal filter starts at the channel's single-pipeline FES maximum
// (halved, rounded up, while the scaler is bypassed); a second start says
// "already" (disposition 2, result 0) with nothing called, as a stop of a
// filter that never started answers 0 with nothing called.
TEST(DualStreamChannelCases, TheTemporalFilterStartsOnceAtTheFesMaximum) {
  KernelHarness h;
  h.Run([] {
    for (uint8_t bypass : {0, 1}) {
      Rig rig;
      sDSCChannelInfoPluv& p = *rig.msc.Pluv(1);
      p.scalerBypass = bypass;
      Recorder::Instance().Default("CImageFlow::CTFBufferMalloc", 0x1000);
      uint32_t w = 0, hgt = 0;
      rig.msc.ComputeSinglePipelineMaxFESOutputSize(1, &w, &hgt);
      Record start(0xC100, 1, 12);
      Outcome const o = Send(rig.msc, start);
      EXPECT_EQ(o.result, 0) << int{bypass};
      EXPECT_EQ(o.disposition, 0u) << int{bypass};
      std::vector<std::string> const config = CallsOf({"CAlgoControlNoiClrProc::BufConfig"});
      ASSERT_EQ(config.size(), 1u) << int{bypass};
      std::string const dims = ", " + Arg((w + 1) >> bypass) + ", " + Arg((hgt + 1) >> bypass) + ", 2, ";
      EXPECT_NE(config[0].find(dims), std::string::npos) << config[0] << " " << dims;
      EXPECT_EQ(p.tfReference, 0x1000u);
      Recorder::Instance().Reset();
      Outcome const again = Send(rig.msc, start);
      EXPECT_EQ(again.result, 0);
      EXPECT_EQ(again.disposition, 2u);
      EXPECT_TRUE(CallsOf().empty());
      Record stop(0xC101, 1, 12);
      EXPECT_EQ(Send(rig.msc, stop).result, 0);
      EXPECT_TRUE(Called("CImageFlow::CTFBufferFree(1)"));
      EXPECT_EQ(p.tfReference, 0u);
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(rig.msc, stop).result, 0);
      EXPECT_TRUE(CallsOf().empty());
    }
  });
}

// The preview scaler (0, 1 or 2) is kept and the face-detection mapping
// follows it, whose status answers; a scaler past 2 is refused with the
// selection kept and nothing called. The bracket focus's time-out goes to
// the channel's focus filter, whose status answers.
TEST(DualStreamChannelCases, ThePreviewScalerAndTheBracketFocusTimeOut) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Recorder::Instance().Script("CDSControllerBase::FDRecMappingReionSet", {3});
    Record scaler(0x080E, 1, 13);
    EXPECT_EQ(Send(rig.msc, scaler.U8(12, 1)).result, 3);
    EXPECT_EQ(rig.msc.Channel(1)->previewScaler, 1u);
    EXPECT_EQ(CallsOf(), (Calls{C("CDSControllerBase::FDRecMappingReionSet", {1})}));
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(rig.msc, scaler.U8(12, 3)).result, -1);
    EXPECT_EQ(rig.msc.Channel(1)->previewScaler, 1u);
    EXPECT_TRUE(CallsOf().empty());
    Recorder::Instance().Script("CAFVelmor::FocusAndSuspendForBracketParams", {2});
    Record wait(0x0242, 1, 20);
    wait.U32(12, 9).U32(16, 7000);
    EXPECT_EQ(Send(rig.msc, wait).result, 2);
    EXPECT_EQ(CallsOf(), (Calls{C("CAFVelmor::FocusAndSuspendForBracketParams", {1, 7000})}));
  });
}

// A channel past the last and a record shorter than its case are refused
// (-1) with an error line naming the command, at debug level 10 and above.
TEST(DualStreamChannelCases, RefusedRecordsSayWhyAtDebugLevelTen) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    Rig rig;
    for (int level : {10, 9}) {
      yomble::testing::Clear();
      rig.msc.debugLevel = level;
      Record far(0x8100, 7, 16);
      EXPECT_EQ(Send(rig.msc, far).result, -1);
      Record small(0x8100, 0, 15);
      EXPECT_EQ(Send(rig.msc, small).result, -1);
      std::string const& said = yomble::testing::Captured();
      // The text, on an error line of the dispatch's source.
      auto const error = [&](char const* text) {
        size_t const at = said.find(text);
        if (at == std::string::npos) return false;
        size_t const start = said.rfind('\n', at) == std::string::npos ? 0 : said.rfind('\n', at) + 1;
        return said.compare(start, 20, "ERR: ds_dispatch.cc:") == 0;
      };
      bool const channel = error("[MSC] CMD = 0x8100: channel 7 past the last\n");
      bool const record = error("[MSC] CMD = 0x8100: record of 15 bytes, 16 needed\n");
      EXPECT_EQ(channel, level >= 10) << said;
      EXPECT_EQ(record, level >= 10) << said;
    }
  });
}

// Every hardware block the host may switch reaches its processor's
// component (the vision resizer's phase-detection pixels for block 300),
// on and off; the multi-camera focus behaviour needs the focus filter and
// tells the phase detection only where the channel has one; the floating
// focus window's mask reaches the statistics filter; the tone mapping's
// processing mode reaches the algorithm control and, as "mode 1", the
// focus filter.
TEST(DualStreamChannelCases, HardwareBlocksFocusBehaviourFloatingWindowAndToneMappingMode) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    struct Block {
      uint32_t block;
      char const* processor;
      uint32_t component;
    } const blocks[] = {{0, "CAlgoControlBayerProc", 0},   {1, "CAlgoControlBayerProc", 1},
                        {3, "CAlgoControlBayerProc", 3},   {5, "CAlgoControlBayerProc", 5},
                        {6, "CAlgoControlBayerProc", 6},   {8, "CAlgoControlBayerProc", 8},
                        {11, "CAlgoControlBayerProc", 13}, {12, "CAlgoControlBayerProc", 14},
                        {13, "CAlgoControlBayerProc", 11}, {14, "CAlgoControlBayerProc", 12},
                        {15, "CAlgoControl", 44},          {103, "CAlgoControlNoiClrProc", 10},
                        {106, "CAlgoControlNoiClrProc", 14}};
    for (Block const& b : blocks)
      for (uint16_t id : {uint16_t{0x8100}, uint16_t{0x8101}}) {
        Recorder::Instance().Reset();
        Record q(id, 1, 16);
        q.U32(12, b.block);
        EXPECT_EQ(Send(rig.msc, q).result, 0) << b.block;
        std::string const op = std::string(b.processor) + "::ComponentEnable";
        EXPECT_EQ(CallsOf(), (Calls{C(op.c_str(), {1, b.component, id == 0x8100 ? 1u : 0u, 1})})) << b.block;
      }
    Recorder::Instance().Reset();
    Record pdp(0x8101, 1, 16);
    EXPECT_EQ(Send(rig.msc, pdp.U32(12, 300)).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CVisionResize::PDPEnable", {1, 0})}));

    Recorder::Instance().Reset();
    Record behaviour(0x841A, 1, 16);
    behaviour.U32(12, 1);
    rig.ports.absent.insert("CPDAF");
    EXPECT_EQ(Send(rig.msc, behaviour).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CAFVelmor::FocusMultiCamBehaviorSet", {1, 1})}));
    rig.ports.absent.insert("CAFVelmor");
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(rig.msc, behaviour).result, -1);
    Record position(0x8418, 1, 16);
    EXPECT_EQ(Send(rig.msc, position).result, -1);
    EXPECT_TRUE(CallsOf().empty());
    rig.ports.absent.clear();

    Recorder::Instance().Reset();
    Record floating(0x8412, 1, 14);
    EXPECT_EQ(Send(rig.msc, floating.U16(12, 0x0F0F)).result, 0);
    EXPECT_EQ(CallsOf(), (Calls{C("CFEStat::AFFloatingWindowSet", {1, 0x0F0F, 1})}));
    for (uint32_t mode : {1u, 2u}) {
      Recorder::Instance().Reset();
      Record ltm(0x0A44, 1, 16);
      EXPECT_EQ(Send(rig.msc, ltm.U32(12, mode)).result, 0);
      EXPECT_EQ(CallsOf(), (Calls{C("CAlgoControl::LTMProcModeSet", {1, mode}),
                                  C("CAFVelmor::PropertyWrite", {1, 0x74A, mode == 1, static_cast<uint64_t>(-1)})}))
          << mode;
    }
  });
}

// Each of these cases refuses a record shorter than its fields (-1, the
// record as it came, nothing called), and a channel past the last.
TEST(DualStreamChannelCases, MalformedRecordsAreRefusedWithNothingCalled) {
  struct Case {
    uint16_t id;
    uint32_t shortest;
  } const cases[] = {
      {0x013E, 16}, {0x0140, 18}, {0x0148, 20}, {0x0158, 20}, {0x0159, 20}, {0x0811, 16}, {0x0812, 14},
      {0x0813, 16}, {0x0814, 14}, {0x0816, 16}, {0x0B15, 84}, {0x1006, 13}, {0x4700, 20}, {0x4701, 28},
      {0x5000, 20}, {0x5001, 32}, {0x5002, 20}, {0x5008, 28}, {0x5009, 20}, {0x6004, 14}, {0x8001, 32},
      {0xC00C, 16396}, {0xC010, 36}, {0xC011, 36}, {0xC013, 44}, {0xC014, 16}, {0xC015, 18}, {0xC016, 20},
  };
  KernelHarness h;
  h.Run([&] {
    Rig rig;
    for (Case const& k : cases) {
      EXPECT_EQ(CDSControllerPluv::ShortestRecord(k.id), k.shortest) << std::hex << k.id;
      Recorder::Instance().Reset();
      Record q(k.id, 0, k.shortest - 1);
      for (uint32_t i = 12; i < q.bytes.size(); ++i) q.bytes[i] = static_cast<uint8_t>(i);
      std::vector<uint8_t> const before = q.bytes;
      EXPECT_EQ(Send(rig.msc, q).result, -1) << std::hex << k.id;
      EXPECT_EQ(q.bytes, before) << std::hex << k.id;
      EXPECT_TRUE(CallsOf().empty()) << std::hex << k.id;
      Record far(k.id, 4, k.shortest);
      EXPECT_EQ(Send(rig.msc, far).result, -1) << std::hex << k.id;
      EXPECT_TRUE(CallsOf().empty()) << std::hex << k.id;
    }
    // A 2-entry table past the case (0x2002, 0x2003 take the header only).
    Record l(0x2002, 9, 12);
    EXPECT_EQ(Send(rig.msc, l).result, -1);
    EXPECT_TRUE(CallsOf().empty());
  });
}

}  // namespace
