/*
 * Checks entry matching, property reads, plane walks and driver connections against one small
 * fixture of four entries. SetUp installs the fixture before each test; TearDown removes it and
 * requires that no handle is still alive, so handles have to be locals of the test body. The
 * expected id lists follow from the classes, names and planes in the fixture text, so editing that
 * text changes them.
 */
#include "kelvo/registry/Registry.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Testing.h"

namespace kelvo::registry {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRegistryFixture(testing::ParseText(R"({"entries": [
      {"id": 1, "class": "Root", "name": "root", "planes": {"DeviceTree": 0}},
      {"id": 2, "class": "Child", "superclasses": ["Base"], "name": "gyro", "compatible": ["motion"],
       "properties": {"level": {"#u8": 3}, "clear": 0}, "planes": {"DeviceTree": 1, "Service": 1}},
      {"id": 3, "class": "Base", "name": "other", "properties": {"clear": {"#u32": 1}}, "propertiesFail": true,
       "driver": {"kind": "echo", "type": 0, "closeError": 5}},
      {"id": 4, "class": "Leaf", "name": "leaf", "properties": {"deep": "yes"}, "planes": {"Service": 2}}
    ]})"));
  }
  void TearDown() override {
    SetRegistryFixture(Value());
    EXPECT_EQ(LiveHandleCount(), 0u);
  }
};

std::vector<uint64_t> Ids(const std::vector<Handle>& hs) {
  std::vector<uint64_t> ids;
  for (const auto& h : hs) ids.push_back(h.id());
  return ids;
}

TEST_F(RegistryTest, MatchesByClassNameNarrowingAndProperties) {
  // Entry 2 matches through its superclass list, entry 3 through its own class.
  EXPECT_EQ(Ids(Matching(*ClassMatch("Base"))), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(Ids(Matching(*ClassMatch(kBaseServiceClass))).size(), 4u);
  // "motion" is entry 2's compatible string, not its name.
  EXPECT_EQ(Ids(Matching(*NameMatch("motion"))), (std::vector<uint64_t>{2}));
  auto narrowed = *ClassMatch("Base");
  // The name condition is added to the class condition: of entries 2 and 3, only 3 is called
  // "other".
  narrowed.nameMatch = {{"other", Value::boolean(true)}};
  EXPECT_EQ(Ids(Matching(narrowed)), (std::vector<uint64_t>{3}));
  auto byProperty = *ClassMatch(kBaseServiceClass);
  // Entry 3 also has "clear", but with value 1, so the value is compared and not just the key.
  byProperty.properties = {{"clear", Value::i64(0)}};
  EXPECT_EQ(Ids(Matching(byProperty)), (std::vector<uint64_t>{2}));
  EXPECT_FALSE(ClassMatch(""));
  // A prefix of "gyro" is not enough; names match whole.
  EXPECT_TRUE(Matching(*NameMatch("gyr")).empty());
}

TEST_F(RegistryTest, ReadsPropertiesOfTheEntryOnly) {
  const auto gyro = Matching(*NameMatch("gyro"));
  ASSERT_EQ(gyro.size(), 1u);
  EXPECT_VALUE_EQ(Value::u8(3), Property(gyro[0], "level"));
  EXPECT_TRUE(Property(gyro[0], "deep").isAbsent());
  // "deep" belongs to entry 4, which sits below entry 2 in the service plane, so a search towards
  // the children finds it and one towards the parents does not.
  EXPECT_VALUE_EQ(Value::str("yes"), SearchProperty(gyro[0], kServicePlane, "deep", Search::Children));
  EXPECT_TRUE(SearchProperty(gyro[0], kServicePlane, "deep", Search::Parents).isAbsent());
  const auto other = Matching(*NameMatch("other"));
  EXPECT_FALSE(AllProperties(other[0]));
  EXPECT_TRUE(AllProperties(gyro[0]));
}

TEST_F(RegistryTest, WalksPlanesDepthFirst) {
  EXPECT_EQ(Ids(*PlaneEntries(kDeviceTreePlane)), (std::vector<uint64_t>{1, 2}));
  // Entry 4 follows its parent 2 before the walk moves on. Entry 3 names no plane in the fixture,
  // yet it is expected here, last.
  EXPECT_EQ(Ids(*PlaneEntries(kServicePlane)), (std::vector<uint64_t>{1, 2, 4, 3}));
  EXPECT_FALSE(PlaneEntries("Nowhere"));
  const uint64_t before = RegistryGeneration();
  BumpRegistryGeneration();
  EXPECT_NE(RegistryGeneration(), before);
}

class Echo : public Driver {
 public:
  int call(uint32_t method, std::span<const uint64_t> in, std::span<const uint8_t>, std::vector<uint64_t>& out,
           std::vector<uint8_t>& bytes) override {
    out.assign(in.begin(), in.end());
    bytes.assign(bytes.size() + 8, static_cast<uint8_t>(method));  // tries to grow: trimmed
    return kSuccess;
  }
};

TEST_F(RegistryTest, ConnectsToFixtureDrivers) {
  RegisterDriverKind("echo", [](const Value&) { return std::make_unique<Echo>(); });
  const auto other = Matching(*NameMatch("other"));
  int error = -1;
  // The fixture driver has type 0, so asking for type 1 has to fail with an error code.
  EXPECT_FALSE(OpenConnection(other[0], 1, &error));
  EXPECT_EQ(error, kErrorBadArgument);
  Connection c = OpenConnection(other[0], 0, &error);
  ASSERT_TRUE(c);
  EXPECT_EQ(error, kSuccess);
  std::vector<uint64_t> out;
  std::vector<uint8_t> bytes(4);
  const uint64_t in[] = {9};
  EXPECT_EQ(c.call(2, in, {}, out, bytes), kSuccess);
  EXPECT_EQ(out, (std::vector<uint64_t>{9}));
  // Echo answers 4 + 8 = 12 bytes of value 2, and the caller gets back the 4 it made room for.
  EXPECT_EQ(bytes, (std::vector<uint8_t>(4, 2)));
  // The 5 is the fixture's "closeError", passed through by close.
  EXPECT_EQ(c.close(), 5);
  // Entry 2 has no "driver" in the fixture.
  EXPECT_FALSE(OpenConnection(Matching(*NameMatch("gyro"))[0], 0, &error));
  EXPECT_EQ(error, kErrorUnsupported);
}

}  // namespace
}  // namespace kelvo::registry
