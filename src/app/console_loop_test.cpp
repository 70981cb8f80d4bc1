// The console loop driven by fed keys: editing, hotkeys, history, the monitor
// row, the clock and the full-screen layout.
#include "app/console_loop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "app/program.h"
#include "shell/screen.h"
#include "shell/terminal_console.h"
#include "testing/fixture.h"
#include "values/varmon.h"

namespace quorvant {
namespace {

// Raw bytes as a terminal sends them for the arrow keys. The loop does not see these bytes: the
// console hands them over as a 0 followed by a scan code, and that second value is what
// ExtendedKey compares.
const std::string kUp = "\x1b[A", kDown = "\x1b[B";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A state whose keys count as typed at a terminal, so that commands waiting
// for a key end when the keys run out; files go into a fresh folder.
struct LoopFixture {
  // With `true` the loop takes its Interactive() branch and reads through TerminalLine, yet the
  // console is no terminal: Redraw returns at once, so the output stays a plain transcript without
  // cursor sequences.
  LoopFixture() : console("", true), program(console, clock, serial, net) {
    // mkdtemp writes the final name into the pattern itself, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/quorvant-loop-XXXXXX";
    folder = mkdtemp(pattern);
    ctx.programDirectory = folder + "/";
  }
  ~LoopFixture() { std::filesystem::remove_all(folder); }
  // Keys that run out count as a typed "exit", so the loop returns even when `keys` holds none,
  // and the history then ends with that extra line. Run("") adds no keys and plays what Feed was
  // given before.
  std::string Run(const std::string& keys) {
    console.Feed(keys);
    ConsoleLoop(ctx);
    return console.Take();
  }
  // Slots from histlast on are not part of the history, whatever text they hold, so the copy stops
  // there. Oldest line first.
  std::vector<std::string> History() const {
    return {ctx.history.lines.begin(), ctx.history.lines.begin() + ctx.history.histlast};
  }

