/*
 * Writes a new file under a working path and then either moves it over its target or deletes it.
 * create_new opens the file, write_at, truncate and sync work on the open handle, and move_over
 * ends its use. The object owns the file for as long as `handle_` is not -1, and the destructor
 * deletes a file still owned. Windows errors come back as a FileFailure with the system's text in
 * UTF-8.
 */
#include "scan/output_file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace zorvi::scan {
namespace {

// The first conversion only measures and the second fills the string. The explicit length keeps a
// terminating null out of the count; empty or failing input gives an empty string.
std::string utf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    }
    return out;
}

FileFailure failure_of(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree has to release it. IGNORE_INSERTS is needed because messages with
    // placeholders such as %1 get no arguments here.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? utf8(text, static_cast<int>(length)) : "error " + std::to_string(code);
    LocalFree(text);
    // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied."
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return FileFailure{code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS, message};
}

// Call it directly after the failing call, since a further Windows call may replace the error
// code.
FileFailure last_failure() {
    return failure_of(GetLastError());
}

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

Result<OutputFile, FileFailure> OutputFile::create_new(const std::filesystem::path& path) {
    // CREATE_NEW refuses an existing path, which failure_of marks in its flag, so no other file is
    // overwritten. Others may open the file for reading only.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(last_failure());
    }
    OutputFile file;
    file.handle_ = reinterpret_cast<std::intptr_t>(h);
    file.path_ = path;
    return file;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (handle_ != -1) {
        // Closing comes first: the handle was opened without FILE_SHARE_DELETE, so deleting would
        // fail while it is open.
        CloseHandle(as_handle(handle_));
        DeleteFileW(path_.c_str());
        handle_ = -1;
    }
}

Result<void, FileFailure> OutputFile::write_at(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at{};
        const std::uint64_t offset = position + done;
        // The offset is split into halves: 0x180000000 gives OffsetHigh 1 and Offset 0x80000000.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile counts in 32 bits, so a span of 2.5 GiB goes out in at least three writes, of
        // 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data() + done, chunk, &written, &at) || written == 0) {
            return fail(last_failure());
        }
        done += written;
    }
    return {};
}

Result<void, FileFailure> OutputFile::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(as_handle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        return fail(last_failure());
    }
    return {};
}

Result<void, FileFailure> OutputFile::sync() {
    if (!FlushFileBuffers(as_handle(handle_))) {
        return fail(last_failure());
    }
    return {};
}

Result<void, FileFailure> OutputFile::move_over(const std::filesystem::path& target) {
    // Ownership ends here, before anything can fail. discard will then do nothing, so each failure
    // path below deletes the file itself.
    const HANDLE h = as_handle(std::exchange(handle_, -1));
    if (!CloseHandle(h)) {
        const FileFailure failure = last_failure();
        DeleteFileW(path_.c_str());
        return fail(failure);
    }
    // A move keeps the attributes, so the target would otherwise stay marked as temporary.
    SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Without MOVEFILE_COPY_ALLOWED a target on another volume fails. WRITE_THROUGH returns only
    // once the move has reached the disk.
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Taken before the clean-up, whose calls may replace the error code.
        const FileFailure failure = last_failure();
        SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_TEMPORARY);
        DeleteFileW(path_.c_str());
        return fail(failure);
    }
    return {};
}

}  // namespace zorvi::scan
