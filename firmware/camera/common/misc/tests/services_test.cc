// The services registry makes each service (its instance set) and deletes
// them all again; the cameras' orientation by board.
#include "camera/services.h"

#include <gtest/gtest.h>

#include "camera/camera_services.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/noise_model.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/shared_services.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

TEST(CameraServices, TheRegistryMakesAndDeletesEveryService) {
  KernelHarness h;
  h.Run([] {
    auto* services = new CServices;
    // Each service is reachable two ways, through its class's static instance and through the
    // registry's member, and both must be the same object.
    EXPECT_EQ(CMotionService::instance, services->motion);
    EXPECT_EQ(CTuningParamService::instance, services->tuning);
    EXPECT_EQ(CLensService::instance, services->lens);
    EXPECT_EQ(CNoiseModel::instance, services->noise);
    EXPECT_EQ(services->noise->SlotCount(), 4u);
    EXPECT_EQ(CPipelineDecimationService::instance, services->decimation);
    EXPECT_EQ(CHostMetaDataService::instance, services->hostMetaData);
    EXPECT_EQ(CClassifierService::instance, services->classifier);
    EXPECT_EQ(CROIService::instance, services->roi);
    EXPECT_EQ(CProcWindowService::instance, services->procWindow);
    EXPECT_EQ(CPowerControlService::instance, services->power);
    // The equality checks above would also hold for two null pointers, so this one shows that a
    // power service was really made.
    EXPECT_NE(services->power, nullptr);
    // Seven pipelines means valid indices 0 to 6.
    EXPECT_EQ(CPipelineDecimationService::instance->Pipelines(), 7u);
    delete services;
    // The registry's members are gone with it, so from here only the static pointers may be read;
    // each must be back to null.
    EXPECT_EQ(CMotionService::instance, nullptr);
    EXPECT_EQ(CTuningParamService::instance, nullptr);
    EXPECT_EQ(CNoiseModel::instance, nullptr);
    EXPECT_EQ(CLensService::instance, nullptr);
    EXPECT_EQ(CPipelineDecimationService::instance, nullptr);
    EXPECT_EQ(CHostMetaDataService::instance, nullptr);
    EXPECT_EQ(CClassifierService::instance, nullptr);
    EXPECT_EQ(CROIService::instance, nullptr);
    EXPECT_EQ(CProcWindowService::instance, nullptr);
    EXPECT_EQ(CPowerControlService::instance, nullptr);
    // A second registry after the first works the same.
    services = new CServices;
    // The pointer was null after the first delete, so a non-null value here can only come from the
    // second registry.
    EXPECT_NE(CPowerControlService::instance, nullptr);
    delete services;
  });
}

TEST(CameraServices, OrientationByBoardAndChannel) {
  // Expected orientation indexed by channel id: channels 2, 3 and 5 give 1, the others 0.
  uint32_t const pair[6] = {0, 0, 1, 1, 0, 1};
  for (uint32_t board : {80u, 160u, 194u, 175u})
    for (unsigned long c = 0; c < 6; ++c) EXPECT_EQ(CServices::GetCameraOrientationByChannelId(c, board), pair[c]);
  // For these boards, 0 included, only channels 0 and 3 are checked; the expected 0 and 1 equal
  // pair[0] and pair[3].
  for (uint32_t board : {43u, 196u, 0u}) {
    EXPECT_EQ(CServices::GetCameraOrientationByChannelId(0, board), 0u);
    EXPECT_EQ(CServices::GetCameraOrientationByChannelId(3, board), 1u);
  }
}

}  // namespace
