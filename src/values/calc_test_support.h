// Table-driven checks of calculator commands through Dispatch, shared by the
// tests of the calculator families.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "testing/fixture.h"

namespace quorvant::testing {

constexpr const char* kFault = "Calculating error!\n";
constexpr const char* kRequired = "Parameter(s) required!\n";

// One command on the target variable x, which holds "old" before it.
// `stored` is x afterwards (nullptr: still "old"), `output` what the command
// writes. A command that writes something has failed ($? "1"); one that
// writes nothing has succeeded ($? "0").
struct CalcCase {
  const char* line;
  const char* stored;
  const char* output = "";
};

// Runs every case in a fresh state: "var x old", then `setup` (which must
// write nothing), then the case's line.
inline void ExpectCases(std::initializer_list<CalcCase> cases,
                        std::initializer_list<const char*> setup = {}) {
  for (const CalcCase& c : cases) {
    Fixture f;
    f.Run("var x old");
    for (const char* line : setup) ASSERT_EQ(f.Run(line), "") << line;
    EXPECT_EQ(f.Run(c.line), c.output) << c.line;
    EXPECT_EQ(f.Value("x"), c.stored ? c.stored : "old") << c.line;
    EXPECT_EQ(f.ctx.values.ResolveValue("$?"), *c.output ? "1" : "0") << c.line;
  }
}

// One line of a session: what it writes and the result it leaves in $?.
struct Step {
  const char* line;
  const char* output;
  int result = 0;
};

// Runs the steps in order in one state.
inline void ExpectSession(Fixture& f, std::initializer_list<Step> steps) {
  for (const Step& s : steps) {
    EXPECT_EQ(f.Run(s.line), s.output) << s.line;
    EXPECT_EQ(f.ctx.lastResult, s.result) << s.line;
  }
}

}  // namespace quorvant::testing
