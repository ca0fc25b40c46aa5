// The region-of-interest manager: default and user regions, tracked
// objects, the frame's regions of interest and their focus rectangle.
#include "camera/pdaf_roi.h"

#include <cmath>
#include <cstring>

namespace PDAF {

namespace {

// As a minimum area this switches a category off; applyObjectSizeConstraint() tests for exactly
// this value.
constexpr int32_t kOff = 2147483647;

// Negative sides count as 0, since two of them would otherwise multiply to a positive area.
int64_t Area(int64_t w, int64_t h) { return (w > 0 ? w : 0) * (h > 0 ? h : 0); }
int64_t Area(ROIManager::Roi const& r) { return Area(r.width, r.height); }
int64_t Area(Rect const& r) { return Area(r.width, r.height); }

Rect RectOf(ROIManager::Roi const& r) { return {r.x, r.y, r.width, r.height}; }
void SetRect(ROIManager::Roi& r, Rect const& v) { r.x = v.x, r.y = v.y, r.width = v.width, r.height = v.height; }


bool Empty(Rect const& r) { return r.width <= 0 || r.height <= 0; }

// The union of two rectangles (an empty one adds nothing).
Rect Join(Rect const& a, Rect const& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  int64_t const l = a.x < b.x ? a.x : b.x, t = a.y < b.y ? a.y : b.y;
  int64_t const ar = int64_t{a.x} + a.width, br = int64_t{b.x} + b.width;
  int64_t const ab = int64_t{a.y} + a.height, bb = int64_t{b.y} + b.height;
  int64_t const r = ar > br ? ar : br, btm = ab > bb ? ab : bb;
  return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
}

Rect Grow(Rect const& r, int32_t mx, int32_t my) { return {r.x - mx, r.y - my, r.width + 2 * mx, r.height + 2 * my}; }

// Stable insertion sort.
template <typename T, typename Before>
void Sort(T* v, int n, Before before) {
  for (int i = 1; i < n; ++i) {
    T const x = v[i];
    int j = i;
    for (; j > 0 && before(x, v[j - 1]); --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

// The x of both curves is the overlap in percent that setObjects() works out, so the points run
// from 0 to 100.
constexpr TrackingParams kTracked = {50,
                                     150,
                                     {{0, 0}, {25, 0}, {50, 1}, {75, 4}, {100, 8}},
                                     {{0, -5}, {25, -5}, {50, -5}, {75, 5}, {100, 10}}};
constexpr TrackingParams kPhotoFaces = {0,
                                        1,
                                        {{0, 0}, {25, 0}, {50, 0}, {75, 1}, {100, 2}},
                                        {{0, 1}, {25, 1}, {50, 1}, {75, 1}, {100, 1}}};
constexpr TrackingParams kPlain = {0,
                                   1,
                                   {{0, 0}, {25, 0}, {50, 0}, {75, 0}, {100, 0}},
                                   {{0, 1}, {25, 1}, {50, 1}, {75, 1}, {100, 1}}};

}  // namespace

ObjectTuning GetObjectTuning(FocusTuning const& tuning, uint32_t category, uint32_t intent) {
  ObjectTuning t{};
  if (category > 3 || intent > 1) {
    t.minArea = kOff;  // no record: the category is off
    return t;
  }
  // The table row is copied bytewise, so it must hold at least sizeof(ObjectTuning) bytes in the
  // same field order.
  std::memcpy(&t, tuning.objectTuning[category][intent], sizeof t);
  return t;
}

TrackingParams const& GetTrackingParams(uint32_t intent, uint32_t category) {
  if (intent == INTENT_VIDEO) return category <= 3 ? kTracked : kPlain;
  if (intent == INTENT_PHOTO) return category == 0 ? kPhotoFaces : category <= 3 ? kTracked : kPlain;
  return kPlain;
}

ROIManager::ROIManager() {
  defaultRoi.type = ROI_DEFAULT;
  userRoi.type = ROI_TAP;
  std::memset(&miniMap, 0, sizeof miniMap);
  miniMap.clear(true);
}

ROIManager::Roi ROIManager::getDefault(Vector2 const& minSize, Vector2 const& maxSize, Rect const& vis) const {
  Roi out = defaultRoi;
  if (defaultRoi.width > 0 && defaultRoi.height > 0) {
    Rect r = RectOf(defaultRoi);
    // Each side is resized about its centre, and a maximum of 0 means no limit. With x 100, width
    // 400 and a maximum of 200, the result is x 200, width 200.
    if (maxSize.x != 0 && r.width > maxSize.x)
      r.x = r.x + r.width / 2 - maxSize.x / 2, r.width = maxSize.x;
    else if (r.width < minSize.x)
      r.x = r.x + r.width / 2 - minSize.x / 2, r.width = minSize.x;
    if (maxSize.y != 0 && r.height > maxSize.y)
      r.y = r.y + r.height / 2 - maxSize.y / 2, r.height = maxSize.y;
    else if (r.height < minSize.y)
      r.y = r.y + r.height / 2 - minSize.y / 2, r.height = minSize.y;
    // A default region that lies wholly outside the visible area is ignored in favour of the
    // centred window below.
    Rect const cut = Intersect(r, vis);
    if (!Empty(cut)) {
      SetRect(out, cut);
      return out;
    }
  }
  // A 1,024 x 768 window in the middle of the visible area.
  int64_t const cx = int64_t{vis.x} + vis.width / 2, cy = int64_t{vis.y} + vis.height / 2;
  // The upper bound leaves room for 1024 more, so the window's far edge still fits in 32 bits.
  auto at = [](int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX - 1024 ? INT32_MAX - 1024 : v); };
  SetRect(out, Intersect({at(cx - 512), at(cy - 384), 1024, 768}, vis));
  return out;
}

// Joins the regions in order into one focus rectangle within the limits and returns how many of
// them remain. Regions may be resized in place, so the caller sees the adjusted ones. A limit of 0
// leaves that axis free.
int ROIManager::combineRois(Rect const& vis, Vector2 const& margins, Vector2 const& limits, int n, Roi* rois,
                            Rect& focusRect) {
  int32_t const mx = margins.x, my = margins.y, a = limits.x, b = limits.y;
  // The limits less a margin on both sides: a region held to this size still fits after Grow().
  Vector2 const inner = {a - 2 * mx, b - 2 * my};
  Rect u = {};
  bool merged = false;
  int remain = n;
  for (int k = 0; k < n; ++k) {
    Roi& r = rois[k];
    bool const isDefault = r.type == ROI_DEFAULT;
    // Beside other regions the default takes no part in the join; it is fitted to the result
    // afterwards.
    if (isDefault && n > 1) continue;
    if (!merged) {
      Vector2 const lim = isDefault ? limits : inner;
      // Cuts an oversized first region about its centre: x 100 and width 500 with a limit of 300
      // become x 200 and width 300.
      if (a != 0 && r.width > lim.x) r.x = (r.width - lim.x + 2 * r.x) / 2, r.width = lim.x;
      if (b != 0 && r.height > lim.y) r.y = (r.height - lim.y + 2 * r.y) / 2, r.height = lim.y;
      u = RectOf(r);
      if (isDefault) {
        if (a != 0 && u.width < a) {
          // A default region takes its margin only as far as the limit allows: 960 wide with
          // margin 50 and limit 1000 becomes 1000, not 1060.
          int32_t const w = u.width + 2 * mx < a ? u.width + 2 * mx : a;
          u.x += (u.width - w) / 2, u.width = w;
        }
        if (b != 0 && u.height < b) {
          int32_t const h = u.height + 2 * my < b ? u.height + 2 * my : b;
          u.y += (u.height - h) / 2, u.height = h;
        }
      } else {
        u = Grow(u, mx, my);
      }
      u = Intersect(u, vis);
      merged = true;
      continue;
    }
    Rect const candidate = Join(u, Grow(RectOf(r), mx, my));
    if ((a == 0 || candidate.width <= a) && (b == 0 || candidate.height <= b)) {
      u = candidate;
    } else {
      // The first region that would break a limit ends the join, and it and those after it are
      // dropped. The order of the list therefore sets the priority.
      remain = k;
      break;
    }
  }
  // A leading default region is held to the inner size and centred on the joined rectangle, so
  // that adding it disturbs the others as little as possible.
  if (remain > 1 && rois[0].type == ROI_DEFAULT) {
    Roi& d = rois[0];
    if (inner.x != 0) {
      d.width = d.width < inner.x ? d.width : inner.x;
      d.x = static_cast<int32_t>((int64_t{u.x} + u.x + u.width - d.width) / 2);
    }
    if (inner.y != 0) {
      d.height = d.height < inner.y ? d.height : inner.y;
      d.y = static_cast<int32_t>((int64_t{u.y} + u.y + u.height - d.height) / 2);
    }
    SetRect(d, Intersect(RectOf(d), vis));
    u = Join(u, Grow(RectOf(d), mx, my));
  }
  focusRect = Intersect(u, vis);
  return remain;
}

// out needs room for one entry even when maxRois is 0, because a visible user region is written
// without looking at maxRois.
int ROIManager::get(FocusTuning const& tuning, unsigned int mode, Rect const& vis, int maxRois, Roi* out,
                    Rect& focusRect) const {
  // Only the rows the tuning holds set limits; any other mode has none.
  Vector2 limits = {}, margins = {};
  if (mode < 2) {
    FocusTuning::CombinationLimit const& c = tuning.combination[mode];
    limits = {c.maxWidth, c.maxHeight};
    // An axis without a limit gets no margin either.
    margins = {c.maxWidth ? c.margin : 0, c.maxHeight ? c.margin : 0};
  }
  int count = 0;
  Rect const user = Intersect(RectOf(userRoi), vis);
  // A visible user region excludes all others; once it is wholly out of view, objects and the
  // default take over.
  if (userRoi.width > 0 && userRoi.height > 0 && !Empty(user)) {
    out[0] = userRoi;
    SetRect(out[0], user);
    count = 1;
  } else {
    int64_t first = 0;
    int current = -1;
    // Relies on the order setObjects() leaves: by category, larger areas first, unused entries of
    // type 0 at the end.
    for (int i = 0; i < kMaxObjects && maxRois >= 1; ++i) {
      Object const& o = objects[i];
      if (o.roi.type == 0 || count >= maxRois) break;
      uint32_t const category = o.roi.type & 0xF;
      if (category > 3 || !(categoryMask >> category & 1u)) continue;
      if (static_cast<int>(category) != current) {
        // Regions come from a single category, the first that yields one; a later category is
        // reached only while count is 0.
        if (count > 0) break;
        current = static_cast<int>(category);
      }
      if (!o.valid || o.suppressed) continue;
      Rect const cut = Intersect(RectOf(o.roi), vis);
      int64_t const v = Area(cut);
      ObjectTuning const t = GetObjectTuning(tuning, category, intent);
      // An object needs at least a third of its area in view, the tuned minimum, and 33 percent of
      // the first accepted area: after 90000 the next needs 29700.
      if (v != 0 && v >= Area(o.roi) / 3 && v >= t.minArea && v >= first * 33 / 100) {
        out[count] = o.roi;
        SetRect(out[count], cut);
        ++count;
        if (first == 0) first = v;
      }
    }
    bool addDefault = count == 0;
    if (count > 0 && maxRois >= 1) addDefault = GetObjectTuning(tuning, out[0].type & 0xF, intent).addDefault != 0;
    if (addDefault && maxRois >= 1) {
      Roi const d = getDefault({tuning.defaultMinWidth, tuning.defaultMinHeight},
                               {tuning.defaultMaxWidth, tuning.defaultMaxHeight}, vis);
      // With a full list the default replaces the last and smallest object instead of overrunning
      // out.
      if (count == maxRois)
        out[count - 1] = d;
      else
        out[count++] = d;
    }
    // combineRois() drops regions from the end, so this order decides which survive.
    if (count > 1)
      Sort(out, count, [](Roi const& x, Roi const& y) {
        if ((x.type >> 4) != (y.type >> 4)) return (x.type >> 4) < (y.type >> 4);
        if ((x.type & 0xF) != (y.type & 0xF)) return (x.type & 0xF) < (y.type & 0xF);
        return Area(x) > Area(y);
      });
  }
  if (limits.x == 0 && limits.y == 0) {
    focusRect = vis;
    return count;
  }
  return combineRois(vis, margins, limits, count, out, focusRect);
}

void ROIManager::setObjects(int n, Roi const* rois) {
  if (n <= 0 || !rois) {
    std::memset(objects, 0, sizeof objects);
    return;
  }
  int const m = n < kMaxObjects ? n : kMaxObjects;
  // Built apart from objects, because every new region is matched against the previous set until
  // the loop is done.
  Object fresh[kMaxObjects] = {};
  for (int i = 0; i < m; ++i) {
    Object& o = fresh[i];
    o.roi = rois[i];
    TrackingParams const& p = GetTrackingParams(intent, o.roi.type & 0xF);
    uint64_t const now = static_cast<uint64_t>(Area(o.roi));
    int best = -1;
    uint64_t bestOverlap = 0;
    if (now != 0)
      for (int j = 0; j < kMaxObjects; ++j) {
        Object const& prev = objects[j];
        if (prev.roi.type == 0) break;
        uint64_t const before = static_cast<uint64_t>(Area(prev.roi));
        if (prev.roi.type != o.roi.type || before == 0) continue;
        // Overlap is measured against the mean area, so a change of size lowers it too: areas 100
        // and 300 sharing 100 give 50 percent.
        uint64_t const mean = (before + now) / 2;
        uint64_t const inter = static_cast<uint64_t>(Area(Intersect(RectOf(prev.roi), RectOf(o.roi))));
        uint64_t const overlap = mean ? inter * 100 / mean : 0;
        if (overlap > bestOverlap) best = j, bestOverlap = overlap;
      }
    if (best >= 0) {
      Object const& prev = objects[best];
      float const ov = static_cast<float>(bestOverlap);
      // The step depends on the overlap and can be negative, so a poorly matched object loses age;
      // the result stays within 0 and maxAge.
      int64_t age = int64_t{prev.age} + static_cast<int32_t>(EstimateCurve(p.ageStep, 5, ov));
      age = age < 0 ? 0 : age > p.maxAge ? p.maxAge : age;
      o.age = static_cast<int32_t>(age);
      int64_t const k = static_cast<int32_t>(EstimateCurve(p.smoothing, 5, ov));
      // k is the weight of the old value against 1 for the new: with k = 4, old 100 and new 110
      // give 102. At k = 0 the new value passes unchanged.
      auto mix = [k](int32_t v, int32_t old) { return static_cast<int32_t>((v + k * old) / (k + 1)); };
      o.roi.x = mix(o.roi.x, prev.roi.x), o.roi.y = mix(o.roi.y, prev.roi.y);
      o.roi.width = mix(o.roi.width, prev.roi.width), o.roi.height = mix(o.roi.height, prev.roi.height);
    } else {
      o.age = 0;
    }
  }
  // Sorted after the smoothing, since that changes the areas; get() depends on this order.
  if (m >= 2)
    Sort(fresh, m, [](Object const& x, Object const& y) {
      if ((x.roi.type & 0xF) != (y.roi.type & 0xF)) return (x.roi.type & 0xF) < (y.roi.type & 0xF);
      return Area(x.roi) > Area(y.roi);
    });
  std::memcpy(objects, fresh, sizeof objects);
  for (int i = 0; i < m; ++i) {
    Object& o = objects[i];
    TrackingParams const& p = GetTrackingParams(intent, o.roi.type & 0xF);
    int32_t const minAge = intent <= INTENT_PHOTO ? p.minAge : 0;
    // An object counts once it has been followed up to minAge, which keeps brief detections out of
    // get().
    o.valid = o.roi.width >= 1 && o.roi.height >= 1 && o.age >= minAge;
    // Set anew from usable on every call, so applyObjectSizeConstraint() has to run after
    // setObjects() for its decision to hold.
    o.suppressed = !o.roi.usable;
  }
}

void ROIManager::applyObjectSizeConstraint(FocusTuning const& tuning) {
  for (int i = 0; i < kMaxObjects; ++i) {
    Object& o = objects[i];
    if (o.roi.type == 0) break;
    if (!o.valid) continue;
    uint32_t const category = o.roi.type & 0xF;
    if (category > 3) continue;
    ObjectTuning const t = GetObjectTuning(tuning, category, intent);
    if (o.suppressed) continue;
    o.suppressed = t.minArea == kOff;
    if (o.suppressed || !t.constrain) continue;
    Rect r = visible;
    if (t.scale != 128) {
      // scale is in 1/128 units: 64 halves the visible area about its centre.
      int32_t const w = static_cast<int32_t>((int64_t{r.width} * t.scale) >> 7);
      int32_t const h = static_cast<int32_t>((int64_t{r.height} * t.scale) >> 7);
      r = {r.x + r.width / 2 - w / 2, r.y + r.height / 2 - h / 2, w, h};
    }
    if (r.width < 1 || r.height < 1) continue;
    double const rw = r.width, rh = r.height, ow = o.roi.width, oh = o.roi.height;
    int64_t const dR = static_cast<int64_t>(std::sqrt(rw * rw + rh * rh));
    double const dO = std::sqrt(ow * ow + oh * oh);
    double const dx = (static_cast<double>(o.roi.x) + o.roi.width / 2) - (static_cast<double>(r.x) + r.width / 2);
    double const dy = (static_cast<double>(o.roi.y) + o.roi.height / 2) - (static_cast<double>(r.y) + r.height / 2);
    int64_t const dist = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
    // Distances are scaled so that half the diagonal is 1000, sizes so that the whole diagonal is
    // 1000. With dR 5000, a distance of 1250 gives 500 and an object diagonal of 500 gives 100.
    int64_t const relDist = dR ? dist * 2000 / dR : 0;
    int64_t const relSize = dR ? static_cast<int64_t>(dO) * 1000 / dR : 0;
    int64_t limit = static_cast<int32_t>(EstimateCurve(t.sizeLimit, 4, static_cast<float>(relDist)));
    // The limit never falls below the curve's first point, whatever the distance.
    int64_t const floorLimit = static_cast<int32_t>(t.sizeLimit[0].y);
    if (floorLimit > limit) limit = floorLimit;
    // A larger tolerance loosens both tests below: at 26, f is 230 and a size limit of 100 drops
    // to 89.
    int64_t const f = 256 - t.tolerance;
    int64_t const inside = Area(Intersect(RectOf(o.roi), r));
    // An object is suppressed when it is too small for its distance from the centre or has too
    // little of its area inside r. With area 1000, areaFraction 128 and f 230, at least 449 must
    // lie inside.
    o.suppressed = relSize < ((f * limit) >> 8) || inside < ((((Area(o.roi) * t.areaFraction) >> 8) * f) >> 8);
  }
}

}  // namespace PDAF
