// The extension's entry point: the host creates the principal class here.
#include "Tallvik.h"

extern "C" __attribute__((visibility("default"))) kelvo::diag::ReporterController* KelvoDiagCreatePrincipal() {
  return new tallvik::Tallvik();
}
