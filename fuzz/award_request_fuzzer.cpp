// An award application request body: the text fields in any key case, every date form the
// requests may use. A date that reads must exist on the calendar.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto d = velt::awards::parseMemberDateStr(text)) {
    using namespace std::chrono;
    const year_month_day ymd{year{d->year}, month{static_cast<unsigned>(d->month)}, day{static_cast<unsigned>(d->day)}};
    if (!ymd.ok()) std::abort();
  }
  const auto body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded()) return 0;
  for (const char* key : {"mbrDate", "kestDate", "tx8Date", "band", "tier", "awardType"})
    (void)velt::awards::parseMemberDateStr(velt::awards::requestText(body, key));
  (void)velt::awards::requestInt(body, "operatorDxcc");
  (void)velt::awards::applicantOperator(velt::awards::readApplicant(body));
  return 0;
}
