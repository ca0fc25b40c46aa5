// The render server's answer to "what is the transform of this layer of
// that context to the display": layers register their transform as they are
// committed. An unknown (context, layer) answers all zeros.
#pragma once

#include <cstdint>

#include "kelvo/ui/Geometry.h"

namespace kelvo::ui {

Transform3D LayerTransformToDisplay(uint32_t contextID, uint64_t layerRenderID);
void SetLayerTransformToDisplay(uint32_t contextID, uint64_t layerRenderID, const Transform3D& transform);
void RemoveLayerTransformToDisplay(uint32_t contextID, uint64_t layerRenderID);

}  // namespace kelvo::ui
