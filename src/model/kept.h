// What became of a change of the open log on disk. The log book answers every change with one:
// kept when a file holds it (the crash-recovery journal, or the log file saved at once because the
// journal could not take it), or standing in the open log alone, with the cause. A change no file
// holds is lost (or undone) when the program ends before the log is saved, so the user must be
// told: the type is [[nodiscard]], and WriteKept is the one place that puts it into a reply.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace velt::model {

class [[nodiscard]] Kept {
 public:
  // How the change is kept.
  enum class How : std::uint8_t {
    kUnchanged,  // nothing changed
    kNoRecord,   // a change the journal keeps no record of (an order, the log's header): a save keeps it
    kJournal,    // the journal's records, or the session the change started, hold it
    kRunEnd,     // an edit of a bulk run: the session the run's end starts holds it
    kSaved,      // the log file, written at once after the change
    kNotKept,    // the open log alone: neither the journal nor the log file
  };
  // What changed, as the reply names it.
  enum class What : std::uint8_t {
    kAdded,     // a QSO logged
    kUpdated,   // a QSO edited
    kDeleted,   // a QSO deleted (also a new QSO removed by a revert)
    kRestored,  // an edited QSO restored to its saved values
    kRows,      // the QSOs a tool changed (a merge, a fill, tags, restored or team records)
  };

  Kept() = default;  // nothing changed
  Kept(What what, How how, std::string cause = {}) : what_(what), how_(how), cause_(std::move(cause)) {}

  What what() const { return what_; }
  How how() const { return how_; }
  bool changed() const { return how_ != How::kUnchanged; }
  bool kept() const { return how_ != How::kNotKept; }
  // Why no file holds the change (what the journal's write answered); empty when kept.
  const std::string& cause() const { return cause_; }

  // The log file written after the change holds it now.
  void Saved() {
    if (how_ != How::kNotKept) return;
    how_ = How::kSaved;
    cause_.clear();
  }

  friend bool operator==(const Kept&, const Kept&) = default;

 private:
  What what_ = What::kRows;
  How how_ = How::kUnchanged;
  std::string cause_;
};

// What to tell the user about a change no file holds: what it did, the cause, and what to do.
// Empty when the change is kept.
std::string NotKeptWarning(const Kept& k);

// Writes a change's answer into its reply: nothing when it is kept; else the "warning" above and,
// for a change of one QSO, the reply's "message" followed by " but not kept on disk".
void WriteKept(nlohmann::ordered_json& reply, const Kept& k);

}  // namespace velt::model
