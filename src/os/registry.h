// The Windows registry: opening keys in either view, reading and enumerating values, deleting values and
// key trees. Linux has no registry: every call there fails as unavailable, never as success.
//
// A RegistryKey is used by one thread at a time; it closes its handle on destruction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::os {

enum class RegistryRoot { current_user, local_machine };
// KEY_READ, KEY_ALL_ACCESS.
enum class RegistryAccess { read, all };
// The program's own view, or KEY_WOW64_64KEY / KEY_WOW64_32KEY.
enum class RegistryView { native, bits64, bits32 };

// The registry's value types (REG_*).
namespace registry_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t string = 1;
inline constexpr std::uint32_t expandable_string = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t multi_string = 7;
inline constexpr std::uint32_t qword = 11;
}  // namespace registry_type

struct RegistryValue {
    // The value's name as UTF-8; none when the stored name is not valid Unicode.
    std::optional<std::string> name;
    std::uint32_t type = registry_type::none;
    // The stored bytes exactly (string types are UTF-16LE, usually with a final NUL).
    std::vector<std::uint8_t> data;
};

// The UTF-16 code units of string data; an odd last byte is ignored. Nothing is removed.
[[nodiscard]] std::u16string registry_utf16(const std::vector<std::uint8_t>& data);
// String data for a UTF-8 text: UTF-16LE with the final NUL.
[[nodiscard]] std::vector<std::uint8_t> registry_string_data(std::string_view text);

class RegistryKey {
  public:
    // Opens `subkey` (backslash-separated, UTF-8) of the root; the empty text opens the root itself.
    [[nodiscard]] static Result<RegistryKey, Error> open(RegistryRoot root, std::string_view subkey,
                                                         RegistryAccess access,
                                                         RegistryView view = RegistryView::native);

    // Opens the subkey, creating it and its missing parents, with full access.
    [[nodiscard]] static Result<RegistryKey, Error> create(RegistryRoot root, std::string_view subkey,
                                                           RegistryView view = RegistryView::native);

    RegistryKey() = default;
    ~RegistryKey();  // NOLINT(performance-trivially-destructible): the Windows build closes the key here
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The named value ("" for the default value). Fails with file_not_found when there is none.
    [[nodiscard]] Result<RegistryValue, Error> value(std::string_view name) const;
    // The value at an enumeration index; none past the last one.
    [[nodiscard]] Result<std::optional<RegistryValue>, Error> value_at(std::uint32_t index) const;
    // Stores the bytes exactly under the name with the type.
    [[nodiscard]] Result<void, Error> set_value(std::string_view name, std::uint32_t type,
                                                const std::vector<std::uint8_t>& data);
    [[nodiscard]] Result<void, Error> delete_value(std::string_view name);
    // Deletes the subkey with all its subkeys and values.
    [[nodiscard]] Result<void, Error> delete_tree(std::string_view subkey);

  private:
    explicit RegistryKey(std::intptr_t handle) : handle_(handle) {}
    static constexpr std::intptr_t no_handle = 0;
    std::intptr_t handle_ = no_handle;
    // The view the key was opened in; its subkeys are reached in the same view.
    RegistryView view_ = RegistryView::native;
};

}  // namespace zorvi::os
