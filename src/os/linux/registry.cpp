/*
 * Lets code that uses RegistryKey build and run on Linux, where open and create never produce a
 * key. Each failure names the Windows call that would have been made; only the moves handle any
 * state.
 */
#include "os/registry.h"

#include <utility>

// Linux has no registry. Every call reports that, as an ordinary failure.
namespace zorvi::os {

Result<RegistryKey, Error> RegistryKey::open(RegistryRoot, std::string_view, RegistryAccess, RegistryView) {
    return fail(unavailable_error("RegOpenKeyEx"));
}

Result<RegistryKey, Error> RegistryKey::create(RegistryRoot, std::string_view, RegistryView) {
    return fail(unavailable_error("RegCreateKeyEx"));
}

// With no key ever opened, there is no handle to release.
RegistryKey::~RegistryKey() = default;

// The source is left with no_handle, so two objects never hold the same handle.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(std::exchange(other.handle_, no_handle)), view_(other.view_) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    // Assigning a key to itself changes nothing, because exchange returns the old handle before it
    // is stored again.
    handle_ = std::exchange(other.handle_, no_handle);
    view_ = other.view_;
    return *this;
}

Result<RegistryValue, Error> RegistryKey::value(std::string_view) const {
    return fail(unavailable_error("RegQueryValueEx"));
}

// Fails instead of returning an empty optional, so callers can tell the two apart.
Result<std::optional<RegistryValue>, Error> RegistryKey::value_at(std::uint32_t) const {
    return fail(unavailable_error("RegEnumValue"));
}

Result<void, Error> RegistryKey::set_value(std::string_view, std::uint32_t,
                                           const std::vector<std::uint8_t>&) {
    return fail(unavailable_error("RegSetValueEx"));
}

Result<void, Error> RegistryKey::delete_value(std::string_view) {
    return fail(unavailable_error("RegDeleteValue"));
}

Result<void, Error> RegistryKey::delete_tree(std::string_view) {
    return fail(unavailable_error("RegDeleteTree"));
}

}  // namespace zorvi::os
