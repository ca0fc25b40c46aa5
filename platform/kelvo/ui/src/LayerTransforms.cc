/*
 * Stores, per context and layer render identifier, the transform from that layer to the display.
 * Setting a pair again replaces its entry, and a runtime reset clears them all.
 */
#include "kelvo/ui/LayerTransforms.h"

#include <map>
#include <utility>

#include "kelvo/foundation/Runtime.h"

namespace kelvo::ui {
namespace {

std::map<std::pair<uint32_t, uint64_t>, Transform3D>& table() {
  static auto* transforms = [] {
    auto* t = new std::map<std::pair<uint32_t, uint64_t>, Transform3D>();
    OnRuntimeReset([t] { t->clear(); });
    return t;
  }();
  return *transforms;
}

}  // namespace

Transform3D LayerTransformToDisplay(uint32_t contextID, uint64_t layerRenderID) {
  auto it = table().find({contextID, layerRenderID});
  // The zero matrix stands for no entry, which callers can tell apart from a stored identity.
  return it == table().end() ? Transform3D::zero() : it->second;
}

void SetLayerTransformToDisplay(uint32_t contextID, uint64_t layerRenderID, const Transform3D& transform) {
  table()[{contextID, layerRenderID}] = transform;
}

void RemoveLayerTransformToDisplay(uint32_t contextID, uint64_t layerRenderID) {
  table().erase({contextID, layerRenderID});
}

}  // namespace kelvo::ui
