// Random numbers: an HMAC_DRBG over SHA-256, seeded once at start-up from
// the values the loader patches into the image ("PRNG" seed, "NONC"
// nonce, "ECID" chip identifier), behind the kernel's device record; the
// services' 128-byte pool over it, an unbiased draw below a limit, a
// linear congruential generator, and delays that keep the core awake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/thread.h"

// ---- SHA-256 and HMAC ------------------------------------------------------------
inline constexpr uint32_t KAVREN_SHA256_BYTES = 32;
inline constexpr uint32_t KAVREN_SHA256_BLOCK = 64;

struct kavren_sha256 {
  uint64_t bits;
  uint32_t state[8];
  uint8_t block[KAVREN_SHA256_BLOCK];
  uint32_t fill;
};
void kavren_sha256_init(kavren_sha256* h);
void kavren_sha256_update(kavren_sha256* h, const void* data, size_t length);
void kavren_sha256_final(kavren_sha256* h, uint8_t out[KAVREN_SHA256_BYTES]);

struct kavren_hmac {
  kavren_sha256 inner;
  uint8_t outer_key[KAVREN_SHA256_BLOCK];
};
void kavren_hmac_init(kavren_hmac* m, const uint8_t* key, size_t key_length);
void kavren_hmac_update(kavren_hmac* m, const void* data, size_t length);
void kavren_hmac_final(kavren_hmac* m, uint8_t out[KAVREN_SHA256_BYTES]);

// The digest the generator is built on (only SHA-256 exists): sizes and
// the DER object identifier.
struct kavren_digest {
  uint32_t output_size, state_size, block_size;
  uint32_t oid_length;
  uint8_t oid[11];
};
extern const kavren_digest KAVREN_SHA256_DIGEST;

// ---- HMAC_DRBG ---------------------------------------------------------------------
inline constexpr int KAVREN_DRBG_BAD_ARGUMENT = -63;
inline constexpr int KAVREN_DRBG_RESEED_REQUIRED = -62;
inline constexpr size_t KAVREN_DRBG_MAX_INPUT = 65536;

struct kavren_drbg {
  uint8_t key[KAVREN_SHA256_BYTES];
  uint8_t value[KAVREN_SHA256_BYTES];
  uint64_t reseed_counter;
  bool reseed_required;  // the switch; cleared in this image
};
int kavren_drbg_instantiate(kavren_drbg* d, const uint8_t* entropy, size_t entropy_length, const uint8_t* nonce,
                            size_t nonce_length, const uint8_t* personalization, size_t personalization_length);
int kavren_drbg_generate(kavren_drbg* d, size_t length, uint8_t* out, const uint8_t* additional,
                         size_t additional_length);
int kavren_drbg_reseed(kavren_drbg* d, const uint8_t* entropy, size_t entropy_length, const uint8_t* additional,
                       size_t additional_length);
void kavren_drbg_uninstantiate(kavren_drbg* d);

// ---- The device ----------------------------------------------------------------------
// The device's methods: 0 control, 1 random bytes, 2 unsupported, 3 reseed.
inline constexpr uint32_t KAVREN_PRNG_METHOD_COUNT = 4;
extern const nbrk_dev_method KAVREN_PRNG_METHODS[KAVREN_PRNG_METHOD_COUNT];

struct kavren_prng_device {
  nbrk_device dev{KAVREN_PRNG_METHODS, 0, 0, 0};
  kavren_drbg* state;  // allocated on first initialisation
  uint64_t chip_id;    // patched values given to the device itself (0: none)
  uint64_t nonce;
  const uint8_t* seed;
  size_t seed_length;
  nbrk_lock lock;
  const kavren_digest* digest;  // given by the platform start-up
  bool reseed_required;
};
extern kavren_prng_device KAVREN_prng;

// Control: 1 and 3 seed, 2, 4, 5 nothing, 13 and 14 take and release the
// lock; others NBRK_ST_UNKNOWN_OPERATION. Through the method table, 8 also
// answers the method in the argument's slot (NBRK_ST_BAD_ARGUMENT past the
// table's four).
uint32_t KAVREN_prng_control(kavren_prng_device* d, uint32_t operation);
// Random bytes: flags bit 0 fills the buffer; bit 1 alone
// NBRK_ST_NOT_SUPPORTED; others NBRK_ST_BAD_ARGUMENT.
uint32_t KAVREN_prng_random(kavren_prng_device* d, uint32_t flags, void* out, uint32_t* length);
// NBRK_ST_BUS_ERROR for any reseed failure.
uint32_t KAVREN_prng_reseed(kavren_prng_device* d, size_t entropy_length, const uint8_t* entropy,
                            size_t additional_length, const uint8_t* additional);

// ---- The services' pool ----------------------------------------------------------------
uint32_t KAVREN_random_bytes(uint32_t n);  // 1 to 4 bytes, little-endian
uint32_t KAVREN_random_below(uint32_t limit);  // 0: a full 32-bit number
void KAVREN_random_reset();
void KAVREN_lcg_seed(uint32_t seed);
uint32_t KAVREN_lcg_next();

void KAVREN_delay_us(uint64_t microseconds);
void KAVREN_delay_ms(uint64_t milliseconds);
