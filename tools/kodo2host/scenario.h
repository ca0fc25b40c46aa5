// The main job's kodo2 scenario: the encoder host driver boots the image
// and runs the host protocol end to end, printing what it sends and what
// comes back.
#pragma once

#include <string>

namespace kodo2host {

// Runs the scenario with the image at `image`; false (with the transcript
// so far) when something did not come back as the protocol says.
bool Run(std::string const& image, std::string* transcript);

}  // namespace kodo2host
