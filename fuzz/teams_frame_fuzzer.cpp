// libFuzzer target for the relay frame decoder. Besides decoding any bytes it checks that what
// a frame carries survives the client's own encoder: texts and status values read back equal,
// and event times format to text that parses to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "teams/frames.h"

using namespace velt::teams;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto f = DecodeFrame(text);
  if (!f) return 0;
  if (f->IsRecord() != (f->Seq > 0 && f->From.has_value())) std::abort();

  if (auto chat = EncodeFrame(ChatFrame{f->Text})) {
    auto back = DecodeFrame(*chat);
    if (!back || back->T != "chat" || back->Text != f->Text) std::abort();
  }
  Status status{f->Band, f->Freq, f->Op, f->Qsos, f->Rate30, f->Score};
  if (auto enc = EncodeFrame(StatusFrame{status})) {
    auto back = DecodeFrame(*enc);
    if (!back || back->Band != status.Band || back->Freq != status.Freq || back->Op != status.Op ||
        back->Qsos != status.Qsos || back->Rate30 != status.Rate30 || back->Score != status.Score)
      std::abort();
  }
  if (f->Session) {
    for (TimePoint t : {f->Session->Event.Start, f->Session->Event.End}) {
      auto back = ParseRFC3339(FormatRFC3339(t));
      if (!back || *back != t) std::abort();
    }
  }
  return 0;
}
