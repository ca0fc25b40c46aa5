// Registry and device-tree look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DAComponentUtil.h"
#include "DeviceTree.h"
#include "World.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;
using kelvo::Bytes;
using kelvo::Value;
namespace registry = kelvo::registry;

// Both entries are of class Gauge and differ in name, and only the first is compatible with
// "fuel". Tests can thus tell by the "int" value, -2 or 7, which entry a look-up chose.
class LookupTest : public ::testing::Test {
 protected:
  // The first entry holds one property for each kind of value the conversion meets. blob32 is the
  // bytes 0 to 31 and blob10 the bytes 0 to 9.
  void SetUp() override {
    InstallWorld(kelvo::testing::ParseText(R"({"registry": {"entries": [
      {"id": 1, "class": "Gauge", "name": "gauge", "compatible": ["fuel"],
       "properties": {"int": -2, "flag": true, "ratio": 0.5, "text": "hé", "blob32": {"#data": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                      "blob10": {"#data": "AAECAwQFBgcICQ=="}, "dict": {"a": 1}}},
      {"id": 2, "class": "Gauge", "name": "second", "properties": {"int": 7}}
    ]}})"));
  }
  // Look-ups open registry handles. Any handle still open after a test is a leak, on the failing
  // paths as well.
  void TearDown() override { EXPECT_EQ(registry::LiveHandleCount(), 0u); }
};

