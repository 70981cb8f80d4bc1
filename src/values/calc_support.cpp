// Guards shared by the calculator families.
#include "values/calc_support.h"

#include "shell/report.h"
#include "values/value_params.h"

namespace quorvant {

std::optional<int> TargetOrReport(Context& ctx, const CommandArgs& args, int required) {
  for (int i = 1; i <= required; ++i) {
    if (args.p[i].empty()) {
      Say(ctx, kErr05);
      return std::nullopt;
    }
  }
  return VariableOrReport(ctx, args.p[1]);
}

}  // namespace quorvant
