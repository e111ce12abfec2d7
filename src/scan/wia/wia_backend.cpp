/*
 * Carries out list and scan by queuing jobs for one thread, which holds the apartment, and waiting
 * for the answer on a channel made for that call. Pages and signs of life travel back over that
 * channel, so ScanProgress is called on the caller's own thread. Cancelling goes the other way,
 * through an atomic flag that the job reads. The job owns the sending end, so a job that dies
 * without answering closes the channel and wakes its caller.
 */
#include "scan/wia/wia_backend.h"

#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <variant>

#include "os/thread_name.h"
#include "scan/wia/wia_errors.h"
#include "scan/wia/wia_scan.h"

namespace zorvi::scan::wia {
namespace {

struct Alive {};
// The last message of a scan. It is sent after run_scan_job returns, so the pages are already
// ahead of it in the channel.
struct Finished {
    Result<void, ScanError> outcome;
};
using ScanMessage = std::variant<ScannedPage, Alive, Finished>;

ScanError thread_stopped() {
    return ScanError::other(std::string(thread_stopped_text));
}

// Runs jobs in the order received until the queue is closed. The apartment is a local here so that
// it is made and destroyed on this thread.
void run_com_thread(const ApartmentFactory& make_apartment, Receiver<WiaJob> jobs) {
    os::name_this_thread("wia");
    const std::unique_ptr<WiaApartment> apartment = make_apartment();
    for (;;) {
        // Declared inside the loop so that the job, with the reply sender it holds, is destroyed
        // before the next wait. Kept longer, a job that threw would leave its caller waiting.
        auto received = jobs.receive();
        auto* job = std::get_if<WiaJob>(&received);
        if (job == nullptr) {
            return;
        }
        // A job that throws ends alone: its reply channel closes as it unwinds, and its caller hears that
        // the thread stopped, while the jobs behind it still run.
        try {
            (*job)(apartment->manager());
        } catch (const std::exception&) {
        }
    }
}

// The scan job's progress: what a transfer produces goes to the calling thread as messages. A message
// for a caller that no longer listens is dropped.
class ChannelJobProgress final : public WiaJobProgress {
  public:
    // Keeps pointers to the sender and the flag, so both must outlive this object; scan keeps them
    // in the job that creates it.
    ChannelJobProgress(Sender<ScanMessage>& replies, const std::atomic<bool>& cancelled)
        : replies_(&replies), cancelled_(&cancelled) {}
    void page(ScannedPage page) override { replies_->send(std::move(page)); }
    void alive() override { replies_->send(Alive{}); }
    [[nodiscard]] bool is_cancelled() const override { return cancelled_->load(); }

  private:
    Sender<ScanMessage>* replies_;
    const std::atomic<bool>* cancelled_;
};

}  // namespace

WiaBackend::WiaBackend(ApartmentFactory apartment) {
    auto [sender, receiver] = make_channel<WiaJob>();
    try {
        thread_.emplace(run_com_thread, std::move(apartment), std::move(receiver));
        // Set after the thread has started, so a filled jobs_ means there is a thread to serve it.
        // If starting throws, it stays empty and run_on_com_thread fails.
        jobs_.emplace(std::move(sender));
    } catch (const std::system_error&) {
        thread_.reset();
    }
}

WiaBackend::~WiaBackend() {
    {
        const std::lock_guard lock(mutex_);
        // Must come before the join: dropping the sender is what ends the thread's wait for jobs,
        // and without it the join would not return.
        jobs_.reset();
    }
    if (thread_ && thread_->joinable()) {
        thread_->join();
    }
}

Result<void, ScanError> WiaBackend::run_on_com_thread(WiaJob job) {
    // Held just while queuing, so callers can wait for their answers at the same time.
    const std::lock_guard lock(mutex_);
    if (!jobs_ || !jobs_->send(std::move(job))) {
        return fail(thread_stopped());
    }
    return {};
}

Result<std::vector<Device>, ScanError> WiaBackend::list() {
    using Answer = Result<std::vector<Device>, ScanError>;
    auto [sender, receiver] = make_channel<Answer>();
    auto queued = run_on_com_thread([reply = std::move(sender)](WiaManager& manager) mutable {
        auto entries = manager.list_devices();
        if (!entries) {
            reply.send(fail(hr_to_scan_error(entries.error(), "WIA")));
            return;
        }
        std::vector<Device> devices;
        devices.reserve(entries->size());
        for (auto& entry : *entries) {
            devices.push_back({std::move(entry.id), device_display_name(entry.name), BackendKind::Wia});
        }
        reply.send(std::move(devices));
    });
    if (!queued) {
        return fail(queued.error());
    }
    auto received = receiver.receive();
    if (auto* answer = std::get_if<Answer>(&received)) {
        return std::move(*answer);
    }
    return fail(thread_stopped());
}

Result<void, ScanError> WiaBackend::scan(const ScanRequest& request, ScanProgress& progress) {
    if (request.dpi == 0) {
        return fail(ScanError::other("The resolution must be more than 0 dpi."));
    }
    // Shared between this call and the job, so the flag stays valid whichever of them ends first.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = make_channel<ScanMessage>();
    auto queued =
        run_on_com_thread([request, cancelled, replies = std::move(sender)](WiaManager& manager) mutable {
            ChannelJobProgress job_progress(replies, *cancelled);
            replies.send(Finished{run_scan_job(manager, request, job_progress)});
        });
    if (!queued) {
        return fail(queued.error());
    }
    // The first refusal by the caller. The loop goes on until the job has ended, and then this
    // error is returned in place of the job's outcome, which would otherwise tell of a cancelled
    // scan.
    std::optional<ScanError> page_error;
    for (;;) {
        // Gives up after cancel_poll, so a silent device delays the look at is_cancelled below by
        // about 100 ms at most.
        auto received = receiver.receive(cancel_poll);
        if (std::holds_alternative<Receiver<ScanMessage>::Closed>(received)) {
            return fail(page_error ? std::move(*page_error) : thread_stopped());
        }
        if (auto* message = std::get_if<ScanMessage>(&received)) {
            if (auto* finished = std::get_if<Finished>(message)) {
                if (page_error) {
                    return fail(std::move(*page_error));
                }
                return std::move(finished->outcome);
            }
            if (auto* page = std::get_if<ScannedPage>(message)) {
                // Pages already on their way when one was refused are dropped here, so the caller
                // sees none after its refusal.
                if (!page_error) {
                    if (auto accepted = progress.page(std::move(*page)); !accepted) {
                        page_error = std::move(accepted.error());
                        cancelled->store(true);
                    }
                }
            } else {
                progress.alive();
            }
        }
        // Just passes the wish on. The call still waits for Finished, so the device is no longer
        // in use by this scan's transfer when it returns.
        if (progress.is_cancelled()) {
            cancelled->store(true);
        }
    }
}

}  // namespace zorvi::scan::wia
