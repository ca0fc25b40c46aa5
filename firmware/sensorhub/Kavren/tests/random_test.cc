// SHA-256, HMAC and the HMAC_DRBG against known answers; the device's
// seeding and its refusals; the services' pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/random.h"
#include "nimbra/patchbay.h"

namespace {

// The high nibble of each byte comes first, so the text reads in memory order: the byte 0xba
// becomes "ba". Comparing strings rather than raw bytes makes a failed check print both values.
std::string HexOf(const uint8_t* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Both checks run init, update and final in that order and share one output buffer. The lengths
// passed leave out the string's terminator; hashing it too would give another digest.
TEST(Sha256, KnownAnswers) {
  uint8_t out[32];
  kavren_sha256 h;
  kavren_sha256_init(&h);
  kavren_sha256_update(&h, "abc", 3);
  kavren_sha256_final(&h, out);
  EXPECT_EQ(HexOf(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  kavren_hmac m;
  kavren_hmac_init(&m, reinterpret_cast<const uint8_t*>("key"), 3);
  const char* text = "The quick brown fox jumps over the lazy dog";
  kavren_hmac_update(&m, text, std::strlen(text));
  kavren_hmac_final(&m, out);
  EXPECT_EQ(HexOf(out, 32), "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

// The fixture gives each test a generator freshly instantiated from the same fixed inputs: entropy
// bytes 0 to 31, nonce bytes 100 to 107 and a chip number of 1. The hex answers in the tests hold
// only for these inputs, so a change in SetUp() invalidates them.
class Drbg : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 32; ++i) entropy_[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 8; ++i) nonce_[i] = static_cast<uint8_t>(100 + i);
    const uint64_t chip = 1;
    // The number goes in as its eight bytes in the machine's own order; on a little-endian machine
    // that is 01 followed by seven zeros.
    std::memcpy(personalization_, &chip, 8);
    // A fatal failure in SetUp() makes gtest skip the test body, so no test runs on a generator
    // that was not instantiated.
    ASSERT_EQ(kavren_drbg_instantiate(&d_, entropy_, 32, nonce_, 8, personalization_, 8), 0);
  }
  kavren_drbg d_{};
  uint8_t entropy_[32], nonce_[8], personalization_[8];
};

TEST_F(Drbg, GeneratesTheReferenceSequence) {
  uint8_t out[40];
  ASSERT_EQ(kavren_drbg_generate(&d_, 40, out, nullptr, 0), 0);  // not a multiple of 32: the last block cut
  EXPECT_EQ(HexOf(out, 40), "5d5ae85f45c36bb3a834a4dc736e273276a88dd7afbfb25a5010638010249f3b9015ae47b8142ed5");
  // This request continues from the state the first one left and mixes in five bytes of additional
  // input, so its answer depends on the order and the arguments of both calls.
  ASSERT_EQ(kavren_drbg_generate(&d_, 16, out, reinterpret_cast<const uint8_t*>("extra"), 5), 0);
  EXPECT_EQ(HexOf(out, 16), "1616773b40949515e80feb1ce888dc86");
  // The counter stands at 1 after instantiation and goes up by one for each request answered: 1 +
  // 2 = 3.
  EXPECT_EQ(d_.reseed_counter, 3u);
}

TEST_F(Drbg, ReseedsWithEntropy) {
  uint8_t more[32], out[32];
  for (int i = 0; i < 32; ++i) more[i] = static_cast<uint8_t>(50 + i);
  // The new entropy is mixed into the existing key and value, so the answer below depends on the
  // SetUp() inputs as well as on the bytes 50 to 81.
  ASSERT_EQ(kavren_drbg_reseed(&d_, more, 32, nullptr, 0), 0);
  ASSERT_EQ(kavren_drbg_generate(&d_, 32, out, nullptr, 0), 0);
  EXPECT_EQ(HexOf(out, 32), "34574ee30748c8c742f143e70c23bc24e9c5b7c0cc5742a4ee806b164f8236f0");
}

// With the switch on, the 2^48th request is the last before a reseed.
TEST_F(Drbg, AReseedIsRequiredAfter2To48Requests) {
  uint8_t out[16];
  d_.reseed_required = true;
  // Setting the counter directly stands in for 2^48 real requests. The request at exactly 2^48 is
  // answered and moves the counter past the limit, the next is refused, and the reseed sets the
  // counter back so that the last one is answered again.
  d_.reseed_counter = uint64_t{1} << 48;
  EXPECT_EQ(kavren_drbg_generate(&d_, sizeof out, out, nullptr, 0), 0);
  EXPECT_EQ(kavren_drbg_generate(&d_, sizeof out, out, nullptr, 0), KAVREN_DRBG_RESEED_REQUIRED);
  ASSERT_EQ(kavren_drbg_reseed(&d_, entropy_, 32, nullptr, 0), 0);
  EXPECT_EQ(kavren_drbg_generate(&d_, sizeof out, out, nullptr, 0), 0);
}

TEST_F(Drbg, SizesOutOfRangeAreRefusedAndChangeNothing) {
  const kavren_drbg before = d_;
  // The buffer really has the 65,537 bytes named in the calls, one more than the largest size
  // accepted, so only the size can be the cause of a refusal.
  std::vector<uint8_t> big(65537);
  EXPECT_EQ(kavren_drbg_generate(&d_, 65537, big.data(), nullptr, 0), KAVREN_DRBG_BAD_ARGUMENT);
  EXPECT_EQ(kavren_drbg_reseed(&d_, entropy_, 15, nullptr, 0), KAVREN_DRBG_BAD_ARGUMENT);
  EXPECT_EQ(kavren_drbg_reseed(&d_, big.data(), 65537, nullptr, 0), KAVREN_DRBG_BAD_ARGUMENT);
  // Comparing the whole state after all three refusals shows that sizes are checked before the
  // key, the value or the counter is touched.
  EXPECT_EQ(std::memcmp(&before, &d_, sizeof d_), 0);
  kavren_drbg other{};
  EXPECT_EQ(kavren_drbg_instantiate(&other, entropy_, 15, nonce_, 8, nullptr, 0), KAVREN_DRBG_BAD_ARGUMENT);
}

using PrngDevice = nimbra::testing::KernelTest;

TEST_F(PrngDevice, SeedsFromThePatchBayAndAnswersItsMethods) {
  std::vector<uint32_t> st;
  uint32_t first = 0, below_max = 0;
  Boot([&] {
    BecomeMainThread(20);
    // The device is a global that outlives a test, so each body starts by clearing it. The digest
    // has to be set before control 1, which seeds the generator and stops without one.
    KAVREN_prng = kavren_prng_device{};
    KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
    // Drops pool bytes left from earlier draws, so that the draws below come from the device as
    // seeded here.
    KAVREN_random_reset();
    st.push_back(KAVREN_prng_control(&KAVREN_prng, 1));
    uint8_t buf[8] = {};
    uint32_t n = sizeof buf;
    // The second argument selects the kind of request: 2 is not supported, 0 is a bad argument and
    // 1 is answered. The refused ones come first, while the buffer is still zero, so that the next
    // check can tell whether they wrote to it.
    st.push_back(KAVREN_prng_random(&KAVREN_prng, 2, buf, &n));
    st.push_back(KAVREN_prng_random(&KAVREN_prng, 0, buf, &n));
    st.push_back(buf[0] == 0 && buf[7] == 0 ? 0 : 1);  // untouched
    st.push_back(KAVREN_prng_random(&KAVREN_prng, 1, buf, &n));
    std::memcpy(&first, buf, 4);
    const uint8_t short_entropy[15] = {};
    // Fifteen bytes are too few for the generator; the device reports its refusal as a bus error,
    // not as a bad argument.
    st.push_back(KAVREN_prng_reseed(&KAVREN_prng, 15, short_entropy, 0, nullptr));
    st.push_back(KAVREN_prng_control(&KAVREN_prng, 99));
    // The largest of 500 draws is kept to check both ends: it must stay below 300, and it must
    // exceed 250, which evenly spread draws miss with a chance of about (251/300)^500, practically
    // zero.
    for (int i = 0; i < 500; ++i) {
      const uint32_t v = KAVREN_random_below(300);
      if (v > below_max) below_max = v;
    }
  });
  Run();
  // The statuses stand in the order they were pushed. The plain 0 in fourth place is the flag for
  // the untouched buffer, not a status.
  EXPECT_EQ(st, (std::vector<uint32_t>{NBRK_ST_OK, NBRK_ST_NOT_SUPPORTED, NBRK_ST_BAD_ARGUMENT, 0, NBRK_ST_OK,
                                       NBRK_ST_BUS_ERROR, NBRK_ST_UNKNOWN_OPERATION}));
  EXPECT_NE(first, 0u);
  EXPECT_LT(below_max, 300u);
  EXPECT_GT(below_max, 250u);
}

// Random words are of 1 to 4 bytes: four are answered, five stop.
TEST_F(PrngDevice, FiveRandomBytesStop) {
  std::string before;
  Boot([&] {
    BecomeMainThread(20);
    KAVREN_prng = kavren_prng_device{};
    KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
    KAVREN_random_reset();
    KAVREN_prng_control(&KAVREN_prng, 1);
    KAVREN_random_bytes(4);
    // Taken between the two calls, so that an empty text proves that the request for four bytes
    // did not stop and the later text belongs to the request for five.
    before = StopText();
    KAVREN_random_bytes(5);
  });
  Run();
  EXPECT_EQ(before, "");
  EXPECT_NE(StopText().find("KAVREN_random"), std::string::npos) << StopText();
}

TEST_F(PrngDevice, APatchedSeedShorterThan32BytesStops) {
  // Static, so that the lambda can use it without a capture.
  static const uint8_t seed[31] = {};
  Boot([] {
    BecomeMainThread(20);
    KAVREN_prng = kavren_prng_device{};
    KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
    // A nonzero chip identifier selects the patched values; with zero the device would seed from
    // the patch bay and never look at this short seed.
    KAVREN_prng.chip_id = 7;
    KAVREN_prng.seed = seed;
    KAVREN_prng.seed_length = sizeof seed;
    KAVREN_prng_control(&KAVREN_prng, 1);
  });
  Run();
  EXPECT_NE(StopText().find("PRNG !setup seed="), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("seed_len=31 < 32"), std::string::npos) << StopText();
}

// The device answers through its method table: control (8 names the
// method of a slot, only the table's four), random bytes and reseed.
TEST_F(PrngDevice, AnswersThroughItsMethodTable) {
  std::vector<uint32_t> st;
  uint64_t slots[4] = {};
  uint8_t buf[8] = {};
  Boot([&] {
    BecomeMainThread(20);
    KAVREN_prng = kavren_prng_device{};
    KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
    nbrk_device* d = &KAVREN_prng.dev;
    st.push_back(NBRK_dev_control(d, 1, 0, nullptr));
    // Each slot index goes in as the argument and the method's address comes back through the
    // pointer, to be compared with the table after the run.
    for (uint64_t i = 0; i < 4; ++i) st.push_back(NBRK_dev_control(d, NBRK_DEV_CTRL_READ_METHOD, i, &slots[i]));
    uint64_t past = 0;
    // Slot 4 is one past the last and has a valid place for the result, while the next call names
    // a valid slot without one, so each refusal has a single cause.
    st.push_back(NBRK_dev_control(d, NBRK_DEV_CTRL_READ_METHOD, 4, &past));
    st.push_back(NBRK_dev_control(d, NBRK_DEV_CTRL_READ_METHOD, 1, nullptr));
    st.push_back(NBRK_dev_control(d, 99, 0, nullptr));
    uint32_t n = sizeof buf;
    using Random = uint32_t (*)(nbrk_device*, uint32_t, void*, uint32_t*);
    // Slot 1 is the random method and slot 3 the reseed. The function type given to the call must
    // match the slot's real signature, because the table holds plain addresses.
    st.push_back(NBRK_dev_call<Random>(__FILE__, __LINE__, d, 1, 2u, static_cast<void*>(buf), &n));
    st.push_back(NBRK_dev_call<Random>(__FILE__, __LINE__, d, 1, 1u, static_cast<void*>(buf), &n));
    using Reseed = uint32_t (*)(nbrk_device*, size_t, const uint8_t*, size_t, const uint8_t*);
    const uint8_t entropy[32] = {1};
    st.push_back(NBRK_dev_call<Reseed>(__FILE__, __LINE__, d, 3, size_t{15}, entropy, size_t{0},
                                       static_cast<const uint8_t*>(nullptr)));
    st.push_back(NBRK_dev_call<Reseed>(__FILE__, __LINE__, d, 3, size_t{32}, entropy, size_t{0},
                                       static_cast<const uint8_t*>(nullptr)));
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK,
                                       NBRK_ST_BAD_ARGUMENT, NBRK_ST_BAD_ARGUMENT, NBRK_ST_UNKNOWN_OPERATION,
                                       NBRK_ST_NOT_SUPPORTED, NBRK_ST_OK, NBRK_ST_BUS_ERROR, NBRK_ST_OK}));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(slots[i], reinterpret_cast<uintptr_t>(KAVREN_PRNG_METHODS[i])) << i;
  // Slot 2 has no method of its own; it holds the kernel's stub for bad methods, so the slot is
  // still readable and not null.
  EXPECT_EQ(slots[2], reinterpret_cast<uintptr_t>(&_nbrk_dev_bad_method));
  EXPECT_NE(std::memcmp(buf, "\0\0\0\0\0\0\0\0", 8), 0);
}

// The value bytes of a patch-bay record, as the loader writes them.
uint8_t* PatchValue(const char (&tag)[5]) {
  uint8_t* bay = _nbrk_patchbay_base();
  // A record is a 4-byte tag, a 4-byte length and then the value. The walk goes on while a whole
  // 8-byte header still fits; a record with a 32-byte value moves it on by 40.
  for (size_t at = 0; at + 8 <= _nbrk_patchbay_size();) {
    uint32_t t, n;
    // Copied out rather than read through a cast pointer, since a record after a value of odd
    // length need not be aligned.
    std::memcpy(&t, bay + at, 4);
    std::memcpy(&n, bay + at + 4, 4);
    if (t == NBRK_PATCH_TAG(tag)) return bay + at + 8;
    at += 8 + n;
  }
  return nullptr;
}

// Seeding takes the first 32 bytes of a patched seed with the patched
// nonce and the chip identifier, or else the patch bay's "PRNG", "NONC"
// and "ECID" records: the device's generator is the one instantiated from
// those values.
TEST_F(PrngDevice, SeedsFromItsPatchedValuesOrThePatchBay) {
  // Longer than the 32 bytes that seeding uses, so the comparison fails if the device takes all
  // 40.
  static uint8_t seed[40];
  for (uint8_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(i + 1);
  kavren_drbg patched{}, bay{}, want_patched{}, want_bay{};
  Boot([&] {
    BecomeMainThread(20);
    KAVREN_prng = kavren_prng_device{};
    KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
    KAVREN_prng.chip_id = 0x1122334455667788;
    KAVREN_prng.nonce = 0x0102030405060708;
    KAVREN_prng.seed = seed;
    KAVREN_prng.seed_length = sizeof seed;
    KAVREN_prng_control(&KAVREN_prng, 1);
    // Copied before anything is drawn, since each request changes the key and the value and the
    // state would no longer equal a fresh instantiation.
    patched = *KAVREN_prng.state;
    const uint64_t chip = KAVREN_prng.chip_id, nonce = KAVREN_prng.nonce;
    kavren_drbg_instantiate(&want_patched, seed, 32, reinterpret_cast<const uint8_t*>(&nonce), 8,
                            reinterpret_cast<const uint8_t*>(&chip), 8);
    // The loader's seed and nonce in place of the build's zeros.
    uint8_t* bay_seed = PatchValue("PRNG");
    uint8_t* bay_nonce_value = PatchValue("NONC");
    // A fatal failure here returns only from this body; the checks after Run() are still executed.
    ASSERT_NE(bay_seed, nullptr);
    ASSERT_NE(bay_nonce_value, nullptr);
    for (uint8_t i = 0; i < 32; ++i) bay_seed[i] = static_cast<uint8_t>(0xA0 + i);
    for (uint8_t i = 0; i < 8; ++i) bay_nonce_value[i] = static_cast<uint8_t>(0x50 + i);
    // Clearing the identifier alone switches the source to the patch bay, although the patched
    // seed and nonce are still set. Control 3 then instantiates again, so nothing of the earlier
    // state remains.
    KAVREN_prng.chip_id = 0;
    KAVREN_prng_control(&KAVREN_prng, 3);
    bay = *KAVREN_prng.state;
    uint8_t entropy[32], bay_nonce[8], ecid[8];
    EXPECT_TRUE(nbrk_patch_entry(NBRK_PATCH_TAG("PRNG"), entropy, sizeof entropy));
    EXPECT_TRUE(nbrk_patch_entry(NBRK_PATCH_TAG("NONC"), bay_nonce, sizeof bay_nonce));
    EXPECT_TRUE(nbrk_patch_entry(NBRK_PATCH_TAG("ECID"), ecid, sizeof ecid));
    kavren_drbg_instantiate(&want_bay, entropy, 32, bay_nonce, 8, ecid, 8);
    // The last bytes, 0xBF and 0x57, show that the values were read back in full and that
    // PatchValue() wrote where nbrk_patch_entry() reads.
    EXPECT_EQ(entropy[31], 0xA0 + 31);
    EXPECT_EQ(bay_nonce[7], 0x50 + 7);
    // The patch bay outlives this test, so its zeros are put back for whatever seeds from it next.
    std::memset(bay_seed, 0, 32);
    std::memset(bay_nonce_value, 0, 8);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(HexOf(patched.key, 32), HexOf(want_patched.key, 32));
  EXPECT_EQ(HexOf(patched.value, 32), HexOf(want_patched.value, 32));
  EXPECT_EQ(HexOf(bay.key, 32), HexOf(want_bay.key, 32));
  EXPECT_EQ(HexOf(bay.value, 32), HexOf(want_bay.value, 32));
  EXPECT_NE(HexOf(patched.key, 32), HexOf(bay.key, 32));
}

// A device without its digest and a request the generator refuses (more
// than 65,536 bytes) each stop the image with their own text.
TEST_F(PrngDevice, NoDigestAndARefusedRequestStop) {
  struct Case {
    const char* what;
    void (*body)();
    const char* text;
    bool whole;  // the text is the whole stop text, not only its start
  };
  const Case cases[] = {
      {"no digest", [] { KAVREN_prng_control(&KAVREN_prng, 1); }, "PRNG !patchbay ecid=", false},
      {"65,537 bytes",
       [] {
         KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
         KAVREN_prng_control(&KAVREN_prng, 1);
         // Static, to keep 65,537 bytes off the thread's stack.
         static uint8_t out[65537];
         uint32_t n = sizeof out;
         KAVREN_prng_random(&KAVREN_prng, 1, out, &n);
       },
       "prng reseed", true},
  };
  for (const Case& c : cases) {
    // The lambda given to Restart() has no capture and reaches the current case only through this
    // static pointer, which must be set first.
    static void (*body)();
    body = c.body;
    // Every case ends in a stop, so each needs a fresh start and a cleared device; otherwise a
    // digest set by one case could carry over to another.
    Restart([] {
      BecomeMainThread(20);
      KAVREN_prng = kavren_prng_device{};
      body();
    });
    Run();
    if (c.whole) {
      EXPECT_EQ(StopText(), c.text) << c.what;
    } else {
      EXPECT_EQ(StopText().rfind(c.text, 0), 0u) << c.what << ": " << StopText();
    }
  }
}

// The pool takes 128 bytes of the device at a time and hands them out in
// order, little-endian; a draw below a limit takes the fewest bytes that
// hold it (1 below 256, 2 to 65,535, 3 below 2^24, else 4).
TEST_F(PrngDevice, ThePoolHandsOutTheDevicesBytesAndDrawsTheFewestBytes) {
  struct Case {
    uint32_t limit, width;
  };
  // The limits sit on both sides of each change of width. A limit of 0 takes a full four bytes.
  static const Case cases[] = {{255, 1}, {256, 2}, {65535, 2}, {65536, 3}, {(1u << 24) - 1, 3}, {1u << 24, 4}, {0, 4}};
  std::vector<uint32_t> words;
  std::vector<uint8_t> next, want_next;
  std::vector<uint8_t> pool(256);
  Boot([&] {
    BecomeMainThread(20);
    KAVREN_prng = kavren_prng_device{};
    KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
    KAVREN_random_reset();
    KAVREN_prng_control(&KAVREN_prng, 1);
    // A copy of the state predicts the device's output without using any of it up, so it has to be
    // taken after seeding and before the first draw.
    kavren_drbg copy = *KAVREN_prng.state;
    kavren_drbg_generate(&copy, 128, pool.data(), nullptr, 0);
    // Two requests of 128 and not one of 256, because the generator updates its state after each
    // request and the second half would otherwise differ from the pool's second refill.
    kavren_drbg_generate(&copy, 128, pool.data() + 128, nullptr, 0);
    // 32 words of 4 bytes use up the first refill exactly, so the draws below begin at offset 128.
    for (int i = 0; i < 32; ++i) words.push_back(KAVREN_random_bytes(4));
    // From the second refill: the byte after each draw is the one past the
    // draw's width.
    uint32_t at = 128;
    // For limit 255 the draw takes the byte at 128, the single byte read after it is the one at
    // 129, and the next case starts at 130. All seven cases use 26 bytes, so no third refill is
    // needed.
    for (const Case& c : cases) {
      KAVREN_random_below(c.limit);
      next.push_back(static_cast<uint8_t>(KAVREN_random_bytes(1)));
      want_next.push_back(pool[at + c.width]);
      at += c.width + 1;
    }
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t want = 0;
    // The first byte is the lowest: 01 02 03 04 gives 0x04030201.
    for (uint32_t b = 0; b < 4; ++b) want |= uint32_t{pool[4 * i + b]} << (8 * b);
    EXPECT_EQ(words[i], want) << i;
  }
  EXPECT_EQ(next, want_next);
}

// Each step is x * 1103515245 + 12345 modulo 2^32. From seed 1 the first result is 1103515245 +
// 12345 = 1103527590; the second is computed in unsigned 32-bit arithmetic, which wraps in the
// same way.
TEST(Lcg, FollowsItsRecurrence) {
  KAVREN_lcg_seed(1);
  EXPECT_EQ(KAVREN_lcg_next(), 1103527590u);
  EXPECT_EQ(KAVREN_lcg_next(), 1103527590u * 1103515245u + 12345u);
}

}  // namespace
