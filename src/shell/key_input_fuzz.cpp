// Fuzz target: arbitrary bytes as keys and as terminal output.
//
// The bytes are split into typing bursts at each 0xFF (a pause between two
// bursts, so lone Esc keys happen) and decoded; every extended key must come
// whole and every key be a byte. The same bytes are written to a terminal
// console, with windows and cursor moves taken from them, and its cursor must
// stay inside the window.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/key_input.h"
#include "testing/fake_console.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void DecodeKeys(std::string_view bytes) {
  quorvant::FedKeyInput input;
  for (std::string_view rest = bytes;;) {
    size_t pause = rest.find('\xff');
    input.Feed(rest.substr(0, pause));
    if (pause == std::string_view::npos) break;
    input.FeedAfterPause("");
    rest.remove_prefix(pause + 1);
  }
  quorvant::KeyDecoder decoder(input);
  // Each byte yields at most two keys, each pause at most one empty poll.
  const size_t limit = 4 * bytes.size() + 8;
  for (size_t polls = 0; !decoder.Ended(); ++polls) {
    Check(polls <= limit);
    if (!decoder.KeyWaiting()) continue;
    int key = decoder.ReadKey();
    Check(key >= 0 && key <= 255);
    if (key == 0 && !decoder.Ended()) {
      int code = decoder.ReadKey();
      Check(code > 0 && code <= 255);
    }
  }
}

void WriteToTerminal(std::string_view bytes) {
  quorvant::FakeTerminal t("", 80, 25);
  auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
  t.Window(1 + at(0) % 80, 1 + at(1) % 25, 1 + at(2) % 80, 1 + at(3) % 25);
  t.GotoXY(at(4) % 90, at(5) % 30);
  for (size_t i = 0; i < bytes.size(); i += 64) {
    t.Write(bytes.substr(i, 64));
    if (at(i) % 7 == 0) t.ClearToEol();
    if (at(i) % 11 == 0) t.NewLine();
    Check(t.WhereX() >= 1 && t.WhereX() <= 80 && t.WhereY() >= 1 && t.WhereY() <= 25);
    t.Output().clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DecodeKeys(bytes);
  WriteToTerminal(bytes);
  return 0;
}
