// Broken internal invariants are reported with a fixed text and the work in
// progress goes on: they never stop the daemon.
#pragma once

#include <string>

#include "kelvo/ui/Geometry.h"

namespace nimreld {

void ReportInternalInconsistency(const std::string& text);
// Reports "invalid transform (all 0s) from: <description>" when `transform`
// is all zeros; true when it was.
bool CheckTransformNotAllZero(const kelvo::ui::Transform3D& transform, const std::string& description);

}  // namespace nimreld