TEST_F(LookupTest, ConvertsPropertiesToBytes) {
  // An integer becomes eight bytes, least significant first: -2 is 0xFE followed by seven 0xFF.
  // Two entries match the class, and the first one answers.
  EXPECT_EQ(*DAComponentUtil::getRegistryClass("Gauge", "int"), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(*DAComponentUtil::getRegistryClass("Gauge", "flag"), (Bytes{1}));
  EXPECT_EQ(*DAComponentUtil::getRegistryName("gauge", "text"), (Bytes{'h', 0xC3, 0xA9}));
  // A fraction has no byte form here, so the property exists but yields nothing, with its own log
  // line to tell it from a missing one.
  EXPECT_FALSE(DAComponentUtil::getRegistryClass("Gauge", "ratio"));
  EXPECT_TRUE(LoggedLine("Unsupported type from ioreg"));
  EXPECT_FALSE(DAComponentUtil::getRegistryClass("Gauge", "dict"));
  EXPECT_FALSE(DAComponentUtil::getRegistryClass("Gauge", "missing"));
  EXPECT_TRUE(LoggedLine("ioreg entry does not exist"));
  EXPECT_FALSE(DAComponentUtil::getRegistryClass("Nothing", "int"));
  EXPECT_TRUE(LoggedLine("IO service not found"));
  EXPECT_FALSE(DAComponentUtil::getRegistryClass("", "int"));
  EXPECT_TRUE(LoggedLine("Class/name not found"));
}

TEST_F(LookupTest, IoregDataTakesAtMostTheLengthAsked) {
  // The length is an upper limit, not a demand: 32 bytes are cut to 17, while 10 bytes come back
  // as 10 without padding.
  EXPECT_EQ(DAComponentUtil::getIOregData("Gauge", "blob32", 17)->size(), 17u);
  EXPECT_EQ(DAComponentUtil::getIOregData("Gauge", "blob10", 17)->size(), 10u);
  // Unlike getRegistryClass, this look-up does not convert: an integer property gives no data.
  EXPECT_FALSE(DAComponentUtil::getIOregData("Gauge", "int", 8));
  EXPECT_FALSE(DAComponentUtil::getIOregData("Gauge", "none", 8));
  EXPECT_TRUE(LoggedLine("ioreg entry none does not exist"));
  EXPECT_FALSE(DAComponentUtil::getIOregData("Absent", "int", 8));
  EXPECT_TRUE(LoggedLine("IO service for Absent not found"));
  EXPECT_FALSE(DAComponentUtil::getIOregData("", "int", 8));  // no match can be made
  // The two spaces are the empty class name printed between its neighbours.
  EXPECT_TRUE(LoggedLine("Class  not found"));
}

TEST_F(LookupTest, ValidatorsAndNameKeysNarrowTheChoice) {
  auto rejectAll = [](const registry::Handle&) { return false; };
  EXPECT_FALSE(DAComponentUtil::getRegistryClass("Gauge", "int", std::nullopt, rejectAll));
  EXPECT_FALSE(DAComponentUtil::registryNameExists("gauge", std::nullopt, rejectAll));
  // The validator passes over the first Gauge, so the value is 7 and not the -2 that an unfiltered
  // look-up returns.
  auto second = [](const registry::Handle& h) { return registry::EntryName(h) == "second"; };
  EXPECT_EQ(DAComponentUtil::getRegistryClass("Gauge", "int", std::nullopt, second)->front(), 7);
  // "fuel" is no entry's name. It matches through the compatible list of the first entry, whose -2
  // starts with the byte 0xFE.
  EXPECT_EQ(DAComponentUtil::getRegistryClass("Gauge", "int", "fuel")->front(), 0xFE);
  EXPECT_FALSE(DAComponentUtil::getRegistryClass("Gauge", "int", "nope"));
  EXPECT_TRUE(DAComponentUtil::registryNameExists("fuel"));
  // The narrowing maps its key to true: a key mapped to anything else
  // matches nothing.
  auto match = registry::ClassMatch("Gauge");
  ASSERT_TRUE(match);
  match->nameMatch["fuel"] = Value::boolean(false);
  EXPECT_TRUE(registry::Matching(*match).empty());
}

TEST(DeviceTreeTest, FindsEntriesByExactName) {
  std::string entries;
  // Twelve equal entries exceed the limit of 10 used below, so the number found and the number
  // stored must differ.
  for (int i = 1; i <= 12; ++i) {
    entries += R"({"id": )" + std::to_string(i) + R"(, "class": "Node", "planes": {"DeviceTree": 0},
                  "properties": {"name": )" + CStringData("gyro") + "}},";
  }
  // Entry 21 hangs below entry 20 in the DeviceTree plane, and entry 20 has a name property of no
  // bytes.
  entries += R"({"id": 20, "class": "Node", "planes": {"DeviceTree": 0}, "properties": {"name": {"#data": ""}}},
                {"id": 21, "class": "Node", "planes": {"DeviceTree": 20}, "properties": {"name": )" + CStringData("als") + "}}";
  InstallWorld(kelvo::testing::ParseText(R"({"registry": {"entries": [)" + entries + "]}}"));
  std::vector<registry::Handle> handles;
  int found = -1;
  // Names in the tree carry their closing zero, and the value searched for must carry it too.
  const Bytes gyro = {'g', 'y', 'r', 'o', 0};
  EXPECT_EQ(FindDevicesWithProp("name", &gyro, &handles, 10, &found), 0);
  EXPECT_EQ(found, 12);
  // The count goes on past the limit: 12 are found, but only 10 handles are stored.
  EXPECT_EQ(handles.size(), 10u);
  EXPECT_EQ(FindDevicesWithProp("DeviceTree:name", &gyro, &handles, 10, &found), 0);
  EXPECT_EQ(found, 12);
  const Bytes gyr = {'g', 'y', 'r', 0};
  const Bytes longer = {'g', 'y', 'r', 'o', 's', 0};
  const Bytes bare = {'g', 'y'};
  // A shorter name, a longer one and one without its closing zero all fail to match. Finding
  // nothing is still success: the call returns 0 with a count of 0.
  for (const Bytes* name : {&gyr, &longer, &bare}) {
    EXPECT_EQ(FindDevicesWithProp("name", name, &handles, 10, &found), 0);
    EXPECT_EQ(found, 0);
  }
  // The empty name of entry 20 does not end the walk: its child still counts.
  const Bytes als = {'a', 'l', 's', 0};
  EXPECT_EQ(FindDevicesWithProp("name", &als, &handles, 10, &found), 0);
  EXPECT_EQ(found, 1);
  // Without a value, any entry with a non-empty name counts: twelve "gyro" and one "als" make 13,
  // and the empty name of entry 20 is left out.
  EXPECT_EQ(FindDevicesWithProp("name", nullptr, &handles, 20, &found), 0);
  EXPECT_EQ(found, 13);
  // The stored handles are released here, or the live count at the end could not be zero.
  handles.clear();
  // findDeviceWithName looks through the service plane, the name whole.
  EXPECT_TRUE(findDeviceWithName("gyro"));
  EXPECT_TRUE(LoggedLine("gyro found."));
  EXPECT_FALSE(findDeviceWithName("gyr"));
  EXPECT_EQ(registry::LiveHandleCount(), 0u);
}

