// The daemon's bundle: its identifier and property list, whose service
// domains the client service listens on.
#pragma once

#include "kelvo/foundation/Value.h"

namespace nimreld {

inline constexpr const char* kNimreldBundleIdentifier = "com.velmor.Nimrel.nimreld";

// The bundle's property list.
kelvo::Value KelbBundleInfoDictionary();
// Declares the bundle's service domains to the system; false if refused.
bool KelbRegisterBundleServiceDomains();

}  // namespace nimreld
