/*
 * Draws a layer tree into an image with cairo on the CPU, and reads, writes and tiles such images.
 * render sets up a Canvas and starts drawLayer, which works out a layer's matrix and opacity and
 * passes them to drawPlaced; that draws contents, portal source and sublayers, recursing through
 * drawLayer. Layers needing filters, a mask, a backdrop or group blending go to a separate
 * full-size surface that is composited afterwards. Matrices map bounds space straight to image
 * pixels, and the values drawn are the presentation ones.
 */
#include "kelvo/ui/RenderServer.h"

#include <cairo/cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "kelvo/ui/LayerContexts.h"

namespace kelvo::ui {
namespace {

// Portals inside portals are drawn this deep, no deeper (a portal whose
// source holds a portal of it would otherwise never end).
constexpr int kMaxPortalDepth = 4;

// State shared by the whole recursion of one render call. The open and portalDepth members act as
// stacks: whoever raises them must lower them again before returning.
struct Canvas {
  int width, height;
  double scale;
  // Display points to image pixels.
  cairo_matrix_t display;
  // What backdrops capture: the image drawn so far, that is the root and
  // the open groups of the backdrop's ancestors, in order.
  std::vector<cairo_surface_t*> open;
  // Sources that portals hide: drawn only through those portals.
  std::set<const Layer*> hiddenByPortals;
  int portalDepth = 0;
  // Luma measured behind backdrops that asked for it, told once the frame
  // is drawn (an observer may change the tree).
  std::vector<std::pair<std::shared_ptr<const Layer>, double>> lumas;
};

cairo_surface_t* makeSurface(const Canvas& canvas) {
  // Groups and masks are as large as the frame, so one surface can be laid over another at (0, 0)
  // without any offset.
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, canvas.width, canvas.height);
}

// Keeps the flat affine part only; depth and perspective entries have no place in a cairo matrix.
cairo_matrix_t toCairo(const Transform3D& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.at(1, 1), t.at(1, 2), t.at(2, 1), t.at(2, 2), t.at(4, 1), t.at(4, 2));
  return m;
}

