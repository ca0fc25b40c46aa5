/*
 * Tests the binary archive in both directions. Sample objects go through archive() and unarchive()
 * and must come back equal, and bytes built by hand with RawArchive must be refused with an exact
 * message and an offset inside the input. The remaining tests cover the typed accessors and the
 * limits, which writer and reader each enforce. Most calls to unarchive() share one class list, so
 * a refusal for a class depends on where the object sits.
 */
#include "kelvo/foundation/Archive.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvo/foundation/Testing.h"

namespace kelvo {
namespace {

// The first name is the class allowed at the root, the list holds those allowed below it. The
// malformed cases rely on both directions: a Credential root and a nested SharingRequest are
// refused.
const ArchiveClasses kClasses{"SharingRequest", {"Credential"}};

// Hand-made archive bytes.
struct RawArchive {
  // Holds what follows the 8-byte header. The builder methods check nothing, so a test can write
  // counts, tags or text that break the format.
  Bytes body;
  RawArchive& u8(uint8_t v) {
    body.push_back(v);
    return *this;
  }
  // Writes the n low bytes of v, lowest first: le(257, 2) appends 01 01 and le(2, 4) appends 02 00
  // 00 00.
  RawArchive& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // A 4-byte length and then the raw bytes, without a terminator and without a UTF-8 check.
  RawArchive& str(std::string_view s) {
    le(s.size(), 4);
    body.insert(body.end(), s.begin(), s.end());
    return *this;
  }
  // Writes only the opening of an object: tag, class name and field count. The caller must append
  // n pairs of key and tagged value, or leave them out to make a bad archive.
  RawArchive& object(std::string_view cls, uint16_t n) { return u8(0x10).str(cls).le(n, 2); }
  // Puts the magic and the actual body length in front, so the header is right and a test reaches
  // the error planted inside the body.
  Bytes bytes() const {
    Bytes out{'K', 'V', 'A', '1'};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// Covers each kind and number width once or more, with strings in the fields and in the nested
// dictionary. The credential appears both as a single child and in a list, next to an object
// without fields.
ArchiveObject sampleRequest() {
  ArchiveObject request("SharingRequest");
  request.encode("passIdentifier", Value::str("pass-1"));
  request.encode("recipientName", Value::str("R\xC3\xA9mi"));
  request.encode("values", Value::array({Value::null(), Value::boolean(true), Value::i8(-1), Value::i16(-2),
                                         Value::i32(-3), Value::i64(-4), Value::u8(5), Value::u16(6), Value::u32(7),
                                         Value::u64(UINT64_MAX), Value::f32(0.5f), Value::f64(0.1),
                                         Value::data(Bytes{0, 1, 2}), Value::date(1798243200.25),
                                         Value::uuid({1, 2, 3}), Value::dict({{"k", Value::str("v")}})}));
  ArchiveObject credential("Credential");
  credential.encode("identifier", Value::str("cred-9"));
  credential.encode("kind", Value::i64(2));
  request.encodeObject("credential", credential);
  request.encodeObjects("history", {credential, ArchiveObject("Credential")});
  return request;
}

TEST(FoundationArchive, RoundTripKeepsEveryKindAndWidth) {
  ArchiveObject request = sampleRequest();
  auto bytes = archive(request);
  ASSERT_TRUE(bytes);
  ArchiveError error;
  auto back = unarchive(*bytes, kClasses, &error);
  ASSERT_TRUE(back) << error.message << " at " << error.offset;
  EXPECT_TRUE(*back == request);
  EXPECT_VALUE_EQ(request.value("values"), back->value("values"));
  EXPECT_EQ(back->string("passIdentifier"), "pass-1");
  ASSERT_NE(back->object("credential", "Credential"), nullptr);
  EXPECT_EQ(back->object("credential")->int64("kind"), 2);
  // Naming a class makes the lookup fail when the child has another one; without a name, any class
  // is accepted.
  EXPECT_EQ(back->object("credential", "Other"), nullptr);
  ASSERT_NE(back->objects("history"), nullptr);
  EXPECT_EQ(back->objects("history")->size(), 2u);
  EXPECT_EQ(archive(*back), bytes);  // the encoding is canonical
}

// Accessors do not convert: int64() refuses an I32 even though its value would fit, and real()
// refuses integers.
TEST(FoundationArchive, TypedAccessorsAreTypeExact) {
  ArchiveObject o("SharingRequest");
  o.encode("i32", Value::i32(1));
  o.encode("s", Value::str("x"));
  o.encode("d", Value::f64(2));
  o.encode("gone", Value::i64(1));
  // Encoding an empty Value takes the earlier field out again, so "gone" is missing from the keys
  // below.
  o.encode("gone", Value());
  o.encodeObject("child", ArchiveObject("Credential"));
  EXPECT_EQ(o.int64("i32"), std::nullopt);
  EXPECT_EQ(o.int64("s"), std::nullopt);
  EXPECT_EQ(o.string("s"), "x");
  EXPECT_EQ(o.real("d"), 2.0);
  EXPECT_EQ(o.real("i32"), std::nullopt);
  EXPECT_EQ(o.boolean("s"), std::nullopt);
  EXPECT_FALSE(o.contains("gone"));
  // Child objects and plain values are read through separate accessors, so value() does not show
  // the child.
  EXPECT_TRUE(o.value("child").isAbsent());
  EXPECT_EQ(o.objects("child"), nullptr);
  EXPECT_EQ(o.object("s"), nullptr);
  // Keys come back sorted, not in the order they were encoded; "child" was added last.
  EXPECT_EQ(o.keys(), (std::vector<std::string>{"child", "d", "i32", "s"}));
}

// Cuts the archive at each length from 0 to one byte short, so the cut falls once inside every
// header field, length, key and payload.
TEST(FoundationArchive, EveryTruncationIsRefused) {
  auto bytes = *archive(sampleRequest());
  for (size_t n = 0; n < bytes.size(); ++n) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    ArchiveError error;
    EXPECT_FALSE(unarchive(cut, kClasses, &error)) << n;
    EXPECT_FALSE(error.message.empty());
    EXPECT_LE(error.offset, n);
  }
}

TEST(FoundationArchive, LyingInnerLengthsAreRefused) {
  // Claims about the body that the header's length does cover.
  auto lengthClaim = [](int tag, uint64_t claimed) {
    RawArchive a;
    // A single byte follows the claimed length. The claim of 4294967295 would be ruinous if it
    // were allocated before being checked, and the claim of 2 is too long by just one byte.
    a.object("SharingRequest", 1).str("k").u8(static_cast<uint8_t>(tag)).le(claimed, 4).u8('x');
    return a.bytes();
  };
  ArchiveError error;
  EXPECT_FALSE(unarchive(lengthClaim(0x04, 0xFFFFFFFF), kClasses, &error));
  EXPECT_EQ(error.message, "string length 4294967295 beyond the input");
  EXPECT_FALSE(unarchive(lengthClaim(0x05, 2), kClasses, &error));
  EXPECT_EQ(error.message, "data length 2 beyond the input");
}

struct MalformedCase {
  const char* name;
  Bytes bytes;
  const char* message;
};

TEST(FoundationArchive, MalformedArchivesAreErrors) {
  // Joins a chosen header to a body, for the cases where the magic or the outer length itself must
  // be wrong.
  auto withHeader = [](Bytes header, const RawArchive& a) {
    Bytes out = std::move(header);
    out.insert(out.end(), a.body.begin(), a.body.end());
    return out;
  };
  RawArchive empty;
  empty.object("SharingRequest", 0);
  Bytes trailing = empty.bytes();
  // The extra byte lies beyond the length in the header, which still describes the body alone.
  trailing.push_back(0);
  RawArchive deep;
  deep.object("SharingRequest", 1).str("a");
  // Eight arrays of one item inside the root object go past the nesting limit of 8. The null at
  // the end completes the archive, so depth is its only error.
  for (int i = 0; i < 8; ++i) deep.u8(0x07).le(1, 2);
  deep.u8(0x00);
  RawArchive manyFields;
  // Declares 257 fields but supplies none; the expected message shows that the count is refused
  // before the first field is read.
  manyFields.object("SharingRequest", 257);
  Bytes big = RawArchive{}.object("SharingRequest", 0).bytes();
  // One byte over 64 KiB. The padding would also count as trailing bytes, so the expected message
  // fixes that the size check comes first.
  big.resize(64 * 1024 + 1);

  // Each case pairs bytes with the exact message. Among the less plain inputs, C0 80 is an
  // overlong form of NUL and ED A0 80 encodes a surrogate, both invalid UTF-8; tag 0x42 is printed
  // in decimal as 66.
  const MalformedCase cases[] = {
      {"wrong magic", withHeader({'K', 'V', 'A', '2', static_cast<uint8_t>(empty.body.size()), 0, 0, 0}, empty), "not a KVA1 archive"},
      {"length too long", withHeader({'K', 'V', 'A', '1', static_cast<uint8_t>(empty.body.size() + 1), 0, 0, 0}, empty),
       "length beyond the input"},
      {"trailing bytes", trailing, "trailing bytes after the archive"},
      {"root not an object", RawArchive{}.u8(0x04).str("x").bytes(), "root is not an object"},
      {"wrong root class", RawArchive{}.object("Credential", 0).bytes(), "class \"Credential\" not allowed here"},
      {"nested class not allowed",
       RawArchive{}.object("SharingRequest", 1).str("c").object("Intruder", 0).bytes(),
       "class \"Intruder\" not allowed here"},
      {"root class nested", RawArchive{}.object("SharingRequest", 1).str("c").object("SharingRequest", 0).bytes(),
       "class \"SharingRequest\" not allowed here"},
      {"unknown tag", RawArchive{}.object("SharingRequest", 1).str("k").u8(0x42).bytes(), "unknown tag 66"},
      {"bad boolean", RawArchive{}.object("SharingRequest", 1).str("k").u8(0x01).u8(2).bytes(),
       "boolean byte is not 0 or 1"},
      {"bad UTF-8 value", RawArchive{}.object("SharingRequest", 1).str("k").u8(0x04).str("\xC0\x80").bytes(),
       "string is not UTF-8"},
      {"bad UTF-8 key", RawArchive{}.object("SharingRequest", 1).str("\xED\xA0\x80").u8(0x00).bytes(),
       "string is not UTF-8"},
      {"duplicate field",
       RawArchive{}.object("SharingRequest", 2).str("k").u8(0x00).str("k").u8(0x00).bytes(), "duplicate key \"k\""},
      {"duplicate dictionary key",
       RawArchive{}.object("SharingRequest", 1).str("d").u8(0x08).le(2, 2).str("a").u8(0).str("a").u8(0).bytes(),
       "duplicate key"},
      {"nesting too deep", deep.bytes(), "nesting deeper than 8"},
      {"too many fields", manyFields.bytes(), "count 257 over the limit"},
      {"object list with a value",
       RawArchive{}.object("SharingRequest", 1).str("l").u8(0x11).le(1, 2).u8(0x00).bytes(),
       "object expected in an object list"},
      {"over 64 KiB", big, "archive of 65537 bytes over the limit"},
      {"empty", Bytes{}, "not a KVA1 archive"},
  };
  for (const auto& c : cases) {
    ArchiveError error;
    EXPECT_FALSE(unarchive(c.bytes, kClasses, &error)) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
    EXPECT_LE(error.offset, c.bytes.size()) << c.name;
  }
}

// The writer refuses what a reader with the same limits would refuse: too many fields, bad UTF-8
// and too deep nesting.
TEST(FoundationArchive, LimitsAreTheCallersAndTheWriterKeepsThem) {
  ArchiveObject wide("SharingRequest");
  for (int i = 0; i < 300; ++i) wide.encode(std::to_string(i), Value::null());
  EXPECT_FALSE(archive(wide));
  ArchiveLimits roomy;
  roomy.maxCount = 1000;
  auto bytes = archive(wide, roomy);
  ASSERT_TRUE(bytes);
  // Raised limits are not recorded in the archive, so the reader has to be given them as well.
  EXPECT_FALSE(unarchive(*bytes, kClasses));
  EXPECT_TRUE(unarchive(*bytes, kClasses, nullptr, roomy));

  ArchiveObject badText("SharingRequest");
  // The byte FF never occurs in valid UTF-8.
  badText.encode("k", Value::str("\xFF"));
  EXPECT_FALSE(archive(badText));

  Value nested = Value::null();
  for (int i = 0; i < 8; ++i) nested = Value::array({nested});
  ArchiveObject deep("SharingRequest");
  deep.encode("k", nested);
  EXPECT_FALSE(archive(deep));
}

}  // namespace
}  // namespace kelvo
