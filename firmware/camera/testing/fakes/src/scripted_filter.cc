// The scripted filter: one posted command per component call, served on
// the filter's task.
#include "camera/fakes/scripted_filter.h"

#include <cstring>
#include <map>

#include "camera/fakes/recorder.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace camera::fakes {

namespace {
constexpr int32_t kCodeCall = 0;
constexpr uint32_t kCallLength = 16;
std::map<std::string, ScriptedFilter*>& Filters() {
  static std::map<std::string, ScriptedFilter*> filters;
  return filters;
}
}  // namespace

ScriptedFilter::ScriptedFilter(char const* name, int priority) : CFilter(name, nullptr, priority, 1, 0, 0) {
  if (Spawn(kStack, 0, nullptr, false) != 0) CLogger::Print("ERR: %s: the scripted filter's task did not start\n", name);
}

ScriptedFilter::~ScriptedFilter() {
  for (auto it = Filters().begin(); it != Filters().end();)
    it = it->second == this ? Filters().erase(it) : std::next(it);
}

ScriptedFilter* ScriptedFilter::For(std::string const& owner) {
  auto const it = Filters().find(owner);
  return it == Filters().end() ? nullptr : it->second;
}

void ScriptedFilter::Install(std::string const& owner, ScriptedFilter* filter) {
  if (filter)
    Filters()[owner] = filter;
  else
    Filters().erase(owner);
}

int ScriptedFilter::Post(std::string const& name, std::vector<std::string> const& arguments) {
  sCall call{&name, &arguments, 0};
  sCIOObjectCmd record = {};
  CmdBuild(&record, ++sequence, kCodeCall, kCallLength);
  record.ArgSet(8, reinterpret_cast<uintptr_t>(&call));
  if (Cmd(&record, -1) != 0) {
    // Not taken: recorded as a call the filter never saw.
    Recorder::Instance().Call(name, arguments);
    return -1;
  }
  return call.result;
}

unsigned long ScriptedFilter::CmdProcessor(unsigned long code, unsigned long, unsigned long, void* args) {
  if (code != static_cast<unsigned long>(kCodeCall) || !args) return 0;
  uint64_t address = 0;
  std::memcpy(&address, static_cast<uint8_t const*>(args) + 8, 8);
  auto* call = reinterpret_cast<sCall*>(static_cast<uintptr_t>(address));
  if (!call) return 0;
  lastOnTask = KS_inqtask() == TaskId();
  if (*call->name == held) {
    holding = true;
    while (!released) KS_delay(0, 1);
    holding = false;
  }
  ++served;
  Recorder::Instance().Call(*call->name, *call->arguments);
  call->result = static_cast<int>(Recorder::Instance().Result(*call->name));
  return 0;
}

}  // namespace camera::fakes
