#include "core/platform/console.h"

namespace tessary {

void use_plain_standard_streams() {}  // POSIX streams are bytes already

}  // namespace tessary
