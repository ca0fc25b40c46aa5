// A settings domain: a named group of settings with one shared root object
// per process, made on first use.
//
//   struct MyDomain : SettingsDomain<MyDomain, MySettings> {
//     static std::string domainGroupName();
//     static std::string domainName();
//   };
//   MyDomain::rootSettings()  // the same object on every call
#pragma once

#include <memory>

#include "kelvo/settings/SettingsObject.h"

namespace kelvo::settings {

template <typename Domain, typename RootSettings>
class SettingsDomain {
 public:
  using RootSettingsClass = RootSettings;

  static std::shared_ptr<RootSettings> rootSettings() {
    static const std::shared_ptr<RootSettings> root = MakeSettings<RootSettings>();
    return root;
  }
};

}  // namespace kelvo::settings
