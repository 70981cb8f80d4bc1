// Chooses the console for the process (placeholder: plain mode only).
#include "shell/host_console.h"

#include "shell/key_input.h"
#include "shell/plain_console.h"

namespace quorvant {

namespace {

class HostPlainConsole : public PlainConsole {
 public:
  HostPlainConsole() : PlainConsole(input_, 1), input_(0) {}

 private:
  FdKeyInput input_;
};

}  // namespace

std::unique_ptr<Console> MakeHostConsole() { return std::make_unique<HostPlainConsole>(); }

void RestoreHostTerminal() {}

}  // namespace quorvant
