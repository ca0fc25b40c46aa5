// The start-up of the services: the phases init (257), probe (258), start
// (259), the endpoint connection, connected (260) and announce (262).
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"

extern RunLoop KAVREN_main_run_loop;

// Ids drawn for rows that have none start here.
inline constexpr uint32_t KAVREN_FIRST_ID = 0x10000000;

// The phases over the image's table; `nap` drops the start-up keep-awake
// reference at the end.
void KAVREN_init(bool nap);
// The started rows (for tests and the crash text): in list order.
uint32_t KAVREN_started_count();
