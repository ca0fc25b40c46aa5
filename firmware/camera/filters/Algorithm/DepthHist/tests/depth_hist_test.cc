// The depth-histogram filter on the kernel: the buffer loop with the
// capture, and the projector compliance record with the rails of a fake
// power supply, its order against the sensor's and the projector's
// readings, before device set-up, and the host's reply area.
#include "camera/depth_hist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/frame_meta.h"
#include "camera/power_supply.h"
#include "camera/strobe_driver.h"
#include "camera/tof_sensor.h"
#include "capture.h"
#include "tof_sensor_stand_in.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using yomble::testing::KernelHarness;

std::vector<std::string> gOrder;

class Depth : public camera::testing::TofSensorStandIn {
 public:
  bool streaming = false;
  uint8_t TofStreamingGet() override {
    gOrder.push_back("streaming?");
    return streaming;
  }
  uint32_t MiscOutputParamGet(eTofOutputParam p, float* v, uint8_t mode) override {
    gOrder.push_back("param " + std::to_string(p) + " mode " + std::to_string(mode));
    *v = p == 0 ? 2.0f : (p == 1 ? 1.5f : 7.25f);
    return 1;
  }
  int16_t SensorTemperatureReadGet() override {
    gOrder.push_back("temperature");
    return 41;
  }
};

class Projector : public CStrobeDriver {
 public:
  Projector() : CStrobeDriver("Projector", nullptr, nullptr, nullptr, 0x63) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* a, uint32_t* b) override { *a = *b = 0; }
  int TofGetProjectorCompliance(sCIspTofProjectorCompliance* r) override {
    gOrder.push_back("projector");
    r->projectorState = 0x5A;
    r->adcCh0 = 1.0f;
    return 0;
  }
};

// A supply whose task records the rails it switches.
class FakePower : public CPowerSupply {
 public:
  FakePower() : CPowerSupply("PowerSupplyDrv", nullptr, 1) {
    instance = this;
    Run();
    WaitTaskReady();
  }
  int Standby(bool) override { return 0; }
  uint32_t ConvertPowerRailBitfields(uint64_t channel, uint32_t rail) const override {
    return 1u << (channel * 5 + (rail < 5 ? rail : 0));
  }
  int MiscOutputParamGet() override {
    gOrder.push_back("outputs");
    return 0;
  }

 protected:
  int CmdTurnOnPower(uint64_t channel, uint32_t rail) override {
    gOrder.push_back("on " + std::to_string(channel) + "." + std::to_string(rail));
    return CPowerSupply::CmdTurnOnPower(channel, rail);
  }
  void CmdTurnOffPower(uint64_t channel, uint32_t rail) override {
    gOrder.push_back("off " + std::to_string(channel) + "." + std::to_string(rail));
    CPowerSupply::CmdTurnOffPower(channel, rail);
  }
  void CmdTurnOffDevicePower(uint32_t) override {}
};

class CameraDepthHist : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    gOrder.clear();
  }
  KernelHarness h;
};

