// libFuzzer target: the slave's request checks, storing and answer building on
// any frame, in every framing. The first input byte picks the framing (and a
// few bits of the register buffer's contents); the rest is the frame, handed
// over in a buffer of exactly its size so that a read past it is caught.
// Besides memory errors it checks that a write changes only the cells of its
// own range inside the buffer (22 its one register, 23 its write range), that
// the checksum check, the broadcast rules and the quantity limits agree with
// what was stored, and that answers have the announced shape.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "modbus/wire/slave_frames.h"

namespace {

using quorvant::Framing;
using quorvant::RegisterBuffer;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Cells of one array that differ between two buffers lie in first..last
// (cut to the buffer).
template <typename Cells>
void OnlyChanged(const Cells& before, const Cells& after, size_t first, size_t last) {
  constexpr size_t cell = sizeof(before[0]);
  if (last >= before.size()) last = before.size() - 1;
  if (last < first) {
    Check(std::memcmp(before.data(), after.data(), before.size() * cell) == 0);
    return;
  }
  Check(std::memcmp(before.data(), after.data(), first * cell) == 0);
  Check(std::memcmp(before.data() + last + 1, after.data() + last + 1,
                    (before.size() - last - 1) * cell) == 0);
}

// The two starting contents: all zero, and every third cell set.
const RegisterBuffer& Start(bool patterned) {
  static const auto* zero = new RegisterBuffer();
  static const auto* pattern = [] {
    auto* b = new RegisterBuffer();
    for (int i = 1; i <= quorvant::kLastAddress; i += 3) {
      b->coil[i] = b->dinp[i] = 1;
      b->hreg[i] = b->ireg[i] = static_cast<uint16_t>(i * 7);
    }
    return b;
  }();
  return patterned ? *pattern : *zero;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Framing framing = static_cast<Framing>(data[0] % 3);
  std::vector<char> frame(data + 1, data + size);
  std::string_view view(frame.data(), frame.size());

  const RegisterBuffer* before = &Start(data[0] & 4);
  auto buffer = std::make_unique<RegisterBuffer>(*before);

  // The checksum check never reads past the frame; a frame that passes it
  // is the same request under either policy.
  const bool checksumOk = quorvant::RequestChecksumOk(framing, view);
  if (checksumOk) Check(quorvant::CheckRequest(framing, view, quorvant::ChecksumPolicy::kRequire)
                            .has_value() == quorvant::CheckRequest(framing, view).has_value());
  std::optional<quorvant::SlaveRequest> request = quorvant::CheckRequest(framing, view);
  if (!request) return 0;
  const quorvant::SlaveRequest& r = *request;
  Check(r.exceptionCode <= 4);
  const uint8_t f = r.function;
  bool write = f == 5 || f == 6 || f == 15 || f == 16 || f == 22 || f == 23;
  if (write && r.exceptionCode == quorvant::kNoException) Check(r.dataComplete);
  // The protocol's limits: a request past them is never carried out.
  if (r.exceptionCode == quorvant::kNoException) {
    const int most = f <= 2 ? 2000 : f == 15 ? 1968 : f == 16 ? 123 : 125;
    if (f <= 4 || f == 15 || f == 16 || f == 23) Check(r.quantity >= 1 && r.quantity <= most);
    if (f == 23) Check(r.writeQuantity >= 1 && r.writeQuantity <= 121);
  }
  if (quorvant::IsBroadcast(framing, r)) Check(framing != Framing::kTcp && r.slaveAddress == 0);
  if (quorvant::CarriedOutOnBroadcast(r)) Check(write && f != 23);

  quorvant::StoreWrite(r, *buffer);
  OnlyChanged(before->dinp, buffer->dinp, 1, 0);
  OnlyChanged(before->ireg, buffer->ireg, 1, 0);
  if (r.dataComplete && f == 15) {
    OnlyChanged(before->coil, buffer->coil, r.start, r.start + 8 * r.data.size() - 1);
  } else if (r.dataComplete && f == 5) {
    OnlyChanged(before->coil, buffer->coil, r.start, r.start);
  } else {
    OnlyChanged(before->coil, buffer->coil, 1, 0);
  }
  if (r.dataComplete && (f == 16 || f == 6 || f == 22)) {
    OnlyChanged(before->hreg, buffer->hreg, r.start, r.start + r.quantity - 1);
  } else if (r.dataComplete && f == 23) {
    OnlyChanged(before->hreg, buffer->hreg, r.writeStart, r.writeStart + r.writeQuantity - 1);
  } else {
    OnlyChanged(before->hreg, buffer->hreg, 1, 0);
  }

  std::vector<uint8_t> pdu = quorvant::AnswerPdu(r, *buffer, {9, "project"});
  Check(!pdu.empty() && pdu.size() <= 253);
  if (r.exceptionCode != quorvant::kNoException) {
    Check(pdu.size() == 2 && (pdu[0] & 0x80) != 0 && pdu[1] == r.exceptionCode);
  } else if (f == 22) {
    Check(pdu.size() == 7);
  } else if (write && f != 23) {
    Check(pdu.size() == 5);
  } else if (f == 8) {
    Check(pdu.size() == 3 + r.data.size());
  } else if (f == 43) {
    // Header, then as many objects as announced, each id, length, text.
    Check(pdu.size() >= 7);
    size_t at = 7;
    for (int n = pdu[6]; n > 0; --n) {
      Check(at + 2 <= pdu.size());
      at += 2 + pdu[at + 1];
    }
    Check(at == pdu.size());
  } else {
    Check(pdu.size() == 2u + pdu[1]);
  }
  if (framing == Framing::kTcp) return 0;

  std::string answer = quorvant::FrameAnswer(framing, r.slaveAddress, pdu);
  if (framing == Framing::kRtu) {
    Check(answer.size() == pdu.size() + 3);
  } else {
    Check(answer.size() == 2 * (pdu.size() + 2) + 3 && answer[0] == ':');
    for (size_t i = 1; i + 2 < answer.size(); ++i)
      Check(std::strchr("0123456789ABCDEF", answer[i]) != nullptr && answer[i] != '\0');
  }
  return 0;
}
