#pragma once
// The WebView2 engine: its loader, shipped beside the program and loaded at
// run time, and the environment every webview of one data folder shares.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <WebView2.h>

#include "base/result.hpp"
#include "windows/shell/com.hpp"

namespace qor::platform {

using EnvironmentReady = std::function<void(Result<win::Com<ICoreWebView2Environment>>)>;

// Asks the engine for an environment with its data in `data_folder` (the
// engine's default when none) and the extra browser arguments; `ready` runs
// on the UI thread when the engine answers. A failure the loader reports at
// once (no runtime installed, the loader missing) is returned here, and
// `ready` is never called.
Status create_environment(const std::optional<std::filesystem::path>& data_folder, const std::wstring& arguments,
                          EnvironmentReady ready);

}  // namespace qor::platform
