#include "os/app_identity.h"

#include <shobjidl.h>
#include <windows.h>

#include <string>

#include "base/unicode.h"

namespace zorvi::os {

Result<void, Error> set_application_identity(std::string_view identity) {
    const std::u16string units = unicode::utf8_to_utf16(identity);
    const std::wstring wide(units.begin(), units.end());
    const HRESULT result = ::SetCurrentProcessExplicitAppUserModelID(wide.c_str());
    if (FAILED(result)) {
        return fail(system_error(static_cast<std::uint32_t>(HRESULT_CODE(result)),
                                 "SetCurrentProcessExplicitAppUserModelID"));
    }
    return {};
}

}  // namespace zorvi::os
