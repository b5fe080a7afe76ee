/*
 * Builds the fixed table of supported radios and hands out copies of it. Three row makers, one for
 * each style of protocol, fill the serial settings; a pass over the finished rows then adds shared
 * defaults, and lookups by exact name put special notes over them. That order matters, because
 * later text replaces earlier text. The table is built on the first call of AllModels, which
 * FindModel also goes through, and a row's name is its key throughout.
 */
#include "radio/models.h"

#include <initializer_list>
#include <set>

#include <nlohmann/json.hpp>

#include "model/text.h"

namespace velt::radio {

namespace {

using Bauds = std::vector<int>;

// The lists are copied into the rows when the table is built, so AllModels must not be called from
// another file's global initialiser, which could run before these are filled. A row whose rates
// fit no list gives its own, and each row's default baud must be among its rates.
const Bauds kK3{4800, 9600, 19200, 38400};
const Bauds kIcomOld{300, 1200, 4800, 9600, 19200};
const Bauds kIcomNew{4800, 9600, 19200, 38400, 57600, 115200};
const Bauds kKenwood6{4800, 9600, 19200, 38400, 57600, 115200};
const Bauds kKenwoodSlow{1200, 2400, 4800, 9600, 19200, 38400, 57600};
const Bauds kYaesu4{4800, 9600, 19200, 38400};

// digits is the fixed length of the frequency in an answer: with 11, "FA00014074000;" is 14 bytes,
// with 8 the same frequency is "FA14074000;", 11 bytes. Eight digits end at 99999999 Hz, just
// below 100 MHz. The CI-V fields keep the values RadioModel starts with.
RadioModel Kenwood(std::string name, int baud, Bauds bauds, int digits, std::string stop) {
  RadioModel m;
  m.Name = std::move(name);
  m.Protocol = "kenwood";
  m.DefaultBaud = baud;
  m.BaudRates = std::move(bauds);
  m.FreqDigits = digits;
  m.StopBits = std::move(stop);
  return m;
}

// CI-V packs two decimal digits into a byte, lowest pair first: 14074000 Hz in four bytes is 00 40
// 07 14. Four bytes therefore end at 99999999 Hz, while the usual five hold ten digits. Stop bits
// are "1" for each radio of this kind.
RadioModel Icom(std::string name, int baud, Bauds bauds, std::uint8_t civ, int bytes = 5) {
  RadioModel m;
  m.Name = std::move(name);
  m.Protocol = "icom_civ";
  m.DefaultBaud = baud;
  m.BaudRates = std::move(bauds);
  m.CIVAddr = civ;
  m.FreqBytes = bytes;
  m.StopBits = "1";
  return m;
}

// The caller names the protocol here, as these rows belong to several. Digits, byte count and CI-V
// address are not set, so code reading them has to look at Protocol first.
RadioModel Binary(std::string name, std::string protocol, int baud, Bauds bauds, std::string stop) {
  RadioModel m;
  m.Name = std::move(name);
  m.Protocol = std::move(protocol);
  m.DefaultBaud = baud;
  m.BaudRates = std::move(bauds);
  m.StopBits = std::move(stop);
  return m;
}

std::vector<RadioModel> BuildTable() {
  // Rows keep this order in AllModels. The maker function follows the protocol, not the brand, so
  // some Ten-Tec and the Xiegu radios are Icom rows. CI-V addresses repeat, 0x70 for the IC-7000,
  // G90 and X6100 for instance, so an address does not identify a model. Renaming a row means
  // renaming it in the notes below too.
  std::vector<RadioModel> t = {
      Kenwood("Elecraft K2", 4800, {4800}, 11, "1"),
      Kenwood("Elecraft K3", 4800, kK3, 11, "1"),
      Kenwood("Elecraft KX2", 4800, kK3, 11, "1"),
      Kenwood("Elecraft KX3", 4800, kK3, 11, "1"),
      Kenwood("Elecraft K4", 38400, {9600, 19200, 38400}, 11, "2"),
      Icom("Icom IC-703", 300, kIcomOld, 0x68),
      Icom("Icom IC-705", 4800, kIcomNew, 0xA4),
      Icom("Icom IC-706MkII-G", 300, kIcomOld, 0x58),
      Icom("Icom IC-718", 300, kIcomOld, 0x5E),
      Icom("Icom IC-735", 1200, {1200, 9600}, 0x04, 4),
      Icom("Icom IC-746", 300, kIcomOld, 0x56),
      Icom("Icom IC-746Pro", 300, kIcomOld, 0x66),
      Icom("Icom IC-756Pro", 300, kIcomOld, 0x5C),
      Icom("Icom IC-756ProII", 300, kIcomOld, 0x64),
      Icom("Icom IC-756ProIII", 300, kIcomOld, 0x6E),
      Icom("Icom IC-765", 300, kIcomOld, 0x2C),
      Icom("Icom IC-775DSP", 300, kIcomOld, 0x46),
      Icom("Icom IC-7000", 300, kIcomOld, 0x70),
      Icom("Icom IC-7100", 300, kIcomOld, 0x88),
      Icom("Icom IC-7200", 300, kIcomOld, 0x76),
      Icom("Icom IC-7300", 4800, kIcomNew, 0x94),
      Icom("Icom IC-7300MK2", 4800, kIcomNew, 0xB6),
      Icom("Icom IC-7400", 300, kIcomOld, 0x66),
      Icom("Icom IC-7410", 300, kIcomOld, 0x80),
      Icom("Icom IC-7600", 300, kIcomOld, 0x7A),
      Icom("Icom IC-7610", 4800, kIcomNew, 0x98),
      Icom("Icom IC-7700", 300, kIcomOld, 0x74),
      Icom("Icom IC-7800", 300, kIcomOld, 0x6A),
      Icom("Icom IC-7850/51", 300, kIcomOld, 0x8E),
      Icom("Icom (other CI-V radio)", 9600, {300, 1200, 4800, 9600, 19200, 38400, 57600, 115200}, 0x00),
      Kenwood("Kenwood TS-50", 4800, kKenwood6, 11, "2"),
      Kenwood("Kenwood TS-440", 4800, kKenwood6, 11, "1"),
      Kenwood("Kenwood TS-450", 4800, {4800}, 11, "2"),
      Kenwood("Kenwood TS-480", 4800, kKenwood6, 11, "1"),
      Kenwood("Kenwood TS-570", 1200, kKenwoodSlow, 11, "1"),
      Kenwood("Kenwood TS-590S", 4800, kKenwood6, 11, "1"),
      Kenwood("Kenwood TS-870", 1200, kKenwoodSlow, 11, "1"),
      Kenwood("Kenwood TS-890S", 4800, kKenwood6, 11, "1"),
      Kenwood("Kenwood TS-990S", 4800, kKenwood6, 11, "1"),
      Kenwood("Kenwood TS-2000", 4800, {4800, 9600, 19200, 38400, 57600}, 11, "1"),
      Icom("Ten-Tec Omni VI Plus", 1200, {1200, 2400, 4800, 9600, 19200}, 0x04),
      Icom("Ten-Tec Omni V (V.9)", 9600, {1200, 9600}, 0x04, 4),
      Binary("Ten-Tec Argonaut V", "tentec_pegasus", 1200, {1200}, "1"),
      Binary("Ten-Tec Jupiter", "tentec_pegasus", 57600, {57600}, "1"),
      Binary("Ten-Tec Orion", "tentec_pegasus", 57600, {57600}, "1"),
      Binary("Ten-Tec Omni VII", "tentec_pegasus", 57600, {57600}, "1"),
      Binary("Ten-Tec Argonaut VI", "tentec_eagle", 57600, {57600}, "1"),
      Binary("Ten-Tec Eagle", "tentec_eagle", 57600, {57600}, "1"),
      Icom("Xiegu G90", 19200, kIcomNew, 0x70),
      Icom("Xiegu X6100", 19200, kIcomNew, 0x70),
      Icom("Xiegu X6200", 19200, kIcomNew, 0xA4),
      Kenwood("QRP Labs QMX", 9600, {9600, 38400}, 11, "1"),
      Kenwood("Yaesu FT-450", 4800, kYaesu4, 8, "2"),
      Kenwood("Yaesu FT-950", 4800, kYaesu4, 8, "2"),
      Kenwood("Yaesu FT-2000", 4800, kYaesu4, 8, "2"),
      Kenwood("Yaesu FTDX-1200", 4800, kYaesu4, 8, "2"),
      Kenwood("Yaesu FTDX-3000", 4800, kYaesu4, 8, "2"),
      Kenwood("Yaesu FTDX-5000", 4800, kYaesu4, 8, "2"),
      Kenwood("Yaesu FT-710", 4800, {4800, 9600, 19200, 38400, 115200}, 9, "1"),
      Kenwood("Yaesu FT-891", 4800, kYaesu4, 9, "2"),
      Kenwood("Yaesu FT-991", 4800, kYaesu4, 9, "2"),
      Kenwood("Yaesu FT-991A", 4800, kYaesu4, 9, "2"),
      Kenwood("Yaesu FTDX10", 4800, kYaesu4, 9, "2"),
      Kenwood("Yaesu FTDX101D", 4800, kYaesu4, 9, "2"),
      Binary("Yaesu FT-1000MP", "yaesu_mp1", 4800, kYaesu4, "2"),
      Binary("Yaesu FT-1000MP Mark V", "yaesu_mp1", 4800, kYaesu4, "2"),
      Binary("Yaesu FT-817ND", "yaesu_legacy", 4800, {4800, 9600, 38400}, "2"),
      Binary("Yaesu FT-847", "yaesu_legacy", 4800, {4800, 9600, 57600}, "2"),
      Binary("Yaesu FT-857D", "yaesu_legacy", 4800, {4800, 9600, 38400}, "2"),
      Binary("Yaesu FT-897D", "yaesu_legacy", 4800, {4800, 9600, 38400}, "2"),
  };

  // Sets one text field, chosen by member pointer, in each row whose name is listed. Names must
  // match to the letter: one that fits no row is passed over without an error, and the note is
  // then simply absent.
  auto note = [&t](std::initializer_list<std::string_view> names, std::string RadioModel::*field, const char* text) {
    std::set<std::string_view> set(names);
    for (auto& m : t)
      if (set.contains(m.Name)) m.*field = text;
  };
  for (auto& m : t) {
    m.Parity = "none";
    // The first word of the name: "Ten-Tec Omni VII" gives "Ten-Tec". A name without a space would
    // be taken whole.
    m.Manufacturer = m.Name.substr(0, m.Name.find(' '));
    // Goes by protocol, so the Ten-Tec and Xiegu rows that speak CI-V get the note as well.
    if (m.Protocol == "icom_civ") m.CIVNote = "Change only if you changed it in the radio";
    // The space in the prefix makes it match the whole first word, not merely a name that begins
    // with the same letters.
    if (m.Name.starts_with("Elecraft ") || m.Name.starts_with("Kenwood "))
      m.DTRRTSNote = "If unable to connect try enabling RTS On";
  }
  // The first-word rule above gives "QRP" for this radio, so the two-word maker is put in by hand.
  note({"QRP Labs QMX"}, &RadioModel::Manufacturer, "QRP Labs");
  note({"Elecraft K3", "Elecraft KX2", "Elecraft KX3"}, &RadioModel::BaudNote, "4800 baud requires stop bits 2.0");
  note({"Icom (other CI-V radio)"}, &RadioModel::BaudNote, "Match the CI-V baud rate set in the radio");
  // Replaces the general CI-V note from the loop, and so must come after it; the same goes for the
  // two CIVNote calls that follow.
  note({"Icom IC-735"}, &RadioModel::CIVNote, "4-byte format. Change only if you changed it in the radio");
  // This row stands for no single radio, so its note asks for the address where the general one
  // advises against changing it.
  note({"Icom (other CI-V radio)"}, &RadioModel::CIVNote, "Enter your radio's CI-V address (hex, from its manual)");
  note({"Ten-Tec Omni V (V.9)"}, &RadioModel::CIVNote,
       "4-byte format (IC-735 compatible). Change only if you changed it in the radio");
  // The same advice as for Elecraft and Kenwood, set by name because the prefix test in the loop
  // does not reach these rows.
  note({"Ten-Tec Argonaut VI", "Ten-Tec Eagle"}, &RadioModel::DTRRTSNote, "If unable to connect try enabling RTS On");
  note({"Ten-Tec Jupiter", "Ten-Tec Orion"}, &RadioModel::DTRRTSNote, "Enable DTR On, RTS On, and CTS-FC");
  note({"Ten-Tec Omni VII"}, &RadioModel::DTRRTSNote, "Enable RTS On. If unable to connect try CTS-FC");
  note({"Yaesu FT-450", "Yaesu FT-2000", "Yaesu FTDX-1200", "Yaesu FTDX-3000", "Yaesu FTDX-5000"},
       &RadioModel::DTRRTSNote, "If unable to connect try enabling DTR On");
  note({"Yaesu FT-950"}, &RadioModel::DTRRTSNote, "Suggest setting RTS On");
  note({"Yaesu FT-710"}, &RadioModel::DTRRTSNote, "Recommend DTR On: No; RTS On: No");
  note({"Yaesu FT-991", "Yaesu FT-991A"}, &RadioModel::DTRRTSNote,
       "CAT RTS handshake: set RTS On (DTR Off), or set the radio's CAT RTS menu to OFF.");
  note({"Ten-Tec Omni VI Plus"}, &RadioModel::Notes,
       "Uses Icom CI-V protocol. Disable continuous data echo (CdE) in User Menu 2");
  note({"Ten-Tec Omni V (V.9)"}, &RadioModel::Notes,
       "Requires V.9 firmware. Radio uses DB25 female serial; a DB9-to-DB25 adapter (FTDI USB-to-serial "
       "recommended) is needed");
  note({"Xiegu G90", "Xiegu X6100", "Xiegu X6200"}, &RadioModel::Notes, "Uses Icom CI-V protocol");
  // The dash in this text is not ASCII. The file has to stay in UTF-8, since the JSON library by
  // default throws when it writes out a string that is not valid UTF-8.
  note({"QRP Labs QMX"}, &RadioModel::Notes, "USB serial — no external interface needed");
  return t;
}

}  // namespace

// Unlike the status and log entries, empty texts are written too, so a reader finds each key in
// every model. The address goes out as a plain number: 0x94 becomes 148.
nlohmann::ordered_json ToJSON(const RadioModel& m) {
  return nlohmann::ordered_json{{"Name", m.Name},
                     {"Manufacturer", m.Manufacturer},
                     {"Protocol", m.Protocol},
                     {"DefaultBaud", m.DefaultBaud},
                     {"BaudRates", m.BaudRates},
                     {"CIVAddr", m.CIVAddr},
                     {"FreqDigits", m.FreqDigits},
                     {"FreqBytes", m.FreqBytes},
                     {"Parity", m.Parity},
                     {"StopBits", m.StopBits},
                     {"BaudNote", m.BaudNote},
                     {"CIVNote", m.CIVNote},
                     {"DTRRTSNote", m.DTRRTSNote},
                     {"Notes", m.Notes}};
}

std::vector<RadioModel> AllModels() {
  // Built once; every caller gets its own copy to change.
  static const std::vector<RadioModel> table = BuildTable();
  // Returns a copy of the whole table, so a caller that needs it repeatedly should keep its own.
  return table;
}

// Compares full names without regard to case: "icom ic-7300" finds the row, "IC-7300" alone does
// not. The first match is returned as a copy, and an empty name finds nothing.
std::optional<RadioModel> FindModel(std::string_view name) {
  const std::string want = model::ToLower(name);
  for (auto& m : AllModels())
    if (model::ToLower(m.Name) == want) return m;
  return std::nullopt;
}

}  // namespace velt::radio
