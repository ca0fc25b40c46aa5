// Fakes of the ISP block drivers and of the camera services: each call
// recorded, each result scripted; instances by registered number.
#include "camera/camera_services.h"
#include "camera/fakes/recorder.h"
#include "camera/isp_drivers.h"

using camera::fakes::Arg;
using camera::fakes::Recorder;

namespace {

uint64_t Called(char const* operation, std::vector<std::string> const& arguments = {}) {
  Recorder::Instance().Call(operation, arguments);
  return Recorder::Instance().Result(operation);
}

}  // namespace


TunableManager* TunableManager::GetInstance() {
  return static_cast<TunableManager*>(camera::fakes::Object(Called("TunableManager::GetInstance")));
}
void TunableManager::ReLoadAllTunables() { Called("TunableManager::ReLoadAllTunables"); }
uint32_t const* TunableManager::GetTunableTable(uint32_t* count, int mode) {
  uint64_t const number = Called("TunableManager::GetTunableTable", {Arg(static_cast<uint64_t>(mode))});
  if (count) *count = static_cast<uint32_t>(Recorder::Instance().Result("TunableManager::GetTunableTable.count"));
  return static_cast<uint32_t const*>(camera::fakes::Object(number));
}


