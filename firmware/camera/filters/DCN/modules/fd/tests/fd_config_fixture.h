// The post-processing configuration the tests use: the image's built-in
// one (camera/fd/fw_detector_fd_builtin_config.h), on the heads' channels
// a case asks for.
#pragma once

#include <memory>

#include "camera/fd/fw_detector_fd_builtin_config.h"
#include "camera/fd/fw_detector_fd_postproc.h"

namespace fdtest {

using namespace fd;

inline std::unique_ptr<FwDetectorFdPostProcConfig> MakeConfig(uint32_t const (&channels)[6] = {4, 2, 52, 52, 72, 52}) {
  auto c = std::make_unique<FwDetectorFdPostProcConfig>();
  FdBuiltInPostProcConfig(c.get(), channels);
  return c;
}

}  // namespace fdtest
