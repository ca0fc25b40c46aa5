// The phase-detection filter's region-of-interest intake: the visible
// rectangle and the user's AF windows from the camera controller, the
// detections of the region-of-interest service (the channel's own, or its
// group partner's when its own are stale), and the output regions shown
// on the region-of-interest display.
//
// Rectangles in thousandths from the host are held to 0..1000 (an origin
// past 1000 becomes 1000, a size reaching past the far edge is cut there);
// a detection whose rectangle is not finite is left out.
#include <cmath>
#include <cstring>

#include "camera/pdaf_filter.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

namespace {

// Age limit for detections and saliency data. A detection 500 ms old is still used and one of 501
// ms is not, while saliency data has to be younger than 500 ms.
constexpr uint64_t kFreshMs = 500;

sCIspRectNormalized ClampThousandths(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // The origin is held first, and the size is then limited to what remains. x = 900 with w = 300
  // gives a width of 100, and x = 1200 gives x = 1000 with width 0.
  uint32_t const cx = x > 1000 ? 1000 : x, cy = y > 1000 ? 1000 : y;
  return {cx, cy, w > 1000 - cx ? 1000 - cx : w, h > 1000 - cy ? 1000 - cy : h};
}

PDAF::Rect Thousandths(sCIspRectNormalized const& r) {
  return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), static_cast<int32_t>(r.width),
          static_cast<int32_t>(r.height)};
}

// Roi::value carries a float's bit pattern in an integer field, so the value is copied bit for bit
// and not converted.
uint32_t FloatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, sizeof v);
  return v;
}

// Milliseconds from an ISP time code (0 without a clock).
uint64_t CodeToMs(uint64_t code) {
  // The multiplication comes first, since dividing first would lose the milliseconds. At
  // 24,000,000 Hz a code of 48,000 gives 2 ms.
  uint32_t const f = IspTimestampFrequency();
  return f ? code * 1000u / f : 0;
}

}  // namespace

// --- command 5: the user's AF windows -----------------------------------------------

unsigned int CPDAF::setUserDefinedROI(unsigned long ch, sCIspRectNormalized const* windows, uint8_t const* weights,
                                      bool wait) {
  // Reduces the 16 windows to one bounding box and a type, then posts them as a command. The
  // region manager is not touched here; CmdSetUserDefinedROI does that when the command is
  // handled.
  if (!windows || !weights) return kRefused;
  unsigned weighted = 0;
  bool any = false;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (unsigned k = 0; k < 16; ++k) {
    sCIspRectNormalized const w = ClampThousandths(windows[k].x, windows[k].y, windows[k].width, windows[k].height);
    if (logMask & 8)
      CLogger::Print("PDAF:CH%zu AFWIN%02zu    [ %4d x %4d @ (%+5d, %+5d) ] WEIGHT = %d\n", static_cast<size_t>(ch),
                     static_cast<size_t>(k), static_cast<int>(w.width), static_cast<int>(w.height),
                     static_cast<int>(w.x), static_cast<int>(w.y), static_cast<int>(weights[k]));
    if (!weights[k]) continue;
    // Counted before the size test, so a weighted but empty window still affects the type chosen
    // below, though it adds nothing to the box.
    ++weighted;
    if (!w.width || !w.height) continue;
    // The any flag makes the first usable window set all four edges, since the zero start values
    // would otherwise pin the box to the origin. {100, 100, 200, 200} and {400, 300, 100, 100}
    // give edges 100, 100, 500, 400.
    if (!any || w.x < x0) x0 = w.x;
    if (!any || w.y < y0) y0 = w.y;
    if (!any || w.x + w.width > x1) x1 = w.x + w.width;
    if (!any || w.y + w.height > y1) y1 = w.y + w.height;
    any = true;
  }
  // Payload of 17 bytes: x, y, width and height as 32-bit values, then the type.
  // CmdSetUserDefinedROI reads the same layout, so both must change together. Without a usable
  // window the box is all zero.
  uint8_t f[17] = {};
  uint32_t const box[4] = {x0, y0, x1 - x0, y1 - y0};
  std::memcpy(f, box, sizeof box);
  // One weighted window, or all 16, counts as a tap. None, or 2 to 15, counts as the default
  // region.
  f[16] = weighted == 1 || weighted == 16 ? PDAF::ROI_TAP : PDAF::ROI_DEFAULT;
  return Post(kCmdSetUserDefinedROI, true, ch, f, sizeof f, wait ? -1 : 0);
}

