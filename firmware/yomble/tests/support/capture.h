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
// Waits until `text` has been printed: for output of a simulated core's
// thread. The wait is bounded in real time only as a safety net.
bool Printed(std::string const& text);

}  // namespace yomble::testing
