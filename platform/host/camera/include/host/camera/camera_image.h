// The camera image in its own process behind the host link: the framework
// image's platform (camera board, doorbells, the shared region, the
// start-up on each start of the core) with the ISP hardware model core on
// the core's bus, its interrupt lines on the board's interrupt controller
// and its timers inside the board's GPIO and IPI block, and the PMU's
// camera domains; a suspended image
// is powered on again with kPowerOnDoorbell.
#pragma once

#include <string>

#include "host/camera/camera_link.h"
#include "isp/isp_hardware.h"
#include "isp/pmu.h"
#include "process_image.h"

namespace host::camera {

class CameraImage : public yomble::testing::ProcessImage {
 public:
  explicit CameraImage(std::string name);
  host::LinkStatus RingDoorbell(uint32_t doorbell) override;
  ~CameraImage() override;

  isp::IspHardware& hardware() { return isp_; }
  isp::Pmu& pmu() { return pmu_; }
  isp::RegisterBlock& pmp() { return pmp_; }

 protected:
  void AttachDevices(host::ImagePlatform& platform) override;
  void Boot(simcore::Core& core) override;

 private:
  isp::IspHardware isp_;
  isp::Pmu pmu_{isp::kPmu};
  // The performance manager's request registers the host names.
  isp::RegisterBlock pmp_{"pmp", 0xF0F00000ull, 0x1000};
};

}  // namespace host::camera
