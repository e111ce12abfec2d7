// A stand-in for Windows PowerShell, for the updater's end-to-end tests under Wine: a test prefix holds it
// as C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe. It understands the two commands the updater
// gives, as `-Command TEXT`, and answers them as PowerShell does:
//   $sig = Get-AuthenticodeSignature -LiteralPath 'PATH' ...   prints the signature's status and, for a
//       signed file, the subject of its signer, one name a line (CRLF, as the console writes them). A file
//       counts as signed when it ends with the line "zorvi-test-signature CN=NAME" (the test's mark); then
//       the status is Valid and the subject CN=NAME. A missing file stops the script before it prints
//       anything (exit 1).
//   Start-Process -FilePath 'PATH' -ArgumentList 'A','B' -Verb RunAs   starts PATH with the arguments, as
//       Windows does once the user has agreed to the elevation.
// Quoted texts are PowerShell's single-quoted literals: ' and U+2018 to U+201B end one, and such a
// character doubled stands for itself. Every start appends "command TEXT" to powershell-log.txt in
// $LOCALAPPDATA, so that a test sees what was asked.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/environment.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/process.h"

namespace {

using namespace zorvi;

constexpr std::string_view signature_mark = "zorvi-test-signature ";
// The mark is the file's last line, so only the file's end is searched.
constexpr std::size_t mark_search_span = 512;
constexpr std::uint64_t max_program_size = std::uint64_t{1} << 30;

// The length of the single quotation mark at `at`, or 0: ' is one byte, U+2018 to U+201B three.
std::size_t quote_at(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '\'') {
        return 1;
    }
    if (at + 2 < text.size() && text[at] == '\xE2' && text[at + 1] == '\x80' && text[at + 2] >= '\x98' &&
        text[at + 2] <= '\x9B') {
        return 3;
    }
    return 0;
}

// Reads the single-quoted literal that starts at `at`, and moves `at` past it.
std::optional<std::string> read_literal(std::string_view text, std::size_t& at) {
    std::size_t opening = quote_at(text, at);
    if (opening == 0) {
        return std::nullopt;
    }
    at += opening;
    std::string value;
    while (at < text.size()) {
        std::size_t quote = quote_at(text, at);
        if (quote == 0) {
            value += text[at++];
            continue;
        }
        std::size_t doubled = quote_at(text, at + quote);
        if (doubled == quote && text.substr(at, quote) == text.substr(at + quote, quote)) {
            value += text.substr(at, quote);
            at += 2 * quote;
            continue;
        }
        at += quote;
        return value;
    }
    return std::nullopt;
}

// The literal that follows `parameter` in `command`.
std::optional<std::string> literal_after(std::string_view command, std::string_view parameter,
                                         std::size_t& at) {
    std::size_t found = command.find(parameter, at);
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    at = found + parameter.size();
    return read_literal(command, at);
}

void append_log(const os::EnvSnapshot& env, const std::string& line) {
    auto local = env.find("LOCALAPPDATA");
    if (local != env.end() && !local->second.empty()) {
        std::ofstream(os::path_from_utf8(local->second) / "powershell-log.txt", std::ios::app)
            << line << "\n";
    }
}

int authenticode_status(const std::string& path) {
    auto content = os::read_file(os::path_from_utf8(path), max_program_size);
    if (!content) {
        std::cerr << "Get-AuthenticodeSignature : Cannot find path '" << path
                  << "' because it does not exist.\n";
        return 1;
    }
    std::string_view tail = *content;
    tail = tail.substr(tail.size() > mark_search_span ? tail.size() - mark_search_span : 0);
    std::size_t mark = tail.rfind(signature_mark);
    std::string_view subject;
    if (mark != std::string_view::npos) {
        subject = tail.substr(mark + signature_mark.size());
        subject = subject.substr(0, subject.find('\n'));
    }
    if (!subject.starts_with("CN=")) {
        std::cout << "NotSigned\n";
        return 0;
    }
    std::cout << "Valid\n" << subject << "\nC=GB\n";
    return 0;
}

int start_process(std::string_view command) {
    std::size_t at = 0;
    auto program = literal_after(command, "-FilePath ", at);
    if (!program || !command.substr(at).starts_with(" -ArgumentList ")) {
        std::cerr << "Start-Process : the command is not understood\n";
        return 1;
    }
    at += std::string_view(" -ArgumentList ").size();
    os::ProcessOptions options;
    options.program = os::path_from_utf8(*program);
    while (auto argument = read_literal(command, at)) {
        options.arguments.push_back(*argument);
        if (at >= command.size() || command[at] != ',') {
            break;
        }
        ++at;
    }
    auto started = os::Process::start(options);
    if (!started) {
        std::cerr << "Start-Process : " << started.error().message << "\n";
        return 1;
    }
    started->release();
    return 0;
}

}  // namespace

int main() {
    const std::vector<std::string> args = os::command_line_arguments();
    const os::EnvSnapshot env = os::capture_environment();
    std::string command;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-Command") {
            command = args[i + 1];
        }
    }
    append_log(env, "command " + command);
    std::size_t at = 0;
    if (command.find("Get-AuthenticodeSignature") != std::string::npos) {
        auto path = literal_after(command, "-LiteralPath ", at);
        if (!path) {
            std::cerr << "Get-AuthenticodeSignature : the path is not understood\n";
            return 1;
        }
        return authenticode_status(*path);
    }
    if (command.starts_with("Start-Process ")) {
        return start_process(command);
    }
    std::cerr << "The stand-in does not know this command\n";
    return 1;
}
