/*
 * Joins several animation completions into one that fires a single time. Callers take
 * sub-completions, then call seal; the joint completion runs once the group is sealed and none is
 * outstanding.
 */
#include "kelvo/ui/GroupCompletion.h"

namespace kelvo::ui {

std::shared_ptr<GroupCompletion> GroupCompletion::make(AnimationCompletion completion) {
  return std::shared_ptr<GroupCompletion>(new GroupCompletion(std::move(completion)));
}

AnimationCompletion GroupCompletion::subCompletion(std::string name) {
  size_t index = names_.size();
  names_.push_back(std::move(name));
  done_.push_back(false);
  ++outstanding_;
  // Holding self keeps the group alive as long as a callback exists.
  return [self = shared_from_this(), index](bool finished, bool retargeted) {
    self->finishOne(index, finished, retargeted);
  };
}

void GroupCompletion::seal() {
  sealed_ = true;
  completeIfDone();
}

std::vector<std::string> GroupCompletion::pendingNames() const {
  std::vector<std::string> pending;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (!done_[i]) pending.push_back(names_[i]);
  }
  return pending;
}

void GroupCompletion::finishOne(size_t index, bool finished, bool retargeted) {
  // A repeated call must not lower outstanding_ twice.
  if (done_[index]) return;
  done_[index] = true;
  --outstanding_;
  allFinished_ = allFinished_ && finished;
  anyRetargeted_ = anyRetargeted_ || retargeted;
  completeIfDone();
}

void GroupCompletion::completeIfDone() {
  // Without the seal, a first part ending early would complete the group before the second was
  // added.
  if (completed_ || !sealed_ || outstanding_ > 0) return;
  completed_ = true;
  if (completion_) {
    // Moved out first, so the group no longer holds the callback while it runs.
    AnimationCompletion completion = std::move(completion_);
    completion_ = nullptr;
    completion(allFinished_, anyRetargeted_);
  }
}

}  // namespace kelvo::ui
