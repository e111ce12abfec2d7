// The real 64-bit worker, started by the shell's TWAIN backend, against the simulated manager installed as
// twaindsm.dll in the system folder of a Wine prefix of this test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/emulation.h"
#include "os/scratch_folder_test.h"
#include "scan/twain/twain_backend.h"
#include "twain_manager.h"

namespace zorvi::scan::twain {
namespace {

using namespace std::chrono_literals;

// The 64-bit worker only: the 32-bit one is built but cannot run where Wine has no 32-bit side.
class X64Worker final : public WorkerLauncher {
  public:
    explicit X64Worker(const std::filesystem::path& folder) : paths_(folder) {}
    std::vector<Bitness> available() const override { return {Bitness::X64}; }
    Result<WorkerProcess, ScanError> spawn(Bitness bitness) const override { return paths_.spawn(bitness); }

  private:
    WorkerExePaths paths_;
};

class Progress final : public ScanProgress {
  public:
    std::vector<ScannedPage> pages;
    std::chrono::steady_clock::time_point cancel_at = std::chrono::steady_clock::time_point::max();
    Result<void, ScanError> page(ScannedPage page) override {
        pages.push_back(std::move(page));
        return {};
    }
    void alive() override {}
    bool is_cancelled() override { return std::chrono::steady_clock::now() >= cancel_at; }
};

std::filesystem::path system_manager() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::filesystem::path(std::wstring(folder, length)) / L"twaindsm.dll";
}

class WorkerUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* manager = std::getenv("ZORVI_FAKE_TWAIN_DLL");
        const char* workers = std::getenv("ZORVI_TWAIN_FOLDER");
        if (!os::running_under_wine() || manager == nullptr || workers == nullptr) {
            GTEST_SKIP()
                << "installs a manager into the system folder, so only in the test's own Wine prefix";
        }
        manager_ = manager;
        workers_ = workers;
        install(true);
        SetEnvironmentVariableW(L"ZORVI_FAKE_TWAIN_LOG", log_path_.wstring().c_str());
    }

    void install(bool present) const {
        std::error_code error;
        std::filesystem::remove(system_manager(), error);
        if (present) {
            ASSERT_TRUE(CopyFileW(manager_.wstring().c_str(), system_manager().wstring().c_str(), FALSE));
        }
    }

    static void offer(const char* sources) { SetEnvironmentVariableA("ZORVI_FAKE_TWAIN", sources); }

    TwainBackend backend(TwainTimings timings = {}) const {
        return TwainBackend(std::make_shared<X64Worker>(workers_), timings);
    }

    static ScanRequest request(std::string name, ColorMode color = ColorMode::Gray) {
        ScanRequest r;
        r.device = {"x64:" + name, name, BackendKind::Twain};
        r.page_size = {8500, 11000};
        r.dpi = 300;
        r.color = color;
        r.paper = PaperSource::Feeder;
        r.alignment = Alignment::Center;
        return r;
    }

    // The manager's log since the last call.
    std::vector<std::string> take_log() const {
        std::vector<std::string> lines;
        std::ifstream file(log_path_);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        file.close();
        std::error_code error;
        std::filesystem::remove(log_path_, error);
        return lines;
    }

    static bool before(const std::vector<std::string>& log, std::string_view first, std::string_view second) {
        const auto a = std::ranges::find(log, first);
        const auto b = std::ranges::find(log, second);
        return a != log.end() && b != log.end() && a < b;
    }

    static bool refused_anything(const std::vector<std::string>& log) {
        return std::ranges::any_of(log, [](const std::string& l) { return l.starts_with("refused"); });
    }

    static bool shows(const ScannedPage& page, std::uint32_t number, std::int32_t width,
                      std::int32_t height) {
        return page.width == std::uint32_t(width) && page.height == std::uint32_t(height) &&
               peers::shows_simulated_page(page.pixels.bytes, page.pixels.tag == PagePixels::Tag::Rgb ? 3 : 1,
                                           number, width, height);
    }

    std::filesystem::path manager_;
    std::filesystem::path workers_;
    os::ScratchFolder scratch_;
    std::filesystem::path log_path_ = scratch_ / "manager.log";
};

TEST_F(WorkerUnderWine, ListsTheSourcesAndSaysWhenNoManagerIsInstalled) {
    offer("name=Feeder ADF|name=Desk Flatbed;maker=Acme");
    const auto devices = backend().list();
    ASSERT_TRUE(devices) << scan_error_display(devices.error());
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].id, "x64:Desk Flatbed");
    EXPECT_EQ((*devices)[0].name, "Desk Flatbed");
    EXPECT_EQ((*devices)[1].id, "x64:Feeder ADF");
    EXPECT_TRUE(before(take_log(), "open manager", "close manager"));

    install(false);
    EXPECT_EQ(backend().list().error(), ScanError::unavailable("TWAIN"));
}

