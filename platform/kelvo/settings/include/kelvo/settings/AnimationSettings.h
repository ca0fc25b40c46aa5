// The animation descriptions that settings objects hold as children.
#pragma once

#include "kelvo/settings/SettingsObject.h"

namespace kelvo::settings {

// A spring given by its damping ratio and response (the period of the
// undamped spring, in seconds), plus the tracking spring and impulse that
// gesture-driven animations use.
class SpringAnimationSettings : public SettingsObject {
 public:
  SpringAnimationSettings() = default;

  Setting<double> dampingRatio{this, "dampingRatio"};
  Setting<double> response{this, "response"};
  Setting<double> trackingDampingRatio{this, "trackingDampingRatio"};
  Setting<double> trackingResponse{this, "trackingResponse"};
  Setting<double> retargetImpulse{this, "retargetImpulse"};

  void setDefaultValues() override;
  // Sets the damping ratio and the response together.
  void setDampingRatio(double dampingRatio, double response);
};

// A general animation: type 0 is a timed curve of the given duration; type 1
// a spring given by mass, stiffness and damping. Curve 0 is the default curve.
class AnimationSettings : public SettingsObject {
 public:
  AnimationSettings() = default;

  Setting<int64_t> animationType{this, "animationType"};
  Setting<double> delay{this, "delay"};
  Setting<double> duration{this, "duration"};
  Setting<double> mass{this, "mass"};
  Setting<double> stiffness{this, "stiffness"};
  Setting<double> damping{this, "damping"};
  Setting<int64_t> curve{this, "curve"};

  void setDefaultValues() override;
};

}  // namespace kelvo::settings
