// The decisions of a network scan that need no network: the settings of one job fitted to what the
// scanner offers, the document that posts them, what the scanner's status allows, where the job's pages
// are fetched, and how a received page becomes a ScannedPage. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "scan/escl/escl_capabilities.h"
#include "scan/scan_types.h"

namespace zorvi::scan::escl {

struct JobSettings {
    std::optional<std::uint32_t> compression;
    std::string input_source = "Platen";
    std::string color_mode = "RGB24";
    std::string document_format = "image/jpeg";
    std::uint32_t resolution = 300;
    // Three-hundredths of an inch.
    std::uint32_t x_offset = 0;
    std::uint32_t y_offset = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool duplex = false;
};

// The settings of one job for the request, or the Other error of a source the scanner lacks.
[[nodiscard]] Result<JobSettings, ScanError> job_settings(const ScanRequest& request,
                                                          const EsclCapabilities& caps);

// The "ScanSettings" document on one line.
[[nodiscard]] std::string scan_settings_xml(const JobSettings& settings);

// Busy, offline, an empty, jammed or failing feeder stop the job before it is posted.
[[nodiscard]] Result<void, ScanError> check_status(const EsclStatus& status, std::string_view input_source);

// The job's URL on the client's own scheme, host and port, whatever host the Location names.
[[nodiscard]] std::string job_url(std::string_view base, std::string_view location);

// Whether the job the status lists for this URL may still deliver pages; false when it is not listed.
[[nodiscard]] bool job_still_running(const EsclStatus& status, std::string_view job_url);
// The first entry of `status` for the job at `job_url`, or null when the scanner does not list it.
[[nodiscard]] const EsclJob* listed_job(const EsclStatus& status, std::string_view job_url);
// Why a job that the scanner says has no more pages ended before its time: a feeder fault of a feeder job
// (an empty feeder is how a feeder job ends), or the job listed in a state other than "Completed".
[[nodiscard]] std::optional<ScanError> early_end(const EsclStatus& status, std::string_view job_url,
                                                 std::string_view input_source);

// A received page, its size read from the header and its dpi from a JPEG's density, else `resolution`.
// Black-and-white requests are decoded and thresholded to one bit per pixel; other pages pass as they came.
[[nodiscard]] Result<ScannedPage, ScanError> page_from_body(std::span<const std::uint8_t> body,
                                                            std::optional<std::string_view> content_type,
                                                            ColorMode color, std::uint32_t resolution);

}  // namespace zorvi::scan::escl
