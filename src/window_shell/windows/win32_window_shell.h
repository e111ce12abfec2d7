// The Win32 and WebView2 window shell, built with an explicit path of the WebView2 loader so that tests
// can point it at a stand-in. make_window_shell() uses the loader beside the running program.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "window_shell/window_shell.h"

namespace zorvi::window_shell {

// Fails when the loader cannot be loaded from `loader`, lacks its exports, or finds no runtime: the error
// names the cause.
[[nodiscard]] Result<std::unique_ptr<WindowShell>> make_win32_window_shell(
    const ShellOptions& options, const std::filesystem::path& loader);

// The folder of the running program.
[[nodiscard]] std::filesystem::path program_folder();

}  // namespace zorvi::window_shell