TEST_F(CameraDepthHist, BufferLoopWhileEnabled) {
  h.Run([] {
    auto* f = new CDepthHistProc("DepthHist05", nullptr, 20);
    ASSERT_TRUE(f->Spawned());
    CPipe in("ICDHPOut", nullptr, 4), out("DHPOut", nullptr, 4);
    CFilter holder("IC", nullptr, 30, 1, 0, 0);
    out.AttachFilter(&holder);
    // The capture's sets carry the frame's record, which the filter reads
    // nothing of and leaves as it was.
    uint32_t const align[1] = {8}, stride[1] = {0}, size[1] = {256}, inSize[1] = {sizeof(sMetaData)};
    CBufferPoolStatic pool("DHPPool", nullptr, 1, 1, size, align, stride);
    CBufferPoolStatic capture("IC", nullptr, 3, 1, inSize, align, stride);
    ASSERT_EQ(f->BindInput(0, &in), 0u);
    ASSERT_EQ(f->BindOutput(0, &out), 0u);
    ASSERT_EQ(f->BindBufferPool(0, &pool), 0u);
    ASSERT_EQ(f->Start(), 0u);
    auto send = [&] {
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      m.ref.count = 3;
      for (int i = 0; i < 3; ++i) {
        m.ref.buffers[i] = capture.Get(0);
        auto* p = static_cast<uint8_t*>(m.ref.buffers[i]->Data(0));
        for (size_t k = 0; k < sizeof(sMetaData); ++k) p[k] = static_cast<uint8_t>(k * 11 + i);
      }
      ASSERT_EQ(in.Post(&m, 0), 0u);
      for (int i = 0; i < 3; ++i) {
        auto const* p = static_cast<uint8_t const*>(m.ref.buffers[i]->Data(0));
        for (size_t k = 0; k < sizeof(sMetaData); ++k)
          ASSERT_EQ(p[k], static_cast<uint8_t>(k * 11 + i)) << "buffer " << i << " byte " << k;
        m.ref.buffers[i]->Release(false, false);
      }
    };
    // Disabled: nothing posted, nothing printed, the set released.
    send();
    yombleMsg got{};
    EXPECT_NE(out.Pend(&got, 0), 0u);
    EXPECT_EQ(yomble::testing::Snapshot().find("DHP "), std::string::npos);
    EXPECT_EQ(capture.BufferInPoolGet(), 3u);
    // Enabled: one 256-byte buffer a set; Info says so.
    ASSERT_EQ(f->EnableSet(true), 0u);
    yomble::testing::Clear();
    f->Info(&yomble::testing::Collect);
    EXPECT_NE(yomble::testing::Snapshot().find("  enabled 1\n"), std::string::npos);
    bool on = false;
    ASSERT_EQ(f->EnableGet(&on), 0u);
    EXPECT_TRUE(on);
    send();
    EXPECT_NE(yomble::testing::Snapshot().find("DHP DepthHist05 buffers received"), std::string::npos);
    // The pool's one buffer is lent out: the next set gets no answer.
    send();
    EXPECT_EQ(capture.BufferInPoolGet(), 3u);
    ASSERT_EQ(out.Pend(&got, 0), 0u);
    ASSERT_EQ(got.ref.count, 1u);
    EXPECT_EQ(got.ref.buffers[0]->Payload(0), 256u);
    got.ref.buffers[0]->Release(false, false);
    yombleMsg more{};
    EXPECT_NE(out.Pend(&more, 0), 0u) << "one answer only";
    EXPECT_EQ(pool.BufferInPoolGet(), 1u);
    f->Stop();
    delete f;
  });
}

TEST_F(CameraDepthHist, ComplianceSwitchesRailsAroundTheReadings) {
  h.Run([] {
    auto* f = new CDepthHistProc("DepthHist05", nullptr, 20);
    ASSERT_EQ(f->Start(), 0u);
    FakePower* power = new FakePower;
    Depth sensor;
    Projector projector;
    // Before device set-up: a cleared record, tofMode 4, a failure.
    uint8_t host[96];
    std::memset(host, 0xCC, sizeof host);
    uint32_t const channel = 1;
    std::memcpy(host + 8, &channel, 4);
    EXPECT_NE(f->HostComplianceGet(host, sizeof host), 0u);
    EXPECT_EQ(host[12], 4);
    for (uint32_t i = 13; i < 88; ++i) ASSERT_EQ(host[i], 0) << i;
    EXPECT_TRUE(gOrder.empty());
    ASSERT_EQ(f->SetupDeviceByChannel(1, &sensor, &projector), 0u);
    // Rails off, not streaming: rails 0 and 3 on before the temperature,
    // off after the power outputs.
    sCIspTofProjectorCompliance rec;
    std::memset(&rec, 0xCC, sizeof rec);
    ASSERT_EQ(f->TofProjectorComplianceGet(1, &rec), 0u);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"streaming?", "on 1.0", "on 1.3", "temperature", "projector",
                                                "outputs", "outputs", "outputs", "off 1.0", "off 1.3"}));
    EXPECT_EQ(rec.tofMode, 4);
    EXPECT_EQ(rec.tofParam1, 0.0f);
    EXPECT_EQ(rec.tofParam2, 0.0f);
    EXPECT_EQ(rec.headroom, 0.0f);
    EXPECT_EQ(rec.sensorTemperature, 41.0f);
    EXPECT_EQ(rec.projectorState, 0x5A);
    EXPECT_EQ(rec.powerOutput0[0], 0);
    EXPECT_FALSE(power->IsPowerOn(1, ePowerRailSensor));
    // All rails on and streaming: no switching; the mode and parameters.
    gOrder.clear();
    ASSERT_EQ(power->TurnOnPower(1, ePowerRailAll), 1);
    gOrder.clear();
    sensor.streaming = true;
    ASSERT_EQ(f->TofProjectorComplianceGet(1, &rec), 0u);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"streaming?", "param 0 mode 4", "param 1 mode 4", "param 2 mode 2",
                                                "temperature", "projector", "outputs", "outputs", "outputs"}));
    EXPECT_EQ(rec.tofMode, 2);
    EXPECT_EQ(rec.tofParam1, 1.5f);
    EXPECT_EQ(rec.tofParam2, 7.25f);
    // The host's record: the reply at byte 12.
    std::memset(host, 0xCC, sizeof host);
    std::memcpy(host + 8, &channel, 4);
    ASSERT_EQ(f->HostComplianceGet(host, 88), 0u);
    EXPECT_EQ(host[12], 2);
    EXPECT_EQ(host[88], 0xCC);  // nothing past the record
    delete power;
    f->Stop();
    delete f;
  });
}

