/*
 * Turns HTTP requests into calls on the Journal and its results into JSON replies. Each factory
 * returns a lambda that holds the Journal, and for the deleting handlers the hub, by reference, so
 * both must outlive the handlers. A body is first decoded into one of the small request structs. A
 * failure in the journal still goes out as a JSON reply, mostly with success false and a message.
 * After a deletion the reply is written first, then the main window is notified.
 */
#include "app/journal/journal_handlers.h"

#include <fmt/format.h>

#include "app/journal/journal_session.h"
#include "app/web/request_io.h"
#include "model/fields.h"

namespace velt::app {

namespace {

struct restoreRequest {
  std::vector<std::string> ids;  // of the missing list's QSOs
  std::string session;
};
// Found by argument-dependent lookup, so it has to stay in the same namespace as its struct.
void from_json(const json& j, restoreRequest& r) {
  RequireObject(j, "restoreRequest");
  ReadKey(j, "ids", r.ids);
  ReadKey(j, "session", r.session);
}

struct recoverRequest {
  std::string session;
};
void from_json(const json& j, recoverRequest& r) {
  RequireObject(j, "recoverRequest");
  ReadKey(j, "session", r.session);
}

struct deleteBatchRequest {
  std::vector<std::string> dirNames;
};
void from_json(const json& j, deleteBatchRequest& r) {
  RequireObject(j, "deleteBatchRequest");
  ReadKey(j, "dirNames", r.dirNames);
}

struct deleteOlderRequest {
  // Stays below the minimum of 1 unless the request sets it, so an unset value deletes nothing.
  int days = 0;
};
void from_json(const json& j, deleteOlderRequest& r) {
  RequireObject(j, "deleteOlderRequest");
  ReadKey(j, "days", r.days);
}

// The id is the one findMissingQSOs made; the client sends it back to name the QSO in a restore.
// Seconds are dropped from the time: hour 9, minute 5 gives "09:05". A QSO without a time gets an
// empty string.
ordered_json modelQSOToMissing(const model::QSO& q, const std::string& id) {
  return {{"id", id},
          {"date", model::FormatDate(q.Date)},
          {"timeOn", q.TimeOn ? fmt::format("{:02}:{:02}", q.TimeOn->hour(), q.TimeOn->minute()) : std::string{}},
          {"call", q.Call},
          {"band", q.Band},
          {"mode", q.Mode},
          {"velt", q.VELT},
          {"name", q.Name},
          {"country", q.Country}};
}

ordered_json failure(const std::string& message) { return {{"success", false}, {"message", message}}; }

// The event carries no list, only the news that it changed.
void sessionsChanged(WSHub& hub) { hub.SendToWindow("main", "sessions-changed"); }

}  // namespace

Handler handleListSessions(Journal& journal) {
  return [&journal](Response& w, Request&) {
    // "sessions" stays null both on failure and when there are no sessions; "success" tells the
    // two apart.
    ordered_json j{{"success", true}, {"message", ""}, {"sessions", nullptr}};
    auto list = journal.listSessions();
    if (!list) {
      j["success"] = false;
      j["message"] = list.error();
    } else if (!list->empty()) {
      j["sessions"] = ordered_json::array();
      for (const auto& s : *list) j["sessions"].push_back(ToJSON(s));
    }
    jsonResponse(w, j);
  };
}

Handler handleGetMissingQSOs(Journal& journal) {
  return [&journal](Response& w, Request& r) {
    // An empty session name makes the journal search the sessions that match the open log; any
    // other name limits the search to that one session.
    auto res = journal.findMissingQSOs(QueryValue(r, "session"));
    if (!res) {
      jsonResponse(w, ordered_json{{"success", false},
                                   {"message", res.error()},
                                   {"missing", nullptr},
                                   {"count", 0},
                                   {"matched", false}});
      return;
    }
    // Made an array up front, so a search that finds nothing sends [] and not null.
    ordered_json missing = ordered_json::array();
    // ids and qsos run in parallel: findMissingQSOs adds one id per QSO after sorting them.
    for (std::size_t i = 0; i < res->qsos.size(); ++i) missing.push_back(modelQSOToMissing(res->qsos[i], res->ids[i]));
    jsonResponse(w, ordered_json{{"success", true},
                                 {"message", ""},
                                 {"missing", std::move(missing)},
                                 {"count", res->qsos.size()},
                                 {"matched", res->matched}});
  };
}

Handler handleRestoreMissingQSOs(Journal& journal) {
  return [&journal](Response& w, Request& r) {
    auto req = decodeJSON<restoreRequest>(w, r);
    if (!req) return;
    // The journal searches again and matches the ids against that result, so the session must be
    // the one the list was made with. An id that no longer matches makes success false, yet the
    // others are still restored: of three ids with one stale, "restored" can be 2.
    auto res = journal.restoreMissingQSOs(req->ids, req->session);
    ordered_json reply{{"success", res.success}, {"message", res.message}, {"restored", res.restored}};
    model::WriteKept(reply, res.kept);
    jsonResponse(w, reply);
  };
}

Handler handleRecoverFromSession(Journal& journal) {
  return [&journal](Response& w, Request& r) {
    auto req = decodeJSON<recoverRequest>(w, r);
    if (!req) return;
    // Replaces the open log and starts a new session for it. An empty name is refused here, unlike
    // in the missing list. The call can block for up to two minutes while that session's snapshot
    // is still being written.
    auto res = journal.recoverFromSession(req->session);
    jsonResponse(w, ordered_json{{"success", res.success},
                                 {"message", res.message},
                                 {"qsoCount", res.qsoCount},
                                 {"filePath", res.filePath},
                                 {"logGen", res.logGen}});
  };
}

Handler handleGetSessionsStats(Journal& journal) {
  return [&journal](Response& w, Request&) {
    auto st = journal.sessionsStats();
    if (!st) {
      // This failure reply has only "error", with no "success" key.
      jsonResponse(w, ordered_json{{"error", st.error()}});
      return;
    }
    jsonResponse(w, ordered_json{{"path", st->path}, {"count", st->count}, {"totalSize", st->totalSize}});
  };
}

Handler handleDeleteSession(Journal& journal, WSHub& hub) {
  return [&journal, &hub](Response& w, Request& r) {
    auto name = requireURLParam(w, r, "dirName");
    if (!name) return;
    if (name->empty()) {
      jsonResponse(w, failure("No session specified"));
      return;
    }
    if (auto res = journal.deleteSession(*name); !res) {
      jsonResponse(w, failure(res.error()));
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"message", "Session deleted"}});
    sessionsChanged(hub);
  };
}

