// The pattern sensor's link into the ISP's front end: its frame starts and
// ends reach a sensor interface of the front end's model (synthetic mode,
// frames timed by the sensor), and the same picture serves as the frames
// the model times itself or writes on a go (fake-synced mode).
#pragma once

#include <functional>

#include "camera_devices/pattern_sensor.h"
#include "isp/front_end.h"

namespace camdev {

class SensorLink : public FrameSink {
 public:
  SensorLink(isp::FrontEnd& frontEnd, unsigned interface, PatternGeometry geometry)
      : frontEnd_(frontEnd), interface_(interface), geometry_(geometry) {}
  void FrameStart(uint32_t frame, uint64_t ns) override;
  void FrameEnd(uint32_t frame, uint64_t ns, std::vector<uint16_t> const& pixels) override;

 private:
  isp::FrontEnd& frontEnd_;
  unsigned interface_;
  PatternGeometry geometry_;
};

// Frame `n` of the pattern of `geometry` (false when the geometry is empty).
bool PatternFrame(PatternGeometry const& geometry, uint32_t n, isp::FrontEndFrame* out);
// Frame n of the pattern, for every interface.
isp::FrontEnd::FrameSource PatternFrames(PatternGeometry geometry);
// `source`'s frames seen through a lens out of focus: each frame of
// interface k blurred by the box of the radius `radius(k)` gives when the
// frame is taken (0 or less: as the source gives it; defocus.h).
isp::FrontEnd::FrameSource DefocusedFrames(isp::FrontEnd::FrameSource source, std::function<int(unsigned k)> radius);

}  // namespace camdev
