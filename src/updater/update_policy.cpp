/*
 * Settles each update setting on its own from ranked sources: registry, admin file, command line,
 * environment and packaged file, though not every setting reads all five. collect_policy_inputs
 * gathers the raw values, and Resolver then asks the sources in rank order and stops at the first
 * readable one, without touching files or registry itself. The policy_ readers turn JSON, registry
 * text and environment text alike into typed values; nullopt from them means "not set here" and
 * lets the next source decide. Along the way Deciders keeps the highest source that settled
 * anything, for the policy to name.
 */
#include "updater/update_policy.h"

#include <algorithm>
#include <array>
#include <functional>

#include "base/unicode.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "release/data_paths.h"
#include "release/white_space.h"

namespace zorvi::updater {
namespace {

constexpr std::string_view reg_disable_stage_two = "DisableStage2Updates";
constexpr std::string_view reg_disable_stage_one = "DisableStage1Updates";
constexpr std::string_view reg_enable_stage_one = "EnableStage1Updates";
constexpr std::string_view reg_pin = "PinStage2Version";
constexpr std::string_view reg_defer = "DeferStage2UpdatesDays";
constexpr std::string_view reg_base_url = "Stage2BaseUrl";
constexpr std::string_view reg_channel = "UpdateChannel";
// read_policy_key fetches just these names, so a name that Resolver asks for but that is absent
// here would look unset.
constexpr std::array registry_names = {reg_disable_stage_two,
                                       reg_disable_stage_one,
                                       reg_enable_stage_one,
                                       reg_pin,
                                       reg_defer,
                                       reg_base_url,
                                       reg_channel};

// In these lists the first key with a readable value wins. disableStage2Updates therefore beats
// disableUpdates, but if it holds a word like "maybe", disableUpdates still counts.
constexpr std::array<std::string_view, 2> file_disable_stage_two = {"disableStage2Updates", "disableUpdates"};
constexpr std::array<std::string_view, 2> file_disable_stage_one = {"disableStage1Updates",
                                                                    "disableBootstrapperUpdates"};
constexpr std::array<std::string_view, 3> file_base_url = {"stage2BaseUrl", "releaseBaseUrl",
                                                           "updateServerUrl"};
constexpr std::array<std::string_view, 1> file_pin = {"pinStage2Version"};
constexpr std::array<std::string_view, 1> file_defer = {"deferStage2UpdatesDays"};
constexpr std::array<std::string_view, 1> file_channel = {"updateChannel"};

constexpr std::string_view env_disable_stage_two = "ZORVI_DESKTOP_DISABLE_STAGE2_UPDATES";
constexpr std::string_view env_disable_stage_one = "ZORVI_DESKTOP_DISABLE_STAGE1_UPDATES";
constexpr std::string_view env_base_url = "ZORVI_DESKTOP_STAGE2_BASE_URL";

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

// The result points into the string held by `value` and must not outlive it. Numbers, booleans and
// null give nullopt.
std::optional<std::string_view> trimmed_text(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    // get_ref gives the stored string itself; a view of a copy would dangle on return.
    return release::trim_white_space(value.get_ref<const std::string&>());
}

// std::isdigit is undefined for negative values, which bytes above 0x7F have where char is signed.
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// T follows from the reader's return type. A key that is present but unreadable does not end the
// search, so the later spellings still get their turn.
template <typename T, std::size_t N>
std::optional<T> first_file_value(const std::optional<PolicyFile>& file,
                                  const std::array<std::string_view, N>& keys,
                                  std::optional<T> (*reader)(const Json&)) {
    if (!file) {
        return std::nullopt;
    }
    for (std::string_view key : keys) {
        if (const Json* value = json::find(file->object, key)) {
            if (auto read = reader(*value)) {
                return read;
            }
        }
    }
    return std::nullopt;
}

// The whole argument must match, so a form such as "--disable-stage2-updates=1" does not count.
bool has_argument(const std::vector<std::string>& arguments, std::string_view wanted) {
    return std::ranges::find(arguments, wanted) != arguments.end();
}

// Wraps the variable as a JSON string so that it goes through the same readers as the policy
// files. A variable that is set but blank is unreadable to policy_bool and policy_url, and so
// falls through to the packaged file.
std::optional<Json> env_json(const os::EnvSnapshot& env, std::string_view name) {
    auto found = env.find(std::string(name));
    if (found == env.end()) {
        return std::nullopt;
    }
    return Json(found->second);
}

// Collects which sources decided something; the policy names the highest of them.
class Deciders {
  public:
    void add(PolicySource source) {
        // A smaller enum value ranks higher, so the order of PolicySource's enumerators is the
        // ranking. Reordering them changes which source gets reported.
        if (!best_ || static_cast<int>(source) < static_cast<int>(*best_)) {
            best_ = source;
        }
    }
    [[nodiscard]] std::optional<PolicySource> best() const { return best_; }

