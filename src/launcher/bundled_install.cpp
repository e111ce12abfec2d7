#include "launcher/bundled_install.h"

#include <fmt/format.h>

#include "launcher/launcher_log.h"
#include "os/file_system.h"
#include "os/file_time.h"
#include "os/path_text.h"
#include "os/process.h"
#include "release/archive.h"
#include "release/data_paths.h"
#include "release/file_names.h"
#include "release/version_folders.h"

namespace zorvi::launcher {

namespace {

std::filesystem::path exe_in(const std::filesystem::path& folder) {
    return folder / std::string(release::stage_two_executable_name);
}

// Extraction folders are named for the launcher that made them; one whose launcher has ended is debris of
// an interrupted install.
void remove_abandoned_extractions(const std::filesystem::path& stage_two_root) {
    auto entries = os::list_folder(stage_two_root);
    if (!entries) {
        return;
    }
    const std::uint32_t own_pid = os::current_process_id();
    for (const os::FolderEntry& entry : *entries) {
        unsigned long pid = 0;
        if (entry.is_link || !release::is_extraction_folder_name(os::path_to_utf8(entry.name), &pid)) {
            continue;
        }
        if (pid != own_pid &&
            (pid > UINT32_MAX || !os::is_process_running(static_cast<std::uint32_t>(pid)))) {
            (void)os::remove_tree(stage_two_root / entry.name);
        }
    }
}

std::filesystem::path extraction_folder(const std::filesystem::path& target) {
    std::string name = target.has_filename() ? os::path_to_utf8(target.filename()) : std::string("stage2");
    return target.parent_path() /
           os::path_from_utf8(release::extraction_folder_name(name, os::current_process_id()));
}

void discard(const std::filesystem::path& folder) {
    (void)os::remove_tree(folder);
}

}  // namespace

Result<LaunchCandidate> install_bundled_stage_two(const LauncherPaths& paths) {
    auto bundled = release::read_release_manifest(paths.bundled_folder);
    if (!bundled) {
        return fail(std::string(no_bundled_app_error));
    }
    const std::filesystem::path target = release::version_folder_path(paths.stage_two_root, bundled->version);
    const std::filesystem::path target_exe = exe_in(target);
    if (auto verified = release::verify_sha512(bundled->archive, bundled->sha512); !verified) {
        return fail(verified.error().message);
    }
    if (auto made = os::create_folders(paths.stage_two_root); !made) {
        return fail(made.error().message);
    }
    remove_abandoned_extractions(paths.stage_two_root);
    const std::filesystem::path staging = extraction_folder(target);
    if (os::exists(staging)) {
        discard(staging);
    }
    if (auto made = os::create_folders(staging); !made) {
        return fail(made.error().message);
    }
    if (auto extracted = release::extract_archive(bundled->archive, staging); !extracted) {
        discard(staging);
        return fail(extracted.error().message);
    }
    if (!os::exists(exe_in(staging))) {
        discard(staging);
        return fail(
            fmt::format("Bundled stage-two executable was not found at {}.", os::path_to_utf8(target_exe)));
    }
    if (os::exists(target)) {
        (void)release::remove_version_folder(target);
    }
    if (auto moved = os::rename(staging, target); !moved) {
        discard(staging);
        return fail(moved.error().message);
    }
    if (!os::exists(target_exe)) {
        return fail(
            fmt::format("Bundled stage-two executable was not found at {}.", os::path_to_utf8(target_exe)));
    }
    return LaunchCandidate{bundled->version, target_exe, CandidateSource::bundled};
}

Result<void, os::Error> mark_bundled_as_next(const std::filesystem::path& exe, const os::Clock& clock) {
    return os::set_write_time(exe, os::file_time_from(clock.system_now()));
}

int install_bundled_switch(const LauncherPaths& paths, const os::Clock& clock, LauncherLog& log) {
    if (auto bundled = release::read_release_manifest(paths.bundled_folder)) {
        auto exe = exe_in(release::version_folder_path(paths.stage_two_root, bundled->version));
        if (os::exists(exe)) {
            if (auto marked = mark_bundled_as_next(exe, clock)) {
                log.write(fmt::format("Bundled stage two {} is already installed; it starts next.",
                                      bundled->version));
            } else {
                log.write(
                    fmt::format("Bundled stage two {} is already installed, but could not be made the one "
                                "that starts: {}",
                                bundled->version, marked.error().message));
            }
            return 0;
        }
    }
    if (auto installed = install_bundled_stage_two(paths); !installed) {
        log.write(fmt::format("Bundled stage two install failed: {}", installed.error()));
        return 1;
    }
    return 0;
}

}  // namespace zorvi::launcher
