/*
 * Maps context identifiers to root layers and finds a layer in a context by its render identifier.
 * The table holds weak references, so registering a root does not keep it alive, and a vanished
 * root behaves like an unknown context. A runtime reset empties the table.
 */
#include "kelvo/ui/LayerContexts.h"

#include <map>

#include "kelvo/foundation/Runtime.h"

namespace kelvo::ui {
namespace {

std::map<uint32_t, std::weak_ptr<Layer>>& contexts() {
  static auto* table = [] {
    auto* t = new std::map<uint32_t, std::weak_ptr<Layer>>();
    OnRuntimeReset([t] { t->clear(); });
    return t;
  }();
  return *table;
}

// Depth first through sublayers and masks.
LayerRef find(const LayerRef& layer, uint64_t renderID) {
  if (layer->renderID() == renderID) return layer;
  // Masks are not among the layers a plain sublayer walk would treat as content, yet they can be
  // looked up too.
  if (layer->mask()) {
    if (auto found = find(layer->mask(), renderID)) return found;
  }
  for (const auto& sublayer : layer->sublayers()) {
    if (auto found = find(sublayer, renderID)) return found;
  }
  return nullptr;
}

}  // namespace

void SetContextRootLayer(uint32_t contextID, const LayerRef& root) { contexts()[contextID] = root; }

void RemoveContext(uint32_t contextID) { contexts().erase(contextID); }

LayerRef LayerInContext(uint32_t contextID, uint64_t layerRenderID) {
  auto it = contexts().find(contextID);
  if (it == contexts().end()) return nullptr;
  LayerRef root = it->second.lock();
  return root ? find(root, layerRenderID) : nullptr;
}

void ForEachContextRootLayer(const std::function<void(const Layer&)>& visit) {
  for (const auto& [id, weak] : contexts()) {
    // The lock keeps the root alive for the visit.
    if (LayerRef root = weak.lock()) visit(*root);
  }
}

}  // namespace kelvo::ui
