// The touch controller's reports, streaming, and the proximity manager.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ComponentTouch.h"
#include "OSDTaverl.h"
#include "World.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/registry/Registry.h"
#include "kelvo/services/Services.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;
using kelvo::ServiceState;
using kelvo::Value;
using kelvo::mt::MTDevice;
using kelvo::testing::ParseText;

// Installs the full world again and replaces only its multitouch device. An OSDTaverl made earlier
// keeps the device it has, so tests create a new one after each call.
void Device(const std::string& json) {
  InstallWorldFile("full-device");
  ServiceState::set("multitouch", "device", ParseText(json));
}

// Picks the writes to one report out of the device's record, in the order they were made. Index 0
// is thus the first write, and the size shows whether a refused call wrote anything.
std::vector<MTDevice::Record> Sets(const MTDevice& d, uint8_t report) {
  std::vector<MTDevice::Record> out;
  for (const auto& r : d.records()) {
    if (r.what == "set" && r.a == report) out.push_back(r);
  }
  return out;
}

TEST(TallvikTouch, DecodesTheCriticalErrorWord) {
  // No value means that the word could not be read. An empty list means that it was read and holds
  // no error.
  struct Case { const char* data; std::optional<std::vector<std::string>> messages; };
  const Case cases[] = {
      {"AQAIAA==", std::vector<std::string>{"EEPROM header invalid.", "Prox critical error."}},  // 0x00080001
      {"AAAAAA==", std::vector<std::string>{}},
      {"AAAAgA==", std::vector<std::string>{"Unknown Error"}},
      {"AQAI", std::nullopt},  // three bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // Report 127 holds the word with its lowest byte first: 01 00 08 00 is 0x00080001. Bit 0 gives
    // the EEPROM message and bit 19 the prox message. In 00 00 00 80 only bit 31 is set, which has
    // no text of its own and becomes "Unknown Error".
    Device(std::string(R"({"reports": {"127": {"#data": ")") + c.data + R"("}}})");
    auto taverl = OSDTaverl::create();
    ASSERT_TRUE(taverl);
    EXPECT_EQ(taverl->criticalErrorSet(), c.messages);
    if (!c.messages) {
      EXPECT_TRUE(LoggedLine("Unexpected number of bytes returned from MTReport"));
      EXPECT_TRUE(taverl->proxErrorDetected());  // unreadable counts as detected
    }
  }
  Device(R"({"reports": {"127": {"#data": "AAAAAA=="}}})");
  EXPECT_VALUE_EQ(Value::dict({}), RunComponent("Pressa").attributes);
}

// create returns nothing when the device cannot be made and also when it is made but does not
// start. The log line tells the two apart and carries the start code.
TEST(TallvikTouch, ConstructionNeedsAStartedDevice) {
  Device(R"({"startStatus": 5})");
  EXPECT_FALSE(OSDTaverl::create());
  EXPECT_TRUE(LoggedLine("Unable to start MTDevice with code: 5"));
  Device(R"({"createFails": true})");
  EXPECT_FALSE(OSDTaverl::create());
  EXPECT_TRUE(LoggedLine("Could not create default MTDevice."));
}

TEST(TallvikTouch, SystemWakesBeyondSixteenBitsAreRefused) {
  Device("{}");
  auto taverl = OSDTaverl::create();
  ASSERT_TRUE(taverl);
  // Seconds become milliseconds in two bytes after the 0x40, lowest first: 5 s is 5000, or 0x1388,
  // sent as 88 13. The largest time that fits is 65.535 s, sent as FF FF.
  EXPECT_TRUE(taverl->scheduleSystemWake(5));
  EXPECT_TRUE(taverl->scheduleSystemWake(65.535));
  EXPECT_FALSE(taverl->scheduleSystemWake(66));   // would have become 464 ms
  EXPECT_FALSE(taverl->scheduleSystemWake(-1));
  const auto sets = Sets(*taverl->device(), 244);
  // Two writes for four calls: the refused times never reach the device.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].bytes, (kelvo::Bytes{0x40, 0x88, 0x13}));
  EXPECT_EQ(sets[1].bytes, (kelvo::Bytes{0x40, 0xFF, 0xFF}));
}

TEST(TallvikTouch, HeskerRevisionSelectsTheErrorCommand) {
  struct Case { const char* revision; std::optional<std::string> name; std::optional<kelvo::Bytes> error; };
  // The revision bytes are 0x10, 0x00 and 0x07. The first two have names, and the third has none,
  // so no error register can be chosen for it.
  const Case cases[] = {{"EA==", "A0", kelvo::Bytes{0xA0}}, {"AA==", "TC", kelvo::Bytes{0x7C}}, {"Bw==", std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    // Both error registers answer in each case, with 0xA0 and 0x7C. The byte returned therefore
    // shows which of the two commands was sent.
    Device(std::string(R"({"commandResults": {"58c1010000010000": {"#data": ")") + c.revision +
           R"("}, "58c1010000940000": {"#data": "oA=="}, "58c1010002800000": {"#data": "fA=="}}})");
    auto taverl = OSDTaverl::create();
    EXPECT_EQ(taverl->getHeskerSiliconVersion(), c.name);
    EXPECT_EQ(taverl->getHeskerError(), c.error);
  }
  EXPECT_TRUE(LoggedLine("Hesker register 0 first byte = 0x7"));
  EXPECT_TRUE(LoggedLine("Invalid hesker silicon rev"));
}

TEST(TallvikTouch, ShortAnswersTakeTheMissingPath) {
  // Each answer is one step too short for its reader: one byte for the identifier, two for report
  // 127, and 32 for report 196, which must be longer than that.
  Device(R"({"commandResults": {"60b1020000000000": {"#data": "Bw=="}}, "reports": {"127": {"#data": "AAA="},
             "196": {"#data": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}}})");
  auto taverl = OSDTaverl::create();
  EXPECT_FALSE(taverl->dulvekChipID());          // one byte of a two-byte identifier
  EXPECT_FALSE(taverl->didHeskerErrorOccur());   // no third byte
  // The count falls back to 0, the same as no events, so only the log line shows that the register
  // was unusable.
  EXPECT_EQ(taverl->getHeskerReferenceSignalEvents(), 0u);  // exactly 32 bytes
  EXPECT_TRUE(LoggedLine("Hesker Data Dump Register invalid length"));
  // Now the lengths suffice. The identifier takes the first two bytes of 11 22 33 and ignores the
  // third, and the third byte of report 127 is 0x08, which reports an error.
  Device(R"({"commandResults": {"60b1020000000000": {"#data": "ESIz"}}, "reports": {"127": {"#data": "AAAI"},
             "196": {"#data": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA4AwIBAA=="}}})");
  taverl = OSDTaverl::create();
  EXPECT_EQ(taverl->dulvekChipID(), (kelvo::Bytes{0x11, 0x22}));
  EXPECT_TRUE(taverl->didHeskerErrorOccur());
}

// The reference-signal count is the word at byte 28 of a data register
// longer than 32 bytes; the image modes are report 59 with 165 or 0.
TEST(TallvikTouch, ReferenceSignalEventsAndImageModes) {
  Device(R"({"reports": {"196": {"#data": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAHhWNBKqqqqq"}}})");
  auto taverl = OSDTaverl::create();
  ASSERT_TRUE(taverl);
  // The bytes 78 56 34 12 are read lowest first. The ones behind them are 0xAA, so a read at a
  // wrong offset would give another number.
  EXPECT_EQ(taverl->getHeskerReferenceSignalEvents(), 0x12345678u);
  EXPECT_TRUE(taverl->setDulvekImageGapMode());
  EXPECT_TRUE(taverl->setDulvekImageCapacitanceMode());
  const auto sets = Sets(*taverl->device(), 59);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].bytes, kelvo::Bytes{165});
  EXPECT_EQ(sets[1].bytes, kelvo::Bytes{0});
}

