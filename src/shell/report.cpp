// Standard message lines and parameter checks.
#include "shell/report.h"

#include <algorithm>

#include "shell/screen.h"

namespace quorvant {

void Say(Context& ctx, MessageId id) { ctx.console.WriteLine(ctx.Text(id)); }

// Nothing is put between the text and the tail, so a blank between them has to come from one of
// the two.
void Say(Context& ctx, MessageId id, std::string_view tail) {
  ctx.console.Write(ctx.Text(id));
  ctx.console.WriteLine(tail);
}

CommandResult Fail(Context& ctx, MessageId id) {
  Say(ctx, id);
  return kFailure;
}

CommandResult Fail(Context& ctx, MessageId id, std::string_view tail) {
  Say(ctx, id, tail);
  return kFailure;
}

void SayParameter(Context& ctx, int ordinal, std::string_view form) {
  ctx.console.Write(ctx.catalog.Ordinal(ordinal));
  ctx.console.Write(ctx.Text(kMsg05));
  ctx.console.WriteLine(form);
}

CommandResult ParameterFailure(Context& ctx, int ordinal, std::string_view form) {
  SayParameter(ctx, ordinal, form);
  return kFailure;
}

// Each word brings a blank before it: "on" and "off" give " on off", which can directly follow the
// text SayParameter writes.
std::string WordList(std::initializer_list<const char*> words) {
  std::string out;
  for (const char* w : words) {
    out += ' ';
    out += w;
  }
  return out;
}

// The result is the position in `words`, so callers depend on the order of their list: "off" in
// {"on", "off"} gives 1. The match is exact, case included.
std::optional<int> WordOrReport(Context& ctx, int ordinal, std::string_view text,
                                std::initializer_list<const char*> words) {
  int i = 0;
  for (const char* w : words) {
    if (text == w) return i;
    ++i;
  }
  SayParameter(ctx, ordinal, WordList(words));
  return std::nullopt;
}

std::string CertificateNamesNote(const Context& ctx, const std::vector<std::string>& names) {
  if (names.empty()) return ctx.Text(kTls31);
  std::string note = ctx.Text(kTls30);
  for (size_t i = 0; i < names.size(); ++i) note += (i ? ", " : "") + names[i];
  return note + ")";
}

CommandResult NotAvailable(Context& ctx, std::string_view word) {
  ctx.console.Write(word);
  ctx.console.WriteLine(": this command is not available yet.");
  return kFailure;
}

bool AskOverwrite(Context& ctx) {
  Say(ctx, kMsg14);
  for (;;) {
    // At the end of input a stream console keeps giving Esc, which is neither answer; without this
    // check the loop would not end. No answer counts as no.
    if (ctx.console.InputEnded()) return false;
    int key = ReadWholeKey(ctx.console);
    if (key == 'y' || key == 'Y') return true;
    if (key == 'n' || key == 'N') return false;
    if (ctx.console.InputEnded()) return false;
  }
}

// margin_ keeps the rows left out of a page, so that Count can work out the limit for a new
// height: 25 rows with a limit of 23 leave 2, and 40 rows then give 38.
Pager::Pager(Context& ctx, int limit)
    : ctx_(ctx), limit_(std::max(1, limit)), margin_(ctx.screenHeight - limit) {}

bool Pager::Count(bool newLineAfterPause) {
  Console& con = ctx_.console;
  if (!con.Interactive() || !con.IsTerminal()) return true;
  // With a limit of 23, the first 22 calls return here and the 23rd pauses.
  if (++count_ < limit_) return true;
  con.Write(ctx_.Text(kMsg23));
  // The pause waits for a key; a new window size counts the page anew (at
  // the new height), with the page drawn again in the full-screen layout
  // and the pause row written again.
  bool goOn = true;
  for (;;) {
    // goOn is still true on this way out; the return below asks for the stop again and gives
    // false.
    if (con.StopRequested()) break;
    if (con.TakeResize()) {
      AdoptWindowSize(ctx_);
      limit_ = std::max(1, ctx_.screenHeight - margin_);
      if (!LargeEnough(ctx_)) {
        // The size message took the screen: the page comes back with the size.
        if (!WaitForMinimumSize(ctx_, kMinScreenWidth, kMinScreenHeight)) break;
        con.TextColor(ctx_.settings.foregroundColor);
        con.TextBackground(ctx_.settings.backgroundColor);
        con.ClearWindow();
        con.ShowKeptText();
      }
      con.GotoXY(1, con.WhereY());
      con.ClearToEol();
      con.Write(ctx_.Text(kMsg23));
    }
    if (con.KeyPressed()) {
      const int key = ReadWholeKey(con);
      goOn = key != kKeyEsc && key != 'q' && key != 'Q';
      break;
    }
    // Polling with a short delay, rather than blocking in a key read, lets a stop or a new size be
    // noticed while no key comes.
    ctx_.clock.Delay(25);
  }
  // The pause text is wiped from its row, so the next line of output can take its place.
  con.GotoXY(1, con.WhereY());
  con.ClearToEol();
  if (newLineAfterPause && goOn) con.NewLine();
  count_ = 0;
  return goOn && !con.StopRequested();
}

}  // namespace quorvant
