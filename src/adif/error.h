// The error value of the ADIF reader and writer.
#pragma once

#include <string>
#include <system_error>

namespace velt::adif {

// What went wrong, as a message naming the step ("error writing header: No space left on
// device"), with the underlying cause kept for callers that need to tell causes apart.
struct Error {
  std::string message;
  std::error_code cause;
};

}  // namespace velt::adif
