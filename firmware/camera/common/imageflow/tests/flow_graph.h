// The flow graph of four channels as the tests and the benchmark make it:
// the graph, the capture stand-in's filters taken from it, the back end,
// the common pools and the 3A filters; and its tear-down.
#pragma once

#include "camera/fakes/capture.h"
#include "camera/image_flow.h"

namespace camera::testing {

inline CImageFlowWendo* FlowGraphUp() {
  auto* flow = new CImageFlowWendo("Flow", nullptr, 60, nullptr, 4);
  camera::fakes::Capture::FiltersFrom(flow);
  flow->CreateProcessBackEnd();
  flow->Setup();
  flow->SetupAE();
  flow->SetupAWB();
  return flow;
}

inline void FlowGraphDown(CImageFlowWendo* flow) {
  flow->TearDown();
  flow->DeleteProcessBackEnd();
  camera::fakes::Capture::FiltersFrom(nullptr);
  delete flow;
}

}  // namespace camera::testing
