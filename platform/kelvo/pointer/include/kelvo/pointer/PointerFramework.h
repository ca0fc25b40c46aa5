// Constants and small functions of the pointer framework that the pointer
// service and its clients share.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::pointer {

// How clients should react to the pointer, pushed to every client.
enum PointerClientInteractionState : int64_t {
  kPointerClientInteractionStateHidden = 0,
  kPointerClientInteractionStateNormal = 1,
  kPointerClientInteractionStateTooFast = 2,
};
std::string PointerClientInteractionStateName(int64_t state);

// Why a client asks the pointer to hide.
enum PointerAutohideReason : int64_t {
  kPointerAutohideReasonUnknown = 0,
  kPointerAutohideReasonTextInput = 1,
  kPointerAutohideReasonClientRequest = 2,
  kPointerAutohideReasonAccessibility = 3,
};

// Luminance levels of the pointer's material: 0 unknown, 1 dark, 2 light.
enum PointerMaterialLuminance : uint64_t {
  kPointerMaterialLuminanceUnknown = 0,
  kPointerMaterialLuminanceDark = 1,
  kPointerMaterialLuminanceLight = 2,
};

// The visual intensity the pointer takes over content of a luminance level,
// for a usage (1: the system pointer).
double PointerVisualIntensityForLuminance(uint64_t luminance, int64_t usage);

}  // namespace kelvo::pointer

#include "kelvo/foundation/Log.h"

namespace kelvo::pointer {

// The pointer framework's log channels.
const Log& PointerLogCommon();
const Log& PointerLogAutohide();
const Log& PointerLogMaterial();

}  // namespace kelvo::pointer

#include "kelvo/ui/Layer.h"

namespace kelvo::pointer {

// The pointer material's tint of the content behind it: 1 over dark
// content (a light grey), 2 over light content (a dark grey).
ui::ColorMatrix PointerVibrantColorMatrix(uint64_t luminance);

}  // namespace kelvo::pointer
