// The audio codec, haptic engine, vibration motor and headphone jack.
#pragma once

#include "ComponentBase.h"

namespace tallvik {

class ComponentAudio : public ComponentBase {
 public:
  bool isPresent() override;
};

class ComponentAudioHapticEngine : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentAudioVibrationMotor : public ComponentBase {
 public:
  bool isPresent() override;
};

class ComponentAccessoryMiniJack : public ComponentBase {
 public:
  bool isPresent() override;
};

}  // namespace tallvik
