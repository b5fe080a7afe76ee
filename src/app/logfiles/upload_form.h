// Reading one file part out of a multipart/form-data request body.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velt::app {

struct FormFile {
  std::string_view content;  // points into the body given to the reader
  std::string fileName;      // as the client named it; never used as a path
};

// Finds the part whose form field name is `field` in `body`, given the
// request's Content-Type. The error texts name what is wrong with the form.
std::expected<FormFile, std::string> ReadFormFile(std::string_view contentType, std::string_view body,
                                                  std::string_view field);

}  // namespace velt::app
