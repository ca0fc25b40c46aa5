// nimreld-frames: runs a scripted sequence of pointer shapes on the virtual
// clock and writes what the screen shows as PNG frames and a contact sheet.
//
//   nimreld-frames OUTPUT_DIR
//
// Script: the system pointer with the accessibility ring and centre dot; a
// spring to a rounded rectangle; a morph to a custom path (a capsule with a
// notch); interrupted a third of the way by a morph to a circle; the circle
// at rest. The pointer's material tints the page behind it (two bands, so
// the backdrop shows).
//
// Then, in OUTPUT_DIR/controller, the whole service drives the pointer:
// mouse events through the pointer controller to the rendering window,
// autohide after the idle delay, the show that settles in, a press, and a
// client's region under the pointer that gives the pointer its shape.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/KelbPointerRenderingRootViewController.h"
#include "nimreld/KelbPointerShapeView.h"
#include "nimreld/testing/RecordingRendering.h"

namespace {

using kelvo::pointer::PointerShape;
using kelvo::ui::BezierPath;
using kelvo::ui::Rect;

constexpr double kWidth = 160, kHeight = 100, kScale = 2;

BezierPath NotchedCapsule() {
  BezierPath path;
  path.moveTo({-30, -20});
  path.lineTo({30, -20});
  path.cubicTo({50, -20}, {50, 20}, {30, 20});
  path.lineTo({10, 20});
  path.lineTo({0, 8});
  path.lineTo({-10, 20});
  path.lineTo({-30, 20});
  path.cubicTo({-50, 20}, {-50, -20}, {-30, -20});
  path.close();
  return path;
}

kelvo::ui::LayerRef Page() {
  auto page = kelvo::ui::Layer::make();
  page->setAnchorPoint({0, 0});
  page->setBounds(Rect::make(0, 0, kWidth, kHeight));
  page->setBackgroundColor(kelvo::ui::Color{0.95, 0.95, 0.97, 1});
  auto band = kelvo::ui::Layer::make();
  band->setAnchorPoint({0, 0});
  band->setBounds(Rect::make(0, 0, kWidth / 2, kHeight));
  band->setBackgroundColor(kelvo::ui::Color{0.15, 0.17, 0.22, 1});
  page->addSublayer(band);
  return page;
}

// Frames of the pointer service driven end to end by scripted events.
void ControllerSequence(const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  kelvo::ResetRuntime();
  kelvo::ui::Screen::main().scale = 1;
  kelvo::services::SetCurrentProcessAuditToken({77, nimreld::kNimreldBundleIdentifier, {}});
  nimreld::KelbRegisterBundleServiceDomains();
  auto stream = std::make_shared<nimreld::KelbPointerEventStreamController>();
  auto renderer = nimreld::KelbPointerRenderingRootViewController::make(1000, Rect::make(0, 0, kWidth, kHeight));
  auto controller = nimreld::KelbPointerController::make(kelvo::ui::Screen::main(), stream, renderer,
                                                         std::make_shared<nimreld::testing::FakePortalRendering>());
  auto page = Page();
  page->addSublayer(renderer->view()->layer());

  std::vector<std::shared_ptr<const kelvo::ui::Image>> frames;
  auto capture = [&](const std::string& what) {
    auto image = kelvo::ui::RenderServer::render(*page, {{kWidth, kHeight}, kScale, std::nullopt, {}});
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04zu.png", frames.size());
    kelvo::ui::RenderServer::writePNG(*image, (out / name).string());
    std::printf("t=%.4fs %-40s -> controller/%s\n", kelvo::NowSeconds(), what.c_str(), name);
    frames.push_back(image);
  };
  auto frameRun = [&](double seconds, int every, const std::string& what) {
    int steps = static_cast<int>(seconds * 60);
    for (int i = 1; i <= steps; ++i) {
      kelvo::RunForSeconds(1.0 / 60);
      if (i % every == 0) capture(what);
    }
  };
  auto mouse = [&](double x, double y, uint32_t buttons, std::vector<kelvo::pointer::HitTestClientContext> contexts) {
    auto event = kelvo::hid::HIDEvent::pointerEvent(kelvo::hid::HIDTimebaseNow(), x, y, 0, buttons, 0);
    kelvo::pointer::PointerEventAttributes attributes;
    attributes.token = 1000;
    attributes.hitTestContexts = std::move(contexts);
    attributes.acceleratedRelativePositionX = 1;
    kelvo::pointer::SetPointerEventAttributes(event, attributes);
    stream->handleEvent({event});
    kelvo::RunUntilIdle();
  };

  mouse(40, 50, 0, {});
  capture("first mouse event: the system pointer");
  for (int i = 1; i <= 6; ++i) {
    mouse(40 + 6 * i, 50, 0, {});
    frameRun(1.0 / 60, 1, "mouse moves");
  }
  kelvo::RunForSeconds(7.9);
  frameRun(0.5, 3, "autohide after 8 s without input");
  mouse(80, 50, 0, {});
  frameRun(0.4, 3, "a mouse move shows it again");
  mouse(80, 50, 1, {});
  frameRun(0.25, 3, "pressed");
  mouse(80, 50, 0, {});
  frameRun(0.25, 3, "released");

  const auto& clientService = kelvo::pointer::DefaultPointerClientServiceSpecification();
  auto client = kelvo::services::ServiceClient::connect(clientService.domain, clientService.service, {501, "com.example.app", {}},
                                                        clientService.clientInterface);
  kelvo::RunUntilIdle();
  kelvo::pointer::PointerHoverRegion region;
  region.contentBounds = Rect::make(90, 35, 50, 30);
  region.hitTestBounds = region.contentBounds;
  region.coordinateSpaceSourceContextID = 9;
  region.pointerVisualIntensity = 1;
  region.pointerShape = kelvo::pointer::PointerShape::roundedRect(Rect::make(-25, -15, 50, 30), 8);
  client->request(kelvo::pointer::kSetActiveHoverRegion, {kelvo::pointer::encodeHoverRegion(region)});
  kelvo::RunUntilIdle();
  for (int i = 1; i <= 6; ++i) {
    mouse(80 + 6 * i, 50, 0, {{501, 9}});
    frameRun(1.0 / 60, 1, "into a client's region: its shape");
  }
  frameRun(0.5, 3, "over the client's content");

  auto sheet = kelvo::ui::RenderServer::contactSheet(frames, 6, int(kWidth), int(kHeight));
  kelvo::ui::RenderServer::writePNG(*sheet, (out / "contact-sheet.png").string());
  std::printf("%zu frames and contact-sheet.png in %s\n", frames.size(), out.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nimreld-frames OUTPUT_DIR\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  kelvo::ResetRuntime();
  auto& ax = kelvo::ui::AccessibilitySettings::shared();
  ax.pointerStrokeColor = kelvo::ui::Color{0.1, 0.45, 0.95, 1};
  ax.pointerStrokeWidth = 2;
  ax.pointerShowsCenterPoint = true;

  auto page = kelvo::ui::Layer::make();
  page->setAnchorPoint({0, 0});
  page->setBounds(Rect::make(0, 0, kWidth, kHeight));
  page->setBackgroundColor(kelvo::ui::Color{0.95, 0.95, 0.97, 1});
  auto band = kelvo::ui::Layer::make();
  band->setAnchorPoint({0, 0});
  band->setBounds(Rect::make(0, 0, kWidth / 2, kHeight));
  band->setBackgroundColor(kelvo::ui::Color{0.15, 0.17, 0.22, 1});
  page->addSublayer(band);
  auto pointer = nimreld::KelbPointerShapeView::make();
  pointer->layer()->setPosition({kWidth / 2, kHeight / 2});
  page->addSublayer(pointer->layer());

  std::vector<std::shared_ptr<const kelvo::ui::Image>> frames;
  auto capture = [&](const std::string& what) {
    auto image = kelvo::ui::RenderServer::render(*page, {{kWidth, kHeight}, kScale, std::nullopt, {}});
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04zu.png", frames.size());
    kelvo::ui::RenderServer::writePNG(*image, (out / name).string());
    auto morphing = pointer->shapeMorphingView();
    double progress = morphing && morphing->animatableProperty() ? morphing->animatableProperty()->presentationValue() : 1;
    std::printf("t=%.4fs %-32s morph progress=%.3f -> %s\n", kelvo::NowSeconds(), what.c_str(), progress, name);
    frames.push_back(image);
  };
  auto settle = [&](const std::string& what, int limit) {
    for (int i = 0; i < limit && kelvo::ui::AnimationEngine::shared().runningAnimationCount() > 0; ++i) {
      kelvo::RunForSeconds(1.0 / 60);
      capture(what);
    }
  };
  auto report = [](const char* what) {
    return [what](bool finished, bool retargeted) {
      std::printf("%s: finished=%s retargeted=%s\n", what, finished ? "true" : "false", retargeted ? "true" : "false");
    };
  };

  pointer->setPointerShape(PointerShape::systemShape());
  capture("system pointer, ring and dot");
  pointer->setPointerShape(PointerShape::roundedRect(Rect::make(-30, -12, 60, 24), 6), true, report("rounded rectangle"));
  settle("spring to rounded rectangle", 30);
  pointer->setPointerShape(PointerShape::customPath(NotchedCapsule()), true, report("custom path"));
  for (int i = 0; i < 40; ++i) {
    auto morphing = pointer->shapeMorphingView();
    if (!morphing || !morphing->animatableProperty() || morphing->animatableProperty()->presentationValue() >= 0.33) break;
    kelvo::RunForSeconds(1.0 / 60);
    capture("morph to custom path");
  }
  pointer->setPointerShape(PointerShape::circle(Rect::make(-14, -14, 28, 28)), true, report("circle"));
  capture("interrupted: morph to circle");
  settle("morph to circle", 60);
  capture("circle at rest, ring and dot");

  auto sheet = kelvo::ui::RenderServer::contactSheet(frames, 6, int(kWidth), int(kHeight));
  kelvo::ui::RenderServer::writePNG(*sheet, (out / "contact-sheet.png").string());
  std::printf("%zu frames and contact-sheet.png in %s\n", frames.size(), out.string().c_str());

  ControllerSequence(out / "controller");
  return 0;
}
