// Reading the text and number fields of an award request body. Keys match without regard to
// letter case (the awards window spells some keys differently from the replies); a field that
// is missing or of another type reads as empty or 0.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "awards/application.h"

namespace velt::awards {

const nlohmann::json* requestField(const nlohmann::json& body, std::string_view key);
std::string requestText(const nlohmann::json& body, std::string_view key);
int requestInt(const nlohmann::json& body, std::string_view key);

// The applicant block every application request carries: texts as the awards window sends them,
// dates as text.
struct ApplicantInput {
  std::string Callsign, FirstName, LastName, VELT, QTH, SPC;
  std::string MbrDate, KestDate, OsprDate, FalDate, Tx8Date;
};
// Reads "callsign", "firstName", "lastName", "velt", "qth", "spc" and the dates "mbrDate",
// "kestDate", "osprDate", "falDate", "tx8Date" as requestText does.
ApplicantInput readApplicant(const nlohmann::json& body);
// The applicant as the writers take it; a date that does not read stays unset.
ApplicationOperator applicantOperator(const ApplicantInput& in);

}  // namespace velt::awards
