#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/camera_services.h"
#include "camera/power_supply.h"
#include "camera/fakes/bus.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/files.h"
#include "camera/isp_driver_bases.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"

namespace {

using camera::fakes::Recorder;

class FakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Reset();
    camera::fakes::ClearFiles();
  }
  Recorder& r = Recorder::Instance();
};

TEST_F(FakesTest, ScriptsAreTakenInTurnThenTheDefaultStays) {
  r.Script("ChipIDGet", {9, 10});
  r.Default("ChipIDGet", 12);
  EXPECT_EQ(ChipIDGet(), 9u);
  EXPECT_EQ(ChipIDGet(), 10u);
  EXPECT_EQ(ChipIDGet(), 12u);
  EXPECT_EQ(ChipIDGet(), 12u);
  EXPECT_EQ(IspTimeCodeGet(), 0u);  // nothing scripted
  EXPECT_EQ(IspTimestampFrequency(), 6000000u);
  EXPECT_EQ(r.Count("ChipIDGet"), 4u);
  r.Reset();
  EXPECT_EQ(ChipIDGet(), 0u);
  EXPECT_EQ(r.Calls(), std::vector<std::string>{"ChipIDGet()"});
}

TEST_F(FakesTest, EveryCallIsLoggedInOrderWithItsArguments) {
  CSystemConfigurator configurator;
  CRPCClient client;
  client.TracePost2Host(8, 8, 0x17C, 3, 0, 0);
  configurator.SaveHWRegConfigs();
  EXPECT_EQ(client.ErrorNotification(0, 0x40, 2), 0u);
  configurator.LoadHWRegConfigs();
  // (The configuration's construction asks for the chip, for its
  // tunables.)
  EXPECT_EQ(r.Calls(), (std::vector<std::string>{"ChipIDGet()", "TracePost2Host(8, 8, 380, 3, 0, 0)",
                                                 "SaveHWRegConfigs()", "ErrorNotification(0, 64, 2)",
                                                 "LoadHWRegConfigs()"}));
}

TEST_F(FakesTest, ObjectsComeBackByTheirScriptedNumber) {
  CSystemConfigurator configurator;
  int buses[2];
  camera::fakes::RegisterObject(1, &buses[0]);
  camera::fakes::RegisterObject(2, &buses[1]);
  EXPECT_EQ(camera::fakes::Object(1), &buses[0]);
  EXPECT_EQ(camera::fakes::Object(2), &buses[1]);
  EXPECT_EQ(camera::fakes::Object(0), nullptr);  // none registered
  EXPECT_EQ(camera::fakes::Object(3), nullptr);
  // The trace names are the real table's.
  EXPECT_STREQ(GetString_eKTraceEventLog(0x17C), "KTRACE_EVENT_MSC_CONFIGDRV_AVAILABLE");
  EXPECT_EQ(GetString_eKTraceEventLog(0x1BC), nullptr);
}

TEST_F(FakesTest, TheBackChannelServesFilesFromTheStore) {
  CRPCClient client;
  camera::fakes::SetFile("tuning/ae.bin", "0123456789");
  uint8_t buffer[8] = {};
  EXPECT_EQ(client.FileRead("tuning/ae.bin", 13, buffer, 4, 3), 4u);
  EXPECT_EQ(std::memcmp(buffer, "3456", 4), 0);
  EXPECT_EQ(client.FileRead("tuning/ae.bin", 13, buffer, 8, 8), 2u);  // the end of the file
  EXPECT_EQ(client.FileRead("tuning/ae.bin", 13, buffer, 8, 11), 0xFFFFFFFFu);
  EXPECT_EQ(client.FileRead("missing", 7, buffer, 8, 0), 0xFFFFFFFFu);
  sCIspCmdBackChannelDbgRPCFileInfo info = {};
  std::memcpy(info.path, "tuning/ae.bin", 13);
  info.pathLength = 13;
  EXPECT_EQ(client.FileInfo(&info), 0u);
  EXPECT_EQ(info.word0, 10u);
  info.pathLength = 500;  // longer than its field: no path
  EXPECT_EQ(client.FileInfo(&info), 0xFFFFFFFFu);
  EXPECT_EQ(client.FileInfo(nullptr), 0xFFFFFFFFu);
  uint8_t const text[] = {'a', 'b'};
  client.FileWrite("out.txt", 7, text, 2, 0);
  client.FileWrite("out.txt", 7, text, 1, 1);
  ASSERT_NE(camera::fakes::File("out.txt"), nullptr);
  EXPECT_EQ(*camera::fakes::File("out.txt"), "aba");
  EXPECT_EQ(r.Count("FileRead"), 4u);
  EXPECT_EQ(r.Calls()[0], "FileRead(\"tuning/ae.bin\", 4, 3)");
}

