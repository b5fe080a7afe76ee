#include "app/logfiles/log_tools.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <boost/stacktrace.hpp>

#include "adif/merge.h"
#include "adif/parse.h"
#include "app/log.h"
#include "app/logbook/log_book.h"
#include "app/stats/stats_component.h"
#include "app/logfiles/file_handlers.h"
#include "app/logfiles/log_files.h"
#include "app/logfiles/upload_form.h"
#include "app/web/request_io.h"
#include "export/export_file.h"
#include "model/sort_orders.h"
#include "model/text.h"
#include "util/base64.h"
#include "util/files.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

// ---- merging ----

ojson ToJSON(const MergeADIFResult& r) {
  ojson j;
  j["success"] = r.success;
  j["message"] = r.message;
  j["addedCount"] = r.addedCount;
  j["skippedCount"] = r.skippedCount;
  j["totalProcessed"] = r.totalProcessed;
  j["qsoCount"] = r.qsoCount;
  if (r.importNoteCount != 0) j["importNoteCount"] = r.importNoteCount;
  if (!r.importNotesFile.empty()) j["importNotesFile"] = r.importNotesFile;
  if (r.nonQualifyingCount != 0) j["nonQualifyingCount"] = r.nonQualifyingCount;
  if (!r.skippedQSOsFile.empty()) j["skippedQSOsFile"] = r.skippedQSOsFile;
  j["logGen"] = r.logGen;
  model::WriteKept(j, r.kept);
  return j;
}

namespace {

MergeADIFResult Failed(std::string message) {
  MergeADIFResult r;
  r.message = std::move(message);
  return r;
}

}  // namespace

MergeADIFResult LogFiles::mergeUnguarded(std::string_view text) {
  // The reader takes any text; what it cannot understand becomes import notes.
  adif::LogWithNotes parsed = adif::ParseReaderWithNotes(text, "merged_file.adi");
  if (parsed.Log.QSOs.empty()) return Failed("No QSOs found in imported file");
  auto summary = std::make_shared<const adif::ImportSummary>(std::move(parsed.Summary));
  {
    util::WriterLock lk(importMu);
    importSummary = summary;
  }

  std::vector<model::QSO> incoming = parsed.Log.QSOs.TakeVector();
  adif::MergeCounts counts;
  int qsoCount = 0;
  std::uint64_t gen = 0;
  model::Kept kept = book_.Edit(
      [&](LogEdit& e) {
        model::LogFile& log = e.whole();
        adif::LogMerger merger(log, incoming.size());
        merger.ReadTracker(log, e.tracker());
        counts = merger.Append(log, std::move(incoming));
        if (counts.added > 0) {
          model::SortQSOs(log.QSOs, e.orderField(), e.orderDirection());
          merger.RebuildTracker(log, e.tracker());
          e.Rewrote(true);
        }
        qsoCount = static_cast<int>(log.QSOs.size());
        gen = book_.LogGen();
      });

  MergeADIFResult res;
  res.success = true;
  res.message = adif::MergeMessage(counts.added, counts.skipped);
  res.addedCount = counts.added;
  res.skippedCount = counts.skipped;
  res.totalProcessed = counts.total;
  res.qsoCount = qsoCount;
  res.logGen = gen;
  res.kept = std::move(kept);

  if (summary->HasNotes()) {
    res.importNoteCount = static_cast<int>(summary->Notes.size());
    if (auto p = writeImportNotesFile(summary.get()); p)
      res.importNotesFile = *p;
    else
      Logf("Warning: could not write import notes file: {}", p.error());
  }

  book_.analyzeQSOsForSkipReasons();
  const size_t nonQualifying = book_.SkippedQSOCount();
  if (nonQualifying > 0) {
    res.nonQualifyingCount = static_cast<int>(nonQualifying);
    if (auto p = book_.saveSkippedQSOsFile(); p)
      res.skippedQSOsFile = *p;
    else
      Logf("Warning: could not write skipped QSOs file: {}", p.error());
  }
  return res;
}

