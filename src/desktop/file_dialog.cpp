/*
 * Turns a page's dialog request into a command line for a desktop tool, runs it, and reads the
 * answer from its exit status and output. fileDialogRequest builds the request from filter text;
 * nativeLinuxDialog walks the tool order and translates the request into each tool's argument
 * syntax until one handles it. A cancel counts as handled with an empty path, so it ends the walk,
 * while a failed tool hands over to the next. uriToPath stands apart from that walk and turns a
 * URI into a file path.
 */
#include "desktop/file_dialog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "desktop/process.h"
#include "model/text.h"

namespace velt::desktop {

namespace {

std::string Join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// An empty list and a lone "*" both mean no restriction, so the argument builders then offer no
// narrower filter.
bool AllFiles(const std::vector<std::string>& patterns) {
  return patterns.empty() || (patterns.size() == 1 && patterns[0] == "*");
}

// An empty folder stays empty; turning it into "/" would point the dialog at the root.
std::string WithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

// The comparison is case-sensitive and relies on parseFilter having lower-cased the extensions.
std::string filterDisplayName(const std::vector<std::string>& extensions, const std::vector<std::string>& patterns) {
  auto has = [&](const char* e) { return std::find(extensions.begin(), extensions.end(), e) != extensions.end(); };
  if (extensions.size() == 2 && has("adi") && has("adif")) return "ADIF files";
  if (extensions.size() == 1) {
    if (extensions[0] == "adi") return "ADI files";
    if (extensions[0] == "csv") return "CSV files";
    if (extensions[0] == "txt") return "Text files";
  }
  return "Files (" + Join(patterns, ", ") + ")";
}

// For "*.ADI; *.adif;" the pieces are "*.ADI", "*.adif" and an empty one that is skipped. The
// extensions become adi and adif, so the name is "ADIF files", while the patterns keep their case.
ParsedFilter parseFilter(std::string_view text) {
  std::string t = model::AsciiTrim(text);
  ParsedFilter all{"All files", {"*"}};
  if (t.empty() || t == "*") return all;
  std::vector<std::string> patterns, extensions;
  size_t start = 0;
  // The last piece sets end to the size, so start becomes size + 1 and the loop stops.
  while (start <= t.size()) {
    size_t end = t.find(';', start);
    if (end == std::string::npos) end = t.size();
    std::string p = model::AsciiTrim(std::string_view(t).substr(start, end - start));
    start = end + 1;
    if (p.empty()) continue;
    if (p.starts_with("*.")) extensions.push_back(model::AsciiLower(p.substr(2)));
    patterns.push_back(std::move(p));
  }
  // A text of nothing but separators, such as ";;", also ends here as all files.
  if (patterns.empty() || std::find(patterns.begin(), patterns.end(), "*") != patterns.end()) return all;
  return {filterDisplayName(extensions, patterns), patterns};
}

std::string defaultSaveName(const std::vector<std::string>& patterns) {
  if (!patterns.empty() && patterns[0].starts_with("*") && patterns[0] != "*") return "file" + patterns[0].substr(1);
  return "log.adi";
}

// The substring search copes with lists and compound names: "X-LXQt ubuntu" matches lxqt.
std::vector<std::string> linuxDialogToolOrder(std::string_view desktops) {
  std::string d = model::AsciiLower(std::string(desktops));
  for (const char* kde : {"kde", "plasma", "lxqt"}) {
    if (d.find(kde) != std::string::npos) return {"kdialog", "zenity", "qarma"};
  }
  return {"zenity", "qarma", "kdialog"};
}

std::vector<std::string> linuxDialogToolOrder() {
  const char* a = std::getenv("XDG_CURRENT_DESKTOP");
  const char* b = std::getenv("XDG_SESSION_DESKTOP");
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return linuxDialogToolOrder(std::string(a ? a : "") + " " + (b ? b : ""));
}

std::vector<std::string> zenityArgs(const NativeDialogRequest& req) {
  // --no-markup: titles and names are shown as written, never read as Pango markup.
  std::vector<std::string> a = {"--file-selection", "--no-markup"};
  if (!req.title.empty()) a.push_back("--title=" + req.title);
  switch (req.kind) {
    case DialogKind::Save: {
      a.push_back("--save");
      a.push_back("--confirm-overwrite");
      std::string name = WithSlash(req.startFolder) + req.defaultName;
      if (!name.empty()) a.push_back("--filename=" + name);
      break;
    }
    case DialogKind::Folder:
      a.push_back("--directory");
      // The trailing slash makes zenity open inside the folder instead of selecting it in its
      // parent.
      if (!req.startFolder.empty()) a.push_back("--filename=" + WithSlash(req.startFolder));
      break;
    case DialogKind::Open:
      if (!req.startFolder.empty()) a.push_back("--filename=" + WithSlash(req.startFolder));
      break;
  }
  // zenity takes a filter as "name | patterns". The second entry lets the user leave the narrow
  // one.
  if (req.kind != DialogKind::Folder && !AllFiles(req.patterns)) {
    a.push_back("--file-filter=" + req.filterName + " | " + Join(req.patterns, " "));
    a.push_back("--file-filter=All files | *");
  }
  return a;
}

// kdialog wants the patterns before the label and a newline between filters: "*.adi *.adif|ADIF
// files", then "*|All Files".
std::string kdialogFilter(const NativeDialogRequest& req) {
  if (AllFiles(req.patterns)) return "*|All Files";
  return Join(req.patterns, " ") + "|" + req.filterName + "\n*|All Files";
}

std::vector<std::string> kdialogArgs(const NativeDialogRequest& req) {
  std::vector<std::string> a;
  // A title starting with "-" would be read as an option by kdialog's parser.
  std::string title = req.title;
  // A title made of dashes alone becomes empty, and the option is then left out together with its
  // value.
  title.erase(0, title.find_first_not_of('-') == std::string::npos ? title.size() : title.find_first_not_of('-'));
  if (!title.empty()) {
    a.push_back("--title");
    a.push_back(title);
  }
  switch (req.kind) {
    case DialogKind::Save:
      a.push_back("--getsavefilename");
      // The start path and the filter are positional, so the path is pushed even when empty;
      // leaving it out would move the filter into its place.
      a.push_back(WithSlash(req.startFolder) + req.defaultName);
      a.push_back(kdialogFilter(req));
      break;
    case DialogKind::Folder:
      a.push_back("--getexistingdirectory");
      a.push_back(req.startFolder.empty() ? "." : req.startFolder);
      break;
    case DialogKind::Open:
      a.push_back("--getopenfilename");
      a.push_back(req.startFolder.empty() ? "." : req.startFolder);
      a.push_back(kdialogFilter(req));
      break;
  }
  return a;
}

DialogOutcome runLinuxDialog(const std::vector<std::string>& argv, std::stop_token stop) {
  auto o = runProcess(argv, {.stop = std::move(stop)});
  std::string tool = argv.empty() ? std::string{} : argv[0];
  // Tested first, because a tool ended by the stop could otherwise be reported as a crash or a
  // cancel.
  if (o.stopped) return {{}, false, kDialogStopped};
  if (!o.startError.empty()) return {{}, false, o.startError};
  if (o.exited && o.exitStatus == 0) {
    while (!o.out.empty() && (o.out.back() == '\n' || o.out.back() == '\r')) o.out.pop_back();
    return {o.out, true, {}};
  }
  // Status 1 alone is ambiguous: a tool that cannot open the display may exit with it too, but
  // then it writes to standard error.
  if (o.exited && o.exitStatus == 1 && o.err.empty()) return {{}, true, {}};
  std::string why = o.exited ? "exit status " + std::to_string(o.exitStatus)
                             : "killed by signal " + std::to_string(o.signal);
  std::string err = model::AsciiTrim(o.err);
  return {{}, false, tool + ": " + why + (err.empty() ? "" : ": " + err)};
}

DialogOutcome nativeLinuxDialog(const NativeDialogRequest& req, const DialogEnv& env) {
  auto order = env.toolOrder ? env.toolOrder() : linuxDialogToolOrder();
  DialogOutcome last{{}, false, "no dialog tool found"};
  for (const auto& tool : order) {
    std::string path = env.findTool ? env.findTool(tool) : findOnPath(tool);
    if (path.empty()) continue;
    std::vector<std::string> argv = {path};
    // The choice goes by the tool's name, not by the path found; qarma takes zenity's arguments.
    auto args = tool == "kdialog" ? kdialogArgs(req) : zenityArgs(req);
    argv.insert(argv.end(), args.begin(), args.end());
    auto o = env.run ? env.run(argv) : runLinuxDialog(argv, env.stop);
    if (o.handled) return o;
    last = o;
    // Without this check, a stop that closed one tool's dialog would bring up the next tool's.
    if (env.stop.stop_requested()) {
      last.error = kDialogStopped;
      break;
    }
  }
  last.handled = false;
  return last;
}

NativeDialogRequest fileDialogRequest(std::string_view mode, std::string_view filterText, std::string title,
                                      std::string startFolder) {
  auto f = parseFilter(filterText);
  NativeDialogRequest r;
  r.kind = mode == "save" ? DialogKind::Save : DialogKind::Open;
  r.filterName = f.displayName;
  r.patterns = f.patterns;
  r.title = std::move(title);
  r.startFolder = std::move(startFolder);
  // Derived from the parsed patterns, so it must follow them: "*.csv" gives "file.csv".
  if (r.kind == DialogKind::Save) r.defaultName = defaultSaveName(r.patterns);
  return r;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string uriToPath(std::string_view uri) {
  // A URI parses when it has a scheme and its escapes are whole; the path is what follows the
  // authority, up to a query or fragment.
  auto fallback = [&] {
    std::string_view s = uri;
    if (s.starts_with("file://")) s.remove_prefix(7);
    return std::string(s);
  };
  size_t colon = uri.find(':');
  // The colon tests come first, so uri[0] is read only when there is a character. The cast is
  // needed because isalpha is undefined for negative char values.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0])))
    return fallback();
  for (size_t i = 1; i < colon; ++i) {
    char c = uri[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return fallback();
  }
  std::string_view rest = uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // Cut before decoding, so that an escaped %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    // A missing digit counts as -1, so a "%4" at the end falls back to the undecoded text. For
    // "%C3" the byte is 12 * 16 + 3 = 195.
    int hi = i + 1 < rest.size() ? HexValue(rest[i + 1]) : -1;
    int lo = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fallback();
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace velt::desktop
