// A handler's reply as the server would send it: when the handler deferred it (it waits on a
// program it started), the reply once given.
#pragma once

#include <future>
#include <memory>

#include "app/web/http.h"

namespace velt::app {

inline Response ReplyOf(const Handler& handler, Request& r) {
  auto given = std::make_shared<std::promise<Response>>();
  Response w;
  w.deferrer = [given, &w] {
    return ReplyLater([given, made = w](const std::function<void(Response&)>& write) {
      Response out = made;
      out.deferrer = nullptr;
      write(out);
      given->set_value(std::move(out));
    });
  };
  handler(w, r);
  if (!w.deferred) return w;
  return given->get_future().get();
}

}  // namespace velt::app
