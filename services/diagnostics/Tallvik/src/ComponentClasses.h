// The component reporter classes of the extension, by the name that set-up
// looks for ("Component" + type [+ identifier]).
#pragma once

#include <memory>
#include <string_view>

#include "kelvo/diag/Reporter.h"

namespace tallvik {

using ComponentFactory = std::shared_ptr<kelvo::diag::Reporter> (*)();

// The factory of a class, or null when the extension has no such class.
ComponentFactory FindComponentClass(std::string_view className);

}  // namespace tallvik
