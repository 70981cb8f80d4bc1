// The traffic log.
#include "modbus/link/traffic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "modbus/wire/checksum.h"

namespace quorvant {

// Builds one text line per frame and appends it to the open log file. Record stamps the frame, has
// TrafficLine put together its parts, with the codec's description last, and writes the result
// straight to the descriptor. Open and Close own that descriptor, and -1 in fd_ means that the log
// is off.
std::string DescribeFrame(Framing framing, FrameRole role, std::string_view bytes) {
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
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  // The old log is closed only once the new one is open, so a failed Open leaves it running. Close
  // also clears path_, hence the assignment after it.
  Close();
  fd_ = fd;
  path_ = path;
  return true;
}

void TrafficLog::Close() {
  // The check lets Close run again on a closed log, as the destructor may do.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void TrafficLog::Record(Traffic direction, std::string_view where, Framing framing,
                        FrameRole role, std::string_view bytes) {
  if (fd_ < 0) return;
  const std::string stamp = timestamp ? timestamp() : IsoLocalTime(clock_.Now(), 6);
  std::string line = TrafficLine(stamp, direction, where, framing, role, bytes) + "\r\n";
  std::string_view rest = line;
  // A write may take only part of the line; the loop goes on with the rest, and repeats a write
  // that a signal interrupted.
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the line, not the exchange
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace quorvant