unsigned int CPDAF::CmdSetUserDefinedROI(unsigned long ch, uint8_t const* data, unsigned long) {
  uint32_t b[4];
  // Copied out because the byte payload need not be aligned for 32-bit reads.
  std::memcpy(b, data, sizeof b);
  uint8_t const type = data[16];
  PDAF::Channel* const c = channel[ch];
  if (type != PDAF::ROI_TAP && type != PDAF::ROI_DEFAULT) {
    CLogger::Print("PDAF:CH%zu AFRECT     type %u ignored\n", static_cast<size_t>(ch), static_cast<unsigned>(type));
    return kRefused;
  }
  if (!c || !c->enabled) return kRefused;
  sCIspRectNormalized const box = ClampThousandths(b[0], b[1], b[2], b[3]);
  PDAF::Rect r = c->sensor.normalizedConfigToAbsoluteSensor(Thousandths(box), 1000);
  // An empty result is not refused. It is stored as a zero rectangle, which is how an earlier
  // window gets cleared.
  if (r.width <= 0 || r.height <= 0) r = {};
  bool const tap = type == PDAF::ROI_TAP;
  if (logMask & 8)
    CLogger::Print("PDAF:CH%zu AFRECT     [ %4d x %4d @ (%+5d, %+5d) ] TYPE = %s\n", static_cast<size_t>(ch), r.width,
                   r.height, r.x, r.y, tap ? "TAP" : "DEFAULT");
  PDAF::ROIManager& m = roiManager[ch];
  PDAF::ROIManager::Roi set{};
  set.x = r.x, set.y = r.y, set.width = r.width, set.height = r.height;
  set.value = FloatBits(1.0f);
  set.usable = true;
  PDAF::ROIManager::Roi empty{};
  empty.value = FloatBits(1.0f);
  empty.usable = true;
  // One of the two regions gets the rectangle and the other is emptied, so a new tap replaces the
  // default window and the reverse.
  m.defaultRoi = tap ? empty : set;
  m.userRoi = tap ? set : empty;
  // The types are written after the assignments, which copy whole Roi values and would overwrite
  // them.
  m.defaultRoi.type = PDAF::ROI_DEFAULT;
  m.userRoi.type = PDAF::ROI_TAP;
  return 0;
}

// --- per frame ---------------------------------------------------------------------

void CPDAF::PrepareRegions(unsigned long ch, PDAF::FrameMeta const& meta) {
  PDAF::Channel& c = *channel[ch];
  PDAF::ROIManager& m = roiManager[ch];
  // The visible rectangle is kept in thousandths and converted again for each frame, so it follows
  // the sensor's present read-out geometry.
  m.visible = c.sensor.normalizedConfigToAbsoluteSensor(Thousandths(visibleRect[ch]), 1000);
  int sources[2] = {static_cast<int>(ch), -1};
  float scales[2] = {1.0f, 0.0f};
  unsigned long n = 1;
  // Channels 0 and 1 can borrow from each other when the channel's bit is set in multiCamMask. The
  // own channel stays first in the list, because FetchObjects stops at the first fresh source.
  if ((multiCamMask >> ch) & 1u) {
    if (ch == 0) sources[1] = 1, scales[1] = meta.interCamScale[0], n = 2;
    if (ch == 1) sources[1] = 0, scales[1] = meta.interCamScale[1], n = 2;
  }
  PDAF::Rect const sensorRect{c.sensor.x, c.sensor.y, c.sensor.width, c.sensor.height};
  PDAF::Vector2 const scale{c.sensor.binX, c.sensor.binY};
  FetchObjects(meta, ch, sources, scales, n, sensorRect, scale, m);
  // Runs after FetchObjects has handed over the frame's objects, and is left out without a sensor
  // description, which holds the tuning.
  if (c.sensor.descr) m.applyObjectSizeConstraint(c.sensor.descr->focusTuning);
}

