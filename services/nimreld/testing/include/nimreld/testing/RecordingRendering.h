// Recording stand-ins of the renderer and the system pointer's portal renderer
// (for tests and tools, until the rendering windows exist):
// sources from counters, every state recorded, handlers run at once unless
// a test holds them.
#pragma once

#include <map>
#include <vector>

#include "nimreld/KelbPointerRendering.h"

namespace nimreld::testing {

// Hands out portal and match-move sources numbered from one counter, and keeps each client's
// collections until they are invalidated singly or all together. States and invalidations are
// appended in call order, so a test can read back what happened and in which sequence. Update
// handlers run inside the call that delivers the state, or are set aside for the test. The portal
// fake keeps just the latest collection and luma handler, but the whole list of sampling requests.
inline constexpr uint32_t kRenderingWindowContextID = 1000;
inline constexpr uint32_t kSystemPointerWindowContextID = 1001;

class FakeRendering : public KelbPointerRendering {
 public:
  struct Update {
    KelbPointerStateRef state;
    uint64_t options;
  };
  std::vector<Update> updates;
  std::vector<KelbPointerStateUpdateHandlerCollectionRef> heldHandlers;
  bool holdHandlers = false;
  std::vector<std::string> invalidations;

  std::optional<kelvo::pointer::PointerPortalSourceCollection> createPointerPortalSourceCollectionForClient(
      const KelbPointerClientRef& client) override {
    // The counter is shared with the content sources. Id 1 gives layers 10 and 11, id 2 gives 20
    // and 21, so the two portals of a collection never share a layer.
    uint64_t id = nextLayer_++;
    kelvo::pointer::PointerPortalSourceCollection c{kelvo::pointer::PortalSource{kRenderingWindowContextID, id * 10},
                                                    kelvo::pointer::PortalSource{kRenderingWindowContextID, id * 10 + 1},
                                                    kelvo::pointer::MatchMoveSource{kRenderingWindowContextID, 5}};
    collections_[client.get()].push_back(c);
    return c;
  }
  void invalidatePointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& c,
                                               const KelbPointerClientRef& client) override {
    auto& list = collections_[client.get()];
    // A collection unknown for this client removes nothing, yet the call is still recorded. The
    // pointer portal source must be set, as its layer ID names the entry.
    std::erase(list, c);
    invalidations.push_back("collection " + std::to_string(c.pointerPortalSource->layerRenderID));
  }
  bool isValidPointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& c,
                                            const KelbPointerClientRef& client) const override {
    // Looks up with find, since operator[] would add an entry and cannot be used in a const
    // method. A collection counts only for the client it was made for.
    auto it = collections_.find(client.get());
    return it != collections_.end() && std::find(it->second.begin(), it->second.end(), c) != it->second.end();
  }
  std::optional<kelvo::pointer::MatchMoveSource> createContentMatchMoveSourceForClient(
      const KelbPointerClientRef&) override {
    // After one collection the counter stands at 2, so this gives layer 5002. The source is not
    // stored; invalidating it just leaves a record.
    return kelvo::pointer::MatchMoveSource{kRenderingWindowContextID, 5000 + nextLayer_++};
  }
  void invalidateContentMatchMoveSource(const kelvo::pointer::MatchMoveSource& s, const KelbPointerClientRef&) override {
    invalidations.push_back("source " + std::to_string(s.layerRenderID));
  }
  void invalidateEffectSourcesForPointerClient(const KelbPointerClientRef& client) override {
    collections_.erase(client.get());
    invalidations.push_back("all of pid " + std::to_string(client->pid()));
  }
  void setPointerState(const KelbPointerStateRef& state, uint64_t options,
                       const KelbPointerStateUpdateHandlerCollectionRef& handlers) override {
    // Recorded before the handlers run, so a handler that reads the updates already finds this
    // state, and a null collection still leaves its record.
    updates.push_back({state, options});
    if (!handlers) return;
    if (holdHandlers) {
      // Clearing holdHandlers later does not run these; the test has to perform them itself.
      heldHandlers.push_back(handlers);
    } else {
      handlers->performAllHandlersWithFinished(true, false);
    }
  }
  // The local window is half the display; a test may make it answer all zeros.
  bool answersAllZeroTransforms = false;
  kelvo::ui::Transform3D transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      const kelvo::ui::Transform3D& t) const override {
    if (answersAllZeroTransforms) return kelvo::ui::Transform3D::zero();
    // With an identity transform, display point (100, 60) becomes (50, 30) in the window.
    return t.concat(kelvo::ui::Transform3D::scale(0.5, 0.5));
  }
  uint32_t windowContextID() const override { return kRenderingWindowContextID; }

 private:
  uint64_t nextLayer_ = 1;
  // The raw pointer serves as a key and does not keep the client alive.
  std::map<const KelbPointerClient*, std::vector<kelvo::pointer::PointerPortalSourceCollection>> collections_;
};

class FakePortalRendering : public KelbSystemPointerPortalRendering {
 public:
  std::optional<kelvo::pointer::PointerPortalSourceCollection> collection;
  // Never called here; a test invokes it to play a luma change.
  std::function<void(int64_t)> lumaHandler;
  std::vector<std::pair<bool, uint64_t>> sampling;

  void setSystemPointerPortalSourceCollection(
      const std::optional<kelvo::pointer::PointerPortalSourceCollection>& c) override {
    collection = c;
  }
  void setLumaChangedHandlerBlock(std::function<void(int64_t)> handler) override { lumaHandler = std::move(handler); }
  void setSamplingLuma(bool on, uint64_t seed) override { sampling.push_back({on, seed}); }
  uint32_t windowContextID() const override { return kSystemPointerWindowContextID; }
};

}  // namespace nimreld::testing
