// The run of one accepted scan: prepare the folder, wait for earlier stops, start the job, watch it under
// the inactivity limit, and answer with the page files the scan left in the scan folder.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/unicode.h"
#include "integrations/conventions.h"
#include "integrations/scanner/scanner_module.h"
#include "js/text.h"
#include "js/time_value.h"
#include "os/file_system.h"

namespace zorvi::integrations::scanner {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t summary_limit = 300;  // UTF-16 units

// The "cancelled" key sits beside "success", so the page can tell a cancelled scan from a failed
// one; both have "success" false.
Json cancelled_reply() {
    Json reply = Json::object();
    reply["success"] = false;
    reply["message"] = "Scan cancelled";
    reply["data"] = nullptr;
    reply["error"] = "The scan was cancelled by the user";
    reply["cancelled"] = true;
    return reply;
}

// JavaScript's slice(0, n) length for a list of `size`.
std::size_t slice_length(double n, std::size_t size) {
    // NaN has to be caught before the conversions below, as casting it to an integer is undefined.
    // For a list of 5, n = 2.7 gives 2, n = -2 gives 3, and n = 9 is held to 5.
    if (std::isnan(n)) {
        return 0;
    }
    n = std::trunc(n);
    if (n < 0) {
        return static_cast<std::size_t>(std::max(0.0, static_cast<double>(size) + n));
    }
    return static_cast<std::size_t>(std::min(n, static_cast<double>(size)));
}

}  // namespace

