/*
 * Takes the requests of the "scanner" channel, picks the action by its text and turns each outcome
 * into a reply. A request passes from the registered handler through handle_scanner_action to
 * dispatch, which reads the parameter's fields and calls the method for the action. An error
 * coming back from dispatch is logged and wrapped in a failure reply, while replies that are
 * already complete pass through unchanged. Paths sent by the page are resolved and checked against
 * the scan folder before a file is read or deleted. Device listings run on the task pool, so that
 * a slow backend can be left behind after a time limit.
 */
#include "integrations/scanner/scanner_module.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text_case.h"
#include "integrations/conventions.h"
#include "js/text.h"
#include "os/file_system.h"
#include "os/path_rules.h"
#include "os/path_text.h"
#include "os/thread_name.h"

namespace zorvi::integrations::scanner {
namespace {

using namespace std::chrono_literals;

// The enum value is the index, so the table must keep the order of BackendKind. A value past the
// third entry makes at() throw.
std::string_view driver_text(scan::BackendKind kind) {
    static constexpr std::array<std::string_view, 3> texts{"wia", "twain", "escl"};
    return texts.at(static_cast<std::size_t>(kind));
}

// JavaScript destructuring of the parameter value: the fields of an object, none of anything else, and
// the property-read error for undefined and null.
Result<const Json*, std::string> field(const Json* parameter, std::string_view first_field,
                                       std::string_view name) {
    if (parameter == nullptr || parameter->is_null()) {
        return fail(fmt::format("Cannot read properties of {} (reading '{}')",
                                parameter ? "null" : "undefined", first_field));
    }
    // A null pointer in a successful result stands for undefined. A parameter of 5, for example,
    // has no fields but is no error either.
    return parameter->is_object() ? json::find(*parameter, name) : nullptr;
}

// A missing field or one that is not an array gives an empty list, so "cleanupScanFiles" with no
// usable parameter simply has nothing to delete.
std::vector<Json> list_field(const Json* parameter, std::string_view name) {
    const Json* list = parameter && parameter->is_object() ? json::find(*parameter, name) : nullptr;
    return list && list->is_array() ? std::vector<Json>(list->begin(), list->end()) : std::vector<Json>{};
}

// The options of "scanBatch" and "scanSinglePage": a copy of an object, else a new one, with the forced keys.
Json forced_options(const Json* options, bool single_page) {
    // The forced keys overwrite what the page sent. From paperSource "glass" and pageCount 4,
    // "scanBatch" makes "feeder" and keeps the 4, while "scanSinglePage" makes "glass" and 1.
    Json out = options && options->is_object() ? *options : Json::object();
    out["paperSource"] = single_page ? "glass" : "feeder";
    if (single_page) {
        out["pageCount"] = 1;
    }
    return out;
}

// Answers with fixed defaults and asks no device, so the values are the same for every scanner.
// "deviceId" is left out when the page sent none.
Json capabilities(const Json* device_id) {
    Json data = Json::object();
    if (device_id) {
        data["deviceId"] = *device_id;
    }
    data["supportedResolutions"] = {100, 150, 200, 300, 600, 1200};
    data["supportedColorModes"] = {"color", "gray", "bw"};
    data["supportedPaperSources"] = {"glass", "feeder"};
    data["supportedPageSizes"] = {"a4", "letter", "legal"};
    return scanner_result(true, "Capabilities retrieved (defaults)", std::move(data));
}

// Words the error in the style of Node's argument type errors; true gives "Received type boolean
// (true)". The caller has already ruled out strings, so the last branch is left for objects.
std::string argument_type_text(const Json* value) {
    std::string received;
    if (value == nullptr) {
        received = "undefined";
    } else if (value->is_null()) {
        received = "null";
    } else if (value->is_boolean()) {
        received = fmt::format("type boolean ({})", value->get<bool>());
    } else if (value->is_number()) {
        received = fmt::format("type number ({})", scanner_number_text(value->get<double>()));
    } else if (value->is_array()) {
        received = "an instance of Array";
    } else {
        received = "an instance of Object";
    }
    return "The \"paths[0]\" argument must be of type string. Received " + received;
}

// Goes by the extension alone, in any case, so ".JPG" is a JPEG; the content is not looked at.
std::string mime_type(const std::string& path) {
    const std::string ext = text_case::to_lower(file_extname(path));
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".png") {
        return "image/png";
    }
    if (ext == ".pdf") {
        return "application/pdf";
    }
    if (ext == ".tif" || ext == ".tiff") {
        return "image/tiff";
    }
    return "application/octet-stream";
}

}  // namespace

