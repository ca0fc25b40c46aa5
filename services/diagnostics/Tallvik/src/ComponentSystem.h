// Reporters of the device as a whole: its identity and software
// (ComponentSystemBase), carrier, media identifiers, usage and passcode
// state (ComponentSystem), the main logic board's serial number
// (ComponentMLB) and the enhanced-logging programme's state
// (ComponentSoftwareExtendedLoggingState).
#pragma once

#include <string>

#include "ComponentBase.h"

namespace tallvik {

class ComponentSystemBase : public ComponentBase {
 public:
  bool isPresent() override { return true; }
  void populateAttributes(kelvo::MutableDict& attributes) override;

  // Getters the report does not write.
  kelvo::Value marketingName();
  kelvo::Value productClass();
  bool isSetupAssistantCompleted();

 protected:
  // Logs "-[<cls> <getter>]" before a getter asks.
  static void LogGetter(const char* cls, const char* getter);
  kelvo::Value setupCompletedDate();
};

class ComponentSystem : public ComponentSystemBase {
 public:
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentMLB : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentSoftwareExtendedLoggingState : public ComponentBase {
 public:
  bool isPresent() override { return true; }
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

}  // namespace tallvik
