#include "ComponentAudio.h"

#include "ComponentSensors.h"
#include "DAComponentUtil.h"
#include "Log.h"
#include "ValueFunctions.h"
#include "kelvo/foundation/Strings.h"
#include "kelvo/registry/Registry.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::Value;
namespace registry = kelvo::registry;

bool ComponentAudio::isPresent() {
  auto match = *registry::ClassMatch("VelmorEmbeddedAudio");
  match.properties = {{"CodecUID", Value::str("Codec")}};
  auto services = registry::Matching(match);
  if (services.empty()) {
    Log6().error("Audio NOT found. Cannot find VelmorEmbeddedAudio service.");
    return false;
  }
  const Value ping = registry::Property(services.front(), "Ping");
  if (!ping.isBool() || !*ping.asBool()) {
    Log6().error("Audio NOT found. Codec ping failed.");
    return false;
  }
  return true;
}

bool ComponentAudioHapticEngine::isPresent() {
  return AnyDeviceNamed({"audio-actuator", "audio-actuator0", "audio-haptic"}) ||
         (AnyDeviceNamed({"pobrin"}) && AnyDeviceNamed({"selvik-arc"}));
}

void ComponentAudioHapticEngine::populateAttributes(kelvo::MutableDict& a) {
  const auto bytes = DAComponentUtil::getRegistryClass("VelmorAD5860", "arc-sn");
  if (!bytes || bytes->empty()) return;
  // Bytes that are not UTF-8 decode to no serial number (as a string they
  // would make the report's dictionary unencodable).
  std::string serial = textOfBytes(*bytes);
  if (kelvo::isValidUtf8(serial)) a.set("arcSerialNumber", Value::str(serial));
}

bool ComponentAudioVibrationMotor::isPresent() { return AnyDeviceNamed({"vibrator"}); }

bool ComponentAccessoryMiniJack::isPresent() {
  if (const kelvo::Array* outputs = kelvo::services::CurrentAudioRouteOutputs().array()) {
    for (const auto& output : *outputs) {
      if (output["portType"] == Value::str(kelvo::services::kHeadphonesPortType)) return true;
    }
  }
  return false;
}

}  // namespace tallvik