TEST_F(CameraDepthHist, MalformedCommandsAndReplyAreas) {
  h.Run([] {
    auto* f = new CDepthHistProc("DepthHist05", nullptr, 20);
    ASSERT_EQ(f->Start(), 0u);
    struct Case {
      uint32_t id;
      unsigned long length;
    } const cases[] = {{5, 8}, {11, 8}, {0x3305, 8}, {6, 1}, {8, 7}, {9, 23}, {10, 31}};
    for (Case const& c : cases) {
      uint8_t a[40] = {1};
      EXPECT_EQ(f->CmdPostAF(c.id, a, c.length, -1), kAFRefused) << c.id << " " << c.length;
    }
    // A null record address; priorities outside the kernel's range.
    EXPECT_EQ(f->TofProjectorComplianceGet(0, nullptr), kAFRefused);
    EXPECT_EQ(f->TaskPrioritySet(0), kAFRefused);
    EXPECT_EQ(f->TaskPrioritySet(256), kAFRefused);
    EXPECT_EQ(f->TaskPrioritySet(25), 0u);
    // Reply areas too small for the record: refused, nothing written.
    for (uint32_t length : {0u, 12u, 87u}) {
      uint8_t host[96];
      std::memset(host, 0xCC, sizeof host);
      EXPECT_EQ(f->HostComplianceGet(host, length), kAFRefused) << length;
      for (uint8_t b : host) ASSERT_EQ(b, 0xCC);
    }
    EXPECT_EQ(f->HostComplianceGet(nullptr, 88), kAFRefused);
    // A compliance request one byte short of its record address is refused
    // before it touches the record; a property read (4) answers with the
    // reply word as sent.
    {
      sCIspTofProjectorCompliance rec;
      std::memset(&rec, 0xCC, sizeof rec);
      uint8_t c[24] = {};
      c[8] = 1;
      uint64_t const at = reinterpret_cast<uintptr_t>(&rec);
      std::memcpy(c + 16, &at, 8);
      EXPECT_EQ(f->CmdPostAF(9, c, 23, -1), kAFRefused);
      for (size_t i = 0; i < sizeof rec; ++i) ASSERT_EQ(reinterpret_cast<uint8_t const*>(&rec)[i], 0xCC) << i;
      uint8_t pr[12] = {1};
      uint32_t const word = 0x12345678;
      std::memcpy(pr + 8, &word, 4);
      ASSERT_EQ(f->CmdPostAF(4, pr, sizeof pr, -1, pr, sizeof pr), 0u);
      uint32_t back = 0;
      std::memcpy(&back, pr + 8, 4);
      EXPECT_EQ(back, word);
    }
    // The ids by number: 6 enables, 7 reads it back at +1, 8 takes a
    // priority at +4 within 1-255.
    uint8_t en[2] = {1, 1};
    ASSERT_EQ(f->CmdPostAF(6, en, sizeof en, -1), 0u);
    uint8_t rd[2] = {1, 0};
    ASSERT_EQ(f->CmdPostAF(7, rd, sizeof rd, -1, rd, sizeof rd), 0u);
    EXPECT_EQ(rd[1], 1);
    for (uint32_t const p : {1u, 255u, 0u, 256u}) {
      uint8_t pr[8] = {1};
      std::memcpy(pr + 4, &p, 4);
      EXPECT_EQ(f->CmdPostAF(8, pr, sizeof pr, -1), p >= 1 && p <= 255 ? 0u : kAFRefused) << p;
    }
    en[1] = 0;
    ASSERT_EQ(f->CmdPostAF(6, en, sizeof en, -1), 0u);
    bool on = true;
    ASSERT_EQ(f->EnableGet(&on), 0u);
    EXPECT_FALSE(on);
    f->Stop();
    delete f;
  });
}

}  // namespace
