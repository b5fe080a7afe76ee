// Native file and folder dialogs run as desktop dialog tools (zenity, qarma, kdialog): the
// page's filter text, the tool order for the desktop, each tool's arguments, and how a tool's
// exit tells a choice, a cancel and a failure apart.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velt::desktop {

enum class DialogKind { Open, Save, Folder };

// Empty texts are items not given.
struct NativeDialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string filterName;             // display text of the filter
  std::vector<std::string> patterns;  // glob patterns
  std::string title;
  std::string startFolder;
  std::string defaultName;
};

struct ParsedFilter {
  std::string displayName;
  std::vector<std::string> patterns;
  bool operator==(const ParsedFilter&) const = default;
};

// "*.adi;*.adif" -> {"ADIF files", ["*.adi", "*.adif"]}; empty, "*" or a list holding "*" ->
// {"All files", ["*"]}.
ParsedFilter parseFilter(std::string_view text);
// "ADIF files", "ADI files", "CSV files", "Text files", else "Files (<patterns joined with ", ">)".
std::string filterDisplayName(const std::vector<std::string>& extensions, const std::vector<std::string>& patterns);
// The name a save dialog suggests: "file" + the first pattern without its "*" ("*.adi" ->
// "file.adi"), or "log.adi" when the first pattern is not of that form.
std::string defaultSaveName(const std::vector<std::string>& patterns);

// kdialog, zenity, qarma on KDE, Plasma and LXQt sessions; zenity, qarma, kdialog elsewhere.
// desktops is XDG_CURRENT_DESKTOP and XDG_SESSION_DESKTOP joined with a blank.
std::vector<std::string> linuxDialogToolOrder(std::string_view desktops);
// The order for this process's environment.
std::vector<std::string> linuxDialogToolOrder();

std::vector<std::string> zenityArgs(const NativeDialogRequest& req);
std::vector<std::string> kdialogArgs(const NativeDialogRequest& req);
std::string kdialogFilter(const NativeDialogRequest& req);

struct DialogOutcome {
  std::string path;   // the choice; empty for a cancel
  bool handled = false;  // the tool ran and either chose or was cancelled
  std::string error;  // why the tool did not handle the request
};

// Runs the tool (argv[0]) and waits: status 0 gives the chosen path (trailing CR/LF removed);
// status 1 with nothing on standard error is a cancel; anything else is not handled. A stop
// closes the dialog (its tool ends) and is not handled either.
DialogOutcome runLinuxDialog(const std::vector<std::string>& argv, std::stop_token stop = {});

// The error of a dialog closed because the program is closing.
inline constexpr const char* kDialogStopped = "dialog closed: the program is closing";

struct DialogEnv {
  std::function<std::vector<std::string>()> toolOrder;             // default: the environment's
  std::function<std::string(const std::string&)> findTool;         // default: PATH
  std::function<DialogOutcome(const std::vector<std::string>&)> run;  // default: runLinuxDialog
  std::stop_token stop;  // closes the dialog, whichever shows it
};

// Tries each tool found, in order, until one handles the request; not handled (with the last
// tool's error) when none did, and the caller falls back to the desktop portal.
DialogOutcome nativeLinuxDialog(const NativeDialogRequest& req, const DialogEnv& env = {});

// The request of an open or save dialog from the page's mode ("save" or anything else) and
// filter text.
NativeDialogRequest fileDialogRequest(std::string_view mode, std::string_view filterText, std::string title,
                                      std::string startFolder);

// A file:// URI's decoded path; a text that is no URI loses a leading "file://" only.
std::string uriToPath(std::string_view uri);

}  // namespace velt::desktop
