// Collects what framework code prints, for tests.
#pragma once

#include <string>

namespace yomble::testing {

// Text printed through the collecting outputter since the last Clear.
std::string& Captured();
// A copy, safe while another thread prints.
std::string Snapshot();
void Clear();
int Collect(char const* format, ...);
// Routes CLogger's print and error outputs into Captured().
void CaptureLogger();
// (An image's tests wait for its output on the image's clock:
// yomble::testing::TestImage::Printed.)

}  // namespace yomble::testing
