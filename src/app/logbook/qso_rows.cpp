#include "app/logbook/qso_rows.h"

#include "model/fields.h"
#include "util/json_writer.h"

namespace velt::app {

QSOData qsoToQSOData(const model::QSO& q, int rowNum) {
  QSOData d;
  d.rowNum = rowNum;
  d.date = model::FormatDate(q.Date);
  d.timeOn = model::FormatTime(q.TimeOn);
  d.timeOff = model::FormatTime(q.TimeOff);
  d.call = q.Call;
  d.name = q.Name;
  d.freq = q.Freq;
  d.band = q.Band;
  d.mode = q.Mode;
  d.rstSent = q.RSTSent;
  d.rstRcvd = q.RSTRcvd;
  d.velt = q.VELT;
  d.qth = q.QTH;
  d.state = q.State;
  d.country = q.Country;
  d.spc = q.SPC;
  d.dxcc = q.DXCC;
  const bool s = q.QSLSent == "Y", r = q.QSLRcvd == "Y";
  d.qsl = s && r ? "S/R" : s ? "S" : r ? "R" : "";
  d.qslSent = q.QSLSent;
  d.qslRcvd = q.QSLRcvd;
  d.grid = q.Grid;
  if (q.HasTXPower) d.txPower = q.TXPower;
  if (q.HasRXPower) d.rxPower = q.RXPower;
  d.keyType = q.KeyType;
  d.modified = q.Modified;
  d.comment = q.Comment;
  d.contestId = q.ContestID;
  d.veltEvent = q.VeltEvent;
  d.stationCallsign = q.StationCallsign;
  d.operatorCall = q.Operator;
  d.myGrid = q.MyGrid;
  d.rowId = q.Row.value;
  return d;
}

namespace {

// The keys of a row in the order the windows receive them: f(key, value) for
// each key the row has.
template <class F>
void EachField(const QSOData& d, F&& f) {
  f("rowNum", d.rowNum);
  f("masterIndex", d.masterIndex);
  f("date", d.date);
  f("timeOn", d.timeOn);
  f("timeOff", d.timeOff);
  f("call", d.call);
  f("name", d.name);
  f("freq", d.freq);
  f("band", d.band);
  f("mode", d.mode);
  f("rstSent", d.rstSent);
  f("rstRcvd", d.rstRcvd);
  f("velt", d.velt);
  f("qth", d.qth);
  f("state", d.state);
  f("country", d.country);
  f("spc", d.spc);
  f("dxcc", d.dxcc);
  f("qsl", d.qsl);
  f("qslSent", d.qslSent);
  f("qslRcvd", d.qslRcvd);
  f("grid", d.grid);
  if (d.txPower) f("txPower", *d.txPower);
  if (d.rxPower) f("rxPower", *d.rxPower);
  f("keyType", d.keyType);
  f("modified", d.modified);
  f("comment", d.comment);
  if (!d.contestId.empty()) f("contestId", d.contestId);
  if (!d.veltEvent.empty()) f("veltEvent", d.veltEvent);
  if (!d.stationCallsign.empty()) f("stationCallsign", d.stationCallsign);
  if (!d.operatorCall.empty()) f("operator", d.operatorCall);
  if (!d.myGrid.empty()) f("myGrid", d.myGrid);
  if (d.rowId != 0) f("rowId", d.rowId);
}

}  // namespace

nlohmann::ordered_json ToJSON(const QSOData& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  EachField(d, [&j](const char* key, const auto& v) { j[key] = v; });
  return j;
}

void WriteJSON(util::JSONWriter& w, const QSOData& d) {
  w.BeginObject();
  EachField(d, [&w](const char* key, const auto& v) { w.Field(key, v); });
  w.EndObject();
}

nlohmann::ordered_json ToJSON(const AddQSOResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["message"] = r.message;
  if (!r.warning.empty()) j["warning"] = r.warning;
  model::WriteKept(j, r.kept);
  j["qso"] = ToJSON(r.qso);
  j["index"] = r.index;
  return j;
}

nlohmann::ordered_json ToJSON(const DeleteQSOResult& r) {
  nlohmann::ordered_json j{{"success", r.success}, {"message", r.message}};
  model::WriteKept(j, r.kept);
  return j;
}

nlohmann::ordered_json ToJSON(const RevertQSOResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["message"] = r.message;
  j["action"] = r.action;
  if (r.newIndex != 0) j["newIndex"] = r.newIndex;
  model::WriteKept(j, r.kept);
  return j;
}

}  // namespace velt::app
