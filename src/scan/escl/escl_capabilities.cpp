/*
 * Turns the scanner's parsed XML replies into capability and status values. For capabilities, the
 * shared named profiles are gathered first, since the input sources read afterwards may refer to
 * them. Each source keeps its profiles one by one and also builds merged lists of colour modes,
 * formats and resolutions over all of them. Missing optional parts give empty values or defaults;
 * only a wrong root element is an error.
 */
#include "scan/escl/escl_capabilities.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/text_case.h"
#include "js/text.h"

namespace zorvi::scan::escl {
namespace {

using NamedProfiles = std::vector<std::pair<std::string, const XmlElement*>>;

// A range needs its least, greatest and normal value; without any one of them there is no range at
// all. Only the step has a default, 1.
std::optional<ResolutionRange> read_range(const XmlElement* element) {
    const auto min = child_number(element, "Min");
    const auto max = child_number(element, "Max");
    const auto normal = child_number(element, "Normal");
    if (!min || !max || !normal) {
        return std::nullopt;
    }
    return ResolutionRange{*min, *max, *normal, child_number(element, "Step").value_or(1)};
}

// Reads one profile at the fixed places in its tree. The extended formats are appended to the
// plain ones, so both end up in one list with the plain ones first.
ProfileCaps read_profile(const XmlElement& profile) {
    ProfileCaps caps;
    caps.color_modes = child_texts(profile.child("ColorModes"), "ColorMode");
    const auto* formats = profile.child("DocumentFormats");
    caps.document_formats = child_texts(formats, "DocumentFormat");
    for (auto& ext : child_texts(formats, "DocumentFormatExt")) {
        caps.document_formats.push_back(std::move(ext));
    }
    const auto* supported = profile.child("SupportedResolutions");
    if (const auto* discrete = supported ? supported->child("DiscreteResolutions") : nullptr) {
        for (const auto& entry : discrete->children) {
            if (entry.name != "DiscreteResolution") {
                continue;
            }
            const auto x = child_number(&entry, "XResolution");
            const auto y = child_number(&entry, "YResolution");
            // Pairs are kept even when the two values differ, as with 300 by 600, but an entry
            // with only one of them is dropped. add_resolution_choices applies another rule to the
            // same entries.
            if (x && y) {
                caps.discrete.emplace_back(*x, *y);
            }
        }
    }
    if (supported) {
        caps.x_range = read_range(supported->child("XResolutionRange"));
        caps.y_range = read_range(supported->child("YResolutionRange"));
    }
    return caps;
}

// Every descendant with this name, depth first in document order, without recursion.
void collect_descendants(const XmlElement& root, std::string_view name, bool lower,
                         std::vector<std::string>& into) {
    // Children are pushed in reverse so that the first is popped first. For A and B, A comes off
    // the stack and its own children go on top of B, so they are visited before B. The explicit
    // stack keeps deeply nested XML from exhausting the call stack. The root itself is never
    // compared.
    std::vector<const XmlElement*> stack;
    for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) {
        stack.push_back(&*it);
    }
    while (!stack.empty()) {
        const XmlElement* element = stack.back();
        stack.pop_back();
        if (element->name == name) {
            std::string text(js::trim_unicode(element->text));
            if (lower) {
                text = text_case::ascii_lower(text);
            }
            // Empty texts and repeats are skipped. As the callers pass the same list for profile
            // after profile, a value is unique across the whole source and keeps the place where
            // it first appeared.
            if (!text.empty() && std::ranges::find(into, text) == into.end()) {
                into.push_back(std::move(text));
            }
        }
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
            stack.push_back(&*it);
        }
    }
}

// Adds up to two choices per profile to the source: one of discrete values and one range. Unlike
// read_profile, it looks for the range inside a ResolutionRange element.
void add_resolution_choices(const XmlElement& profile, InputCaps& caps) {
    const auto* supported = profile.child("SupportedResolutions");
    if (supported == nullptr) {
        return;
    }
    if (const auto* discrete = supported->child("DiscreteResolutions")) {
        DiscreteChoice choice;
        for (const auto& entry : discrete->children) {
            if (entry.name != "DiscreteResolution") {
                continue;
            }
            const auto x = child_number(&entry, "XResolution");
            const auto y = child_number(&entry, "YResolution");
            // A choice is a single number, so only square resolutions fit: 300 by 300 gives 300, a
            // missing Y counts as equal to X, and 300 by 600 is left out.
            if (x && (!y || *y == *x)) {
                choice.resolutions.push_back(*x);
            }
        }
        if (!choice.resolutions.empty()) {
            caps.resolutions.emplace_back(std::move(choice));
        }
    }
    const auto* range = supported->child("ResolutionRange");
    const auto* x_range = range ? range->child("XResolutionRange") : nullptr;
    const auto min = child_number(x_range, "Min");
    const auto max = child_number(x_range, "Max");
    if (min && max) {
        const auto step = child_number(x_range, "Step").value_or(1);
        // A step of 0 becomes 1, so that code which walks or divides by the step can rely on a
        // positive one.
        caps.resolutions.emplace_back(RangeChoice{*min, *max, step == 0 ? 1 : step});
    }
}

