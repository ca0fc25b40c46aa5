#include "kelvo/urls/workspace.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::urls {

namespace {

const bool kResetsWithRuntime =
    (OnRuntimeReset([] { ApplicationWorkspace::defaultWorkspace().reset(); }), true);

}  // namespace

ApplicationWorkspace& ApplicationWorkspace::defaultWorkspace() {
  static ApplicationWorkspace workspace;
  return workspace;
}

bool ApplicationWorkspace::openSensitiveURL(const std::string& url, const std::map<std::string, std::string>& options) {
  requests_.push_back({url, true, options});
  return accepts_;
}

void ApplicationWorkspace::reset() {
  requests_.clear();
  accepts_ = true;
}

}  // namespace kelvo::urls
