// The layer tree the render server draws. Every layer has model values
// (what was set) and presentation values (what the screen shows in this
// frame: a running animation's value, or an override set for this frame).
//
// Animatable key paths: "opacity", "transform", "cornerRadius", "bounds",
// "position", "filters.<name>.inputRadius" and "filters.<name>.inputAmount";
// "filters.<name>.enabled" is set, never animated.
//
// A layer may also be a portal (it shows another layer's live content) and
// may follow another layer through a match-move animation; the render
// server draws both (see the module's README).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ui/Animation.h"
#include "kelvo/ui/BezierPath.h"
#include "kelvo/ui/Geometry.h"

namespace kelvo::ui {

struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
};

// 4 rows of 5: output r, g, b, a = weighted sum of input r, g, b, a plus an
// offset, on unpremultiplied colour.
using ColorMatrix = std::array<float, 20>;
ColorMatrix IdentityColorMatrix();

// An image in premultiplied blue-green-red-alpha bytes, `stride` bytes a row.
struct Image {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bgra;
};

struct Filter {
  // "gaussianBlur", "alphaThreshold", "colorMatrix", "opacityPair" (draws the
  // layer at 1 - inputAmount, so it fades as its pair comes in)
  std::string type;
  std::string name;
  double inputRadius = 0;
  bool enabled = true;
  ColorMatrix colorMatrix = IdentityColorMatrix();
  double inputAmount = 0;
};

enum class Compositing { Normal, PlusLighter };

class Layer;

// What a portal layer shows: the live presentation of a source layer, this
// process's own (`sourceLayer`) or one named by its context and render ids.
// Matching the position draws the source where it stands on the display
// (else at the portal's own bounds origin); matching the transform and the
// alpha applies the source's own transform and opacity; hiding the source
// keeps the source out of its own tree while the portal exists, so it shows
// only through portals.
struct LayerPortal {
  std::weak_ptr<Layer> sourceLayer;
  uint32_t sourceContextID = 0;
  uint64_t sourceLayerRenderID = 0;
  bool matchesAlpha = true, matchesTransform = true, matchesPosition = true, hidesSourceLayer = true;
};

// A match-move animation: the layer follows a source layer (context id,
// layer render id) for ever. With four source points (normalised to the
// source's bounds around its centre, in the order top-left, top-right,
// bottom-right, bottom-left) the layer's bounds are laid onto those points
// of the source where it stands on the display, so the layer takes the
// source's place, size and transform. Without them the layer keeps its own
// place and takes the source's transform after its own, about its own
// anchor: how a client's content copies the offset and scale the pointer
// service gives its match-move source.
struct MatchMoveAnimation {
  uint32_t sourceContextID = 0;
  uint64_t sourceLayerRenderID = 0;
  std::vector<Point> sourcePoints;
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  enum class Kind { Plain, Shape, Backdrop };

  static std::shared_ptr<Layer> make(Kind kind = Kind::Plain);
  ~Layer();

  Kind kind() const { return kind_; }
  uint64_t renderID() const { return renderID_; }

  // Generic access by key path.
  void setValue(const std::string& keyPath, const AnimValue& value);
  AnimValue value(const std::string& keyPath) const;
  AnimValue presentationValue(const std::string& keyPath) const;
  // Shows `value` in this frame only: until the next frame, or until the
  // model value of that key is set.
  void setPresentationValue(const std::string& keyPath, const AnimValue& value);
  void clearPresentationOverrides() { overrides_.clear(); }
  // The value a running animation shows (set by the frame clock).
  void setAnimatedValue(const std::string& keyPath, const AnimValue& value) { animated_[keyPath] = value; }
  void clearAnimatedValue(const std::string& keyPath) { animated_.erase(keyPath); }
  // The velocity of the running animation of that key (empty when none).
  AnimValue animationVelocity(const std::string& keyPath) const;
  // Seeds the next animation of that key with `velocity`, in place of the
  // velocity of an animation it retargets; a set outside an animation drops
  // the seed.
  void setAnimationVelocity(const std::string& keyPath, AnimValue velocity) {
    velocitySeeds_[keyPath] = std::move(velocity);
  }

  // Typed model access.
  double opacity() const { return value("opacity")[0]; }
  void setOpacity(double v) { setValue("opacity", {v}); }
  Transform3D transform() const { return TransformFromAnimValue(value("transform")); }
  void setTransform(const Transform3D& t) { setValue("transform", ToAnimValue(t)); }
  double cornerRadius() const { return value("cornerRadius")[0]; }
  void setCornerRadius(double r) { setValue("cornerRadius", {r}); }
  Rect bounds() const;
  void setBounds(const Rect& r);
  Point position() const;
  void setPosition(Point p);
  // The frame in the parent's coordinates (with an identity transform).
  Rect frame() const;
  void setFrame(const Rect& frame);
  Point anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(Point p) { anchorPoint_ = p; }

