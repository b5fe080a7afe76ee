#include "app/logbook/qso_rows.h"

#include "model/fields.h"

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
  return d;
}

nlohmann::ordered_json ToJSON(const QSOData& d) {
  nlohmann::ordered_json j;
  j["rowNum"] = d.rowNum;
  j["masterIndex"] = d.masterIndex;
  j["date"] = d.date;
  j["timeOn"] = d.timeOn;
  j["timeOff"] = d.timeOff;
  j["call"] = d.call;
  j["name"] = d.name;
  j["freq"] = d.freq;
  j["band"] = d.band;
  j["mode"] = d.mode;
  j["rstSent"] = d.rstSent;
  j["rstRcvd"] = d.rstRcvd;
  j["velt"] = d.velt;
  j["qth"] = d.qth;
  j["state"] = d.state;
  j["country"] = d.country;
  j["spc"] = d.spc;
  j["dxcc"] = d.dxcc;
  j["qsl"] = d.qsl;
  j["qslSent"] = d.qslSent;
  j["qslRcvd"] = d.qslRcvd;
  j["grid"] = d.grid;
  if (d.txPower) j["txPower"] = *d.txPower;
  if (d.rxPower) j["rxPower"] = *d.rxPower;
  j["keyType"] = d.keyType;
  j["modified"] = d.modified;
  j["comment"] = d.comment;
  if (!d.contestId.empty()) j["contestId"] = d.contestId;
  if (!d.veltEvent.empty()) j["veltEvent"] = d.veltEvent;
  if (!d.stationCallsign.empty()) j["stationCallsign"] = d.stationCallsign;
  if (!d.operatorCall.empty()) j["operator"] = d.operatorCall;
  if (!d.myGrid.empty()) j["myGrid"] = d.myGrid;
  return j;
}

nlohmann::ordered_json ToJSON(const AddQSOResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["message"] = r.message;
  if (!r.warning.empty()) j["warning"] = r.warning;
  j["qso"] = ToJSON(r.qso);
  j["index"] = r.index;
  return j;
}

nlohmann::ordered_json ToJSON(const DeleteQSOResult& r) {
  return nlohmann::ordered_json{{"success", r.success}, {"message", r.message}};
}

nlohmann::ordered_json ToJSON(const RevertQSOResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["message"] = r.message;
  j["action"] = r.action;
  if (r.newIndex != 0) j["newIndex"] = r.newIndex;
  return j;
}

}  // namespace velt::app
