#include "integrations/scanner/scan_files.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>

#include "integrations/conventions.h"
#include "os/file_system.h"
#include "os/file_time.h"
#include "os/path_text.h"

namespace zorvi::integrations::scanner {
namespace {

using namespace std::chrono_literals;

struct EndMark {
    std::string_view format;
    std::string_view mark;
};

constexpr std::array<EndMark, 3> end_marks{{
    {"pdf", "%%EOF"},
    {"png", std::string_view("IEND\xAE\x42\x60\x82", 8)},
    {"jpeg", "\xFF\xD9"},
}};

constexpr int delete_attempts = 3;

std::string path_text(const std::filesystem::path& path) {
    return os::path_to_utf8(path);
}

}  // namespace

std::optional<std::string> errno_name(const os::Error& error) {
    if (error.is_not_found()) {
        return "ENOENT";
    }
    switch (error.code) {
        case 2:
        case 3:
            return "ENOENT";
        case 4:
            return "EMFILE";
        case 5:
            return "EPERM";
        case 32:
        case 33:
            return "EBUSY";
        case 145:
            return "ENOTEMPTY";
        case 267:
            return "ENOTDIR";
        default:
            return std::nullopt;
    }
}

std::string node_error_text(const os::Error& error, std::string_view call, std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> texts{{
        {"ENOENT", "no such file or directory"},
        {"EPERM", "operation not permitted"},
        {"EBUSY", "resource busy or locked"},
        {"EMFILE", "too many open files"},
        {"ENOTDIR", "not a directory"},
        {"ENOTEMPTY", "directory not empty"},
    }};
    const auto name = errno_name(error);
    if (!name) {
        return error.message;
    }
    const auto entry =
        std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == *name; });
    return *name + ": " + std::string(entry->second) + ", " + std::string(call) + " '" + std::string(path) +
           "'";
}

std::string session_prefix(std::string_view session) {
    return "scan_" + std::string(session) + "_";
}

bool is_orphan_candidate(std::string_view name) {
    return name.starts_with("scan_") || (name.starts_with(".scan-") && name.ends_with(".tmp"));
}

std::string ScanFiles::folder_text() const {
    return path_text(folder);
}

bool ScanFiles::delete_scan_file(const std::optional<std::string>& path) const {
    if (!path) {
        log("[Scanner] Could not delete undefined after 1 attempt(s) TypeError [ERR_INVALID_ARG_TYPE]: The "
            "\"path\" argument must be of type string or an instance of Buffer or URL. Received undefined");
        return false;
    }
    for (int attempt = 1; attempt <= delete_attempts; ++attempt) {
        const auto removed = os::remove_file(os::path_from_utf8(*path));
        if (removed) {
            return true;
        }
        const auto name = errno_name(removed.error());
        if (name == "ENOENT") {
            return true;
        }
        const bool retry = name == "EBUSY" || name == "EMFILE" || name == "ENOTEMPTY" || name == "EPERM";
        if (!retry || attempt == delete_attempts) {
            log("[Scanner] Could not delete " + *path + " after " + std::to_string(attempt) + " attempt(s) " +
                node_error_text(removed.error(), "unlink", *path));
            return false;
        }
        clock->sleep_for(100ms * attempt);
    }
    return false;
}

ScanFileCheck ScanFiles::scan_file_complete(const std::string& path, const Json& format) const {
    const auto file_path = os::path_from_utf8(path);
    auto unchecked = [&](const os::Error& error, std::string_view call) {
        if (errno_name(error) == "ENOENT") {
            return ScanFileCheck::Incomplete;
        }
        log("[Scanner] Could not check scan file: " + path + " " + node_error_text(error, call, path));
        return ScanFileCheck::Unchecked;
    };
    const auto info = os::file_info(file_path);
    if (!info) {
        return unchecked(info.error(), "stat");
    }
    if (info->size == 0) {
        return ScanFileCheck::Incomplete;
    }
    const auto mark = std::find_if(end_marks.begin(), end_marks.end(), [&](const EndMark& m) {
        return format.is_string() && format.get_ref<const std::string&>() == m.format;
    });
    if (mark == end_marks.end()) {
        return ScanFileCheck::Complete;
    }
    auto file = os::File::open_for_reading(file_path);
    if (!file) {
        return unchecked(file.error(), "open");
    }
    file->close();
    // Only the last bytes are read, however large the file.
    const std::uint64_t window = std::min<std::uint64_t>(info->size, mark->mark.size() + 32);
    std::vector<std::uint8_t> tail(window);
    std::ifstream in(file_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(info->size - window));
    in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(window));
    if (!in || static_cast<std::uint64_t>(in.gcount()) != window) {
        return unchecked(os::system_error(os::win_error::handle_eof, "read", file_path), "read");
    }
    const std::string_view text(reinterpret_cast<const char*>(tail.data()), tail.size());
    return text.find(mark->mark) != std::string_view::npos ? ScanFileCheck::Complete
                                                           : ScanFileCheck::Incomplete;
}

