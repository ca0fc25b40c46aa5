// Check codes and number conversions used on raw bytes: the CRC of the camera
// module's storage, its Hamming check, the power-of-two round-up of queue
// lengths and the base-34 form in which module serial numbers are shown.
// None of them allocates, locks or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// CRC-32/BZIP2 (polynomial 0x04C11DB7, MSB first, init and final xor all
// ones). A length of 0 gives 0.
uint32_t CRC32(uint8_t const* data, size_t length);

// Single-error-correcting, double-error-detecting Hamming check. The code word
// holds the check field (7 or 15 bits) and, in its top bit, the overall
// parity. Returns 0 (no error), the position of a single error, or -1 (two
// errors, or a buffer longer than the check field can cover: 15 bytes for the
// 8-bit word, 4094 for the 16-bit word).
int eccCheck8(uint8_t const* data, size_t length, uint8_t code);
int eccCheck16(uint8_t const* data, size_t length, uint16_t code);

// Flips the bit at `position` (a data bit, or check bit k at position 2^k).
// Returns 1 when a bit was flipped, else 0. The parity bit is never changed.
int eccFix8(uint8_t* data, size_t length, uint8_t* code, int position);
int eccFix16(uint8_t* data, size_t length, uint16_t* code, int position);

// Smallest power of two not below n (2 for n <= 0).
unsigned int MGB2(int n);

// Writes the little-endian number in[0..inLength) in base 34 (digits and
// upper-case letters without I and O), least significant digit first, no
// terminating NUL. Returns the characters written, or -2 for more than 16
// input bytes.
int stringDecodeBase34(uint8_t const* in, size_t inLength, char* out, size_t outCapacity);
}
