// The system watcher over ReadDirectoryChangesW. Its thread issues overlapped reads with a completion
// routine and waits alertably on a stop event; the routine decides through completion_step.
#include <windows.h>

#include <algorithm>
#include <array>
#include <future>
#include <thread>

#include "integrations/file_watcher/change_records.h"
#include "integrations/file_watcher/watching.h"
#include "os/path_text.h"
#include "os/windows/system_call.h"

namespace zorvi::file_watcher {
namespace {

constexpr DWORD buffer_size = 16384;
constexpr DWORD notify_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                                FILE_NOTIFY_CHANGE_SECURITY;

class ChangesWatch final : public FolderWatch {
  public:
    ChangesWatch(std::string folder, EventSink sink) : folder_(std::move(folder)), sink_(std::move(sink)) {}

    ~ChangesWatch() override {
        ::SetEvent(stop_.get());
        if (thread_.joinable())
            thread_.join();
    }

    Result<void, std::string> start() {
        directory_ = os::UniqueHandle(
            ::CreateFileW(os::long_path(os::path_from_utf8(folder_)).c_str(), FILE_LIST_DIRECTORY,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (!directory_.valid())
            return fail(os::last_error("watch").message);
        stop_ = os::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!stop_.valid())
            return fail(os::last_error("watch").message);
        std::promise<Result<void, std::string>> first_read;
        auto issued = first_read.get_future();
        thread_ = std::thread([this, &first_read] { run(first_read); });
        auto result = issued.get();
        if (!result) {
            thread_.join();
            return result;
        }
        return {};
    }

  private:
    // The read is issued on the thread that waits alertably, so that its completion routine runs there.
    bool issue_read() {
        overlapped_ = {};
        overlapped_.hEvent = this;  // unused by the system with a completion routine; carries the owner
        reading_ = ::ReadDirectoryChangesW(directory_.get(), buffer_.data(), buffer_size, TRUE, notify_filter,
                                           nullptr, &overlapped_, &ChangesWatch::completed) != 0;
        return reading_;
    }

    // Issues the first read, tells start() how that went, then waits alertably until told to stop.
    void run(std::promise<Result<void, std::string>>& first_read) {
        if (!issue_read()) {
            first_read.set_value(fail(os::last_error("watch").message));
            return;
        }
        first_read.set_value({});
        while (::WaitForSingleObjectEx(stop_.get(), INFINITE, TRUE) != WAIT_OBJECT_0) {
        }
        if (reading_) {
            ::CancelIoEx(directory_.get(), &overlapped_);
            while (reading_)
                ::SleepEx(INFINITE, TRUE);
        }
    }

    static void CALLBACK completed(DWORD status, DWORD bytes, LPOVERLAPPED overlapped) {
        static_cast<ChangesWatch*>(overlapped->hEvent)->on_completion(status, bytes);
    }

    void on_completion(DWORD status, DWORD bytes) {
        reading_ = false;
        const bool exists = ::GetFileAttributesW(os::long_path(os::path_from_utf8(folder_)).c_str()) !=
                            INVALID_FILE_ATTRIBUTES;
        const CompletionStep step = completion_step(status, bytes, exists);
        std::array<std::uint8_t, buffer_size> completed_records{};
        const std::size_t parsed = std::min<std::size_t>(step.parse_bytes, buffer_size);
        std::copy_n(buffer_.begin(), parsed, completed_records.begin());
        if (step.read_again && ::WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0)
            (void)issue_read();
        if (step.error)
            sink_({WatchEvent::Kind::error, *step.error});
        for (auto& event : parse_change_records(std::span(completed_records.data(), parsed), folder_))
            sink_(std::move(event));
    }

    const std::string folder_;
    const EventSink sink_;
    os::UniqueHandle directory_;
    os::UniqueHandle stop_;
    alignas(DWORD) std::array<std::uint8_t, buffer_size> buffer_{};
    OVERLAPPED overlapped_{};
    bool reading_ = false;
    std::thread thread_;
};

class ChangesFactory final : public WatcherFactory {
  public:
    Result<std::unique_ptr<FolderWatch>, std::string> start(const std::string& folder,
                                                            EventSink sink) override {
        auto watch = std::make_unique<ChangesWatch>(folder, std::move(sink));
        if (auto started = watch->start(); !started)
            return fail(std::move(started.error()));
        return std::unique_ptr<FolderWatch>(std::move(watch));
    }
};

}  // namespace

std::shared_ptr<WatcherFactory> system_watcher_factory() {
    return std::make_shared<ChangesFactory>();
}

}  // namespace zorvi::file_watcher