void appendPath(cairo_t* cr, const BezierPath& path) {
  for (const BezierPath::Element& e : path.elements()) {
    switch (e.op) {
      case BezierPath::Op::Move: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
      case BezierPath::Op::Line: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
      case BezierPath::Op::Quad: {
        // Cairo has cubics only, so the quad is raised to one by moving two thirds of the way from
        // each end to the control point: 0, 3, 6 along one axis gives controls 2 and 4.
        double x0, y0;
        cairo_get_current_point(cr, &x0, &y0);
        const Point& c = e.points[0];
        const Point& p = e.points[1];
        cairo_curve_to(cr, x0 + 2.0 / 3 * (c.x - x0), y0 + 2.0 / 3 * (c.y - y0), p.x + 2.0 / 3 * (c.x - p.x),
                       p.y + 2.0 / 3 * (c.y - p.y), p.x, p.y);
        break;
      }
      case BezierPath::Op::Cubic:
        cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
        break;
      case BezierPath::Op::Close: cairo_close_path(cr); break;
    }
  }
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Premultiplied ARGB32 pixels of a surface.
uint32_t* pixels(cairo_surface_t* s) {
  // Cairo may hold pending drawing, which has to reach memory before the pixels are read. Code
  // that writes through this pointer must call cairo_surface_mark_dirty afterwards.
  cairo_surface_flush(s);
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
}

// Averages each channel over 2 * radius + 1 pixels along rows or columns with a running sum, so
// the cost does not grow with the radius. Positions beyond an edge repeat the edge pixel: 0, 0, 9
// with radius 1 becomes 0, 3, 6.
void boxBlurPass(std::vector<float>& data, int width, int height, int radius, bool horizontal) {
  if (radius <= 0) return;
  // A separate buffer is needed because the running sum still reads original values behind the
  // current pixel.
  std::vector<float> out(data.size());
  int lines = horizontal ? height : width, length = horizontal ? width : height;
  for (int line = 0; line < lines; ++line) {
    for (int c = 0; c < 4; ++c) {
      auto at = [&](int i) -> float& {
        int x = horizontal ? i : line, y = horizontal ? line : i;
        return data[(static_cast<size_t>(y) * width + x) * 4 + c];
      };
      double sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += at(std::clamp(i, 0, length - 1));
      for (int i = 0; i < length; ++i) {
        int x = horizontal ? i : line, y = horizontal ? line : i;
        out[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<float>(sum / (2 * radius + 1));
        // Slides the window one step: the pixel entering on the far side is added and the one
        // leaving is subtracted.
        sum += at(std::min(i + radius + 1, length - 1)) - at(std::max(i - radius, 0));
      }
    }
  }
  data.swap(out);
}

// A gaussian of standard deviation sigma (pixels) as three box blurs.
void gaussianBlur(cairo_surface_t* s, double sigma) {
  if (sigma <= 0.01) return;
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  // Row steps below count pixels, while cairo gives the stride in bytes.
  int stride = cairo_image_surface_get_stride(s) / 4;
  uint32_t* px = pixels(s);
  std::vector<float> data(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t p = px[y * stride + x];
      // The channels stay premultiplied while blurred, so transparent pixels add no colour of
      // their own to their neighbours.
      for (int c = 0; c < 4; ++c) data[(static_cast<size_t>(y) * w + x) * 4 + c] = float((p >> (8 * c)) & 0xff);
    }
  }
  // Width of the box whose three passes together have the variance of the gaussian. Sigma 10 gives
  // about 20.02, hence radius 10; a sigma just over the cutoff still gets radius 1.
  double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int radius = std::max(1, static_cast<int>(std::lround((ideal - 1) / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlurPass(data, w, h, radius, true);
    boxBlurPass(data, w, h, radius, false);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t p = 0;
      for (int c = 0; c < 4; ++c) {
        p |= static_cast<uint32_t>(std::clamp(std::lround(data[(static_cast<size_t>(y) * w + x) * 4 + c]), 0L, 255L))
             << (8 * c);
      }
      px[y * stride + x] = p;
    }
  }
  cairo_surface_mark_dirty(s);
}

// Runs fn on the plain, unmultiplied colour of each pixel and stores the result premultiplied
// again. fn may leave the 0 to 1 range, since values are clamped on the way back.
template <typename Fn>
void eachPixel(cairo_surface_t* s, Fn fn) {
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s) / 4;
  uint32_t* px = pixels(s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t& p = px[y * stride + x];
      double a = ((p >> 24) & 0xff) / 255.0;
      double r = ((p >> 16) & 0xff) / 255.0, g = ((p >> 8) & 0xff) / 255.0, b = (p & 0xff) / 255.0;
      // A pixel without coverage has no colour to recover, and dividing by its alpha would fail.
      if (a > 0) {
        r /= a;
        g /= a;
        b /= a;
      }
      fn(r, g, b, a);
      auto q = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v * 255), 0L, 255L)); };
      // Alpha is clamped before it multiplies the colours, so no channel can exceed it. Opaque red
      // with its alpha halved is stored as alpha 128 and red 128.
      a = std::clamp(a, 0.0, 1.0);
      p = (q(a) << 24) | (q(std::clamp(r, 0.0, 1.0) * a) << 16) | (q(std::clamp(g, 0.0, 1.0) * a) << 8) |
          q(std::clamp(b, 0.0, 1.0) * a);
    }
  }
  cairo_surface_mark_dirty(s);
}

