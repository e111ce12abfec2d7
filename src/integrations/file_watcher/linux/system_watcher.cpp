// The system watcher over inotify. inotify watches one folder at a time, so every subfolder gets its own
// watch, and a folder that appears later is watched as soon as it is reported, its content reported as
// added. The thread waits in poll on the inotify descriptor and an eventfd that wakes it to stop.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "integrations/file_watcher/watching.h"
#include "os/file_system.h"
#include "os/path_text.h"

namespace zorvi::file_watcher {
namespace {

constexpr std::uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

class InotifyWatch final : public FolderWatch {
  public:
    InotifyWatch(std::string folder, EventSink sink)
        : folder_(std::move(folder)),
          sink_(std::move(sink)),
          inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~InotifyWatch() override {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
    }

    Result<void, std::string> start() {
        if (inotify_.get() < 0 || wake_.get() < 0)
            return fail(std::string("cannot watch folders: ") + std::strerror(errno));
        const int root =
            ::inotify_add_watch(inotify_.get(), folder_.c_str(), watched_events & ~IN_DONT_FOLLOW);
        if (root < 0)
            return fail("cannot watch " + folder_ + ": " + std::strerror(errno));
        folders_[root] = "";
        watch_below("", false);
        thread_ = std::thread([this] { run(); });
        return {};
    }

  private:
    std::string absolute(const std::string& relative) const {
        return relative.empty() ? folder_ : folder_ + "/" + relative;
    }

    // Watches every folder below `relative`; with `report`, everything found is reported as added.
    void watch_below(const std::string& relative, bool report) {
        std::vector<std::string> pending{relative};
        while (!pending.empty()) {
            const std::string at = std::move(pending.back());
            pending.pop_back();
            auto entries = os::list_folder(os::path_from_utf8(absolute(at)));
            if (!entries)
                continue;
            for (const auto& entry : *entries) {
                const std::string child = (at.empty() ? "" : at + "/") + os::path_to_utf8(entry.name);
                if (report)
                    sink_({WatchEvent::Kind::added, absolute(child)});
                if (entry.kind != os::FileKind::folder || entry.is_link)
                    continue;
                const int wd = ::inotify_add_watch(inotify_.get(), absolute(child).c_str(), watched_events);
                if (wd >= 0) {
                    folders_[wd] = child;
                    pending.push_back(child);
                }
            }
        }
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd waits[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waits[1].revents != 0)
                return;
            for (;;) {
                const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
                if (length <= 0)
                    break;
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    handle(*event);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            sink_({WatchEvent::Kind::error, "change buffer overflowed"});
            return;
        }
        if (event.mask & IN_IGNORED) {
            folders_.erase(event.wd);
            return;
        }
        const auto folder = folders_.find(event.wd);
        if (folder == folders_.end() || event.len == 0)
            return;
        const std::string name(event.name);
        const std::string relative = folder->second.empty() ? name : folder->second + "/" + name;
        const std::string path = absolute(relative);
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            sink_({event.mask & IN_CREATE ? WatchEvent::Kind::added : WatchEvent::Kind::renamed_to, path});
            if (event.mask & IN_ISDIR) {
                const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), watched_events);
                if (wd >= 0) {
                    folders_[wd] = relative;
                    watch_below(relative, true);
                }
            }
        } else if (event.mask & IN_DELETE) {
            sink_({WatchEvent::Kind::removed, path});
        } else if (event.mask & IN_MOVED_FROM) {
            sink_({WatchEvent::Kind::renamed_from, path});
        } else {
            sink_({WatchEvent::Kind::modified, path});
        }
    }

    const std::string folder_;
    const EventSink sink_;
    Descriptor inotify_;
    Descriptor wake_;
    std::map<int, std::string> folders_;  // watch descriptor to the folder's path below the root
    std::thread thread_;
};

class InotifyFactory final : public WatcherFactory {
  public:
    Result<std::unique_ptr<FolderWatch>, std::string> start(const std::string& folder,
                                                            EventSink sink) override {
        auto watch = std::make_unique<InotifyWatch>(folder, std::move(sink));
        if (auto started = watch->start(); !started)
            return fail(std::move(started.error()));
        return std::unique_ptr<FolderWatch>(std::move(watch));
    }
};

}  // namespace

std::shared_ptr<WatcherFactory> system_watcher_factory() {
    return std::make_shared<InotifyFactory>();
}

}  // namespace zorvi::file_watcher
