// avg, prop, conv and ascii.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/program.h"
#include "testing/fake_console.h"
#include "values/calc_test_support.h"

namespace quorvant {
namespace {

using testing::ExpectCases;
using testing::ExpectSession;
using testing::Fixture;
using testing::kFault;
using testing::kRequired;

// Runs the avg, prop, conv and ascii commands as typed lines and checks the value they store or
// the text they print. A case that expects a message instead of a value has nullptr in the value's
// place. The avg and prop tables name the target variable in the command itself, while the conv
// tests share one fixture, so variables set up at the start can be used as operands in later
// lines. The last test builds its own program around a console that writes colour changes into the
// output, which makes them comparable as text.
TEST(Avg, MeanOfTwoToFiveValues) {
  ExpectCases({
      {"avg $x 1 2", "1.5"},
      {"avg $x 1 2 3 4 5", "3"},
      {"avg $x 4 x", "2"},  // no number: 0, still counted
      {"avg $x $pi $pi $pi", "3.14159265358979"},
      {"avg $x -1 1", "0"},
      {"avg $x 1e4932 1e4932", nullptr, kFault},
      {"avg $x inf -inf", nullptr, kFault},
      {"avg $x 1", nullptr, kRequired},
      {"avg $nosuch 1 2", nullptr, "No such variable: $nosuch\n"},
  });
}

// The result is y1 + (x - x1) * (y2 - y1) / (x2 - x1), with no clamping to the ends. For 0 27648 4
// 20 13824 that is 4 + 13824 * 16 / 27648 = 12. Equal input ends leave nothing to divide by, so
// they are a fault even when x equals them. $pi is refused as a target because only variables can
// be stored into.
TEST(Prop, ScalesLinearlyAndExtrapolates) {
  ExpectCases({
      {"prop $x 0 100 0 10 50", "5"},
      {"prop $x 0 100 0 10 150", "15"},
      {"prop $x 0 100 0 10 -50", "-5"},
      {"prop $x 0 27648 4 20 13824", "12"},
      {"prop $x 0 27648 4 20 0", "4"},
      {"prop $x 100 0 0 10 25", "7.5"},
      {"prop $x 5 5 0 10 5", nullptr, kFault},
      {"prop $x 5 5 0 10 6", nullptr, kFault},
      {"prop $x 0 100 0 10", nullptr, kRequired},
      {"prop $pi 0 100 0 10 5", nullptr, "No such variable: $pi\n"},
  });
}

// Digits after the point keep their weight in the new base: binary 101.1 is 5.5 and binary 1.1 is
// hexadecimal 1.8. $frac and $h are replaced by their values, but no variable is called ff, so $FF
// stays as typed and is read as the integer 255.
TEST(Conv, ConvertsValidatedValues) {
  Fixture f;
  f.Run({"var n 70000", "var h ff", "var frac 101.1"});
  ExpectSession(f, {
      {"conv dec hex 255", "FF\n"},
      {"conv hex dec ff", "255\n"},
      {"conv hex hex ff", "ff\n"},  // the same base keeps the text as typed
      {"conv dec dec 0x10", "0x10\n"},
      {"conv bin dec 101.1", "5.5\n"},
      {"conv bin dec $frac", "5.5\n"},
      {"conv bin hex 1.1", "1.8\n"},
      {"conv hex dec F.8", "15.5\n"},
      {"conv hex bin $h", "11111111\n"},
      {"conv dec bin 65535", "1111111111111111\n"},
      {"conv oct dec 177777", "65535\n"},
      {"conv hex oct FFFF", "177777\n"},
      {"conv dec oct 8", "10\n"},
      {"conv oct bin 17", "1111\n"},
      {"conv dec hex $FF", "FF\n"},  // an integer text with a base prefix
      {"conv dec bin %101", "101\n"},
      {"conv dec hex 0", "0\n"},
      {"conv bin dec 0", "0\n"},
  });
}

// Besides values past 16 bits, this covers texts that a conversion back would not reproduce: 0F
// and 0101 have a leading zero, 1.10 a trailing one. Each limit is 65535 written in the source
// base, so octal 200000, which is 65536, is just outside. $n is refused for its value 70000, not
// for its form.
TEST(Conv, RefusesWhatDoesNotConvertBack) {
  Fixture f;
  f.Run({"var n 70000"});
  constexpr const char* kBin = "3rd parameter: 0-1111111111111111\n";
  constexpr const char* kHex = "3rd parameter: 0-FFFF\n";
  ExpectSession(f, {
      {"conv dec hex 65536", "3rd parameter: 0-65535\n", 1},
      {"conv dec hex -1", "3rd parameter: 0-65535\n", 1},
      {"conv dec hex 1.5", "3rd parameter: 0-65535\n", 1},
      {"conv dec hex $n", "3rd parameter: 0-65535\n", 1},
      {"conv hex dec 10000", kHex, 1},
      {"conv hex dec 0F", kHex, 1},
      {"conv hex dec 1G", kHex, 1},
      {"conv hex dec F,8", kHex, 1},
      {"conv bin dec 0101", kBin, 1},
      {"conv bin dec 1.10", kBin, 1},
      {"conv bin dec 1,1", kBin, 1},
      {"conv bin dec 102", kBin, 1},
      {"conv bin dec 10000000000000000", kBin, 1},
      {"conv oct dec 8", "3rd parameter: 0-177777\n", 1},
      {"conv oct dec 200000", "3rd parameter: 0-177777\n", 1},
      {"conv Dec hex 5", "1st parameter: bin dec hex oct\n", 1},
      {"conv dec Hex 5", "2nd parameter: bin dec hex oct\n", 1},
      {"conv dec hex", kRequired, 1},
      {"conv", kRequired, 1},
  });
}

TEST(Ascii, BothLayouts) {
  Fixture f;
  std::string hex = f.Run("ascii");
  EXPECT_EQ(hex, f.Run("ascii hex"));
  std::vector<std::string> lines;
  // Collects only text that ends in a newline; a last line without one would not be counted.
  for (size_t b = 0, e; (e = hex.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(hex.substr(b, e - b));
  // Has to be an ASSERT, because the lines below index into the vector. Nine lines are the header
  // and 8 rows of 16 codes, 0 to 127.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F   ");
  EXPECT_EQ(lines[1], "0  ^@  ^A  ^B  ^C  ^D  ^E  ^F  ^G  ^H  ^I  ^J  ^K  ^L  ^M  ^N  ^O  ");
  EXPECT_EQ(lines[3], "2      !   \"   #   $   %   &   '   (   )   *   +   ,   -   .   /   ");
  EXPECT_EQ(lines[8], "7  p   q   r   s   t   u   v   w   x   y   z   {   |   }   ~   \x7f   ");

  std::string dec = f.Run("ascii dec");
  // The header and 13 rows of ten. The last row starts at 120, so code 127 is its eighth cell and
  // the two cells after it are blank.
  EXPECT_EQ(std::count(dec.begin(), dec.end(), '\n'), 14);
  EXPECT_EQ(dec.substr(0, dec.find('\n')), "    0   1   2   3   4   5   6   7   8   9   ");
  // Row 03 starts at code 30, so the blank cell after ^_ is the space character, code 32.
  EXPECT_NE(dec.find("\n03  ^^  ^_      !   \"   #   $   %   &   '   \n"), std::string::npos);
  EXPECT_TRUE(dec.ends_with("\n12  x   y   z   {   |   }   ~   \x7f           \n"));

  ExpectSession(f, {{"ascii Dec", "1st parameter: dec hex\n", 1}});
}

// Shows colour changes in the output as {fN} and {bN}.
class ColourConsole : public FakeConsole {
 public:
  // The mark goes into the same output as the text, so a comparison also proves the order of
  // colour changes and characters.
  void TextColor(int c) override { Output() += "{f" + std::to_string(c) + "}"; }
  void TextBackground(int c) override { Output() += "{b" + std::to_string(c) + "}"; }
};

// With foreground 7 and background 1, inverse means text colour 1 on background 7. The two
// settings differ so that a missing swap would show.
TEST(Ascii, HeadersAndRowLabelsInInverseColours) {
  ColourConsole console;
  testing::FakeClock clock;
  testing::FakeSerialPort serial;
  testing::FakeNetwork net{clock};
  Program program(console, clock, serial, net);
  Context& ctx = program.ctx;
  ctx.settings.foregroundColor = 7;
  ctx.settings.backgroundColor = 1;
  Dispatch(ctx, "ascii dec");
  std::string out = console.Take();
  const std::string inverse = "{f1}{b7}", normal = "{f7}{b1}";
  // The four blanks over the row labels keep the normal colours, and each header cell is switched
  // to inverse and back on its own, its padding included.
  EXPECT_TRUE(out.starts_with("    " + inverse + "0   " + normal + inverse + "1   " + normal));
  // Only the two label digits are inverse; the blanks after them already have the normal colours.
  EXPECT_NE(out.find("\n" + inverse + "00" + normal + "  ^@  ^A"), std::string::npos);
  EXPECT_NE(out.find("\n" + inverse + "12" + normal + "  x   y"), std::string::npos);
}

}  // namespace
}  // namespace quorvant