MergeADIFResult LogFiles::MergeADIFFile(std::string_view text) {
  // The locks are scoped, so they are released on this way out too. A memory
  // fault is no exception: the reader is kept bounds-safe instead.
  std::string what;
  try {
    return mergeUnguarded(text);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  std::ostringstream stack;
  stack << boost::stacktrace::stacktrace();
  Logf("MergeADIFFile: recovered from failure: {}\n{}", what, stack.str());
  return Failed("Could not merge ADIF file: the file appears to be malformed (" + what +
                "). See the VeltLogger console window for details.");
}

// ---- exports ----

ojson ToJSON(ExportResult r) {
  ojson j;
  j["success"] = r.success;
  if (!r.message.empty()) j["message"] = std::move(r.message);
  // A value read from a file in another encoding (Latin-1) is written as it is stored: bytes
  // that are not UTF-8 cannot cross a JSON string, so the file then travels in base64 as well.
  std::string bytes;
  if (!r.content.empty() && !model::utf8::IsValid(r.content)) bytes = util::Base64Encode(r.content);
  if (!r.content.empty()) j["content"] = std::move(r.content);  // the file is not copied again
  if (!bytes.empty()) j["contentBase64"] = std::move(bytes);
  if (!r.filename.empty()) j["filename"] = std::move(r.filename);
  if (!r.path.empty()) {
    j["path"] = std::move(r.path);
    j["count"] = r.count;
  }
  return j;
}

namespace {

ExportResult ExportFailed(std::string message) {
  ExportResult r;
  r.message = std::move(message);
  return r;
}

// The whole log, or the selected rows (the setting's delimiter), in a text format or ADIF.
ExportResult exportQSOsWithFormat(const std::string& csvDelimiter, model::QSORange qsos, std::string_view logPath,
                                  std::string_view format, bool selected, std::string_view delimiter) {
  const auto plan = exports::PlanExport(format, delimiter, csvDelimiter);
  auto text = exports::ExportText(plan, qsos);
  if (!text) return ExportFailed(text.error());
  ExportResult r;
  r.success = true;
  r.content = std::move(*text);
  r.filename = exports::ExportFileName(logPath, format, delimiter, csvDelimiter, selected);
  r.count = static_cast<int>(qsos.size());
  return r;
}

struct Selection {
  std::vector<model::QSO> qsos;
  std::string path;
};

// Copies of the rows with the given ids, in the log's current order. Every id must name a row of
// the open log: a selection that lost a row is refused whole, so no other QSO is ever written.
std::expected<Selection, std::string> SelectRows(const LogBook& book, std::span<const std::uint32_t> ids) {
  if (ids.empty()) return std::unexpected("No QSOs selected");
  std::vector<std::uint32_t> want(ids.begin(), ids.end());
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  return book.Read([&](const OpenLogView& v) -> std::expected<Selection, std::string> {
    Selection s;
    const auto at = model::FindRows(v.rows(), want);
    s.qsos.reserve(at.size());
    for (std::size_t i : at) s.qsos.push_back(v.rows()[i]);
    if (s.qsos.size() != want.size()) {
      const std::size_t gone = want.size() - s.qsos.size();
      return std::unexpected(fmt::format("{} of the {} selected {} no longer in the open log (deleted, or the log "
                                         "was reopened); nothing was exported. Select the QSOs again",
                                         gone, want.size(), gone == 1 ? "QSOs is" : "QSOs are"));
    }
    s.path = v.path();
    return s;
  });
}

}  // namespace

ExportResult LogFiles::ExportAllQSOs(std::string_view format, std::string_view delimiter) const {
  model::QSOSnapshot qsos;  // written with the lock released
  std::string path;
  book_.Read([&](const OpenLogView& v) {
    qsos = v.rows().Snapshot();
    path = v.path();
  });
  if (qsos.empty()) return ExportFailed("No QSOs to export");
  return exportQSOsWithFormat(config()->csvDelimiter, qsos, path, format, false, delimiter);
}

ExportResult LogFiles::ExportSelectedQSOsWithFormat(std::span<const std::uint32_t> ids,
                                                   std::string_view format) const {
  auto sel = SelectRows(book_, ids);
  if (!sel) return ExportFailed(sel.error());
  return exportQSOsWithFormat(config()->csvDelimiter, sel->qsos, sel->path, format, true, "");
}

ExportResult LogFiles::ExportSelectedQSOs(std::span<const std::uint32_t> ids) const {
  auto sel = SelectRows(book_, ids);
  if (!sel) return ExportFailed(sel.error());
  auto text = exports::ExportText(exports::ExportPlan{}, sel->qsos);
  if (!text) return ExportFailed(text.error());
  ExportResult r;
  r.success = true;
  r.content = std::move(*text);
  r.filename = exports::ExportFileName(sel->path, "adif", "", "", true);
  r.count = static_cast<int>(sel->qsos.size());
  return r;
}

ExportResult LogFiles::NameExportAll(std::string_view format, std::string_view delimiter) const {
  if (book_.currentQSOCount() == 0) return ExportFailed("No QSOs to export");
  ExportResult r;
  r.success = true;
  r.filename = exports::ExportFileName(book_.GetFilePath(), format, delimiter, config()->csvDelimiter, false);
  return r;
}

ExportResult LogFiles::NameExportSelected(std::span<const std::uint32_t> ids, std::string_view format) const {
  if (ids.empty()) return ExportFailed("No QSOs selected");
  ExportResult r;
  r.success = true;
  r.filename = exports::ExportFileName(book_.GetFilePath(), format, "", config()->csvDelimiter, true);
  return r;
}

// ---- handlers ----

namespace {

struct MergePathRequest {
  std::string path;
};
void from_json(const json& j, MergePathRequest& r) {
  RequireObject(j, "MergePathRequest");
  ReadKey(j, "path", r.path);
}

struct LogExportRequest {
  std::string format;
  std::string delimiter;
  std::string path;  // the file the user chose; empty: the text goes back in the reply
  bool nameOnly = false;  // only the name the export suggests, for the window's save dialog
};
void from_json(const json& j, LogExportRequest& r) {
  RequireObject(j, "ExportRequest");
  ReadKey(j, "format", r.format);
  ReadKey(j, "delimiter", r.delimiter);
  ReadKey(j, "path", r.path);
  ReadKey(j, "nameOnly", r.nameOnly);
}

struct ExportSelectedRequest {
  std::vector<std::uint32_t> ids;  // the chosen rows by row id
  std::string format;
  std::string path;
  bool nameOnly = false;
};
void from_json(const json& j, ExportSelectedRequest& r) {
  RequireObject(j, "ExportSelectedRequest");
  ReadKey(j, "format", r.format);
  ReadKey(j, "path", r.path);
  ReadKey(j, "nameOnly", r.nameOnly);
  // Positions name whatever row stands there when the request arrives, not the row the user chose.
  if (FindKey(j, "indices")) throw DecodeError("indices: rows are chosen by their row ids (\"ids\")");
  const json* v = FindKey(j, "ids");
  if (!v || v->is_null()) return;
  if (!v->is_array()) throw DecodeError("json: cannot unmarshal " + std::string(v->type_name()) + " into ids");
  r.ids.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_number_unsigned() || e.get<std::uint64_t>() > UINT32_MAX)
      throw DecodeError("json: cannot unmarshal " + e.dump() + " into ids of type uint32");
    r.ids.push_back(static_cast<std::uint32_t>(e.get<std::uint64_t>()));
  }
}

