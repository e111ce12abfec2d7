/*
 * Finds the tilt of a page by letting each dark pixel with a light one below it vote for the lines
 * it could lie on. measure_skew chains three steps: cast_votes fills one counter per pair of angle
 * and distance, strongest_cells keeps the fullest counters, and dominant_angle averages the
 * densest cluster of their angles. Angles travel as indexes until the last step turns them into
 * degrees. No state outlives a call, and an empty vote table passes through to a result of 0.
 */
#include "imaging/deskew.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvi::imaging {
namespace {

constexpr int angle_count = 201;  // -20.0 to +20.0 degrees in steps of 0.2
constexpr double angle_step = 0.2;
constexpr double first_angle = -20.0;
constexpr std::size_t peak_limit = 100;
// Slightly more than 2 so that angles exactly ten steps apart, such as 1.0 and 3.0, share a window
// despite rounding.
constexpr double window_degrees = 2.01;

struct Peak {
    int angle;
    std::uint32_t votes;
};

// Vote table with one column per angle. Stored angle by angle so that neighbouring pixels of one row,
// which vote for neighbouring distances, touch neighbouring counters.
struct Votes {
    std::size_t distances;
    std::vector<std::uint32_t> counts;
    [[nodiscard]] std::uint32_t at(std::size_t distance, int angle) const {
        return counts[static_cast<std::size_t>(angle) * distances + distance];
    }
};

Votes cast_votes(const Raster& r) {
    std::array<float, angle_count> sines{}, cosines{};
    for (int i = 0; i < angle_count; ++i) {
        const double radians = (i * angle_step + first_angle) * 3.14159265358979323846 / 180.0;
        sines[i] = static_cast<float>(std::sin(radians));
        cosines[i] = static_cast<float>(std::cos(radians));
    }
    Votes votes{2 * (std::size_t{r.width} + r.height), {}};
    votes.counts.assign(votes.distances * angle_count, 0);
    const long long margin = std::llround(std::nearbyint(r.height * 0.01));
    const float width = static_cast<float>(r.width);
    // Signed, because a page of one row gives 1 - 0 - 2 = -1 and the loop must then not run. The
    // last row read, y + 1, stays above the bottom margin.
    const long long last_row = static_cast<long long>(r.height) - margin - 2;
    if (r.width < 3) {
        return votes;
    }
    for (long long y = margin + 1; y <= last_row; ++y) {
        const float fy = static_cast<float>(y);
        const auto row = static_cast<std::uint32_t>(y);
        for (std::uint32_t x = 1; x + 2 <= r.width; ++x) {
            if (!is_dark(r, x, row) || is_dark(r, x, row + 1)) {
                continue;
            }
            const float fx = static_cast<float>(x);
            std::uint32_t* column = votes.counts.data();
            for (int i = 0; i < angle_count; ++i, column += votes.distances) {
                // Lines tilt at most 20 degrees, so cos * y - sin * x stays above -0.35 * width
                // and below height + 0.35 * width; adding width makes each distance positive and
                // keeps it inside the table.
                const float rho = cosines[i] * fy - sines[i] * fx + width;
                const auto distance = static_cast<long long>(rho);
                if (distance >= 0 && static_cast<std::size_t>(distance) < votes.distances) {
                    ++column[distance];
                }
            }
        }
    }
    return votes;
}

// The 100 cells with the most votes, most first; among equal votes the cell met first stays ahead.
std::vector<Peak> strongest_cells(const Votes& votes) {
    std::vector<Peak> peaks;
    peaks.reserve(peak_limit + 1);
    for (std::size_t d = 0; d < votes.distances; ++d) {
        for (int i = 0; i < angle_count; ++i) {
            const std::uint32_t v = votes.at(d, i);
            if (v == 0 || (peaks.size() == peak_limit && v <= peaks.back().votes)) {
                continue;
            }
            if (peaks.size() == peak_limit) {
                peaks.pop_back();
            }
            const auto place =
                std::find_if(peaks.begin(), peaks.end(), [v](const Peak& p) { return p.votes < v; });
            peaks.insert(place, Peak{i, v});
        }
    }
    return peaks;
}

double dominant_angle(const std::vector<Peak>& peaks) {
    if (peaks.empty()) {
        return 0;
    }
    // A list shorter than ten entries has no tenth entry to set the threshold; every cell counts then.
    const std::uint32_t threshold = peaks.size() > 9 ? peaks[9].votes / 2 : 0;
    std::vector<double> candidates;
    for (const Peak& p : peaks) {
        if (p.votes >= threshold) {
            candidates.push_back(p.angle * angle_step + first_angle);
        }
    }
    // Sorted, the angles within one window form an unbroken run, so a start and a count describe
    // it. Equal angles stay in, one per distance, and weight the average.
    std::sort(candidates.begin(), candidates.end());
    std::size_t best_start = 0, best_count = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::size_t count = 0;
        for (std::size_t j = i; j < candidates.size() && candidates[j] < candidates[i] + window_degrees;
             ++j) {
            ++count;
        }
        if (count > best_count) {
            best_count = count;
            best_start = i;
        }
    }
    // Integer halves: 100 candidates need 50 in one window, 5 need only 2.
    if (best_count < candidates.size() / 2) {
        return 0;
    }
    double sum = 0;
    for (std::size_t j = best_start; j < best_start + best_count; ++j) {
        sum += candidates[j];
    }
    // The first peak always reaches the threshold, so best_count is at least 1 here.
    return sum / static_cast<double>(best_count);
}

}  // namespace

double measure_skew(const Raster& raster) {
    if (raster.width == 0 || raster.height == 0) {
        return 0;
    }
    return dominant_angle(strongest_cells(cast_votes(raster)));
}

}  // namespace zorvi::imaging
