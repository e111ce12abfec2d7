// Staging files on disk, or handing them back as attachments: saveText, saveBase64, saveUrl and the
// bridge's raw bytes.
#include <span>
#include <utility>

#include "base/base64.h"
#include "integrations/conventions.h"
#include "integrations/local_fs/actions.h"
#include "integrations/local_fs/folder_roots.h"
#include "integrations/local_fs/node_files.h"
#include "integrations/local_fs/value_text.h"
#include "os/file_system.h"
#include "os/path_rules.h"
#include "os/path_text.h"

namespace zorvi::local_fs {
namespace {

struct UrlType {
    std::string_view media_type;
    std::string_view extension;
};

// The media types a download may have, and the extension each gives the staged file.
constexpr UrlType url_types[] = {
    {"application/pdf", ".pdf"},
    {"application/msword", ".doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"text/plain", ".txt"},
    {"image/bmp", ".bmp"},
    {"image/jpeg", ".jpeg"},
    {"image/png", ".png"},
    {"image/gif", ".gif"},
    {"image/heic", ".heic"},
    {"image/heif", ".heif"},
    {"image/tiff", ".tiff"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
};

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string attachment_location(const std::string& file_name) {
    // The attachment's location is the same text on every build: the page stores it as it is.
    return os::path_join({".", std::string(staging_folder_name), file_name}, os::PathFlavour::windows);
}

Json attachment_reply(const std::string& file_name, std::size_t size, std::optional<std::string> data) {
    Json reply = Json::object();
    reply["location"] = attachment_location(file_name);
    reply["size"] = size;
    if (data)
        reply["data"] = std::move(*data);
    return fs_result(200, "OK", std::move(reply));
}

Result<void, Json> check_named_folder(const Json* folder) {
    const Json not_found = fs_result(404, "Unable to find folder");
    if (folder == nullptr || !folder->is_string())
        return fail(not_found);
    const auto& text = folder->get_ref<const std::string&>();
    if (!text.empty() && !stat_path(text))
        return fail(not_found);
    return {};
}

// Creates the staging folder, and its missing parents, for this user alone; an existing one is used only
// when it is a real folder of this user's own. A staging folder in a shared temporary folder may have been
// made by another local user, who could then read or replace what is staged in it.
Result<void, JsError> ensure_folder(const std::string& folder) {
    if (holds_nul(folder))
        return fail(node_fs_error_of_code("EINVAL", "mkdir", folder));
    const auto native = os::path_from_utf8(folder);
    const auto parent = native.parent_path();
    if (!parent.empty() && !os::exists(parent)) {
        if (auto made = os::create_folders(parent); !made)
            return fail(node_fs_error(made.error(), "mkdir", folder));
    }
    if (auto made = os::create_private_folder(native); !made)
        return fail(node_fs_error(made.error(), "mkdir", folder));
    return {};
}

const UrlType* url_type_of(const net::PeerResponse& response) {
    for (const auto header : {"content-type", "x-amz-meta-contenttype"}) {
        const auto value = net::response_header(response.headers, header);
        if (!value)
            continue;
        for (const auto& row : url_types) {
            if (row.media_type == *value)
                return &row;
        }
    }
    return nullptr;
}

Json download_failure(const net::PeerError& error) {
    if (const auto* status = std::get_if<net::PeerStatusError>(&error);
        status && status->response.status >= 300) {
        const auto code = status->response.status;
        return fs_result(code, "The file server answered HTTP " + std::to_string(code) +
                                   ", so the file was not downloaded.");
    }
    return fs_result(408,
                     "The file server did not respond, so the file was not downloaded. Please try again.");
}

}  // namespace

Json fs_result(int code, std::string_view message, Json data) {
    return integrations::response_envelope(code, message, std::move(data));
}

Result<const Json*, JsError> read_member(const Json* options, std::string_view key) {
    auto member = integrations::js_get(options, key);
    if (!member)
        return fail(JsError{member.error(), std::nullopt, "TypeError"});
    return *member;
}

std::string sanitize_file_name(std::string_view name) {
    std::string clean;
    clean.reserve(name.size() + 1);
    if (os::is_reserved_windows_device_name(name))
        clean.push_back('_');
    for (const char c : name) {
        const bool refused = std::string_view("<>:/\\|?*\"").find(c) != std::string_view::npos ||
                             static_cast<unsigned char>(c) < 0x20;
        clean.push_back(refused ? '_' : c);
    }
    return clean;
}

std::vector<std::uint8_t> decode_base64_text(std::string_view text) {
    if (auto strict = base64::decode_strict(text))
        return std::move(*strict);
    return base64::decode_forgiving(text);
}

ActionResult stage_file(const LocalFs& state, const StagingRequest& request) {
    if (auto named = check_named_folder(request.folder); !named)
        return named.error();
    auto folders = staging_folders(state, request.folder);
    if (!folders)
        return fail(folders.error());
    const std::string& folder = folders->front();
    if (auto made = ensure_folder(folder); !made) {
        log_failure("localFs: could not create the staging folder", made.error());
        return fs_result(403, "Not allowed to create files here. Please try a different location");
    }
    const std::string file_path = join(state.machine(), {folder, request.file_name});
    const auto native_file = os::path_from_utf8(file_path);
    const std::string_view content(reinterpret_cast<const char*>(request.bytes.data()), request.bytes.size());
    std::optional<JsError> failure;
    std::string_view message;
    std::uint64_t size = 0;
    if (holds_nul(file_path)) {
        failure = node_fs_error_of_code("EINVAL", "open", file_path);
        message = request.write_failure;
    } else if (request.file_name == "." || request.file_name == "..") {
        // The name vanishes from the joined path, which then names the staging folder or its parent: the
        // write would fail, but only after the page's bytes had gone into a temporary file beside that
        // folder, outside the staging folder. A write to a folder fails as this.
        failure = node_fs_error_of_code("EISDIR", "open", file_path);
        message = request.write_failure;
    } else if (auto written = os::write_file_atomically(native_file, content); !written) {
        failure = node_fs_error(written.error(), "open", file_path);
        message = request.write_failure;
    } else if (auto info = os::file_info(native_file); !info) {
        failure = node_fs_error(info.error(), "stat", file_path);
        message = request.status_failure;
    } else {
        size = info->size;
    }
    if (failure) {
        log_failure("localFs: could not stage a file", *failure);
        return fs_result(500, message, failure->to_json());
    }
    Json data = Json::object();
    data["location"] = resolve_local_path(state.machine(), file_path);
    data["size"] = size;
    if (request.echo == Echo::bytes)
        data["data"] = base64::encode(std::span<const std::uint8_t>(request.bytes));
    else if (request.echo == Echo::text)
        data["data"] = request.echo_text;
    return fs_result(200, "OK", std::move(data));
}

ActionResult save_text(const Call& call) {
    auto text = read_member(call.options, "text");
    if (!text)
        return fail(text.error());
    if (!integrations::json_truthy(*text))
        return fs_result(400, "Missing text");
    if (!(*text)->is_string())
        return fs_result(400, "Invalid text format");
    auto name = read_member(call.options, "name");
    if (!name)
        return fail(name.error());
    if (!integrations::json_truthy(*name))
        return fs_result(400, "Missing name");
    const std::string file_name = sanitize_file_name(value_text(*name)) + ".txt";
    auto bytes = bytes_of((*text)->get_ref<const std::string&>());
    if (!call.disk) {
        const auto size = bytes.size();
        return attachment_reply(file_name, size, base64::encode(std::span<const std::uint8_t>(bytes)));
    }
    return stage_file(call.state, {std::move(bytes),
                                   file_name,
                                   call.folder,
                                   Echo::bytes,
                                   {},
                                   "Error saving text file to disk",
                                   "Error converting text file to attachment"});
}

ActionResult save_base64(const Call& call) {
    auto data = read_member(call.options, "data");
    if (!data)
        return fail(data.error());
    if (!integrations::json_truthy(*data))
        return fs_result(400, "Missing data");
    if (!(*data)->is_string())
        return fs_result(400, "Invalid data format");
    auto name = read_member(call.options, "fileName");
    if (!name)
        return fail(name.error());
    if (!integrations::json_truthy(*name))
        return fs_result(400, "Missing file name");
    const std::string file_name = sanitize_file_name(value_text(*name));
    auto echo_member = read_member(call.options, "echoData");
    if (!echo_member)
        return fail(echo_member.error());
    const bool echo = *echo_member == nullptr || !(*echo_member)->is_boolean() || (*echo_member)->get<bool>();
    const auto& text = (*data)->get_ref<const std::string&>();
    auto bytes = decode_base64_text(text);
    if (!call.disk)
        return attachment_reply(file_name, bytes.size(),
                                echo ? std::optional<std::string>(text) : std::nullopt);
    return stage_file(call.state,
                      {std::move(bytes), file_name, call.folder, echo ? Echo::text : Echo::none, text,
                       "Error saving base64 data to file", "Error converting base64 data to attachment"});
}

ActionResult save_url(const Call& call) {
    auto url = read_member(call.options, "url");
    if (!url)
        return fail(url.error());
    if (!integrations::json_truthy(*url))
        return fs_result(400, "Missing url");
    auto name = read_member(call.options, "name");
    if (!name)
        return fail(name.error());
    if (!integrations::json_truthy(*name))
        return fs_result(400, "Missing file name");
    const Download& download = call.state.download();
    if (!download)
        return fs_result(
            408, "The file server did not respond, so the file was not downloaded. Please try again.");
    auto answer = download(net::new_peer_request("GET", value_text(*url)), {});
    if (!answer)
        return download_failure(answer.error());
    if (answer->body.size() > max_file_bytes)
        return download_failure(net::PeerOtherError{"error decoding response body"});
    const UrlType* type = url_type_of(*answer);
    if (type == nullptr)
        return fs_result(400, "Unsupported file type");
    std::string file_name = sanitize_file_name(value_text(*name));
    if (!file_name.ends_with(type->extension))
        file_name += type->extension;
    if (!call.disk) {
        const auto& body = answer->body;
        return attachment_reply(file_name, body.size(), base64::encode(std::span<const std::uint8_t>(body)));
    }
    return stage_file(call.state, {std::move(answer->body),
                                   file_name,
                                   call.folder,
                                   Echo::bytes,
                                   {},
                                   "Error saving file to disk",
                                   "Error converting file to attachment"});
}

Result<Json, std::string> stage_raw_file(const LocalFs& state, std::vector<std::uint8_t> bytes,
                                         const std::string& file_name, std::string directory) {
    if (bytes.empty())
        return fs_result(400, "Missing data");
    if (file_name.empty())
        return fs_result(400, "Missing file name");
    const Json folder(std::move(directory));
    auto staged = stage_file(state, {std::move(bytes),
                                     sanitize_file_name(file_name),
                                     &folder,
                                     Echo::none,
                                     {},
                                     "Error saving base64 data to file",
                                     "Error converting base64 data to attachment"});
    if (!staged)
        return fail(staged.error().message);
    return std::move(*staged);
}

}  // namespace zorvi::local_fs