// Answers an export: its text in the reply, or, with a path, the text written to that file (as a
// save writes: a temporary file renamed over it) and only the path and the count in the reply.
void AnswerExport(Response& w, ExportResult res, const std::string& path) {
  if (res.success && !path.empty()) {
    if (auto wr = WriteChosenFile(path, res.content); !wr) {
      jsonResponse(w, ToJSON(ExportFailed("Failed to write file: " + wr.error())));
      return;
    }
    res.content.clear();
    res.content.shrink_to_fit();
    res.path = path;
  }
  jsonResponse(w, ToJSON(std::move(res)));
}

// The checked path of an export request (empty when none was sent); false once answered.
bool ExportPath(Response& w, std::string& path) {
  if (path.empty()) return true;
  auto clean = CheckedWritePath(path);
  if (!clean) {
    jsonResponse(w, ToJSON(ExportFailed("Failed to write file: " + clean.error())));
    return false;
  }
  path = std::move(*clean);
  return true;
}

// The merged file's bytes, or the reason it could not be read.
std::expected<std::string, std::string> ReadMergeFile(const LogFiles& files, const std::string& path) {
  // Only a regular file and no more than an upload may hold: a FIFO, a device
  // or a directory would hold the request or never end.
  const std::uint64_t cap = static_cast<std::uint64_t>(files.config()->maxUploadMb) * 1048576ULL;
  auto text = util::ReadRegularFile(path, cap);
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

}  // namespace

Handler handleMergeFile(LogFiles& files, Stats& stats) {
  return [&files, &stats](Response& w, Request& r) {
    auto body = r.Body();
    if (!body) {
      httpError(w, "Failed to read file: " + body.error(), 400);
      return;
    }
    auto part = ReadFormFile(r.Header("Content-Type"), *body, "file");
    if (!part) {
      httpError(w, "Failed to read file: " + part.error(), 400);
      return;
    }
    MergeADIFResult res = files.MergeADIFFile(part->content);
    body->clear();
    if (res.success) stats.statsPoke.Offer();
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleMergeFilePath(LogFiles& files, Stats& stats) {
  return [&files, &stats](Response& w, Request& r) {
    auto req = decodeJSON<MergePathRequest>(w, r);
    if (!req) return;
    if (req->path.empty()) {
      httpError(w, "Path is required", 400);
      return;
    }
    auto text = ReadMergeFile(files, req->path);
    if (!text) {
      jsonResponse(w, ojson{{"success", false}, {"message", "Failed to read file: " + text.error()}});
      return;
    }
    MergeADIFResult res = files.MergeADIFFile(*text);
    if (res.success) stats.statsPoke.Offer();
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleExport(LogFiles& files) {
  return [&files](Response& w, Request& r) {
    auto req = decodeJSON<LogExportRequest>(w, r);
    if (!req) return;
    if (req->nameOnly) return jsonResponse(w, ToJSON(files.NameExportAll(req->format, req->delimiter)));
    if (!ExportPath(w, req->path)) return;
    AnswerExport(w, files.ExportAllQSOs(req->format, req->delimiter), req->path);
  };
}

Handler handleExportSelected(LogFiles& files) {
  return [&files](Response& w, Request& r) {
    auto req = decodeJSON<ExportSelectedRequest>(w, r);
    if (!req) return;
    if (req->nameOnly) return jsonResponse(w, ToJSON(files.NameExportSelected(req->ids, req->format)));
    if (!ExportPath(w, req->path)) return;
    if (req->format.empty() || req->format == "adif")
      AnswerExport(w, files.ExportSelectedQSOs(req->ids), req->path);
    else
      AnswerExport(w, files.ExportSelectedQSOsWithFormat(req->ids, req->format), req->path);
  };
}

}  // namespace velt::app
