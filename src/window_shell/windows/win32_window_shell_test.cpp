// The Win32 window shell under Wine: the loop, windows, geometry and the single-instance hand-over. The
// loader is the test stand-in without its browser relay, so webviews never come; the Win32 side does.
#include "window_shell/windows/win32_window_shell.h"

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "window_shell/windows/single_instance_guard.h"

namespace zorvi::window_shell {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<WindowShell> make_shell() {
    auto shell =
        make_win32_window_shell({"com.zorvi.test", "Zorvi test", std::nullopt}, ZORVI_STANDIN_LOADER);
    EXPECT_TRUE(shell.has_value()) << (shell ? "" : shell.error());
    return shell ? std::move(*shell) : nullptr;
}

TEST(Win32WindowShell, AMissingLoaderFailsTheStartAndNamesIt) {
    auto shell =
        make_win32_window_shell({"com.zorvi.test", "Zorvi test", std::nullopt}, "C:\\nowhere\\Loader.dll");
    ASSERT_FALSE(shell.has_value());
    EXPECT_NE(shell.error().find("C:\\nowhere\\Loader.dll"), std::string::npos) << shell.error();
    EXPECT_NE(shell.error().find("could not be loaded"), std::string::npos) << shell.error();
}

TEST(Win32WindowShell, PostedWorkAndTimersRunInOrderOnTheLoopThread) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    std::vector<int> order;
    std::atomic<bool> on_loop{true};
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            shell->post([&, i] {
                on_loop = on_loop && shell->on_loop_thread();
                order.push_back(i);
            });
        }
    });
    poster.join();
    const TimerId cancelled = shell->start_timer(20ms, [&] { order.push_back(-1); });
    shell->cancel_timer(cancelled);
    shell->start_timer(60ms, [&] { order.push_back(100); });
    shell->start_timer(30ms, [&] { order.push_back(99); });
    shell->start_timer(120ms, [&] { shell->quit(7); });
    EXPECT_EQ(shell->run(), 7);
    ASSERT_EQ(order.size(), 52u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(order[50], 99);
    EXPECT_EQ(order[51], 100);
    EXPECT_TRUE(on_loop);
    EXPECT_FALSE(shell->post([] {}));
    EXPECT_EQ(shell->start_timer(1ms, [] {}), 0u);
}

TEST(Win32WindowShell, WindowsAreBuiltMeasuredAndDestroyedByLabel) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    std::vector<WindowEvent::Kind> destroyed;
    std::mutex moves_mutex;
    std::condition_variable moved;
    int moves = 0;
    shell->set_window_event_handler([&](const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::destroyed) {
            destroyed.push_back(e.kind);
        } else if (e.kind == WindowEvent::Kind::moved) {
            std::lock_guard lock(moves_mutex);
            ++moves;
            moved.notify_all();
        }
    });
    // Under Wine the X window manager places a window that has just been shown, and its report of that
    // placement may come after a later move: the window then reads at its first place for a moment, until
    // the manager carries out the move too. Each of those changes reaches the window as a move, so the
    // position is read again at every move until it is the one asked for.
    auto reaches = [&](const std::string& label, Point wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (true) {
            int seen = 0;
            {
                std::lock_guard lock(moves_mutex);
                seen = moves;
            }
            if (shell->outer_position(label).value_or(Point{-1, -1}) == wanted) {
                return true;
            }
            std::unique_lock lock(moves_mutex);
            if (!moved.wait_until(lock, deadline, [&] { return moves != seen; })) {
                return false;
            }
        }
    };
    auto checks = [&] {
        WindowSpec spec;
        spec.label = "main";
        spec.title = "Zorvi window test";
        spec.size = Size{400, 300};
        auto built = shell->create_window(spec);
        ASSERT_TRUE(built.has_value()) << built.error();
        EXPECT_FALSE(shell->create_window(spec).has_value()) << "a label in use is refused";
        spec.label = "";
        EXPECT_FALSE(shell->create_window(spec).has_value()) << "an empty label is refused";
        EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
        const double scale = shell->scale_factor("main").value_or(0);
        EXPECT_GT(scale, 0.0);
        auto inner = shell->inner_size("main");
        ASSERT_TRUE(inner.has_value());
        EXPECT_EQ(inner->width, 400 * scale);
        EXPECT_EQ(inner->height, 300 * scale);
        EXPECT_TRUE(shell->set_size("main", Size{500, 200}).has_value());
        EXPECT_EQ(shell->inner_size("main")->width, 500 * scale);
        EXPECT_TRUE(shell->set_position("main", Point{40, 50}).has_value());
        EXPECT_TRUE(reaches("main", Point{40 * scale, 50 * scale}))
            << "the window is at " << shell->outer_position("main")->x << ","
            << shell->outer_position("main")->y;
        EXPECT_TRUE(shell->is_visible("main").value_or(false));
        EXPECT_TRUE(shell->hide("main").has_value());
        EXPECT_FALSE(shell->is_visible("main").value_or(true));
        EXPECT_TRUE(shell->show("main").has_value());
        EXPECT_TRUE(shell->set_title("main", "Zorvi renamed").has_value());
        auto titles = shell->window_titles();
        ASSERT_TRUE(titles.has_value());
        EXPECT_NE(std::find(titles->begin(), titles->end(), "Zorvi renamed"), titles->end());
        auto monitors = shell->monitors();
        ASSERT_TRUE(monitors.has_value());
        EXPECT_FALSE(monitors->empty());
        EXPECT_TRUE(shell->primary_monitor().has_value());
        EXPECT_FALSE(shell->show("nobody").has_value());
        // Webview requests before the webview are queued, not refused.
        EXPECT_TRUE(shell->navigate("main", "about:blank").has_value());
        EXPECT_TRUE(shell->destroy("main").has_value());
        EXPECT_FALSE(shell->has_window("main"));
    };
    std::thread caller([&] {
        checks();
        shell->quit(0);
    });
    EXPECT_EQ(shell->run(), 0);
    caller.join();
    EXPECT_EQ(destroyed.size(), 1u);
}

