// The answers of the shell's own channels that depend only on what the page sent: the legacy "misc"
// actions, the developer-tools switch's argument and the folder picker's result. Pure, apart from the
// update check that "misc" may run through the caller's function; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace zorvi::shell {

// Runs one update check and answers its result object; `manual` as the page asked.
using UpdateCheck = std::function<Json(bool manual)>;

// {code, message, data} for [action, parameters as JSON text]: "setUpdateFeed" echoes the provider
// ("s3" by default), "updateCheck" runs the check; anything else is 500 "Unknown action" with {}.
[[nodiscard]] Json misc_action(const Json& data, const UpdateCheck& check_for_update);

// The boolean `enabled` of {enabled: boolean}; anything else fails with the text the page sees.
[[nodiscard]] Result<bool, std::string> parse_debug_tools_args(const Json& data);

// The list the page receives from the folder picker: the chosen folder as UTF-8, or the empty list when
// nothing was chosen, the picker failed, or the path is no valid Unicode.
[[nodiscard]] Json picked_folders(const Result<std::optional<std::filesystem::path>>& picked);

}  // namespace zorvi::shell
