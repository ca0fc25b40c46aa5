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
// Then, in OUTPUT_DIR/portals, the windows as the render server composes
// them: the system pointer seen through the system pointer window, the
// cross-fade into a client's window where the pointer shows beneath the
// client's content through the client's portal while the content follows
// its match-move source, a press, and the fade back. Each frame is written
// three times: the display (the client's window with the system pointer
// window over it, display-NNNN.png), the rendering window
// (rendering-NNNN.png) and the client's window alone (client-NNNN.png).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbPointerRenderingRootViewController.h"
#include "nimreld/KelbPointerShapeView.h"
#include "nimreld/testing/PointerPortalScene.h"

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

// The first frame that could not be written, if any: the run goes on and
// the tool fails at its end.
std::string g_unwritten;

void WriteFrame(const kelvo::ui::Image& image, const std::filesystem::path& path) {
  if (!kelvo::ui::RenderServer::writePNG(image, path.string()) && g_unwritten.empty()) g_unwritten = path.string();
}

// An output folder made (with its parents); false, said in one line, when
// it cannot be.
bool MakeFolder(const std::filesystem::path& folder) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (!made) return true;
  std::fprintf(stderr, "nimreld-frames: cannot write to %s: %s\n", folder.string().c_str(), made.message().c_str());
  return false;
}

// The portal script of `PointerPortalScene`, frame by frame.
void PortalSequence(const std::filesystem::path& out) {
  kelvo::ResetRuntime();
  nimreld::testing::PointerPortalScene scene;
  std::vector<std::shared_ptr<const kelvo::ui::Image>> displays, renderings;
  auto capture = [&](const std::string& what) {
    char name[48];
    size_t index = displays.size();
    auto write = [&](const char* kind, const std::shared_ptr<kelvo::ui::Image>& image) {
      std::snprintf(name, sizeof name, "%s-%04zu.png", kind, index);
      WriteFrame(*image, out / name);
    };
    auto display = scene.renderDisplay(kScale);
    auto rendering = scene.renderRenderingWindow(kScale);
    write("display", display);
    write("rendering", rendering);
    write("client", scene.renderClientWindow(kScale));
    displays.push_back(display);
    renderings.push_back(rendering);
    kelvo::ui::Point at = scene.renderer->pointerShapeView()->layer()->presentationPosition();
    // Each portal's opacity, and its pair filter's amount while it fades out.
    auto portal = [](const std::shared_ptr<kelvo::ui::PortalView>& view) {
      char text[32];
      kelvo::ui::AnimValue pair = view->layer()->presentationValue("filters.opacityPair.inputAmount");
      int n = std::snprintf(text, sizeof text, "%.3f", view->layer()->presentationOpacity());
      if (!pair.empty()) std::snprintf(text + n, sizeof text - n, " (pair %.3f)", pair[0]);
      return std::string(text);
    };
    const auto& content = scene.renderer->matchMoveSourceView(scene.clientContentSource)->layer();
    kelvo::ui::Point offset = content->presentationTransform().apply(kelvo::ui::Point{0, 0});
    std::printf("t=%.4fs %-38s pointer (%6.2f, %5.2f)  system portal %-19s client portal %-19s "
                "content (%+.2f, %+.2f) x%.3f -> %04zu\n",
                kelvo::NowSeconds(), what.c_str(), at.x, at.y, portal(scene.systemPortal()).c_str(),
                portal(scene.clientPortal()).c_str(), offset.x, offset.y, content->presentationTransform().at(1, 1),
                index);
  };
  auto frames = [&](double seconds, int every, const std::string& what) {
    int steps = static_cast<int>(seconds * 120);
    for (int i = 1; i <= steps; ++i) {
      kelvo::RunForSeconds(1.0 / 120);
      if (i % every == 0) capture(what);
    }
  };
  // The sampler measures what the display shows behind the pointer.
  scene.systemPointer->setLumaChangedHandlerBlock([](int64_t level) {
    std::printf("luma level -> %lld (%s)\n", static_cast<long long>(level), level == 2 ? "light" : "dark");
  });
  scene.systemPointer->setSamplingLuma(true, 0);
  scene.showSystemPointer({40, 50});
  capture("system pointer");
  scene.showSystemPointer({70, 50});
  frames(0.1, 4, "moves");
  scene.enterClientContent({100, 50});
  frames(0.2, 2, "into the client's content: cross-fade");
  frames(0.3, 10, "beneath the client's content");
  scene.pressClientContent({100, 50}, true);
  frames(0.3, 6, "pressed: the content shrinks");
  scene.pressClientContent({100, 50}, false);
  frames(0.3, 10, "released");
  scene.showSystemPointer({60, 80});
  frames(0.2, 2, "out again: cross-fade back");
  frames(0.3, 10, "system pointer");

  auto sheet = [&](const char* name, const std::vector<std::shared_ptr<const kelvo::ui::Image>>& images) {
    WriteFrame(*kelvo::ui::RenderServer::contactSheet(images, 6, int(kWidth), int(kHeight)), out / name);
  };
  sheet("display-sheet.png", displays);
  sheet("rendering-sheet.png", renderings);
  std::printf("%zu frames of each window, display-sheet.png and rendering-sheet.png in %s\n", displays.size(),
              out.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nimreld-frames OUTPUT_DIR\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  if (!MakeFolder(out) || !MakeFolder(out / "portals")) return 1;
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
    WriteFrame(*image, out / name);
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
  WriteFrame(*sheet, out / "contact-sheet.png");
  std::printf("%zu frames and contact-sheet.png in %s\n", frames.size(), out.string().c_str());

  PortalSequence(out / "portals");
  if (!g_unwritten.empty()) {
    std::fprintf(stderr, "nimreld-frames: cannot write %s\n", g_unwritten.c_str());
    return 1;
  }
  return 0;
}
