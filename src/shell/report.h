// Helpers for the messages every handler writes: a catalog line, the standard
// parameter line ("2nd parameter: 1-9999") and checks that report and give up.
// The checks that read a parameter as a value are values/value_params.h.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"

namespace quorvant {

// Writes the catalog text and a line end.
void Say(Context& ctx, MessageId id);
// Writes the catalog text, then `tail`, then a line end.
void Say(Context& ctx, MessageId id, std::string_view tail);
// Say, then failure.
CommandResult Fail(Context& ctx, MessageId id);
CommandResult Fail(Context& ctx, MessageId id, std::string_view tail);

// The parameter line: ordinal word n, "parameter:", then `form` (a range such
// as " 1-9999" or words each preceded by a blank), then a line end.
void SayParameter(Context& ctx, int ordinal, std::string_view form);
CommandResult ParameterFailure(Context& ctx, int ordinal, std::string_view form);
// " w1 w2 w3": the words each preceded by a blank.
std::string WordList(std::initializer_list<const char*> words);

// Index of `text` among `words` (exact match), or the parameter line listing
// them and nothing.
std::optional<int> WordOrReport(Context& ctx, int ordinal, std::string_view text,
                                std::initializer_list<const char*> words);

// What a certificate that does not name the host names instead, for the end
// of that message: " (the certificate names DNS:plc.example, IP:10.0.0.2)",
// or " (the certificate names no host)".
std::string CertificateNamesNote(const Context& ctx, const std::vector<std::string>& names);

// For commands whose part is not built yet.
CommandResult NotAvailable(Context& ctx, std::string_view word);

// Asks msg14 and reads keys until y or n; true for y. End of a non-terminal
// input answers n.
bool AskOverwrite(Context& ctx);

// Counts listed lines and pauses with msg23 after `limit` of them, on a
// terminal only. Any key turns the page; Esc and q leave the listing.
class Pager {
 public:
  // `limit` is the screen height less a margin; the margin is kept when the
  // window changes its size.
  Pager(Context& ctx, int limit);
  // Call after each listed line. `newLineAfterPause`: write a line end after
  // clearing the pause row (the var/const listings do). False once the
  // reader has left the listing: nothing more is to be listed.
  [[nodiscard]] bool Count(bool newLineAfterPause = false);

 private:
  Context& ctx_;
  int limit_;
  int margin_;
  int count_ = 0;
};

}  // namespace quorvant
