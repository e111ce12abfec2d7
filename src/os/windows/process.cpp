#include "os/process.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "os/command_line.h"
#include "os/path_text.h"
#include "os/process_native.h"
#include "os/windows/system_call.h"

namespace zorvi::os {
namespace {

SECURITY_ATTRIBUTES inheritable() {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

Result<UniqueHandle, Error> open_null_device(bool for_input) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE handle =
        ::CreateFileW(L"NUL", for_input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &attributes, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(last_error("open", "NUL"));
    }
    return UniqueHandle(handle);
}

// The child's end of one standard stream, inheritable; `parent_end` receives the other end of a pipe.
Result<UniqueHandle, Error> child_stream(StandardStream stream, DWORD standard, bool for_input,
                                         Pipe& parent_end) {
    if (stream == StandardStream::pipe) {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
            return fail(last_error("pipe"));
        }
        UniqueHandle child(for_input ? read_end : write_end);
        parent_end = Pipe(value_of(for_input ? write_end : read_end));
        if (!::SetHandleInformation(child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            return fail(last_error("pipe"));
        }
        return child;
    }
    if (stream == StandardStream::inherit) {
        const HANDLE own = ::GetStdHandle(standard);
        HANDLE copy = nullptr;
        if (own != nullptr && own != INVALID_HANDLE_VALUE &&
            ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                              DUPLICATE_SAME_ACCESS)) {
            return UniqueHandle(copy);
        }
    }
    return open_null_device(for_input);
}

std::vector<wchar_t> environment_block(const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<wchar_t> block;
    for (const auto& [name, value] : environment) {
        const std::wstring entry = wide(name + "=" + value);
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    if (block.size() == 1) {
        block.push_back(L'\0');
    }
    return block;
}

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        ::DeleteProcThreadAttributeList(list);
        ::HeapFree(::GetProcessHeap(), 0, list);
    }
};
using AttributeList =
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// A list that lets the child inherit exactly these handles and no other inheritable one of this process.
Result<AttributeList, Error> handle_list(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* memory = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, size));
    if (memory == nullptr) {
        return fail(windows_error(ERROR_NOT_ENOUGH_MEMORY, "spawn"));
    }
    if (!::InitializeProcThreadAttributeList(memory, 1, 0, &size)) {
        const Error error = last_error("spawn");
        ::HeapFree(::GetProcessHeap(), 0, memory);
        return fail(error);
    }
    AttributeList list(memory);
    if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return fail(last_error("spawn"));
    }
    return list;
}

}  // namespace

Result<Process, Error> ProcessAccess::start(const ProcessOptions& options) {
    Pipe parent_input;
    Pipe parent_output;
    Pipe unused;
    auto input = child_stream(options.input, STD_INPUT_HANDLE, true, parent_input);
    if (!input) {
        return fail(input.error());
    }
    auto output = child_stream(options.output, STD_OUTPUT_HANDLE, false, parent_output);
    if (!output) {
        return fail(output.error());
    }
    auto error = child_stream(options.error, STD_ERROR_HANDLE, false, unused);
    if (!error) {
        return fail(error.error());
    }
    std::vector<HANDLE> handles = {input->get(), output->get(), error->get()};
    auto list = handle_list(handles);
    if (!list) {
        return fail(list.error());
    }

    auto command_line = windows_command_line(path_to_utf8(options.program), options.arguments);
    if (!command_line) {
        return fail(command_line.error());
    }
    std::wstring mutable_line = wide(*command_line);
    std::vector<wchar_t> environment;
    if (options.environment) {
        environment = environment_block(*options.environment);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input->get();
    startup.StartupInfo.hStdOutput = output->get();
    startup.StartupInfo.hStdError = error->get();
    startup.lpAttributeList = list->get();
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (options.new_process_group) {
        flags |= CREATE_NEW_PROCESS_GROUP;
    }
    if (options.no_window) {
        flags |= CREATE_NO_WINDOW;
    }
    const std::wstring folder = options.working_folder.native();
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(options.program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE, flags,
                          options.environment ? environment.data() : nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &created)) {
        return fail(last_error("spawn", options.program));
    }
    ::CloseHandle(created.hThread);
    return make(value_of(created.hProcess), created.dwProcessId, options.new_process_group,
                std::move(parent_input), std::move(parent_output));
}

Result<std::optional<std::uint32_t>, Error> Process::wait_for(std::chrono::milliseconds timeout) {
    if (exit_code_ || handle_ == no_handle) {
        return exit_code_;
    }
    const auto wait =
        static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    const DWORD result = ::WaitForSingleObject(handle_of(handle_), wait);
    if (result == WAIT_TIMEOUT) {
        return std::optional<std::uint32_t>();
    }
    if (result != WAIT_OBJECT_0) {
        return fail(last_error("wait"));
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(handle_of(handle_), &code)) {
        return fail(last_error("wait"));
    }
    exit_code_ = code;
    return exit_code_;
}

Result<void, Error> Process::terminate(std::uint32_t exit_code) {
    if (exit_code_ || handle_ == no_handle) {
        return {};
    }
    if (!::TerminateProcess(handle_of(handle_), exit_code)) {
        const Error error = last_error("kill");
        // The system refuses to end a process that has already ended.
        if (error.is_access_denied() && ::WaitForSingleObject(handle_of(handle_), 0) == WAIT_OBJECT_0) {
            return {};
        }
        return fail(error);
    }
    return {};
}

Result<void, Error> Process::kill_process_group() {
    return fail(unavailable_error("kill"));
}

void Process::release() {
    if (handle_ != no_handle) {
        ::CloseHandle(handle_of(std::exchange(handle_, no_handle)));
    }
    id_ = 0;
    exit_code_.reset();
    input_.close();
    output_.close();
}

bool is_process_running(std::uint32_t process_id) {
    if (process_id == 0) {
        return false;
    }
    const UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id));
    if (!process.valid()) {
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::uint32_t current_process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace zorvi::os
