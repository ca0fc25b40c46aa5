/*
 * Carries generated frames into the receiving front end, in two ways. SensorLink passes on a
 * sensor's frame starts and finished pixels as they happen, while the frame sources draw frame n
 * when asked.
 */
#include "camera_devices/sensor_link.h"

#include "camera_devices/defocus.h"

namespace camdev {

void SensorLink::FrameStart(uint32_t, uint64_t) { frontEnd_.FrameStart(interface_); }

void SensorLink::FrameEnd(uint32_t, uint64_t, std::vector<uint16_t> const& pixels) {
  isp::FrontEndFrame frame;
  frame.width = geometry_.width;
  frame.height = geometry_.height;
  frame.pixels = pixels;
  frontEnd_.FrameEnd(interface_, frame);
}

bool PatternFrame(PatternGeometry const& geometry, uint32_t n, isp::FrontEndFrame* out) {
  out->width = geometry.width;
  out->height = geometry.height;
  // Every pixel is drawn: the frame's earlier contents need no clearing.
  out->pixels.resize(size_t{geometry.width} * geometry.height);
  return RenderPattern(geometry, n, out->pixels.data(), out->pixels.size());
}

// The geometry is captured by value, so the source does not depend on the caller's copy.
isp::FrontEnd::FrameSource PatternFrames(PatternGeometry geometry) {
  return [geometry](unsigned, uint32_t n, isp::FrontEndFrame* out) { return PatternFrame(geometry, n, out); };
}

isp::FrontEnd::FrameSource DefocusedFrames(isp::FrontEnd::FrameSource source, std::function<int(unsigned k)> radius) {
  return [source = std::move(source), radius = std::move(radius)](unsigned k, uint32_t n, isp::FrontEndFrame* out) {
    // With no source, or one that fails, the result is false and nothing is blurred. The radius is
    // asked anew for each frame.
    if (!source || !source(k, n, out)) return false;
    if (radius) BoxDefocus(out->pixels, out->width, out->height, radius(k));
    return true;
  };
}

}  // namespace camdev
