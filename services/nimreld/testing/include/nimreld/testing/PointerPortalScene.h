// The pointer service's windows with a client beside them, for frames and
// their tests: the rendering window (the real renderer), the system pointer
// window (its portal and sampler on the system collection) and a client's
// window built the way a client process builds it from the sources the
// service gave it: its page and hovered content, a portal of the pointer
// beneath the content, a portal of the overlay effect above it, and the
// content following its match-move source. The display shows the client's
// window with the system pointer window over it.
//
// The script: the system pointer appears and moves; it enters the client's
// content (the portals cross-fade to the client's, the pointer slips towards
// the content's centre and takes its outline beneath it, the content
// follows its match-move source); a press scales the content; the pointer
// leaves and the portals fade back.
#pragma once

#include <cmath>
#include <memory>
#include <optional>

#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/LayerContexts.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbPointerRenderingRootViewController.h"
#include "nimreld/KelbSystemPointerRootViewController.h"
#include "nimreld/testing/RecordingRendering.h"

namespace nimreld::testing {

class PointerPortalScene {
 public:
  static constexpr double kWidth = 160, kHeight = 100;
  static constexpr uint32_t kClientWindowContextID = 3001;
  // The client's hovered content, in display points.
  static constexpr kelvo::ui::Rect kContentFrame{{90, 35}, {50, 30}};
  static constexpr kelvo::ui::Color kPage{0.95, 0.95, 0.97, 1};
  static constexpr kelvo::ui::Color kContent{0.2, 0.45, 0.9, 1};

  PointerPortalScene() {
    kelvo::ui::Screen::main().scale = 1;
    kelvo::ui::Rect bounds = kelvo::ui::Rect::make(0, 0, kWidth, kHeight);
    renderer = KelbPointerRenderingRootViewController::make(kRenderingWindowContextID, bounds);
    // The system pointer window shows before the controller hands it the
    // collection: the late collection still reaches its portal and sampler.
    systemPointer = KelbSystemPointerRootViewController::make(kSystemPointerWindowContextID);
    systemPointer->loadView(bounds);
    systemCollection = *renderer->createPointerPortalSourceCollectionForClient(systemClient);
    systemPointer->setSystemPointerPortalSourceCollection(systemCollection);
    clientCollection = *renderer->createPointerPortalSourceCollectionForClient(client);
    clientContentSource = *renderer->createContentMatchMoveSourceForClient(client);
    buildClientWindow();
    display = Plain(bounds);
    display->addSublayer(clientRoot);
    display->addSublayer(systemPointer->view()->layer());
  }

  // The script's states. The first is shown at once, the rest animate.
  void showSystemPointer(kelvo::ui::Point at) { show(SystemState(at)); }
  void enterClientContent(kelvo::ui::Point at) { show(ClientState(at, false)); }
  void pressClientContent(kelvo::ui::Point at, bool pressed) { show(ClientState(at, pressed)); }
  void show(const std::shared_ptr<KelbMutablePointerState>& state) {
    renderer->setPointerState(state, shown_ ? uint64_t{kKelbPointerRenderingOptionAnimated} : 0, nullptr);
    shown_ = true;
  }

  std::shared_ptr<kelvo::ui::Image> renderDisplay(double scale = 2) const { return render(*display, scale); }
  std::shared_ptr<kelvo::ui::Image> renderRenderingWindow(double scale = 2) const {
    return render(*renderer->view()->layer(), scale, kPage);
  }
  std::shared_ptr<kelvo::ui::Image> renderClientWindow(double scale = 2) const { return render(*clientRoot, scale); }

  // The portal views of the two collections in the rendering window.
  std::shared_ptr<kelvo::ui::PortalView> systemPortal() const {
    return renderer->portalSourceView(*systemCollection.pointerPortalSource)->contentPortalView();
  }
  std::shared_ptr<kelvo::ui::PortalView> clientPortal() const {
    return renderer->portalSourceView(*clientCollection.pointerPortalSource)->contentPortalView();
  }

