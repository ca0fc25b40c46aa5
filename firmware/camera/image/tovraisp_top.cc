#include "tovraisp_top.h"

#include "camera/cisp_command.h"
#include "camera/isp_controller.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"

namespace {

// Pool ids: channel c's pools are c x 31 + i.
constexpr unsigned long kPoolsPerChannel = 31;
constexpr unsigned long kPoolCapacity = CIspController::kChannels * kPoolsPerChannel;
constexpr int kControllerPriority = 56;
constexpr int kPoolManagerPriority = 20;
constexpr unsigned long kControllerStack = 8192;

char const* const kPoolNames[CIspController::kChannels] = {"HostBuffers00", "HostBuffers01", "HostBuffers02",
                                                           "HostBuffers03"};

}  // namespace

sTovraispTop TovraispTopCreate(CEnvironment* env) {
  auto* manager = new CBufferPoolDynamicManagerSynch("PoolMan", env, kPoolManagerPriority,
                                                     env->ChannelManagerGet("BUF_H2T"), env->ChannelIndexGet("BUF_H2T"),
                                                     env->ChannelManagerGet("BUF_T2H"), env->ChannelIndexGet("BUF_T2H"),
                                                     kPoolCapacity, true);
  uint32_t const size = kTovraispBufferSize, alignment = 64, stride = 0;
  CBufferPoolDynamic* pools[CIspController::kChannels] = {};
  for (unsigned long c = 0; c < CIspController::kChannels; ++c)
    pools[c] = new CBufferPoolDynamic(kPoolNames[c], env, manager, false, static_cast<long>(c * kPoolsPerChannel),
                                      kTovraispBuffersPerChannel, 1, &size, &alignment, &stride, true, true, false,
                                      false);
  auto* controller = new CIspController("ISP", env, kControllerPriority, env->ChannelManagerGet("IO"),
                                        env->ChannelIndexGet("IO"), env->ChannelManagerGet("IO_T2H"),
                                        env->ChannelIndexGet("IO_T2H"), pools);
  if (controller->Spawn(kControllerStack, 0, nullptr, false) != 0) {
    CLogger::Print("ISP: the controller did not start\n");
    return {nullptr};
  }
  CLogger::Print("ISP: ready, %lu channels, %lu command ids\n", CIspController::kChannels,
                 kCIspCmdIdCount);
  return {controller};
}
