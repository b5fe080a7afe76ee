/*
 * Turns a JSON request body into the plain values the award code takes. Look-ups go through
 * requestField; requestText and requestInt add a type test and a default on top of it.
 * readApplicant gathers the applicant's texts that way, and applicantOperator then parses the five
 * date texts. A bad field raises no error, so a caller cannot tell a wrong type from a missing
 * key.
 */
#include "awards/request_json.h"

#include <cmath>
#include <limits>

#include "awards/basis.h"
#include "model/text.h"

namespace velt::awards {

const nlohmann::json* requestField(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  // An exact spelling wins over a differently cased one; the slower scan below runs only when
  // there is none and takes the first match in the object's own order.
  if (auto it = body.find(key); it != body.end()) return &*it;
  const std::string want = model::AsciiLower(key);
  for (auto it = body.begin(); it != body.end(); ++it)
    if (model::AsciiLower(it.key()) == want) return &*it;
  return nullptr;
}

std::string requestText(const nlohmann::json& body, std::string_view key) {
  const auto* f = requestField(body, key);
  return f && f->is_string() ? f->get<std::string>() : std::string();
}

int requestInt(const nlohmann::json& body, std::string_view key) {
  const auto* f = requestField(body, key);
  if (!f || !f->is_number()) return 0;
  const double v = f->get<double>();
  // Tested while still a double, because converting an out-of-range double to int is undefined:
  // 3e9 gives 0, while 2.9 passes and is cut to 2.
  if (!std::isfinite(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(v);
}

ApplicantInput readApplicant(const nlohmann::json& body) {
  ApplicantInput in;
  in.Callsign = requestText(body, "callsign");
  in.FirstName = requestText(body, "firstName");
  in.LastName = requestText(body, "lastName");
  in.VELT = requestText(body, "velt");
  in.QTH = requestText(body, "qth");
  in.SPC = requestText(body, "spc");
  in.MbrDate = requestText(body, "mbrDate");
  in.KestDate = requestText(body, "kestDate");
  in.OsprDate = requestText(body, "osprDate");
  in.FalDate = requestText(body, "falDate");
  in.Tx8Date = requestText(body, "tx8Date");
  return in;
}

ApplicationOperator applicantOperator(const ApplicantInput& in) {
  ApplicationOperator op;
  op.Callsign = in.Callsign;
  op.FirstName = in.FirstName;
  op.LastName = in.LastName;
  op.VELT = in.VELT;
  op.QTH = in.QTH;
  op.SPC = in.SPC;
  op.MbrDate = parseMemberDateStr(in.MbrDate);
  op.KestDate = parseMemberDateStr(in.KestDate);
  op.OsprDate = parseMemberDateStr(in.OsprDate);
  op.FalDate = parseMemberDateStr(in.FalDate);
  op.Tx8Date = parseMemberDateStr(in.Tx8Date);
  return op;
}

}  // namespace velt::awards
