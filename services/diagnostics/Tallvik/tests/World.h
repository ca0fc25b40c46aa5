// Test helpers: install a fixture world and run one request on the
// in-process principal class.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Tallvik.h"
#include "kelvo/diag/DiagLog.h"
#include "kelvo/diag/Host.h"
#include "kelvo/foundation/Base64.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/Testing.h"

namespace tallvik::testing {

inline std::string DataPath(const std::string& relative) { return std::string(TALLVIK_TEST_DATA) + "/" + relative; }

// Resets the runtime (clock, queues, log, fixture state, process caches)
// and installs the world.
inline void InstallWorld(const kelvo::Value& world) {
  kelvo::ResetRuntime();
  std::string error;
  ASSERT_TRUE(kelvo::diag::LoadWorld(world, &error)) << error;
}

inline void InstallWorldFile(const std::string& name) {
  InstallWorld(kelvo::testing::LoadText(DataPath("worlds/" + name + ".json")));
}

inline kelvo::diag::Report RunComponent(std::string type, std::optional<std::string> identifier = std::nullopt) {
  Tallvik principal;
  return kelvo::diag::RunRequest(principal, {std::move(type), std::move(identifier)});
}

// The text form of a data value holding `text` and its terminating NUL, as
// registry name properties are.
inline std::string CStringData(const std::string& text) {
  kelvo::Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return R"({"#data": ")" + kelvo::base64Encode(bytes) + "\"}";
}

// Messages of the reporter's category-6 log.
inline std::vector<std::string> Logged(const char* category = "6") {
  return kelvo::LogSink::messages(kelvo::diag::kLogSubsystem, category);
}

inline bool LoggedLine(const std::string& text, const char* category = "6") {
  for (const auto& m : Logged(category)) {
    if (m == text) return true;
  }
  return false;
}

}  // namespace tallvik::testing
