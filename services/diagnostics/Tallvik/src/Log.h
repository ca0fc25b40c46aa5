// The reporter's diagnostics log handles: category 6 for everything the
// reporters say, 0 for archive errors, 3 for the port controller's
// challenge error.
#pragma once

#include "kelvo/diag/DiagLog.h"

namespace tallvik {

inline const kelvo::Log& Log6() { return kelvo::diag::DiagnosticsLog(6); }
inline const kelvo::Log& Log0() { return kelvo::diag::DiagnosticsLog(0); }
inline const kelvo::Log& Log3() { return kelvo::diag::DiagnosticsLog(3); }

}  // namespace tallvik
