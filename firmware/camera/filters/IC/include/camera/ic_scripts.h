// The capture's small text and table helpers: the parser of the host's
// script lines (the projector script command's lines), and the reduction
// of a sensor's static defect list for a sensor interface that bins by 2.
#pragma once

#include <cstdint>

struct sCImageSensorStaticDefecTableInfo;

// Parses one script line of at most `length` characters (it also ends at a
// NUL): leading spaces and tabs skipped, a line whose first other
// character is '#' or '/' is a comment (0). Values are separated by one or
// more spaces. Mode 0 stores each value as a 32-bit integer (decimal, or
// hexadecimal after "0x"; a leading '-' makes it negative; saturated at
// the 32-bit range) in the slot's bits; mode 10 stores a decimal number
// with at most one point as a float (negative when its first character is
// '-'); other modes store nothing. At most `max` values are stored. The
// result counts the stored values a space follows: the value that ends
// the line is stored but not counted, and after a trailing space one more,
// empty value is stored as 0 and not counted.
int CICParseScriptCmd(char const* line, unsigned long length, float* out, int max, int mode);

// Bins a static defect list by 2: every entry (x in bits 0-12, y in bits
// 13-23, flags above) becomes (x / 2, y / 2) without flags, repeats of an
// earlier result are dropped, the list is sorted by y then x and its count
// and byte size follow. 0, or -1 (nothing changed) for a table whose
// entries do not fit its byte size or that has no entries' memory; an
// empty table is left alone.
int UpdateDPCForSIFBinning(sCImageSensorStaticDefecTableInfo* table);

// The projector mode of a strobe type: 3, 4, 5, 6, 7 give 4096, 2, 1, 3, 4;
// others 0.
uint32_t CICProjectorModeConvert(uint32_t strobeType);
