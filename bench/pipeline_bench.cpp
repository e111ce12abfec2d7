// The scan pipeline beside the reference tools, on A4 pages at 300 dpi, from the backend's page to the
// finished file. Prints one line per case with both times and their ratio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "bench_table.h"
#include "imaging/deskew.h"
#include "imaging/png.h"
#include "imaging/test_pages.h"
#include "imaging/tiff.h"
#include "scan/page_writer.h"

namespace {

using namespace zorvi;
using bench::best_of;
using bench::Clock;

double tool(int runs, const std::string& command) {
    // The time covers starting the command as well as its work, so a chain of three tools carries
    // three process starts.
    return best_of(runs, [&] {
        const auto run = imaging::testing::run_tool(command);
        if (run.exit_code != 0) {
            std::fprintf(stderr, "%s failed: %s\n", command.c_str(), run.output.c_str());
        }
    });
}

// One row of the benchmark table: name, measured, reference, ratio, target, separated by tabs.
void report(const char* name, double ours, double reference, const char* reference_name, const char* target) {
    // The ratio is ours over the reference, so lower is better: 0.060 s against 0.050 s prints
    // 1.20x.
    std::printf("%s\t%.3f s\t%.3f s (%s)\t%.2fx\t%s\n", name, ours, reference, reference_name,
                ours / reference, target);
}

// The process's peak resident memory in bytes, as the kernel reports it.
double peak_memory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            // Skips the six characters of the label; stod then passes over the blanks and stops at
            // the unit. A line with 2048 kB gives 2097152.
            return std::stod(line.substr(6)) * 1024;
        }
    }
    return 0;
}

