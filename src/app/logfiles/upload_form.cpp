#include "app/logfiles/upload_form.h"

#include <algorithm>
#include <map>
#include <optional>

#include "model/text.h"

namespace velt::app {

namespace {

// Splits a header value such as `form-data; name="file"; filename="a b.adi"`
// into its first token and its parameters (names lower-cased, quotes and
// backslash escapes removed).
std::pair<std::string, std::map<std::string, std::string>> ParseHeaderParams(std::string_view v) {
  std::map<std::string, std::string> params;
  size_t i = v.find(';');
  std::string token = model::AsciiLower(model::AsciiTrimView(v.substr(0, i)));
  while (i != std::string_view::npos && i < v.size()) {
    ++i;  // past ';'
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    size_t eq = v.find('=', i);
    size_t semi = v.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    std::string name = model::AsciiLower(model::AsciiTrimView(v.substr(i, eq - i)));
    size_t p = eq + 1;
    while (p < v.size() && (v[p] == ' ' || v[p] == '\t')) ++p;
    std::string value;
    if (p < v.size() && v[p] == '"') {
      ++p;
      while (p < v.size() && v[p] != '"') {
        if (v[p] == '\\' && p + 1 < v.size()) ++p;
        value += v[p++];
      }
      if (p < v.size()) ++p;  // closing quote
      i = v.find(';', p);
    } else {
      size_t end = v.find(';', p);
      value = std::string(model::AsciiTrimView(v.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p)));
      i = end;
    }
    if (!name.empty()) params.emplace(std::move(name), std::move(value));
  }
  return {std::move(token), std::move(params)};
}

// Position of the next delimiter line "--boundary" that starts the body or
// follows a line break; npos when there is none.
size_t FindDelimiter(std::string_view body, std::string_view delim, size_t from) {
  for (size_t at = body.find(delim, from); at != std::string_view::npos; at = body.find(delim, at + 1)) {
    if (at != 0 && body[at - 1] != '\n') continue;
    // A delimiter line is the delimiter, then "--" or blanks up to the line end.
    size_t p = at + delim.size();
    if (body.substr(p, 2) == "--") return at;
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r')) ++p;
    if (p == body.size() || body[p] == '\n') return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<FormFile, std::string> ReadFormFile(std::string_view contentType, std::string_view body,
                                                  std::string_view field) {
  auto [media, ctParams] = ParseHeaderParams(contentType);
  if (media != "multipart/form-data") return std::unexpected("request Content-Type isn't multipart/form-data");
  auto b = ctParams.find("boundary");
  if (b == ctParams.end() || b->second.empty()) return std::unexpected("no multipart boundary param in Content-Type");
  const std::string delim = "--" + b->second;

  size_t at = FindDelimiter(body, delim, 0);
  if (at == std::string_view::npos) return std::unexpected("multipart: no parts in the body");
  for (;;) {
    size_t p = at + delim.size();
    if (body.substr(p, 2) == "--") break;  // closing delimiter
    // The rest of the delimiter line may hold blanks only.
    size_t eol = body.find('\n', p);
    if (eol == std::string_view::npos) return std::unexpected("multipart: unexpected end of body");
    if (!model::AsciiTrimView(body.substr(p, eol - p)).empty()) return std::unexpected("multipart: malformed delimiter line");
    p = eol + 1;

    // Part headers up to the empty line.
    std::map<std::string, std::string> headers;
    for (;;) {
      size_t e = body.find('\n', p);
      if (e == std::string_view::npos) return std::unexpected("multipart: unexpected end of part headers");
      std::string_view line = body.substr(p, e - p);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      p = e + 1;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::unexpected("multipart: malformed part header");
      headers[model::AsciiLower(model::AsciiTrimView(line.substr(0, colon)))] = std::string(model::AsciiTrimView(line.substr(colon + 1)));
    }

    size_t next = FindDelimiter(body, delim, p);
    if (next == std::string_view::npos) return std::unexpected("multipart: unexpected end of body");
    size_t end = next;  // the line break before the delimiter belongs to it
    if (end > p && body[end - 1] == '\n') --end;
    if (end > p && body[end - 1] == '\r') --end;

    auto cd = headers.find("content-disposition");
    if (cd != headers.end()) {
      auto [kind, params] = ParseHeaderParams(cd->second);
      auto name = params.find("name");
      auto fname = params.find("filename");
      if (kind == "form-data" && name != params.end() && name->second == field && fname != params.end() &&
          !fname->second.empty()) {
        return FormFile{body.substr(p, end - p), fname->second};
      }
    }
    at = next;
  }
  return std::unexpected("http: no such file");
}

}  // namespace velt::app
