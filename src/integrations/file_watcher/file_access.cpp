/*
 * Puts the disk operations behind FileAccess and turns the platform's paths, times and canonical
 * texts into the forms the module works with. Each operation refuses a path that holds a NUL, then
 * hands over to the platform layer and passes its errors back unchanged. The implementation has no
 * state, so one shared instance serves all callers.
 */
#include "integrations/file_watcher/file_access.h"

#include <cstdlib>

#include "os/file_system.h"
#include "os/path_text.h"

namespace zorvi::file_watcher {
namespace {

// A string_view can carry a NUL in its middle, while system calls that take C strings stop at the
// first one: "a\0b" could reach the disk as "a".
bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

os::Error nul_error(std::string_view call) {
    return os::system_error(os::win_error::invalid_parameter, call);
}

class RealFileAccess final : public FileAccess {
  public:
    Result<FileStatus, os::Error> stat(std::string_view path) const override {
        if (holds_nul(path))
            return fail(nul_error("stat"));
        return file_status_of(path);
    }

    Result<std::vector<std::string>, os::Error> read_dir(std::string_view path) const override {
        if (holds_nul(path))
            return fail(nul_error("scandir"));
        auto entries = os::list_folder_names(os::path_from_utf8(path));
        if (!entries)
            return fail(entries.error());
        std::vector<std::string> names;
        names.reserve(entries->size());
        for (const auto& name : *entries)
            names.push_back(os::path_to_utf8(name));
        return names;
    }

    Result<std::string, os::Error> read_file(std::string_view path) const override {
        if (holds_nul(path))
            return fail(nul_error("open"));
        return os::read_file(os::path_from_utf8(path));
    }

    Result<void, os::Error> write_file(std::string_view path, std::string_view bytes) const override {
        if (holds_nul(path))
            return fail(nul_error("open"));
        const auto target = os::path_from_utf8(path);
        const auto temporary = os::path_from_utf8(std::string(path) + ".tmp");
        // A failed write returns before the rename, so the file at path keeps its earlier
        // contents.
        if (auto written = os::write_file(temporary, bytes); !written)
            return written;
        return os::rename(temporary, target);
    }

    Result<std::string, os::Error> canonical_path(std::string_view path) const override {
        if (holds_nul(path))
            return fail(nul_error("realpath"));
        return canonical_path_of(path);
    }
};

}  // namespace

std::shared_ptr<const FileAccess> real_file_access() {
    // Built on the first call; the language runs this initialisation once even when threads race
    // here.
    static const auto access = std::make_shared<const RealFileAccess>();
    return access;
}

double file_time_ms(os::FileTime time) {
    const bool before = time < os::unix_epoch_file_time;
    const std::uint64_t distance = before ? static_cast<std::uint64_t>(os::unix_epoch_file_time - time)
                                          : static_cast<std::uint64_t>(time - os::unix_epoch_file_time);
    // With 100 ns ticks, 15'000'000 ticks are 1 second and 5'000'000 ticks, giving 1000 + 500 =
    // 1500 ms. Present-day tick counts exceed the integers a double holds exactly, hence the split
    // before the conversion.
    const std::uint64_t seconds = distance / 10'000'000;
    const std::uint64_t ticks = distance % 10'000'000;
    const double ms =
        static_cast<double>(seconds) * 1000.0 + static_cast<double>(ticks) * 100.0 / 1'000'000.0;
    return before ? -ms : ms;
}

std::string without_long_path_prefix(std::string_view path) {
    // The UNC form is tested first because it also starts with the shorter prefix; the other order
    // would leave "UNC\server\x".
    if (path.starts_with("\\\\?\\UNC\\"))
        return "\\\\" + std::string(path.substr(8));
    if (path.starts_with("\\\\?\\"))
        return std::string(path.substr(4));
    return std::string(path);
}

}  // namespace zorvi::file_watcher
