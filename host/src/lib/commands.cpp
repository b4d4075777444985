#include "lib/commands.hpp"

#include "main_window/panel_commands.hpp"

namespace qor::commands {

void Table::add(std::string name, Command command) { commands_[std::move(name)] = std::move(command); }

const Command* Table::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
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
  }
  return false;
}

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::string: return "a string";
    case ArgType::boolean: return "a boolean";
    case ArgType::number: return "a number";
    case ArgType::array: return "an array";
    case ArgType::object: return "an object";
  }
  return "a value";
}

}  // namespace

Status check_args(std::string_view command, const Command& entry, const nlohmann::json& args) {
  if (!args.is_object()) return fail("invalid args for command `" + std::string(command) + "`: expected an object");
  for (const auto& arg : entry.args) {
    const auto it = args.find(arg.name);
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

Table host_commands() {
  Table t;
  main_window::register_panel_commands(t);
  return t;
}

}  // namespace qor::commands
