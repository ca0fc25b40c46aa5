// The sensor hub's kernel configuration (firmware.cc).
#pragma once

#include "nimbra/config.h"

extern const nbrk_image_config kSensorHubConfig;