  std::shared_ptr<KelbPointerRenderingRootViewController> renderer;
  std::shared_ptr<KelbSystemPointerRootViewController> systemPointer;
  KelbPointerClientRef systemClient = MakeClient(0, "com.velmor.Nimrel.nimreld");
  KelbPointerClientRef client = MakeClient(501, "com.example.app");
  kelvo::pointer::PointerPortalSourceCollection systemCollection, clientCollection;
  kelvo::pointer::MatchMoveSource clientContentSource;
  kelvo::ui::LayerRef clientRoot, clientContent, clientPointerPortal, clientOverlayPortal, display;

 private:
  static KelbPointerClientRef MakeClient(int pid, const char* bundle) {
    return std::make_shared<const KelbPointerClient>(MakeUniqueIdentifier(),
                                                     kelvo::services::AuditToken{pid, bundle, {}});
  }
  static kelvo::ui::LayerRef Plain(const kelvo::ui::Rect& frame) {
    auto layer = kelvo::ui::Layer::make();
    layer->setAnchorPoint({0, 0});
    layer->setFrame(frame);
    return layer;
  }
  static kelvo::ui::LayerRef Portal(const kelvo::pointer::PortalSource& source) {
    auto portal = Plain(kelvo::ui::Rect::make(0, 0, kWidth, kHeight));
    // Shows the pointer where it stands, leaving the service's own views be.
    portal->setPortal(
        kelvo::ui::LayerPortal{{}, source.renderingContextID, source.layerRenderID, true, true, true, false});
    return portal;
  }
  static std::shared_ptr<kelvo::ui::Image> render(const kelvo::ui::Layer& layer, double scale,
                                                  std::optional<kelvo::ui::Color> background = std::nullopt) {
    return kelvo::ui::RenderServer::render(layer, {{kWidth, kHeight}, scale, background, {}});
  }

  void buildClientWindow() {
    clientRoot = Plain(kelvo::ui::Rect::make(0, 0, kWidth, kHeight));
    clientRoot->setBackgroundColor(kPage);
    clientPointerPortal = Portal(*clientCollection.pointerPortalSource);
    clientRoot->addSublayer(clientPointerPortal);
    clientContent = kelvo::ui::Layer::make();  // scales about its centre
    clientContent->setFrame(kContentFrame);
    clientContent->setCornerRadius(6);
    clientContent->setBackgroundColor(kContent);
    clientContent->addMatchMoveAnimation(
        "content", kelvo::ui::MatchMoveAnimation{clientContentSource.renderingContextID,
                                                 clientContentSource.layerRenderID, {}});
    clientRoot->addSublayer(clientContent);
    clientOverlayPortal = Portal(*clientCollection.overlayEffectPortalSource);
    clientRoot->addSublayer(clientOverlayPortal);
    kelvo::ui::SetContextRootLayer(kClientWindowContextID, clientRoot);
  }

  std::shared_ptr<KelbMutablePointerState> SystemState(kelvo::ui::Point at) const {
    auto s = KelbMutablePointerState::make();
    s->setModelPointerReferencePosition(at);
    s->setPointerShape(kelvo::pointer::PointerShape::systemShape());
    s->setPointerVisualIntensity(1);
    s->setPointerPortalSourceCollection(systemCollection);
    return s;
  }
  // Over the client's content: the pointer slips a quarter of the way from
  // the content's centre towards the cursor and takes a rounded outline a
  // little larger than the content beneath it; the content moves a tenth of
  // the way and, pressed, shrinks to 0.9.
  std::shared_ptr<KelbMutablePointerState> ClientState(kelvo::ui::Point at, bool pressed) const {
    auto s = SystemState(at);
    s->setPointerPortalSourceCollection(clientCollection);
    s->setContentBounds(kContentFrame);
    s->setPointerSlipValue(kelvo::ui::Point{0.25, 0.25});
    s->setContentSlipValue(kelvo::ui::Point{0.1, 0.1});
    s->setContentMatchMoveSource(clientContentSource);
    s->setPointerShape(kelvo::pointer::PointerShape::roundedRect(kelvo::ui::Rect::make(-29, -19, 58, 38), 8));
    s->setPointerUnderlayingContent(true);
    s->setContentHoverInverseScale(0.9);
    s->setPressed(pressed);
    return s;
  }

  bool shown_ = false;
};

}  // namespace nimreld::testing
