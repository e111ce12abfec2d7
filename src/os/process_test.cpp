/*
 * Starts a helper program as a real child and checks what it received, what it wrote and how it
 * ended. The helper's first argument picks what it does, such as "exit", "echo" or "sleep". Tests
 * that only need the child's text go through output_of, which pipes the output, reads it to its
 * end and then expects exit code 0. In the tree test a grandchild is followed by its id alone, as
 * this program holds no Process for it.
 */
#include "os/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "os/known_folders.h"
#include "os/path_text.h"
#include "os/scratch_folder_test.h"

namespace zorvi::os {
namespace {

using namespace std::chrono_literals;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The helper program built beside this test (process_test_child.cpp).
std::filesystem::path child_program() {
    const auto self = executable_path().value();
    auto child = self.parent_path() / "zorvi_os_test_child";
    // The helper takes the test's own extension: ".exe" on Windows, and nothing where the test
    // program has none.
    child += self.extension();
    return child;
}

ProcessOptions child_options(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.program = child_program();
    options.arguments = std::move(arguments);
    return options;
}

std::string read_all(Pipe& pipe) {
    std::string text;
    std::vector<std::uint8_t> buffer(4096);
    // The loop ends at 0, when the other end is closed, and also at a failed read, so the text may
    // then be only what came before the failure.
    for (auto count = pipe.read(buffer); count && *count > 0; count = pipe.read(buffer)) {
        text.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    return text;
}

// Removes a carriage return before the newline, so both line endings give the same lines. Text
// after the last newline is left out: "a\r\nb" gives just "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Runs the child to its end and returns its output lines.
std::vector<std::string> output_of(ProcessOptions options) {
    options.output = StandardStream::pipe;
    auto child = Process::start(options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    if (!child) {
        return {};
    }
    // The output is read before the wait. A child that fills the pipe stops until someone reads,
    // so waiting first could use up the whole deadline.
    const std::string text = read_all(child->output());
    // A child that still runs gives no value, which does not equal 0 either.
    EXPECT_EQ(child->wait_for(30s).value(), 0u);
    return lines_of(text);
}

// Polls, because wait_for needs a Process and the caller has only an id. The state is looked at
// before the clock, so a process that has already ended counts even with a deadline of zero.
bool ends_within(std::uint32_t process_id, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (is_process_running(process_id)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void end_by_id(std::uint32_t process_id) {
    ProcessOptions options;
    options.program = system_folder().value() / "taskkill.exe";
    // Without /T this ends the one process and not its children.
    options.arguments = {"/PID", std::to_string(process_id), "/F"};
    auto tool = Process::start(options);
    ASSERT_TRUE(tool.has_value());
    EXPECT_TRUE(tool->wait_for(30s).has_value());
}

TEST(Process, ReportsTheExitCode) {
    auto child = Process::start(child_options({"exit", "7"}));
    ASSERT_TRUE(child.has_value()) << child.error().message;
    EXPECT_NE(child->id(), 0u);
    EXPECT_EQ(child->wait_for(30s).value(), 7u);
    // Asks a second time on purpose: Linux hands out a child's exit status only once, so the code
    // has to be remembered after the first wait.
    EXPECT_EQ(child->exit_code().value(), 7u);
}

TEST(Process, PassesEachArgumentExactly) {
    // These are the texts that are hard to pass on Windows, where a child gets one command line
    // and splits it itself. An empty argument needs quotes to exist at all, and a backslash at the
    // end must not escape the closing quote.
    const std::vector<std::string> arguments = {"plain",   "",     "a b", "quote\"inside", "end\\",
                                                "both \\", "\\\"", "\"",  "ünï cödé",      "--force-run"};
    std::vector<std::string> command = {"arguments"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(output_of(child_options(command)), arguments);
}

TEST(Process, GivesTheChildExactlyItsEnvironmentAndFolder) {
    ProcessOptions options = child_options({"environment"});
    // The second value holds an equals sign, which is allowed: only names are checked for it.
    options.environment = Environment{{"ZORVI_ONE", "1"}, {"ZORVI_TWO", "ü=2"}};
    const auto lines = output_of(options);
    EXPECT_NE(std::ranges::find(lines, "ZORVI_ONE=1"), lines.end());
    EXPECT_NE(std::ranges::find(lines, "ZORVI_TWO=ü=2"), lines.end());
    // A variable of the parent must not show up, since the given list replaces the parent's
    // environment and does not add to it.
    EXPECT_EQ(std::ranges::find_if(
                  lines, [](const std::string& line) { return line.starts_with("ZORVI_TEST_DATA="); }),
              lines.end());

    ScratchFolder scratch;
    ProcessOptions in_folder = child_options({"folder"});
    in_folder.working_folder = scratch.path();
    const auto folder = output_of(in_folder);
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(path_from_utf8(folder[0]), scratch.path());
}

TEST(Process, IllFormedArgumentsAndVariablesArriveWithReplacementCharacters) {
    // A start never fails for bytes that are not UTF-8: the child reads U+FFFD in their place.
    const auto arguments = output_of(child_options({"arguments", "a\xFF.", "\xC3"}));
    // 0xFF never occurs in UTF-8, and 0xC3 starts a character that has no second byte here; each
    // turns into one replacement character, and the full stop after the first survives.
    EXPECT_EQ(arguments, (std::vector<std::string>{"a\uFFFD.", "\uFFFD"}));

    ProcessOptions options = child_options({"environment"});
    options.environment = Environment{{"ZORVI_BYTES", "x\xFE"}};
    const auto lines = output_of(options);
    EXPECT_NE(std::ranges::find(lines, "ZORVI_BYTES=x\uFFFD"), lines.end());
}

TEST(Process, PipesStandardInputAndOutput) {
    ProcessOptions options = child_options({"echo"});
    options.input = StandardStream::pipe;
    options.output = StandardStream::pipe;
    auto child = Process::start(options);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    ASSERT_TRUE(child->input().write("ping-pong").has_value());
    // The child sees the end of its input only once this end is closed. Without that it would wait
    // for more, and read_all would never reach the end of the output.
    child->input().close();
    EXPECT_EQ(read_all(child->output()), "ping-pong");
    EXPECT_EQ(child->wait_for(30s).value(), 0u);
}

TEST(Process, ChildrenInheritOnlyTheirOwnHandles) {
    ProcessOptions writer_options = child_options({"exit", "0"});
    writer_options.output = StandardStream::pipe;
    auto writer = Process::start(writer_options);
    ASSERT_TRUE(writer.has_value());
    // Started while the writer's pipe is open: had it inherited the pipe's write end, the read below would
    // wait for this one to end.
    auto bystander = Process::start(child_options({"sleep", "20"}));
    ASSERT_TRUE(bystander.has_value());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_all(writer->output()), "");
    // The limit lies well below the bystander's 20 seconds, so a write end held by the bystander
    // shows up as a failure here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Dropping the object would leave the bystander sleeping after the test, so it is ended and
    // waited for.
    EXPECT_TRUE(bystander->terminate(1).has_value());
    EXPECT_TRUE(bystander->wait_for(30s).value().has_value());
}

TEST(Process, WaitsWithADeadlineAndTerminates) {
    auto child = Process::start(child_options({"sleep", "60"}));
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(is_process_running(child->id()));
    // The outer value says that the wait itself worked; the empty optional inside says that the
    // child still runs.
    EXPECT_EQ(child->wait_for(50ms).value(), std::nullopt);
    EXPECT_EQ(child->exit_code().value(), std::nullopt);
    ASSERT_TRUE(child->terminate(1).has_value());
    // Only the presence of a code is checked, as its value differs: 1 on Windows, but 128 + 9 =
    // 137 after SIGKILL on Linux.
    EXPECT_TRUE(child->wait_for(30s).value().has_value());
    EXPECT_FALSE(is_process_running(child->id()));
    EXPECT_TRUE(child->terminate(1).has_value());
}

TEST(Process, StopsTheWholeTree) {
    ProcessOptions options = child_options({"parent", "60"});
    options.output = StandardStream::pipe;
    options.new_process_group = true;
    auto parent = Process::start(options);
    ASSERT_TRUE(parent.has_value()) << parent.error().message;
    std::string first_line;
    std::vector<std::uint8_t> byte(1);
    // Reads single bytes to stop right at the newline. The parent process keeps its output open
    // while it runs, so reading to the end would block. A failed read counts as 0 and ends the
    // loop.
    while (parent->output().read(byte).value_or(0) == 1 && byte[0] != '\n') {
        first_line.push_back(static_cast<char>(byte[0]));
    }
    // The first line is the grandchild's id in decimal; stoul throws if no number arrived.
    const auto grandchild = static_cast<std::uint32_t>(std::stoul(first_line));
    ASSERT_TRUE(is_process_running(grandchild));

    ASSERT_TRUE(stop_process_tree(*parent).has_value());
    EXPECT_TRUE(parent->wait_for(30s).value().has_value());
    // Stopping a tree that has already ended must succeed too.
    EXPECT_TRUE(stop_process_tree(*parent).has_value());
    if (!ends_within(grandchild, 10s)) {
        // Only a taskkill that refuses /T (Wine's) may leave the grandchild; the process group never does.
        ASSERT_TRUE(system_folder().has_value()) << "the grandchild outlived its process group";
        // Keeps the grandchild from running on after the test is skipped.
        end_by_id(grandchild);
        GTEST_SKIP() << "this system's taskkill does not stop process trees";
    }
}

TEST(Process, FailsToStartWhatCannotRun) {
    ProcessOptions missing;
    // The options themselves are valid here, so the error comes from the attempt to start and not
    // from the check before it.
    missing.program = child_program().parent_path() / "no-such-program";
    const auto started = Process::start(missing);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().is_not_found()) << started.error().message;

    // The length is given because a string made from the bare literal would end at the NUL and
    // hold only "a".
    ProcessOptions bad = child_options({std::string("a\0b", 3)});
    EXPECT_EQ(Process::start(bad).error().code, win_error::invalid_parameter);
    ProcessOptions bad_name = child_options({});
    // The equals sign is the second character, just where the search for a forbidden one begins.
    bad_name.environment = Environment{{"A=B", "c"}};
    EXPECT_EQ(Process::start(bad_name).error().code, win_error::invalid_parameter);
}

TEST(Process, KnowsItsOwnId) {
    EXPECT_TRUE(is_process_running(current_process_id()));
    // An empty Process has the id 0, so that id must not count as running.
    EXPECT_FALSE(is_process_running(0));
}

}  // namespace
}  // namespace zorvi::os
