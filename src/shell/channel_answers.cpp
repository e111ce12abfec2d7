/*
 * Works out the replies to a few page requests from the data sent, mostly by falling back to a
 * default instead of failing. misc_action takes the action name from element 0 and its parameters
 * from misc_parameters, and wraps what it finds in a response envelope. The caller's update check
 * runs for one action only; the other functions just convert their input.
 */
#include "shell/channel_answers.h"

#include <exception>

#include "base/unicode.h"
#include "integrations/conventions.h"

namespace zorvi::shell {
namespace {

// Element 1 of data read as JSON text; only an object counts when a parameter is looked up.
Json misc_parameters(const Json& data) {
    // Missing, non-text, broken or non-object parameters all end as an empty object, so the
    // lookups in misc_action find nothing and the defaults apply.
    if (!data.is_array() || data.size() < 2 || !data[1].is_string())
        return Json::object();
    auto parsed = json::parse(data[1].get_ref<const std::string&>());
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

bool is_ready_status(const Json* status) {
    return status != nullptr && status->is_string() && (*status == "update-ready" || *status == "update");
}

}  // namespace

Json misc_action(const Json& data, const UpdateCheck& check_for_update) {
    using integrations::response_envelope;
    // Data of the wrong shape gives an empty name, which matches no action and ends in the 500
    // answer.
    const std::string action =
        data.is_array() && !data.empty() && data[0].is_string() ? data[0].get<std::string>() : std::string();
    const Json parameters = misc_parameters(data);
    if (action == "setUpdateFeed") {
        const Json* provider = json::find(parameters, "provider");
        Json answer = Json::object();
        // The default stands in for an absent provider only; a provider that is present is echoed
        // whatever its JSON type.
        answer["provider"] = provider != nullptr ? *provider : Json("s3");
        return response_envelope(200, "OK", std::move(answer));
    }
    if (action == "updateCheck") {
        const Json* manual_value = json::find(parameters, "manual");
        // Only the boolean true counts as manual; "true" or 1 runs an automatic check.
        const bool manual =
            manual_value != nullptr && manual_value->is_boolean() && manual_value->get<bool>();
        Json result = check_for_update(manual);
        if (manual)
            return response_envelope(200, "OK", std::move(result));
        // An automatic check tells the page about an update that is ready and otherwise answers
        // null, so {"status":"checking"} is passed on to a manual caller alone.
        const Json* version = json::find(result, "version");
        if (is_ready_status(json::find(result, "status")) && version != nullptr && version->is_string()) {
            Json info = Json::object();
            info["updateInfo"] = Json::object({{"version", *version}});
            return response_envelope(200, "OK", std::move(info));
        }
        return response_envelope(200, "OK", nullptr);
    }
    return response_envelope(500, "Unknown action", Json::object());
}

Result<bool, std::string> parse_debug_tools_args(const Json& data) {
    const Json* enabled = data.is_object() ? json::find(data, "enabled") : nullptr;
    if (enabled == nullptr || !enabled->is_boolean()) {
        return fail(std::string("desktop-set-debug-tools takes { enabled: boolean }."));
    }
    return enabled->get<bool>();
}

Json picked_folders(const Result<std::optional<std::filesystem::path>>& picked) {
    if (!picked || !*picked)
        return Json::array();
    // A path that cannot be shown as Unicode is no folder the page could use: answer as if none was chosen.
    std::string text;
    // Converting a path with wide characters can throw on a lone surrogate, while a path made of
    // bytes may come through unchecked. The catch covers the first case and the UTF-8 check after
    // it the second.
    try {
        const std::u8string wide = (*picked)->u8string();
        text.assign(wide.begin(), wide.end());
    } catch (const std::exception&) {
        return Json::array();
    }
    if (!unicode::is_valid_utf8(text))
        return Json::array();
    return Json::array({text});
}

}  // namespace zorvi::shell
