// Fakes of the lens controller and the lens-module rails.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/components.h"
#include "camera/fakes/lens_controller.h"
#include "camera/fakes/recorder.h"

using camera::fakes::Arg;
using camera::fakes::ComponentCall;
using camera::fakes::LensController;
using camera::fakes::Rails;
using camera::fakes::Recorder;

namespace {
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}
}  // namespace

int LensController::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  return ComponentCall("CLensController", "LC", "PropertyWrite", {Arg(c), Hex(property), Arg(value)});
}
int LensController::Call(unsigned long c, eLCOp op, int32_t const* args, unsigned count, uint32_t* out,
                         unsigned outCount) {
  std::vector<std::string> arguments{Arg(c)};
  for (unsigned k = 0; args && k < count; ++k) arguments.push_back(std::to_string(args[k]));
  char const* name = op < kLCOpCount ? kLCOpNames[op] : "?";
  int const r = ComponentCall("CLensController", "LC", name, arguments);
  for (unsigned k = 0; out && k < outCount; ++k)
    out[k] = static_cast<uint32_t>(
        Recorder::Instance().Result(std::string("CLensController::") + name + ".out" + std::to_string(k)));
  return r;
}
int LensController::Record(unsigned long c, eLCOp op, uint8_t* record, uint32_t size) {
  char const* name = op < kLCOpCount ? kLCOpNames[op] : "?";
  bool const set = std::strstr(name, "Set") != nullptr;
  uint32_t first = 0;
  if (set && record) std::memcpy(&first, record, size < 4 ? size : 4);
  int const r = ComponentCall("CLensController", "LC", name,
                              set ? std::vector<std::string>{Arg(c), Arg(size), Hex(first)}
                                  : std::vector<std::string>{Arg(c), Arg(size)});
  if (!set && record) {
    uint64_t const base = Recorder::Instance().Result(std::string("CLensController::") + name + ".value");
    for (uint32_t b = 0; b < size; ++b) record[b] = static_cast<uint8_t>(b + base);
  }
  return r;
}

void LensController::HostMetaDataEnable(unsigned long c, uint32_t field, bool on) {
  ComponentCall("CLensController", "LC", "HostMetaDataEnable", {Arg(c), Arg(field), on ? "1" : "0"});
}

bool Rails::IsPowerOn(unsigned long c, uint32_t rail) { return c < 8 && rail < 8 && (on >> (c * 8 + rail)) & 1; }
int Rails::TurnOnPower(unsigned long c, uint32_t rail) {
  Recorder::Instance().Call("Rails::TurnOnPower", {Arg(c), Arg(rail)});
  if (c < 8 && rail < 8) on |= uint64_t{1} << (c * 8 + rail);
  return 1;
}
int Rails::TurnOffPower(unsigned long c, uint32_t rail) {
  Recorder::Instance().Call("Rails::TurnOffPower", {Arg(c), Arg(rail)});
  if (c < 8 && rail < 8) on &= ~(uint64_t{1} << (c * 8 + rail));
  return 1;
}
