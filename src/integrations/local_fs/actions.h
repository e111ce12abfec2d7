// The actions of the "localFs" channel, each given the parts of one call. Internal to the module: the
// dispatcher in local_fs.cpp is their only caller. Blocking; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/local_fs/js_error.h"
#include "integrations/local_fs/local_fs.h"

namespace zorvi::local_fs {

struct Call {
    const LocalFs& state;
    const Json* options = nullptr;  // null when the list had no element 1
    bool disk = false;
    const Json* folder = nullptr;  // null when the list had no element 3
};

// The reply, or the error whose message rejects the page's call.
using ActionResult = Result<Json, JsError>;

// {code, message, data} with data {} unless given.
[[nodiscard]] Json fs_result(int code, std::string_view message, Json data = Json::object());

// options[key] by JavaScript's property read: null when there is no such member; a TypeError when options
// is missing or null.
[[nodiscard]] Result<const Json*, JsError> read_member(const Json* options, std::string_view key);

// The file name with the characters Windows refuses replaced by "_", and "_" before a device name.
[[nodiscard]] std::string sanitize_file_name(std::string_view name);

// Strict standard base64 when the text is that, else the lenient reading that never fails.
[[nodiscard]] std::vector<std::uint8_t> decode_base64_text(std::string_view text);

enum class Echo { none, bytes, text };

struct StagingRequest {
    std::vector<std::uint8_t> bytes;
    std::string file_name;  // cleaned
    const Json* folder = nullptr;
    Echo echo = Echo::none;
    std::string echo_text;
    std::string_view write_failure;
    std::string_view status_failure;
};

[[nodiscard]] ActionResult stage_file(const LocalFs& state, const StagingRequest& request);

[[nodiscard]] ActionResult save_text(const Call& call);
[[nodiscard]] ActionResult save_base64(const Call& call);
[[nodiscard]] ActionResult save_url(const Call& call);
[[nodiscard]] ActionResult convert_base64(const Call& call);
[[nodiscard]] ActionResult read_file_local(const Call& call);
[[nodiscard]] ActionResult check_if_folder_exist(const Call& call);
[[nodiscard]] ActionResult delete_file(const Call& call);
[[nodiscard]] ActionResult clear_temp(const Call& call);
[[nodiscard]] ActionResult clear_stale(const Call& call);

}  // namespace zorvi::local_fs
