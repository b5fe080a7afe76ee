/*
 * Pins the relay's wire format in both directions and the small helpers around it. Encoding is
 * checked by comparing whole strings, so field order, left-out fields, escaping and number
 * formatting are all part of the contract. Decoding turns text into one struct that serves for
 * every kind of frame, with absent parts left empty, and refuses a text as a whole when a known
 * field has the wrong type. The remaining tests fix which relay error codes end a session and how
 * timestamps are read and written. Tables drive most tests, and each row puts its name or text
 * into the failure message.
 */
#include "teams/frames.h"

#include <gtest/gtest.h>

#include <string>

namespace velt::teams {
namespace {

// Dereferences the parse result without a check, so pass only literals that are known to parse.
// Times meant to be refused go straight to ParseRFC3339, as in the RFC3339 test.
TimePoint T(const char* s) { return *ParseRFC3339(s); }

struct Golden {
  const char* name;
  // Each row fills this from a different frame struct, so one loop can encode them all.
  ClientFrame frame;
  const char* text;
};

// Every frame the client sends, byte for byte.
TEST(Frames, EncodesEveryClientFrameExactly) {
  // The start has whole seconds and the end half a second, so the activate row shows both forms:
  // no fraction at all, and ".5Z" without padding zeros.
  EventWindow zav{"ZAV 2025-01", T("2025-01-04T20:00:00Z"), T("2025-01-04T21:00:00.5Z")};
  const Golden cases[] = {
      {"hello", HelloFrame{"VeltLogger v1.3.0-preview8", "W1AW", 1234, "Hiram"},
       R"({"t":"hello","app":"VeltLogger v1.3.0-preview8","call":"W1AW","nr":1234,"name":"Hiram"})"},
      {"create", CreateFrame{"Night <Owls> & Co", "W1AW/P"},
       R"({"t":"create","team":"Night <Owls> & Co","station":"W1AW/P"})"},
      {"join with token", JoinFrame{"K7QX2M", "tok-1"}, R"({"t":"join","code":"K7QX2M","token":"tok-1"})"},
      {"join without token", JoinFrame{"K7QX2M", ""}, R"({"t":"join","code":"K7QX2M"})"},
      {"activate", ActivateFrame{zav},
       R"({"t":"activate","event":{"label":"ZAV 2025-01","start":"2025-01-04T20:00:00Z","end":"2025-01-04T21:00:00.5Z"}})"},
      {"sync", SyncFrame{42, "e1"}, R"({"t":"sync","after":42,"epoch":"e1"})"},
      {"sync without epoch", SyncFrame{0, ""}, R"({"t":"sync","after":0})"},
      {"status", StatusFrame{Status{"40m", 7025.5, "run", 12, 20, 36}},
       R"({"t":"status","band":"40m","freq":7025.5,"op":"run","qsos":12,"rate30":20,"score":36})"},
      {"status whole kHz", StatusFrame{Status{"20m", 14025.0, "sp", 1, 2, 3}},
       R"({"t":"status","band":"20m","freq":14025,"op":"sp","qsos":1,"rate30":2,"score":3})"},
      {"status unknown", StatusFrame{Status{}},
       R"({"t":"status","band":null,"freq":null,"op":null,"qsos":0,"rate30":0,"score":0})"},
      {"chat", ChatFrame{"73 <de> W1AW & K1ABC \"QRQ\"\n\xC3\xA9"},
       "{\"t\":\"chat\",\"text\":\"73 <de> W1AW & K1ABC \\\"QRQ\\\"\\n\xC3\xA9\"}"},
      {"dm", DMFrame{"K1ABC", "QSY 7.030?"}, R"({"t":"dm","to":"K1ABC","text":"QSY 7.030?"})"},
      {"evict", EvictFrame{"K1ABC"}, R"({"t":"evict","call":"K1ABC"})"},
      {"qso-add", QSOFrame{QSOAction::Add, "W1AW-0123", "<CALL:5>K1ABC<EOR>"},
       R"({"t":"qso-add","id":"W1AW-0123","adif":"<CALL:5>K1ABC<EOR>"})"},
      {"qso-edit", QSOFrame{QSOAction::Edit, "W1AW-0123", "<CALL:5>K1ABD<EOR>"},
       R"({"t":"qso-edit","id":"W1AW-0123","adif":"<CALL:5>K1ABD<EOR>"})"},
      {"qso-delete", QSOFrame{QSOAction::Delete, "W1AW-0123", ""}, R"({"t":"qso-delete","id":"W1AW-0123"})"},
      {"leave", LeaveFrame{}, R"({"t":"leave"})"},
      {"ping", PingFrame{}, R"({"t":"ping"})"},
  };
  // The rows in pairs show what is left out and what is written as null: an empty token, epoch or
  // ADIF text drops its key, while an unknown band, frequency or operating mode in a status stays
  // as null. A whole frequency is written as 14025, not 14025.0.
  for (const auto& c : cases) {
    auto got = EncodeFrame(c.frame);
    // Must be an ASSERT: it leaves the test before the next line dereferences a result that holds
    // only an error.
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.text) << c.name;
  }
}

TEST(Frames, SendsExactly4096BytesAndRefuses4097) {
  // The frame around an empty text is 22 bytes, so 4096 - 22 = 4074 letters fill the limit
  // exactly. The letter x needs no escaping, so each one adds a single byte; a quote or a newline
  // would add two.
  const std::size_t overhead = std::string(R"({"t":"chat","text":""})").size();
  auto fits = EncodeFrame(ChatFrame{std::string(kMaxFrameBytes - overhead, 'x')});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 4096u);
  auto over = EncodeFrame(ChatFrame{std::string(kMaxFrameBytes - overhead + 1, 'x')});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "teams: frame is 4097 bytes, over the 4096-byte limit");
}

