// The QRZ XML service's reply document. A login answers
//
//   <?xml version="1.0" encoding="iso-8859-1" ?>
//   <QRZDatabase version="1.34" xmlns="http://xmldata.qrz.com">
//     <Session>
//       <Key>2331uf894c4bd29f3923f3bacf02c532d7bd9</Key>
//       <Count>123</Count>
//       <SubExp>Wed Jan 1 12:34:03 2025</SubExp>
//       <GMTime>Sun Aug 16 03:51:47 2024</GMTime>
//     </Session>
//   </QRZDatabase>
//
// and a look-up adds the station before the session:
//
//   <QRZDatabase version="1.34" xmlns="http://xmldata.qrz.com">
//     <Callsign>
//       <call>AA7BQ</call> <fname>FRED L</fname> <name>LLOYD</name> <addr2>Phoenix</addr2>
//       <state>AZ</state> <country>United States</country> <dxcc>291</dxcc> <grid>DM32af</grid>
//       ... (many more elements, ignored)
//     </Callsign>
//     <Session> <Key>...</Key> <Count>124</Count> ... </Session>
//   </QRZDatabase>
//
// Failures come back as <Session><Error>Session Timeout</Error></Session>, "Not found: XX1XX",
// "Username/password incorrect" and so on, always with status 200.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velt::qrz {

struct XmlSession {
  std::string Key;
  std::string Error;
  std::string SubExp;
};

struct XmlCallsign {
  std::string call, fname, name, addr2, state, country, dxcc, grid;
};

struct XmlReply {
  XmlSession Session;
  std::optional<XmlCallsign> Callsign;
};

// Reads one reply. Elements are matched by their local name whatever their namespace; unknown
// elements are ignored; no DTD is read and no entity other than XML's own is expanded. The
// encoding comes from the declaration (ISO-8859-1 or UTF-8); the texts come back in UTF-8.
// The error is the reason the body is not a QRZDatabase document.
std::expected<XmlReply, std::string> ParseXmlReply(std::string_view body);

}  // namespace velt::qrz
