#include "sidecar/message.hpp"

#include "sidecar/json_slice.hpp"

namespace qor::sidecar {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool is_non_negative_integer(element id, std::uint64_t& out) {
  switch (id.type()) {
    case element_type::UINT64: out = id.get_uint64().value_unsafe(); return true;
    case element_type::INT64: {
      const std::int64_t v = id.get_int64().value_unsafe();
      if (v < 0) return false;
      out = static_cast<std::uint64_t>(v);
      return true;
    }
    default: return false;  // fractions, strings and everything else
  }
}

// The exact text of a member as vovi wrote it; the DOM's own rendering
// only for a name written with escapes, which the plain scan cannot match.
std::string raw_member(std::string_view body, simdjson::dom::object obj, std::string_view key) {
  std::size_t named = 0;
  std::string_view last;
  for (auto field : obj) {
    named += field.key == key;
    last = field.key;
  }
  if (named == 1 && last == key) {
    if (auto text = last_member_text(body, key)) return std::string(*text);
  }
  if (auto text = member_text(body, key)) return std::string(*text);
  element value;
  if (obj[key].get(value)) return "null";
  return simdjson::minify(value);
}

}  // namespace

bool Classifier::classify(std::string_view body, Message& out) {
  const bool ok = classify_into(body, out);
  if (dom_.capacity() > kKeepAtMost) dom_ = simdjson::dom::parser{};
  return ok;
}

bool Classifier::classify_into(std::string_view body, Message& out) {
  out = Message{};
  element root;
  if (dom_.parse(body.data(), body.size(), false).get(root)) return false;

  simdjson::dom::object obj;
  if (root.get_object().get(obj)) return true;  // invalid: not an object

  element id, method, error;
  const bool has_id = !obj["id"].get(id);
  std::string_view method_name;
  const bool has_method = !obj["method"].get(method) && !method.get_string().get(method_name);

  // Both parsers take the first of repeated members, so kind and texts agree.
  if (!has_id) {
    if (!has_method) return true;
    out.kind = Kind::notification;
    out.method = method_name;
    out.params = raw_member(body, obj, "params");
    return true;
  }
  if (has_method) {
    if (!id.is_number() && !id.is_string()) return true;
    out.kind = Kind::request;
    out.method = method_name;
    out.id = raw_member(body, obj, "id");
    out.params = raw_member(body, obj, "params");
    return true;
  }
  if (!is_non_negative_integer(id, out.response_id)) return true;
  out.kind = Kind::response;
  if (!obj["error"].get(error)) {
    out.failed = true;
    std::string_view text;
    simdjson::dom::object err;
    if (!error.get_object().get(err) && !err["message"].get_string().get(text)) {
      out.result = text;
    } else {
      out.result = "vovi error";
    }
    return true;
  }
  out.result = raw_member(body, obj, "result");
  return true;
}

}  // namespace qor::sidecar
