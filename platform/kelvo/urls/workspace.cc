/*
 * Keeps one process-wide list of URL open requests, which a runtime reset empties.
 */
#include "kelvo/urls/workspace.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::urls {

namespace {

const bool kResetsWithRuntime =
    (OnRuntimeReset([] { ApplicationWorkspace::defaultWorkspace().reset(); }), true);

}  // namespace

ApplicationWorkspace& ApplicationWorkspace::defaultWorkspace() {
  // Built on first use, so callers running during static initialisation of other files still find
  // it constructed.
  static ApplicationWorkspace workspace;
  return workspace;
}

void ApplicationWorkspace::openSensitiveURL(const std::string& url, const std::map<std::string, std::string>& options) {
  requests_.push_back({url, true, options});
}

}  // namespace kelvo::urls
