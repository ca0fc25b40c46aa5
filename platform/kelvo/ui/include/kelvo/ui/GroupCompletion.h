// Joins several animation completions into one: each named sub-completion
// may be called once (later calls are ignored), and once every one made has
// run and the group is sealed, the final completion runs with (all
// finished, any retargeted).
//
//   auto group = GroupCompletion::make(final);
//   a.completion = group->subCompletion("a");
//   b.completion = group->subCompletion("b");
//   group->seal();  // no more sub-completions; runs final now if all ran
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::ui {

using AnimationCompletion = std::function<void(bool finished, bool retargeted)>;

class GroupCompletion : public std::enable_shared_from_this<GroupCompletion> {
 public:
  static std::shared_ptr<GroupCompletion> make(AnimationCompletion completion);

  // The group lives as long as an uncalled sub-completion holds it.
  AnimationCompletion subCompletion(std::string name);
  void seal();
  // Names of the sub-completions still outstanding, in creation order.
  std::vector<std::string> pendingNames() const;
  bool hasCompleted() const { return completed_; }

 private:
  explicit GroupCompletion(AnimationCompletion completion) : completion_(std::move(completion)) {}
  void finishOne(size_t index, bool finished, bool retargeted);
  void completeIfDone();

  AnimationCompletion completion_;
  std::vector<std::string> names_;
  std::vector<bool> done_;
  size_t outstanding_ = 0;
  bool sealed_ = false;
  bool completed_ = false;
  bool allFinished_ = true;
  bool anyRetargeted_ = false;
};

}  // namespace kelvo::ui
