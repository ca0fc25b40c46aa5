// What the pointer controller needs of the two root view controllers: the
// renderer of the rendering window, and the system pointer's portal and
// luminance sampler of the system pointer window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "kelvo/pointer/PointerSources.h"
#include "kelvo/ui/Geometry.h"
#include "nimreld/KelbPointerClient.h"
#include "nimreld/KelbPointerState.h"
#include "nimreld/KelbPointerStateUpdateHandlerCollection.h"

namespace nimreld {

// Options of `setPointerState`.
enum KelbPointerRenderingOptions : uint64_t {
  kKelbPointerRenderingOptionAnimated = 1,
  kKelbPointerRenderingOptionHighFrequency = 2,
};

class KelbPointerRendering {
 public:
  virtual ~KelbPointerRendering() = default;

  // Per-client sources.
  virtual std::optional<kelvo::pointer::PointerPortalSourceCollection> createPointerPortalSourceCollectionForClient(
      const KelbPointerClientRef& client) = 0;
  virtual void invalidatePointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& collection,
                                                       const KelbPointerClientRef& client) = 0;
  virtual bool isValidPointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& collection,
                                                    const KelbPointerClientRef& client) const = 0;
  virtual std::optional<kelvo::pointer::MatchMoveSource> createContentMatchMoveSourceForClient(
      const KelbPointerClientRef& client) = 0;
  virtual void invalidateContentMatchMoveSource(const kelvo::pointer::MatchMoveSource& source,
                                                const KelbPointerClientRef& client) = 0;
  virtual void invalidateEffectSourcesForPointerClient(const KelbPointerClientRef& client) = 0;

  // The state to show; the renderer runs the collection's handlers as the
  // transitions end.
  virtual void setPointerState(const KelbPointerStateRef& state, uint64_t options,
                               const KelbPointerStateUpdateHandlerCollectionRef& handlers) = 0;
  virtual kelvo::ui::Transform3D transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      const kelvo::ui::Transform3D& transform) const = 0;
  // The layer context id of the renderer's window.
  virtual uint32_t windowContextID() const = 0;
};

class KelbSystemPointerPortalRendering {
 public:
  virtual ~KelbSystemPointerPortalRendering() = default;
  virtual void setSystemPointerPortalSourceCollection(
      const std::optional<kelvo::pointer::PointerPortalSourceCollection>& collection) = 0;
  virtual void setLumaChangedHandlerBlock(std::function<void(int64_t level)> handler) = 0;
  virtual void setSamplingLuma(bool sampling, uint64_t seedingWithLumaLevel) = 0;
  // The layer context id of the system pointer window.
  virtual uint32_t windowContextID() const = 0;
};

}  // namespace nimreld