// Applies the filters in list order, each to the result of the one before, so reordering them
// changes the picture. Radius and amount come from the presentation values and therefore follow
// animations, falling back to the filter's own field when none is found.
void applyFilters(cairo_surface_t* s, const Layer& layer, const Canvas& canvas) {
  for (const Filter& f : layer.filters()) {
    if (f.type == "gaussianBlur") {
      AnimValue radius = layer.presentationValue("filters." + f.name + ".inputRadius");
      // Radii are in points, so the scale turns them into pixels: radius 5 at scale 2 blurs with
      // sigma 10.
      gaussianBlur(s, (radius.empty() ? f.inputRadius : radius[0]) * canvas.scale);
    } else if (f.type == "opacityPair") {
      AnimValue amount = layer.presentationValue("filters." + f.name + ".inputAmount");
      // An amount of 0.25 keeps 75 percent of the alpha, and anything from 1 up removes the layer
      // entirely.
      double keep = 1 - std::clamp(amount.empty() ? f.inputAmount : amount[0], 0.0, 1.0);
      eachPixel(s, [keep](double&, double&, double&, double& a) { a *= keep; });
    } else if (f.type == "alphaThreshold" && f.enabled) {
      eachPixel(s, [](double&, double&, double&, double& a) { a = a >= 0.5 ? 1 : 0; });
    } else if (f.type == "colorMatrix" && f.enabled) {
      const ColorMatrix& m = f.colorMatrix;
      eachPixel(s, [&m](double& r, double& g, double& b, double& a) {
        // Copied first because each output row needs all four original channels.
        double in[4] = {r, g, b, a};
        double out[4];
        for (int row = 0; row < 4; ++row) {
          out[row] = m[row * 5 + 4];
          for (int c = 0; c < 4; ++c) out[row] += m[row * 5 + c] * in[c];
        }
        r = out[0];
        g = out[1];
        b = out[2];
        a = out[3];
      });
    }
  }
}

// The mean luma of a surface's colour, weighted by its coverage; none where
// nothing is drawn.
std::optional<double> meanLuma(cairo_surface_t* s) {
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s) / 4;
  const uint32_t* px = pixels(s);
  double luma = 0, coverage = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t p = px[y * stride + x];
      // The channels are already multiplied by alpha, so dividing their sum by the summed alpha
      // gives a weighted mean from 0 to 1: a half-covered white pixel, 128 over 128, counts as
      // luma 1.
      luma += 0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff);
      coverage += (p >> 24) & 0xff;
    }
  }
  if (coverage == 0) return std::nullopt;
  return luma / coverage;
}

void roundedRectPath(cairo_t* cr, const Rect& r, double radius) { appendPath(cr, BezierPath::roundedRect(r, radius)); }

void drawLayer(cairo_t* target, const Layer& layer, const cairo_matrix_t& parent, Canvas& canvas,
               double opacityMultiplier);
void drawPlaced(cairo_t* target, const Layer& layer, const cairo_matrix_t& local, Canvas& canvas, double opacity);

// Prefers the direct reference and falls back to a lookup by context and render identifier, where
// 0 means no identifier was given.
LayerRef portalSource(const LayerPortal& portal) {
  if (LayerRef source = portal.sourceLayer.lock()) return source;
  if (portal.sourceLayerRenderID == 0) return nullptr;
  return LayerInContext(portal.sourceContextID, portal.sourceLayerRenderID);
}

// Walks up the superlayers, which is how a portal notices that its source contains the portal
// itself.
bool isAncestorOrSelf(const Layer* candidate, const Layer& layer) {
  for (const Layer* l = &layer; l; l = l->superlayer()) {
    if (l == candidate) return true;
  }
  return false;
}

// Builds the matrix from a layer's bounds space to its parent's target space.
// cairo_matrix_multiply applies its first operand first, so the order is: anchor to the origin,
// own transform, the optional extra transform, move to position, then parent. Transforms therefore
// turn and scale about the anchor point.
cairo_matrix_t localMatrix(const Layer& layer, const cairo_matrix_t& parent, bool withTransform = true,
                           const Transform3D* after = nullptr) {
  Point p = layer.presentationPosition();
  Rect b = layer.presentationBounds();
  Point a = layer.anchorPoint();
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, -a.x * b.size.width - b.origin.x, -a.y * b.size.height - b.origin.y);
  if (withTransform) {
    cairo_matrix_t t = toCairo(layer.presentationTransform());
    cairo_matrix_multiply(&m, &m, &t);
  }
  if (after) {
    cairo_matrix_t t = toCairo(*after);
    cairo_matrix_multiply(&m, &m, &t);
  }
  cairo_matrix_t move;
  cairo_matrix_init_translate(&move, p.x, p.y);
  cairo_matrix_multiply(&m, &m, &move);
  cairo_matrix_multiply(&m, &m, &parent);
  return m;
}

