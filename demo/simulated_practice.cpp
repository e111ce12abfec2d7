// The practice that the demo runs Zorvi in: the simulated peers of tests/peers standing where a surgery's
// programs stand (EMIS Web on its TransactionIM pipe, a network scanner announced by multicast DNS,
// SystmOne's client integration on its port, the release feed) and the pages of the demo application on
// the loopback origins of the test mode, with a few calls of the demo's own that play the other side of
// each action: EMIS opening a patient, a letter saved into a watched folder, the tour's results.
//
//   zorvi_demo_practice --pages DIR --out DIR --feed DIR --watch DIR --ready FILE [--tour] [--limit SECONDS]
//
// Runs until it is ended, or with --tour until the page reports the end of its tour (or the limit
// passes); it then exits 0 when every step passed, 1 when one failed and 2 when the tour did not finish.
// Each step's result is printed as it arrives; each scanned page that the page hands over is written to
// OUT/scanned-letter-page-N.pdf. The ready file appears once every peer listens; it holds the feed's address
// as the variable that points Zorvi's updater at it. Meant for a private network
// (tests/peers/private_network.sh): the scanner lives at 10.77.0.1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "peers/emis_pipe_peer.h"
#include "peers/escl_scanner.h"
#include "peers/feed_peer.h"
#include "peers/scripted_http_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvi;
using namespace std::chrono_literals;

// The origins of the test mode: the application and the toolbars' extension origin.
constexpr std::uint16_t app_port = 4201;
constexpr std::uint16_t toolbar_port = 4401;
// Where SystmOne's client integration listens on a workstation.
constexpr std::uint16_t systmone_port = 40700;
constexpr const char* scanner_address = "10.77.0.1";
constexpr const char* emis_pipe = R"(\\.\pipe\transactionimclientservice)";

struct Options {
    fs::path pages;
    fs::path out;
    fs::path feed;
    fs::path watch;
    fs::path ready;
    bool tour = false;
    std::chrono::seconds limit{180};
};

std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--tour") {
            options.tour = true;
        } else if (arg == "--pages" && has_value) {
            options.pages = argv[++i];
        } else if (arg == "--out" && has_value) {
            options.out = argv[++i];
        } else if (arg == "--feed" && has_value) {
            options.feed = argv[++i];
        } else if (arg == "--watch" && has_value) {
            options.watch = argv[++i];
        } else if (arg == "--ready" && has_value) {
            options.ready = argv[++i];
        } else if (arg == "--limit" && has_value) {
            options.limit = std::chrono::seconds(std::atoi(argv[++i]));
        } else {
            return std::nullopt;
        }
    }
    if (options.pages.empty() || options.out.empty() || options.feed.empty() || options.watch.empty() ||
        options.ready.empty()) {
        return std::nullopt;
    }
    return options;
}

std::string content_type(const fs::path& file) {
    static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".svg", "image/svg+xml"},
                                                             {".png", "image/png"},
                                                             {".json", "application/json"}};
    const auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A file of the pages folder for a request path; none for a path that leaves the folder.
std::optional<fs::path> page_file(const fs::path& root, std::string_view target) {
    std::string path(target.substr(0, target.find_first_of("?#")));
    if (path.empty() || path.back() == '/') {
        path += "index.html";
    }
    const fs::path relative = fs::path(path).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return root / relative;
}

std::string json_answer(const Json& body, int status = 200) {
    return peers::http_answer(status, json::write(body),
                              {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}});
}

std::string file_answer(const fs::path& root, const peers::RecordedRequest& request) {
    const auto file = page_file(root, request.target);
    const auto bytes = file ? read_file(*file) : std::nullopt;
    if (!bytes) {
        return peers::http_answer(404, "not found", {{"Content-Type", "text/plain"}});
    }
    return peers::http_answer(200, *bytes,
                              {{"Content-Type", content_type(*file)}, {"Cache-Control", "no-store"}});
}

