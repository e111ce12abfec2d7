#include "integrations/emis_pipes/pipe_transport.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "os/file_system.h"
#include "os/known_folders.h"

namespace zorvi::emis_pipes {
namespace {

// How often a busy pipe is tried again: EMIS serves one client at a time and frees the pipe quickly.
constexpr auto busy_retry_interval = std::chrono::milliseconds(50);

class SystemPipeTransport final : public PipeTransport {
  public:
    explicit SystemPipeTransport(std::chrono::milliseconds busy_limit) : busy_limit_(busy_limit) {}

    Result<std::shared_ptr<PipeStream>, PipeError> connect(std::string_view pipe_name,
                                                           std::stop_token stop) override {
        const auto deadline = std::chrono::steady_clock::now() + busy_limit_;
        while (true) {
            auto opened = open_pipe_once(pipe_name);
            if (opened)
                return std::shared_ptr<PipeStream>(std::move(*opened));
            const bool retry = opened.error().kind == PipeFailureKind::busy &&
                               std::chrono::steady_clock::now() < deadline && !stop.stop_requested();
            if (!retry || !pause(stop))
                return fail(node_io_error("connect", opened.error().kind, pipe_name));
        }
    }

  private:
    // False when stopped during the pause.
    static bool pause(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, stop, busy_retry_interval, [] { return false; }) &&
               !stop.stop_requested();
    }

    std::chrono::milliseconds busy_limit_;
};

}  // namespace

std::shared_ptr<PipeTransport> system_pipe_transport(std::chrono::milliseconds busy_limit) {
    return std::make_shared<SystemPipeTransport>(busy_limit);
}

namespace {

// Whoever can make the socket can act as EMIS and set the patient shown, so it lies only in a folder of
// this user's own: the session's runtime folder, else one made for the user in the temporary folder.
std::optional<std::filesystem::path> private_socket_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const auto info = os::link_info(runtime);
        if (info && info->kind == os::FileKind::folder && !info->is_link && info->owned_by_current_user)
            return std::filesystem::path(runtime);
    }
    const auto temp = os::temp_folder();
    if (!temp)
        return std::nullopt;
    // Named for the user, so that another user's folder of the same name cannot keep this one out.
    const auto profile = os::user_profile_folder();
    const std::filesystem::path folder =
        *temp / ("zorvi-pipes-" + (profile ? profile->filename().string() : std::string()));
    if (!os::create_private_folder(folder))
        return std::nullopt;
    return folder;
}

}  // namespace

std::optional<std::string> pipe_socket_path(std::string_view pipe_name) {
    constexpr std::string_view prefix = R"(\\.\pipe\)";
    std::string_view name = pipe_name;
    if (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    const auto folder = private_socket_folder();
    if (!folder)
        return std::nullopt;
    return (*folder / name).string();
}

}  // namespace zorvi::emis_pipes
