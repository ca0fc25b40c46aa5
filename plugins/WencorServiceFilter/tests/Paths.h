// Paths placed straight into a path table for the stage tests.
#pragma once

#include "HIDPathStateBasic.h"

namespace wencor::testing {

// Puts a touching finger contact into a slot, with the given peak
// displacement.
inline HIDParserPath& place(HIDPathStateBasic& table, int32_t pathID, HIDPoint position, float peak = 0) {
  HIDParserPath& path = *table.getParserPath(pathID);
  PathContact& c = path.getCurrentContact();
  c.fingerTipSwitch = 1;
  c.fingerConfidence = 1;
  c.path_id = pathID;
  c.finger_id = pathID + 1;
  c.position = position;
  path.setPeakDisplacement(peak);
  return path;
}

}  // namespace wencor::testing