// From the layer's bounds space to image pixels where the layer stands on
// the display: its own placement (with its transform or without), then its
// ancestors', up to its context's root.
cairo_matrix_t displayMatrix(const Layer& layer, const Canvas& canvas, bool withTransform) {
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  cairo_matrix_t m = localMatrix(layer, identity, withTransform);
  // Goes by the ordinary placement of each ancestor; an ancestor that follows a match-move source
  // is not placed by it here.
  for (const Layer* l = layer.superlayer(); l; l = l->superlayer()) {
    cairo_matrix_t up = localMatrix(*l, identity);
    cairo_matrix_multiply(&m, &m, &up);
  }
  cairo_matrix_multiply(&m, &m, &canvas.display);
  return m;
}

// The placement of a layer that follows a match-move source; none when the
// source is not found (the layer then keeps its own place).
std::optional<cairo_matrix_t> matchMovedMatrix(const Layer& layer, const cairo_matrix_t& parent, const Canvas& canvas) {
  const MatchMoveAnimation* move = layer.matchMoveAnimation();
  if (!move) return std::nullopt;
  LayerRef source = LayerInContext(move->sourceContextID, move->sourceLayerRenderID);
  // Following itself would have no meaning, so the layer keeps its own place then as well.
  if (!source || source.get() == &layer) return std::nullopt;
  // Without four points there are no corners to match, so only the source's transform is taken
  // over, applied after the layer's own, and the position remains the layer's.
  if (move->sourcePoints.size() < 4) {
    Transform3D follow = source->presentationTransform();
    return localMatrix(layer, parent, true, &follow);
  }
  // The layer's top-left, top-right and bottom-left corners onto the
  // source's points 0, 1 and 3.
  cairo_matrix_t s = displayMatrix(*source, canvas, true);
  Rect sb = source->presentationBounds();
  auto sourcePoint = [&](const Point& n) {
    // Points are given relative to the centre of the source in units of its size, so -0.5 is the
    // left or top edge and 0.5 the right or bottom one.
    double x = sb.origin.x + (0.5 + n.x) * sb.size.width, y = sb.origin.y + (0.5 + n.y) * sb.size.height;
    cairo_matrix_transform_point(&s, &x, &y);
    return Point{x, y};
  };
  Point p0 = sourcePoint(move->sourcePoints[0]), p1 = sourcePoint(move->sourcePoints[1]),
        p3 = sourcePoint(move->sourcePoints[3]);
  Rect lb = layer.presentationBounds();
  // The corner mapping below divides by both sizes.
  if (lb.size.width <= 0 || lb.size.height <= 0) return std::nullopt;
  cairo_matrix_t m;
  // Three corners settle an affine matrix, so point 2 is not needed. With width 100 and p0.x = 20,
  // p1.x = 220, xx is 2. The parent matrix is left out because the points are already image
  // pixels.
  m.xx = (p1.x - p0.x) / lb.size.width;
  m.yx = (p1.y - p0.y) / lb.size.width;
  m.xy = (p3.x - p0.x) / lb.size.height;
  m.yy = (p3.y - p0.y) / lb.size.height;
  // Chosen so that the bounds origin, which need not be (0, 0), lands exactly on p0.
  m.x0 = p0.x - m.xx * lb.origin.x - m.xy * lb.origin.y;
  m.y0 = p0.y - m.yx * lb.origin.x - m.yy * lb.origin.y;
  return m;
}