TEST(Frames, DecodesWelcomeWithRosterAndSession) {
  // The event's end is given as 15:00 at -06:00, which is 21:00 UTC, so the check below also
  // proves that offsets are applied. The unknown "extra" object must be ignored, not refused.
  auto f = DecodeFrame(
      R"({"t":"welcome","team":"Night Owls","station":"W1AW","code":"K7QX2M","token":"tok-9",)"
      R"("members":[{"call":"W1AW","nr":1234,"name":"Hiram"},{"call":"K1ABC","nr":77,"name":"Al","online":false}],)"
      R"("session":{"event":{"label":"ZAV","start":"2025-01-04T20:00:00Z","end":"2025-01-04T15:00:00-06:00"},)"
      R"("epoch":"e1","seq":12,"expires":"later"},"extra":{"ignored":[1,2]}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->T, "welcome");
  EXPECT_EQ(f->Code, "K7QX2M");
  EXPECT_EQ(f->Token, "tok-9");
  ASSERT_EQ(f->Members.size(), 2u);
  // A member without "online" keeps nullopt, which differs from the explicit false of the second
  // member. The extra parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(f->Members[0], (MemberInfo{"W1AW", 1234, "Hiram", std::nullopt}));
  EXPECT_EQ(f->Members[1].Online, false);
  ASSERT_TRUE(f->Session);
  EXPECT_EQ(f->Session->Epoch, "e1");
  EXPECT_EQ(f->Session->Seq, 12);
  // The expiry is kept as plain text, so a value that is no timestamp does not spoil the frame,
  // unlike a bad event start.
  EXPECT_EQ(f->Session->Expires, "later");
  EXPECT_EQ(f->Session->Event.Start, T("2025-01-04T20:00:00Z"));
  EXPECT_EQ(f->Session->Event.End, T("2025-01-04T21:00:00Z"));
  EXPECT_FALSE(f->IsRecord());
}

TEST(Frames, ARecordHasANumberAboveZeroAndASender) {
  struct Case {
    const char* text;
    bool record;
  };
  // The rows change one part at a time. Number 0 with a sender is no record, number 5 with one is,
  // and number 5 with a missing or null sender is not. The kind does not matter: an unknown one
  // with a number and a sender still counts.
  const Case cases[] = {
      {R"({"t":"chat","seq":0,"from":{"call":"K1ABC","nr":7},"text":"hi","ts":"x"})", false},
      {R"({"t":"chat","seq":5,"from":{"call":"K1ABC","nr":7},"text":"hi","ts":"x"})", true},
      {R"({"t":"chat","seq":5,"text":"hi"})", false},
      {R"({"t":"chat","seq":5,"from":null,"text":"hi"})", false},
      {R"({"t":"custom-kind","seq":9,"epoch":"e1","from":{"call":"K1ABC"}})", true},
  };
  for (const auto& c : cases) {
    auto f = DecodeFrame(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->IsRecord(), c.record) << c.text;
  }
  auto status = DecodeFrame(
      R"({"t":"status","seq":3,"epoch":"e1","from":{"call":"K1ABC","nr":7},"band":null,"freq":7030.25,"op":"sp","qsos":4})");
  ASSERT_TRUE(status);
  // A null band leaves the optional empty, while the score, which the text does not mention, falls
  // back to 0.
  EXPECT_FALSE(status->Band);
  EXPECT_EQ(status->Freq, 7030.25);
  EXPECT_EQ(status->Op, "sp");
  EXPECT_EQ(status->Qsos, 4);
  EXPECT_EQ(status->Score, 0);
}

TEST(Frames, SkipsWhatIsNotAFrame) {
  // The rows hold broken JSON, JSON that is no object, and known fields of the wrong type, also
  // deep inside members and session. The large seq is 2^64 - 1, more than a signed 64-bit number
  // can hold.
  const char* bad[] = {
      "not json",
      "[1,2]",
      "\"text\"",
      R"({"t":5})",
      R"({"t":"chat","seq":"5"})",
      R"({"seq":5.5})",
      R"({"seq":18446744073709551615})",
      R"({"members":{"call":"K1ABC"}})",
      R"({"members":[{"call":"K1ABC","online":"yes"}]})",
      R"({"from":"K1ABC"})",
      R"({"freq":"7030"})",
      R"({"session":{"event":{"start":"yesterday"}}})",
      R"({"t":"chat","text":"unterminated)",
  };
  for (const char* text : bad) EXPECT_FALSE(DecodeFrame(text)) << text;
  // Nulls leave fields empty rather than spoiling the frame.
  auto f = DecodeFrame(R"({"t":"roster","station":null,"members":null,"session":null,"seq":null})");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Members.empty());
  EXPECT_FALSE(f->Session);
}

