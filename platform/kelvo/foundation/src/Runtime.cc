#include "kelvo/foundation/Runtime.h"

#include <vector>

#include "kelvo/foundation/Notification.h"

namespace kelvo {

namespace detail {
void ResetScheduler();
void ResetLog();
void ResetFixtures();
void ResetUuids();
}  // namespace detail

static std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> list;
  return list;
}

void OnRuntimeReset(std::function<void()> hook) { hooks().push_back(std::move(hook)); }

void ResetRuntime() {
  detail::ResetScheduler();
  detail::ResetLog();
  NotificationCenter::defaultCenter().reset();
  detail::ResetFixtures();
  detail::ResetUuids();
  for (const auto& hook : hooks()) hook();
}

}  // namespace kelvo
