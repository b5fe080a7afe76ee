/*
 * Streams both field text sizes as string views, so width and fill apply.
 */
#include "model/field_text.h"

#include <ostream>

namespace velt::model {

std::ostream& operator<<(std::ostream& os, const FieldText& t) { return os << t.view(); }
std::ostream& operator<<(std::ostream& os, const WideFieldText& t) { return os << t.view(); }

}  // namespace velt::model
