/*
 * Turns pointer values into dictionaries and arrays and builds them again on the other side.
 * Larger encoders call smaller ones, and the decoders mirror them: a region reads its shape,
 * sources and points through their own decoders, and a failure in one refuses the whole region.
 * Numbers pass through a few shared readers that settle which kinds are accepted. Keys and path
 * operation numbers appear in both halves, so a change to one half needs the same change in the
 * other.
 */
#include "kelvo/pointer/PointerValueCoding.h"

#include <limits>

namespace kelvo::pointer {
namespace {

// Reads an optional field: absent and the null marker both mean "none";
// anything else must decode.
template <typename T, typename Decode>
bool optionalField(const Value& dict, std::string_view key, std::optional<T>& out, Decode decode) {
  // A field that is present but malformed is an error, not a missing field. The caller has to look
  // at the result, because `out` is empty both after a failure and for a true "none".
  Value v = dict.get(key);
  if (v.isAbsent() || v.isNull()) {
    out.reset();
    return true;
  }
  out = decode(v);
  return out.has_value();
}

// Booleans are refused explicitly. There is no isFloating test here, so a number of an integer
// kind is accepted for a real field as well.
std::optional<double> number(const Value& v) {
  if (!v.isNumber() || v.isBool()) return std::nullopt;
  return v.asDouble();
}

// Refuses floating kinds even when the number is whole, so 3.0 is no id. The maximum guards later
// narrowing: with the 32-bit limit, 4294967296 is refused instead of being cast to 0.
std::optional<uint64_t> unsignedInteger(const Value& v, uint64_t maximum) {
  if (!v.isNumber() || v.isBool() || isFloating(v.num())) return std::nullopt;
  std::optional<uint64_t> u = v.asUInt();
  if (!u || *u > maximum) return std::nullopt;
  return u;
}

// The same kind rules as for unsigned integers, with no limit beyond what asInt() can give.
std::optional<int64_t> signedInteger(const Value& v) {
  if (!v.isNumber() || v.isBool() || isFloating(v.num())) return std::nullopt;
  return v.asInt();
}

// Leaves `out` as it was on failure; the callers then drop the half-filled value.
bool readDouble(const Value& dict, std::string_view key, double& out) {
  std::optional<double> d = number(dict.get(key));
  if (d) out = *d;
  return d.has_value();
}

// Both kinds of source share this form, and nothing in the dictionary says which kind it is. The
// key or argument position it travels under decides that.
Value encodeSources(uint32_t context, uint64_t layer) {
  return Value::dict({{"contextID", Value::u32(context)}, {"layerRenderID", Value::u64(layer)}});
}

template <typename Source>
std::optional<Source> decodeSource(const Value& v) {
  if (!v.dict()) return std::nullopt;
  auto context = unsignedInteger(v.get("contextID"), std::numeric_limits<uint32_t>::max());
  auto layer = unsignedInteger(v.get("layerRenderID"), std::numeric_limits<uint64_t>::max());
  if (!context || !layer) return std::nullopt;
  // Positional initialisation: a Source must declare its context id first and its layer id second.
  // The cast loses nothing, since the context was limited to 32 bits above.
  return Source{static_cast<uint32_t>(*context), *layer};
}

// Each element becomes a flat array: the operation number, then x and y for each of its points. A
// line to (5, 7) is [1, 5.0, 7.0] and a close is [4]. The enum's numeric values are what travels,
// and decodePath matches them as literals, so reordering the enum would break the exchange.
Value encodePath(const ui::BezierPath& path) {
  Array elements;
  for (const ui::BezierPath::Element& e : path.elements()) {
    Array entry{Value::i64(static_cast<int64_t>(e.op))};
    // The final 1 covers the move and line operations; close carries no point.
    int points = e.op == ui::BezierPath::Op::Close ? 0
                 : e.op == ui::BezierPath::Op::Quad ? 2
                 : e.op == ui::BezierPath::Op::Cubic ? 3
                                                      : 1;
    for (int i = 0; i < points; ++i) {
      entry.push_back(Value::f64(e.points[i].x));
      entry.push_back(Value::f64(e.points[i].y));
    }
    elements.push_back(Value::array(std::move(entry)));
  }
  return Value::dict({{"elements", Value::array(std::move(elements))},
                      {"evenOdd", Value::boolean(path.usesEvenOddFillRule())}});
}

// Both keys are required, although an empty element array is accepted and gives an empty path.
std::optional<ui::BezierPath> decodePath(const Value& v) {
  const Array* elements = v.get("elements").array();
  std::optional<bool> evenOdd = v.get("evenOdd").asBool();
  if (!elements || !evenOdd) return std::nullopt;
  ui::BezierPath path;
  // The fill rule is stored apart from the elements, so it has to be restored on its own.
  path.setUsesEvenOddFillRule(*evenOdd);
  for (const Value& entry : *elements) {
    const Array* items = entry.array();
    if (!items || items->empty()) return std::nullopt;
    std::optional<int64_t> op = signedInteger(items->front());
    if (!op) return std::nullopt;
    size_t points = *op == 0 || *op == 1 ? 1 : *op == 2 ? 2 : *op == 3 ? 3 : *op == 4 ? 0 : 99;
    if (items->size() != 1 + 2 * points) return std::nullopt;
    ui::Point p[3];
    for (size_t i = 0; i < points; ++i) {
      std::optional<double> x = number((*items)[1 + 2 * i]), y = number((*items)[2 + 2 * i]);
      if (!x || !y) return std::nullopt;
      p[i] = {*x, *y};
    }
    switch (*op) {
      case 0: path.moveTo(p[0]); break;
      case 1: path.lineTo(p[0]); break;
      case 2: path.quadTo(p[0], p[1]); break;
      case 3: path.cubicTo(p[0], p[1], p[2]); break;
      default: path.close(); break;
    }
  }
  return path;
}

}  // namespace

Value encodePoint(ui::Point p) { return Value::dict({{"x", Value::f64(p.x)}, {"y", Value::f64(p.y)}}); }

// Origin and size are flattened into one dictionary. It uses the same "x" and "y" keys as a point,
// and decoders ignore extra keys, so an encoded rect would also decode as a point.
Value encodeRect(const ui::Rect& r) {
  return Value::dict({{"x", Value::f64(r.origin.x)},
                      {"y", Value::f64(r.origin.y)},
                      {"width", Value::f64(r.size.width)},
                      {"height", Value::f64(r.size.height)}});
}

Value encodePortalSource(const PortalSource& s) { return encodeSources(s.renderingContextID, s.layerRenderID); }
Value encodeMatchMoveSource(const MatchMoveSource& s) { return encodeSources(s.renderingContextID, s.layerRenderID); }

// A missing source is written as an explicit null, while the shape and region encoders leave the
// key out. optionalField() reads both as "none".
Value encodePortalSourceCollection(const PointerPortalSourceCollection& c) {
  return Value::dict({
      {"pointerPortalSource", c.pointerPortalSource ? encodePortalSource(*c.pointerPortalSource) : Value::null()},
      {"overlayEffectPortalSource",
       c.overlayEffectPortalSource ? encodePortalSource(*c.overlayEffectPortalSource) : Value::null()},
      {"samplingMatchMoveSource",
       c.samplingMatchMoveSource ? encodeMatchMoveSource(*c.samplingMatchMoveSource) : Value::null()},
  });
}

// Order and duplicates are kept; an empty list becomes an empty array.
Value encodeMatchMoveSources(const std::vector<MatchMoveSource>& sources) {
  Array items;
  for (const MatchMoveSource& s : sources) items.push_back(encodeMatchMoveSource(s));
  return Value::array(std::move(items));
}

Value encodePointerShape(const PointerShape& shape) {
  Dict d{{"shapeType", Value::i64(shape.shapeType)},
         {"bounds", encodeRect(shape.bounds)},
         {"cornerRadius", Value::f64(shape.cornerRadius)},
         {"cornerCurve", Value::str(shape.cornerCurve)}};
  // The key is added only when there is a path.
  if (shape.path) d["path"] = encodePath(*shape.path);
  return Value::dict(std::move(d));
}

// The first ten fields are written every time and decodeHoverRegion requires them; the five below
// are added only when set. A new required field would make regions from a sender that doesn't
// write it undecodable.
Value encodeHoverRegion(const PointerHoverRegion& r) {
  Dict d{{"hitTestBounds", encodeRect(r.hitTestBounds)},
         {"contentBounds", encodeRect(r.contentBounds)},
         {"contentHoverInverseScale", Value::f64(r.contentHoverInverseScale)},
         {"shouldPointerUnderlayContent", Value::boolean(r.shouldPointerUnderlayContent)},
         {"pointerVisualIntensity", Value::f64(r.pointerVisualIntensity)},
         {"preferredPointerMaterialLuminance", Value::u64(r.preferredPointerMaterialLuminance)},
         {"overlayEffectStyle", Value::i64(r.overlayEffectStyle)},
         {"coordinateSpaceSourceContextID", Value::u32(r.coordinateSpaceSourceContextID)},
         {"coordinateSpaceSourceLayerRenderID", Value::u64(r.coordinateSpaceSourceLayerRenderID)},
         {"pointerRecenteringAxes", Value::u64(r.pointerRecenteringAxes)}};
  if (r.pointerPortalSourceCollection) {
    d["pointerPortalSourceCollection"] = encodePortalSourceCollection(*r.pointerPortalSourceCollection);
  }
  if (r.contentMatchMoveSource) d["contentMatchMoveSource"] = encodeMatchMoveSource(*r.contentMatchMoveSource);
  if (r.pointerShape) d["pointerShape"] = encodePointerShape(*r.pointerShape);
  if (r.pointerSlipValue) d["pointerSlipValue"] = encodePoint(*r.pointerSlipValue);
  if (r.contentSlipValue) d["contentSlipValue"] = encodePoint(*r.contentSlipValue);
  return Value::dict(std::move(d));
}

// Both coordinates are required; neither falls back to a default.
std::optional<ui::Point> decodePoint(const Value& v) {
  ui::Point p;
  if (!v.dict() || !readDouble(v, "x", p.x) || !readDouble(v, "y", p.y)) return std::nullopt;
  return p;
}

// Negative sizes decode as well; judging them is left to hasValidNumbers().
std::optional<ui::Rect> decodeRect(const Value& v) {
  ui::Rect r;
  if (!v.dict() || !readDouble(v, "x", r.origin.x) || !readDouble(v, "y", r.origin.y) ||
      !readDouble(v, "width", r.size.width) || !readDouble(v, "height", r.size.height)) {
    return std::nullopt;
  }
  return r;
}

std::optional<PortalSource> decodePortalSource(const Value& v) { return decodeSource<PortalSource>(v); }
std::optional<MatchMoveSource> decodeMatchMoveSource(const Value& v) { return decodeSource<MatchMoveSource>(v); }

// An empty dictionary gives a collection with three empty sources, which is different from the
// "none" returned for a value that isn't a dictionary.
std::optional<PointerPortalSourceCollection> decodePortalSourceCollection(const Value& v) {
  if (!v.dict()) return std::nullopt;
  PointerPortalSourceCollection c;
  if (!optionalField(v, "pointerPortalSource", c.pointerPortalSource, decodePortalSource) ||
      !optionalField(v, "overlayEffectPortalSource", c.overlayEffectPortalSource, decodePortalSource) ||
      !optionalField(v, "samplingMatchMoveSource", c.samplingMatchMoveSource, decodeMatchMoveSource)) {
    return std::nullopt;
  }
  return c;
}

std::optional<std::vector<MatchMoveSource>> decodeMatchMoveSources(const Value& v) {
  const Array* items = v.array();
  if (!items) return std::nullopt;
  std::vector<MatchMoveSource> out;
  // All or nothing: with three items and a bad second one the result is none, not a list of two.
  for (const Value& item : *items) {
    std::optional<MatchMoveSource> s = decodeMatchMoveSource(item);
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

std::optional<PointerShape> decodePointerShape(const Value& v) {
  if (!v.dict()) return std::nullopt;
  PointerShape shape;
  std::optional<int64_t> type = signedInteger(v.get("shapeType"));
  std::optional<ui::Rect> bounds = decodeRect(v.get("bounds"));
  const std::string* curve = v.get("cornerCurve").string();
  if (!type || !bounds || !curve || !readDouble(v, "cornerRadius", shape.cornerRadius)) return std::nullopt;
  // encodePointerShape writes cornerCurve as it stands, so a shape with any other curve name can
  // be encoded but is refused here. shapeType, in contrast, may be any integer.
  if (*curve != "circular" && *curve != "continuous") return std::nullopt;
  shape.shapeType = *type;
  shape.bounds = *bounds;
  shape.cornerCurve = *curve;
  if (!optionalField(v, "path", shape.path, decodePath)) return std::nullopt;
  return shape;
}

// Reads the required fields into optionals, tests them together, and copies them only then. The
// optional fields come last and can still refuse the region.
std::optional<PointerHoverRegion> decodeHoverRegion(const Value& v) {
  if (!v.dict()) return std::nullopt;
  PointerHoverRegion r;
  std::optional<ui::Rect> hit = decodeRect(v.get("hitTestBounds"));
  std::optional<ui::Rect> content = decodeRect(v.get("contentBounds"));
  std::optional<bool> underlay = v.get("shouldPointerUnderlayContent").asBool();
  auto luminance = unsignedInteger(v.get("preferredPointerMaterialLuminance"), std::numeric_limits<uint64_t>::max());
  std::optional<int64_t> overlay = signedInteger(v.get("overlayEffectStyle"));
  auto context = unsignedInteger(v.get("coordinateSpaceSourceContextID"), std::numeric_limits<uint32_t>::max());
  auto layer = unsignedInteger(v.get("coordinateSpaceSourceLayerRenderID"), std::numeric_limits<uint64_t>::max());
  auto axes = unsignedInteger(v.get("pointerRecenteringAxes"), std::numeric_limits<uint64_t>::max());
  // The dereferences below rely on this test, so a new required field has to be added to it as
  // well as to the copies.
  if (!hit || !content || !underlay || !luminance || !overlay || !context || !layer || !axes ||
      !readDouble(v, "contentHoverInverseScale", r.contentHoverInverseScale) ||
      !readDouble(v, "pointerVisualIntensity", r.pointerVisualIntensity)) {
    return std::nullopt;
  }
  r.hitTestBounds = *hit;
  r.contentBounds = *content;
  r.shouldPointerUnderlayContent = *underlay;
  r.preferredPointerMaterialLuminance = *luminance;
  r.overlayEffectStyle = *overlay;
  r.coordinateSpaceSourceContextID = static_cast<uint32_t>(*context);
  r.coordinateSpaceSourceLayerRenderID = *layer;
  r.pointerRecenteringAxes = *axes;
  // A damaged optional field is not dropped silently. A pointerSlipValue with "x" but no "y"
  // refuses the whole region instead of giving one without a slip value.
  if (!optionalField(v, "pointerPortalSourceCollection", r.pointerPortalSourceCollection,
                     decodePortalSourceCollection) ||
      !optionalField(v, "contentMatchMoveSource", r.contentMatchMoveSource, decodeMatchMoveSource) ||
      !optionalField(v, "pointerShape", r.pointerShape, decodePointerShape) ||
      !optionalField(v, "pointerSlipValue", r.pointerSlipValue, decodePoint) ||
      !optionalField(v, "contentSlipValue", r.contentSlipValue, decodePoint)) {
    return std::nullopt;
  }
  return r;
}

std::optional<std::set<int64_t>> decodeReasonSet(const Value& v) {
  const Array* items = v.array();
  if (!items) return std::nullopt;
  std::set<int64_t> out;
  for (const Value& item : *items) {
    std::optional<int64_t> reason = signedInteger(item);
    // insert() reports whether the number was new, which is how repeats are caught: [4, 2] gives
    // {2, 4}, [4, 4] gives none. An empty array gives an empty set.
    if (!reason || !out.insert(*reason).second) return std::nullopt;
  }
  return out;
}

}  // namespace kelvo::pointer
