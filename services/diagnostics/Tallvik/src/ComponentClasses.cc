#include "ComponentClasses.h"

#include "ComponentBase.h"
#include "ComponentBatteryInternal.h"
#include "ComponentDisplay.h"
#include "ComponentStorage.h"
#include "ComponentSystem.h"

namespace tallvik {
namespace {

template <class T>
std::shared_ptr<kelvo::diag::Reporter> Make() {
  return std::make_shared<T>();
}

struct ClassEntry {
  std::string_view name;
  ComponentFactory factory;
};

constexpr ClassEntry kClasses[] = {
    {"ComponentBase", &Make<ComponentBase>},
    {"ComponentSystemBase", &Make<ComponentSystemBase>},
    {"ComponentSystem", &Make<ComponentSystem>},
    {"ComponentMLB", &Make<ComponentMLB>},
    {"ComponentSoftwareExtendedLoggingState", &Make<ComponentSoftwareExtendedLoggingState>},
    {"ComponentDisplay", &Make<ComponentDisplay>},
    {"ComponentBatteryInternalBase", &Make<ComponentBatteryInternalBase>},
    {"ComponentBatteryInternal", &Make<ComponentBatteryInternal>},
    {"ComponentStorage", &Make<ComponentStorage>},
};

}  // namespace

ComponentFactory FindComponentClass(std::string_view className) {
  for (const auto& c : kClasses) {
    if (c.name == className) return c.factory;
  }
  return nullptr;
}

}  // namespace tallvik
