// The traffic log.
#include "modbus/link/traffic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_io.h"
#include "values/checksum.h"

namespace quorvant {

std::string DescribeFrame(Framing framing, FrameRole role, std::string_view bytes) {
  // Raw bytes are not given to the framing's codec; the empty answer makes TrafficLine leave out
  // the " | " part.
  if (role == FrameRole::kRaw) return {};
  return CodecOf(framing).describe(bytes, role);
}

std::string TrafficLine(std::string_view timestamp, Traffic direction, std::string_view where,
                        Framing framing, FrameRole role, std::string_view bytes) {
  std::string line(timestamp);
  line += direction == Traffic::kSent ? " TX " : " RX ";
  line += where;
  if (!bytes.empty()) line += " " + HexPairs(bytes);
  std::string said = DescribeFrame(framing, role, bytes);
  if (!said.empty()) line += " | " + said;
  return line;
}

bool TrafficLog::Open(const std::string& path) {
  // Opened before the old log is closed, so a path that cannot be opened leaves the current log,
  // its path and its loss count as they were.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  Close();
  fd_ = fd;
  path_ = path;
  lost_ = 0;
  failing_ = noticePending_ = false;
  return true;
}

// The loss count and a notice not yet taken outlive the close; the next successful Open clears
// them.
void TrafficLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void TrafficLog::Record(Traffic direction, std::string_view where, Framing framing,
                        FrameRole role, std::string_view bytes) {
  if (fd_ < 0) return;
  const std::string stamp = timestamp ? timestamp() : IsoLocalTime(clock_.Now(), 6);
  Append(TrafficLine(stamp, direction, where, framing, role, bytes) + "\r\n");
}

void TrafficLog::Note(std::string_view text) {
  if (fd_ < 0) return;
  const std::string stamp = timestamp ? timestamp() : IsoLocalTime(clock_.Now(), 6);
  Append(stamp + " " + std::string(text) + "\r\n");
}

void TrafficLog::Append(const std::string& line) {
  // A full disk loses the line, never the exchange, and never leaves a piece.
  int error = AppendWhole(fd_, line);
  if (error == 0) {
    failing_ = false;
    return;
  }
  ++lost_;
  lastError_ = error;
  // Only the first failure of a run raises the notice: three failed lines in a row add 3 to lost_
  // but give one notice, with the errno of the latest one.
  if (!failing_) noticePending_ = true;
  failing_ = true;
}

bool TrafficLog::TakeLossNotice(int& error) {
  if (!noticePending_) return false;
  // failing_ stays set, so more failures of the same run raise no second notice until an Append
  // succeeds or a file is opened.
  noticePending_ = false;
  error = lastError_;
  return true;
}

}  // namespace quorvant
