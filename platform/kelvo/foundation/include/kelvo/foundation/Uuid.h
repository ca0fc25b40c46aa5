// New UUIDs. The runtime hands out a deterministic sequence (random-version
// form: 00000000-0000-4000-8000-000000000001, ...002, ...), restarted by
// ResetRuntime, so tests can name the identifiers they expect.
#pragma once

#include "kelvo/foundation/Value.h"

namespace kelvo {

UuidBytes NewUuid();

}  // namespace kelvo
