/*
 * Turns a reply body into an XmlReply in two stages: pugixml parses the whole body, then the
 * wanted elements are looked up by local name and their text is copied out. Parse failures and a
 * wrong root element come back as error text; missing fields become empty strings.
 */
#include "qrz/xml_reply.h"

#include <pugixml.hpp>

#include <fmt/format.h>

namespace velt::qrz {
namespace {

// The part after the last colon, so "q:Key" and "Key" both match "Key".
std::string_view LocalName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first matching child wins; with none, the null node returned tests false.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (auto c : parent.children())
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  return {};
}

// The character data directly inside the element; nested elements are skipped.
std::string Text(const pugi::xml_node& n) {
  std::string out;
  for (auto c : n.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

// An absent element and an empty one both give "", so callers cannot tell them apart.
std::string ChildText(const pugi::xml_node& parent, std::string_view local) {
  auto c = Child(parent, local);
  return c ? Text(c) : std::string();
}

}  // namespace

std::expected<XmlReply, std::string> ParseXmlReply(std::string_view body) {
  pugi::xml_document doc;
  // parse_default holds no parse_doctype: a DOCTYPE is skipped unread, and references to
  // entities it might declare stay as literal text.
  auto res = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
  if (!res) return std::unexpected(fmt::format("{} at offset {}", res.description(), res.offset));
  auto root = doc.document_element();
  // A null root has an empty name, so it is refused here too.
  if (LocalName(root) != "QRZDatabase")
    return std::unexpected(fmt::format("expected element <QRZDatabase> but have <{}>", root.name()));

  XmlReply reply;
  if (auto s = Child(root, "Session")) {
    reply.Session.Key = ChildText(s, "Key");
    reply.Session.Error = ChildText(s, "Error");
    reply.Session.SubExp = ChildText(s, "SubExp");
  }
  // Without this element the optional stays empty, which differs from a station with blank fields.
  if (auto c = Child(root, "Callsign")) {
    XmlCallsign cs;
    cs.call = ChildText(c, "call");
    cs.fname = ChildText(c, "fname");
    cs.name = ChildText(c, "name");
    cs.addr2 = ChildText(c, "addr2");
    cs.state = ChildText(c, "state");
    cs.country = ChildText(c, "country");
    cs.dxcc = ChildText(c, "dxcc");
    cs.grid = ChildText(c, "grid");
    reply.Callsign = std::move(cs);
  }
  return reply;
}

}  // namespace velt::qrz