// `config` is moved from first, so the later initializers read config_. files_ keeps a plain
// pointer to the clock that config_ holds, so config_ must be declared before files_ and its clock
// must not be replaced.
ScannerModule::ScannerModule(ScannerConfig config)
    : config_(std::move(config)),
      files_{os::path_from_utf8(os::path_join({config_.temp_folder, std::string(scan_folder_name)},
                                              os::native_path_flavour())),
             config_.log, config_.clock.get()},
      pool_(std::make_shared<TaskPool>()) {}

// The module must be owned by a shared_ptr, because begin_scan_stop calls shared_from_this to keep
// it alive for its pool task.
std::shared_ptr<ScannerModule> ScannerModule::create(ScannerConfig config) {
    return std::shared_ptr<ScannerModule>(new ScannerModule(std::move(config)));
}

void ScannerModule::startup_scan_cleanup() const {
    files_.startup_scan_cleanup();
}

HandlerResult ScannerModule::handle_scanner_action(const Args& args) {
    auto list = args_array(args.empty() ? nullptr : &args[0]);
    if (!list) {
        return HandlerResult::error(list.error());
    }
    // Both pointers refer into `list`, which lives until the reply is made. A missing action is
    // dispatched as "undefined", which matches no name and so ends in the unknown action reply.
    const Json* action = !list->empty() ? &(*list)[0] : nullptr;
    const Json* parameter = list->size() > 1 ? &(*list)[1] : nullptr;
    const std::string action_text = action == nullptr     ? "undefined"
                                    : action->is_string() ? action->get<std::string>()
                                                          : "";
    // A value that is not a text names no action.
    auto reply = action == nullptr || action->is_string() ? dispatch(action_text, parameter) : std::nullopt;
    // The reply has three outcomes: no value for an unknown action, a finished reply, which may
    // itself report a failure, and an error text, which is logged and wrapped below.
    if (!reply) {
        return HandlerResult::value(scanner_error_result(
            "Unknown action", nullptr,
            "Unknown scanner action: " +
                (action && !action->is_string() ? scanner_js_string(action) : action_text)));
    }
    if (*reply) {
        return HandlerResult::value(std::move(**reply));
    }
    const std::string& text = reply->error();
    config_.log(text);
    // An empty text is replaced in the message only; the error field still carries it as it is.
    return HandlerResult::value(scanner_error_result(text.empty() ? "Unknown error" : text, nullptr, text));
}
// Returns nothing when no action has this name. The inner error plays the part of an exception
// thrown by the action, such as reading a field of undefined.
std::optional<Result<Json, std::string>> ScannerModule::dispatch(std::string_view action,
                                                                 const Json* parameter) {
    if (action == "scan" || action == "scanBatch" || action == "scanSinglePage") {
        auto device_id = field(parameter, "deviceId", "deviceId");
        if (!device_id) {
            return fail(device_id.error());
        }
        // This call can fail only for a missing or null parameter, which the check above has
        // already turned away, so the result is dereferenced directly.
        const Json* options = *field(parameter, "deviceId", "options");
        if (action == "scan") {
            return scan_action(*device_id, options);
        }
        // scan_action gets a pointer to this local, which is enough because the call returns only
        // when the whole scan is over.
        const Json forced = forced_options(options, action == "scanSinglePage");
        return scan_action(*device_id, &forced);
    }
    if (action == "cancelScan") {
        return cancel_scan();
    }
    if (action == "getCapabilities") {
        auto device_id = field(parameter, "deviceId", "deviceId");
        if (!device_id) {
            return fail(device_id.error());
        }
        return capabilities(*device_id);
    }
    if (action == "readScannedFile") {
        auto file_path = field(parameter, "filePath", "filePath");
        if (!file_path) {
            return fail(file_path.error());
        }
        return read_scanned_file(*file_path);
    }
    if (action == "discoverScanners") {
        // A missing parameter counts as a yes to network devices; a parameter that is sent is
        // judged by its truthiness, so false leaves them out.
        return discover_scanners(parameter == nullptr || json_truthy(parameter));
    }
    if (action == "cleanupScanFiles") {
        return cleanup_scan_files(list_field(parameter, "files"),
                                  list_field(parameter, "pendingCleanupFiles"));
    }
    if (action == "isScannerAvailable") {
        return is_scanner_available();
    }
    if (action == "cleanupOrphanedFiles") {
        std::vector<std::string> running;
        {
            // Copied so that the sweep does its file work without the lock, which run_scan needs
            // when it starts and when it ends.
            std::lock_guard lock(sessions_mutex_);
            running = running_sessions_;
        }
        return files_.sweep_orphaned_scan_files(running);
    }
    return std::nullopt;
}

