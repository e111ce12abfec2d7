// The stage-two archive as it arrives from the feed or the bundle: unpacked into a fresh folder, where
// nothing may land outside it; and the entry names alone, one a line, through the check that keeps them in.
#include <fstream>

#include "fuzz_input.h"
#include "release/archive.h"

namespace {

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    std::string_view names = input.text();
    while (!names.empty()) {
        const auto end = names.find('\n');
        if (const auto parts = release::archive_entry_components(names.substr(0, end))) {
            for (const auto& part : *parts) {
                fuzz::require(!part.empty() && part != "." && part != ".." &&
                                  part.find_first_of("/\\") == std::string::npos,
                              "an entry's components stay below the folder");
            }
        }
        names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
    }

    const auto& scratch = fuzz::scratch_folder();
    const auto archive = scratch / "stage2.zip";
    const auto destination = scratch / "unpacked";
    {
        std::ofstream file(archive, std::ios::binary | std::ios::trunc);
        file.write(input.text().data(), static_cast<std::streamsize>(input.text().size()));
    }
    (void)release::extract_archive(archive, destination);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(scratch, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto& path = it->path();
        fuzz::require(path == archive || path == destination || inside(path, destination),
                      "nothing is unpacked outside the folder");
    }
    std::filesystem::remove_all(destination, error);
    return 0;
}
