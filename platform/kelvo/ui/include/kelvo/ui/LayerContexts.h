// Layer contexts as the render server knows them: the layer tree of each
// window, under the window's context id. Portals and match-move animations
// name a layer of any context by (context id, layer render id); the render
// server finds it here. Every context's root shares the display's point
// space (the windows cover the display from its origin).
#pragma once

#include <cstdint>
#include <functional>

#include "kelvo/ui/Layer.h"

namespace kelvo::ui {

// The context holds its root weakly; a later root replaces an earlier one.
void SetContextRootLayer(uint32_t contextID, const LayerRef& root);
void RemoveContext(uint32_t contextID);
// The layer of that render id in that context's tree, or null.
LayerRef LayerInContext(uint32_t contextID, uint64_t layerRenderID);
// Calls `visit` with the root of every live context.
void ForEachContextRootLayer(const std::function<void(const Layer&)>& visit);

}  // namespace kelvo::ui
