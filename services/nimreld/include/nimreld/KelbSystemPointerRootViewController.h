// The root view controller of the system pointer window: shows the system
// pointer, drawn in the rendering window, through a portal, and samples the
// luminance behind it with a luma-tracking backdrop that a match-move
// animation glues to the pointer, reporting each level change to the
// pointer controller's handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "kelvo/ui/View.h"
#include "nimreld/KelbPointerRendering.h"

namespace nimreld {

class KelbSystemPointerRootViewController final
    : public KelbSystemPointerPortalRendering,
      public kelvo::ui::LumaTrackingBackdropViewDelegate,
      public std::enable_shared_from_this<KelbSystemPointerRootViewController> {
 public:
  static std::shared_ptr<KelbSystemPointerRootViewController> make(uint32_t windowContextID);

  const std::shared_ptr<kelvo::ui::View>& view() const { return view_; }
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  // Builds the view tree with `bounds` (when the window is shown).
  void loadView(const kelvo::ui::Rect& bounds);
  bool canShowWhileLocked() const { return true; }

  const std::optional<kelvo::pointer::PointerPortalSourceCollection>& systemPointerPortalSourceCollection() const {
    return collection_;
  }
  // A collection set after the view loaded reaches the portal and the
  // sampler too.
  void setSystemPointerPortalSourceCollection(
      const std::optional<kelvo::pointer::PointerPortalSourceCollection>& collection) override;
  void setLumaChangedHandlerBlock(std::function<void(int64_t level)> handler) override {
    lumaChangedHandlerBlock_ = std::move(handler);
  }
  void setSamplingLuma(bool sampling, uint64_t seedingWithLumaLevel) override;
  uint32_t windowContextID() const override { return windowContextID_; }

  void backgroundLumaViewDidTransitionToLevel(kelvo::ui::LumaTrackingBackdropView& view, int64_t level) override;

  const std::shared_ptr<kelvo::ui::LumaTrackingBackdropView>& pointerLumaMeasurementView() const {
    return pointerLumaMeasurementView_;
  }
  const std::shared_ptr<kelvo::ui::PortalView>& systemPointerPortalView() const { return systemPointerPortalView_; }

 private:
  explicit KelbSystemPointerRootViewController(uint32_t windowContextID) : windowContextID_(windowContextID) {}
  void applyCollection();
  // Shows the sampler and unpauses it, seeded with `level` unless it is 0.
  void startSampling(uint64_t level);

  uint32_t windowContextID_;
  std::shared_ptr<kelvo::ui::View> view_;
  std::function<void(int64_t)> lumaChangedHandlerBlock_;
  bool sampling_ = false;
  uint64_t pendingSeedLevel_ = 0;  // the seed of sampling turned on before the view loaded
  std::shared_ptr<kelvo::ui::LumaTrackingBackdropView> pointerLumaMeasurementView_;
  std::shared_ptr<kelvo::ui::PortalView> systemPointerPortalView_;
  std::optional<kelvo::pointer::PointerPortalSourceCollection> collection_;
};

}  // namespace nimreld
