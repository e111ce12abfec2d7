// The "localFs" channel: staging files for the page (as text, base64 or a download) or handing them back
// as attachments, reading files as base64 with their media type, deleting and clearing staged files,
// checking folders, and choosing the root under which files are staged.
//
// One LocalFs lives for the run and is shared by the channel handler and the bridge's raw-file staging.
// Every operation may be called from any thread at once; each blocks its caller while it works on the
// disk, which is why the router runs handlers on threads of their own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/handler_result.h"
#include "integrations/local_fs/js_error.h"
#include "net/peer.h"
#include "os/environment.h"
#include "os/known_folders.h"
#include "os/path_rules.h"

namespace zorvi::integrations {
class Router;
}

namespace zorvi::local_fs {

// What the module asks of the machine, so that tests can stand in for the environment and the folders.
struct Machine {
    os::EnvSnapshot environment;
    os::PathFlavour flavour = os::native_path_flavour();
    // The process's current folder as text; none when it cannot be had.
    std::function<std::optional<std::string>()> current_folder;
    // The profile folder of the process's user; none when it cannot be had.
    std::function<std::optional<std::string>()> profile_folder;
    // A folder of the user; none when the system cannot name it.
    std::function<std::optional<std::string>(os::KnownFolder)> known_folder;
};

// The machine the program runs on, with the environment captured at start.
[[nodiscard]] Machine this_machine(os::EnvSnapshot environment);

// Sends one GET and gives the whole answer. Blocking; called from any thread.
using Download = std::function<net::PeerResult(net::PeerRequest, std::stop_token)>;

// Files larger than this are never read whole or downloaded: the reply says so instead.
inline constexpr std::uint64_t max_file_bytes = 400'000'000;

class LocalFs {
  public:
    LocalFs(Machine machine, Download download);

    // The root of attachment locations and the second staging root.
    [[nodiscard]] const std::string& attachment_root() const { return attachment_root_; }
    [[nodiscard]] const Machine& machine() const { return machine_; }
    [[nodiscard]] const Download& download() const { return download_; }

    // The root the page chose last; none until it chooses one.
    [[nodiscard]] std::optional<Json> current_root() const;
    void set_current_root(std::optional<Json> root) const;

  private:
    std::string attachment_root_ = ".";
    Machine machine_;
    Download download_;
    mutable std::mutex root_mutex_;
    mutable std::optional<Json> current_root_;
};

// One call of the channel: the argument list's first element is [action, options, disk flag, folder].
// Answers the reply envelope, or an error text that rejects the page's call.
[[nodiscard]] integrations::HandlerResult local_fs_action(const LocalFs& state,
                                                          const integrations::Args& args);

// The page bridge's staging of raw bytes under `directory` (the empty text means the chosen roots).
// Answers the reply envelope, or an error text.
[[nodiscard]] Result<Json, std::string> stage_raw_file(const LocalFs& state, std::vector<std::uint8_t> bytes,
                                                       const std::string& file_name, std::string directory);

// The module of this run: the machine's folders and a download client that checks certificates and
// refuses bodies above `max_file_bytes`.
[[nodiscard]] std::shared_ptr<const LocalFs> build_local_fs(os::EnvSnapshot environment);

// Registers the "localFs" channel with the router.
void register_local_fs(integrations::Router& router, std::shared_ptr<const LocalFs> state);

}  // namespace zorvi::local_fs
