/*
 * Pins the exact text of the percent-encoder and of the URLs assembled with it, so a change in
 * escaping or separators shows up here.
 */
#include "kelvo/urls/url.h"

#include <gtest/gtest.h>

namespace {

using kelvo::urls::percentEncodeUnreserved;
using kelvo::urls::URLComponents;

TEST(KelvoUrls, PercentEncodesOutsideTheUnreservedSet) {
  struct Case { const char* in; const char* out; };
  // The encoder does not recognise existing escapes, so "%41" gains a second level and becomes
  // "%2541". Non-ASCII text is escaped byte by byte.
  const Case cases[] = {
      {"inv-p_1.2~x", "inv-p_1.2~x"},
      {"AZaz09", "AZaz09"},
      {"", ""},
      {"a&b=c", "a%26b%3Dc"},
      {"x#frag", "x%23frag"},
      {"../../etc", "..%2F..%2Fetc"},
      {"sp ace+", "sp%20ace%2B"},
      {"%41", "%2541"},
      {"\xC3\xA9", "%C3%A9"},
      {"\n", "%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentEncodeUnreserved(c.in), c.out) << "in=" << c.in;
}

TEST(KelvoUrls, BuildsSchemeHostPathAndQuery) {
  URLComponents url{"Gorlap", "route", "/", {{"identifier", "P 1"}, {"remote", "W&x"}}};
  EXPECT_EQ(url.string(), "Gorlap://route/?identifier=P%201&remote=W%26x");
  // Without query items, not even the "?" may appear.
  URLComponents bare{"Gorlap", "route", "/", {}};
  EXPECT_EQ(bare.string(), "Gorlap://route/");
}

}  // namespace