TEST(Win32WindowShell, ADialogOnTheLoopThreadAnswersCancelAtOnce) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    std::size_t answer = 0;
    shell->post([&] {
        answer = shell->show_task_dialog({"t", "h", std::nullopt, {"A", "B"}, 0, 9, DialogIcon::none},
                                         std::nullopt);
        EXPECT_FALSE(shell->pick_folder(std::nullopt).has_value());
        shell->quit(0);
    });
    shell->run();
    EXPECT_EQ(answer, 9u);
}

TEST(Win32WindowShell, ATaskDialogAnswersWithTheIndexOfTheButtonPressed) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    std::atomic<std::size_t> answer{99};
    std::thread asker([&] {
        answer = shell->show_task_dialog(
            {"Zorvi dialog test", "Pick one", std::nullopt, {"A", "B", "C"}, 0, 7, DialogIcon::warning},
            std::nullopt);
        shell->quit(0);
    });
    std::thread presser([] {
        HWND dialog = nullptr;
        for (int tries = 0; tries < 500 && dialog == nullptr; ++tries) {
            dialog = FindWindowW(nullptr, L"Zorvi dialog test");
            if (dialog == nullptr) {
                Sleep(10);
            }
        }
        ASSERT_NE(dialog, nullptr);
        // Button i carries the identifier 1000 + i; the dialog may show before its buttons.
        HWND second = nullptr;
        for (int tries = 0; tries < 200 && second == nullptr; ++tries) {
            second = GetDlgItem(dialog, 1001);
            if (second == nullptr) {
                Sleep(10);
            }
        }
        EXPECT_NE(second, nullptr);
        if (second == nullptr) {
            PostMessageW(dialog, WM_CLOSE, 0, 0);
            return;
        }
        PostMessageW(dialog, TDM_CLICK_BUTTON, 1001, 0);
    });
    presser.join();
    EXPECT_EQ(shell->run(), 0);
    asker.join();
    EXPECT_EQ(answer, 1u);
}

TEST(Win32WindowShell, MinimisingAWindowReportsAResize) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    std::atomic<int> resized{0};
    shell->set_window_event_handler([&](const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::resized) {
            ++resized;
        }
    });
    std::thread caller([&] {
        WindowSpec spec;
        spec.label = "main";
        spec.title = "Zorvi minimise test";
        spec.size = Size{300, 200};
        if (auto built = shell->create_window(spec); built) {
            const int before = resized;
            EXPECT_TRUE(shell->minimise("main").has_value());
            EXPECT_TRUE(shell->is_minimised("main").value_or(false));
            EXPECT_GT(resized.load(), before);
        } else {
            ADD_FAILURE() << built.error();
        }
        shell->quit(0);
    });
    EXPECT_EQ(shell->run(), 0);
    caller.join();
}

TEST(SingleInstanceGuard, ASecondStartHandsItsArgumentsToTheFirst) {
    std::promise<SecondStart> received;
    SingleInstanceGuard first([&](SecondStart start) { received.set_value(std::move(start)); });
    const InstanceSpec spec{"com.zorvi.guard-test", {}, 5000ms};
    EXPECT_FALSE(instance_guard_held(spec.identifier));
    ASSERT_EQ(first.claim(spec, {}).value_or(InstanceRole::handed_over), InstanceRole::first);
    // What a second start looks at before it hands over: the guard is held, and looking takes nothing.
    EXPECT_TRUE(instance_guard_held(spec.identifier));
    EXPECT_FALSE(first.claim(spec, {}).has_value()) << "a held guard is not taken twice";

    SingleInstanceGuard second([](SecondStart) {});
    const SecondStart own{{"C:\\Zorvi\\Zorvi.exe", "zorvi://open?x=1", "\xc3\xa9"}, "C:\\work"};
    auto role = second.claim(spec, own);
    ASSERT_TRUE(role.has_value()) << role.error();
    EXPECT_EQ(*role, InstanceRole::handed_over);
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const SecondStart got = future.get();
    EXPECT_EQ(got.arguments, own.arguments);
    EXPECT_EQ(got.working_folder, own.working_folder);

    first.release();
    EXPECT_FALSE(instance_guard_held(spec.identifier));
    SingleInstanceGuard third([](SecondStart) {});
    EXPECT_EQ(third.claim(spec, {}).value_or(InstanceRole::handed_over), InstanceRole::first)
        << "a released guard can be taken again";
}

TEST(SingleInstanceGuard, AnOversizedHandOverIsRefusedWithoutReadingIt) {
    std::atomic<int> calls{0};
    SingleInstanceGuard first([&](SecondStart) { ++calls; });
    const InstanceSpec spec{"com.zorvi.guard-size", {}, 2000ms};
    ASSERT_TRUE(first.claim(spec, {}).has_value());
    const std::wstring pipe = instance_pipe_name(spec.identifier);
    HANDLE client = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && client == INVALID_HANDLE_VALUE; ++tries) {
        WaitNamedPipeW(pipe.c_str(), 20);
        client =
            CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    const std::uint8_t head[4] = {0xff, 0xff, 0xff, 0x7f};
    DWORD written = 0;
    WriteFile(client, head, sizeof head, &written, nullptr);
    std::uint8_t answer = 0;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(client, &answer, 1, &read, nullptr) && read == 1)
        << "no answer to an oversized message";
    CloseHandle(client);
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace zorvi::window_shell
