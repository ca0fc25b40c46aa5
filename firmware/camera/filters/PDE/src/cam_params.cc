/*
 * Takes and releases the two 256-entry radius tables of a camera model. A failed allocation leaves
 * a null pointer for the owner to test, and CopyCamParams assigns the model whole, table pointers
 * included, so the copy borrows its source's tables.
 */
#include <new>

#include "pde/depth_inputs.h"

void AllocCamParams(CamParams& cam) {
  cam.lutSize = 256;
  cam.idealRadii = new (std::nothrow) double[256];
  cam.distortedRadii = new (std::nothrow) double[256];
}

void FreeCamParams(CamParams& cam) {
  delete[] cam.idealRadii;
  delete[] cam.distortedRadii;
  cam.idealRadii = nullptr;
  cam.distortedRadii = nullptr;
}

int CopyCamParams(CamParams& destination, CamParams& source) {
  destination = source;
  return 0;
}
