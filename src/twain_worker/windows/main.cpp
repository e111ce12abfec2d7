/*
 * Runs the worker as a process that takes requests from its standard input and replies on its
 * standard output. main first moves both pipes to handles of its own, then wraps them in PipeInput
 * and PipeOutput and hands them with the session to worker_main, whose result becomes the exit
 * code. The move has to come first, since later output by a driver would otherwise mix with the
 * replies.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "twain_worker/worker_frame.h"

namespace {

using namespace zorvi;

class PipeInput final : public scan::twain::ByteSource {
  public:
    explicit PipeInput(HANDLE pipe) : pipe_(pipe) {}
    Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) override {
        DWORD got = 0;
        // ReadFile counts in 32 bits, so one read is capped at 1 GiB; the caller learns how much
        // arrived.
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
        if (ReadFile(pipe_, into.data(), wanted, &got, nullptr)) {
            return std::size_t{got};
        }
        const DWORD error = GetLastError();
        // The other end closing its pipe is the normal end of input, reported as zero bytes.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return std::size_t{0};
        }
        return fail("the input could not be read (" + std::to_string(error) + ")");
    }

  private:
    HANDLE pipe_;
};

class PipeOutput final : public twain_worker::ReplyOutput {
  public:
    explicit PipeOutput(HANDLE pipe) : pipe_(pipe) {}
    Result<void, std::string> write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD put = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            // A write may take only part of the bytes, hence the loop; one that takes none counts
            // as failure, or the loop might never end.
            if (!WriteFile(pipe_, bytes.data(), chunk, &put, nullptr) || put == 0) {
                return fail("the output could not be written (" + std::to_string(GetLastError()) + ")");
            }
            bytes.remove_prefix(put);
        }
        return {};
    }

  private:
    HANDLE pipe_;
};

HANDLE keep(DWORD which) {
    HANDLE kept = nullptr;
    // The copy stays valid when the original is closed, and FALSE keeps child processes from
    // inheriting it.
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &kept, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return kept;
}

// Drivers print to the standard streams, so the protocol's pipes move to handles of their own and the
// standard streams, the runtime's included, lead nowhere before any driver loads.
bool move_pipes_away(HANDLE& input, HANDLE& output) {
    input = keep(STD_INPUT_HANDLE);
    output = keep(STD_OUTPUT_HANDLE);
    if (input == nullptr || output == nullptr) {
        return false;
    }
    (void)std::freopen("NUL", "rb", stdin);
    (void)std::freopen("NUL", "wb", stdout);
    (void)std::freopen("NUL", "wb", stderr);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) {
        // freopen redirects only the C runtime's streams; these calls cover code that asks Windows
        // for the standard handles.
        SetStdHandle(STD_INPUT_HANDLE, null);
        SetStdHandle(STD_OUTPUT_HANDLE, null);
        SetStdHandle(STD_ERROR_HANDLE, null);
    }
    return true;
}

}  // namespace

int main() {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    if (!move_pipes_away(input, output)) {
        return 2;
    }
    PipeOutput replies(output);
    auto session = twain_worker::make_twain_session();
    // The input is shared so that it can outlive this call in another thread.
    const int code = twain_worker::worker_main(std::make_shared<PipeInput>(input), replies, *session,
                                               sizeof(void*) == 8 ? 64 : 32);
    // The watcher thread may still be reading; the process ends without waiting for it.
    ExitProcess(static_cast<UINT>(code));
}
