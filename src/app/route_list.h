// The complete list of the /api routes with the subsystem that owns each, and
// the stand-in that answers 501 for a listed route whose handler is not built.
#pragma once

#include <span>
#include <string_view>

#include "app/web/router.h"

namespace velt::app {

struct ListedRoute {
  std::string_view method;
  std::string_view pattern;
  std::string_view factory;  // the handler factory that serves it
  std::string_view owner;    // the subsystem that owns it
};

// All routes of the API, grouped by owner.
std::span<const ListedRoute> ListedRoutes();

// Registers a plain-text 501 "not implemented" handler for every listed
// route the router has no handler for yet; real handlers are left alone.
void registerNotImplementedRoutes(Router& r);

// The listed routes the router has no handler for.
std::vector<ListedRoute> MissingRoutes(const Router& r);

}  // namespace velt::app