// A portal layer's source, drawn after the portal's own contents and
// before its sublayers.
void drawPortalContent(cairo_t* cr, const Layer& portalLayer, const cairo_matrix_t& local, Canvas& canvas,
                       double opacity) {
  // The caller has checked that the layer has a portal.
  const LayerPortal& portal = *portalLayer.portal();
  LayerRef source = portalSource(portal);
  // A source that contains the portal would draw it again without end, so it is refused outright;
  // the depth limit stops longer cycles.
  if (!source || source->isHidden() || isAncestorOrSelf(source.get(), portalLayer) ||
      canvas.portalDepth >= kMaxPortalDepth) {
    return;
  }
  cairo_matrix_t m;
  if (portal.matchesPosition) {
    // The source appears where it stands on the display, and the portal's own matrix plays no
    // part.
    m = displayMatrix(*source, canvas, portal.matchesTransform);
  } else {
    // The source's bounds origin at the portal's.
    Rect sb = source->presentationBounds(), pb = portalLayer.presentationBounds();
    cairo_matrix_init_translate(&m, -sb.origin.x, -sb.origin.y);
    if (portal.matchesTransform) {
      // The source's transform has to act about its anchor point, so the anchor is moved to the
      // origin and back around it.
      Point a = source->anchorPoint();
      double ax = a.x * sb.size.width, ay = a.y * sb.size.height;
      cairo_matrix_t t = toCairo(source->presentationTransform()), shift, back;
      cairo_matrix_init_translate(&shift, -ax, -ay);
      cairo_matrix_init_translate(&back, ax, ay);
      cairo_matrix_multiply(&m, &m, &shift);
      cairo_matrix_multiply(&m, &m, &t);
      cairo_matrix_multiply(&m, &m, &back);
    }
    cairo_matrix_t toPortal;
    cairo_matrix_init_translate(&toPortal, pb.origin.x, pb.origin.y);
    cairo_matrix_multiply(&m, &m, &toPortal);
    cairo_matrix_multiply(&m, &m, &local);
  }
  double alpha = portal.matchesAlpha ? std::clamp(source->presentationOpacity(), 0.0, 1.0) : 1.0;
  ++canvas.portalDepth;
  // Goes past drawLayer on purpose: a source hidden by portals would be skipped there, and its own
  // opacity would be applied even when matchesAlpha is off.
  drawPlaced(cr, *source, m, canvas, opacity * alpha);
  --canvas.portalDepth;
}

