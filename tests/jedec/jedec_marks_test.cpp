// The marks the reader passes over: the fuse checksum field, the ETX and
// the transmission checksum, as the fusetostrm warnings find them; and the
// doubts about a JEDEC file that fusetostrm and trk_map warn of.
#include <gtest/gtest.h>

#include <string>

#include "jedec_files.h"
#include "stream_image.h"
#include "tool_texts.h"
#include "trk_conv.h"
#include "trk_jedec_doubts.h"

namespace {

TRK_JEDEC_MARKS marks_of(const std::string& text) {
  return TRK_JEDEC_FIND_MARKS(text.data(), text.size());
}

std::uint16_t byte_sum(const std::string& text) {
  unsigned sum = 0;
  // Plain char may be signed, so without the cast a byte such as 0xE9 would lower the sum instead
  // of adding 233.
  for (char c : text)
    sum += static_cast<unsigned char>(c);
  // The sum is kept modulo 65536: a total of 65537 comes back as 1.
  return static_cast<std::uint16_t>(sum);
}

TEST(JedecMarksTest, TheWritersFileCarriesItsChecksumAndEndMark) {
  const std::vector<std::uint8_t> image = random_image(7);
  Device device(TRK_NEW(8, 1, 0, 0, 0, 1));
  std::copy(image.begin(), image.end(), device->stream);
  const WrittenJedec written = write_jedec(device.get());
  const TRK_JEDEC_MARKS marks = marks_of(written.text);
  EXPECT_TRUE(marks.has_fuse_checksum);
  EXPECT_EQ(marks.fuse_checksum, CHECKSUM);
  EXPECT_EQ(marks.fuse_count, 5892);
  EXPECT_TRUE(marks.has_etx);
  EXPECT_TRUE(marks.has_transmission_checksum);
  // The writer puts 0000 behind the ETX instead of the sum, so text_sum is compared on its own
  // below. The doubts test expects no finding for that 0000, but one for 0001.
  EXPECT_EQ(marks.transmission_checksum, 0);
  // From the STX to the ETX, both counted: all but the "0000\n" behind it.
  EXPECT_EQ(marks.text_sum, byte_sum(written.text.substr(0, written.text.size() - 5)));

  // The checksum of the fuses read back is the one the writer wrote.
  const ReadJedec read = read_jedec(written.text);
  // TRK_FUSE_CHECKSUM is given a count and no descriptor, so it works on the fuses this read left
  // behind; after a failed read the two checks below would mean nothing.
  ASSERT_EQ(read.result, 8);
  EXPECT_EQ(TRK_FUSE_CHECKSUM(5892), marks.fuse_checksum);
  // 5828 is 5892 less the 64 fuses of the eight UES bytes. The two sums differ only because the
  // image has UES bits set.
  EXPECT_NE(TRK_FUSE_CHECKSUM(5828), marks.fuse_checksum) << "the UES fuses count too";
}

// Each row puts a mark in a place or form that does or doesn't count. In the row with blanks, the
// small c of c1234 opens no checksum field, so the later Cabcd is the first one and gives 0xABCD.
// In the row with the design text, C2222 stands between the STX and the first asterisk and is no
// field either.
TEST(JedecMarksTest, OnlyMarksAfterTheStxCount) {
  struct Case {
    const char* what;
    // Texts are split after \x03 because a hex escape takes in every hex digit that follows:
    // "\x031111" would be one escape, not an ETX and four digits.
    std::string text;
    bool fuse_checksum;
    std::uint16_t checksum;
    bool etx;
    bool transmission;
    std::uint16_t transmission_checksum;
  } const cases[] = {
      {"no STX at all",
       "*C1234*\x03"
       "1111\n",
       false, 0, false, false, 0},
      {"before the STX and in the design text", "C1111*\x02 C2222 *QF5892*\x03", false, 0, true,
       false, 0},
      {"lower or upper hex, blanks around",
       "\x02*QF5892 * c1234*  Cabcd \n*\x03"
       "BEEF\n",
       true, 0xABCD, true, true, 0xBEEF},
      {"the first C field counts", "\x02*C0001*C0002*\x03", true, 1, true, false, 0},
      {"not four hex digits",
       "\x02*C12G4*C123*C12345*\x03"
       "12\n",
       false, 0, true, false, 0},
      {"cut off before the ETX", "\x02*QF5892*L0 0101*C0005*", true, 5, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TRK_JEDEC_MARKS marks = marks_of(c.text);
    EXPECT_EQ(marks.has_fuse_checksum, c.fuse_checksum);
    // A checksum value is compared only where the row expects one; the 0 in the other rows is a
    // filler.
    if (c.fuse_checksum) {
      EXPECT_EQ(marks.fuse_checksum, c.checksum);
    }
    EXPECT_EQ(marks.has_etx, c.etx);
    EXPECT_EQ(marks.has_transmission_checksum, c.transmission);
    if (c.transmission) {
      EXPECT_EQ(marks.transmission_checksum, c.transmission_checksum);
    }
  }
}

// The doubts of the text as the reader reads it again; `as_read` names
// what a tool read already, which changes nothing.
std::vector<std::string> doubt_texts(const std::string& text, const TRK_STRUCT* /*as_read*/) {
  std::vector<std::string> texts;
  for (const TRK_JEDEC_DOUBT& doubt : TRK_JEDEC_DOUBTS(text))
    texts.push_back(doubt.text);
  return texts;
}

// One written file is the base for most rows, each changing just the mark it is about. A file cut
// just before its ETX keeps a C field that still agrees, so the missing ETX is its only finding.
TEST(JedecDoubtsTest, EachDoubtfulMarkIsOneFindingAndAGoodFileHasNone) {
  Device device(TRK_NEW(8, 1, 0, 0, 0, 1));
  const std::vector<std::uint8_t> image = random_image(11);
  std::copy(image.begin(), image.end(), device->stream);
  const std::string jed = write_jedec(device.get()).text;
  // The 3 steps over the newline, the asterisk and the C, leaving the four hex digits.
  const std::string checksum = jed.substr(jed.find("\n*C") + 3, 4);
  // This has to differ from the real checksum, or the row with the wrong C field would change
  // nothing.
  const std::string other_checksum = checksum == "0000" ? "0001" : "0000";
  const std::string no_etx =
      "no ETX: the file ends without its end mark and may have been cut off; fuses after the "
      "cut are read as 0";
  // Only the first row's fuses, as a tool might write them with a default.
  const std::string few_fuses = "\x02*QF5892*%s*L00000 1011*\x03";
  // Puts a field in place of the two characters %s in a copy of few_fuses: F1 gives
  // "*QF5892*F1*L00000 1011*". G0 fills the place without naming a default for unlisted fuses.
  const auto with_f = [&](const std::string& f) {
    std::string text = few_fuses;
    return text.replace(text.find("%s"), 2, f);
  };
  // The L field lists four fuses, 1011, and 5892 - 4 = 5888.
  const std::string unlisted = "no L field gives 5888 of the 5892 fuses its QF field counts";
  struct Case {
    const char* what;
    std::string text;
    // Order matters, since whole vectors are compared: with both checksums wrong, the fuse
    // checksum comes first.
    std::vector<TRK_JEDEC_DOUBT_KIND> kinds;
    std::vector<std::string> texts;  // checked when not empty
  };
  // In the QF5828 row the C field still covers all 5892 fuses while the count stops before the
  // UES, hence a checksum finding as well as one for the fuses beyond the count.
  const Case cases[] = {
      {"the writer's file", jed, {}, {}},
      {"cut off: no ETX, no checksum left",
       jed.substr(0, 3000),
       {TRK_JEDEC_DOUBT_KIND::NO_ETX},
       {no_etx}},
      {"cut off just before the ETX",
       jed.substr(0, jed.find('\x03')),
       {TRK_JEDEC_DOUBT_KIND::NO_ETX},
       {no_etx}},
      {"a C field that disagrees",
       replaced(jed, "*C" + checksum, "*C" + other_checksum),
       {TRK_JEDEC_DOUBT_KIND::FUSE_CHECKSUM},
       {"the fuse checksum " + other_checksum +
        " (its C field) disagrees with the fuses read, whose checksum is " + checksum}},
      {"a transmission checksum that disagrees",
       replaced(jed,
                "\x03"
                "0000",
                "\x03"
                "0001"),
       {TRK_JEDEC_DOUBT_KIND::TRANSMISSION_CHECKSUM},
       {}},
      {"both checksums wrong",
       replaced(replaced(jed,
                         "\x03"
                         "0000",
                         "\x03"
                         "0001"),
                "*C" + checksum, "*C" + other_checksum),
       {TRK_JEDEC_DOUBT_KIND::FUSE_CHECKSUM, TRK_JEDEC_DOUBT_KIND::TRANSMISSION_CHECKSUM},
       {}},
      {"F0: unlisted fuses are 0, as read", with_f("F0"), {}, {}},
      {"F1: unlisted fuses should be 1",
       with_f("F1"),
       {TRK_JEDEC_DOUBT_KIND::UNLISTED_FUSES},
       {unlisted + "; its F field says they are 1, but they are read as 0"}},
      {"no F field",
       with_f("G0"),
       {TRK_JEDEC_DOUBT_KIND::UNLISTED_FUSES},
       {unlisted + " and no F field says what they are; they are read as 0"}},
      {"QF5828 counts only its own fuses",
       replaced(replaced(jed, "QF5892", "QF5828"), "\n*N UES", "*"),
       {TRK_JEDEC_DOUBT_KIND::FUSE_CHECKSUM, TRK_JEDEC_DOUBT_KIND::FUSES_BEYOND_COUNT},
       {}},
      {"G1: the security fuse asked for",
       replaced(jed, "*G0", "*G1"),
       {TRK_JEDEC_DOUBT_KIND::SECURITY_FUSE},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadJedec read = read_jedec(c.text);
    // A doubt is no refusal: every file in the table still converts with result 8.
    ASSERT_EQ(read.result, 8);
    std::vector<TRK_JEDEC_DOUBT_KIND> kinds;
    for (const TRK_JEDEC_DOUBT& doubt : TRK_JEDEC_DOUBTS(c.text))
      kinds.push_back(doubt.kind);
    EXPECT_EQ(kinds, c.kinds);
    if (!c.texts.empty()) {
      EXPECT_EQ(doubt_texts(c.text, nullptr), c.texts);
    }
    // What was read already gives the same findings, and TRK_BUFFER stays.
    TRK_BUFFER = device->stream;
    EXPECT_EQ(doubt_texts(c.text, read.device.get()), doubt_texts(c.text, nullptr));
    // TRK_BUFFER was set to the writer's image, which outlives the loop, so a call that read the
    // text again and left its own buffer there would show here.
    EXPECT_EQ(TRK_BUFFER, device->stream);
  }
}

TEST(JedecDoubtsTest, AUesTextLongerThanEightCharactersIsCut) {
  EXPECT_EQ(TRK_UES_TEXT_CUT(nullptr), "");
  // Exactly eight characters still fit, so this is the longest text that gives no message.
  EXPECT_EQ(TRK_UES_TEXT_CUT("TARNIK01"), "");
  EXPECT_EQ(TRK_UES_TEXT_CUT("0123456789"),
            "the UES text '0123456789' is longer than eight characters; only '01234567' is kept");
}

}  // namespace
