// nimreld-frames: runs a scripted pointer morph on the virtual clock and
// writes what the screen shows as PNG frames and a contact sheet.
//
//   nimreld-frames OUTPUT_DIR
//
// Script: a rounded rectangle at rest; an animated morph to a custom path
// (a capsule with a notch); interrupted at a third of the way by a morph to
// a circle; the circle at rest. The pointer material is a dark tint seen
// through the morphing view's mask over a light page.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbPointerShapeMorphingView.h"

namespace {

using kelvo::ui::BezierPath;
using kelvo::ui::Rect;

constexpr double kWidth = 160, kHeight = 100, kScale = 2;

BezierPath NotchedCapsule() {
  BezierPath path;
  path.moveTo({70, 30});
  path.lineTo({130, 30});
  path.cubicTo({150, 30}, {150, 70}, {130, 70});
  path.lineTo({110, 70});
  path.lineTo({100, 58});
  path.lineTo({90, 70});
  path.lineTo({70, 70});
  path.cubicTo({50, 70}, {50, 30}, {70, 30});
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

  auto page = kelvo::ui::Layer::make();
  page->setAnchorPoint({0, 0});
  page->setBounds(Rect::make(0, 0, kWidth, kHeight));
  page->setBackgroundColor(kelvo::ui::Color{0.93, 0.94, 0.96, 1});
  auto material = kelvo::ui::Layer::make();
  material->setAnchorPoint({0, 0});
  material->setBounds(Rect::make(0, 0, kWidth, kHeight));
  material->setBackgroundColor(kelvo::ui::Color{0.22, 0.24, 0.3, 0.92});
  auto morphing = nimreld::KelbPointerShapeMorphingView::make();
  material->setMask(morphing->layer());
  page->addSublayer(material);

  std::vector<std::shared_ptr<const kelvo::ui::Image>> frames;
  auto capture = [&](const char* what) {
    auto image = kelvo::ui::RenderServer::render(*page, {{kWidth, kHeight}, kScale, std::nullopt, {}});
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04zu.png", frames.size());
    kelvo::ui::RenderServer::writePNG(*image, (out / name).string());
    double progress = morphing->animatableProperty() ? morphing->animatableProperty()->presentationValue() : 1.0;
    std::printf("t=%.4fs %s progress=%.3f blur=%.2f -> %s\n", kelvo::NowSeconds(), what, progress,
                morphing->filteredView()->layer()->presentationValue("filters.gaussianBlur.inputRadius")[0], name);
    frames.push_back(image);
  };
  auto runFrames = [&](int count, const char* what) {
    for (int i = 0; i < count; ++i) {
      kelvo::RunForSeconds(1.0 / 60);
      capture(what);
    }
  };

  morphing->setPath(BezierPath::roundedRect(Rect::make(20, 30, 40, 40), 10), false, nullptr);
  capture("rest rounded rectangle");
  morphing->setPath(NotchedCapsule(), true, [](bool finished) {
    std::printf("morph to custom path finished=%s\n", finished ? "true" : "false");
  });
  for (int i = 0; i < 40 && morphing->animatableProperty() &&
                  morphing->animatableProperty()->presentationValue() < 0.33;
       ++i) {
    runFrames(1, "morph to custom path");
  }
  morphing->setPath(BezierPath::ellipse(Rect::make(100, 20, 50, 50)), true, [](bool finished) {
    std::printf("morph to circle finished=%s\n", finished ? "true" : "false");
  });
  capture("interrupted: morph to circle from snapshot");
  while (morphing->animatableProperty() && frames.size() < 200) runFrames(1, "morph to circle");
  capture("rest circle");

  auto sheet = kelvo::ui::RenderServer::contactSheet(frames, 6, int(kWidth), int(kHeight));
  kelvo::ui::RenderServer::writePNG(*sheet, (out / "contact-sheet.png").string());
  std::printf("%zu frames and contact-sheet.png in %s\n", frames.size(), out.string().c_str());
  return 0;
}
