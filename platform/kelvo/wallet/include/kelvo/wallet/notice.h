#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::wallet {

// A system notice: a modal alert that the system draws above every app.
struct SystemNotice {
  bool doNotDismissOnUnlock = false;
  bool allowMenuButtonDismissal = false;
  std::optional<std::string> header;
  std::string message;
  std::string defaultButton;
  bool operator==(const SystemNotice&) const = default;
};

enum class NoticeResponse { DefaultButton, Dismissed };

// Shows notices. This stand-in records them; a test answers the oldest one.
class NoticeCenter {
 public:
  static NoticeCenter& shared();

  void present(SystemNotice notice, std::function<void(NoticeResponse)> responseHandler);
  const std::vector<SystemNotice>& presented() const { return presented_; }
  // The user presses the default button of the oldest open notice; answers
  // whether there was one.
  bool pressDefaultButton();
  void reset();

 private:
  std::vector<SystemNotice> presented_;
  std::vector<std::function<void(NoticeResponse)>> open_;
};

}  // namespace kelvo::wallet
