// Encoding the client's relay frames and decoding the relay's, one frame per iteration on one
// core. A busy team event sends a status or QSO frame per contact and receives every
// teammate's; the target is above 100,000 frames a second each way.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "teams/frames.h"

namespace {

using namespace velt::teams;

const std::string kAdif =
    "<CALL:5>K1ABC<QSO_DATE:8>20250104<TIME_ON:6>201534<BAND:3>40m<FREQ:8>7.030250<MODE:2>CW<RST_SENT:3>599"
    "<RST_RCVD:3>579<NAME:4>Alan<STATE:2>MA<APP_VELTLOGGER_TEAMQSOID:38>W1AW-0123456789abcdef0123456789abcdef<EOR>";

std::vector<ClientFrame> ClientFrames() {
  return {
      StatusFrame{Status{"40m", 7030.25, "run", 123, 48, 369}},
      QSOFrame{QSOAction::Add, "W1AW-0123456789abcdef0123456789abcdef", kAdif},
      ChatFrame{"QSY to 7.030 <de> W1AW & K1ABC"},
      SyncFrame{1234, "e1-4f2a9c"},
  };
}

void BM_EncodeFrame(benchmark::State& state) {
  auto frames = ClientFrames();
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    auto text = EncodeFrame(frames[i++ % frames.size()]);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EncodeFrame);

std::vector<std::string> RelayFrames() {
  std::vector<std::string> out;
  for (auto& f : ClientFrames()) {
    std::string text = *EncodeFrame(f);
    // As the relay numbers it: seq, epoch, sender and time stamp added.
    text.pop_back();
    text += R"(,"seq":4711,"epoch":"e1-4f2a9c","from":{"call":"K1ABC","nr":77},"ts":"2025-01-04T20:15:34Z"})";
    out.push_back(text);
  }
  out.push_back(R"({"t":"pong"})");
  out.push_back(R"({"t":"chat","from":{"call":"K1ABC","nr":77},"text":"live line","ts":"2025-01-04T20:15:34Z"})");
  return out;
}

void BM_DecodeFrame(benchmark::State& state) {
  auto frames = RelayFrames();
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& text = frames[i++ % frames.size()];
    auto f = DecodeFrame(text);
    if (!f) state.SkipWithError("a frame did not decode");
    bytes += text.size();
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeFrame);

}  // namespace

BENCHMARK_MAIN();
