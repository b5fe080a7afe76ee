/*
 * Fills an Options object from the program's arguments and writes the usage text, both from one
 * table of flags. Each table row points at the Options member it sets, so the parser writes
 * straight into the caller's object. Arguments are read from left to right: the last of a repeated
 * flag wins, and values set before an error stay set. The default texts in the table are only
 * printed; the values in force are those the Options object already holds, so the two have to be
 * kept in step.
 */
#include "app/cli.h"

#include <charconv>
#include <functional>
#include <optional>
#include <variant>

#include <fmt/format.h>

namespace velt::app {

namespace {

// The pointer type held in target decides how an argument is read: a bool flag may stand alone, a
// string or int flag needs a value.
struct Flag {
  const char* name;
  std::variant<std::string*, int*, bool*> target;
  const char* def;
  const char* help;
};

// The rows point into o, so the table must not be used after o is gone.
std::vector<Flag> Flags(Options& o) {
  return {
      {"browser", &o.browser, "", "Browser to use: chrome, edge, chromium, none (or path to executable)"},
      {"e2e", &o.e2e, "false",
       "Internal: enable deterministic e2e smoke-test mode (skips startup network refreshes, update check, and radio "
       "auto-connect; prints machine-readable VELTLOGGER_URL=... to stdout right after bind). Not intended for end "
       "users."},
      {"init", &o.init, "false", "Show setup wizard (even if settings already exist)"},
      {"mode", &o.mode, "app", "Browser mode: app (default, no browser chrome) or tab (regular browser tab)"},
      {"no-recents", &o.noRecents, "false", "Suppress adding files to the recent files list"},
      {"port", &o.port, "8080", "HTTP server port (tries port through port+10 if busy)"},
      {"relay", &o.relay, "",
       "Override the team relay base URL for development (e.g. http://127.0.0.1:8787); empty uses the production relay"},
      {"sprint-test", &o.sprintTest, "", "Test sprint warning banner: ZAV, JOR, JORE, JORA, or MIV"},
      {"test-no-browser", &o.testNoBrowser, "false", "Simulate no Chromium browser found (for testing)"},
      {"time-anchor", &o.timeAnchor, "", "RFC3339 UTC time to anchor app.now() at startup (dev/testing for sprint workflow)"},
      {"verbose", &o.verbose, "false", "Enable verbose logging to console"},
  };
}

// Takes just these spellings: "True" is accepted, while "tRUE", "yes" and the empty text left by
// "-e2e=" give nullopt.
std::optional<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

}  // namespace

std::string Usage(const std::string& program) {
  // Flags needs an object to point into; here only the pointer types are looked at.
  Options dummy;
  std::string out = "Usage of " + program + ":\n";
  for (const auto& f : Flags(dummy)) {
    std::string kind = std::holds_alternative<std::string*>(f.target) ? " string"
                       : std::holds_alternative<int*>(f.target)       ? " int"
                                                                      : "";
    out += fmt::format("  -{}{}\n    \t{}", f.name, kind, f.help);
    // An empty string default is left out, and bool flags show none at all.
    if (std::holds_alternative<std::string*>(f.target) && *f.def) out += fmt::format(" (default \"{}\")", f.def);
    if (std::holds_alternative<int*>(f.target)) out += fmt::format(" (default {})", f.def);
    out += "\n";
  }
  return out;
}

ParseOutcome ParseOptions(const std::vector<std::string>& args, Options& o) {
  auto flags = Flags(o);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument or a lone "-" counts as the first non-option; the size test also guards
    // the reads of a[0] and a[1].
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      // A bare "--" ends the options and is itself dropped, so "-- -x" leaves "-x" in rest.
      if (a.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return {ParseOutcome::kError, "bad flag syntax: " + a};
    std::optional<std::string> value;
    // Split at the first "=" only, so "-relay=a=b" gives the name "relay" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Tested before the look-up, since the table has no row for help.
    if (name == "h" || name == "help") return {ParseOutcome::kHelp, ""};
    const Flag* flag = nullptr;
    for (const auto& f : flags) {
      if (name == f.name) flag = &f;
    }
    if (!flag) return {ParseOutcome::kError, "flag provided but not defined: -" + name};
    if (auto* b = std::get_if<bool*>(&flag->target)) {
      // A bool flag never takes the next argument: "-verbose false" sets verbose, then parsing
      // stops at "false", which goes to rest.
      if (!value) {
        **b = true;
        continue;
      }
      auto v = ParseBool(*value);
      if (!v) return {ParseOutcome::kError, fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name)};
      **b = *v;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return {ParseOutcome::kError, "flag needs an argument: -" + name};
      // The next argument is taken whatever it looks like, even with a leading hyphen; the
      // increment keeps the loop from reading it again.
      value = args[++i];
    }
    if (auto* s = std::get_if<std::string*>(&flag->target)) {
      **s = *value;
    } else if (auto* n = std::get_if<int*>(&flag->target)) {
      int v = 0;
      std::string_view t = *value;
      // from_chars does not accept a leading plus sign, so "+8081" is read as "8081".
      if (!t.empty() && t[0] == '+') t.remove_prefix(1);
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // The end pointer must reach the end of the text, which turns down "80x"; ec catches numbers
      // too large for int. The option is written only after both tests.
      if (t.empty() || ec != std::errc{} || p != t.data() + t.size()) {
        return {ParseOutcome::kError, fmt::format("invalid value \"{}\" for flag -{}: parse error", *value, name)};
      }
      **n = v;
    }
  }
  // Here i is at the first non-option, just past "--", or at args.size(), which leaves rest empty.
  o.rest.assign(args.begin() + static_cast<long>(i), args.end());
  return {};
}

}  // namespace velt::app
