// A scripted filter: a real filter task that the components' fakes
// (camera/fakes/components.h) post their calls to when one is installed for
// the component, as the components' command wrappers will: the caller
// builds one command, posts it and waits for the acknowledgement; the
// filter's task records the call and answers the scripted result (the
// recorder's, by the call's name) while the caller waits, so a pointer the
// caller passed stays valid for the whole call. A call the filter's own
// task makes is recorded directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

namespace camera::fakes {

class ScriptedFilter : public CFilter {
 public:
  static constexpr unsigned long kStack = 8192;
  ScriptedFilter(char const* name, int priority);
  ~ScriptedFilter() override;

  // The filter serving a component ("CAEBase", "CAWBBase", "CTimeMachine",
  // "CAlgoControl", "CLTM"), or null.
  static ScriptedFilter* For(std::string const& owner);
  static void Install(std::string const& owner, ScriptedFilter* filter);

  // Posts the call and waits for the task's answer: the scripted result.
  int Post(std::string const& name, std::vector<std::string> const& arguments);
  // A call of this name is held on the filter's task until Release():
  // its caller waits meanwhile, as for a component that has not yet
  // acknowledged.
  void Hold(std::string const& name) { held = name, released = false, holding = false; }
  void Release() { released = true; }
  bool Holding() const { return holding; }
  // Calls the task served, and whether the last one ran on the task.
  uint64_t Served() const { return served; }
  bool LastOnTask() const { return lastOnTask; }

  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

 private:
  struct sCall {
    std::string const* name;
    std::vector<std::string> const* arguments;
    int result;
  };
  uint64_t sequence = 0, served = 0;
  bool lastOnTask = false;
  std::string held;
  bool released = true, holding = false;
};

}  // namespace camera::fakes
