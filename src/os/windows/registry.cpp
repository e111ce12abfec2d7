#include "os/registry.h"

#include <vector>

#include "os/windows/system_call.h"

namespace zorvi::os {
namespace {

HKEY root_key(RegistryRoot root) {
    return root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

REGSAM view_flag(RegistryView view) {
    switch (view) {
        case RegistryView::bits64:
            return KEY_WOW64_64KEY;
        case RegistryView::bits32:
            return KEY_WOW64_32KEY;
        case RegistryView::native:
            break;
    }
    return 0;
}

HKEY key_of(std::intptr_t handle) {
    return reinterpret_cast<HKEY>(handle);
}

std::optional<std::string> strict_text(std::wstring_view units) {
    for (std::size_t at = 0; at < units.size(); ++at) {
        const wchar_t unit = units[at];
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
            units[at + 1] <= 0xDFFF) {
            ++at;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return narrow(units);
}

}  // namespace

Result<RegistryKey, Error> RegistryKey::open(RegistryRoot root, std::string_view subkey,
                                             RegistryAccess access, RegistryView view) {
    const REGSAM desired = (access == RegistryAccess::read ? KEY_READ : KEY_ALL_ACCESS) | view_flag(view);
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(root_key(root), wide(subkey).c_str(), 0, desired, &key);
    if (status != ERROR_SUCCESS) {
        return fail(windows_error(static_cast<DWORD>(status), "RegOpenKeyEx"));
    }
    RegistryKey opened(reinterpret_cast<std::intptr_t>(key));
    opened.view_ = view;
    return opened;
}

Result<RegistryKey, Error> RegistryKey::create(RegistryRoot root, std::string_view subkey,
                                               RegistryView view) {
    HKEY key = nullptr;
    const LSTATUS status = ::RegCreateKeyExW(root_key(root), wide(subkey).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | view_flag(view), nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return fail(windows_error(static_cast<DWORD>(status), "RegCreateKeyEx"));
    }
    RegistryKey created(reinterpret_cast<std::intptr_t>(key));
    created.view_ = view;
    return created;
}

RegistryKey::~RegistryKey() {
    if (handle_ != no_handle) {
        ::RegCloseKey(key_of(handle_));
    }
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(std::exchange(other.handle_, no_handle)), view_(other.view_) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        if (handle_ != no_handle) {
            ::RegCloseKey(key_of(handle_));
        }
        handle_ = std::exchange(other.handle_, no_handle);
        view_ = other.view_;
    }
    return *this;
}

Result<RegistryValue, Error> RegistryKey::value(std::string_view name) const {
    const std::wstring wide_name = wide(name);
    RegistryValue value;
    value.name = std::string(name);
    DWORD size = 0;
    for (;;) {
        DWORD type = REG_NONE;
        value.data.resize(size);
        const LSTATUS status =
            ::RegQueryValueExW(key_of(handle_), wide_name.c_str(), nullptr, &type, value.data.data(), &size);
        if (status == ERROR_SUCCESS && size <= value.data.size()) {
            value.type = type;
            value.data.resize(size);
            return value;
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            return fail(windows_error(static_cast<DWORD>(status), "RegQueryValueEx"));
        }
    }
}

Result<std::optional<RegistryValue>, Error> RegistryKey::value_at(std::uint32_t index) const {
    DWORD longest_name = 0;
    DWORD largest_data = 0;
    LSTATUS status = ::RegQueryInfoKeyW(key_of(handle_), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &longest_name, &largest_data, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        return fail(windows_error(static_cast<DWORD>(status), "RegQueryInfoKey"));
    }
    std::vector<wchar_t> name(longest_name + 1);
    RegistryValue value;
    value.data.resize(largest_data);
    for (;;) {
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(value.data.size());
        DWORD type = REG_NONE;
        status = ::RegEnumValueW(key_of(handle_), index, name.data(), &name_size, nullptr, &type,
                                 value.data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) {
            return std::optional<RegistryValue>();
        }
        if (status == ERROR_MORE_DATA) {
            // The value changed since the key was measured.
            name.resize(name.size() * 2 + 256);
            value.data.resize(std::max<std::size_t>(value.data.size() * 2, data_size) + 256);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return fail(windows_error(static_cast<DWORD>(status), "RegEnumValue"));
        }
        value.name = strict_text(std::wstring_view(name.data(), name_size));
        value.type = type;
        value.data.resize(data_size);
        return std::optional<RegistryValue>(std::move(value));
    }
}

Result<void, Error> RegistryKey::set_value(std::string_view name, std::uint32_t type,
                                           const std::vector<std::uint8_t>& data) {
    const LSTATUS status = ::RegSetValueExW(key_of(handle_), wide(name).c_str(), 0, type, data.data(),
                                            static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) {
        return fail(windows_error(static_cast<DWORD>(status), "RegSetValueEx"));
    }
    return {};
}

Result<void, Error> RegistryKey::delete_value(std::string_view name) {
    const LSTATUS status = ::RegDeleteValueW(key_of(handle_), wide(name).c_str());
    if (status != ERROR_SUCCESS) {
        return fail(windows_error(static_cast<DWORD>(status), "RegDeleteValue"));
    }
    return {};
}

Result<void, Error> RegistryKey::delete_tree(std::string_view subkey) {
    const LSTATUS status = ::RegDeleteTreeW(key_of(handle_), wide(subkey).c_str());
    if (status != ERROR_SUCCESS) {
        return fail(windows_error(static_cast<DWORD>(status), "RegDeleteTree"));
    }
    return {};
}

}  // namespace zorvi::os