TEST_F(WorkerUnderWine, ScansFeedersByMemoryAndByNativeTransfer) {
    struct Case {
        const char* sources;
        ColorMode color;
    };
    const Case cases[] = {
        {"name=Feeder;pages=3;size=41x27;buffer=500", ColorMode::Gray},
        {"name=Feeder;pages=2;size=41x27;signal=event", ColorMode::Color},
        {"name=Feeder;pages=2;size=41x27;transfer=native", ColorMode::Color},
        // A driver that prints a line of the protocol's own form, which must not reach the shell.
        {"name=Feeder;pages=2;size=41x27;print=1", ColorMode::Gray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sources);
        offer(c.sources);
        Progress progress;
        const auto result = backend().scan(request("Feeder", c.color), progress);
        ASSERT_TRUE(result) << scan_error_display(result.error());
        const auto log = take_log();
        EXPECT_FALSE(refused_anything(log)) << ::testing::PrintToString(log);
        ASSERT_EQ(progress.pages.size(), std::string_view(c.sources).contains("pages=3") ? 3u : 2u);
        for (std::uint32_t page = 1; page <= progress.pages.size(); ++page) {
            EXPECT_TRUE(shows(progress.pages[page - 1], page, 41, 27)) << page;
            EXPECT_EQ(progress.pages[page - 1].dpi, 300u);
        }
        EXPECT_TRUE(before(log, "disable", "close source"));
        EXPECT_TRUE(before(log, "close source", "close manager"));
    }
}

TEST_F(WorkerUnderWine, AJamAtTheEndOfAPageFailsTheScanAfterThePagesSent) {
    offer("name=Feeder;pages=3;endxfer=2:20");
    Progress progress;
    EXPECT_EQ(backend().scan(request("Feeder"), progress).error(),
              ScanError::device("the scanner has a paper jam"));
    EXPECT_EQ(progress.pages.size(), 2u);
    const auto log = take_log();
    EXPECT_TRUE(before(log, "reset", "disable")) << ::testing::PrintToString(log);
    EXPECT_FALSE(refused_anything(log));
}

TEST_F(WorkerUnderWine, ACrashingOrHangingDriverCostsOnlyThatScan) {
    TwainTimings timings;
    timings.stall_timeout = 3s;
    timings.cancel_grace = 1s;
    struct Case {
        const char* sources;
        bool cancel;
        ScanError error;
    };
    const Case cases[] = {
        {"name=Feeder;pages=3;crash=2", false,
         ScanError::other("The 64-bit TWAIN worker stopped unexpectedly.")},
        {"name=Feeder;pages=3;hang=2", false,
         ScanError::other("The scanner stopped responding for 3 seconds, so the scan was stopped.")},
        {"name=Feeder;signal=never", true, ScanError::cancelled()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sources);
        offer(c.sources);
        Progress progress;
        if (c.cancel) {
            progress.cancel_at = std::chrono::steady_clock::now() + 1s;
        }
        const auto started = std::chrono::steady_clock::now();
        const auto result = backend(timings).scan(request("Feeder"), progress);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error) << scan_error_display(result.error());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_EQ(progress.pages.size(), c.cancel ? 0u : 1u);

        offer("name=Feeder;pages=1");
        Progress next;
        const auto again = backend(timings).scan(request("Feeder"), next);
        EXPECT_TRUE(again) << "the next scan: " << (again ? "" : scan_error_display(again.error()));
        EXPECT_EQ(next.pages.size(), 1u);
        (void)take_log();
    }
}

TEST_F(WorkerUnderWine, AWorkerWhoseShellStopsReadingClosesTheScannerAndEnds) {
    offer("name=Feeder;signal=never");
    WorkerExePaths paths(workers_);
    auto worker = paths.spawn(Bitness::X64);
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->input->write(encode_request(
        ScanSettings{"Feeder", 300, ColorMode::Gray, PaperSource::Feeder, 8500, 11000, Alignment::Origin})));
    LineReader reader(*worker->output);
    const auto hello = reader.read_line();
    ASSERT_TRUE(std::holds_alternative<LineReader::Line>(hello));
    // The input stays open, so only the failed heartbeat can end the wait.
    worker->output.reset();
    EXPECT_TRUE(worker->handle->wait_timeout(20s));
    const auto log = take_log();
    EXPECT_TRUE(before(log, "disable", "close source")) << ::testing::PrintToString(log);
    EXPECT_TRUE(before(log, "close source", "close manager"));
}

// Both workers are console programs of their bitness; the 32-bit one is inspected, since it cannot run here.
TEST(TwainWorkerFiles, EachWorkerIsAConsoleProgramOfItsBitness) {
    const char* workers = std::getenv("ZORVI_TWAIN_FOLDER");
    if (workers == nullptr) {
        GTEST_SKIP() << "the worker folder is not given";
    }
    for (const auto& [bitness, machine] : {std::pair{Bitness::X64, 0x8664}, std::pair{Bitness::X86, 0x14C}}) {
        std::ifstream file(std::filesystem::path(workers) / worker_file_name(bitness), std::ios::binary);
        ASSERT_TRUE(file) << worker_file_name(bitness);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto u16 = [&](std::size_t at) {
            return std::uint8_t(bytes.at(at)) | std::uint8_t(bytes.at(at + 1)) << 8;
        };
        const std::size_t pe = u16(0x3C);
        ASSERT_EQ(std::string_view(bytes.data() + pe, 4), std::string_view("PE\0\0", 4));
        EXPECT_EQ(u16(pe + 4), machine) << worker_file_name(bitness);
        EXPECT_EQ(u16(pe + 24 + 68), 3) << "the console subsystem";
    }
}

}  // namespace
}  // namespace zorvi::scan::twain
