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

// The engine's answer: an environment, or the failure it reported.
using EnvironmentReady = std::function<void(HRESULT hr, win::Com<ICoreWebView2Environment> environment)>;

struct EnvironmentSpec {
  // Where the engine keeps the views' data. The engine's default (a
  // `<program>.WebView2` folder beside the program) is never used.
  std::filesystem::path data_folder;
  std::wstring browser_arguments;
  // Registers the stored pages' scheme (secure, with an authority, reachable
  // from no other origin).
  bool stored_pages_scheme = false;
};

// Asks the engine for an environment; `ready` runs on the UI thread when the
// engine answers, later than this call. A failure reported at once (no
// runtime installed, the loader missing, a data folder it cannot use) is
// returned here, and `ready` never runs.
HRESULT create_environment(const EnvironmentSpec& setup, EnvironmentReady ready);

// An engine result as text: "0x80070002 The system cannot find the file specified".
std::string hresult_text(HRESULT hr);

// What the user reads in a window's place when the engine could not make
// its pages, for the engine's result: a plain sentence for each cause, the
// runtime's installation only when it is missing.
std::wstring engine_failure_text(HRESULT hr);
// Whether a failure means that no WebView2 Runtime is installed.
bool engine_not_installed(HRESULT hr);
// The sentence for a computer without the runtime.
std::wstring engine_missing_text();

// The host's own pages' data folder: qor's folder in the user's local
// application data (`%LOCALAPPDATA%\<app id>\WebView2`).
std::filesystem::path own_pages_data_folder();

}  // namespace qor::platform
