#include "integrations/scanner/scan_job.h"

#include "base/text_case.h"
#include "js/text.h"

namespace zorvi::integrations::scanner {
namespace {

using scan::ScanError;

class JobProgress final : public scan::ScanProgress {
  public:
    explicit JobProgress(std::shared_ptr<JobSignals> signals) : signals_(std::move(signals)) {}

    Result<void, ScanError> page(scan::ScannedPage page) override {
        signals_->notify_activity();
        if (!sink) {
            return fail(ScanError::other("The scan has nowhere to write its pages."));
        }
        auto added = sink->add_page(std::move(page));
        if (!added) {
            last_error = added.error();
            return added;
        }
        ++pages;
        return {};
    }
    void alive() override { signals_->notify_activity(); }
    bool is_cancelled() override { return signals_->cancel.load(); }

    std::optional<ScanError> last_error;
    std::unique_ptr<scan::PageSink> sink;
    std::uint32_t pages = 0;

  private:
    std::shared_ptr<JobSignals> signals_;
};

struct MessageList {
    const LogLine& log;
    std::vector<std::string> texts;

    void record(const std::string& text) {
        log("[Scanner] " + text);
        texts.push_back(text);
    }
    void record(const ScanError& error) {
        if (auto text = scan_error_message(error, log)) {
            record(*text);
        }
    }
};

std::optional<scan::BackendKind> backend_kind(std::string_view driver) {
    if (driver == "wia") {
        return scan::BackendKind::Wia;
    }
    if (driver == "twain") {
        return scan::BackendKind::Twain;
    }
    if (driver == "escl") {
        return scan::BackendKind::Escl;
    }
    return std::nullopt;
}

// An exact id or trimmed name wins over a name that merely contains the request.
const scan::Device* match_device(const std::vector<scan::Device>& devices, const std::string& requested) {
    for (const auto& d : devices) {
        if (d.id == requested || js::trim_unicode(d.name) == requested) {
            return &d;
        }
    }
    const std::string lower = text_case::to_lower(requested);
    for (const auto& d : devices) {
        if (d.id == requested || text_case::to_lower(d.name).find(lower) != std::string::npos) {
            return &d;
        }
    }
    return nullptr;
}

void run_job(const ScanCommand& command, scan::ScanService& service,
             const std::shared_ptr<JobSignals>& signals, MessageList& messages) {
    const auto kind = backend_kind(command.driver);
    if (!kind) {
        messages.record(ScanError::unavailable(command.driver));
        return;
    }
    auto backend = service.backend(*kind);
    if (!backend) {
        messages.record(backend.error());
        return;
    }
    auto devices = (*backend)->list();
    if (!devices) {
        messages.record(devices.error());
        return;
    }
    signals->notify_activity();
    const scan::Device* device = match_device(*devices, command.device_name);
    if (device == nullptr) {
        messages.record("The selected scanner could not be found.");
        return;
    }
    scan::ScanRequest request{
        *device,
        command.output,
        command.page_size,
        command.dpi,
        1,
        command.source == scan::PaperSource::Flatbed ? scan::Alignment::Origin : scan::Alignment::Center,
        command.color,
        command.source};
    JobProgress progress(signals);
    auto sink = service.open_sink(request.output);
    if (!sink) {
        messages.record(sink.error());
        return;
    }
    progress.sink = std::move(*sink);
    for (std::uint32_t pass = 0; pass < std::max<std::uint32_t>(command.scans, 1); ++pass) {
        if (signals->cancel.load()) {
            break;
        }
        const std::uint32_t before = progress.pages;
        auto scanned = (*backend)->scan(request, progress);
        std::optional<ScanError> error = std::exchange(progress.last_error, std::nullopt);
        if (!error && !scanned) {
            error = scanned.error();
        }
        if (!error) {
            continue;
        }
        if (error->kind == ScanError::Kind::NoPages) {
            if (progress.pages <= before) {
                messages.record(*error);
            }
        } else if (error->kind == ScanError::Kind::Cancelled) {
            // A pass that ended cancelled is short of pages, whether the backend gave up on its own or the
            // user's cancel reached it: a cancel that stands makes the scan's reply a cancelled one, and a
            // cancel withdrawn after its grace leaves this message to say that pages are missing.
            messages.record(scan::scan_error_display(*error));
            break;
        } else {
            messages.record(*error);
        }
    }
    signals->finished = true;
    if (signals->cancel.load()) {
        return;
    }
    if (progress.pages == 0) {
        messages.record("No scanned pages to export.");
        return;
    }
    auto finished = std::move(*std::exchange(progress.sink, nullptr)).finish();
    if (!finished) {
        messages.record(scan::scan_error_display(finished.error()));
    }
}

}  // namespace

void JobSignals::notify_activity() {
    {
        std::lock_guard lock(mutex);
        ++activity;
    }
    changed.notify_all();
}

bool JobSignals::wait_for_end(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [this] { return ended; });
}

std::optional<std::string> scan_error_message(const ScanError& error, const LogLine& log) {
    switch (error.kind) {
        case ScanError::Kind::NotFound:
            return "The selected scanner could not be found.";
        case ScanError::Kind::NoPages:
            return "No pages are in the feeder.";
        case ScanError::Kind::Busy:
            return "The selected scanner is busy.";
        case ScanError::Kind::Device: {
            const std::string lower = text_case::to_lower(error.text);
            if (lower.find("jam") != std::string::npos) {
                return "The scanner has a paper jam.";
            }
            if (lower.find("cover") != std::string::npos) {
                return "The scanner's cover is open.";
            }
            if (lower.find("warm") != std::string::npos) {
                return "The scanner is warming up.";
            }
            return scan::scan_error_display(error);
        }
        case ScanError::Kind::Cancelled:
            return std::nullopt;
        case ScanError::Kind::Unavailable:
            return "The selected driver is not supported on this system.";
        case ScanError::Kind::Other:
            break;
    }
    log("[Scanner] Driver error: " + error.text);
    return "An error occurred with the scanning driver.";
}

void scan_job(const ScanCommand& command, const std::shared_ptr<scan::ScanService>& service,
              const std::shared_ptr<JobSignals>& signals, const LogLine& log) {
    MessageList messages{log, {}};
    bool completed = false;
    try {
        run_job(command, *service, signals, messages);
        completed = true;
    } catch (const std::exception& e) {
        log(std::string("[Scanner] The scan job failed: ") + e.what());
    }
    signals->finished = true;
    {
        std::lock_guard lock(signals->mutex);
        if (completed) {
            signals->messages = std::move(messages.texts);
        }
        signals->ended = true;
    }
    signals->changed.notify_all();
}

}  // namespace zorvi::integrations::scanner
