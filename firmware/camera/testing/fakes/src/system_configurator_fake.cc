// Fake of the board configuration object (the parts not built yet; the
// board's channel tables and their operations are the real ones,
// board_tables.cc): each call recorded; every
// result scripted (objects such as timers and bus controllers by the
// number the test registered them under, camera::fakes::RegisterObject).
#include "camera/spmi_controller.h"
#include "camera/fakes/recorder.h"
#include "camera/system_configurator.h"

using camera::fakes::Arg;
using camera::fakes::Recorder;


namespace {

uint64_t Called(char const* operation, std::vector<std::string> const& arguments = {}) {
  Recorder::Instance().Call(operation, arguments);
  return Recorder::Instance().Result(operation);
}

template <typename T>
T* Scripted(char const* operation, std::vector<std::string> const& arguments = {}) {
  return static_cast<T*>(camera::fakes::Object(Called(operation, arguments)));
}

}  // namespace

void CSystemConfigurator::SaveHWRegConfigs() { Called("SaveHWRegConfigs"); }
void CSystemConfigurator::LoadHWRegConfigs() { Called("LoadHWRegConfigs"); }
