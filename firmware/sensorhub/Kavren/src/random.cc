// Random numbers (Kavren/random.h).
#include "Kavren/random.h"

#include <cstring>

#include "Kavren/service.h"
#include "nimbra/abort.h"
#include "nimbra/heap.h"
#include "nimbra/mgmt.h"
#include "nimbra/patchbay.h"
#include "nimbra/status.h"

namespace {

// Supplies the hub's random bytes from a SHA-256 based HMAC generator held by one device. The hash
// serves the HMAC, and the HMAC both advances the generator's key and value and yields its output.
// A setup operation has to seed the device before bytes or a reseed can be asked of it. Small
// draws come from a 128-byte pool that is refilled from the device when too few bytes are left,
// and bounded numbers are built on those draws. A separate linear generator and the delay helpers
// share nothing with that state.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};
constexpr uint32_t kH0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The count must be 1 to 31: at 0 the left shift would be by 32, which is undefined. The callers
// here pass 2 to 25. For example Rotr(1, 7) is 0x02000000.
uint32_t Rotr(uint32_t x, unsigned n) { return x >> n | x << (32 - n); }

// Folds one 64-byte block into the running state. It keeps nothing between calls, so the caller
// must hand it whole blocks in message order.
void Block(uint32_t state[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
  // Each further word is built from four earlier ones, so the schedule has to be filled upwards.
  // The sums wrap modulo 2^32, as the hash requires.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
           h = state[7];
  for (int i = 0; i < 64; ++i) {
    // The bits of e choose between f and g here, and t2 takes the majority of a, b and c.
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The shift runs from h upwards so that each variable takes its neighbour's old value; e and a
    // come after their old values have been passed on.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds are added to the state the block began with rather than replacing it, which chains
  // the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
  std::memset(w, 0, sizeof w);
}

// Zeroes a buffer in a way the compiler keeps.
void Wipe(void* p, size_t n) {
  // Writes through a volatile pointer count as observable, so they stay even when the buffer is
  // not read again.
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *b++ = 0;
}

// A borrowed piece of input. A null pointer with length 0 is fine, since the hash update does not
// touch the data then.
struct Chunk {
  const uint8_t* data;
  size_t length;
};

// K = HMAC(K, V || byte || data...), V = HMAC(K, V).
void Mix(kavren_drbg* d, uint8_t byte, const Chunk* chunks, size_t count) {
  kavren_hmac m;
  kavren_hmac_init(&m, d->key, sizeof d->key);
  kavren_hmac_update(&m, d->value, sizeof d->value);
  // The byte sets the two rounds of Update apart, so the same data enters each of them
  // differently.
  kavren_hmac_update(&m, &byte, 1);
  for (size_t i = 0; i < count; ++i) kavren_hmac_update(&m, chunks[i].data, chunks[i].length);
  // Writing over the key in place works because the HMAC took it in at init. The next init must
  // come after this line, as the value is computed under the new key.
  kavren_hmac_final(&m, d->key);
  kavren_hmac_init(&m, d->key, sizeof d->key);
  kavren_hmac_update(&m, d->value, sizeof d->value);
  kavren_hmac_final(&m, d->value);
  Wipe(&m, sizeof m);
}

// With data there are two rounds, tagged 0 and 1; with none, only the first. The lengths are
// summed because chunks may be present but empty, as in a generate call without additional input.
void Update(kavren_drbg* d, const Chunk* chunks, size_t count) {
  Mix(d, 0x00, chunks, count);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += chunks[i].length;
  if (total != 0) Mix(d, 0x01, chunks, count);
}

// Looks at all n bytes whatever it finds, so the time taken does not tell where the buffers
// differ.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

}  // namespace

void kavren_sha256_init(kavren_sha256* h) {
  h->bits = 0;
  std::memcpy(h->state, kH0, sizeof kH0);
  h->fill = 0;
}

void kavren_sha256_update(kavren_sha256* h, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Counted here for message bytes and padding alike, which is why the final step saves the count
  // before it pads.
  h->bits += uint64_t{length} * 8;
  while (length != 0) {
    // Takes what still fits in the block. With 60 bytes held and 10 given, 4 complete the block,
    // it is hashed, and the other 6 start the next.
    const size_t take = KAVREN_SHA256_BLOCK - h->fill < length ? KAVREN_SHA256_BLOCK - h->fill : length;
    std::memcpy(h->block + h->fill, p, take);
    h->fill += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    // A full block is hashed at once, so fill is below 64 on return and the final step has room
    // for its first padding byte.
    if (h->fill == KAVREN_SHA256_BLOCK) {
      Block(h->state, h->block);
      h->fill = 0;
    }
  }
}

// Pads with 0x80, zeros up to byte 56 and the 8-byte bit count. With 60 bytes held, the zeros run
// through the end of that block and on into a second. The context is wiped at the end and needs
// init before another use.
void kavren_sha256_final(kavren_sha256* h, uint8_t out[KAVREN_SHA256_BYTES]) {
  const uint64_t bits = h->bits;
  const uint8_t one = 0x80;
  kavren_sha256_update(h, &one, 1);
  const uint8_t zero = 0;
  while (h->fill != 56) kavren_sha256_update(h, &zero, 1);
  uint8_t length[8];
  // Most significant byte first: a 3-byte message has 24 bits, so the last byte is 24 and the
  // others are 0.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These 8 bytes bring the fill from 56 to 64, so this call hashes the last block.
  kavren_sha256_update(h, length, 8);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(h->state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(h->state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(h->state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(h->state[i]);
  }
  Wipe(h, sizeof *h);
}

void kavren_hmac_init(kavren_hmac* m, const uint8_t* key, size_t key_length) {
  // The zeros are the padding for a key shorter than a block.
  uint8_t k[KAVREN_SHA256_BLOCK] = {};
  // A key longer than a block is replaced by its 32-byte digest; a key of exactly 64 bytes is used
  // as it is.
  if (key_length > KAVREN_SHA256_BLOCK) {
    kavren_sha256 h;
    kavren_sha256_init(&h);
    kavren_sha256_update(&h, key, key_length);
    kavren_sha256_final(&h, k);
  } else if (key_length != 0) {
    std::memcpy(k, key, key_length);
  }
  uint8_t inner[KAVREN_SHA256_BLOCK];
  for (uint32_t i = 0; i < KAVREN_SHA256_BLOCK; ++i) {
    inner[i] = static_cast<uint8_t>(k[i] ^ 0x36);
    // The outer pad is kept in the context until the final step; the inner one goes into the hash
    // now and needs no keeping.
    m->outer_key[i] = static_cast<uint8_t>(k[i] ^ 0x5C);
  }
  kavren_sha256_init(&m->inner);
  kavren_sha256_update(&m->inner, inner, sizeof inner);
  Wipe(k, sizeof k);
  Wipe(inner, sizeof inner);
}

void kavren_hmac_update(kavren_hmac* m, const void* data, size_t length) { kavren_sha256_update(&m->inner, data, length); }

// Hashes the outer pad followed by the inner digest. The output may be a buffer that was fed in
// earlier, as Mix does, because it is written last.
void kavren_hmac_final(kavren_hmac* m, uint8_t out[KAVREN_SHA256_BYTES]) {
  uint8_t inner[KAVREN_SHA256_BYTES];
  kavren_sha256_final(&m->inner, inner);
  kavren_sha256 outer;
  kavren_sha256_init(&outer);
  kavren_sha256_update(&outer, m->outer_key, sizeof m->outer_key);
  kavren_sha256_update(&outer, inner, sizeof inner);
  kavren_sha256_final(&outer, out);
  Wipe(inner, sizeof inner);
  Wipe(m->outer_key, sizeof m->outer_key);
}

int kavren_drbg_instantiate(kavren_drbg* d, const uint8_t* entropy, size_t entropy_length, const uint8_t* nonce,
                            size_t nonce_length, const uint8_t* personalization, size_t personalization_length) {
  // Both starting and reseeding need at least 16 bytes of entropy, half a digest. The state is
  // untouched when the arguments are refused.
  if (entropy_length > KAVREN_DRBG_MAX_INPUT || personalization_length > KAVREN_DRBG_MAX_INPUT ||
      entropy_length < KAVREN_SHA256_BYTES / 2)
    return KAVREN_DRBG_BAD_ARGUMENT;
  // The fixed starting key and value that HMAC_DRBG defines; whatever the state held before is
  // dropped.
  std::memset(d->key, 0x00, sizeof d->key);
  std::memset(d->value, 0x01, sizeof d->value);
  const Chunk chunks[3] = {{entropy, entropy_length}, {nonce, nonce_length}, {personalization, personalization_length}};
  Update(d, chunks, 3);
  d->reseed_counter = 1;
  return 0;
}

int kavren_drbg_generate(kavren_drbg* d, size_t length, uint8_t* out, const uint8_t* additional,
                         size_t additional_length) {
  if (length > KAVREN_DRBG_MAX_INPUT || additional_length > KAVREN_DRBG_MAX_INPUT) return KAVREN_DRBG_BAD_ARGUMENT;
  if (d->reseed_counter > (uint64_t{1} << 48) && d->reseed_required) return KAVREN_DRBG_RESEED_REQUIRED;
  const Chunk extra{additional, additional_length};
  // Additional input changes the key and value before the first block, so it affects this call's
  // output.
  if (additional_length != 0) Update(d, &extra, 1);
  uint8_t previous[KAVREN_SHA256_BYTES];
  // The first block is compared with the value that was there before it, so a repeat across two
  // calls is caught too.
  std::memcpy(previous, d->value, sizeof previous);
  size_t done = 0;
  while (done < length) {
    kavren_hmac m;
    kavren_hmac_init(&m, d->key, sizeof d->key);
    kavren_hmac_update(&m, d->value, sizeof d->value);
    kavren_hmac_final(&m, d->value);
    // Two equal blocks in a row: the generator is broken.
    if (ConstantTimeEqual(previous, d->value, sizeof previous)) {
      kavren_drbg_uninstantiate(d);
      NBRK_abort("prng: repeated output block");
    }
    std::memcpy(previous, d->value, sizeof previous);
    // The last block may be used in part: 40 bytes take 32 from the first and 8 from the second.
    const size_t take = length - done < KAVREN_SHA256_BYTES ? length - done : KAVREN_SHA256_BYTES;
    std::memcpy(out + done, d->value, take);
    done += take;
  }
  Wipe(previous, sizeof previous);
  // Runs even without additional input. It replaces the key and value, so the bytes just given out
  // cannot be worked out from the state left behind.
  Update(d, &extra, 1);
  // Counts calls rather than blocks or bytes.
  ++d->reseed_counter;
  return 0;
}

int kavren_drbg_reseed(kavren_drbg* d, const uint8_t* entropy, size_t entropy_length, const uint8_t* additional,
                       size_t additional_length) {
  if (entropy_length > KAVREN_DRBG_MAX_INPUT || additional_length > KAVREN_DRBG_MAX_INPUT ||
      entropy_length < KAVREN_SHA256_BYTES / 2)
    return KAVREN_DRBG_BAD_ARGUMENT;
  const Chunk chunks[2] = {{entropy, entropy_length}, {additional, additional_length}};
  // Mixes into the current key and value instead of starting them afresh, so what the old state
  // held still counts.
  Update(d, chunks, 2);
  d->reseed_counter = 1;
  return 0;
}

void kavren_drbg_uninstantiate(kavren_drbg* d) { Wipe(d, sizeof *d); }

const kavren_digest KAVREN_SHA256_DIGEST = {
    32, 32, 64, 11, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}};

kavren_prng_device KAVREN_prng;

// Seeding: the device's own patched values when it has them, else the
// patch bay's. Neither the seed nor the nonce is ever written out: a
// refusal names the seed's place and length only.
uint32_t KAVREN_prng_control(kavren_prng_device* d, uint32_t operation) {
  switch (operation) {
    // Both operations run the whole setup. It clears the lock, so neither may be used while
    // another caller is drawing from the device.
    case 1:
    case 3: {
      uint8_t entropy[32] = {}, nonce[8] = {}, personalization[8] = {};
      d->lock = 0;
      uint64_t chip = d->chip_id;
      // A nonzero chip id selects the device's own values, and then its seed must hold at least 32
      // bytes. Only the first 32 are used.
      if (chip != 0) {
        if (d->seed == nullptr || d->seed_length < 32)
          NBRK_abort("PRNG !setup seed=%p, seed_len=%zu < %zu", static_cast<const void*>(d->seed), d->seed_length,
                     static_cast<size_t>(32));
        std::memcpy(entropy, d->seed, 32);
        std::memcpy(nonce, &d->nonce, 8);
        std::memcpy(personalization, &chip, 8);
      } else {
        nbrk_patch_entry(NBRK_PATCH_TAG("PRNG"), entropy, sizeof entropy);
        nbrk_patch_entry(NBRK_PATCH_TAG("NONC"), nonce, sizeof nonce);
        nbrk_patch_entry(NBRK_PATCH_TAG("ECID"), personalization, sizeof personalization);
        // Read back so that the check below covers both sources: a patch bay that left the
        // identifier at zero stops the image.
        std::memcpy(&chip, personalization, 8);
      }
      if (chip == 0 || d->digest == nullptr)
        NBRK_abort("PRNG !patchbay ecid=%llx di=%p", static_cast<unsigned long long>(chip),
                   static_cast<const void*>(d->digest));
      d->reseed_required = false;
      // A repeated setup reuses the block it already has, and the instantiate below overwrites the
      // old key and value.
      if (d->state == nullptr) d->state = static_cast<kavren_drbg*>(NBRK_calloc(1, 256));
      if (d->state == nullptr) NBRK_abort("CXXnew:%zu", static_cast<size_t>(256));
      d->state->reseed_required = false;
      // A generator that does not start would hand out bytes of no value:
      // its failure stops the image.
      if (kavren_drbg_instantiate(d->state, entropy, 32, nonce, 8, personalization, 8) != 0)
        NBRK_abort("prng instantiate");
      Wipe(entropy, sizeof entropy);
      Wipe(nonce, sizeof nonce);
      return NBRK_ST_OK;
    }
    case 2:
    case 4:
    case 5:
      return NBRK_ST_OK;
    case 13:
      return NBRK_lock_lock(&d->lock);
    case 14:
      NBRK_lock_unlock(&d->lock);
      return NBRK_ST_OK;
    default:
      return NBRK_ST_UNKNOWN_OPERATION;
  }
}

uint32_t KAVREN_prng_random(kavren_prng_device* d, uint32_t flags, void* out, uint32_t* length) {
  // Bit 0 must be set for a request to be served. Bit 1 alone is answered as not supported,
  // neither as a bad argument.
  if ((flags & 1) == 0) return (flags & 2) != 0 ? NBRK_ST_NOT_SUPPORTED : NBRK_ST_BAD_ARGUMENT;
  if (d->state == nullptr || out == nullptr || length == nullptr) return NBRK_ST_BAD_ARGUMENT;
  // The outcome is remembered so that only a lock taken here is released.
  const bool took = NBRK_lock_lock(&d->lock) == NBRK_ST_OK;
  // The length is read and not written back: a successful call has filled all of it. One above the
  // generator's limit ends in the abort.
  if (kavren_drbg_generate(d->state, *length, static_cast<uint8_t*>(out), nullptr, 0) != 0) NBRK_abort("prng reseed");
  if (took) NBRK_lock_unlock(&d->lock);
  return NBRK_ST_OK;
}

// Takes each length before its pointer, the reverse of the generator's own order. Too little
// entropy comes back as a bus error, not as an abort.
uint32_t KAVREN_prng_reseed(kavren_prng_device* d, size_t entropy_length, const uint8_t* entropy,
                            size_t additional_length, const uint8_t* additional) {
  if (d->state == nullptr) return NBRK_ST_BUS_ERROR;
  const bool took = NBRK_lock_lock(&d->lock) == NBRK_ST_OK;
  const int st = kavren_drbg_reseed(d->state, entropy, entropy_length, additional, additional_length);
  if (took) NBRK_lock_unlock(&d->lock);
  return st == 0 ? NBRK_ST_OK : NBRK_ST_BUS_ERROR;
}

namespace {

// Valid only for a device that really is a kavren_prng_device; the compiler checks nothing here.
kavren_prng_device* AsPrng(nbrk_device* d) { return reinterpret_cast<kavren_prng_device*>(d); }

nbrk_status_t PrngControlMethod(nbrk_device* d, uint32_t operation, uint64_t argument, uint64_t* out) {
  if (operation != NBRK_DEV_CTRL_READ_METHOD) return KAVREN_prng_control(AsPrng(d), operation);
  // The slot comes from the caller: only the table's own are answered.
  if (out == nullptr || argument >= KAVREN_PRNG_METHOD_COUNT) return NBRK_ST_BAD_ARGUMENT;
  return _nbrk_dev_read_method(d, argument, out);
}

uint32_t PrngRandomMethod(nbrk_device* d, uint32_t flags, void* out, uint32_t* length) {
  return KAVREN_prng_random(AsPrng(d), flags, out, length);
}

uint32_t PrngReseedMethod(nbrk_device* d, size_t entropy_length, const uint8_t* entropy, size_t additional_length,
                          const uint8_t* additional) {
  return KAVREN_prng_reseed(AsPrng(d), entropy_length, entropy, additional_length, additional);
}

}  // namespace

// A method's position is its slot number: control 0, random 1, none at 2, reseed 3. The casts hide
// the signatures, so each slot must be called with the arguments its own function takes.
const nbrk_dev_method KAVREN_PRNG_METHODS[KAVREN_PRNG_METHOD_COUNT] = {
    reinterpret_cast<nbrk_dev_method>(&PrngControlMethod), reinterpret_cast<nbrk_dev_method>(&PrngRandomMethod),
    &_nbrk_dev_bad_method, reinterpret_cast<nbrk_dev_method>(&PrngReseedMethod)};

namespace {

uint8_t g_pool[128];
// Starts at the pool's size, meaning empty, so the first draw fills the pool before it gives
// anything out.
uint32_t g_used = sizeof g_pool;
nbrk_lock g_pool_lock;
uint32_t g_lcg;

}  // namespace

void KAVREN_random_reset() {
  Wipe(g_pool, sizeof g_pool);
  g_used = sizeof g_pool;
  g_pool_lock = 0;
}

uint32_t KAVREN_random_bytes(uint32_t n) {
  if (n == 0 || n > 4) KAVREN_assert_fail("KAVREN_random", 40, n);
  const bool took = NBRK_lock_lock(&g_pool_lock) == NBRK_ST_OK;
  // A draw is not split over two fills. At 126 used, a request for 4 drops the last 2 bytes and
  // starts a new pool.
  if (sizeof g_pool - g_used < n) {
    uint32_t length = sizeof g_pool;
    if (KAVREN_prng_random(&KAVREN_prng, 1, g_pool, &length) != NBRK_ST_OK || length < sizeof g_pool)
      KAVREN_assert_fail("KAVREN_random", 48, length);
    g_used = 0;
  }
  uint32_t v = 0;
  // The first pool byte lands lowest: 0x11 then 0x22 give 0x2211. Moving g_used on afterwards
  // keeps a byte from being given out twice.
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t{g_pool[g_used + i]} << (8 * i);
  g_used += n;
  if (took) NBRK_lock_unlock(&g_pool_lock);
  return v;
}

// Draws again instead of folding uneven values in, so each result is equally likely. For limit 10
// one byte is drawn, the ceiling is 250, 137 gives 7, and 250 to 255 are thrown away. Limit 0
// means the full 32 bits.
uint32_t KAVREN_random_below(uint32_t limit) {
  if (limit == 0) return KAVREN_random_bytes(4);
  const uint32_t width = limit < 256 ? 1 : limit <= 65535 ? 2 : limit < (1u << 24) ? 3 : 4;
  // Needs 64 bits, since a 4-byte draw has a range of 2^32.
  const uint64_t range = uint64_t{1} << (8 * width);
  const uint64_t ceiling = uint64_t{limit} * (range / limit);
  for (;;) {
    const uint32_t v = KAVREN_random_bytes(width);
    if (v < ceiling) return v % limit;
  }
}

void KAVREN_lcg_seed(uint32_t seed) { g_lcg = seed; }
// Wraps modulo 2^32 and depends only on the seed: seed 0 gives 12345 first. The sequence is
// repeatable and therefore predictable.
uint32_t KAVREN_lcg_next() {
  g_lcg = g_lcg * 1103515245u + 12345u;
  return g_lcg;
}

void KAVREN_delay_us(uint64_t microseconds) {
  // Held across the pause and dropped after it, so the two calls must stay paired.
  NBRK_power_keep_awake(true);
  NBRK_scheduler_pause(microseconds);
  NBRK_power_keep_awake(false);
}

void KAVREN_delay_ms(uint64_t milliseconds) { KAVREN_delay_us(milliseconds * 1000); }