// Joins the last three messages that hold any text, cut to the limit; nothing when none does.
// collect_pages takes nothing to mean that the scan ended without a complaint. The kept views
// point into `messages`, which must not change while they are in use.
std::optional<std::string> summarize_scan_messages(const std::vector<std::string>& messages) {
    std::vector<std::string_view> kept;
    for (const auto& m : messages) {
        if (const auto t = js::trim_unicode(m); !t.empty()) {
            kept.push_back(t);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    std::string summary;
    // With five kept messages i starts at 2, so the third to the fifth are joined; with three or
    // fewer it starts at 0.
    for (std::size_t i = kept.size() > 3 ? kept.size() - 3 : 0; i < kept.size(); ++i) {
        summary += (summary.empty() ? "" : " ") + std::string(kept[i]);
    }
    if (unicode::utf16_length(summary) <= summary_limit) {
        return summary;
    }
    // Walks whole code points, because the limit counts UTF-16 units while the text is UTF-8. With
    // 299 units used, a character above 0xFFFF needs two more and would make 301, so the cut falls
    // before it rather than inside it. The dots come on top of the limit.
    std::size_t at = 0, units = 0;
    while (at < summary.size()) {
        std::size_t next = at;
        const char32_t c = unicode::next_code_point(summary, next);
        const std::size_t width = c > 0xFFFF ? 2 : 1;
        if (units + width > summary_limit) {
            break;
        }
        units += width;
        at = next;
    }
    std::string cut(js::trim_unicode(std::string_view(summary).substr(0, at)));
    return cut + "...";
}

// A refused request may still name a session, whose files are then removed. An accepted one
// becomes the current scan before run_scan starts, so that cancel_scan can reach it even while the
// run is still waiting for earlier stops.
Json ScannerModule::scan_action(const Json* device_id, const Json* options) {
    ScanValidation validation = validate_scan(device_id, options, config_.temp_folder);
    if (!validation.accepted) {
        if (validation.session) {
            files_.delete_session_files(*validation.session);
        }
        return validation.error_reply;
    }
    auto active = std::make_shared<ActiveScan>();
    active->session = validation.accepted->session;
    {
        std::lock_guard lock(current_mutex_);
        current_scan_ = active;
    }
    return run_scan(std::move(*validation.accepted), active);
}

// A newer scan may have taken the slot since; comparing the pointers keeps an older run from
// clearing it. A second call for the same scan does nothing.
void ScannerModule::clear_current_scan(const std::shared_ptr<ActiveScan>& active) {
    std::lock_guard lock(current_mutex_);
    if (current_scan_ == active) {
        current_scan_.reset();
    }
}

Json ScannerModule::run_scan(AcceptedScan scan, const std::shared_ptr<ActiveScan>& active) {
    // The current scan is released on every way out, so that "cancelScan" never reaches a finished run,
    // and the session counts as running until its reply is made, so that the orphan sweep spares it.
    {
        std::lock_guard lock(sessions_mutex_);
        running_sessions_.push_back(scan.session);
    }
    struct Release {
        ScannerModule* module;
        const std::shared_ptr<ActiveScan>& active;
        const std::string& session;
        ~Release() {
            module->clear_current_scan(active);
            std::lock_guard lock(module->sessions_mutex_);
            auto& running = module->running_sessions_;
            running.erase(std::ranges::find(running, session));
        }
    } release{this, active, scan.session};
    // Removes what the session has left on disk before the error reply is made, so a failed run
    // hands no page files to the page.
    auto failure = [&](const std::string& text) {
        files_.delete_session_files(scan.session);
        return scanner_error_result("Scan operation failed", nullptr, text);
    };
    if (auto made = os::create_folders(files_.folder); !made) {
        return failure(node_error_text(made.error(), "mkdir", files_.folder_text()));
    }
    config_.log("[Scanner] Starting scan on " + scan.device_id + ": " + describe_command(scan.command));
    wait_for_scan_stops();

    std::shared_ptr<JobControl> job;
    {
        // cancel_scan sets `cancelled` and reads `job` under this same mutex. Either it comes
        // first and no job is posted, or it finds the job and can stop it.
        std::lock_guard lock(active->job_mutex);
        if (!active->cancelled) {
            job = std::make_shared<JobControl>();
            job->signals = std::make_shared<JobSignals>();
            // The task holds its own copies and a share of the signals, so it may go on after this
            // run has given up on it.
            pool_->post([command = scan.command, service = config_.service, signals = job->signals,
                         log = config_.log](std::stop_token) { scan_job(command, service, signals, log); });
            active->job = job;
        }
    }
    std::optional<std::vector<std::string>> messages;
    bool timed_out = false;
    if (job) {
        JobSignals& s = *job->signals;
        std::unique_lock lock(s.mutex);
        // The deadline limits silence, not the whole scan. With a timeout of 60 s, activity after
        // 50 s moves the deadline to 110 s. `seen` is read under the lock, so a change made after
        // this point ends the wait.
        std::uint64_t seen = s.activity;
        auto deadline = std::chrono::steady_clock::now() + config_.scan_timeout;
        while (true) {
            const bool woke =
                s.changed.wait_until(lock, deadline, [&] { return s.ended || s.activity != seen; });
            if (s.ended) {
                messages =
                    s.messages ? *s.messages : std::vector<std::string>{"An unexpected error occurred."};
                break;
            }
            if (woke) {
                seen = s.activity;
                deadline = std::chrono::steady_clock::now() + config_.scan_timeout;
                continue;
            }
            timed_out = true;
            break;
        }
        // The job needs this mutex to report its end, so it must be free before the stop waits for
        // that end.
        lock.unlock();
        if (timed_out) {
            begin_scan_stop(job).wait();
        }
    }
    clear_current_scan(active);
    // The timeout is tested first, so a scan that was also cancelled while it hung is reported as
    // timed out.
    if (timed_out) {
        return failure(fmt::format("Scanner operation timed out after {}ms without a response",
                                   config_.scan_timeout.count()));
    }
    // A run without a job leaves here, since the job is skipped only when `cancelled` is set. That
    // is why `messages` holds a value at the dereference below.
    if (active->cancelled) {
        files_.delete_session_files(scan.session);
        return cancelled_reply();
    }
    return collect_pages(scan, *messages);
}

// Builds the reply from the files on disk. Without a summary the listed pages are taken as they
// are; with one, each page is checked first, as the scan may have broken off in the middle of a
// file.
Json ScannerModule::collect_pages(const AcceptedScan& scan, const std::vector<std::string>& messages) {
    const std::optional<std::string> summary = summarize_scan_messages(messages);
    auto listed = files_.list_session_pages(scan.session, scan.extension, scan.output_format);
    if (!listed) {
        files_.delete_session_files(scan.session);
        return scanner_error_result("Scan operation failed", nullptr,
                                    node_error_text(listed.error(), "scandir", files_.folder_text()));
    }
    std::vector<Json> kept;
    Json pending = Json::array();
    for (Json& entry : *listed) {
        if (!summary) {
            kept.push_back(std::move(entry));
            continue;
        }
        const std::string path = entry["filePath"].get<std::string>();
        ScanFileCheck check = files_.scan_file_complete(path, scan.output_format);
        // An unchecked file gets two more tries, after 100 ms and then 200 ms. If it still cannot
        // be checked it is kept, as only a file known to be incomplete is dropped.
        for (int retry = 1; check == ScanFileCheck::Unchecked && retry <= 2; ++retry) {
            config_.clock->sleep_for(100ms * retry);
            check = files_.scan_file_complete(path, scan.output_format);
        }
        if (check == ScanFileCheck::Incomplete) {
            if (!files_.delete_scan_file(path)) {
                pending.push_back(std::move(entry));
            }
            continue;
        }
        kept.push_back(std::move(entry));
    }
    // Counted before the trim below. With 5 pages and a request for 3, "scannedPageCount" and the
    // message say 5, while "pageCount" and "files" hold 3.
    const std::size_t scanned = kept.size();
    // A feeder scan keeps every page unless the page asked for a number of them.
    if (scan.batch && scan.sent_page_count && json_to_number(&*scan.sent_page_count) >= 1) {
        const std::size_t n = slice_length(json_to_number(&*scan.sent_page_count), kept.size());
        for (std::size_t i = n; i < kept.size(); ++i) {
            if (!files_.delete_scan_file(kept[i]["filePath"].get<std::string>())) {
                pending.push_back(kept[i]);
            }
        }
        kept.resize(n);
    }
    // The trim keeps at least one page of a non-empty list, so this means that no page was listed
    // or that every one was incomplete. The error reply has no list of pending files, so the
    // session's files are deleted once more here.
    if (kept.empty()) {
        if (!pending.empty()) {
            files_.delete_session_files(scan.session);
        }
        return summary ? scanner_error_result("Scan failed", nullptr, *summary)
                       : scanner_error_result(
                             "No pages scanned", nullptr,
                             "The scanner did not produce any output files. The feeder may be empty.");
    }
    if (summary) {
        config_.log(fmt::format(
            "[Scanner] Scanner stopped early, but {} page(s) were captured; returning them", kept.size()));
    }
    Json data = Json::object();
    data["files"] = kept;
    data["pageCount"] = kept.size();
    data["scannedPageCount"] = scanned;
    if (!pending.empty()) {
        data["pendingCleanupFiles"] = std::move(pending);
    }
    if (summary) {
        // Marks a partial success: "success" is true, but the scan stopped for this reason after
        // the pages above.
        data["incompleteReason"] = *summary;
    }
    data["deviceId"] = scan.device_id;
    data["timestamp"] = js_number(js::now_ms());
    data["outputFormat"] = scan.output_format;
    return scanner_result(true, fmt::format("Scanned {} page(s)", scanned), std::move(data));
}

}  // namespace zorvi::integrations::scanner
