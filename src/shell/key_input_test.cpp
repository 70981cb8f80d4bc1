// Key decoding: bytes of xterm, VT220, rxvt and the Linux console to keys.
#include "shell/key_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "shell/console.h"
#include "testing/fake_console.h"

namespace quorvant {
namespace {

// Every key the decoder yields up to the end of its input (not the Esc that
// a read at the end gives).
std::vector<int> Drain(KeyDecoder& decoder) {
  std::vector<int> keys;
  for (;;) {
    // KeyWaiting decodes at most one byte or sequence per call, so false may only mean that
    // something was swallowed, such as the LF of a CR LF, and the loop goes on.
    bool waiting = decoder.KeyWaiting();
    // Tested after KeyWaiting, because only a poll finds the end. KeyWaiting is also true there,
    // and without this return ReadKey would add an Esc on every pass.
    if (decoder.Ended()) return keys;
    if (waiting) keys.push_back(decoder.ReadKey());
  }
}

// A fresh decoder for each string, so that a remembered CR or an unread byte can't reach the next
// case.
std::vector<int> Keys(const std::string& bytes) {
  FedKeyInput input(bytes);
  KeyDecoder decoder(input);
  return Drain(decoder);
}

// The two queue entries that PushExtended makes: 0, then the scan code.
std::vector<int> Ext(int scan) { return {0, scan}; }

struct DecodeCase {
  const char* what;
  // A std::string, not a char pointer, because one row holds a 0 byte and gives its length.
  std::string bytes;
  std::vector<int> keys;
};

TEST(KeyDecoder, DecodesTheSequencesOfCommonTerminals) {
  // Literals such as "\x1b" "c" are split because a hex escape takes every hex digit after it, and
  // c would become part of the number. Modifiers are 1 plus bits: in ESC [ 1 ; 5 D the 5 leaves
  // bit 4, Ctrl, so Left becomes kCtrlLeft. Ctrl-F5 is 0x5E + 4 = 0x62, and Alt-F12 is 0x8B + 1 =
  // 0x8C.
  const DecodeCase cases[] = {
      {"plain text", "aZ9", {'a', 'Z', '9'}},
      {"capitals H K M P are characters", "HKMP", {'H', 'K', 'M', 'P'}},
      {"CR is Enter", "\r", {kKeyEnter}},
      {"LF is Enter", "\n", {kKeyEnter}},
      {"CR LF is one Enter", "\r\n", {kKeyEnter}},
      {"LF CR is two", "\n\r", {kKeyEnter, kKeyEnter}},
      {"DEL is Backspace", "\x7f", {kKeyBackspace}},
      {"BS is Backspace", "\b", {kKeyBackspace}},
      {"Tab", "\t", {kKeyTab}},
      {"control characters pass", "\x01\x1a", {1, 26}},
      {"a raw 0 is Ctrl-@", std::string("\0a", 2), {0, 0x03, 'a'}},
      {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D",
       {0, scan::kUp, 0, scan::kDown, 0, scan::kRight, 0, scan::kLeft}},
      {"application cursor keys", "\x1bOA\x1bOD", {0, scan::kUp, 0, scan::kLeft}},
      {"xterm Home End", "\x1b[H\x1b[F\x1bOH\x1bOF",
       {0, scan::kHome, 0, scan::kEnd, 0, scan::kHome, 0, scan::kEnd}},
      {"VT220 editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
       {0, scan::kHome, 0, scan::kIns, 0, scan::kDel, 0, scan::kEnd, 0, scan::kPgUp, 0,
        scan::kPgDn}},
      {"rxvt Home End", "\x1b[7~\x1b[8~", {0, scan::kHome, 0, scan::kEnd}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS",
       {0, scan::kF1, 0, scan::kF2, 0, scan::kF3, 0, scan::kF4}},
      {"VT220 F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {0, scan::kF1, 0, scan::kF2, 0, scan::kF3, 0, scan::kF4, 0, scan::kF5}},
      {"F6-F12", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {0, scan::kF6, 0, scan::kF7, 0, scan::kF8, 0, scan::kF9, 0, scan::kF10, 0, scan::kF11, 0,
        scan::kF12}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {0, scan::kF1, 0, scan::kF2, 0, scan::kF3, 0, scan::kF4, 0, scan::kF5}},
      {"xterm Ctrl-Left Right Home End", "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F",
       {0, scan::kCtrlLeft, 0, scan::kCtrlRight, 0, scan::kCtrlHome, 0, scan::kCtrlEnd}},
      {"old xterm Ctrl-Left", "\x1bO5D", Ext(scan::kCtrlLeft)},
      {"rxvt Ctrl-Left Right", "\x1bOd\x1bOc", {0, scan::kCtrlLeft, 0, scan::kCtrlRight}},
      {"rxvt Ctrl-Home End", "\x1b[7^\x1b[8^", {0, scan::kCtrlHome, 0, scan::kCtrlEnd}},
      {"Ctrl-Home as ESC [ 1 ; 5 ~", "\x1b[1;5~", Ext(scan::kCtrlHome)},
      {"Shift leaves the arrows", "\x1b[1;2A\x1b[a", {0, scan::kUp, 0, scan::kUp}},
      {"Shift-F1 and Ctrl-F5 are other keys", "\x1b[1;2P\x1b[15;5~", {0, 0x54, 0, 0x62}},
      {"Alt-F12", "\x1b[24;3~", Ext(0x8C)},
      {"Alt letters of the hotkeys", "\x1b" "c\x1b" "e\x1bg\x1bi\x1bl\x1bm\x1bp\x1br\x1bs\x1bt\x1bw",
       {0, scan::kAltC, 0, scan::kAltE, 0, scan::kAltG, 0, scan::kAltI, 0, scan::kAltL, 0,
        scan::kAltM, 0, scan::kAltP, 0, scan::kAltR, 0, scan::kAltS, 0, scan::kAltT, 0,
        scan::kAltW}},
      {"Alt with a capital letter", "\x1bS", Ext(scan::kAltS)},
      {"Alt-Q Alt-A Alt-Z start their rows", "\x1bq\x1b" "a\x1bz", {0, 0x10, 0, 0x1E, 0, 0x2C}},
      {"Esc and a digit", "\x1b" "5", {kKeyEsc, '5'}},
      {"Esc and Enter", "\x1b\r", {kKeyEsc, kKeyEnter}},
      {"Esc and DEL", "\x1b\x7f", {kKeyEsc, kKeyBackspace}},
      {"two Esc", "\x1b\x1b", {kKeyEsc, kKeyEsc}},
      {"Esc before a sequence", "\x1b\x1b[A", {kKeyEsc, 0, scan::kUp}},
      {"lone Esc at the end", "\x1b", {kKeyEsc}},
      {"keypad in application mode", "\x1bOM\x1bOq\x1bOk", {kKeyEnter, '1', '+'}},
      {"Shift-Tab", "\x1b[Z", Ext(0x0F)},
      {"unknown sequences vanish", "\x1b[99~\x1b[?1;2c\x1b[200~x\x1b[2 q", {'x'}},
      {"a cursor report unasked is no key", "\x1b[12;40R", {}},
      {"a control byte ends a broken sequence", "\x1b[1\r", {kKeyEnter}},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(Keys(c.bytes), c.keys) << c.what;
}

TEST(KeyDecoder, BrokenSequencesWithoutEndDoNotNest) {
  // A megabyte of ESC [ ESC [ ... : each sequence is broken by the next Esc.
  std::string bytes;
  // Each Esc after a "[" is put into unread_ and the decoder returns before taking it up, so the
  // stack stays flat. Decoding it by a nested call would go 500000 levels deep.
  for (int i = 0; i < 500000; ++i) bytes += "\x1b[";
  bytes += "A";
  // Only the last ESC [ is completed, by the A; the broken ones before it leave no key.
  EXPECT_EQ(Keys(bytes), (std::vector<int>{0, scan::kUp}));
}

TEST(KeyDecoder, LoneEscIsTheEscKeyWhenNothingFollowsInTime) {
  FedKeyInput input("\x1b");
  // The pauses fall inside what would otherwise be one sequence: without the first, Esc and "s"
  // would decode as Alt-S.
  input.FeedAfterPause("s\x1b[");
  input.FeedAfterPause("A\x1bO");
  input.FeedAfterPause("x");
  KeyDecoder d(input);
  // Esc, then "s" typed later; ESC [ cut off is Esc and "["; ESC O alone is Alt-O.
  std::vector<int> want = {kKeyEsc, 's', kKeyEsc, '[', 'A', 0, 0x18, 'x'};
  // 0x18 is the scan code of Alt-O: "o" is at index 8 of the row that starts at 0x10.
  EXPECT_EQ(Drain(d), want);
}

TEST(KeyDecoder, EndOfInputGivesEscAndWaitingKeys) {
  FedKeyInput input("a");
  KeyDecoder d(input);
  EXPECT_TRUE(d.KeyWaiting());
  EXPECT_EQ(d.ReadKey(), 'a');
  // This call also makes the poll that meets the end; until then Ended is false, although "a" was
  // the last byte.
  EXPECT_TRUE(d.KeyWaiting());  // the end counts as a key: Esc
  EXPECT_TRUE(d.Ended());
  EXPECT_EQ(d.ReadKey(), kKeyEsc);
  // The Esc at the end is returned without being queued, so it can be read any number of times and
  // ReadKey never blocks there.
  EXPECT_EQ(d.ReadKey(), kKeyEsc);
}

TEST(KeyDecoder, TakesTheCursorReportOutOfTheKeys) {
  FedKeyInput input("ab\x1b[1;2R\x1b[7;3Rc");
  KeyDecoder d(input);
  // Must come before the bytes are decoded: ESC [ 1 ; 2 R would otherwise be queued as Shift-F3.
  d.ExpectCursorReport();
  // The 100 ms are an upper limit; the wait stops once the report is decoded, leaving the second
  // report and "c" unread.
  auto report = d.AwaitCursorReport(100);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, std::make_pair(1, 2));
  // Keys typed before the answer stay; once answered, the same bytes are a key
  // (Shift-F3 on xterm) or, as a second report, nothing.
  EXPECT_EQ(Drain(d), (std::vector<int>{'a', 'b', 'c'}));

  FedKeyInput silent("x");
  KeyDecoder quiet(silent);
  quiet.ExpectCursorReport();
  // The wait gives up at the deadline or at the end of input, whichever comes first, and the "x"
  // it decoded meanwhile stays queued for ReadKey.
  EXPECT_FALSE(quiet.AwaitCursorReport(10).has_value());
  EXPECT_EQ(quiet.ReadKey(), 'x');
}

}  // namespace
}  // namespace quorvant
