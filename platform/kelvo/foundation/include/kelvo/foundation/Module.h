// Hosting loadable modules (plug-ins and extensions).
//
// A deliverable is built as a shared object inside a bundle folder
// (`<Name>.bundle/`, holding `Info.json` in the text form and the shared
// object). It exports one C symbol, `KelvoModulePrincipal`, which takes the
// name of an interface and returns the module's object implementing it (or
// null). A host loads the bundle and asks for the interface it speaks:
//
//   // in the module
//   struct Greeter { static constexpr const char* kModuleInterface = "kelvo.test.Greeter/1"; ... };
//   static MyGreeter gGreeter;
//   KELVO_MODULE_ENTRY(Greeter, &gGreeter)
//
//   // in the host
//   std::string error;
//   auto bundle = kelvo::Bundle::open(dir, &error);
//   auto module = kelvo::Module::load(*bundle, &error);
//   Greeter* g = module->principal<Greeter>();
//
// Host and module share one runtime (kelvo_foundation is a shared library),
// so the module's queues, timers, log and fixture state are the host's.
// Modules are never unloaded once loaded: objects they gave out stay valid.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/foundation/Value.h"

#define KELVO_MODULE_ENTRY_SYMBOL "KelvoModulePrincipal"

// Defines the module's entry point for one interface type (a type with a
// `kModuleInterface` name); `principal` is evaluated on every call.
#define KELVO_MODULE_ENTRY(Interface, principal)                                       \
  extern "C" __attribute__((visibility("default"))) void* KelvoModulePrincipal(        \
      const char* interfaceName) noexcept {                                            \
    if (interfaceName && std::strcmp(interfaceName, Interface::kModuleInterface) == 0) \
      return static_cast<Interface*>(principal);                                       \
    return nullptr;                                                                    \
  }

namespace kelvo {

using ModuleEntry = void* (*)(const char* interfaceName);

// A module's bundle folder and its Info.json.
class Bundle {
 public:
  // Reads `<path>/Info.json`. Errors: no such folder, no or malformed
  // Info.json, an Info.json that is not a dictionary, an "Executable" that
  // is not a plain file name (empty, "." or "..", or holding a '/').
  static std::optional<Bundle> open(const std::string& path, std::string* error = nullptr);

  const std::string& path() const { return path_; }
  const Value& info() const { return info_; }
  Value infoValue(std::string_view key) const { return info_.get(key); }
  // "Identifier" of Info.json, or "" when it has none.
  std::string identifier() const;
  // `<path>/<Executable>`; by default the folder's name without ".bundle",
  // plus ".so".
  std::string executablePath() const;

 private:
  Bundle(std::string path, Value info) : path_(std::move(path)), info_(std::move(info)) {}
  std::string path_;
  Value info_;
};

class Module {
 public:
  // Loads a shared object and finds its entry point. Errors: the loader's
  // message, or "no entry point KelvoModulePrincipal".
  static std::shared_ptr<Module> load(const std::string& sharedObjectPath, std::string* error = nullptr);
  static std::shared_ptr<Module> load(const Bundle& bundle, std::string* error = nullptr);

  const std::string& path() const { return path_; }
  // The module's object for an interface name, or null when it has none.
  void* principal(const char* interfaceName) const { return entry_(interfaceName); }
  template <class Interface>
  Interface* principal() const {
    return static_cast<Interface*>(principal(Interface::kModuleInterface));
  }
  // Any other exported symbol, or null.
  void* symbol(const char* name) const;

  Module(std::string path, void* handle, ModuleEntry entry) : path_(std::move(path)), handle_(handle), entry_(entry) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

 private:
  std::string path_;
  void* handle_;
  ModuleEntry entry_;
};

// What every host does with a bundle it has opened: load its module and take
// its object for `Interface`. Null, with `error` set, when the module does not
// load or offers no such object (then "<bundle path>: <missing>"). Modules
// stay loaded, so the object stays valid.
template <class Interface>
Interface* LoadPrincipal(const Bundle& bundle, std::string_view missing, std::string* error = nullptr) {
  const auto module = Module::load(bundle, error);
  if (!module) return nullptr;
  auto* principal = module->principal<Interface>();
  if (!principal && error) *error = bundle.path() + ": " + std::string(missing);
  return principal;
}

}  // namespace kelvo
