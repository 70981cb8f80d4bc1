// The project folder and the failure lines of a write.
#include "shell/project_files.h"

#include <sys/stat.h>

#include "shell/report.h"

namespace quorvant {

std::string DefaultFolder(Context& ctx) {
  // No separator is put between the two, so programDirectory has to bring its own trailing slash.
  std::string folder = ctx.programDirectory + ctx.projectName;
  // mkdir makes only the last folder of the path; when it exists already, the call fails with
  // EEXIST and changes nothing.
  if (!folder.empty()) ::mkdir(folder.c_str(), 0777);
  return folder + "/";
}

std::string FolderFor(Context& ctx, const SplitName& split) {
  return split.folder.empty() ? DefaultFolder(ctx) : split.folder;
}

std::string FolderAndBase(Context& ctx, std::string_view fileName) {
  SplitName split = SplitFileName(fileName);
  return FolderFor(ctx, split) + BaseName(split);
}

CommandResult FailWrite(Context& ctx, MessageId id, std::string_view tail,
                        const WriteOutcome& outcome, bool set) {
  Say(ctx, id, tail);
  // outcome.error is put into words only here, so without oldKept the line above stands alone.
  if (outcome.oldKept) Say(ctx, set ? kDsk02 : kDsk01, ErrorText(outcome.error) + ".");
  return kFailure;
}

}  // namespace quorvant
