// The decoders fwhost uses for an image's endpoints. Each image family
// registers the protocols it speaks here (management, syslog, crash log and
// the rest as they come); endpoints nobody decodes print as raw words.
#pragma once

#include <string>

#include "host/decoder.h"

namespace fwhost {

host::DecoderSet DecodersFor(const std::string& image);

}  // namespace fwhost
