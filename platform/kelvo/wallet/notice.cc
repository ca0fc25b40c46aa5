/*
 * Queues system notices in memory and lets a caller answer them, oldest first. An answered notice
 * leaves the open queue but stays in the presented list until reset.
 */
#include "kelvo/wallet/notice.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::wallet {

namespace {

const bool kResetsWithRuntime = (OnRuntimeReset([] { NoticeCenter::shared().reset(); }), true);

}  // namespace

NoticeCenter& NoticeCenter::shared() {
  static NoticeCenter center;
  return center;
}

void NoticeCenter::present(SystemNotice notice, std::function<void(NoticeResponse)> responseHandler) {
  presented_.push_back(std::move(notice));
  open_.push_back(std::move(responseHandler));
}

bool NoticeCenter::pressDefaultButton() {
  if (open_.empty()) return false;
  auto handler = std::move(open_.front());
  // Removed before the call, so a handler may present another notice itself.
  open_.erase(open_.begin());
  if (handler) handler(NoticeResponse::DefaultButton);
  return true;
}

void NoticeCenter::reset() {
  presented_.clear();
  open_.clear();
}

}  // namespace kelvo::wallet
