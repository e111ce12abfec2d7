// The scan folder and its files: the folder every scan writes into, the names by which its files are
// recognised, and the file operations that the scan run, cancellation and the file actions share —
// Node-style error texts, deletion with retries, the check that a written file is complete, listing and
// removing the files of one scan session, and the sweep of files left over from earlier runs.
//
// Every operation blocks and may be called from any thread; problems become lines on the scanner's log
// and results, never a stop of the program.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "os/clock.h"
#include "os/error.h"

namespace zorvi::integrations::scanner {

// Writes one line of the scanner's diagnostics (to standard error in the program).
using LogLine = std::function<void(const std::string& line)>;

constexpr std::string_view scan_folder_name = "zorvi-scans";

enum class ScanFileCheck { Complete = 0, Incomplete = 1, Unchecked = 2 };

// The Node error code of an os::Error: ENOENT, EMFILE, EPERM, EBUSY, ENOTEMPTY, ENOTDIR, or none.
[[nodiscard]] std::optional<std::string> errno_name(const os::Error& error);

// "CODE: text, call 'path'" for a named error, else the error's own description.
[[nodiscard]] std::string node_error_text(const os::Error& error, std::string_view call,
                                          std::string_view path);

// The session prefix "scan_" + session + "_".
[[nodiscard]] std::string session_prefix(std::string_view session);

// Whether the name is "scan_..." or ".scan-...tmp": files the sweep may remove once they are an hour old.
[[nodiscard]] bool is_orphan_candidate(std::string_view name);

struct ScanFiles {
    std::filesystem::path folder;
    LogLine log;
    const os::Clock* clock;

    [[nodiscard]] std::string folder_text() const;

    // True when the file is gone afterwards (deleted or never there); false after it was logged as stuck.
    // Files held by another program are tried three times, 100 ms and 200 ms apart.
    [[nodiscard]] bool delete_scan_file(const std::optional<std::string>& path) const;

    // Looks only at the last bytes: PDF, PNG and JPEG files need their end mark; other formats only need
    // to be non-empty.
    [[nodiscard]] ScanFileCheck scan_file_complete(const std::string& path, const Json& format) const;

    // Removes every file of the session; creates the folder first. Failures are only logged.
    void delete_session_files(std::string_view session) const;

    // The session's files with the extension as {filePath, pageNumber, format}, in page order.
    [[nodiscard]] Result<std::vector<Json>, os::Error> list_session_pages(std::string_view session,
                                                                          std::string_view extension,
                                                                          const Json& format) const;

    // Removes candidates last written more than an hour ago; answers the reply object with deletedCount.
    // The files of the sessions given as still running are left alone, and while any runs so are the
    // page writer's temporary files, whose names do not say whose they are.
    [[nodiscard]] Json sweep_orphaned_scan_files(const std::vector<std::string>& running_sessions = {}) const;

    // The sweep of the start of the program, with its one summary line.
    void startup_scan_cleanup() const;
};

// The scanner's reply objects: {success, message, data} and {success: false, message, data, error}.
[[nodiscard]] Json scanner_result(bool success, std::string_view message, Json data);
[[nodiscard]] Json scanner_error_result(std::string_view message, Json data, std::string_view error);

}  // namespace zorvi::integrations::scanner
