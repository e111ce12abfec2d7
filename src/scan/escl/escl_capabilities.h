// What a scanner says of itself ("ScannerCapabilities") and of its state ("ScannerStatus"), read from the
// element tree. Missing or malformed optional parts leave fields absent, empty or 0 and never fail a read.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "scan/escl/escl_xml.h"

namespace zorvi::scan::escl {

struct ResolutionRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t normal = 0;
    std::uint32_t step = 1;
};

struct ProfileCaps {
    std::vector<std::string> color_modes;
    std::vector<std::string> document_formats;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> discrete;
    std::optional<ResolutionRange> x_range;
    std::optional<ResolutionRange> y_range;
};

struct DiscreteChoice {
    std::vector<std::uint32_t> resolutions;
};
struct RangeChoice {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t step = 1;
};
using ResolutionChoice = std::variant<DiscreteChoice, RangeChoice>;

struct InputCaps {
    std::vector<ProfileCaps> profiles;
    std::vector<std::string> color_modes;
    std::vector<std::string> document_formats;
    std::vector<ResolutionChoice> resolutions;
    // Three-hundredths of an inch.
    std::uint32_t min_width = 0;
    std::uint32_t max_width = 0;
    std::uint32_t min_height = 0;
    std::uint32_t max_height = 0;
};

struct CompressionSupport {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t normal = 0;
    std::uint32_t step = 1;
};

struct EsclCapabilities {
    std::string version = "2.6";
    std::vector<std::string> adf_options;
    std::optional<std::string> make_and_model, manufacturer, serial_number, uuid, admin_uri, icon_uri;
    std::optional<InputCaps> platen;
    std::optional<InputCaps> adf_simplex;
    std::optional<InputCaps> adf_duplex;
    std::optional<CompressionSupport> compression;
};

struct EsclJob {
    std::string job_uri;
    std::string job_state;
    // How many of the job's pages the scanner counts as done ("ImagesCompleted"), when it says.
    std::optional<std::uint32_t> images_completed;
};

struct EsclStatus {
    std::vector<EsclJob> jobs;
    std::optional<std::string> state;
    std::optional<std::string> adf_state;
};

// At most this many profiles of one source are read; a scanner offers a handful.
inline constexpr std::size_t max_profiles_per_source = 64;

// Fails with Other "The scanner sent {} where its capabilities were expected." for another root.
[[nodiscard]] Result<EsclCapabilities, ScanError> read_capabilities(const XmlElement& root);
// Fails with Other "The scanner sent {} where its status was expected." for another root.
[[nodiscard]] Result<EsclStatus, ScanError> read_status(const XmlElement& root);

// Every "<!doctype" written as "<!DOCTYPE", which the XML reader insists on.
[[nodiscard]] std::string upper_doctype(std::string text);

}  // namespace zorvi::scan::escl
