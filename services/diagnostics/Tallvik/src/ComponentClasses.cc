#include "ComponentClasses.h"

#include "ComponentAudio.h"
#include "ComponentBase.h"
#include "ComponentBatteryInternal.h"
#include "ComponentCamera.h"
#include "ComponentDisplay.h"
#include "ComponentPorts.h"
#include "ComponentRadios.h"
#include "ComponentSensors.h"
#include "ComponentStorage.h"
#include "ComponentTouch.h"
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
    {"ComponentCameraBase", &Make<ComponentCameraBase>},
    {"ComponentCameraRear", &Make<ComponentCameraRear>},
    {"ComponentCameraRearTelephoto", &Make<ComponentCameraRearTelephoto>},
    {"ComponentCameraRearSuperWide", &Make<ComponentCameraRearSuperWide>},
    {"ComponentCameraRearIR", &Make<ComponentCameraRearIR>},
    {"ComponentCameraFront", &Make<ComponentCameraFront>},
    {"ComponentCameraFrontIR", &Make<ComponentCameraFrontIR>},
    {"ComponentStrobeFrontSLP", &Make<ComponentStrobeFrontSLP>},
    {"ComponentFingra", &Make<ComponentFingra>},
    {"ComponentAccelerometer", &Make<ComponentAccelerometer>},
    {"ComponentGyro", &Make<ComponentGyro>},
    {"ComponentCompass", &Make<ComponentCompass>},
    {"ComponentBarometer", &Make<ComponentBarometer>},
    {"ComponentALS", &Make<ComponentALS>},
    {"ComponentSensorHomeButton", &Make<ComponentSensorHomeButton>},
    {"ComponentSensorTemperature", &Make<ComponentSensorTemperature>},
    {"ComponentMotionCoprocessor", &Make<ComponentMotionCoprocessor>},
    {"ComponentButtonBase", &Make<ComponentButtonBase>},
    {"ComponentButtonHome", &Make<ComponentButtonHome>},
    {"ComponentButtonSleep", &Make<ComponentButtonSleep>},
    {"ComponentButtonVolumeIncrement", &Make<ComponentButtonVolumeIncrement>},
    {"ComponentButtonVolumeDecrement", &Make<ComponentButtonVolumeDecrement>},
    {"ComponentButtonRinger", &Make<ComponentButtonRinger>},
    {"ComponentAudio", &Make<ComponentAudio>},
    {"ComponentAudioHapticEngine", &Make<ComponentAudioHapticEngine>},
    {"ComponentAudioVibrationMotor", &Make<ComponentAudioVibrationMotor>},
    {"ComponentAccessoryMiniJack", &Make<ComponentAccessoryMiniJack>},
    {"ComponentPressa", &Make<ComponentPressa>},
    {"ComponentMultiTouch", &Make<ComponentMultiTouch>},
    {"ComponentProximitySensor", &Make<ComponentProximitySensor>},
    {"ComponentWiFi", &Make<ComponentWiFi>},
    {"ComponentBluetooth", &Make<ComponentBluetooth>},
    {"ComponentTapvale", &Make<ComponentTapvale>},
    {"ComponentUltraWideBand", &Make<ComponentUltraWideBand>},
    {"ComponentBaseband", &Make<ComponentBaseband>},
    {"ComponentUSBCController", &Make<ComponentUSBCController>},
    {"ComponentVoltrinController", &Make<ComponentVoltrinController>},
    {"ComponentAccessoryUSB", &Make<ComponentAccessoryUSB>},
    {"ComponentAccessoryTactra", &Make<ComponentAccessoryTactra>},
    {"ComponentAccessoryScrivo", &Make<ComponentAccessoryScrivo>},
    {"ComponentAccessoryAuriel", &Make<ComponentAccessoryAuriel>},
    {"ComponentAccessoryAurielCase", &Make<ComponentAccessoryAurielCase>},
    {"ComponentAccessoryPowrix", &Make<ComponentAccessoryPowrix>},
    {"ComponentBatteryPowrix", &Make<ComponentBatteryPowrix>},
};

}  // namespace

ComponentFactory FindComponentClass(std::string_view className) {
  for (const auto& c : kClasses) {
    if (c.name == className) return c.factory;
  }
  return nullptr;
}

}  // namespace tallvik
