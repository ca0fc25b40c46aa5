// The camera's system utilities as every camera part calls them: the ISP
// time code and its frequency, the chip generation, the trace events'
// names, pixel and buffer size arithmetic, and small converters.
#pragma once

#include <cstdint>

// The 64-bit ISP time code, 6 counts per microsecond.
uint64_t IspTimeCodeGet();
// Counts of the time code per second.
uint32_t IspTimestampFrequency();
// Sleeps `ms` kernel ticks (1 ms each), then one tick at a time until the
// time code shows at least 6000 x ms - 600 counts gone. A time code that
// does not move ends the wait after two further ticks. The second argument
// is not used.
void ISP_delay(long ms, int);
// The processor's system time in microseconds: its free-running 24 MHz
// system counter over 24.
uint64_t GetSystemTimeUs();
// The same value as IspTimeCodeGet; the argument is not used.
uint64_t IspTimeStampGet(unsigned long);
// The board configuration's clock operations (nothing done, 0, before the
// board is configured): a sensor input clock on at a rate, off, its rate,
// the ISP clock off, time-code ticks in microseconds and in seconds (the
// microseconds as a 32-bit value, over 1e6).
int IspSensorInputClockInit(uint32_t clock, uint32_t frequency, bool flag);
void IspSensorInputClockOff(uint32_t clock);
uint32_t SensorInputClockGet(unsigned long clock);
void IspClockOff();
uint64_t ClockToMicroSecondConvert(uint32_t ticks);
float ClockToSecondConvert(uint32_t ticks);
// The ISP chip generation (9 to 12), or 2 for a chip not supported, and
// its revision, from the id register.
uint32_t ChipIDGet();
uint32_t ChipRevGet();
// The generation and revision an ISP id register value gives (majors 8-11
// are generations 9-12); 2 and 0 with "Pre-Oxwen is not supported !!!"
// for any other major.
uint32_t ChipIDFromRegister(uint32_t idRegister);
uint32_t ChipRevFromRegister(uint32_t idRegister);
// The full name ("KTRACE_EVENT_...") of a trace event, or null for an id
// without a row.
char const* GetString_eKTraceEventLog(unsigned long id);
// The length of the names' common prefix "KTRACE_EVENT_".
constexpr unsigned long kKTraceEventPrefix = 13;

// Bytes of the largest statistics buffer.
constexpr uint32_t MaxStatSizeGet() { return 11691784; }
// Bits per pixel of a front-end raw format, an output format and a DMA
// format; 0 for a format without a size.
uint32_t RawPixelCountGet(uint32_t feFormat);
uint32_t PixelBitCountGet(uint32_t outputFormat);
uint32_t DMAPixelCountGet(uint32_t dmaFormat);
uint32_t BayerFirstPixelConvert(uint32_t firstPixel);
// A raw frame's bytes: lines of ceil(bits x width / 8) bytes packed (pack
// 0) or ceil(bits / 8) x width, each rounded up to 64 bytes.
uint64_t RawImageBufferSizeGet(unsigned long width, unsigned long height, uint32_t format, uint32_t pack);
uint32_t GetSensorConfigMode(uint16_t a, uint16_t b, uint8_t c, bool d, bool e, bool f);
// A decimal or "0x" hexadecimal number with its sign, as host scripts
// write them; 0 when no digit follows.
uint32_t NewAtoi(char const* text);
// The 17-character serial number of a module memory's 11 bytes (base 34)
// into `out` (at least 18 bytes); whether its check character holds.
bool Base34SNString(uint8_t const bytes[11], char* out, int size);
// The check character of the first `n` characters of `s` (weights 3, 1,
// 3, ... from the last leftwards, the sum modulo 34 taken from 34): '0'
// for a sum that 34 divides; 0 when a character is outside the alphabet.
char Base34CheckCharacter(char const* s, int n);
// A base-34 digit's symbol; '?' for 34 or more.
char Base34Symbol(uint32_t digit);