TEST(DeviceTreeTest, RejectsBadArguments) {
  InstallWorld(Value());
  std::vector<registry::Handle> handles;
  int found = 0;
  // The plane is 65 characters long. The key below has 129, one more than the longest that is
  // still looked up.
  const std::string longPlane(65, 'p');
  const std::string longKey = "DeviceTree:" + std::string(129, 'k');
  // Each of these calls has one bad argument among good ones, so each check is tested alone.
  // Status 1 means refused, unlike 0 with nothing found.
  EXPECT_EQ(FindDevicesWithProp(nullptr, nullptr, &handles, 10, &found), 1);
  EXPECT_TRUE(LoggedLine("Could not find devices with property."));
  EXPECT_EQ(FindDevicesWithProp("name", nullptr, nullptr, 10, &found), 1);
  EXPECT_EQ(FindDevicesWithProp("name", nullptr, &handles, 0, &found), 1);
  EXPECT_EQ(FindDevicesWithProp("name", nullptr, &handles, 10, nullptr), 1);
  EXPECT_EQ(FindDevicesWithProp((longPlane + ":name").c_str(), nullptr, &handles, 10, &found), 1);
  EXPECT_EQ(FindDevicesWithProp(longKey.c_str(), nullptr, &handles, 10, &found), 1);
  EXPECT_TRUE(LoggedLine("Could not find devices with property."));
  // The longest property key is still looked up.
  EXPECT_EQ(FindDevicesWithProp(("DeviceTree:" + std::string(128, 'k')).c_str(), nullptr, &handles, 10, &found), 0);
  EXPECT_FALSE(findDeviceWithName("gyro"));
  EXPECT_TRUE(LoggedLine("gyro not found."));
}

TEST(DeviceTreeTest, ConvertsValuesIntoBuffers) {
  InstallWorld(Value());
  EXPECT_EQ(DT_ValueSize(Value::boolean(true)), 1u);
  EXPECT_EQ(DT_ValueSize(Value::u16(1)), 2u);
  EXPECT_EQ(DT_ValueSize(Value::i64(1)), 8u);
  EXPECT_EQ(DT_ValueSize(Value::str("abc")), 3u);
  EXPECT_EQ(DT_ValueSize(Value::array({})), 0u);
  uint8_t buf[8] = {};
  // length goes both ways: the room in the buffer on entry, the size of the value on return. It
  // therefore has to be set again before a call that depends on it.
  size_t length = sizeof buf;
  EXPECT_EQ(DT_ConvertValueToBuffer(Value::u32(0x01020304), buf, length), 0);
  EXPECT_EQ(length, 4u);
  // The lowest byte of 0x01020304 comes first.
  EXPECT_EQ(buf[0], 0x04);
  // Two bytes of room for a three-byte text: the conversion fails instead of writing a shortened
  // value.
  length = 2;
  EXPECT_EQ(DT_ConvertValueToBuffer(Value::str("abc"), buf, length), 1);
  EXPECT_TRUE(LoggedLine("Could not convert CFTypeRef to value"));
  length = 8;
  EXPECT_EQ(DT_ConvertValueToBuffer(Value::array({}), buf, length), 1);
  EXPECT_EQ(DT_ConvertValueToBuffer(Value::str("a"), nullptr, length), 1);
  // A boolean as one byte 0 or 1; a text as 8-bit bytes up to its first
  // character beyond them (0x7F is still one).
  for (const bool b : {false, true}) {
    // Filled with 9 beforehand, so that a false that was never written could not pass as 0.
    buf[0] = 9;
    length = sizeof buf;
    EXPECT_EQ(DT_ConvertValueToBuffer(Value::boolean(b), buf, length), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buf[0], b ? 1 : 0);
  }
  std::memset(buf, 0, sizeof buf);
  length = sizeof buf;
  // The literal is split after \x7F because the following b is a hex digit and would join the
  // escape.
  EXPECT_EQ(DT_ConvertValueToBuffer(Value::str("a\x7F" "b\xC3\xA9z"), buf, length), 0);
  // The length is that of the whole text in UTF-8, 6 bytes, although copying ends after the third.
  // The z behind the accented letter is not copied either.
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{'a', 0x7F, 'b', 0, 0, 0}));
}

}  // namespace
}  // namespace tallvik