// The tour's record: each step's last result, in the order the steps first reported.
class Tour {
  public:
    void record(const std::string& step, bool ok, const std::string& what) {
        std::lock_guard lock(mutex_);
        if (!results_.contains(step)) {
            order_.push_back(step);
        }
        results_[step] = ok;
        std::printf("%-4s  %-14s %s\n", ok ? "ok" : "FAIL", step.c_str(), what.c_str());
        std::fflush(stdout);
    }
    void finish(bool page_says_ok) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        page_ok_ = page_says_ok;
        changed_.notify_all();
    }
    // 0 when the page finished and every step passed, 1 when a step failed, 2 when it never finished.
    int wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return finished_; });
        if (!finished_) {
            std::printf("FAIL  %-14s the tour did not finish within %lld s\n", "tour",
                        static_cast<long long>(limit.count()));
            return 2;
        }
        bool ok = page_ok_ && !order_.empty();
        for (const auto& step : order_) {
            ok = ok && results_[step];
        }
        return ok ? 0 : 1;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> order_;
    std::map<std::string, bool> results_;
    bool finished_ = false;
    bool page_ok_ = false;
};

std::string text_member(const Json& object, const char* name) {
    const Json* value = object.is_object() ? json::find(object, name) : nullptr;
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The page number of "/demo/scanned/N.pdf", where the page hands over each page it scanned.
std::optional<int> scanned_page_number(std::string_view target) {
    constexpr std::string_view prefix = "/demo/scanned/";
    constexpr std::string_view suffix = ".pdf";
    if (!target.starts_with(prefix) || !target.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view digits =
        target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 3 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(std::string(digits));
}

// A letter as a practice receives one: a small PDF that a person saves into the watched folder.
std::string discharge_letter() {
    const std::string content = "BT /F1 14 Tf 72 720 Td (Discharge summary: Zoe Hartwell) Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const auto offset : offsets) {
        pdf += fmt::format("{:010} 00000 n \n", offset);
    }
    pdf +=
        fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

// Writes through a temporary name, so that a watcher never sees half a file.
bool write_whole(const fs::path& file, std::string_view bytes) {
    const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".part");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    return !error;
}

// SystmOne's answer to a client integration request: the patient open on this workstation.
std::string systmone_answer(const std::string& request) {
    const auto open = request.find("<Function>");
    const auto close = request.find("</Function>");
    const std::string function = open != std::string::npos && close != std::string::npos && close > open
                                     ? request.substr(open + 10, close - open - 10)
                                     : std::string();
    if (function != "GetCurrentSelection") {
        return "<ClientIntegrationResponse><Function>" + function +
               "</Function><Error>Unknown function</Error></ClientIntegrationResponse>";
    }
    return "<ClientIntegrationResponse><Function>GetCurrentSelection</Function><Patient>"
           "<NHSNumber>9992340002</NHSNumber><Title>Mr</Title><FirstName>Tom\xC3\xA1s</FirstName>"
           "<Surname>Okafor</Surname><DateOfBirth>1988-03-14</DateOfBirth></Patient>"
           "</ClientIntegrationResponse>";
}

void serve_systmone(peers::PeerConnection& connection) {
    std::string request;
    while (request.find("</ClientIntegrationRequest>") == std::string::npos) {
        const std::string piece = connection.read_some();
        if (piece.empty()) {
            return;
        }
        request += piece;
    }
    connection.write(systmone_answer(request));
    connection.close();
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = read_options(argc, argv);
    if (!options) {
        std::fputs(
            "usage: zorvi_demo_practice --pages DIR --out DIR --feed DIR --watch DIR --ready FILE "
            "[--tour] [--limit SECONDS]\n",
            stderr);
        return 64;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::error_code ignored;
    fs::create_directories(options->out, ignored);
    fs::create_directories(options->watch, ignored);

    peers::EmisPipePeer emis(emis_pipe);
    emis.set_push_after_swap(true);

    peers::EsclScannerScript script;
    script.feeder_pages = 3;
    script.page_dpi = 150;
    peers::EsclScanner scanner(script, std::nullopt, scanner_address);
    peers::Announcement announcement;
    announcement.instance = "Surgery MFP";
    announcement.port = scanner.port();
    announcement.addresses = {{10, 77, 0, 1}};
    announcement.txt = {"txtvers=1", "ty=Surgery MFP", "rs=/eSCL",
                        "uuid=5a1e0000-0000-4000-8000-00000000d3e0"};
    peers::MdnsResponder mdns({announcement});

    peers::ScriptedHttpPeer systmone(serve_systmone, std::nullopt, "127.0.0.1", systmone_port);
    peers::FeedPeer feed(options->feed);

    Tour tour;
    std::atomic<int> letters{0};
    const auto demo_call = [&](const peers::RecordedRequest& request) -> std::optional<std::string> {
        const std::string_view target = request.target;
        if (target == "/demo/setup") {
            return json_answer({{"tour", options->tour}, {"watchFolder", options->watch.string()}});
        }
        if (target == "/demo/emis" && request.method == "GET") {
            return json_answer({{"subscribed", emis.subscribed()}, {"patient", emis.current_patient()}});
        }
        if (target == "/demo/emis/open" && request.method == "POST") {
            // The clinician opens a patient in EMIS Web, which pushes it to the subscribed client.
            const auto body = json::parse(request.body);
            const std::string nhs = body ? text_member(*body, "nhsNumber") : std::string();
            if (nhs.empty()) {
                return json_answer({{"pushed", false}, {"error", "nhsNumber is missing"}}, 400);
            }
            emis.wait_for([&] { return emis.subscribed(); }, 10s);
            return json_answer({{"pushed", emis.push_patient(nhs)}});
        }
        if (target == "/demo/letter" && request.method == "POST") {
            const int n = ++letters;
            const fs::path file = options->watch / (n == 1 ? std::string("Discharge summary.pdf")
                                                           : fmt::format("Discharge summary {}.pdf", n));
            const bool written = write_whole(file, discharge_letter());
            return json_answer({{"written", written}, {"path", file.string()}});
        }
        if (target == "/demo/result" && request.method == "POST") {
            const auto body = json::parse(request.body);
            if (!body || !body->is_object()) {
                return json_answer({{"error", "not a result"}}, 400);
            }
            const Json* ok = json::find(*body, "ok");
            tour.record(text_member(*body, "step"), ok != nullptr && ok->is_boolean() && ok->get<bool>(),
                        text_member(*body, "what"));
            return json_answer(Json::object());
        }
        if (const auto page = scanned_page_number(target); page && request.method == "POST") {
            const bool written =
                write_whole(options->out / fmt::format("scanned-letter-page-{}.pdf", *page), request.body);
            return json_answer({{"written", written}});
        }
        if (target == "/demo/done" && request.method == "POST") {
            const auto body = json::parse(request.body);
            const Json* ok = body && body->is_object() ? json::find(*body, "ok") : nullptr;
            tour.finish(ok != nullptr && ok->is_boolean() && ok->get<bool>());
            return json_answer(Json::object());
        }
        return std::nullopt;
    };
    peers::ScriptedHttpPeer app(peers::answering([&](const peers::RecordedRequest& request) {
                                    if (request.target.starts_with("/demo/")) {
                                        if (auto answer = demo_call(request)) {
                                            return *answer;
                                        }
                                        return json_answer({{"error", "unknown call"}}, 404);
                                    }
                                    return file_answer(options->pages, request);
                                }),
                                std::nullopt, "127.0.0.1", app_port);
    // Every kind of toolbar window ("/toolbar/widget/", "/toolbar/action/", "/toolbar/preload/") gets the
    // one toolbar page.
    peers::ScriptedHttpPeer toolbars(peers::answering([&](const peers::RecordedRequest& request) {
                                         peers::RecordedRequest page = request;
                                         if (page.target.starts_with("/toolbar/")) {
                                             page.target = "/toolbar/index.html";
                                         }
                                         return file_answer(options->pages, page);
                                     }),
                                     std::nullopt, "127.0.0.1", toolbar_port);

    if (!write_whole(options->ready, "ZORVI_DESKTOP_STAGE2_BASE_URL=" + feed.base_url() + "\n")) {
        std::fputs("cannot write the ready file\n", stderr);
        return 70;
    }
    if (!options->tour) {
        for (;;) {
            std::this_thread::sleep_for(1h);
        }
    }
    return tour.wait(options->limit);
}
