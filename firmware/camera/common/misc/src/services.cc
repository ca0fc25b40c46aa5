#include "camera/services.h"

#include "camera/camera_services.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/noise_model.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/shared_services.h"
#include "yomble/rtxc/environment.h"

CServices::CServices() {
  // In the registry's order; each pointer is kept as soon as it exists.
  motion = new CMotionService(1024, 20);
  lens = new CLensService("LensService", nullptr, 1024, 20);
  noise = new CNoiseModel("NoiseModel", nullptr, CNoiseModel::kSensorSlots);
  tuning = new CTuningParamService;
  decimation = new CPipelineDecimationService(7, 26);
  hostMetaData = new CHostMetaDataService;
  classifier = new CClassifierService;
  roi = new CROIService("ROIService", nullptr, 35, 5);
  procWindow = new CProcWindowService(4, 32);
  power = new CPowerControlServiceWendo;
}

CServices::~CServices() {
  delete power;
  delete classifier;
  delete hostMetaData;
  delete decimation;
  delete tuning;
  delete noise;
  delete lens;
  delete motion;
  delete roi;
  delete procWindow;
}

uint32_t CServices::GetCameraOrientationByChannelId(unsigned long channel) {
  return GetCameraOrientationByChannelId(channel, CEnvironment::instance ? CEnvironment::instance->BoardId() : 0);
}

uint32_t CServices::GetCameraOrientationByChannelId(unsigned long channel, uint32_t board) {
  static constexpr uint32_t kPairBoards[] = {80,  81,  82,  83,  144, 145, 146, 160, 161, 162,
                                             164, 167, 168, 169, 170, 172, 173, 175, 194, 195};
  static constexpr uint32_t kPair[5] = {0, 0, 1, 1, 0};
  for (uint32_t b : kPairBoards)
    if (b == board) return channel < 5 ? kPair[channel] : 1;
  return channel == 0 ? 0 : 1;
}
