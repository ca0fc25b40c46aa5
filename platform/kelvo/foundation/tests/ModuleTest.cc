#include "kelvo/foundation/Module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Notification.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "module/Greeter.h"

namespace kelvo {
namespace {

class FoundationModule : public testing::RuntimeTest {};

TEST_F(FoundationModule, HostLoadsABundleAndSharesTheRuntimeWithIt) {
  std::string error;
  auto bundle = Bundle::open(KELVO_GREETER_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  EXPECT_EQ(bundle->identifier(), "com.kelvo.test.greeter");
  EXPECT_EQ(std::filesystem::path(bundle->executablePath()).filename(), "kelvo_test_greeter.so");
  auto module = Module::load(*bundle, &error);
  ASSERT_TRUE(module) << error;

  auto* greeter = module->principal<test::Greeter>();
  ASSERT_NE(greeter, nullptr);
  EXPECT_EQ(module->principal("kelvo.test.Unknown/1"), nullptr);
  EXPECT_EQ(module->principal(nullptr), nullptr);

  ServiceState::set("greeter", "mood", Value::str("sunny"));
  int replies = 0;
  auto obs = NotificationCenter::defaultCenter().addObserver("GreeterReplied", [&](const Notification&) { ++replies; });
  Value answer = greeter->greet(Value::dict({{"name", Value::str("host")}}));
  EXPECT_VALUE_EQ(testing::ParseText(R"({"greeting": "hello host", "mood": "sunny"})"), answer);
  EXPECT_EQ(LogSink::messages("com.kelvo.test", "Greeter"), (std::vector<std::string>{"greet host"}));
  EXPECT_EQ(replies, 0);
  RunUntilIdle();  // the module's block was queued on the host's main queue
  EXPECT_EQ(replies, 1);

  // Loading again gives the same code and the same principal.
  auto again = Module::load(*bundle, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->principal<test::Greeter>(), greeter);
}

TEST_F(FoundationModule, LoadErrorsAreReported) {
  std::string error;
  EXPECT_FALSE(Module::load("/no/such/module.so", &error));
  EXPECT_NE(error.find("/no/such/module.so"), std::string::npos);
  EXPECT_FALSE(Module::load(KELVO_NO_ENTRY_MODULE, &error));
  EXPECT_NE(error.find("no entry point KelvoModulePrincipal"), std::string::npos);
}

TEST_F(FoundationModule, BundleErrorsAreReported) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kelvo-bundle-test-" + std::to_string(::getpid()));
  fs::create_directories(dir / "Plain.bundle");
  std::string error;
  EXPECT_FALSE(Bundle::open((dir / "Missing.bundle").string(), &error));
  EXPECT_NE(error.find("not a bundle folder"), std::string::npos);
  EXPECT_FALSE(Bundle::open((dir / "Plain.bundle").string(), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  std::ofstream(dir / "Plain.bundle" / "Info.json") << "{\"Identifier\": ";
  EXPECT_FALSE(Bundle::open((dir / "Plain.bundle").string(), &error));
  EXPECT_NE(error.find("value expected"), std::string::npos);
  std::ofstream(dir / "Plain.bundle" / "Info.json") << "[]";
  EXPECT_FALSE(Bundle::open((dir / "Plain.bundle").string(), &error));
  EXPECT_NE(error.find("not a dictionary"), std::string::npos);
  for (const char* exe : {"../Other.so", "/tmp/Other.so", "lib/Other.so", "..", ""}) {
    SCOPED_TRACE(exe);
    std::ofstream(dir / "Plain.bundle" / "Info.json") << "{\"Executable\": \"" << exe << "\"}";
    EXPECT_FALSE(Bundle::open((dir / "Plain.bundle").string(), &error));
    EXPECT_NE(error.find("not a file name in the bundle"), std::string::npos) << error;
  }
  std::ofstream(dir / "Plain.bundle" / "Info.json") << "{}";
  auto bundle = Bundle::open((dir / "Plain.bundle").string(), &error);
  ASSERT_TRUE(bundle) << error;
  EXPECT_EQ(bundle->identifier(), "");
  EXPECT_EQ(fs::path(bundle->executablePath()).filename(), "Plain.so");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvo
