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

void AddAwardRoutes(Router& r, App& app, Awards& aw);

}  // namespace velt::app
