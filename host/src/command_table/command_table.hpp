#pragma once
// The table the pages' calls go through: command name to handler, filled
// once at start-up by each module that has commands. A handler is either
// answered at once on the UI thread or runs as a task on the runtime.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "os/platform_folders.hpp"

namespace qor::sidecar {
class Vovi;
}
namespace qor::main_window {
class MainWindow;
}

namespace qor::commands {

// What a command may reach: vovi and the application's windows.
struct Context {
  sidecar::Vovi& vovi;
  main_window::MainWindow& main_window;
  asio::any_io_executor runtime;
  // Shows a folder in the desktop's file manager.
  std::function<Status(const std::string& folder)> open_folder = os::platform::open_folder;
};

using Outcome = Result<nlohmann::json>;

enum class ArgType { string, boolean, number, array, object, string_array };

struct Arg {
  std::string name;
  ArgType type = ArgType::string;
  bool required = true;
};

struct Command {
  std::vector<Arg> args;
  // Exactly one of the two is set.
  std::function<Outcome(Context&, const nlohmann::json& args)> on_ui;
  std::function<asio::awaitable<Outcome>(Context&, nlohmann::json args)> on_runtime;
};

class Table {
 public:
  void add(std::string name, Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Refuses arguments the command cannot take before it runs: a required one
// missing, or one of the wrong JSON type (null counts as absent).
Status check_args(std::string_view command, const Command& entry, const nlohmann::json& args);

// Building blocks of the command modules.
Arg required(const char* name, ArgType type = ArgType::string);
Arg optional(const char* name, ArgType type = ArgType::string);
Command on_ui(std::vector<Arg> args, std::function<Outcome(Context&, const nlohmann::json&)> fn);
Command on_runtime(std::vector<Arg> args, std::function<asio::awaitable<Outcome>(Context&, nlohmann::json)> fn);
// The argument's text when it is a string.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* name);

}  // namespace qor::commands
