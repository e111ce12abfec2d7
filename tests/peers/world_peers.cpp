// The peers of an end-to-end world in one program, steered by the world's pages over HTTP: EMIS Web on
// its TransactionIM pipe, and network scanners with the trouble real ones make, announced by multicast
// DNS. It runs inside the world's private network beside Zorvi; on Windows it is a Windows program, so that
// its pipe lives in the same Wine server as Zorvi.exe's.
//
//   zorvi_world_peers --control PORT --state FILE --ready FILE [--emis] [--scanners]
//
// The control port answers any origin, so that a page can steer it with simple requests:
//   GET  /emis                the simulated EMIS as JSON (also written to the state file on every change)
//   POST /emis {"push": NHS} {"restart": true} {"subscribeCode": C} {"swapCode": C} {"pushAfterSwap": B}
//             {"withhold": TYPE, "on": B} {"delayMs": N} {"splitSeed": N}   one step per request
//   GET  /scanners            {"NAME": {"url", "jobs", "deleted", "pages", "pageSizes"}, ...}: what each
//                             scanner served, with the size of each whole page in the order sent
// The ready file appears once every peer listens.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "peers/emis_pipe_peer.h"
#include "peers/escl_scanner.h"
#include "peers/scripted_http_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvi;
using namespace std::chrono_literals;

constexpr const char* emis_pipe = R"(\\.\pipe\transactionimclientservice)";

struct Options {
    std::uint16_t control = 0;
    fs::path state;
    fs::path ready;
    bool emis = false;
    bool scanners = false;
};

