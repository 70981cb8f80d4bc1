// Texts that came from outside (a device's text registers, a map file's
// units and names, identification objects): made safe to show on a terminal
// or a pipe, written as fields of a CSV file, and checked for the Unicode
// controls that reorder what a reader sees.
#pragma once

#include <string>
#include <string_view>

namespace quorvant {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8: what stands for a byte or a
// character that is not shown.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The text with every control character replaced by kReplacement: C0
// (0x00-0x1F, tab, CR and LF included), DEL, the C1 controls U+0080-U+009F,
// and every byte that does not belong to a well-formed UTF-8 character (a
// lone 0x9B would be an 8-bit CSI to a terminal). Other characters pass.
std::string ShownText(std::string_view text);

// Whether a text is a device's (or a file's) text, or a number Quorvant
// wrote: only foreign text is guarded against spreadsheet formulas.
enum class CsvText : bool { kNumber, kForeign };

// One field of a CSV line as RFC 4180 has it: in double quotes, each quote
// doubled, when it holds a comma, a quote, a CR or an LF (or a blank at
// either end, which some readers drop). A foreign text that starts with
// = + - @, a tab or a CR gets a leading ' first, so that a spreadsheet takes
// it as text and never as a formula.
std::string CsvField(std::string_view text, CsvText kind = CsvText::kNumber);

// The byte offset of the first bidirectional embedding, override or isolate
// (U+202A-U+202E, U+2066-U+2069) in a UTF-8 text, or npos.
size_t BidiControlAt(std::string_view text);

}  // namespace quorvant