void CPDAF::FetchObjects(PDAF::FrameMeta const&, unsigned long ch, int const* sources, float const* scales,
                         unsigned long count, PDAF::Rect const& sensorRect, PDAF::Vector2 const&,
                         PDAF::ROIManager& manager) {
  CROIService* const service = CROIService::instance;
  uint64_t const nowMs = CodeToMs(IspTimeCodeGet());
  int n = 0;
  bool fresh = false;
  // The partner is tried only if the own channel's detections are missing or stale, so the two
  // cameras' objects are never mixed. Without the service the loop does not run and an empty set
  // is handed over.
  for (unsigned long s = 0; s < count && service && !fresh; ++s) {
    int const source = sources[s];
    if (source < 0 || source >= static_cast<int>(CROIService::kChannels)) continue;
    uint64_t lower = 0, upper = 0;
    bool beyond = false;
    _sROIInfoNode node;
    if (service->GetIndexByTs(1, 0, lower, upper, beyond, static_cast<unsigned>(source)) != 0 ||
        service->GetByIndex(1, lower, &node, static_cast<unsigned>(source), false) != 0)
      continue;
    uint64_t const stamp = CodeToMs(node.timeStamp);
    // The first comparison also guards the unsigned subtraction, which would wrap to a huge age
    // for a stamp ahead of the clock.
    if (stamp < nowMs && nowMs - stamp > kFreshMs) continue;  // stale; a future stamp counts as fresh
    fresh = true;
    sROISaliencyNode saliency;
    if (service->SaliencyGetNode(static_cast<unsigned>(source), &saliency) != 0 || saliency.timeStamp == 0 ||
        saliency.timeStamp > IspTimeCodeGet() || nowMs - CodeToMs(saliency.timeStamp) >= kFreshMs)
      manager.miniMap.clear(false);
    bool const other = source != static_cast<int>(ch);
    // The node's count is limited to 16 before it is used as an index, and the loop also stops
    // when the object list is full.
    uint32_t const count32 = node.count < 16 ? node.count : 16;
    for (uint32_t k = 0; k < count32 && n < PDAF::ROIManager::kMaxObjects; ++k) {
      _sROIRegion const& reg = node.regions[k];
      float r[4] = {reg.rect[0], reg.rect[1], reg.rect[2], reg.rect[3]};
      bool finite = std::isfinite(reg.score);
      // Besides NaN and infinity, magnitudes of a million or more are refused. One bad coordinate
      // or score drops that detection, and the others go on.
      for (float v : r) finite = finite && std::isfinite(v) && std::fabs(v) < 1e6f;
      if (!finite) continue;
      if (other) {
        // The partner's detection in this camera's frame: its rectangle in
        // thousandths, scaled about the centre by the group's factor.
        auto th = [](float v) {
          // Adding 0.5 before the cast rounds to the nearest thousandth, so 0.2506 becomes 251.
          // The limits are applied while the value is still a float, because converting a negative
          // or oversized float to unsigned is undefined.
          float const t = v * 1000.0f + 0.5f;
          return static_cast<uint32_t>(t < 0 ? 0 : t > 1000 ? 1000 : t);
        };
        sCIspRectNormalized in{th(r[0]), th(r[1]), th(r[2]), th(r[3])}, out{};
        CProcWindowService::MapRawNormalizedRect(scales[s], &in, &out);
        r[0] = out.x / 1000.0f, r[1] = out.y / 1000.0f, r[2] = out.width / 1000.0f, r[3] = out.height / 1000.0f;
      }
      auto px = [](int32_t origin, int32_t size, float v) {
        // Turns a fraction into sensor pixels, rounding halves away from zero. Origin 100, size
        // 4000 and 0.25 give 1100. Sizes are converted with origin 0, and the 2e9 limits keep the
        // cast within 32 bits.
        double const p = static_cast<double>(origin) + static_cast<double>(size) * v;
        double const rounded = p >= 0 ? p + 0.5 : p - 0.5;
        return static_cast<int32_t>(rounded > 2e9 ? 2e9 : rounded < -2e9 ? -2e9 : rounded);
      };
      PDAF::Rect rect{px(sensorRect.x, sensorRect.width, r[0]), px(sensorRect.y, sensorRect.height, r[1]),
                      px(0, sensorRect.width, r[2]), px(0, sensorRect.height, r[3])};
      // A detection reaching past the read-out window is cut to it. One wholly outside still takes
      // a slot in the list.
      rect = PDAF::Intersect(rect, sensorRect);
      PDAF::ROIManager::Roi& o = objects[n++];
      o = {};
      o.type = PDAF::ROI_HUMAN_FACE;
      o.x = rect.x, o.y = rect.y, o.width = rect.width, o.height = rect.height;
      o.value = FloatBits(reg.score);
      o.usable = reg.valid != 0;  // the detector's flag: an unflagged object is tracked but suppressed
    }
  }
  manager.miniMap.clear(false);
  manager.setObjects(fresh ? n : 0, objects);
}

