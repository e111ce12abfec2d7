/*
 * Receives the page's "localFs" calls, picks the action by name from a constant table and turns
 * its result into a reply or a rejection. It also builds the state these calls share: the
 * machine's folders, the download function and the chosen root. Only the root changes after
 * construction, and a mutex guards it because handlers run on several threads.
 */
#include "integrations/local_fs/local_fs.h"

#include <utility>

#include "integrations/conventions.h"
#include "integrations/local_fs/actions.h"
#include "integrations/local_fs/folder_roots.h"
#include "integrations/router.h"
#include "net/peer_client.h"
#include "os/path_text.h"

namespace zorvi::local_fs {
namespace {

using Action = ActionResult (*)(const Call&);

struct ActionRow {
    std::string_view name;
    Action run;
};

// Fits the root update into the table. Its failures are replies with code 500, so this action does
// not reject the call.
ActionResult update_root(const Call& call) {
    return update_temp_folder_root(call.state, call.options);
}

// Names are compared exactly, so "SaveText" is an unknown action.
constexpr ActionRow actions[] = {
    {"saveText", save_text},
    {"saveBase64", save_base64},
    {"saveUrl", save_url},
    {"convertBase64", convert_base64},
    {"readFileLocal", read_file_local},
    {"checkIfFolderExist", check_if_folder_exist},
    {"delete", delete_file},
    {"clearTemp", clear_temp},
    {"clearStale", clear_stale},
    {"updateTempFolderRoot", update_root},
};

// Drops the system error: users of Machine learn only that the folder cannot be had.
std::optional<std::string> text_of(const Result<std::filesystem::path, os::Error>& path) {
    if (!path)
        return std::nullopt;
    return os::path_to_utf8(*path);
}

}  // namespace

Machine this_machine(os::EnvSnapshot environment) {
    Machine machine;
    machine.environment = std::move(environment);
    machine.current_folder = [] { return text_of(os::current_folder()); };
    machine.profile_folder = [] { return text_of(os::user_profile_folder()); };
    machine.known_folder = [](os::KnownFolder folder) { return text_of(os::known_folder(folder)); };
    return machine;
}

LocalFs::LocalFs(Machine machine, Download download)
    : machine_(std::move(machine)), download_(std::move(download)) {}

// Returns a copy made under the lock, so a root set meanwhile by another thread cannot change it
// in the caller's hands.
std::optional<Json> LocalFs::current_root() const {
    std::lock_guard lock(root_mutex_);
    return current_root_;
}

// Const because the handlers share a `const LocalFs`; the root and its mutex are mutable for this.
void LocalFs::set_current_root(std::optional<Json> root) const {
    std::lock_guard lock(root_mutex_);
    current_root_ = std::move(root);
}

integrations::HandlerResult local_fs_action(const LocalFs& state, const integrations::Args& args) {
    auto list = integrations::args_array(args.empty() ? nullptr : &args.front());
    if (!list)
        return integrations::HandlerResult::error(list.error());
    // An element past the end is a null pointer, JavaScript's undefined, and stays distinct from a
    // JSON null.
    const auto element = [&](std::size_t at) -> const Json* {
        return at < list->size() ? &(*list)[at] : nullptr;
    };
    const std::string action = element(0) && element(0)->is_string() ? element(0)->get<std::string>() : "";
    // The options and folder are pointers into `list`, which must therefore outlive the action's
    // run.
    const Call call{state, element(1), integrations::json_truthy(element(2)), element(3)};
    for (const auto& row : actions) {
        if (row.name != action)
            continue;
        // A failed result rejects the page's call with the message alone; a reply with code 500 is
        // still a value.
        auto result = row.run(call);
        if (!result)
            return integrations::HandlerResult::error(result.error().message);
        return integrations::HandlerResult::value(std::move(*result));
    }
    log_line("localFs: Unknown action");
    return integrations::HandlerResult::value(integrations::unknown_action_response());
}

void register_local_fs(integrations::Router& router, std::shared_ptr<const LocalFs> state) {
    router.register_handler("localFs", [state](integrations::Args args, std::stop_token) {
        return local_fs_action(*state, args);
    });
}

std::shared_ptr<const LocalFs> build_local_fs(os::EnvSnapshot environment) {
    net::PeerConfig config;
    // The limit is given to the client so that it can stop a body while it arrives.
    config.max_body_bytes = max_file_bytes;
    auto client = net::build_peer_client(std::move(config));
    return std::make_shared<const LocalFs>(this_machine(std::move(environment)),
                                           net::transport_over(std::move(client)));
}

}  // namespace zorvi::local_fs
