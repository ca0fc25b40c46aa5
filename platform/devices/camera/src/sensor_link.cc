#include "camera_devices/sensor_link.h"

namespace camdev {

void SensorLink::FrameStart(uint32_t, uint64_t) { frontEnd_.FrameStart(interface_); }

void SensorLink::FrameEnd(uint32_t, uint64_t, std::vector<uint16_t> const& pixels) {
  isp::FrontEndFrame frame;
  frame.width = geometry_.width;
  frame.height = geometry_.height;
  frame.pixels = pixels;
  frontEnd_.FrameEnd(interface_, frame);
}

isp::FrontEnd::FrameSource PatternFrames(PatternGeometry geometry) {
  return [geometry](unsigned, uint32_t n, isp::FrontEndFrame* out) {
    out->width = geometry.width;
    out->height = geometry.height;
    out->pixels.assign(size_t{geometry.width} * geometry.height, 0);
    return RenderPattern(geometry, n, out->pixels.data(), out->pixels.size());
  };
}

}  // namespace camdev
