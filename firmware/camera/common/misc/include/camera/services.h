// The registry of the camera's shared services: made once when the camera
// powers on, it creates each service (each reachable through its class's
// `instance` from then on) and deletes them again. A caller that finds no
// instance skips its update and goes on.
#pragma once

#include <cstdint>

class CMotionService;
class CLensService;
class CNoiseModel;
class CTuningParamService;
class CPipelineDecimationService;
class CHostMetaDataService;
class CClassifierService;
class CProcWindowService;
class CROIService;
class CPowerControlService;

class CServices {
 public:
  CServices();
  ~CServices();

  // The camera's orientation on the board: {0, 0, 1, 1, 0} for channels
  // 0-4 (1 above) on the boards with a rear pair, else 0 for channel 0 and
  // 1 for the others.
  static uint32_t GetCameraOrientationByChannelId(unsigned long channel);
  static uint32_t GetCameraOrientationByChannelId(unsigned long channel, uint32_t boardId);

  CMotionService* motion = nullptr;
  CLensService* lens = nullptr;
  CNoiseModel* noise = nullptr;
  CTuningParamService* tuning = nullptr;
  CPipelineDecimationService* decimation = nullptr;
  CHostMetaDataService* hostMetaData = nullptr;
  CClassifierService* classifier = nullptr;
  CROIService* roi = nullptr;
  CProcWindowService* procWindow = nullptr;
  CPowerControlService* power = nullptr;
};