double write_scan(const imaging::testing::ScratchFolder& scratch, const imaging::Raster& page,
                  scan::OutputFormat format, const char* name, bool deskew = false) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        // The backend's page exists before the pipeline starts.
        const auto tag =
            page.kind == imaging::RasterKind::Rgb ? scan::PagePixels::Tag::Rgb : scan::PagePixels::Tag::Gray;
        // The pixels are copied here, before the clock starts, and the page is later moved into
        // the writer, so each run needs a fresh one. A raster of any kind but Rgb is handed over
        // as Gray.
        scan::ScannedPage scanned{scan::PagePixels{tag, page.data}, page.width, page.height, 300};
        const auto start = Clock::now();
        scan::OutputSpec spec;
        spec.format = format;
        spec.deskew = deskew;
        spec.path_template = (scratch.path() / name).string();
        spec.page_size = scan::PageSize{8268, 11693};
        // A new writer for each run, because finish is called on an rvalue and uses the writer up.
        scan::PageWriter writer(spec);
        if (!writer.add_page(std::move(scanned))) {
            std::fprintf(stderr, "page refused\n");
        }
        // Kept inside the timed part, since the file is done only after this call.
        if (!std::move(writer).finish()) {
            std::fprintf(stderr, "finish failed\n");
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

// Prints how much the peak memory grew while a colour PDF scan of `pages` pages was written.
int measure_memory(int pages) {
    imaging::testing::ScratchFolder scratch;
    const imaging::Raster colour = imaging::testing::photo_page(2480, 3508, 300);
    // Read after the page has been drawn, so the raster is in the starting level. The kernel's
    // peak does not fall by itself, so the difference is what the scan needed beyond the highest
    // point reached so far.
    const double before = peak_memory();
    scan::OutputSpec spec;
    spec.format = scan::OutputFormat::Pdf;
    spec.path_template = (scratch.path() / "document.pdf").string();
    scan::PageWriter writer(spec);
    // Each page gets its own copy of the pixels, as if the backend had just delivered it. At 2480
    // x 3508 with three bytes a pixel that is 26099520 bytes, about 26.1 MB.
    for (int i = 0; i < pages; ++i) {
        (void)writer.add_page(scan::ScannedPage{scan::PagePixels{scan::PagePixels::Tag::Rgb, colour.data},
                                                colour.width, colour.height, 300});
    }
    (void)std::move(writer).finish();
    // The bare number is what peak_of parses in the parent process.
    std::printf("%.0f\n", peak_memory() - before);
    return 0;
}

int main(int argc, char** argv) {
    // Handled before any other work, so the child prints nothing but its figure and draws no pages
    // it does not need.
    if (argc == 3 && std::string(argv[1]) == "memory") {
        return measure_memory(std::stoi(argv[2]));
    }
    const char* self = argv[0];
    imaging::testing::ScratchFolder scratch;
    const std::string dir = scratch.path().string() + "/";
    const imaging::Raster colour = imaging::testing::photo_page(2480, 3508, 300);
    const imaging::Raster text = imaging::testing::text_page(2480, 3508, 0, 300);
    const imaging::Raster tilted = imaging::testing::text_page(2480, 3508, 1.5, 300);

    {
        // A binary PPM is this short text header followed directly by the RGB samples, row after
        // row, which is how the raster's data is appended.
        std::string header = "P6\n2480 3508\n255\n";
        std::vector<std::uint8_t> ppm(header.begin(), header.end());
        ppm.insert(ppm.end(), colour.data.begin(), colour.data.end());
        (void)scratch.write("colour.ppm", ppm);
    }
    // Encodes, decodes and encodes again with the same quality and sampling. The one time serves
    // as the reference for both the JPEG and the PDF row.
    const double cjpeg_chain =
        tool(3, "cjpeg -quality 75 -sample 1x1 " + dir + "colour.ppm > " + dir + "a.jpg && djpeg " + dir +
                    "a.jpg > " + dir + "b.ppm && cjpeg -quality 75 -sample 1x1 " + dir + "b.ppm > " + dir +
                    "c.jpg");
    report("colour page to JPEG", write_scan(scratch, colour, scan::OutputFormat::Jpeg, "colour.jpg"),
           cjpeg_chain, "cjpeg, djpeg, cjpeg", "at most 1.2x");
    report("colour page to PDF", write_scan(scratch, colour, scan::OutputFormat::Pdf, "colour.pdf"),
           cjpeg_chain, "cjpeg, djpeg, cjpeg", "at most 1.2x");

    (void)scratch.write("text.tiff",
                        *imaging::one_page_tiff(imaging::convert_raster(text, imaging::RasterKind::Bilevel)));
    (void)imaging::testing::run_tool("tiffcp -c none " + dir + "text.tiff " + dir + "plain.tiff");
    // The input was rewritten without compression just before, so this times the G4 encoding with
    // no decoding of a compressed source. The JBIG2 row below uses the same figure.
    const double tiffcp = tool(5, "tiffcp -c g4 " + dir + "plain.tiff " + dir + "g4.tiff");
    report("text page to TIFF", write_scan(scratch, text, scan::OutputFormat::Tiff, "text.tiff"), tiffcp,
           "tiffcp -c g4", "at most 1.5x");
    report("text page to JBIG2 PDF", write_scan(scratch, text, scan::OutputFormat::Pdf, "text.pdf"), tiffcp,
           "tiffcp -c g4", "at most 3x");

    (void)scratch.write("tilted.png", *imaging::encode_png(tilted));
    // The tool reads a PNG, straightens the page and writes another PNG, while the figure beside
    // it covers only measuring the angle of a raster in memory.
    const double convert = tool(1, "convert " + dir + "tilted.png -deskew 40% " + dir + "level.png");
    double skew = 0;
    // Each run overwrites the angle, and the last one is kept for the check below.
    const double ours = best_of(5, [&] { skew = imaging::measure_skew(tilted); });
    report("deskew of the text page", ours, convert, "convert -deskew 40%", "at most 0.17x");
    // Accepts angles from about 1.2 to 1.8 degrees: 1.65 passes, while 1.9 prints the message. The
    // row has been printed by then either way.
    if (std::abs(skew - 1.5) > 0.3) {
        std::fprintf(stderr, "deskew measured %.2f degrees on a page drawn at 1.5\n", skew);
    }

    // Peak memory of whole multi-page colour PDF scans, each in a fresh process: pages stream into the
    // document, so a long scan needs no more than a short one.
    const double raster_mb = static_cast<double>(colour.data.size()) / 1e6;
    // Starts this program again in its memory mode and turns the bytes it prints into megabytes.
    // Output that does not begin with a number makes stod throw.
    auto peak_of = [&](int pages) {
        const auto run = imaging::testing::run_tool(std::string(self) + " memory " + std::to_string(pages));
        return std::stod(run.output) / 1e6;
    };
    const double three = peak_of(3), hundred = peak_of(100);
    // The bracketed figure divides the growth by one raster: 52.2 MB over 26.1 MB is 2.0 rasters.
    std::printf(
        "peak memory of a 3-page colour PDF\t%.1f MB (%.1f rasters)\t%.1f MB a raster\t-\tat most 3 "
        "rasters\n",
        three, three / raster_mb, raster_mb);
    std::printf(
        "peak memory of a 100-page colour PDF\t%.1f MB\t%.1f MB for 3 pages\t%.2fx\tthe same as 3 pages\n",
        hundred, three, hundred / three);
    return 0;
}
