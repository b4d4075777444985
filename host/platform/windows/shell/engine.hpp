#pragma once
// The WebView2 engine: its loader, shipped beside the program and loaded at
// run time, and the environments the webviews share: one per data folder
// and set of browser arguments.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <WebView2.h>

#include "base/result.hpp"
#include "windows/shell/com.hpp"

namespace qor::platform {

using EnvironmentReady = std::function<void(Result<win::Com<ICoreWebView2Environment>>)>;

struct EnvironmentSpec {
  // The engine's default when none.
  std::optional<std::filesystem::path> data_folder;
  std::wstring browser_arguments;
  // Registers the stored pages' scheme (secure, with an authority, reachable
  // from no other origin).
  bool stored_pages_scheme = false;
};

// Asks the engine for an environment; `ready` runs on the UI thread when the
// engine answers. A failure the loader reports at once (no runtime
// installed, the loader missing) is returned here, and `ready` never runs.
Status create_environment(const EnvironmentSpec& setup, EnvironmentReady ready);

// An engine result as text: "0x80070002 The system cannot find the file specified".
std::string hresult_text(HRESULT hr);

}  // namespace qor::platform
