/*
 * Answers the requests of the "fileWatcher" channel: handle() reads the action and the folder from
 * the argument list and passes them to one private method or to the live watching. The storing
 * actions name their files by folder_key(), so a save and a later read meet on the same files when
 * the folder text is the same. save_snapshot() leaves a list of unsynced paths and a snapshot of
 * the tree, which changes_since_last_opened() reads back and compares with a new scan. Failures
 * inside an action become reply envelopes, so the page gets an answer it can inspect. The state
 * shared between calls is the live watching and the map of per-folder snapshot locks.
 */
#include "integrations/file_watcher/file_watcher.h"

#include <cmath>
#include <utility>

#include "base/digest.h"
#include "base/unicode.h"
#include "integrations/conventions.h"
#include "integrations/file_watcher/manual_scan.h"
#include "integrations/file_watcher/snapshot.h"
#include "integrations/local_fs/node_files.h"
#include "integrations/router.h"
#include "js/time_value.h"
#include "os/file_system.h"
#include "os/known_folders.h"
#include "os/path_rules.h"
#include "os/path_text.h"

namespace zorvi::file_watcher {
namespace {

using local_fs::JsError;
using local_fs::log_line;

// Middle part of a type error's text, set between the argument's name and the description of what
// was received.
constexpr std::string_view data_expectation =
    "of type string or an instance of Buffer, TypedArray, or DataView";
// 7 days of 86'400'000 ms; how far back a manual scan reaches when the request brings no usable
// time stamp.
constexpr std::uint64_t one_week_ms = 604'800'000;

std::string join(const std::vector<std::string>& parts) {
    return os::path_join(parts, os::native_path_flavour());
}

Json ok_reply() {
    return integrations::response_envelope(200, "OK", Json::object());
}

Json error_reply(const JsError& error) {
    return integrations::response_envelope(500, "Unknown error", error.to_json());
}

// Unlike error_reply(), this puts the error's own message at the top level as well as in the data,
// as for "Cannot read properties of undefined (reading 'folderPath')".
Json thrown_error_reply(const JsError& error) {
    log_line("fileWatcher: " + error.name);
    return integrations::response_envelope(500, error.message, error.to_json());
}

// Creates the storage folder unless its status can be read.
Result<void, JsError> ensure_storage_folder(const std::string& folder) {
    const auto native = os::path_from_utf8(folder);
    // A failed status leads to a creation attempt whatever its cause, so the error that gets
    // reported is the one from mkdir.
    if (os::file_info(native))
        return {};
    if (auto made = os::create_folders(native); !made)
        return fail(local_fs::node_fs_error(made.error(), "mkdir", folder));
    return {};
}

// The text as the stored list gives it, not normalised; a comparison with scan entries has to
// normalise it first.
struct UnsyncedRecord {
    std::string path;
};

// The stored paths the page has not synchronised yet that still name files (or cannot be ruled out).
// Fails with the code of an unreadable file, or without code for a file that is not JSON.
Result<std::vector<UnsyncedRecord>, std::optional<std::string>> read_unsynced_paths(const FileAccess& files,
                                                                                    const std::string& path) {
    auto bytes = files.read_file(path);
    if (!bytes) {
        const auto code = local_fs::io_error_code(bytes.error());
        // A missing list means that nothing was left unsynced, which is a success with no records.
        if (code == "ENOENT")
            return std::vector<UnsyncedRecord>{};
        return fail(std::optional<std::string>(std::string(code)));
    }
    auto value = json::parse(unicode::to_valid_utf8(*bytes));
    if (!value)
        return fail(std::optional<std::string>());
    std::vector<UnsyncedRecord> records;
    // JSON of another shape counts as an empty list, in contrast to text that is not JSON.
    if (!value->is_array())
        return records;
    for (const auto& element : *value) {
        if (!element.is_string())
            continue;
        const auto& text = element.get_ref<const std::string&>();
        auto status = files.stat(text);
        // A record is dropped when its path now names something other than a file, or nothing
        // (ENOENT). A status that fails in another way, for instance for lack of access, keeps the
        // record, since the file may still be there.
        if ((status && status->is_file) || (!status && local_fs::io_error_code(status.error()) != "ENOENT"))
            records.push_back({text});
    }
    return records;
}

// The same entries under their normal paths; of two that meet there, the later one stays. The entries
// move, and each one that still sorts last costs no search.
ScanMap normalised(ScanMap map) {
    ScanMap out;
    auto last = out.end();
    while (!map.empty()) {
        // A key inside a map is const; taking the node out allows the key to be changed without
        // copying the entry.
        auto node = map.extract(map.begin());
        node.key() = os::normalize_path(node.key(), os::native_path_flavour());
        // `last` is the greatest entry of `out`, so a greater key goes straight to the end.
        // Normalising can break the incoming order: if "//b" becomes "/b", it arrives before "/a"
        // although it sorts after it, and "/a" then takes the searching path below. An entry
        // placed there is never greater than `last`, which therefore stays valid.
        if (last == out.end() || last->first < node.key()) {
            last = out.insert(out.end(), std::move(node));
            continue;
        }
        out.insert_or_assign(std::move(node.key()), node.mapped());
    }
    return out;
}

// Serves the failure replies, where there is no change list to merge with: each record is reported
// as a creation.
Json unsynced_items(const FileAccess& files, const std::vector<UnsyncedRecord>& records) {
    Json items = Json::array();
    for (const auto& record : records)
        items.push_back(file_change(record.path, ChangeKind::create,
                                    changed_file_size(files, record.path, ChangeKind::create)));
    return items;
}

}  // namespace

// The text is hashed without normalising, so "C:\Docs" and "C:\Docs\" have different keys and
// separate stored files. A successful key also proves that folder_path is a non-null string;
// callers rely on that when they dereference it afterwards.
Result<std::string, JsError> folder_key(const Json* folder_path) {
    if (folder_path == nullptr || !folder_path->is_string())
        return fail(local_fs::invalid_arg_type_error("data", data_expectation, folder_path));
    return hex_lower(digest_of(DigestKind::md5, folder_path->get_ref<const std::string&>()));
}

// watching_ is built from config_, so config_ has to stay declared before it in the class: members
// are initialised in the order of declaration. The delivery callback holds its own reference to
// the host instead of reaching through this object, and drops the events when there is no host.
FileWatcher::FileWatcher(FileWatcherConfig config)
    : config_(std::move(config)),
      watching_(
          config_.watchers, config_.files,
          [host = config_.host](Json items) {
              if (host)
                  host->emit_to_main("fileWatcherEvents", {Json{{"events", std::move(items)}}});
          },
          config_.current_folder, config_.timing) {}

std::string FileWatcher::current_folder() const {
    // Calling an empty std::function would throw, so an unset one gives an empty text here.
    return config_.current_folder ? config_.current_folder() : std::string();
}

integrations::HandlerResult FileWatcher::handle(const integrations::Args& args) {
    // The first argument should be the list [action, options]. A value that cannot be read as a
    // list, such as the number 5, is answered with a handler error instead of a reply.
    auto list = integrations::args_array(args.empty() ? nullptr : &args.front());
    if (!list)
        return integrations::HandlerResult::error(list.error());
    // A missing or non-string first element becomes an empty action, which the check below turns
    // away as unknown.
    const std::string action =
        !list->empty() && list->front().is_string() ? list->front().get<std::string>() : "";
    // Borrowed from `list`, which has to stay alive and unchanged until the action has returned.
    const Json* options = list->size() > 1 ? &(*list)[1] : nullptr;
    static constexpr std::string_view known[] = {
        "watch",      "unsubscribe",        "saveSnapShot",     "getChangesSinceLastOpened",
        "manualScan", "saveLastSyncedTime", "getLastSyncedTime"};
    // Unknown names are turned away before folderPath is read, so a wrong action without options
    // gets the unknown-action reply and not a TypeError. The check also lets the last branch of
    // the chain below stand for getLastSyncedTime: a name added to `known` needs a branch of its
    // own before that one.
    if (std::ranges::find(known, action) == std::end(known)) {
        log_line("fileWatcher: Unknown action");
        return integrations::HandlerResult::value(integrations::unknown_action_response());
    }
    // Stops the watchers of all folders at once, so it needs neither options nor a folder.
    if (action == "unsubscribe") {
        watching_.stop_all();
        return integrations::HandlerResult::undefined();
    }
    // Missing options fail here as reading a property of undefined does in JavaScript. The type of
    // the value is left to the actions, which word their errors differently.
    auto folder_path = integrations::js_get(options, "folderPath");
    if (!folder_path)
        return integrations::HandlerResult::value(
            thrown_error_reply(JsError{folder_path.error(), std::nullopt, "TypeError"}));
    Json reply;
    if (action == "watch")
        reply = watching_.watch(*folder_path);
    else if (action == "saveSnapShot")
        reply = save_snapshot(options, *folder_path);
    else if (action == "getChangesSinceLastOpened")
        reply = changes_since_last_opened(*folder_path);
    else if (action == "manualScan")
        reply = manual_scan_action(options, *folder_path);
    else if (action == "saveLastSyncedTime")
        reply = save_last_synced_time(options, *folder_path);
    else
        reply = last_synced_time(*folder_path);
    return integrations::HandlerResult::value(std::move(reply));
}

void FileWatcher::stop_watchers() {
    watching_.stop_all();
}

// Gives the mutex for one folder value, created on first use and kept in the map from then on. The
// JSON form serves as key, so a value that is not a string gets a lock too, and the text
// "undefined", written with its quotes, differs from an absent folder. The map's own mutex is held
// for the lookup alone, never during disk work, so saves of different folders do not wait for each
// other's scans.
std::shared_ptr<std::mutex> FileWatcher::snapshot_lock(const Json* folder_path) {
    const std::string key = folder_path ? json::write(*folder_path) : "undefined";
    std::lock_guard lock(snapshot_locks_mutex_);
    auto& entry = snapshot_locks_[key];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

Json FileWatcher::save_snapshot(const Json* options, const Json* folder_path) {
    std::vector<std::string> unsynced;
    if (const Json* paths = options && options->is_object() ? json::find(*options, "unsyncedPaths") : nullptr;
        paths && paths->is_array()) {
        for (const auto& element : *paths) {
            if (element.is_string())
                unsynced.push_back(element.get<std::string>());
        }
    }
    // Two saves of one folder would write the same temporary file, so they take turns. `lock` is
    // declared before `held` because locals are destroyed in reverse order: the mutex is released
    // before this reference to it goes.
    const auto lock = snapshot_lock(folder_path);
    std::lock_guard held(*lock);
    auto key = folder_key(folder_path);
    if (!key)
        return log_snapshot_failure("saveSnapshot", key.error().code_or_unknown());
    const std::string folder = folder_path->get<std::string>();
    const std::string snapshot_file = join({config_.snapshots_dir, "snapshot_" + *key + ".txt"});
    const std::string unsynced_file = join({config_.snapshots_dir, "unsynced_" + *key + ".json"});
    if (auto made = ensure_storage_folder(config_.snapshots_dir); !made)
        return log_snapshot_failure("saveSnapshot", made.error().code_or_unknown());

    // Keeps the paths below the folder. For the folder "/docs", "/docs/a.pdf" stays, while "/docs"
    // itself has no components left and "/elsewhere/x.pdf" has no relative form.
    Json kept = Json::array();
    for (const auto& path : unsynced) {
        auto components = relative_components(folder, path, current_folder());
        if (components && !components->empty())
            kept.push_back(path);
    }
    // changes_since_last_opened() reads this list without taking the lock, so it is completed
    // under another name first and then renamed into place. This happens before the scan: if the
    // scan fails, the new list is already stored.
    const auto temporary = os::path_from_utf8(unsynced_file + ".tmp");
    if (auto written = os::write_file(temporary, json::write(kept)); !written)
        return log_snapshot_failure("saveSnapshot", local_fs::io_error_code(written.error()));
    if (auto renamed = os::rename(temporary, os::path_from_utf8(unsynced_file)); !renamed)
        return log_snapshot_failure("saveSnapshot", local_fs::io_error_code(renamed.error()));

    // The scan runs on the resolved path while the key comes from the raw text, so a relative
    // folder has one key but a root that depends on the current folder.
    const std::string root = os::resolve_path(folder, current_folder(), os::native_path_flavour());
    auto scan = scan_tree(root, os::native_path_flavour() == os::PathFlavour::windows ? '\\' : '/');
    if (!scan)
        return log_snapshot_failure("saveSnapshot", "UNKNOWN");
    if (auto written = config_.files->write_file(snapshot_file, snapshot_text(*scan)); !written)
        return log_snapshot_failure("saveSnapshot", snapshot_error_code(written.error()));
    log_line("snapshot saved to " + snapshot_file);
    return ok_reply();
}

Json FileWatcher::changes_since_last_opened(const Json* folder_path) {
    const FileAccess& files = *config_.files;
    auto key = folder_key(folder_path);
    // Filled in once the key is known. failure() sees it by reference and, when there is no key,
    // returns before using it.
    std::string unsynced_file;
    // A failed comparison still tells of the unsynced files: "unsyncedEvents" when the list has
    // records, "unsyncedUnreadable" when the folder has no key or the list failed with an error
    // code. An absent or empty list, or one that is not JSON, adds neither.
    const auto failure = [&](std::string_view code) {
        Json reply = log_snapshot_failure("getChangesSinceLastOpened", code);
        if (!key) {
            reply["data"]["unsyncedUnreadable"] = true;
            return reply;
        }
        auto records = read_unsynced_paths(files, unsynced_file);
        if (records && !records->empty())
            reply["data"]["unsyncedEvents"] = unsynced_items(files, *records);
        else if (!records && records.error())
            reply["data"]["unsyncedUnreadable"] = true;
        return reply;
    };
    if (!key)
        return failure(key.error().code_or_unknown());
    const std::string snapshot_file = join({config_.snapshots_dir, "snapshot_" + *key + ".txt"});
    unsynced_file = join({config_.snapshots_dir, "unsynced_" + *key + ".json"});
    log_line("getChangesSinceOpened snapshot path " + snapshot_file);
    const std::string root = os::resolve_path(folder_path->get_ref<const std::string&>(), current_folder(),
                                              os::native_path_flavour());
    // Read before the scan, so a folder without a snapshot is answered with ENOENT and its tree is
    // not walked.
    auto bytes = files.read_file(snapshot_file);
    if (!bytes)
        return failure(snapshot_error_code(bytes.error()));
    auto scan = scan_tree(root, os::native_path_flavour() == os::PathFlavour::windows ? '\\' : '/');
    if (!scan)
        return failure("UNKNOWN");
    // A drive root's entries carry a doubled separator in the stored bytes; compare and report them in
    // their normal form, so that no document is reported twice.
    const ScanMap before = normalised(read_snapshot(*bytes));
    *bytes = std::string();
    const ChangeMap changes = compare_with_snapshot(before, normalised(std::move(*scan)));
    // An unreadable list fails the whole request, although the comparison is complete, instead of
    // giving an answer that lacks the unsynced files. A list that is not JSON has no code and is
    // reported as "UNKNOWN".
    auto records = read_unsynced_paths(files, unsynced_file);
    if (!records)
        return failure(records.error() ? *records.error() : "UNKNOWN");
    Json items = Json::array();
    for (const auto& [path, kind] : changes)
        items.push_back(file_change(path, kind, changed_file_size(files, path, kind)));
    for (const auto& record : *records) {
        // The keys of `changes` are normalised, so the record has to be as well, or a file could
        // appear twice. A path the comparison already reported keeps that entry, whatever its
        // kind; an unsynced file that has not changed since the snapshot is added as a creation.
        if (!changes.contains(os::normalize_path(record.path, os::native_path_flavour())))
            items.push_back(file_change(record.path, ChangeKind::create,
                                        changed_file_size(files, record.path, ChangeKind::create)));
    }
    return integrations::response_envelope(200, "OK", std::move(items));
}

Json FileWatcher::manual_scan_action(const Json* options, const Json* folder_path) {
    const Json* stamp = integrations::js_get_optional(options && options->is_object() ? options : nullptr,
                                                      "lastSyncedTimeStamp");
    log_line("manualScan " + (stamp ? json::write(*stamp) : std::string("undefined")));
    const double now = std::floor(js::date_now_ms());
    // Without a usable stamp and with the clock at 1'700'000'000'000, the cut-off is
    // 1'699'395'200'000.
    const double cutoff = cutoff_ms(stamp).value_or(now - static_cast<double>(one_week_ms));
    const auto failure = [](const JsError& error) {
        log_line("manualScan: an error happened " + std::string(error.code_or_unknown()));
        return error_reply(error);
    };
    // This action stores nothing and needs no key, so the type check that folder_key() does for
    // the storing actions is made here, with "path" as the argument's name.
    if (folder_path == nullptr || !folder_path->is_string())
        return failure(local_fs::invalid_arg_type_error(
            "path", "of type string or an instance of Buffer or URL", folder_path));
    auto found =
        manual_scan(*config_.files, folder_path->get<std::string>(), cutoff, os::native_path_flavour());
    if (!found)
        return failure(found.error());
    log_line("scan found files count: " + std::to_string(found->size()));
    return integrations::response_envelope(200, "OK", std::move(*found));
}

Json FileWatcher::save_last_synced_time(const Json* options, const Json* folder_path) {
    const Json* time =
        integrations::js_get_optional(options && options->is_object() ? options : nullptr, "time");
    auto key = folder_key(folder_path);
    if (!key)
        return error_reply(key.error());
    const std::string file = join({config_.last_synced_dir, "last_synced_" + *key + ".txt"});
    const auto failure = [](const JsError& error) {
        log_line("save last synced timestamp, an error happened " + std::string(error.code_or_unknown()));
        return error_reply(error);
    };
    if (auto made = ensure_storage_folder(config_.last_synced_dir); !made)
        return failure(made.error());
    std::string content;
    // A non-empty text is stored as sent. Another truthy value, such as the number 1700000000000,
    // is refused before the file is touched, so the earlier time survives. What remains, such as
    // 0, stores the present time in whole milliseconds.
    if (time && time->is_string() && !time->get_ref<const std::string&>().empty())
        content = time->get<std::string>();
    else if (integrations::json_truthy(time))
        return failure(local_fs::invalid_arg_type_error("data", data_expectation, time));
    else
        content = std::to_string(static_cast<std::int64_t>(std::floor(js::date_now_ms())));
    if (auto written = os::write_file_atomically(os::path_from_utf8(file), content); !written)
        return failure(local_fs::node_fs_error(written.error(), "open", file));
    log_line("last synced saved to " + file);
    return ok_reply();
}

Json FileWatcher::last_synced_time(const Json* folder_path) {
    auto key = folder_key(folder_path);
    if (!key)
        return error_reply(key.error());
    const std::string file = join({config_.last_synced_dir, "last_synced_" + *key + ".txt"});
    const auto failure = [](const JsError& error) {
        log_line("getLastSyncedTime: " + std::string(error.code_or_unknown()));
        return error_reply(error);
    };
    // The folder comes before the file, so that an error names the folder when that is what cannot
    // be examined.
    for (const auto& path : {config_.last_synced_dir, file}) {
        auto status = local_fs::stat_path(path);
        if (status)
            continue;
        const auto code = local_fs::io_error_code(status.error());
        // Nothing stored yet is no failure: the reply is a 200 without "data", which keeps it
        // distinct from a stored empty text.
        if (code == "ENOENT" || code == "ENOTDIR")
            return Json{{"code", 200}, {"message", "OK"}};
        return failure(local_fs::node_fs_error(status.error(), "stat", path));
    }
    auto bytes = local_fs::read_file_node(file);
    if (!bytes)
        return failure(bytes.error());
    return integrations::response_envelope(200, "OK", Json(unicode::to_valid_utf8(*bytes)));
}

std::shared_ptr<FileWatcher> build_file_watcher(const std::string& home,
                                                std::shared_ptr<integrations::DesktopHost> host) {
    FileWatcherConfig config;
    config.snapshots_dir = join({home, ".zorvi", "docs", "snapshots"});
    config.last_synced_dir = join({home, ".zorvi", "docs", "last_synced"});
    config.host = std::move(host);
    config.files = real_file_access();
    config.watchers = system_watcher_factory();
    // Asked anew at each use, because the process's current folder can change during the run. When
    // it cannot be read, the root takes its place.
    config.current_folder = [] {
        auto folder = os::current_folder();
        return folder ? os::path_to_utf8(*folder)
                      : std::string(os::native_path_flavour() == os::PathFlavour::windows ? "\\" : "/");
    };
    return std::make_shared<FileWatcher>(std::move(config));
}

void register_file_watcher(integrations::Router& router, std::shared_ptr<FileWatcher> watcher) {
    // Handler and hook each hold a reference, so the watcher lives as long as the router keeps
    // either. The stop token is not consulted: a request that has begun runs to its end.
    router.register_handler(
        "fileWatcher", [watcher](integrations::Args args, std::stop_token) { return watcher->handle(args); });
    router.add_shutdown_hook([watcher](std::stop_token) { watcher->stop_watchers(); });
}

}  // namespace zorvi::file_watcher