  // Members are built in the order of declaration: net needs clock, program is constructed from
  // the four members above it, and ctx refers into program. Moving one of them up would hand out
  // an object that does not exist yet.
  FakeConsole console;
  testing::FakeClock clock;
  testing::FakeSerialPort serial;
  testing::FakeNetwork net{clock};
  Program program;
  Context& ctx = program.ctx;
  std::string folder;
};

// The counterpart with a real screen: the output holds the escape sequences, so tests can check
// rows, columns and colours. It makes no folder for files.
struct TerminalFixture {
  TerminalFixture(int width = 80, int height = 25)
      : console("", width, height), program(console, clock, serial, net) {
    CheckTerminalSize(ctx, 80, 25);
  }
  FakeTerminal console;
  testing::FakeClock clock;
  testing::FakeSerialPort serial;
  testing::FakeNetwork net{clock};
  Program program;
  Context& ctx = program.ctx;
};

TEST(ConsoleLoop, PipedSessionReadsLikeATranscript) {
  LoopFixture f;
  // "\r\n" is one Enter, so the single empty prompt comes from the second "\r". "exit " with its
  // blank differs from "exit" in SubmitLine and the loop goes on; the bare word ends it with "var
  // never 1" still unread.
  std::string out = f.Run("var a 1\r\n\rexit \rexit\rvar never 1\r");
  EXPECT_EQ(out,
            "Quorvant v0.1\nQUORV|default>var a 1\nQUORV|default>\nQUORV|default>exit \n"
            "QUORV|default>exit\n");
  // Only the bare word ends the loop; the empty line is not kept.
  EXPECT_EQ(f.History(), (std::vector<std::string>{"var a 1", "exit ", "exit"}));
  EXPECT_FALSE(f.ctx.values.IsVariableRef("$never"));
}

TEST(ConsoleLoop, EndOfInputIsExitAfterTheLastLine) {
  // This fixture takes the piped branch: at the end of input a non-empty line is submitted first,
  // and the next round finds an empty line and turns it into "exit".
  testing::Fixture piped;
  piped.console.Feed("var z 1");
  ConsoleLoop(piped.ctx);
  EXPECT_EQ(piped.console.Take(), "Quorvant v0.1\nQUORV|default>var z 1\nQUORV|default>exit\n");
  EXPECT_EQ(piped.ctx.values.GetVariableValue("$z"), "1");

  LoopFixture typed;  // keys of a terminal: the half line is dropped
  EXPECT_EQ(typed.Run("var z 1"), "Quorvant v0.1\nQUORV|default>exit\n");
  EXPECT_FALSE(typed.ctx.values.IsVariableRef("$z"));
}

TEST(ConsoleLoop, PipedKeysEditTheLineAtItsEnd) {
  struct Case {
    const char* what;
    std::string keys;
    std::string line;
  };
  // The first case traced: DEL drops the x, BS drops the b, c is appended, which leaves "ac". In
  // the arrow case Left, Right, PgUp and Del have no meaning to ExtendedKey, and Up and Down find
  // an empty history. A literal is split where a hex digit follows a \x escape, as the compiler
  // would otherwise read it as part of the number.
  const Case cases[] = {
      {"Backspace as DEL and BS", "abx\x7f\bc", "ac"},
      {"Backspace on an empty line", "\b\x7fq", "q"},
      {"Tab is a blank", "a\tb", "a b"},
      {"capitals and arrows", "HKMP" + kUp + kDown + "\x1b[D\x1b[C\x1b[5~\x1b[3~", "HKMP"},
      {"Alt-S replaces the line", "abc\x1bsx", "set x"},
      {"Backspace takes a whole UTF-8 character", "\xc3\xa9\x7f" "e", "e"},
      {"control characters are kept", "a\x01", "a\x01"},
      {"the line holds 255 characters", std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    // A new state for each case puts its line into slot 0. The "exit" of the ended input lands
    // behind it.
    testing::Fixture f;
    f.console.Feed(c.keys + "\r");
    ConsoleLoop(f.ctx);
    ASSERT_GE(f.ctx.history.histlast, 1) << c.what;
    EXPECT_EQ(f.ctx.history.lines[0], c.line) << c.what;
  }
}

TEST(ConsoleLoop, TypedKeysEditAtTheCursor) {
  const std::string left = "\x1b[D", right = "\x1b[C", home = "\x1b[H", end = "\x1b[F",
                    del = "\x1b[3~";
  struct Case {
    const char* what;
    std::string keys;
    std::string line;
  };
  // Ctrl-W twice cuts "12" and then "hreg", leaving "print " for "coil". With "b c" two Ctrl-Left
  // reach the start, a gives "ab c", and two Ctrl-Right reach the end for the d. A sole candidate
  // brings its own blank, hence "mbping " and "print hreg 1" without a typed one. After "timing "
  // the candidates share no longer beginning, so they are listed and the line stays.
  const Case cases[] = {
      {"Left, then typing inserts", "ac" + left + "b", "abc"},
      {"Home and End", "bc" + home + "a" + end + "d", "abcd"},
      {"Ctrl-A and Ctrl-E", "bc\x01" "a\x05" "d", "abcd"},
      {"Ctrl-B and Ctrl-F", "ac\x02" "b\x06" "d", "abcd"},
      {"Backspace before the cursor", "abxc" + left + "\x7f", "abc"},
      {"Delete and Ctrl-D under the cursor", "abxyc" + left + left + left + del + "\x04", "abc"},
      {"Ctrl-K cuts to the end", "abcxyz" + left + left + left + "\x0b", "abc"},
      {"Ctrl-U cuts to the start", "xyzabc" + left + left + left + "\x15", "abc"},
      {"Ctrl-W cuts the word before", "print hreg 12\x17\x17" "coil", "print coil"},
      {"Ctrl-Left and Ctrl-Right move by words", "b c\x1b[1;5D\x1b[1;5Da\x1b[1;5C\x1b[1;5Cd",
       "ab cd"},
      {"other control keys are not typed", "a\x07\x0f\x1c\x1d\x1e\x1f\x14\x19" "b", "ab"},
      {"Ctrl-L keeps the line", "ab\x0c" "c", "abc"},
      {"Left over a UTF-8 character", "\xc3\xa9" + left + "x", "x\xc3\xa9"},
      {"Right at the end and Left at the start do nothing", "a" + right + home + left + "b", "ba"},
      {"Alt-S still replaces the line", "abc" + left + "\x1bsx", "set x"},
      {"the line holds 255 characters", std::string(300, 'x'), std::string(255, 'x')},
      {"Tab completes a command word", "mbpi\t", "mbping "},
      {"Tab completes to the common part", "varm\t", "varmon "},
      {"Tab completes a keyword", "print hr\t1", "print hreg 1"},
      {"Tab completes a type word", "print hreg 1 f6\t", "print hreg 1 f64 "},
      {"Tab at the common part of several lists them", "timing \t", "timing "},
  };
  for (const Case& c : cases) {
    LoopFixture f;
    f.Run(c.keys + "\r");
    ASSERT_GE(f.ctx.history.histlast, 1) << c.what;
    EXPECT_EQ(f.ctx.history.lines[0], c.line) << c.what;
  }
}

TEST(ConsoleLoop, CtrlRSearchesTheHistory) {
  struct Case {
    const char* what;
    std::string keys;
    std::string line;
  };
  // Slots 0 to 2 hold "var a 1", "print 5" and "var b 2". Typing "var" stops at slot 2; Ctrl-R
  // goes on from slot 1, which does not match, to slot 0. In the "print" case Right ends the
  // search with the cursor at the end of "print 5", so DEL removes the 5. Ctrl-G and Esc bring
  // back the saved "pri", and "nt 7" completes it.
  const Case cases[] = {
      {"the newest line that holds the text", "\x12" "var\r", "var b 2"},
      {"Ctrl-R again goes further back", "\x12" "var\x12\r", "var a 1"},
      {"typing narrows the search", "\x12" "var a\r", "var a 1"},
      {"a key other than text takes the line to edit", "\x12" "print\x1b[C\x7f" "9\r", "print 9"},
      {"Ctrl-G gives the line back as it was", "pri\x12" "var\x07nt 7\r", "print 7"},
      {"Esc too", "pri\x12" "var\x1b", "print 7"},
  };
  for (const Case& c : cases) {
    LoopFixture f;
    f.console.Feed("var a 1\rprint 5\rvar b 2\r" + c.keys);
    // Without the pause the Esc and the n behind it would arrive together, as an Alt key does.
    if (std::string(c.what) == "Esc too") f.console.FeedAfterPause("nt 7\r");
    f.Run("");
    ASSERT_GE(f.ctx.history.histlast, 4) << c.what;
    // The three prepared lines fill slots 0 to 2, so the line found by the search is in slot 3.
    EXPECT_EQ(f.ctx.history.lines[3], c.line) << c.what;
  }
}

TEST(ConsoleLoop, TabListsSeveralCandidatesUnderTheLine) {
  LoopFixture f;
  f.ctx.modbus.tables.connections[2].valid = 1;
  // Ctrl-U empties the line after the listing, so the "exit" typed next stands alone and ends the
  // loop.
  std::string out = f.Run("read con2 \t\x15" "exit\r");
  // The widest word has 4 columns and a cell is 2 wider, which gives two blanks after "coil". The
  // blanks behind the last word are trimmed. The prompt comes again because this console is not a
  // terminal.
  EXPECT_NE(out.find("\ncoil  dinp  hreg  ireg  map\nQUORV|default>exit\n"), std::string::npos) << out;
}

TEST(ConsoleLoop, AStopRequestEndsTheLoopWithoutRunningTheLine) {
  LoopFixture f;
  f.console.Feed("var a 1\rvar b");
  // WaitForKey looks for a stop before it looks for a key, so even the complete first line stays
  // unread. Read returns false and nothing is submitted, which is why "exit" is missing from the
  // history too.
  f.console.RequestStop();
  f.Run("");
  EXPECT_EQ(f.History(), std::vector<std::string>{}) << "no key is read once a stop is asked";
  EXPECT_TRUE(f.console.BreakKeyPressed()) << "running commands end as on Esc";
}

TEST(ConsoleLoop, LoneEscClearsTheLine) {
  LoopFixture f;
  f.console.Feed("junk\x1b");
  // The pause makes the Esc a key of its own; directly before the o it would look like the start
  // of an Alt key.
  f.console.FeedAfterPause("ok\r");
  std::string out = f.Run("");
  EXPECT_EQ(f.History(), (std::vector<std::string>{"ok", "exit"}));
  EXPECT_NE(out.find("QUORV|default>ok\n"), std::string::npos);
}

TEST(ConsoleLoop, AltKeysTypeTheCommandWordAndABlank) {
  const std::pair<char, const char*> cases[] = {
      {'c', "conv "},  {'e', "expreg "}, {'g', "get "},   {'i', "impreg "},
      {'l', "let "},   {'m', "varmon "}, {'p', "print "}, {'r', "read "},
      {'s', "set "},   {'t', "reset "},  {'w', "write "},
  };
  LoopFixture f;
  std::string keys;
  // "old" must vanish, as the hotkey replaces the whole line. Enter follows at once, so the stored
  // line still ends with the blank that the Alt key adds.
  for (auto [letter, line] : cases) keys += std::string("old\x1b") + letter + "\r";
  f.Run(keys);
  std::vector<std::string> want;
  for (auto [letter, line] : cases) want.push_back(line);
  want.push_back("exit");
  EXPECT_EQ(f.History(), want);
}

TEST(ConsoleLoop, FunctionKeysRunTheirCommandAtOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1bOP", "help"},           {"\x1bOQ", "savecfg plant1"}, {"\x1bOR", "loadcfg plant1"},
      {"\x1bOS", "savereg plant1"}, {"\x1b[15~", "loadreg plant1"}, {"\x1b[17~", "dump plant1"},
      {"\x1b[18~", "sercons"},      {"\x1b[19~", "cls"},          {"\x1b[20~", "echo swap"},
      {"\x1b[23~", "list"},         {"\x1b[24~", "run"},
  };
  for (const auto& [key, line] : cases) {
    LoopFixture f;
    f.ctx.projectName = "plant1";
    // Typed text before the key is replaced; the line goes into the history.
    std::string out = f.Run("xyz" + key);
    EXPECT_EQ(f.History(), (std::vector<std::string>{line, "exit"})) << line;
    // rfind from position 0 tests for a prefix, since the output of the command itself follows.
    EXPECT_EQ(out.rfind("Quorvant v0.1\nQUORV|plant1>" + line + "\n", 0), 0u) << line;
  }
  LoopFixture f;
  // The end of input would also leave "exit" in the history, so the unread "var never 1" is what
  // shows that F10 itself ended the loop.
  f.Run("\x1b[21~var never 1\r");
  EXPECT_EQ(f.History(), (std::vector<std::string>{"exit"})) << "F10 ends the loop";
  EXPECT_FALSE(f.ctx.values.IsVariableRef("$never"));
}

TEST(ConsoleLoop, HistoryKeeps256LinesAndBrowsesThem) {
  LoopFixture f;
  std::string keys;
  for (int i = 1; i <= 257; ++i) keys += "#" + std::to_string(i) + "\r";
  // Up past the oldest line stops there.
  keys += Repeat(kUp, 300) + "\r";
  f.Run(keys);
  const CommandHistory& h = f.ctx.history;
  EXPECT_EQ(h.histlast, 256);
  // One past the newest line, so the next Up would show slot 255.
  EXPECT_EQ(h.histitem, 256);
  // #1 went with the 257th line; Up reached #2, the oldest then, and
  // entering it again and the final exit pushed out #2 and #3.
  EXPECT_EQ(h.lines[0], "#4");
  EXPECT_EQ(h.lines[253], "#257");
  EXPECT_EQ(h.lines[254], "#2");
  EXPECT_EQ(h.lines[255], "exit");
}

TEST(ConsoleLoop, UpAndDownStopAtTheEnds) {
  struct Case {
    const char* what;
    std::string keys;
    std::string entered;  // the last line entered before the end of input
  };
  // After the third Enter histitem is 3, equal to histlast. Three Up lead to slot 0, and of five
  // Down two count, ending at slot 2, "c". Down right after Enter has no newer slot to go to and
  // leaves the line empty.
  const Case cases[] = {
      {"Up shows the newest line first", kUp, "c"},
      {"Up stops at the oldest", Repeat(kUp, 5), "a"},
      {"Down stops at the newest", Repeat(kUp, 3) + Repeat(kDown, 5), "c"},
      {"Down after Enter shows nothing", kDown, ""},
      {"Up, Down", kUp + kUp + kDown, "c"},
  };
  for (const Case& c : cases) {
    LoopFixture f;
    f.Run("a\rb\rc\r" + c.keys + "\r");
    // Repeats are kept: entering "c" again gives a, b, c, c, exit.
    std::vector<std::string> want{"a", "b", "c"};
    if (!c.entered.empty()) want.push_back(c.entered);
    want.push_back("exit");
    EXPECT_EQ(f.History(), want) << c.what;
  }
  LoopFixture empty;
  empty.Run(kUp + kUp + "\r");
  EXPECT_EQ(empty.History(), (std::vector<std::string>{"exit"})) << "Up on an empty history";
}

TEST(ConsoleLoop, HistoryNumbersOutOfRangeAreClamped) {
  struct Case {
    int histlast, histitem;
    int wantLast, wantItem;
    std::string upShows;
  };
  // An empty upShows means that Up finds nothing older and the typed "#" stays. With 2 and 300
  // histitem becomes 2 and Up shows slot 1; with 3 and -7 it becomes 0 and Up does nothing.
  const Case cases[] = {
      {999, 999, 256, 256, "slot255"}, {-3, 5, 0, 0, ""},   {2, 300, 2, 2, "slot1"},
      {3, -7, 3, 0, ""},               {256, 1, 256, 1, "slot0"},
  };
  for (const Case& c : cases) {
    CommandHistory h;
    for (int i = 0; i < kHistorySlots; ++i) h.lines[i] = "slot" + std::to_string(i);
    h.histlast = c.histlast;
    h.histitem = c.histitem;
    ClampHistory(h);
    EXPECT_EQ(h.histlast, c.wantLast) << c.histlast;
    EXPECT_EQ(h.histitem, c.wantItem) << c.histitem;

    LoopFixture f;
    f.ctx.history = h;
    // h is already clamped, so the raw numbers are put back for ConsoleLoop to clamp by itself.
    f.ctx.history.histlast = c.histlast;
    f.ctx.history.histitem = c.histitem;
    f.Run("#" + kUp + "\r");
    int last = f.ctx.history.histlast;
    ASSERT_GE(last, 2);
    // The last slot holds "exit", and the line entered after Up is the one before it. This also
    // holds for a full history, where both additions shift the older lines down.
    EXPECT_EQ(f.ctx.history.lines[last - 2], c.upShows.empty() ? "#" : c.upShows);
  }
}

TEST(ConsoleLoop, RedrawsTheRowAfterEveryKeyOnATerminal) {
  TerminalFixture t;
  t.console.Feed("ab\x7f\r");
  ConsoleLoop(t.ctx);
  std::string out = t.console.Take();
  // The banner took row 1, so the prompt is on row 2. The last entry ends in a line break: it is
  // the row SubmitLine draws again before it runs the line.
  const char* rows[] = {"\x1b[2;1H\x1b[KQUORV|default>a", "\x1b[2;1H\x1b[KQUORV|default>ab",
                        "\x1b[2;1H\x1b[KQUORV|default>a\r\n"};
  size_t at = 0;
  for (const char* row : rows) {
    at = out.find(row, at);
    ASSERT_NE(at, std::string::npos) << row;
  }
}

TEST(ConsoleLoop, ALongLineShowsItsEndOnTheRow) {
  TerminalFixture t;
  std::string line;
  // The repeating alphabet makes a cut that is off by one column visible, as the row would start
  // with another letter.
  for (int i = 0; i < 100; ++i) line += static_cast<char>('a' + i % 26);
  t.console.Feed(line + "\r");
  ConsoleLoop(t.ctx);
  std::string out = t.console.Take();
  // 14 columns of prompt, 65 of line: column 80 stays free.
  std::string row = "\x1b[KQUORV|default>" + line.substr(35) + "\r\n";
  EXPECT_NE(out.find(row), std::string::npos);
  EXPECT_EQ(t.ctx.history.lines[0], line) << "the line itself is whole";
}

TEST(ConsoleLoop, MonitorRowShowsMarkedVariables) {
  LoopFixture f;
  for (const char* line : {"var t 20", "var u a\\ b", "const k 1"}) Dispatch(f.ctx, line);
  // Dispatch chose the slots, so the entries are looked up by name. The constant is marked as
  // well, to show that the mark alone does not bring it onto the row.
  for (int i = 0; i < kValueEntries; ++i)
    if (f.ctx.values[i].name == "t" || f.ctx.values[i].name == "k" || f.ctx.values[i].name == "u")
      f.ctx.values[i].monitored = true;
  f.ctx.varmonOn = true;
  std::string out = f.Run("\r");
  // The row follows each submitted line, the empty one and "exit" included, because SubmitLine
  // shows it before it tests for the end.
  EXPECT_EQ(out, "Quorvant v0.1\nQUORV|default>\n t=20  u=a b \nQUORV|default>exit\n"
                 " t=20  u=a b \n") << "constants are never shown";

  TerminalFixture t;
  t.ctx.values.SetValue(10, "20");
  t.ctx.values[10].name = "t";
  t.ctx.values[10].monitored = true;
  t.ctx.varmonOn = true;
  t.console.GotoXY(5, 7);
  // Drops the output so far, so that the next Take holds the monitor row alone.
  t.console.Take();
  ShowMonitoredVariables(t.ctx);
  // Row 1 is written in its own colour and cleared to its end, then colour and cursor are put
  // back: column 5 of row 7, where GotoXY left it.
  EXPECT_EQ(t.console.Take(), "\x1b[1;1H\x1b[93m t=20 \x1b[K\x1b[37m\x1b[7;5H");
  t.ctx.values[10].monitored = false;
  ShowMonitoredVariables(t.ctx);
  EXPECT_EQ(t.console.Take(), "\x1b[1;1H\x1b[93m\x1b[K\x1b[37m\x1b[7;5H") << "an empty row";
  t.ctx.varmonOn = false;
  ShowMonitoredVariables(t.ctx);
  EXPECT_EQ(t.console.Take(), "");
}

TEST(ShowClock, DrawsTheTimeWhenTheSecondChanges) {
  // The time has 8 columns and the last column stays free: at width 80 it takes 72 to 79, at width
  // 100 it takes 92 to 99.
  for (auto [width, column] : {std::pair{80, 72}, std::pair{100, 92}}) {
    TerminalFixture t(width, 30);
    t.ctx.runMode = kFullScreen;
    t.console.Window(1, 2, width, 29);
    t.console.GotoXY(4, 3);
    t.console.Take();
    ShowClock(t.ctx, 7, 1);
    // Foreground 7 on background 1 is drawn swapped, 34 on 47, and then restored as 37 on 44. The
    // cursor returns to row 4 of the screen, because row 3 of a window that starts at row 2 is
    // meant.
    EXPECT_EQ(t.console.Take(), "\x1b[1;2r\x1b[1;1H\x1b[34m\x1b[47m\x1b[1;" + std::to_string(column) +
                                    "H09:05:00\x1b[37m\x1b[44m\x1b[2;29r\x1b[2;1H\x1b[4;4H");
    ShowClock(t.ctx, 7, 1);
    EXPECT_EQ(t.console.Take(), "") << "the same second";
    t.clock.Advance(1000);
    ShowClock(t.ctx, 7, 1);
    EXPECT_NE(t.console.Take().find("09:05:01"), std::string::npos);
  }
  // Outside the full-screen mode the clock writes nothing.
  TerminalFixture interactive;
  ShowClock(interactive.ctx, 7, 0);
  EXPECT_EQ(interactive.console.Take(), "");
}

TEST(StartFullScreen, LaysOutTitleHotkeyBarAndWorkingWindow) {
  TerminalFixture t;
  t.ctx.runMode = kFullScreen;
  // F10 is enough to end the loop. The clock is still drawn, as WaitForKey shows it before it
  // looks for a key.
  t.console.Feed("\x1b[21~");
  StartFullScreen(t.ctx);
  std::string out = t.console.Take();
  const char* parts[] = {
      "\x1b[47m\x1b[30m\x1b[2J\x1b[1;1H",
      "\x1b[1;1H\x1b[K Quorvant v0.1",
      "\x1b[1;20HCommand-driven scriptable Modbus utility",
      "\x1b[25;2H\x1b[31mF1\x1b[30m help \x1b[31mF2\x1b[30m savecfg ",
      "\x1b[31mF10\x1b[30m exit\x1b[2;24r\x1b[2;1H\x1b[40m\x1b[37m",
      "\x1b[1;72H",
      "QUORV|default>exit\r\n",
      "\x1b[r\x1b[1;1H\x1b[2J\x1b[1;1H",
  };
  // Each part is searched from where the one before was found, which checks the order of drawing
  // as well: background, title, hotkey bar, working window, clock, the submitted line, and the
  // reset on leaving.
  size_t at = 0;
  for (const char* part : parts) {
    size_t found = out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
  const std::string cleared = "\x1b[2J\x1b[1;1H";
  EXPECT_EQ(out.substr(out.size() - cleared.size()), cleared) << "the screen is left cleared";
}

}  // namespace
}  // namespace quorvant