// The run mode a device was first started in.
std::optional<int64_t> StartMode(const MTDevice& d) {
  // Records are kept in order, so the first "start" found is the earliest. A device that was never
  // started gives no value.
  for (const auto& r : d.records()) {
    if (r.what == "start") return r.a;
  }
  return std::nullopt;
}

// The controller runs in mode 0x10000001; the streaming device in mode 0.
TEST(TallvikTouch, ProxIsSwitchedOnceAndStreamingReplacesTheDevice) {
  // Report 169 answers 1, meaning that prox is already on. This decides which of the two switches
  // below does any work.
  Device(R"({"reports": {"169": {"#data": "AQ=="}}})");
  auto taverl = OSDTaverl::create();
  EXPECT_EQ(StartMode(*taverl->device()), 0x10000001);
  const auto before = kelvo::Now();
  EXPECT_TRUE(taverl->_enableProx(true));  // already on: no set, no sleep
  EXPECT_EQ(kelvo::Now(), before);
  EXPECT_TRUE(Sets(*taverl->device(), 169).empty());
  EXPECT_TRUE(taverl->_enableProx(false));
  // A real change takes one second on the kelvo clock, which a caller has to allow for.
  EXPECT_EQ(kelvo::ToSeconds(kelvo::Now() - before), 1.0);

  // A bare pointer, used only for comparison. Holding an owning one would keep the first device
  // alive and spoil the live count checked below.
  const MTDevice* first = taverl->device().get();
  const size_t live = MTDevice::LiveCount();
  taverl->startStreaming([](const MTDevice&, const kelvo::Bytes&) {});
  EXPECT_NE(taverl->device().get(), first);
  EXPECT_EQ(StartMode(*taverl->device()), 0);
  EXPECT_EQ(MTDevice::LiveCount(), live);  // the first device was released
  // From here a new device fails to start, so the second startStreaming cannot replace the current
  // one.
  ServiceState::set("multitouch", "device", ParseText(R"({"startStatus": 3})"));
  const MTDevice* streaming = taverl->device().get();
  taverl->startStreaming([](const MTDevice&, const kelvo::Bytes&) {});
  EXPECT_EQ(taverl->device().get(), streaming);  // kept: its replacement failed
  taverl->cleanupStreaming();
  EXPECT_TRUE(taverl->isTaverlPowered());
}

// The controller's versions and reset count come from its registry entry;
// without one the reporter logs the service it could not read.
TEST(TallvikTouch, PropertiesComeFromTheMultitouchService) {
  // serviceEntry ties the device to its registry entry, which the versions and the reset count are
  // read from.
  Device(R"({"serviceEntry": 18})");
  auto taverl = OSDTaverl::create();
  ASSERT_TRUE(taverl);
  EXPECT_EQ(taverl->constructedFirmwareVersion(), "5.1");
  EXPECT_EQ(taverl->bcdVersion(), "0x1d5");
  EXPECT_EQ(taverl->resetCount().asInt(), 4);
  const auto report = RunComponent("MultiTouch");
  EXPECT_TRUE(report.present);
  EXPECT_EQ(report.attributes["multitouchResetCount"].asInt(), 4);

  // A device without a service entry can still be created, but the reporter treats it as absent.
  Device("{}");
  EXPECT_FALSE(RunComponent("MultiTouch").present);
  EXPECT_TRUE(LoggedLine("Could not read the properties of the VelmorMultitouchSPI service."));
  Device("{}");
  taverl = OSDTaverl::create();
  // The version is an empty string, not a missing value, when the entry cannot be read.
  EXPECT_EQ(taverl->bcdVersion(), "");
  EXPECT_TRUE(LoggedLine("Could not read the properties of the VelmorMultitouchSPI service."));
  Device(R"({"createFails": true})");
  EXPECT_FALSE(RunComponent("MultiTouch").present);
  EXPECT_TRUE(LoggedLine("Error: Could not create default MTDevice."));
  // The two worlds differ only in supportsForce, so that flag alone decides whether Pressa is
  // present.
  Device(R"({"supportsForce": false})");
  EXPECT_FALSE(RunComponent("Pressa").present);
  Device(R"({"supportsForce": true})");
  EXPECT_TRUE(RunComponent("Pressa").present);
}

// Every failed transfer is logged with its report number and the library's
// code, then by the operation that needed it.
TEST(TallvikTouch, FailedReportsAreLoggedByNumber) {
  // These are the reports for the error word, for sending a command, for prox and for the system
  // wake, so each call below meets a failed transfer.
  Device(R"({"failReports": [127, 44, 169, 244]})");
  auto taverl = OSDTaverl::create();
  ASSERT_TRUE(taverl);
  EXPECT_FALSE(taverl->criticalErrorSet());
  EXPECT_TRUE(taverl->proxErrorDetected());
  // An unreadable report counts as no error here, the opposite of proxErrorDetected, which reads
  // the same report.
  EXPECT_FALSE(taverl->didHeskerErrorOccur());
  EXPECT_FALSE(taverl->getHeskerSiliconVersion());
  EXPECT_FALSE(taverl->scheduleSystemWake(5));
  EXPECT_FALSE(taverl->_enableProx(true));
  // The code is one number shown twice: -536870212 as a signed 32-bit value has the bits
  // 0xe00002bc. The reports appear in decimal and in hex, so 127 is 0x7f and 44 is 0x2c.
  for (const char* line : {
           "Getting multitouch report 127 failed with -536870212 (0xe00002bc)",
           "getMTReport failed",
           "Unable to read critical errors. Please check taverl is powered on",
           "Unable to get MTReport 0x7f",
           "Setting multitouch report 44 failed with -536870212 (0xe00002bc)",
           "Unable to set MTReport 0x2c",
           "Setting multitouch report 244 failed with -536870212 (0xe00002bc)",
           "Enabling prox: 1",
       }) {
    EXPECT_TRUE(LoggedLine(line)) << line;
  }
  // A command goes out through report 44 and its answer is fetched through report 45. Here the
  // sending works and only the fetching fails.
  Device(R"({"failReports": [45]})");
  EXPECT_FALSE(OSDTaverl::create()->dulvekChipID());
  EXPECT_TRUE(LoggedLine("Unable to get MTReport 0x2d"));
  // The transfer succeeds but brings no bytes, so there is no first byte to take a revision from.
  Device(R"({"commandResults": {"58c1010000010000": {"#data": ""}}})");
  EXPECT_FALSE(OSDTaverl::create()->getHeskerSiliconVersion());
  EXPECT_TRUE(LoggedLine("MTReportGet read 0 bytes"));
  Device(R"({"reports": {"127": {"#data": "AQAIAA=="}}, "commandResults": {"58c1010000010000": {"#data": "AAA="}}})");
  taverl = OSDTaverl::create();
  EXPECT_TRUE(taverl->criticalErrorSet());
  EXPECT_TRUE(LoggedLine("Processing \"0x80001\" for taverl critical errors."));
  EXPECT_TRUE(LoggedLine("Found Taverl critical error: Prox critical error."));
  // Only the first byte of the answer counts: two zero bytes still give the revision of a single
  // zero.
  EXPECT_EQ(taverl->getHeskerSiliconVersion(), "TC");
  EXPECT_TRUE(LoggedLine("MTReportGet read 2 bytes"));
}

// What the controller is asked while a stream runs and when it is cleaned
// up, and the lines that say so.
TEST(TallvikTouch, StreamingAndResetTalkToTheController) {
  // Report 169 answers 0, so starting the stream has to switch prox on. Version 469 is 0x1d5, the
  // form in which it is logged.
  Device(R"({"reports": {"169": {"#data": "AA=="}}, "version": 469})");
  auto taverl = OSDTaverl::create();
  ASSERT_TRUE(taverl);
  EXPECT_TRUE(taverl->isHesker());  // 1d5
  EXPECT_TRUE(LoggedLine(" FW version 1d5"));
  taverl->startStreaming([](const MTDevice&, const kelvo::Bytes&) {});
  taverl->cleanupStreaming();
  std::vector<std::string> asked;
  // These are the records of the device that startStreaming put in place, so the list begins with
  // its own start in mode 0. Each record becomes its kind, its number and then its bytes in
  // decimal.
  for (const auto& r : taverl->device()->records()) {
    std::string bytes;
    for (uint8_t b : r.bytes) {
      bytes += ' ';
      bytes += std::to_string(b);
    }
    asked.push_back(r.what + " " + std::to_string(r.a) + bytes);
  }
  // The later steps undo the earlier ones: param 172 goes from 0 1 to 0 0, "unimage" answers
  // "image", and prox is switched off again. The power goes off and on last, once nothing is
  // streaming.
  const std::vector<std::string> expected = {
      "start 0",   "set 169 1", "image 2147483646 2", "mode 1",  "param 172 0 1", "param 172 0 0",
      "unimage 0", "set 169 0", "power 0",            "power 1",
  };
  EXPECT_EQ(asked, expected);
  EXPECT_TRUE(LoggedLine("Reading Prox enabled status 1 bytes value is 0"));
  EXPECT_TRUE(LoggedLine("Enabling prox: 0"));
  EXPECT_TRUE(LoggedLine("Power off status: 0"));
  EXPECT_TRUE(LoggedLine("Power on status: 0"));

  // Version 341 is 0x155, which is not a Hesker. The power calls and the prox report fail in this
  // world.
  Device(R"({"version": 341, "powerStatus": 7, "failReports": [169]})");
  taverl = OSDTaverl::create();
  EXPECT_FALSE(taverl->isHesker());  // 155
  // A failed power-off does not end the reset: power-on is still tried, and each status is logged.
  taverl->resetTaverl();
  EXPECT_TRUE(LoggedLine("Power off : 7"));
  EXPECT_TRUE(LoggedLine("Power on : 7"));
  taverl->startStreaming([](const MTDevice&, const kelvo::Bytes&) {});
  EXPECT_TRUE(LoggedLine("Enabling prox failed"));
}

TEST(TallvikProximity, OneHandlerAtATimeCalledFromTheLibraryThread) {
  InstallWorldFile("full-device");
  auto& manager = DAProximityManager::sharedInstance();
  // Stopping when nothing was started is refused, not ignored, and so is the second stop at the
  // end.
  EXPECT_FALSE(manager.stopProximitySensorUpdates());
  std::vector<std::pair<int32_t, double>> first, second;
  // Guards the list because the handler runs on the library's thread and not on this one.
  std::mutex m;
  // The manager is shared and outlives this test, while the handler refers to locals. The updates
  // must be stopped before those locals go out of scope.
  ASSERT_TRUE(manager.startProximitySensorUpdatesWithHandler([&](int32_t v, double d) {
    std::lock_guard lock(m);
    first.emplace_back(v, d);
  }));
  // The second start is refused and must leave the first handler in place: the value delivered
  // next reaches first, and second stays empty.
  EXPECT_FALSE(manager.startProximitySensorUpdatesWithHandler([&](int32_t v, double d) { second.emplace_back(v, d); }));
  manager.device()->deliverProximity(7);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, 7);
  // The second argument is the time given by the date service, not one measured by the test.
  EXPECT_EQ(first[0].second, *kelvo::services::CurrentDate());
  EXPECT_TRUE(second.empty());
  const auto records = manager.device()->records();
  EXPECT_EQ(records[0].what, "start");
  // The manager starts its device in a mode of its own, which differs in the lowest bit from the
  // 0x10000001 of the controller. Report 172 then turns the data stream on with 1 and off with 2.
  EXPECT_EQ(records[0].a, 0x10000000);
  EXPECT_EQ(Sets(*manager.device(), 172)[0].bytes, kelvo::Bytes{1});
  EXPECT_TRUE(manager.stopProximitySensorUpdates());
  EXPECT_EQ(Sets(*manager.device(), 172)[1].bytes, kelvo::Bytes{2});
  // The device still accepts a value after the stop, but the handler is no longer called.
  manager.device()->deliverProximity(8);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_FALSE(manager.stopProximitySensorUpdates());
  // The region of type 3, its seven byte fields under their keys.
  EXPECT_VALUE_EQ(Value::dict({{"sensorType", Value::u8(3)},
                               {"startRow", Value::u8(1)},
                               {"rows", Value::u8(2)},
                               {"rowSkip", Value::u8(0)},
                               {"startCol", Value::u8(4)},
                               {"cols", Value::u8(8)},
                               {"hardwareColoffset", Value::u8(2)}}),
                  Value::dict(manager.sensorRegion()));
}

TEST(TallvikProximity, AbsentWithoutProxEntryOrRegion) {
  InstallWorldFile("full-device");
  ServiceState::set("multitouch", "device", ParseText("{}"));
  // The manager is one object for the process. Without a reset it could still hold the sensor
  // region it found in an earlier test's world.
  DAProximityManager::sharedInstance().reset();
  EXPECT_FALSE(RunComponent("ProximitySensor").present);
}

// The sensor is present when the device tree names "prox" or the manager
// found a region, and absent only when neither holds.
TEST(TallvikProximity, PresentWithTheProxEntryOrARegion) {
  // The four combinations of the two signs. Presence is their "or", so only the first row is
  // absent.
  const struct {
    bool entry, region, present;
  } cases[] = {
      {false, false, false},
      {true, false, true},
      {false, true, true},
      {true, true, true},
  };
  for (const auto& c : cases) {
    InstallWorldFile("full-device");
    // The full world already has a region, so it is only taken away, by a device that describes
    // nothing.
    if (!c.region) ServiceState::set("multitouch", "device", ParseText("{}"));
    // Without the prox entry an unrelated one takes its place. The registry is thus replaced in
    // each case, and nothing in the full world's tree can decide the result.
    const std::string entry =
        c.entry ? R"({"id": 100, "class": "DeviceNode", "properties": {"name": )" + CStringData("prox") + "}}"
                : R"({"id": 1, "class": "Nothing"})";
    kelvo::registry::SetRegistryFixture(ParseText(R"({"entries": [)" + entry + "]}"));
    // The reset must come after the world is changed and before the region is read, so that the
    // manager looks at the new device.
    DAProximityManager::sharedInstance().reset();
    // Checks the set-up itself: without it, a region that was not really removed could make a row
    // pass for the wrong reason.
    EXPECT_EQ(DAProximityManager::sharedInstance().sensorRegion().empty(), !c.region) << c.entry << c.region;
    EXPECT_EQ(RunComponent("ProximitySensor").present, c.present) << c.entry << c.region;
  }
}

// Callers racing to start (then to stop): one of them wins, the device is
// started once and its data stream set once each way.
TEST(TallvikProximity, RacingStartsAndStopsTakeTheDeviceOnce) {
  InstallWorldFile("full-device");
  auto& manager = DAProximityManager::sharedInstance();
  constexpr int kCallers = 8;
  // Runs the call on eight threads at once and returns how many of them got true. The same helper
  // serves the starts and the stops.
  const auto race = [&](auto call) {
    std::atomic<int> won{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) callers.emplace_back([&] { won += call() ? 1 : 0; });
    // Joining first means that the results are all counted before the load, and that no thread
    // still uses the captured locals after the return.
    for (auto& t : callers) t.join();
    return won.load();
  };
  // Seven callers must be refused. If the check for a running handler and the start were not one
  // step, two callers could both pass the check.
  EXPECT_EQ(race([&] { return manager.startProximitySensorUpdatesWithHandler([](int32_t, double) {}); }), 1);
  EXPECT_EQ(race([&] { return manager.stopProximitySensorUpdates(); }), 1);
  // The return values alone could hide extra work, so the device's own record is counted too: a
  // caller that lost must not have touched the device.
  int starts = 0, stops = 0;
  for (const auto& r : manager.device()->records()) {
    starts += r.what == "start" ? 1 : 0;
    stops += r.what == "stop" ? 1 : 0;
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
  const auto sets = Sets(*manager.device(), 172);
  ASSERT_EQ(sets.size(), 2u);
  // The order matters as well as the number: the stream is turned on with 1 before it is turned
  // off with 2.
  EXPECT_EQ(sets[0].bytes, kelvo::Bytes{1});
  EXPECT_EQ(sets[1].bytes, kelvo::Bytes{2});
}

}  // namespace
}  // namespace tallvik