// Asks the backends one after another, each with its own time limit, so three silent ones take
// three times list_timeout. A backend that fails or times out is logged and skipped, and the reply
// still succeeds with the devices of the others.
Json ScannerModule::discover_scanners(bool network) {
    Json devices = Json::array();
    for (const scan::BackendKind kind : config_.service->kinds()) {
        if (kind == scan::BackendKind::Escl && !network) {
            continue;
        }
        // The listing runs on the pool and owns its state, so an abandoned one may finish on its own.
        auto promise = std::make_shared<std::promise<Result<std::vector<scan::Device>, std::string>>>();
        auto future = promise->get_future();
        pool_->post([promise, service = config_.service, kind](std::stop_token) {
            // The waiting side learns the outcome through the promise alone, so an exception is
            // also turned into an error result.
            try {
                auto backend = service->backend(kind);
                if (!backend) {
                    promise->set_value(fail(scan::scan_error_display(backend.error())));
                    return;
                }
                auto listed = (*backend)->list();
                promise->set_value(listed ? Result<std::vector<scan::Device>, std::string>(std::move(*listed))
                                          : fail(scan::scan_error_display(listed.error())));
            } catch (const std::exception& e) {
                promise->set_value(fail(std::string(e.what())));
            }
        });
        std::string failure;
        // get() would block until the listing is done, so it is called only once the future is
        // ready.
        if (future.wait_for(config_.list_timeout) != std::future_status::ready) {
            failure = fmt::format("Scanner operation timed out after {}ms without a response",
                                  config_.list_timeout.count());
        } else if (auto listed = future.get(); !listed) {
            failure = listed.error();
        } else {
            for (const auto& device : *listed) {
                const std::string name(js::trim_unicode(device.name));
                if (name.empty()) {
                    continue;
                }
                Json entry = Json::object();
                // The id joins backend and trimmed name, so " Desk " from the first backend
                // becomes "wia:Desk". Devices with the same name under two backends keep different
                // ids.
                entry["id"] = std::string(driver_text(kind)) + ":" + name;
                entry["name"] = name;
                entry["driver"] = driver_text(kind);
                devices.push_back(std::move(entry));
            }
            continue;
        }
        config_.log(fmt::format("[Scanner] Failed to query {} devices: {}", driver_text(kind), failure));
    }
    // The count goes into the text before `devices` is moved into the reply.
    const std::string message = fmt::format("Found {} scanner(s)", devices.size());
    return scanner_result(true, message, std::move(devices));
}

// Looks only at whether the service has any backend and queries no device, so true does not mean
// that a scanner is connected. "success" follows the same value.
Json ScannerModule::is_scanner_available() const {
    const bool available = !config_.service->kinds().empty();
    Json data = Json::object();
    data["available"] = available;
    data["platform"] = config_.platform_text;
    return scanner_result(available,
                          available ? "Scanner integration is available"
                                    : "Scanning is not available on " + config_.platform_text,
                          std::move(data));
}

