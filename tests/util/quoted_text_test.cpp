// Outside text in messages: what a terminal would act on is escaped,
// printable UTF-8 is shown as it is.
#include "quoted_text.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapedTextTest, PrintableUtf8StaysAndEverythingATerminalActsOnIsEscaped) {
  struct Case {
    const char* what;
    std::string text;
    // Counted in bytes, with npos for no cut. In "ab\xc3\xa9z" the accented character takes the
    // third and fourth bytes, so a limit of 3 drops it whole rather than splitting it, and 4 keeps
    // it. The three dots come on top of the limit.
    std::size_t longest;
    // A doubled backslash here is one literal backslash: the single input byte 0x1b is expected
    // back as four printable characters.
    std::string shown;
  } const cases[] = {
      {"printable ASCII", "abc.jed", std::string::npos, "abc.jed"},
      {"a two-byte character", "caf\xc3\xa9", std::string::npos, "caf\xc3\xa9"},
      {"three and four bytes", "\xe2\x82\xac\xf0\x9f\x98\x80", std::string::npos,
       "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"C0 controls and DEL", "a\x1b[2J\x7f\n", std::string::npos, "a\\x1b[2J\\x7f\\x0a"},
      {"a C1 control (CSI)",
       "a\xc2\x9b"
       "2J",
       std::string::npos, "a\\xc2\\x9b2J"},
      {"a lone continuation byte", "a\x80", std::string::npos, "a\\x80"},
      {"a lead byte cut short", "a\xc3", std::string::npos, "a\\xc3"},
      {"an overlong form", "\xc0\xaf", std::string::npos, "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", std::string::npos, "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", std::string::npos, "\\xf4\\x90\\x80\\x80"},
      {"a backslash doubled", "a\\b", std::string::npos, "a\\\\b"},
      {"cut where a character begins", "ab\xc3\xa9z", 3, "ab..."},
      {"cut after a whole character", "ab\xc3\xa9z", 4, "ab\xc3\xa9..."},
  };
  for (const Case& c : cases) {
    // Names the row in a failure's output, since one EXPECT_EQ serves every case.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(escaped_text(c.text, c.longest), c.shown);
  }
}

}  // namespace
