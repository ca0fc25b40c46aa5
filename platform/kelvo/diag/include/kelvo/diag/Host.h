// The diagnostics host: loads a reporter extension (a shared module that
// exports KelvoDiagCreatePrincipal) and runs one request on it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelvo/diag/Reporter.h"
#include "kelvo/foundation/Value.h"

namespace kelvo::diag {

struct Report {
  bool present = false;
  Value attributes;  // a dictionary
};

class ExtensionHost {
 public:
  // Loads the module; nothing (and `error` set) when it cannot be loaded or
  // lacks the entry point.
  static std::unique_ptr<ExtensionHost> load(const std::string& path, std::string* error);
  ~ExtensionHost();

  // One request: create the principal object, give it the identity, set it
  // up, ask presence, have it fill a fresh dictionary, tear it down when it
  // implements teardown, destroy it.
  Report run(const ComponentIdentity& identity);

 private:
  using Factory = ReporterController* (*)();
  ExtensionHost(void* library, Factory factory) : library_(library), factory_(factory) {}
  void* library_;
  Factory factory_;
};

// The same request on a principal object made in this process.
Report RunRequest(ReporterController& principal, const ComponentIdentity& identity);

// Installs a fixture world: {"registry": {...}, "services": {<ServiceState fixture>}}.
// False, with the reason in `error`, when its services part does not load.
bool LoadWorld(const Value& world, std::string* error);

}  // namespace kelvo::diag
