#include "camera/algo_control_clock_board.h"

#include "camera/system_configurator.h"

void CAlgoClockBoard::Request(uint32_t clock) {
  if (CSystemConfigurator* c = CSystemConfigurator::instance) c->PMPFrequencyRequest(clock);
}

void CAlgoClockBoard::RequestDefault() {
  if (CSystemConfigurator* c = CSystemConfigurator::instance) c->PMPFrequencyRequestDefault();
}
