/*
 * Finds folders and the program's own path from the user database, the environment and the kernel,
 * and refuses the Windows folders as unavailable. The lookups that fill a buffer of unknown need
 * start at 4,096 bytes and double it until the text fits or a limit is passed.
 */
#include "os/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/linux/errno_error.h"

namespace zorvi::os {

Result<std::filesystem::path, Error> system_folder() {
    return fail(unavailable_error("system folder"));
}

Result<std::filesystem::path, Error> windows_folder() {
    return fail(unavailable_error("Windows folder"));
}

Result<std::filesystem::path, Error> known_folder(KnownFolder) {
    return fail(unavailable_error("known folder"));
}

Result<std::filesystem::path, Error> user_profile_folder() {
    // The pointers in entry lead into this buffer, so the folder is copied into a path before the
    // buffer goes away.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int result = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r returns its error number, so errno is not consulted.
    if (result != 0) {
        return fail(errno_error(result, "getpwuid"));
    }
    // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves found null.
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return fail(system_error(win_error::file_not_found, "getpwuid"));
    }
    return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path, Error> temp_folder() {
    const char* configured = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string folder = configured != nullptr && *configured != '\0' ? configured : "/tmp";
    // "/var/tmp//" becomes "/var/tmp", while the size test keeps "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return std::filesystem::path(folder);
}

Result<std::filesystem::path, Error> current_folder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only ERANGE means that the buffer was too small. The last attempt uses 2 MiB, because a
        // size of exactly 1 MiB is still doubled.
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return fail(errno_error("getcwd"));
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer.data());
}

Result<std::filesystem::path, Error> executable_path() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return fail(errno_error("readlink", "/proc/self/exe"));
        }
        // readlink cuts a long path without an error and adds no NUL. A length equal to the buffer
        // size may therefore be a cut path, and only a shorter one is accepted.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        if (buffer.size() > (1u << 20)) {
            return fail(system_error(win_error::filename_exceeds_range, "readlink"));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace zorvi::os
