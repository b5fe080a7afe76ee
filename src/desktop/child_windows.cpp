/*
 * Helpers for child windows that work on plain text: they turn a page path into a window id or
 * URL, decide whether a path may be opened, and read the output of wmctrl and similar tools. The
 * path check walks the text once from left to right, through page, query and fragment, and refuses
 * at the first character that does not fit. Apart from isWSL, which reads a file, the functions
 * depend only on their arguments.
 */
#include "desktop/child_windows.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "model/text.h"

namespace velt::desktop {

namespace {

std::optional<std::uint64_t> parseU64(std::string_view s) {
  s = model::AsciiTrimView(s);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole trimmed text: "12a" stops at the "a" and gives no value, as
  // does one too large for 64 bits.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The parameters a page reads from its own address; the program adds the start parameters
// and the token itself.
bool isPageParameter(std::string_view page, std::string_view name) {
  // Page and name must match as a pair, so "from" is refused on /awards.html.
  static constexpr std::pair<std::string_view, std::string_view> kOwn[] = {
      {"/awards.html", "dialog"},  // the award dialog to show first
      {"/events.html", "from"},    // "popup": opened from the start-up reminders
  };
  for (const auto& [p, n] : kOwn)
    if (p == page && n == name) return true;
  return false;
}

}  // namespace

std::string windowIDFromPath(std::string_view pagePath) {
  // Query and fragment go first, since a "/" or "." in them would mislead the searches from the
  // end: "/a/b.html?x=c.d" becomes "/a/b.html", then "b.html", then "b".
  std::string_view base = pagePath.substr(0, pagePath.find_first_of("?#"));
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (auto s = base.rfind('/'); s != std::string_view::npos) base.remove_prefix(s + 1);
  if (auto d = base.rfind('.'); d != std::string_view::npos) base = base.substr(0, d);
  return std::string(base);
}

std::optional<std::string> windowIDAlias(std::string_view windowId) {
  if (windowId == "logentry") return "logentry-compact";
  if (windowId == "logentry-compact") return "logentry";
  return std::nullopt;
}

bool isAllowedWindowPath(std::string_view path, const std::function<bool(std::string_view)>& pageExists) {
  // The shortest path that can pass is "/a.html", 7 characters.
  if (path.size() < 7 || path[0] != '/') return false;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  size_t i = 1;
  while (i < path.size() && (std::islower(static_cast<unsigned char>(path[i])) ||
                             std::isdigit(static_cast<unsigned char>(path[i])) || path[i] == '-'))
    ++i;
  if (i == 1 || path.substr(i, 5) != ".html") return false;
  size_t pageEnd = i + 5;
  size_t j = pageEnd;
  if (j < path.size() && path[j] == '?') {
    // Only the page's own parameters, each with a value of plain words.
    ++j;
    // Each round reads one name=value pair from j on. After a trailing "&" the next name has no
    // "=", so the path is refused.
    for (;;) {
      size_t k = j;
      while (k < path.size() && word(path[k])) ++k;
      std::string_view name = path.substr(j, k - j);
      if (k >= path.size() || path[k] != '=' || !isPageParameter(path.substr(0, pageEnd), name)) return false;
      j = ++k;
      while (k < path.size() && word(path[k])) ++k;
      if (k == j) return false;
      j = k;
      if (j < path.size() && path[j] == '&') {
        ++j;
        continue;
      }
      break;
    }
  }
  // Whatever is left has to be a fragment; a lone "#" passes.
  if (j < path.size()) {
    if (path[j] != '#') return false;
    for (++j; j < path.size(); ++j)
      if (!word(path[j])) return false;
  }
  // The page is looked up without query and fragment; an empty pageExists skips the lookup.
  return !pageExists || pageExists(path.substr(0, pageEnd));
}

std::string childWindowURL(int port, std::string_view pagePath) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(pagePath);
}

std::optional<std::string> wmctrlWindowForPID(std::string_view output, pid_t pid) {
  std::istringstream lines{std::string(output)};
  std::string line;
  const std::string want = std::to_string(pid);
  while (std::getline(lines, line)) {
    // Reading by words skips the padding between columns, and spaces in the title do no harm
    // because only the first three words are read.
    std::istringstream words(line);
    std::string handle, desktop, owner;
    if (words >> handle >> desktop >> owner && owner == want) return handle;
  }
  return std::nullopt;
}

bool sameXWindow(std::string_view activeOutput, std::string_view handle) {
  // Two texts that hold no number do not count as the same window.
  auto a = parseU64(activeOutput), b = parseU64(handle);
  return a && b && *a == *b;
}

bool isWSL(const std::string& procVersionPath) {
  std::ifstream in(procVersionPath, std::ios::binary);
  if (!in) return false;
  // Read to the end of the stream, because files under /proc report a size of 0.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return model::AsciiLower(text).find("microsoft") != std::string::npos;
}

}  // namespace velt::desktop
