#include "nimreld/KelbInternalConsistency.h"

#include "kelvo/pointer/PointerFramework.h"

namespace nimreld {

void ReportInternalInconsistency(const std::string& text) {
  kelvo::pointer::PointerLogCommon().fault("%{public}s", text);
}

bool CheckTransformNotAllZero(const kelvo::ui::Transform3D& transform, const std::string& description) {
  if (!transform.isAllZero()) return false;
  ReportInternalInconsistency("invalid transform (all 0s) from: " + description);
  return true;
}

}  // namespace nimreld