void ScanFiles::delete_session_files(std::string_view session) const {
    if (auto made = os::create_folders(folder); !made) {
        log("[Scanner] Failed to clean up session files: " + made.error().message);
        return;
    }
    const auto entries = os::list_folder(folder);
    if (!entries) {
        log("[Scanner] Failed to clean up session files: " + entries.error().message);
        return;
    }
    const std::string prefix = session_prefix(session);
    for (const auto& entry : *entries) {
        const std::string name = path_text(entry.name);
        if (!name.starts_with(prefix)) {
            continue;
        }
        if (auto removed = os::remove_file(folder / entry.name); !removed) {
            log("[Scanner] Failed to delete partial scan file: " + name + " " +
                node_error_text(removed.error(), "unlink", path_text(folder / entry.name)));
        }
    }
}

// The page number is the first run of digits right after the prefix and before the extension.
Result<std::vector<Json>, os::Error> ScanFiles::list_session_pages(std::string_view session,
                                                                   std::string_view extension,
                                                                   const Json& format) const {
    const auto entries = os::list_folder(folder);
    if (!entries) {
        return fail(entries.error());
    }
    const std::string prefix = session_prefix(session);
    std::vector<std::pair<double, Json>> pages;
    for (const auto& entry : *entries) {
        const std::string name = path_text(entry.name);
        if (!name.starts_with(prefix) || !name.ends_with(extension)) {
            continue;
        }
        double number = static_cast<double>(pages.size() + 1);
        // An unanchored search for prefix, digits, extension: the first place where the prefix is followed
        // by at least one digit and then the extension.
        for (std::size_t at = name.find(prefix); at != std::string::npos; at = name.find(prefix, at + 1)) {
            std::size_t end = at + prefix.size();
            while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
                ++end;
            }
            if (end > at + prefix.size() && name.compare(end, extension.size(), extension) == 0) {
                number = std::stod(name.substr(at + prefix.size(), end - at - prefix.size()));
                break;
            }
        }
        Json page = Json::object();
        page["filePath"] = path_text(folder / entry.name);
        page["pageNumber"] = js_number(number);
        page["format"] = format;
        pages.emplace_back(number, std::move(page));
    }
    std::stable_sort(pages.begin(), pages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Json> out;
    out.reserve(pages.size());
    for (auto& [number, page] : pages) {
        out.push_back(std::move(page));
    }
    return out;
}

Json ScanFiles::sweep_orphaned_scan_files(const std::vector<std::string>& running_sessions) const {
    if (!os::file_info(folder)) {
        return scanner_result(true, "No scan directory to clean", Json{{"deletedCount", 0}});
    }
    const auto entries = os::list_folder(folder);
    if (!entries) {
        const std::string text = node_error_text(entries.error(), "scandir", folder_text());
        log("[Scanner] Failed to clean up orphaned files: " + text);
        return scanner_error_result("Failed to clean up orphaned files", Json{{"deletedCount", 0}}, text);
    }
    int deleted = 0;
    for (const auto& entry : *entries) {
        const std::string name = path_text(entry.name);
        if (!is_orphan_candidate(name)) {
            continue;
        }
        const bool running = std::ranges::any_of(running_sessions, [&](const std::string& session) {
            return name.starts_with(session_prefix(session));
        });
        if (running || (!running_sessions.empty() && !name.starts_with("scan_"))) {
            continue;
        }
        const auto path = folder / entry.name;
        const auto info = os::file_info(path);
        if (!info) {
            log("[Scanner] Failed to delete orphaned file: " + name + " " +
                node_error_text(info.error(), "unlink", path_text(path)));
            continue;
        }
        if (info->kind == os::FileKind::folder) {
            continue;
        }
        const os::FileTime hour_ago = os::file_time_from(clock->system_now() - 1h);
        if (info->write_time >= hour_ago) {
            continue;
        }
        if (auto removed = os::remove_file(path); !removed) {
            log("[Scanner] Failed to delete orphaned file: " + name + " " +
                node_error_text(removed.error(), "unlink", path_text(path)));
            continue;
        }
        ++deleted;
        log("[Scanner] Cleaned up orphaned file: " + name);
    }
    return scanner_result(true, "Cleaned up " + std::to_string(deleted) + " orphaned file(s)",
                          Json{{"deletedCount", deleted}});
}

void ScanFiles::startup_scan_cleanup() const {
    const Json reply = sweep_orphaned_scan_files();
    const Json* data = json::find(reply, "data");
    const Json* count = data ? json::find(*data, "deletedCount") : nullptr;
    if (count && count->is_number_integer() && count->get<std::int64_t>() > 0) {
        log("[Scanner] Startup cleanup: removed " + std::to_string(count->get<std::int64_t>()) +
            " orphaned file(s)");
    }
}

Json scanner_result(bool success, std::string_view message, Json data) {
    Json reply = Json::object();
    reply["success"] = success;
    reply["message"] = message;
    reply["data"] = std::move(data);
    return reply;
}

Json scanner_error_result(std::string_view message, Json data, std::string_view error) {
    Json reply = scanner_result(false, message, std::move(data));
    reply["error"] = error;
    return reply;
}

}  // namespace zorvi::integrations::scanner
