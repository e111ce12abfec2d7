/*
 * Fails unconditionally and ignores the requested identity, which Linux cannot take.
 */
#include "os/app_identity.h"

namespace zorvi::os {

Result<void, Error> set_application_identity(std::string_view) {
    return fail(unavailable_error("SetCurrentProcessExplicitAppUserModelID"));
}

}  // namespace zorvi::os