// What the resume sequence calls of the drivers reaches the fakes; their
// instances exist only when the test registers them. (The configuration
// driver is the real one: drivers/MIPI; the tunable manager is the real
// one: none until created.)
TEST_F(FakesTest, DriversAndServicesAreRecordedAndNullUntilRegistered) {
  EXPECT_EQ(TunableManager::GetInstance(), nullptr);
  EXPECT_EQ(CISPBESProcDrv::suspendFunc, nullptr);
}

TEST_F(FakesTest, BusReadsGiveTheStoredBytesAndWritesAreLoggedWithTheirs) {
  camera::fakes::FakeBus bus;
  camera::fakes::SetBusBytes(0x10, std::string("\x01\x02", 2), "\xAB\xCD");
  uint8_t const address[2] = {0x01, 0x02};
  uint8_t data[4] = {9, 9, 9, 9};
  EXPECT_EQ(bus.Read(0x10, address, 2, data, 4, 10), 0);
  EXPECT_EQ(data[0], 0xAB);
  EXPECT_EQ(data[1], 0xCD);
  EXPECT_EQ(data[2], 0);  // past the stored bytes
  r.Script("CIOController::Read", {1});
  data[0] = 7;
  EXPECT_EQ(bus.Read(0x10, address, 2, data, 1, 10), 1);  // a failed read leaves the buffer
  EXPECT_EQ(data[0], 7);
  uint8_t const value[3] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(bus.Write(0x1A, address, 2, value, 3, 10), 0);
  std::vector<std::string> const calls = r.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "CIOController::Read(16, [01 02], 4, 10)");
  EXPECT_EQ(calls[2], "CIOController::Write(26, [01 02], [aa bb cc], 10)");
}

// The channel components: an exposure table set is read back by its type
// and channel; the white-balance scheme likewise; getters answer their
// ".value" scripts.
TEST_F(FakesTest, ChannelComponentsKeepTablesAndSchemes) {
  camera::fakes::Components::Reset();
  sCAEExpGainEntry const entries[2] = {{1000, 0x100}, {2000, 0x200}};
  EXPECT_EQ(CAEBase::ExpGainTableSet(1, 4, 2, entries, 1, true), 0);
  sCAEExpGainEntry back[CAEBase::kTableEntries];
  uint16_t count = 0;
  uint8_t source = 0;
  EXPECT_EQ(CAEBase::ExpGainTableGet(1, 4, &count, back, &source), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(source, 1);
  EXPECT_EQ(back[1].exposure, 2000u);
  EXPECT_EQ(CAEBase::ExpGainTableGet(0, 4, &count, back, &source), 0);
  EXPECT_EQ(count, 0);  // another channel's table
  EXPECT_EQ(CAWBBase::SchemeSet(2, 3), 0);
  uint32_t scheme = 0;
  EXPECT_EQ(CAWBBase::SchemeGet(2, &scheme), 0);
  EXPECT_EQ(scheme, 3u);
  Recorder::Instance().Default("CAEBase::GainCapGet.value", 77);
  uint32_t cap = 0;
  EXPECT_EQ(CAEBase::WordGet(0, "GainCap", &cap), 0);
  EXPECT_EQ(cap, 77u);
  auto const calls = Recorder::Instance().Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CAEBase::ExpGainTableSet(1, 4, 2, 1, true)"), calls.end());
}

// The capture calls go to the port installed: a port in front of the
// recorder answers its own calls and passes the others on; without a port
// every call is refused and fills nothing.
class PropertyReadPort : public CICBasePort {
 public:
  using CICBasePort::CICBasePort;
  int PropertyRead(unsigned long, uint32_t property, uint32_t* value) override {
    *value = property + 1;
    return 0;
  }
};

TEST_F(FakesTest, CaptureCallsGoToThePortInstalledWhichPassesOnWhatItDoesNotAnswer) {
  using camera::fakes::CaptureRecorder;
  ASSERT_EQ(CICBase::Port(), &CaptureRecorder::Instance());
  r.Default("CICBase::PropertyWrite", 7);
  PropertyReadPort port(&CaptureRecorder::Instance());
  EXPECT_EQ(CICBase::PortSet(&port), &CaptureRecorder::Instance());
  uint32_t value = 0;
  EXPECT_EQ(CICBase::PropertyRead(1, 0x500, &value), 0);
  EXPECT_EQ(value, 0x501u);
  EXPECT_EQ(CICBase::PropertyWrite(1, 0x500, 3), 7);
  EXPECT_EQ(r.Calls(), (std::vector<std::string>{"CICBase::PropertyWrite(1, 0x500, 3)"}));

  CICBase::PortSet(nullptr);
  sCICHwInfo info;
  info.valid = 5;
  EXPECT_EQ(CICBase::HwInfoGet(1, &info, false), CICBasePort::kNoPort);
  EXPECT_EQ(info.valid, 5);
  EXPECT_EQ(CICBase::MetaDataSizeGet(1), 0u);
  EXPECT_FALSE(CICBase::DevAccessAllowed(1, 0x20));
  EXPECT_EQ(r.Calls().size(), 1u);
  CICBase::PortSet(&CaptureRecorder::Instance());
}

}  // namespace
