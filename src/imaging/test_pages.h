// Pages and judges for the imaging tests: synthetic scans with text lines at a known tilt, a scratch
// folder, the system's independent image tools run as child programs, and a reader for their PNM output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "imaging/raster.h"

namespace zorvi::imaging::testing {

// A white page of lines of word-like black blocks whose baselines fall by `tilt_degrees` from left to
// right. Gray values are 0 and 255 only, so the page classifies as black and white.
[[nodiscard]] Raster text_page(std::uint32_t width, std::uint32_t height, double tilt_degrees,
                               double dpi = 300);

// A colour photograph-like page: smooth gradients with a few sharp shapes, deterministic.
[[nodiscard]] Raster photo_page(std::uint32_t width, std::uint32_t height, double dpi = 300);

// A page of pseudo-random gray or black-and-white noise that gives every coder context work.
[[nodiscard]] Raster noise_page(std::uint32_t width, std::uint32_t height, RasterKind kind,
                                std::uint32_t seed);

class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path write(const std::string& name,
                                              std::span<const std::uint8_t> bytes) const;

  private:
    std::filesystem::path path_;
};

struct ToolRun {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Whether the independent judges (qpdf, poppler, libtiff and libjpeg tools, pngcheck) can be run here. They
// are Linux programs that the Linux build installs, so a missing one there fails its test; the Windows
// build has none, and its tests skip only the checks that need one.
[[nodiscard]] bool image_judges_available();

// Runs a command line of fixed words and scratch paths built by the test itself. Where the judges are
// not available it runs nothing and gives exit code -1 with the reason as output.
[[nodiscard]] ToolRun run_tool(const std::string& command);

// A P4, P5 or P6 file as a raster (P4 becomes Bilevel, P5 Gray, P6 Rgb).
[[nodiscard]] Raster read_pnm(const std::filesystem::path& path);

[[nodiscard]] std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace zorvi::imaging::testing
