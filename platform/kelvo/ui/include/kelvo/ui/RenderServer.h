// The render server: rasterises the presentation values of a layer tree
// (what the screen shows in the current frame) into an image, with
// anti-aliased fills, masks, additive compositing, and the blur, alpha
// threshold, colour-matrix and backdrop filters, and writes PNG files.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelvo/ui/Layer.h"

namespace kelvo::ui {

struct RenderOptions {
  Size size;            // in points
  double scale = 1;     // pixels per point
  std::optional<Color> background;
  // Applied before everything: maps the layer's parent space to the image.
  Transform3D base;
  // Rows of the image are padded to a multiple of this many bytes (0: the
  // rasteriser's own row size).
  int rowAlignment = 0;
};

class RenderServer {
 public:
  // Draws `layer` (with its position, transform and opacity) and its tree.
  static std::shared_ptr<Image> render(const Layer& layer, const RenderOptions& options);
  static bool writePNG(const Image& image, const std::string& path);
  static std::shared_ptr<Image> readPNG(const std::string& path);
  // Lays images side by side in rows of `columns`, each cell `cellWidth` x
  // `cellHeight` pixels.
  static std::shared_ptr<Image> contactSheet(const std::vector<std::shared_ptr<const Image>>& images, int columns,
                                             int cellWidth, int cellHeight);
};

// Pixel helpers for tests and tools (premultiplied values 0 to 255).
struct Pixel {
  uint8_t b, g, r, a;
};
Pixel PixelAt(const Image& image, int x, int y);

}  // namespace kelvo::ui
