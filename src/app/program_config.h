// The program configuration file: colours, echo mode, serial port names and
// the command-line history, read at start and written at a normal end.
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"
#include "sys/file_io.h"

namespace quorvant {

// ProgramDirectory + "settings/quorvant.ini".
std::string ProgramConfigPath(const Context& ctx);

// Reads every setting; a missing file, key or bad value gives the default.
// A line the INI reader refuses is left out and the rest is read.
void LoadProgramConfig(Context& ctx);

// Reads the [tls] and [tls-roles] sections again (the tls command).
void LoadTlsSettings(Context& ctx);

// Writes every setting into the file, keeping the other sections and keys in
// it. The file is replaced in one step (a temporary file renamed over it). A
// file that had to be repaired while reading, or whose comments or empty
// sections the rewrite drops, is first kept as "quorvant.ini.bak" (or ".bak.1"
// to ".bak.99"); a file that exists but cannot be read is not touched at all.
// How the write went is given back: the exit says when it failed.
WriteOutcome SaveProgramConfig(Context& ctx);

// How a history line is stored as an INI value: the reader trims blanks at
// both ends, so a line with such blanks, or one that is itself wrapped in
// double quotes, is written inside double quotes.
std::string EncodeConfigText(std::string_view text);
std::string DecodeConfigText(std::string_view value);

}  // namespace quorvant
