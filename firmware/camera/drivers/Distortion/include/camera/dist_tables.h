// The distortion driver's correction tables as algorithm control takes
// them, without the driver's geometry types: the static-table hand-over
// and a lens's calibrated optical centre.
#pragma once

#include <cstdint>

class CDistDrv;

// Whether a new static table of the lens waits for its user.
bool DistNewStaticTable(CDistDrv const* drv, uint32_t lens);
// 0 with the 256 entries (and the maximum radius) copied; -1 not ready;
// -2 no driver, an invalid lens or a null table.
int DistStaticTable(CDistDrv* drv, uint32_t lens, int16_t* table, uint32_t* maxRadius);
void DistStaticTableDone(CDistDrv* drv, uint32_t lens);
// The lens's calibrated optical centre in pixels; false without a driver or
// for an invalid lens.
bool DistLensCentre(CDistDrv const* drv, uint32_t lens, double* x, double* y);