TEST(Frames, EndingCodes) {
  for (const char* code : {"evicted", "expired", "bad-code", "bad-token", "team-full", "call-taken", "superseded",
                           "version-unsupported"})
    EXPECT_TRUE(IsEndingCode(code)) << code;
  // These look much like the ending codes: "session-full" beside "team-full", "bad-payload" beside
  // "bad-code". Matching on a prefix or suffix instead of the whole code would fail here.
  for (const char* code : {"session-active", "bad-payload", "rate-limited", "session-full", ""})
    EXPECT_FALSE(IsEndingCode(code)) << code;
  EXPECT_EQ((FatalError{"team-full", "no seats"}.Text()), "teams: relay error team-full: no seats");
}

TEST(Frames, RFC3339) {
  EXPECT_EQ(FormatRFC3339(T("2025-01-04T20:00:00Z")), "2025-01-04T20:00:00Z");
  EXPECT_EQ(FormatRFC3339(T("2025-01-04T20:00:00.120Z")), "2025-01-04T20:00:00.12Z");
  // The offset is subtracted to reach UTC: 23:59:59 less 1:30 is 22:29:59. The row also covers a
  // leap day and a single nanosecond, which must survive the round trip.
  EXPECT_EQ(FormatRFC3339(T("2024-02-29T23:59:59.000000001+01:30")), "2024-02-29T22:29:59.000000001Z");
  EXPECT_EQ(FormatRFC3339(T("1970-01-01T00:00:00-00:30")), "1970-01-01T00:30:00Z");
  // In turn: 29 February in a common year, a space for the T, hour 24, no zone, a point without
  // digits, an offset without its colon, the year 1012, and a time that its offset moves to 00:30
  // on 1 January 10000 in UTC, a year that no longer fits four digits.
  for (const char* bad : {"2025-02-29T00:00:00Z", "2025-01-04 20:00:00Z", "2025-01-04T24:00:00Z", "2025-01-04T20:00:00",
                          "2025-01-04T20:00:00.Z", "2025-01-04T20:00:00+0100", "1012-01-04T20:00:00Z",
                          "9999-12-31T23:30:00-01:00"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
}

}  // namespace
}  // namespace velt::teams