Handler handleDeleteAllSessions(Journal& journal, WSHub& hub) {
  return [&journal, &hub](Response& w, Request&) {
    if (auto res = journal.deleteAllSessions(); !res) {
      jsonResponse(w, failure(res.error()));
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"message", "All sessions deleted"}});
    // The journal returns no count here, so every success is announced, unlike the batch
    // deletions.
    sessionsChanged(hub);
  };
}

Handler handleDeleteSessionsBatch(Journal& journal, WSHub& hub) {
  return [&journal, &hub](Response& w, Request& r) {
    auto req = decodeJSON<deleteBatchRequest>(w, r);
    if (!req) return;
    if (req->dirNames.empty()) {
      jsonResponse(w, failure("No sessions specified"));
      return;
    }
    // Names that cannot be resolved or removed are skipped, not reported: five names with two
    // failures give success true and deleted 3.
    auto n = journal.deleteSessions(req->dirNames);
    if (!n) {
      jsonResponse(w, failure(n.error()));
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"deleted", *n}});
    if (*n > 0) sessionsChanged(hub);
  };
}

Handler handleCountSessionsOlder(Journal& journal) {
  return [&journal](Response& w, Request& r) {
    auto req = decodeJSON<deleteOlderRequest>(w, r);
    if (!req) return;
    // Stays 0 for days below 1 and also when the journal reports an error; the reply does not tell
    // these from a true zero.
    int count = 0;
    if (req->days >= 1)
      if (auto old = journal.sessionsOlderThan(req->days)) count = static_cast<int>(old->size());
    jsonResponse(w, ordered_json{{"count", count}});
  };
}

Handler handleDeleteSessionsOlder(Journal& journal, WSHub& hub) {
  return [&journal, &hub](Response& w, Request& r) {
    auto req = decodeJSON<deleteOlderRequest>(w, r);
    if (!req) return;
    if (req->days < 1) {
      jsonResponse(w, failure("Days must be at least 1"));
      return;
    }
    // The old sessions are looked up anew, so the number deleted can differ from an earlier
    // count-older reply.
    auto n = journal.deleteSessionsOlderThan(req->days);
    if (!n) {
      jsonResponse(w, failure(n.error()));
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"deleted", *n}});
    if (*n > 0) sessionsChanged(hub);
  };
}

}  // namespace velt::app
