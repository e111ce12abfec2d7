// Where the module stages files: the home and temporary folders in the manner of Node's os functions, the
// folders the page may name as a root, the root the page chose, and the staging folders of one call.
// Paths follow the machine's path flavour. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/local_fs/js_error.h"
#include "integrations/local_fs/local_fs.h"

namespace zorvi::local_fs {

// The hidden folder that staged files live in.
inline constexpr std::string_view staging_folder_name = ".zorvitemp";

// The variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> env_var(const Machine& machine, std::string_view name);

// HOME, else USERPROFILE, else the user's profile folder, else the empty text.
[[nodiscard]] std::string home_dir(const Machine& machine);

// Windows: TEMP, else TMP, else %SystemRoot%\temp (or %windir%\temp). POSIX: TMPDIR, TMP, TEMP, else /tmp.
// One trailing separator (on Windows a backslash only) removed unless the text is a root.
[[nodiscard]] std::string temp_dir(const Machine& machine);

// The path made absolute against the process's current folder, normalised.
[[nodiscard]] std::string resolve_local_path(const Machine& machine, std::string_view path);

[[nodiscard]] std::string join(const Machine& machine, const std::vector<std::string>& parts);

// The staging folders of a call: the named folder's, or the chosen root's followed by the one below the
// current folder. Fails with the argument type error when the folder or the stored root is not a text.
[[nodiscard]] Result<std::vector<std::string>, JsError> staging_folders(const LocalFs& state,
                                                                        const Json* folder);

// The updateTempFolderRoot action: {code: 200} after storing the new root, or
// {code: 500, message, error} with the root unchanged.
[[nodiscard]] Json update_temp_folder_root(const LocalFs& state, const Json* updated_root);

}  // namespace zorvi::local_fs