std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--emis") {
            options.emis = true;
        } else if (arg == "--scanners") {
            options.scanners = true;
        } else if (arg == "--control" && has_value) {
            options.control = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (arg == "--state" && has_value) {
            options.state = argv[++i];
        } else if (arg == "--ready" && has_value) {
            options.ready = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    if (options.control == 0 || options.state.empty() || options.ready.empty()) {
        return std::nullopt;
    }
    return options;
}

bool write_whole(const fs::path& file, std::string_view bytes) {
    const fs::path temporary = file.string() + ".part";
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

std::string answer(const Json& body, int status = 200) {
    return peers::http_answer(status, json::write(body),
                              {{"Content-Type", "application/json"},
                               {"Access-Control-Allow-Origin", "*"},
                               {"Cache-Control", "no-store"}});
}

Json emis_state(const peers::EmisPipePeer& emis) {
    Json counts = Json::object();
    for (const char* type : {"GetPublicKey", "Subscribe", "SwapPatient", "Unsubscribe"}) {
        counts[type] = emis.count(type);
    }
    Json requests = Json::array();
    for (const auto& request : emis.requests()) {
        requests.push_back(request.type);
    }
    return {{"subscribed", emis.subscribed()},
            {"patient", emis.current_patient()},
            {"connections", emis.connections()},
            {"counts", std::move(counts)},
            {"requests", std::move(requests)}};
}

// Cuts each write into pieces of 1 to 64 bytes, now and then one byte alone, from a seed the page gives, so
// that the client meets messages split at arbitrary bytes, including inside a character.
std::function<std::vector<std::size_t>(std::size_t)> random_splitter(std::uint32_t seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    auto mutex = std::make_shared<std::mutex>();
    return [random, mutex](std::size_t length) {
        std::lock_guard lock(*mutex);
        std::uniform_int_distribution<std::size_t> piece(1, 64);
        std::vector<std::size_t> pieces;
        for (std::size_t at = 0; at < length;) {
            const std::size_t size = std::min(length - at, (*random)() % 8 == 0 ? 1 : piece(*random));
            pieces.push_back(size);
            at += size;
        }
        return pieces;
    };
}

const Json* member(const Json& body, const char* name) {
    return body.is_object() ? json::find(body, name) : nullptr;
}

std::string text_of(const Json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_of(const Json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// One step of the simulated EMIS; false when the body names none.
bool steer_emis(peers::EmisPipePeer& emis, const Json& body, Json& result) {
    if (const Json* push = member(body, "push")) {
        result["pushed"] = emis.push_patient(text_of(push));
    } else if (flag_of(member(body, "restart"))) {
        emis.restart();
    } else if (const Json* code = member(body, "subscribeCode")) {
        emis.set_subscribe_code(text_of(code));
    } else if (const Json* swap = member(body, "swapCode")) {
        emis.set_swap_code(text_of(swap));
    } else if (const Json* after = member(body, "pushAfterSwap")) {
        emis.set_push_after_swap(flag_of(after));
    } else if (const Json* type = member(body, "withhold")) {
        emis.withhold_replies(text_of(type), flag_of(member(body, "on")));
    } else if (const Json* delay = member(body, "delayMs"); delay != nullptr && delay->is_number()) {
        emis.set_reply_delay(std::chrono::milliseconds(delay->get<long long>()));
    } else if (const Json* seed = member(body, "splitSeed"); seed != nullptr && seed->is_number()) {
        emis.set_write_splitter(random_splitter(seed->get<std::uint32_t>()));
    } else {
        return false;
    }
    return true;
}

// The scanners of a world, each with one kind of trouble, on the address that the world gives its devices
// and each announced under its own name ("Surgery MFP", "Jam MFP"...).
struct Scanners {
    static constexpr const char* address = "10.77.0.1";
    struct Entry {
        std::string name;
        std::unique_ptr<peers::EsclScanner> scanner;
    };
    std::vector<Entry> entries;
    std::unique_ptr<peers::MdnsResponder> mdns;

    Scanners() {
        std::vector<peers::Announcement> announcements;
        const auto add = [&](std::string title, auto&& adjust) {
            std::string name = title;
            name[0] = static_cast<char>(name[0] - 'A' + 'a');
            peers::EsclScannerScript script;
            script.feeder_pages = 3;
            script.page_dpi = 100;
            adjust(script);
            auto scanner = std::make_unique<peers::EsclScanner>(script, std::nullopt, address);
            peers::Announcement announcement;
            announcement.instance = title + " MFP";
            announcement.host = name + "-mfp.local.";
            announcement.port = scanner->port();
            announcement.addresses = {{10, 77, 0, 1}};
            announcement.txt = {"txtvers=1", "ty=" + announcement.instance, "rs=/" + script.resource_path,
                                "uuid=5a1e0000-0000-4000-8000-" + std::string(12 - name.size(), '0') + name};
            announcements.push_back(std::move(announcement));
            entries.push_back({std::move(name), std::move(scanner)});
        };
        add("Surgery", [](peers::EsclScannerScript&) {});
        add("Warming", [](peers::EsclScannerScript& s) { s.busy_answers = 1; });
        add("Busy", [](peers::EsclScannerScript& s) { s.state = "Processing"; });
        add("Jam", [](peers::EsclScannerScript& s) { s.adf_state = "ScannerAdfJam"; });
        add("Retry", [](peers::EsclScannerScript& s) { s.break_page = 1; });
        add("Slow", [](peers::EsclScannerScript& s) { s.busy_answers = 1000; });
        add("Aborting", [](peers::EsclScannerScript& s) { s.jam_after = 1; });
        add("Skipping", [](peers::EsclScannerScript& s) {
            s.break_page = 1;
            s.after_break = peers::EsclScannerScript::AfterBreak::NextPage;
        });
        add("Spaced", [](peers::EsclScannerScript& s) { s.resource_path = "eSCL scans"; });
        mdns = std::make_unique<peers::MdnsResponder>(std::move(announcements));
    }

    [[nodiscard]] Json state() const {
        Json out = Json::object();
        for (const auto& entry : entries) {
            out[entry.name] = {{"url", entry.scanner->base_url()},
                               {"jobs", entry.scanner->jobs_created()},
                               {"deleted", entry.scanner->jobs_deleted()},
                               {"pages", entry.scanner->pages_sent()},
                               {"pageSizes", entry.scanner->page_sizes()}};
        }
        return out;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = read_options(argc, argv);
    if (!options) {
        std::fputs(
            "usage: zorvi_world_peers --control PORT --state FILE --ready FILE [--emis] [--scanners]\n",
            stderr);
        return 64;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::unique_ptr<peers::EmisPipePeer> emis;
    if (options->emis) {
        emis = std::make_unique<peers::EmisPipePeer>(emis_pipe);
    }
    std::unique_ptr<Scanners> scanners;
    if (options->scanners) {
        scanners = std::make_unique<Scanners>();
    }
    const auto state = [&] {
        Json out = Json::object();
        if (emis) {
            out["emis"] = emis_state(*emis);
        }
        if (scanners) {
            out["scanners"] = scanners->state();
        }
        return out;
    };
    std::mutex steering;
    peers::ScriptedHttpPeer control(peers::answering([&](const peers::RecordedRequest& request) {
                                        std::lock_guard lock(steering);
                                        const std::string_view target = request.target;
                                        if (target == "/emis" && emis && request.method == "POST") {
                                            const auto body = json::parse(request.body);
                                            Json result = Json::object();
                                            if (!body || !steer_emis(*emis, *body, result)) {
                                                return answer({{"error", "no such step"}}, 400);
                                            }
                                            std::printf("emis: %s\n", request.body.c_str());
                                            return answer(result);
                                        }
                                        if (target == "/emis" && emis) {
                                            return answer(emis_state(*emis));
                                        }
                                        if (target == "/scanners" && scanners) {
                                            return answer(scanners->state());
                                        }
                                        return answer({{"error", "unknown call"}}, 404);
                                    }),
                                    std::nullopt, "127.0.0.1", options->control);

    if (!write_whole(options->ready, "ready\n")) {
        std::fputs("cannot write the ready file\n", stderr);
        return 70;
    }
    // The world ends this program without warning, so the state that the test reads afterwards is kept
    // current on disk.
    std::string written;
    for (;;) {
        const std::string now = json::write(state());
        if (now != written && write_whole(options->state, now)) {
            written = now;
        }
        std::this_thread::sleep_for(100ms);
    }
}
