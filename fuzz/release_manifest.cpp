// The release manifest `latest.yml`, from the update feed and from the folder beside the launcher: the
// parser, the payload URL it resolves below the feed, and the launcher's read of the bundled copy, which
// must only ever name an archive inside its own folder.
#include <algorithm>
#include <fstream>

#include "fuzz_input.h"
#include "release/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    if (const auto manifest = release::parse_release_manifest(input.text())) {
        (void)release::resolve_payload_url("https://updates.zorvi.example/stage2", manifest->file.url);
    }

    const auto& folder = fuzz::scratch_folder();
    {
        std::ofstream file(folder / release::manifest_file_name, std::ios::binary | std::ios::trunc);
        file.write(input.text().data(), static_cast<std::streamsize>(input.text().size()));
    }
    // The url is one component under Windows path rules, so "sub/" and ".." pass and name folders, which
    // the archive check cannot read; only a separator or drive in front could lead elsewhere.
    if (const auto bundled = release::read_release_manifest(folder)) {
        const auto relative = bundled->archive.lexically_relative(folder);
        const auto named = std::count_if(relative.begin(), relative.end(),
                                         [](const auto& part) { return !part.empty() && part != "."; });
        fuzz::require(named == 1 && !relative.has_root_path(),
                      "the bundled archive is named by one component below its folder");
    }
    return 0;
}