// The path resolved and kept only when it lies in the scan folder (with case, at a separator).
std::optional<std::string> ScannerModule::path_in_scan_folder(const std::string& path) const {
    const std::string folder = files_.folder_text();
    const std::string resolved = absolute_normalized_path(path);
    const char separator = os::native_path_flavour() == os::PathFlavour::windows ? '\\' : '/';
    // A prefix match alone is not enough. With the folder /tmp/scan, the path /tmp/scan2/a.jpg
    // also starts with it, but has '2' where the separator must be. Resolving comes first, so that
    // ".." steps are gone before the comparison.
    if (!resolved.starts_with(folder) ||
        (resolved.size() > folder.size() && resolved[folder.size()] != separator)) {
        return std::nullopt;
    }
    return resolved;
}

// A wrong argument type and a failed read come back as errors, which handle_scanner_action logs
// and wraps. A path outside the folder and a missing file get finished replies with their own
// messages.
Result<Json, std::string> ScannerModule::read_scanned_file(const Json* file_path) {
    if (file_path == nullptr || !file_path->is_string()) {
        return fail(argument_type_text(file_path));
    }
    const std::string& sent = file_path->get_ref<const std::string&>();
    const auto resolved = path_in_scan_folder(sent);
    if (!resolved) {
        return scanner_error_result("Invalid file path", nullptr,
                                    "File path must be within the scan temp directory");
    }
    const auto path = os::path_from_utf8(*resolved);
    if (!os::file_info(path)) {
        return scanner_error_result("File not found", nullptr, "File does not exist: " + sent);
    }
    // The limit is the largest possible value, so the whole file is held in memory, and its base64
    // text beside it takes 4 characters for every 3 bytes.
    auto bytes = os::read_file(path, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) {
        return fail(node_error_text(bytes.error(), "open", *resolved));
    }
    Json data = Json::object();
    data["dataUrl"] = "data:" + mime_type(sent) + ";base64," + base64::encode(*bytes);
    return scanner_result(true, "File read successfully", std::move(data));
}

// Tries to delete each item of both lists and returns, unchanged and in the order handled, those
// that could not be removed.
Json ScannerModule::cleanup_scan_files(const std::vector<Json>& files, const std::vector<Json>& pending) {
    Json remaining = Json::array();
    auto handle = [&](const Json& item) {
        const Json* path = item.is_object() ? json::find(item, "filePath") : nullptr;
        std::optional<std::string> target;
        if (path && path->is_string()) {
            // Only files of the scan folder are removed; anything else stays where it is, and listed. The
            // path removed is the one that was checked, as the page may spell it another way.
            target = path_in_scan_folder(path->get<std::string>());
            if (!target) {
                remaining.push_back(item);
                return;
            }
        }
        // An item without a text path gets here with an empty target, and delete_scan_file decides
        // whether it counts as removed.
        if (!files_.delete_scan_file(target)) {
            remaining.push_back(item);
        }
    };
    std::for_each(files.begin(), files.end(), handle);
    std::for_each(pending.begin(), pending.end(), handle);
    const std::size_t n = remaining.size();
    if (n > 0) {
        config_.log(fmt::format(
            "[Scanner] {} scan file(s) could not be deleted and will be reclaimed by the orphan sweep", n));
    }
    Json data = Json::object();
    data["remainingFiles"] = std::move(remaining);
    // Leftover files do not make the action fail; the page learns of them from the count and from
    // "remainingFiles".
    return scanner_result(true, n == 0 ? "Files cleaned up" : fmt::format("Cleaned up all but {} file(s)", n),
                          std::move(data));
}

void register_scanner_channel(Router& router, std::shared_ptr<ScannerModule> module) {
    // The sweep only tidies up after earlier runs: scanning works without it, so a thread that cannot
    // be started is let go.
    try {
        // The thread is detached and holds its own share of the module, which therefore lives
        // until the sweep is done.
        std::thread([module] {
            os::name_this_thread("scanner-cleanup");
            module->startup_scan_cleanup();
        }).detach();
    } catch (const std::system_error&) {
    }
    // The handler keeps the module alive as long as the router holds it. The stop token is not
    // used: a scan ends early through "cancelScan" or the inactivity limit.
    router.register_handler(
        "scanner", [module](Args args, std::stop_token) { return module->handle_scanner_action(args); });
}

}  // namespace zorvi::integrations::scanner
