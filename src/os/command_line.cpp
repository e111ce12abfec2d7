/*
 * Splits a Windows command line into arguments and builds one that splits back the same way. Both
 * take_ functions read from a shared position that they move forward, and skip_blanks carries it
 * to the next token. The builder quotes the program by itself and passes each argument through
 * quote_windows_argument, whose escapes are the ones take_argument undoes.
 */
#include "os/command_line.h"

namespace zorvi::os {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The program path: quotes switch quoting on and off and are dropped; nothing is escaped.
std::string take_program_token(std::string_view text, std::size_t& at) {
    std::string token;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (is_blank(c) && !quoted) {
            break;
        } else {
            token.push_back(c);
        }
    }
    return token;
}

// Stops at an unquoted blank or at the end of the text; a quote left open simply runs to the end.
std::string take_argument(std::string_view text, std::size_t& at) {
    std::string token;
    bool quoted = false;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\\') {
            std::size_t backslashes = 0;
            while (at < text.size() && text[at] == '\\') {
                ++backslashes;
                ++at;
            }
            // A run of backslashes matters only before a quote. With three and a quote, 3 / 2 = 1
            // backslash and a literal quote are kept; with two, one backslash is kept and the
            // quote stays unread, so the next round treats it as a delimiter.
            if (at < text.size() && text[at] == '"') {
                token.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    token.push_back('"');
                    ++at;
                }
            } else {
                token.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // A doubled quote inside quotes yields one quote and leaves quoting on.
            if (quoted && at + 1 < text.size() && text[at + 1] == '"') {
                token.push_back('"');
                at += 2;
                continue;
            }
            quoted = !quoted;
            ++at;
            continue;
        }
        if (is_blank(c) && !quoted) {
            break;
        }
        token.push_back(c);
        ++at;
    }
    return token;
}

void skip_blanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && is_blank(text[at])) {
        ++at;
    }
}

// An empty argument would vanish without quotes. A trailing backslash alone needs none, as no
// quote follows it.
bool needs_quotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view command_line) {
    std::vector<std::string> arguments;
    // Without this return, the program token would add one empty argument.
    if (command_line.empty()) {
        return arguments;
    }
    std::size_t at = 0;
    arguments.push_back(take_program_token(command_line, at));
    skip_blanks(command_line, at);
    // Each round starts on a non-blank character, so take_argument moves forward and the loop
    // ends.
    while (at < command_line.size()) {
        arguments.push_back(take_argument(command_line, at));
        skip_blanks(command_line, at);
    }
    return arguments;
}

std::string quote_windows_argument(std::string_view argument) {
    if (!needs_quotes(argument)) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

Result<std::string, Error> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& arguments) {
    // The explicit length 2 keeps the NUL in the searched set.
    if (program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
        return fail(system_error(win_error::invalid_parameter, "CreateProcess"));
    }
    // Not quote_windows_argument: the first token knows no escapes, so doubled backslashes would
    // stay doubled.
    std::string line = "\"";
    line.append(program).append("\"");
    for (const auto& argument : arguments) {
        // CreateProcess reads its command line up to the first NUL, so the rest would be lost.
        if (argument.find('\0') != std::string::npos) {
            return fail(system_error(win_error::invalid_parameter, "CreateProcess"));
        }
        line.push_back(' ');
        line.append(quote_windows_argument(argument));
    }
    return line;
}

}  // namespace zorvi::os
