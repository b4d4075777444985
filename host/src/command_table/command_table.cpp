/*
 * Holds the name-to-command map, the helpers command modules use to declare commands, and the
 * argument check made before a handler runs. A Command pairs its declared arguments with either a
 * UI-thread handler or a runtime coroutine. check_args walks only the declared arguments, so keys
 * a command does not declare pass unchecked.
 */
#include "command_table/command_table.hpp"

namespace qor::commands {

// Adding a name twice keeps the later command.
void Table::add(std::string name, Command command) { commands_[std::move(name)] = std::move(command); }

const Command* Table::find(std::string_view name) const {
  // The transparent comparator lets a string_view be looked up without building a std::string.
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
  // Names come back in the map's sorted order.
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

namespace {

bool has_type(const nlohmann::json& v, ArgType t) {
  switch (t) {
    case ArgType::string: return v.is_string();
    case ArgType::boolean: return v.is_boolean();
    case ArgType::number: return v.is_number();
    case ArgType::array: return v.is_array();
    case ArgType::object: return v.is_object();
    case ArgType::string_array:
      // An empty array passes as an array of strings.
      if (!v.is_array()) return false;
      for (const auto& item : v) {
        if (!item.is_string()) return false;
      }
      return true;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::string: return "a string";
    case ArgType::boolean: return "a boolean";
    case ArgType::number: return "a number";
    case ArgType::array: return "an array";
    case ArgType::object: return "an object";
    case ArgType::string_array: return "an array of strings";
  }
  return "a value";
}

}  // namespace

Status check_args(std::string_view command, const Command& entry, const nlohmann::json& args) {
  if (!args.is_object()) return fail("invalid args for command `" + std::string(command) + "`: expected an object");
  for (const auto& arg : entry.args) {
    const auto it = args.find(arg.name);
    // A key set to JSON null counts as missing, so an optional argument may be sent as null but a
    // required one may not.
    const bool absent = it == args.end() || it->is_null();
    const auto prefix = "invalid args `" + arg.name + "` for command `" + std::string(command) + "`: ";
    if (absent) {
      if (arg.required) return fail(prefix + "command " + std::string(command) + " missing required key " + arg.name);
      continue;
    }
    if (!has_type(*it, arg.type)) return fail(prefix + "expected " + type_name(arg.type));
  }
  return {};
}

Arg required(const char* name, ArgType type) { return Arg{name, type, true}; }
Arg optional(const char* name, ArgType type) { return Arg{name, type, false}; }

Command on_ui(std::vector<Arg> args, std::function<Outcome(Context&, const nlohmann::json&)> fn) {
  Command c;
  c.args = std::move(args);
  c.on_ui = std::move(fn);
  return c;
}

Command on_runtime(std::vector<Arg> args, std::function<asio::awaitable<Outcome>(Context&, nlohmann::json)> fn) {
  Command c;
  c.args = std::move(args);
  c.on_runtime = std::move(fn);
  return c;
}

// A key of another type gives nothing, the same as an absent one.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace qor::commands