  private:
    std::optional<PolicySource> best_;
};

// Serves one resolve(): the collected deciders are not reset, and the inputs are held by
// reference, so they must outlive the object.
class Resolver {
  public:
    explicit Resolver(const PolicyInputs& inputs) : in_(inputs) {}

    UpdatePolicy resolve() {
        UpdatePolicy policy;
        policy.stage_two_disabled = stage_two_disabled().value_or(false);
        // Both flags come from one answer, so they can't both be set.
        switch (stage_one()) {
            case StageOne::disabled:
                policy.stage_one_disabled = true;
                break;
            case StageOne::enabled:
                policy.stage_one_enabled = true;
                break;
            case StageOne::neither:
                break;
        }
        policy.pinned_version = pinned_version();
        // A zero sets no deferral, yet it has already stopped the search and counted as a
        // decision. An admin file with 0 thus cancels a packaged 7, and admin-file can be named as
        // the source.
        if (auto days = defer_days(); days && *days > 0) {
            policy.defer_days = *days;
        }
        policy.base_url = base_url();
        policy.channel = channel();
        // Must come after all the settings above, since each of them may add a source.
        policy.source = deciders_.best();
        return policy;
    }

  private:
    enum class StageOne { disabled, enabled, neither };

    // Null both when the policy key was not read and when it lacks this value. The pointer leads
    // into the inputs' map.
    [[nodiscard]] const os::RegistryValue* registry_value(std::string_view name) const {
        if (!in_.registry) {
            return nullptr;
        }
        auto found = in_.registry->find(std::string(name));
        return found == in_.registry->end() ? nullptr : &found->second;
    }
    // Takes binary DWORDs only: a text value "1" counts as not set.
    [[nodiscard]] std::optional<std::uint32_t> registry_number(std::string_view name) const {
        const os::RegistryValue* value = registry_value(name);
        return value == nullptr ? std::nullopt : registry_dword(*value);
    }
    // The counterpart for text values; a DWORD counts as not set here.
    template <typename T>
    [[nodiscard]] std::optional<T> registry_read(std::string_view name,
                                                 std::optional<T> (*reader)(const Json&)) const {
        const os::RegistryValue* value = registry_value(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        auto text = registry_text(*value);
        return text ? reader(Json(*text)) : std::nullopt;
    }

    template <typename T>
    std::optional<T> decided(PolicySource source, std::optional<T> value) {
        // Tests whether there is a value, not what it is, so an explicit false or 0 counts as a
        // decision too.
        if (value) {
            deciders_.add(source);
        }
        return value;
    }

    // An explicit "not disabled" ends the search just as "disabled" does: a registry 0 overrules a
    // packaged file that says true.
    std::optional<bool> stage_two_disabled() {
        if (auto v = decided(PolicySource::registry, registry_number(reg_disable_stage_two))) {
            return *v != 0;
        }
        if (auto v = decided(PolicySource::admin_file,
                             first_file_value(in_.admin_file, file_disable_stage_two, &policy_bool))) {
            return v;
        }
        // Asked before the enable flag, so disabling wins when both are given.
        if (has_argument(in_.arguments, "--disable-stage2-updates")) {
            return decided(PolicySource::cli, std::optional(true));
        }
        if (has_argument(in_.arguments, "--enable-stage2-updates")) {
            return decided(PolicySource::cli, std::optional(false));
        }
        if (auto text = env_json(in_.env, env_disable_stage_two)) {
            if (auto v = decided(PolicySource::env, policy_bool(*text))) {
                return v;
            }
        }
        return decided(PolicySource::packaged,
                       first_file_value(in_.packaged_file, file_disable_stage_two, &policy_bool));
    }

    StageOne stage_one() {
        auto disable = registry_number(reg_disable_stage_one);
        auto enable = registry_number(reg_enable_stage_one);
        // Either value makes the registry final, and disable beats enable. Disable=1 with Enable=1
        // gives disabled, Disable=0 with Enable=1 gives enabled, and Disable=0 alone gives
        // neither, which still keeps the files, arguments and environment from being asked.
        if (disable || enable) {
            deciders_.add(PolicySource::registry);
            if (disable && *disable != 0) {
                return StageOne::disabled;
            }
            return enable && *enable != 0 ? StageOne::enabled : StageOne::neither;
        }
        // These sources have one yes-or-no setting, so their false means enabled, not neither.
        auto from_flag = [](bool disabled) { return disabled ? StageOne::disabled : StageOne::enabled; };
        if (auto v = decided(PolicySource::admin_file,
                             first_file_value(in_.admin_file, file_disable_stage_one, &policy_bool))) {
            return from_flag(*v);
        }
        if (has_argument(in_.arguments, "--disable-stage1-updates")) {
            deciders_.add(PolicySource::cli);
            return StageOne::disabled;
        }
        if (has_argument(in_.arguments, "--enable-stage1-updates")) {
            deciders_.add(PolicySource::cli);
            return StageOne::enabled;
        }
        if (auto text = env_json(in_.env, env_disable_stage_one)) {
            if (auto v = decided(PolicySource::env, policy_bool(*text))) {
                return from_flag(*v);
            }
        }
        if (auto v = decided(PolicySource::packaged,
                             first_file_value(in_.packaged_file, file_disable_stage_one, &policy_bool))) {
            return from_flag(*v);
        }
        return StageOne::neither;
    }

    // Neither the command line nor the environment can set a pin; the same goes for the deferral
    // and the channel.
    std::optional<std::string> pinned_version() {
        if (auto v = decided(PolicySource::registry, registry_read(reg_pin, &policy_version))) {
            return v;
        }
        if (auto v = decided(PolicySource::admin_file,
                             first_file_value(in_.admin_file, file_pin, &policy_version))) {
            return v;
        }
        return decided(PolicySource::packaged,
                       first_file_value(in_.packaged_file, file_pin, &policy_version));
    }

    std::optional<std::uint32_t> defer_days() {
        if (auto v = decided(PolicySource::registry, registry_number(reg_defer))) {
            return v;
        }
        if (auto v = decided(PolicySource::admin_file,
                             first_file_value(in_.admin_file, file_defer, &policy_u32))) {
            return v;
        }
        return decided(PolicySource::packaged, first_file_value(in_.packaged_file, file_defer, &policy_u32));
    }

    // The one setting besides the two disable switches that reads the environment, ranked below
    // the admin file and above the packaged one.
    std::optional<std::string> base_url() {
        if (auto v = decided(PolicySource::registry, registry_read(reg_base_url, &policy_url))) {
            return v;
        }
        if (auto v = decided(PolicySource::admin_file,
                             first_file_value(in_.admin_file, file_base_url, &policy_url))) {
            return v;
        }
        if (auto text = env_json(in_.env, env_base_url)) {
            if (auto v = decided(PolicySource::env, policy_url(*text))) {
                return v;
            }
        }
        return decided(PolicySource::packaged,
                       first_file_value(in_.packaged_file, file_base_url, &policy_url));
    }

    std::optional<UpdateChannel> channel() {
        if (auto v = decided(PolicySource::registry, registry_read(reg_channel, &policy_channel))) {
            return v;
        }
        if (auto v = decided(PolicySource::admin_file,
                             first_file_value(in_.admin_file, file_channel, &policy_channel))) {
            return v;
        }
        return decided(PolicySource::packaged,
                       first_file_value(in_.packaged_file, file_channel, &policy_channel));
    }

    const PolicyInputs& in_;
    Deciders deciders_;
};

// Keeps load_policy_file from settling on a file that holds no readable setting. The tests ask
// whether a value is present, so `{"disableStage2Updates": false}` is usable.
bool has_usable_key(const Json& object) {
    // first_file_value wants an optional PolicyFile, so the document is wrapped in one without
    // path or source.
    std::optional<PolicyFile> file = PolicyFile{.object = object};
    return first_file_value(file, file_disable_stage_two, &policy_bool) ||
           first_file_value(file, file_disable_stage_one, &policy_bool) ||
           first_file_value(file, file_base_url, &policy_url) ||
           first_file_value(file, file_pin, &policy_version) ||
           first_file_value(file, file_defer, &policy_u32) ||
           first_file_value(file, file_channel, &policy_channel);
}

// A key that opens but holds none of the names gives an empty map, which Resolver treats just like
// nullopt.
std::optional<std::map<std::string, os::RegistryValue>> read_policy_key() {
    auto key =
        os::RegistryKey::open(os::RegistryRoot::local_machine, policy_registry_key, os::RegistryAccess::read);
    if (!key) {
        return std::nullopt;
    }
    std::map<std::string, os::RegistryValue> values;
    for (std::string_view name : registry_names) {
        if (auto value = key->value(name)) {
            values.emplace(std::string(name), std::move(*value));
        }
    }
    return values;
}

}  // namespace

std::string_view policy_source_text(PolicySource source) {
    switch (source) {
        case PolicySource::registry:
            return "registry";
        case PolicySource::admin_file:
            return "admin-file";
        case PolicySource::cli:
            return "cli";
        case PolicySource::env:
            return "env";
        case PolicySource::packaged:
            return "packaged";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new source lacks its case.
    return "packaged";
}

// Accepts JSON true and false, or one of the words below in any case and with white space around
// it: " ON " is true. The number 1 is neither and reads as not set, while the string "1" is true.
std::optional<bool> policy_bool(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    auto text = trimmed_text(value);
    if (!text) {
        return std::nullopt;
    }
    std::string word = ascii_lower(*text);
    if (word == "1" || word == "on" || word == "yes" || word == "true") {
        return true;
    }
    if (word == "0" || word == "no" || word == "off" || word == "false") {
        return false;
    }
    return std::nullopt;
}

// Takes a JSON number or a string of digits. Negative numbers and fractions are neither unsigned
// nor text, so they read as not set, and values that are too large are dropped rather than
// clamped.
std::optional<std::uint32_t> policy_u32(const Json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        return number <= 0xFFFF'FFFFu ? std::optional(static_cast<std::uint32_t>(number)) : std::nullopt;
    }
    auto text = trimmed_text(value);
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    // One plus sign is allowed: "+7" is 7, while "++7" fails the digit test.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    // The empty check is needed because all_of is true for an empty range; it catches a lone "+"
    // as well.
    if (digits.empty() || !std::ranges::all_of(digits, is_ascii_digit)) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char c : digits) {
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit number can't overflow however long the text is.
        // "4294967296" fails at its last digit, where 429,496,729 * 10 + 6 passes the limit by
        // one.
        if (number > 0xFFFF'FFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(number);
}

// Lower-cased first, so " Insiders " names the same channel as "insiders".
std::optional<UpdateChannel> policy_channel(const Json& value) {
    auto text = trimmed_text(value);
    if (!text) {
        return std::nullopt;
    }
    return parse_update_channel(ascii_lower(*text));
}

// Looks at characters only and doesn't parse the version. "2.1.0-beta.1" and "2.1.0+7" pass;
// "v2.1.0" fails on its first character, and a slash or inner space fails the set below.
std::optional<std::string> policy_version(const Json& value) {
    auto text = trimmed_text(value);
    // The empty test has to stand before front(), which is undefined on an empty view.
    if (!text || text->empty() || !is_ascii_digit(text->front())) {
        return std::nullopt;
    }
    bool allowed = std::ranges::all_of(*text, [](char c) {
        return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
               c == '-' || c == '.';
    });
    return allowed ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> policy_url(const Json& value) {
    auto text = trimmed_text(value);
    if (!text) {
        return std::nullopt;
    }
    std::string_view url = *text;
    // Removes every trailing slash, so "feed//" becomes "feed". Text made of slashes alone ends up
    // empty and counts as not set.
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return url.empty() ? std::nullopt : std::optional<std::string>(url);
}

std::optional<std::uint32_t> registry_dword(const os::RegistryValue& value) {
    // Windows' type number for a DWORD stored with its highest byte first.
    constexpr std::uint32_t big_endian_dword = 5;
    // The size is tested before any byte is read, so b[0] to b[3] exist below.
    if (value.data.size() != 4 ||
        (value.type != os::registry_type::dword && value.type != big_endian_dword)) {
        return std::nullopt;
    }
    const auto& b = value.data;
    if (value.type == big_endian_dword) {
        // Widened before the shift, since a byte would otherwise be promoted to int, where a high
        // byte moved by 24 reaches the sign bit. Bytes 0, 0, 0, 7 give 7 here, and 7, 0, 0, 0 give
        // 7 in the usual order below.
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) | b[0];
}

std::optional<std::string> registry_text(const os::RegistryValue& value) {
    if (value.type != os::registry_type::string && value.type != os::registry_type::expandable_string &&
        value.type != os::registry_type::multi_string) {
        return std::nullopt;
    }
    std::u16string units = os::registry_utf16(value.data);
    // Stored registry strings commonly carry their terminating zero, and a multi-string two of
    // them. Left in, they would become part of the version or address.
    while (!units.empty() && units.back() == u'\0') {
        units.pop_back();
    }
    // Runs after the end is trimmed, so only zeros between entries turn into line breaks: "a", "b"
    // becomes "a\nb", and a single entry reads like a plain string. A pin with two entries is then
    // refused by policy_version, which allows no line break.
    if (value.type == os::registry_type::multi_string) {
        std::ranges::replace(units, u'\0', u'\n');
    }
    return unicode::utf16_to_utf8(units);
}

// The first usable file wins as a whole and files are not merged: if it sets only a pin, a channel
// in a later file goes unseen. A file that can't be used is passed over without any report.
std::optional<PolicyFile> load_policy_file(std::span<const std::filesystem::path> paths,
                                           PolicySource source) {
    for (const std::filesystem::path& path : paths) {
        // The limit is 1,048,576 bytes.
        auto text = os::read_file(path, 1u << 20);
        if (!text || !unicode::is_valid_utf8(*text) || text->starts_with(byte_order_mark)) {
            continue;
        }
        auto document = json::parse(*text);
        // JSON that parses but is an array or a bare value is passed over too, since settings are
        // looked up by key.
        if (!document || !document->is_object() || !has_usable_key(*document)) {
            continue;
        }
        return PolicyFile{.path = path, .source = source, .object = std::move(*document)};
    }
    return std::nullopt;
}

// Works from `inputs` alone, so the same inputs give the same policy.
UpdatePolicy resolve_update_policy(const PolicyInputs& inputs) {
    return Resolver(inputs).resolve();
}

PolicyInputs collect_policy_inputs(const os::EnvSnapshot& env, const std::filesystem::path& resources_folder,
                                   std::vector<std::string> arguments) {
    std::vector<std::filesystem::path> admin_paths;
    // Comes ahead of the PROGRAMDATA folder, so a usable file in the launcher's folder hides the
    // one there.
    if (auto launcher = release::env_value(env, "ZORVI_DESKTOP_BOOTSTRAPPER_DIR")) {
        admin_paths.push_back(os::path_from_utf8(release::trim_white_space(*launcher)) / policy_file_name);
    }
    // Windows ignores case in variable names; asking for both spellings avoids relying on how the
    // snapshot compares them.
    auto program_data = release::env_value(env, "PROGRAMDATA");
    if (!program_data) {
        program_data = release::env_value(env, "ProgramData");
    }
    if (program_data) {
        admin_paths.push_back(os::path_from_utf8(*program_data) / "Zorvi" / policy_file_name);
    }
    // Needs a name of its own because the span below points at it during the call.
    std::filesystem::path packaged_path = resources_folder / policy_file_name;
    return PolicyInputs{
        .registry = read_policy_key(),
        .admin_file = load_policy_file(admin_paths, PolicySource::admin_file),
        .packaged_file = load_policy_file(std::span(&packaged_path, 1), PolicySource::packaged),
        .arguments = std::move(arguments),
        .env = env,
    };
}

// Collects and resolves in one go. Registry and files are read anew on each call, so a changed
// policy shows up at the next one.
UpdatePolicy load_update_policy(const os::EnvSnapshot& env, const std::filesystem::path& resources_folder,
                                std::vector<std::string> arguments) {
    return resolve_update_policy(collect_policy_inputs(env, resources_folder, std::move(arguments)));
}

}  // namespace zorvi::updater
