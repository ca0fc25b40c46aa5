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
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbPointerShapeView.h"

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
  return 0;
}
