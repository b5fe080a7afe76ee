/*
 * Puts a change that no file holds into words for the user and merges them into a JSON reply, with
 * WriteKept taking its text from NotKeptWarning.
 */
#include "model/kept.h"

namespace velt::model {

std::string NotKeptWarning(const Kept& k) {
  if (k.kept()) return {};
  const std::string& cause = k.cause();
  switch (k.what()) {
    case Kept::What::kAdded:
      return "The QSO is in the open log but could not be written to disk (" + cause +
             "). It is lost if the program ends before the log is saved: free some disk space, then save the log.";
    case Kept::What::kUpdated:
      return "The edit is in the open log but could not be written to disk (" + cause +
             "). It is undone if the program ends before the log is saved: free some disk space, then save the log.";
    case Kept::What::kDeleted:
      return "The QSO is gone from the open log but its deletion could not be written to disk (" + cause +
             "). The QSO comes back if the program ends before the log is saved: free some disk space, then save "
             "the log.";
    case Kept::What::kRestored:
      return "The QSO is restored in the open log but its restoring could not be written to disk (" + cause +
             "). The edit comes back if the program ends before the log is saved: free some disk space, then save "
             "the log.";
    // Leaves the switch for the shared return below it. With no default label, a compiler that
    // checks enum switches can point out a new What that has no text.
    case Kept::What::kRows:
      break;
  }
  return "The changed QSOs are in the open log but could not be written to disk (" + cause +
         "). The changes are undone if the program ends before the log is saved: free some disk space, then save "
         "the log.";
}

void WriteKept(nlohmann::ordered_json& reply, const Kept& k) {
  if (k.kept()) return;
  if (k.what() != Kept::What::kRows) {
    // Uses find because operator[] would add a missing "message". The suffix is appended on each
    // call, so a reply should pass through here once per change.
    if (auto m = reply.find("message"); m != reply.end() && m->is_string())
      *m = m->get<std::string>() + " but not kept on disk";
  }
  reply["warning"] = NotKeptWarning(k);
}

}  // namespace velt::model
