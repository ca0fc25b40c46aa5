/*
 * Fills the shared result's model table, one row for each registered stage, and measures box
 * overlap as intersection over union.
 */
#include "camera/zeraz/ac_v1_types.h"

#include <cmath>
#include <cstring>

#include "ac_log.h"

namespace zeraz {

char const* AcV1CommitHash() { return "1ccfab15"; }

int32_t AcV1RegisterModel(AcV1Result& result, char const* name, void const* configVersion) {
  AcV1ModelInfo& info = result.modelInfo;
  if (info.numModels >= kAcV1MaxModels) {
    AC_ERR("AcV1Result modelInfo.numModels (%d) out of bounds!\n", info.numModels);
    return kAcInvalid;
  }
  std::memset(info.commitHash, 0, sizeof(info.commitHash));
  std::strncpy(info.commitHash, AcV1CommitHash(), sizeof(info.commitHash) - 1);
  std::memset(info.modelName[info.numModels], 0, 20);
  std::strncpy(info.modelName[info.numModels], name, 19);
  // Copies 20 bytes whatever the length of the string, so configVersion must point at that many
  // readable bytes.
  std::memcpy(info.modelVersion[info.numModels], configVersion, 20);
  ++info.numModels;
  return kAcOk;
}

float AcV1BoxIou(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh) {
  aw = std::fmax(aw, 0.0f), ah = std::fmax(ah, 0.0f), bw = std::fmax(bw, 0.0f), bh = std::fmax(bh, 0.0f);
  float const iw = std::fmax(0.0f, std::fmin(ax + aw, bx + bw) - std::fmax(ax, bx));
  float const ih = std::fmax(0.0f, std::fmin(ay + ah, by + bh) - std::fmax(ay, by));
  float const inter = iw * ih;
  float const uni = aw * ah + bw * bh - inter;
  // Two empty boxes have a union of 0, which must not be divided by; 100 x 100 against 100 x 20 on
  // its top gives 2000 / 10000 = 0.2.
  return uni < 1.1920929e-07f ? 0.0f : inter / uni;
}

}  // namespace zeraz
