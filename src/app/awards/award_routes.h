// The award area's routes and the folder opener they use.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/web/http.h"

namespace velt::app {

class App;
class Awards;
class Router;

// Creates the folder of the source (with its parents, mode 0755) and opens it
// on the desktop: 500 with the prefix and the source's error, "Could not
// create folder: …", "Could not open folder: …"; else {success, filePath}.
Handler makeOpenFolderHandler(std::function<std::expected<std::string, std::string>()> source, std::string prefix);

void AddAwardRoutes(Router& r, App& app, Awards& aw);

}  // namespace velt::app
