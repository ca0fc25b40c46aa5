// The NAND library reports to the standard error stream, not to the
// diagnostics log. Tests redirect the stream through SetNandLogSink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tallvik::nand {

using NandLogSink = std::function<void(std::string_view)>;

// Replaces the sink (an empty one restores the standard error stream) and
// returns the previous one.
NandLogSink SetNandLogSink(NandLogSink sink);

// printf-style message to the sink; `format` is always one of this
// library's own texts.
void NandLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tallvik::nand