void drawContentsAndSublayers(cairo_t* cr, const Layer& layer, const cairo_matrix_t& local, Canvas& canvas,
                              double opacity) {
  // The matrix and fill rule set here must not reach the portal source and the sublayers, which
  // bring full matrices of their own; hence the restore before they are drawn.
  cairo_save(cr);
  cairo_set_matrix(cr, &local);
  Rect bounds = layer.presentationBounds();
  double radius = layer.presentationCornerRadius();
  if (layer.backgroundColor()) {
    Color c = *layer.backgroundColor();
    // For a layer without a group, opacity is multiplied into each part separately, so overlapping
    // parts show through one another. Grouped layers arrive here with opacity 1.
    c.a *= opacity;
    setColor(cr, c);
    roundedRectPath(cr, bounds, radius);
    cairo_fill(cr);
  }
  if (layer.kind() == Layer::Kind::Shape && layer.path() && layer.fillColor()) {
    Color c = *layer.fillColor();
    c.a *= opacity;
    setColor(cr, c);
    appendPath(cr, *layer.path());
    cairo_set_fill_rule(cr, layer.path()->usesEvenOddFillRule() ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  if (layer.contents() && layer.contents()->width > 0 && bounds.size.width > 0 && bounds.size.height > 0) {
    const Image& image = *layer.contents();
    // The surface borrows the image's bytes without copying them, so it must be destroyed while
    // the image still exists. Cairo only reads from it here, which is why the const can be cast
    // away.
    cairo_surface_t* source = cairo_image_surface_create_for_data(const_cast<uint8_t*>(image.bgra.data()),
                                                                  CAIRO_FORMAT_ARGB32, image.width, image.height,
                                                                  image.stride);
    cairo_save(cr);
    cairo_translate(cr, bounds.origin.x, bounds.origin.y);
    // Stretches the image over the whole bounds without keeping its proportions: 200 pixels across
    // 100 points scale by 0.5.
    cairo_scale(cr, bounds.size.width / image.width, bounds.size.height / image.height);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
    cairo_surface_destroy(source);
  }
  if (layer.borderColor() && layer.borderWidth() > 0) {
    Color c = *layer.borderColor();
    c.a *= opacity;
    setColor(cr, c);
    double w = layer.borderWidth();
    // A stroke is centred on its path, so the path is inset by half the width to keep the border
    // inside the bounds. Width 4 on radius 10 strokes a path inset by 2 with radius 8.
    roundedRectPath(cr,
                    Rect::make(bounds.origin.x + w / 2, bounds.origin.y + w / 2, bounds.size.width - w,
                               bounds.size.height - w),
                    std::max(0.0, radius - w / 2));
    cairo_set_line_width(cr, w);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
  if (layer.portal()) drawPortalContent(cr, layer, local, canvas, opacity);
  for (const auto& sublayer : layer.sublayers()) {
    // Masks only shape their owner, in drawPlaced, and are not content.
    if (!sublayer->isMask()) drawLayer(cr, *sublayer, local, canvas, opacity);
  }
}

void drawLayer(cairo_t* target, const Layer& layer, const cairo_matrix_t& parent, Canvas& canvas,
               double opacityMultiplier) {
  // Hidden layers take their whole subtree with them. Sources claimed by a portal are skipped in
  // their usual place as well.
  if (layer.isHidden() || canvas.hiddenByPortals.count(&layer)) return;
  std::optional<cairo_matrix_t> moved = matchMovedMatrix(layer, parent, canvas);
  drawPlaced(target, layer, moved ? *moved : localMatrix(layer, parent), canvas,
             std::clamp(layer.presentationOpacity(), 0.0, 1.0) * opacityMultiplier);
}

// Draws the layer and its tree with `local` (its bounds space to image
// pixels) at `opacity`.
void drawPlaced(cairo_t* target, const Layer& layer, const cairo_matrix_t& local, Canvas& canvas, double opacity) {
  // A layer collapsed to no area (a zero scale, a match-move source of no
  // size) or placed by numbers that are no numbers covers nothing; cairo
  // would refuse the matrix and stop drawing the rest of the frame.
  cairo_matrix_t inverse = local;
  // Works on the copy because cairo_matrix_invert overwrites its argument. One sum is enough for
  // the second test, since a NaN or infinite entry makes it non-finite.
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS ||
      !std::isfinite(local.xx + local.yx + local.xy + local.yy + local.x0 + local.y0)) {
    return;
  }
  // Each of these needs the layer's finished picture as a whole before it meets what lies beneath;
  // other layers draw straight into the target and save a surface.
  bool isolated = layer.allowsGroupBlending() || !layer.filters().empty() || layer.mask() ||
                  layer.kind() == Layer::Kind::Backdrop;
  if (!isolated) {
    drawContentsAndSublayers(target, layer, local, canvas, opacity);
    return;
  }
  cairo_surface_t* group = makeSurface(canvas);
  cairo_t* cr = cairo_create(group);
  if (layer.kind() == Layer::Kind::Backdrop) {
    // What lies beneath, clipped to the layer's rounded bounds.
    cairo_set_matrix(cr, &local);
    // The clip is laid out in the layer's space, then the matrix is reset so the surfaces beneath
    // are copied pixel for pixel. Cairo keeps the clip across that change.
    roundedRectPath(cr, layer.presentationBounds(), layer.presentationCornerRadius());
    cairo_clip(cr);
    cairo_identity_matrix(cr);
    for (cairo_surface_t* beneath : canvas.open) {
      cairo_set_source_surface(cr, beneath, 0, 0);
      cairo_paint(cr);
    }
    cairo_reset_clip(cr);
    // Measured before the layer's filters and contents are added, so the observer learns about the
    // backdrop alone.
    if (layer.lumaObserver()) {
      if (std::optional<double> luma = meanLuma(group)) canvas.lumas.push_back({layer.shared_from_this(), *luma});
    }
  }
  // Open while its contents are drawn, so a backdrop nested inside captures this group too. The
  // push and pop must enclose exactly that call.
  canvas.open.push_back(group);
  // Drawn at full opacity because the group is faded once as a whole when it is composited below.
  drawContentsAndSublayers(cr, layer, local, canvas, 1.0);
  canvas.open.pop_back();
  cairo_destroy(cr);
  // Filters come before the mask, so a blur softens the content but not the mask's edge.
  applyFilters(group, layer, canvas);
  if (layer.mask()) {
    cairo_surface_t* mask = makeSurface(canvas);
    cairo_t* mcr = cairo_create(mask);
    // The mask is placed like a sublayer, in the space of the layer it cuts.
    drawLayer(mcr, *layer.mask(), local, canvas, 1.0);
    cairo_destroy(mcr);
    cairo_t* gcr = cairo_create(group);
    // Keeps the group in proportion to the mask's alpha; the mask's colours make no difference.
    cairo_set_operator(gcr, CAIRO_OPERATOR_DEST_IN);
    cairo_set_source_surface(gcr, mask, 0, 0);
    cairo_paint(gcr);
    cairo_destroy(gcr);
    cairo_surface_destroy(mask);
  }
  cairo_save(target);
  // The group is already in image pixels, so any matrix left on the target would move it a second
  // time.
  cairo_identity_matrix(target);
  cairo_set_operator(target, layer.compositing() == Compositing::PlusLighter ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(target, group, 0, 0);
  cairo_paint_with_alpha(target, opacity);
  cairo_restore(target);
  cairo_surface_destroy(group);
}

std::shared_ptr<Image> imageFromSurface(cairo_surface_t* s) {
  cairo_surface_flush(s);
  auto image = std::make_shared<Image>();
  image->width = cairo_image_surface_get_width(s);
  image->height = cairo_image_surface_get_height(s);
  image->stride = cairo_image_surface_get_stride(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  // Copies the pixels, so the caller can destroy the surface afterwards.
  image->bgra.assign(data, data + static_cast<size_t>(image->stride) * image->height);
  return image;
}

// Visits masks and sublayers alike, because a portal anywhere in the tree can claim a source.
void collectHiddenSources(const Layer& layer, std::set<const Layer*>& hidden) {
  if (layer.portal() && layer.portal()->hidesSourceLayer) {
    if (LayerRef source = portalSource(*layer.portal())) hidden.insert(source.get());
  }
  if (layer.mask()) collectHiddenSources(*layer.mask(), hidden);
  for (const auto& sublayer : layer.sublayers()) collectHiddenSources(*sublayer, hidden);
}

// Sources hidden by the portals of the tree drawn and of every context.
std::set<const Layer*> hiddenByPortals(const Layer& drawn) {
  std::set<const Layer*> hidden;
  collectHiddenSources(drawn, hidden);
  // Roots other than the one drawn count as well: a portal in one context can hide a source that
  // belongs to another.
  ForEachContextRootLayer([&hidden](const Layer& root) { collectHiddenSources(root, hidden); });
  return hidden;
}

}  // namespace

std::shared_ptr<Image> RenderServer::render(const Layer& layer, const RenderOptions& options) {
  // Sizes round up so that a partial pixel is kept, and never fall below 1: 10.2 points at scale 2
  // make 21 pixels. The hidden sources are gathered before drawing, since a portal may come later
  // in the tree than its source.
  Canvas canvas{std::max(1, static_cast<int>(std::ceil(options.size.width * options.scale))),
                std::max(1, static_cast<int>(std::ceil(options.size.height * options.scale))), options.scale, {}, {},
                hiddenByPortals(layer), 0, {}};
  cairo_surface_t* surface = makeSurface(canvas);
  // The image itself is the bottom entry, so a backdrop captures the background and what was drawn
  // earlier.
  canvas.open.push_back(surface);
  cairo_t* cr = cairo_create(surface);
  if (options.background) {
    setColor(cr, *options.background);
    cairo_paint(cr);
  }
  // Has to be set before drawLayer, because portals and match-moves read it. The base transform is
  // in points and acts before the scale, so a shift of 10 at scale 2 moves 20 pixels.
  canvas.display = toCairo(options.base);
  cairo_matrix_t scale;
  cairo_matrix_init_scale(&scale, options.scale, options.scale);
  cairo_matrix_multiply(&canvas.display, &canvas.display, &scale);
  drawLayer(cr, layer, canvas.display, canvas, 1.0);
  cairo_destroy(cr);
  auto image = imageFromSurface(surface);
  cairo_surface_destroy(surface);
  // The list holds the measured layers by shared pointer, so an observer that removes one from the
  // tree does not destroy it during the loop.
  for (const auto& [measured, luma] : canvas.lumas) {
    if (auto observer = measured->lumaObserver()) observer(luma);
  }
  if (options.rowAlignment > 0) {
    // Rounds the row size up to a multiple of the alignment: 10 pixels are 40 bytes, which an
    // alignment of 64 turns into 64.
    int stride = (image->width * 4 + options.rowAlignment - 1) / options.rowAlignment * options.rowAlignment;
    std::vector<uint8_t> padded(static_cast<size_t>(stride) * image->height, 0);
    for (int y = 0; y < image->height; ++y) {
      // Copied row by row since the strides differ; only the pixel bytes are taken and the rest of
      // each row stays zero.
      std::memcpy(&padded[static_cast<size_t>(y) * stride], &image->bgra[static_cast<size_t>(y) * image->stride],
                  static_cast<size_t>(image->width) * 4);
    }
    image->bgra.swap(padded);
    image->stride = stride;
  }
  return image;
}

bool RenderServer::writePNG(const Image& image, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(image.bgra.data()), CAIRO_FORMAT_ARGB32,
                                                           image.width, image.height, image.stride);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

std::shared_ptr<Image> RenderServer::readPNG(const std::string& path) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  // Cairo reports a failed load through the surface's status and not a null pointer, and that
  // surface is released like any other.
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  // A PNG may load in another pixel format, so it is redrawn into ARGB32, the layout the rest of
  // the code expects.
  cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(png),
                                                     cairo_image_surface_get_height(png));
  cairo_t* cr = cairo_create(argb);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto image = imageFromSurface(argb);
  cairo_surface_destroy(argb);
  cairo_surface_destroy(png);
  return image;
}

std::shared_ptr<Image> RenderServer::contactSheet(const std::vector<std::shared_ptr<const Image>>& images, int columns,
                                                  int cellWidth, int cellHeight) {
  // Rounds up, so 5 images in 2 columns take 3 rows; an empty list still gives one blank row. The
  // number of columns must be positive.
  int rows = std::max(1, (static_cast<int>(images.size()) + columns - 1) / columns);
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns * cellWidth, rows * cellHeight);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& image = *images[i];
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(image.bgra.data()),
                                                             CAIRO_FORMAT_ARGB32, image.width, image.height,
                                                             image.stride);
    // The smaller ratio fits the whole image with its proportions kept. It also enlarges small
    // images, and spare room stays at the right or bottom of the cell.
    double fit = std::min(double(cellWidth) / image.width, double(cellHeight) / image.height);
    cairo_save(cr);
    // Fills row by row: with 3 columns, image 4 goes to column 1 of row 1, counting from 0.
    cairo_translate(cr, double(i % columns) * cellWidth, double(i / columns) * cellHeight);
    cairo_scale(cr, fit, fit);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
  }
  cairo_destroy(cr);
  auto image = imageFromSurface(sheet);
  cairo_surface_destroy(sheet);
  return image;
}

Pixel PixelAt(const Image& image, int x, int y) {
  // Points outside the image read as fully transparent, so callers may probe past the edges.
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {0, 0, 0, 0};
  // Steps by the stride, as rows can be padded. The four bytes are returned as stored, in b, g, r,
  // a order, so colours from a render are still premultiplied.
  const uint8_t* p = &image.bgra[static_cast<size_t>(y) * image.stride + static_cast<size_t>(x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace kelvo::ui