// Empty when the scanner lacks the source. A source that is present but lists no profiles still
// returns its size limits, and a limit that is not stated becomes 0.
std::optional<InputCaps> read_input_caps(const XmlElement* parent, std::string_view name,
                                         const NamedProfiles& named) {
    const XmlElement* element = parent ? parent->child(name) : nullptr;
    if (element == nullptr) {
        return std::nullopt;
    }
    InputCaps caps;
    caps.min_width = child_number(element, "MinWidth").value_or(0);
    caps.max_width = child_number(element, "MaxWidth").value_or(0);
    caps.min_height = child_number(element, "MinHeight").value_or(0);
    caps.max_height = child_number(element, "MaxHeight").value_or(0);
    const auto* profiles = element->child("SettingProfiles");
    if (profiles == nullptr) {
        return caps;
    }
    for (const auto& entry : profiles->children) {
        if (entry.name != "SettingProfile") {
            continue;
        }
        // Counts the profiles accepted so far, not the entries seen. Many entries can refer to the
        // same large profile, so this bounds the work and the memory that one reply can cause.
        if (caps.profiles.size() == max_profiles_per_source) {
            break;
        }
        const XmlElement* profile = &entry;
        if (const auto* ref = entry.attribute("ref")) {
            // With duplicate names the first profile wins, and an entry with an unknown name is
            // skipped. Only one step is followed: a reference on the named profile itself is not
            // looked at.
            const auto found = std::ranges::find(named, *ref, &NamedProfiles::value_type::first);
            if (found == named.end()) {
                continue;
            }
            profile = found->second;
        }
        caps.profiles.push_back(read_profile(*profile));
        // Colour modes keep their spelling, as the scanner expects it back in the settings, while
        // formats are lowered so that Image/JPEG and image/jpeg count as one.
        collect_descendants(*profile, "ColorMode", false, caps.color_modes);
        collect_descendants(*profile, "DocumentFormat", true, caps.document_formats);
        collect_descendants(*profile, "DocumentFormatExt", true, caps.document_formats);
        add_resolution_choices(*profile, caps);
    }
    return caps;
}

}  // namespace

Result<EsclCapabilities, ScanError> read_capabilities(const XmlElement& root) {
    if (root.name != "ScannerCapabilities") {
        return fail(ScanError::other(
            fmt::format("The scanner sent {} where its capabilities were expected.", root.name)));
    }
    // The pointers lead into the tree under root, so they are valid only while it exists
    // unchanged. They are used during this call and not stored in the result.
    NamedProfiles named;
    if (const auto* profiles = root.child("SettingProfiles")) {
        for (const auto& profile : profiles->children) {
            if (profile.name == "SettingProfile") {
                if (const auto* name = profile.attribute("name")) {
                    named.emplace_back(*name, &profile);
                }
            }
        }
    }
    EsclCapabilities caps;
    // A scanner that states no version is treated as one of version 2.6.
    caps.version = child_text(&root, "Version").value_or("2.6");
    const auto* adf = root.child("Adf");
    if (adf) {
        caps.adf_options = child_texts(adf->child("AdfOptions"), "AdfOption");
    }
    caps.make_and_model = child_text(&root, "MakeAndModel");
    caps.manufacturer = child_text(&root, "Manufacturer");
    caps.serial_number = child_text(&root, "SerialNumber");
    caps.uuid = child_text(&root, "UUID");
    caps.admin_uri = child_text(&root, "AdminURI");
    caps.icon_uri = child_text(&root, "IconURI");
    caps.platen = read_input_caps(root.child("Platen"), "PlatenInputCaps", named);
    caps.adf_simplex = read_input_caps(adf, "AdfSimplexInputCaps", named);
    caps.adf_duplex = read_input_caps(adf, "AdfDuplexInputCaps", named);
    if (const auto* support = root.child("CompressionFactorSupport")) {
        const auto min = child_number(support, "Min");
        const auto max = child_number(support, "Max");
        const auto normal = child_number(support, "Normal");
        // Compression is reported only when all three values are there; a partial element is
        // treated like a missing one.
        if (min && max && normal) {
            caps.compression =
                CompressionSupport{*min, *max, *normal, child_number(support, "Step").value_or(1)};
        }
    }
    return caps;
}

Result<EsclStatus, ScanError> read_status(const XmlElement& root) {
    if (root.name != "ScannerStatus") {
        return fail(
            ScanError::other(fmt::format("The scanner sent {} where its status was expected.", root.name)));
    }
    EsclStatus status;
    if (const auto* jobs = root.child("Jobs")) {
        for (const auto& info : jobs->children) {
            if (info.name != "JobInfo") {
                continue;
            }
            auto uri = child_text(&info, "JobUri");
            auto state = child_text(&info, "JobState");
            // A job needs both its address and its state to be of use. The page count may be
            // missing and then stays empty, which the page retry in the backend treats as unknown.
            if (uri && state) {
                status.jobs.push_back(
                    {std::move(*uri), std::move(*state), child_number(&info, "ImagesCompleted")});
            }
        }
    }
    status.state = child_text(&root, "State");
    status.adf_state = child_text(&root, "AdfState");
    return status;
}

std::string upper_doctype(std::string text) {
    // Both spellings have nine characters, so the text keeps its length. The replaced text no
    // longer matches, so searching on from the same place still ends. Only the wholly lower-case
    // spelling is changed.
    for (auto at = text.find("<!doctype"); at != std::string::npos; at = text.find("<!doctype", at)) {
        text.replace(at, 9, "<!DOCTYPE");
    }
    return text;
}

}  // namespace zorvi::scan::escl
