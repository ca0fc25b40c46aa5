// The fake drivers the registry knows without registration.
#pragma once

#include <memory>

#include "kelvo/registry/Registry.h"

namespace kelvo::registry {

std::unique_ptr<Driver> MakeTouchEeprom(const Value& config);
std::unique_ptr<Driver> MakeStorageExporter(const Value& config);
std::unique_ptr<Driver> MakeScripted(const Value& config);

}  // namespace kelvo::registry