// --- command 6 and the display -------------------------------------------------------

unsigned int CPDAF::CmdSetVisibleRect(unsigned long ch, uint8_t const* data, unsigned long) {
  uint32_t f[4];
  std::memcpy(f, data, sizeof f);
  // Stored and nothing more; PrepareRegions picks it up at the channel's next frame.
  visibleRect[ch] = ClampThousandths(f[0], f[1], f[2], f[3]);
  return 0;
}

void CPDAF::SendRecordedRois(unsigned long ch, PDAF::Output const& o) {
  CROIService* const roi = CROIService::instance;
  CProcWindowService* const windows = CProcWindowService::instance;
  if (!roi || !windows || ch >= CROIService::kSlots) return;
  sROIDisplayNode node{};
  node.timeStamp = IspTimeStampGet(ch);
  // Bit 0 enables the rectangles. With other bits alone, a node without rectangles is still sent
  // at the end.
  if (recordedRois & 1u) {
    uint32_t const frame = static_cast<uint32_t>(o.frame.frameNumber);
    sProcWindowSize const* out = windows->ProcWindowOutputSizeGet(ch, 0, frame);
    sProcWindowSize const* display = windows->ProcWindowOutputSizeGet(ch, 2, frame);
    static int32_t const kColours[3] = {1, 2, 3};
    bool previous = false;
    sProcWindowRect last{};
    for (int k = 0; k < 3 && node.count < CROIService::kRects; ++k) {
      PDAF::Rect const& r = o.region.rects[k];
      auto scale = [](int32_t v, uint32_t size) {
        // Thousandths of the output size to pixels, rounded: 250 of 1920 gives (480000 + 500) /
        // 1000 = 480. Negative values count as 0, and an unknown output size makes the whole
        // rectangle zero.
        int64_t const s = (int64_t{v < 0 ? 0 : v} * size + 500) / 1000;
        return s > INT32_MAX ? INT32_MAX : s;
      };
      sProcWindowRect in{static_cast<int32_t>(scale(r.x, out ? out->width : 0)),
                         static_cast<int32_t>(scale(r.y, out ? out->height : 0)),
                         static_cast<uint32_t>(scale(r.width, out ? out->width : 0)),
                         static_cast<uint32_t>(scale(r.height, out ? out->height : 0))};
      sProcWindowRect mapped{};
      windows->MapAbsoluteRect(ch, 0, 6, &in, &mapped, frame, false);
      if (!mapped.width || !mapped.height) {
        // Nothing on the display: the previous rectangle, moved and shrunk
        // so both show; the first rectangle has none and is skipped.
        if (!previous) continue;
        mapped = last;
        // Moving by 10 and shrinking by 20 insets the copy by 10 on all sides: x = 50, width 100
        // becomes x = 60, width 80. As last is updated afterwards, a second substitute nests
        // inside the first.
        mapped.x += 10, mapped.y += 10;
        mapped.width = mapped.width > 20 ? mapped.width - 20 : 0;
        mapped.height = mapped.height > 20 ? mapped.height - 20 : 0;
      }
      last = mapped, previous = true;
      // A missing or zero display size is replaced by 1, which avoids a division by zero.
      float const w = display && display->width ? static_cast<float>(display->width) : 1.0f;
      float const h = display && display->height ? static_cast<float>(display->height) : 1.0f;
      auto& e = node.rects[node.count++];
      e.x = mapped.x / w, e.y = mapped.y / h, e.width = mapped.width / w, e.height = mapped.height / h;
      // The colour follows the region's index k and not its place in the node, so it stays the
      // same when an earlier rectangle was skipped.
      e.colour = kColours[k];
    }
  }
  roi->DisplaySetNode(static_cast<unsigned>(ch), 1, node);
}