  // Presentation access.
  double presentationOpacity() const { return presentationValue("opacity")[0]; }
  Transform3D presentationTransform() const { return TransformFromAnimValue(presentationValue("transform")); }
  Rect presentationBounds() const;
  Point presentationPosition() const;
  double presentationCornerRadius() const { return presentationValue("cornerRadius")[0]; }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
  std::optional<Color> borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<Color> c) { borderColor_ = c; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w) { borderWidth_ = w; }
  Compositing compositing() const { return compositing_; }
  void setCompositing(Compositing c) { compositing_ = c; }
  bool allowsGroupBlending() const { return allowsGroupBlending_; }
  void setAllowsGroupBlending(bool b) { allowsGroupBlending_ = b; }
  const std::string& cornerCurve() const { return cornerCurve_; }
  void setCornerCurve(std::string curve) { cornerCurve_ = std::move(curve); }

  const std::vector<Filter>& filters() const { return filters_; }
  void setFilters(std::vector<Filter> filters) { filters_ = std::move(filters); }
  Filter* filterNamed(const std::string& name);
  const Filter* filterNamed(const std::string& name) const;

  const std::shared_ptr<Layer>& mask() const { return mask_; }
  // A layer that masks another is drawn only as that mask, never in the tree
  // it may also sit in.
  void setMask(std::shared_ptr<Layer> mask) {
    if (mask_) mask_->isMask_ = false;
    mask_ = std::move(mask);
    if (mask_) mask_->isMask_ = true;
  }
  bool isMask() const { return isMask_; }

  // Values stored on the layer under a key; empty when none.
  std::string userValue(const std::string& key) const {
    auto it = userValues_.find(key);
    return it == userValues_.end() ? std::string() : it->second;
  }
  void setUserValue(const std::string& key, std::string value) {
    if (value.empty()) {
      userValues_.erase(key);
    } else {
      userValues_[key] = std::move(value);
    }
  }
  // Backdrop layers: told, after each frame the render server draws with
  // the layer in it, the mean luma (0 to 1) of what lies behind the layer.
  const std::function<void(double luma)>& lumaObserver() const { return lumaObserver_; }
  void setLumaObserver(std::function<void(double luma)> observer) { lumaObserver_ = std::move(observer); }

  // Portal layers.
  const std::optional<LayerPortal>& portal() const { return portal_; }
  std::optional<LayerPortal>& portal() { return portal_; }
  void setPortal(std::optional<LayerPortal> portal) { portal_ = std::move(portal); }

  // Match-move animations by key; the layer follows the first.
  void addMatchMoveAnimation(const std::string& key, MatchMoveAnimation animation) {
    matchMoves_[key] = std::move(animation);
  }
  void removeMatchMoveAnimation(const std::string& key) { matchMoves_.erase(key); }
  const MatchMoveAnimation* matchMoveAnimation(const std::string& key) const {
    auto it = matchMoves_.find(key);
    return it == matchMoves_.end() ? nullptr : &it->second;
  }
  const MatchMoveAnimation* matchMoveAnimation() const {
    return matchMoves_.empty() ? nullptr : &matchMoves_.begin()->second;
  }

  const std::shared_ptr<const Image>& contents() const { return contents_; }
  void setContents(std::shared_ptr<const Image> image) { contents_ = std::move(image); }

  // Shape layers: a path filled with a colour (opaque black when new).
  const std::optional<BezierPath>& path() const { return path_; }
  void setPath(std::optional<BezierPath> path) { path_ = std::move(path); }
  const std::optional<Color>& fillColor() const { return fillColor_; }
  void setFillColor(std::optional<Color> c) { fillColor_ = c; }

  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  Layer* superlayer() const { return superlayer_; }
  void addSublayer(const std::shared_ptr<Layer>& layer);
  void removeFromSuperlayer();

 private:
  explicit Layer(Kind kind);

  Kind kind_;
  uint64_t renderID_;
  std::map<std::string, AnimValue> model_;
  std::map<std::string, AnimValue> overrides_;
  std::map<std::string, AnimValue> animated_;
  std::map<std::string, AnimValue> velocitySeeds_;
  Point anchorPoint_{0.5, 0.5};
  bool hidden_ = false;
  std::optional<Color> backgroundColor_;
  std::optional<Color> borderColor_;
  double borderWidth_ = 0;
  Compositing compositing_ = Compositing::Normal;
  bool allowsGroupBlending_ = true;
  std::string cornerCurve_ = "circular";
  std::vector<Filter> filters_;
  std::shared_ptr<Layer> mask_;
  bool isMask_ = false;
  std::map<std::string, std::string> userValues_;
  std::shared_ptr<const Image> contents_;
  std::function<void(double)> lumaObserver_;
  std::optional<LayerPortal> portal_;
  std::map<std::string, MatchMoveAnimation> matchMoves_;
  std::optional<BezierPath> path_;
  std::optional<Color> fillColor_;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  Layer* superlayer_ = nullptr;
};

// How far a continuous corner curve reaches along each edge, as a multiple
// of its corner radius (a circular one reaches exactly its radius).
double ContinuousCornerCurveExpansionFactor();

using LayerRef = std::shared_ptr<Layer>;

}  // namespace kelvo::ui
