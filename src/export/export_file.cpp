/*
 * Turns an export request into a plan, a suggested file name and the finished text. PlanExport
 * settles format, delimiter and extension, and ExportFileName asks it too, so a name's extension
 * follows the same rules as the content. WriteExport passes the sink to the writer of the planned
 * format and folds that writer's error into one message; ExportText runs it over a sink in memory.
 * No state is kept between calls.
 */
#include "export/export_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "adif/writer.h"
#include "util/huge_pages.h"

namespace velt::exports {
namespace {

// The last element of a path without its extension; empty when the path has no element.
std::string_view stem(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // A last element that is only an extension, such as ".adi", gives an empty text, because its dot
  // stands at position 0.
  if (const size_t dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
  return path;
}

// Collects the text in one buffer that doubles when full, advised for huge pages.
class TextSink : public adif::Sink {
 public:
  explicit TextSink(size_t expected) { grow(expected); }
  std::error_code Write(std::string_view bytes) override {
    // Taking the larger of the two sizes lets one oversized write fit at once, while many small
    // rows cause few moves of the buffer.
    if (text.size() + bytes.size() > text.capacity()) grow(std::max(2 * text.capacity(), text.size() + bytes.size()));
    text.append(bytes);
    return {};
  }
  std::string text;

 private:
  void grow(size_t capacity) {
    text.reserve(capacity);
    // Growing can move the text to new memory, so the advice is repeated for the new address each
    // time.
    util::adviseHugePages(text.data(), text.capacity());
  }
};

// A generous size for the file: reserved memory costs nothing until it is written.
size_t expectedSize(const ExportPlan& plan, size_t qsos) {
  // An estimate, not a limit: 1000 QSOs as ADIF reserve 4096 + 640000 = 644096 bytes, and TextSink
  // grows when the rows need more.
  return 4096 + qsos * (plan.format == Format::ADIF ? 640 : 256);
}

}  // namespace

ExportPlan PlanExport(std::string_view format, std::string_view delimiterName,
                      std::string_view csvDelimiterSetting) {
  if (format == "csv") return {Format::CSV, {}, ".csv"};
  if (format == "pipe") return {Format::Pipe, {}, ".txt"};
  if (format == "delimited") {
    const std::string_view name = delimiterName.empty() ? csvDelimiterSetting : delimiterName;
    if (name == "semicolon" || name == "pipe") return {Format::Delimited, Delimiter(name), ".txt"};
    return {Format::Delimited, "comma", ".csv"};
  }
  return {Format::ADIF, {}, ".adi"};
}

std::string SuggestedFileName(std::string_view logPath, std::string_view suffix,
                              std::string_view extension) {
  const std::string_view base = logPath.empty() ? std::string_view("log") : stem(logPath);
  return fmt::format("{}{}{}", base, suffix, extension);
}

std::string SelectedADIFFileName(std::string_view logPath) {
  if (logPath.empty()) return "selected_qsos.adi";
  return SuggestedFileName(logPath, "_selected", ".adi");
}

std::string ExportFileName(std::string_view logPath, std::string_view format, std::string_view delimiterName,
                           std::string_view csvDelimiterSetting, bool selected) {
  if (selected && (format.empty() || format == "adif")) return SelectedADIFFileName(logPath);
  // Withholding the request's delimiter name for selected rows makes PlanExport fall back to the
  // setting.
  const ExportPlan plan = PlanExport(format, selected ? "" : delimiterName, csvDelimiterSetting);
  return SuggestedFileName(logPath, selected ? "_selected" : "", plan.extension);
}

std::expected<void, std::string> WriteExport(adif::Sink& sink, const ExportPlan& plan,
                                             model::QSORange qsos) {
  std::expected<void, adif::Error> r;
  std::string_view what;
  switch (plan.format) {
    case Format::CSV:
      what = "CSV";
      r = WriteCSV(sink, qsos);
      break;
    case Format::Pipe:
      what = "pipe-delimited";
      r = WritePipe(sink, qsos);
      break;
    case Format::Delimited:
      what = "delimited";
      r = WriteDelimited(sink, qsos, plan.delimiter);
      break;
    case Format::ADIF:
      what = "ADIF";
      r = adif::WriteADIF(sink, model::LogFile{}, qsos);
      break;
  }
  if (!r) return std::unexpected(fmt::format("Failed to generate {}: {}", what, r.error().message));
  return {};
}

std::expected<std::string, std::string> ExportText(const ExportPlan& plan, model::QSORange qsos) {
  TextSink sink(expectedSize(plan, qsos.size()));
  if (auto r = WriteExport(sink, plan, qsos); !r) return std::unexpected(std::move(r.error()));
  // The text is a member of sink, so without the move the return would copy the whole file.
  return std::move(sink.text);
}

}  // namespace velt::exports
