// Reading JSON that comes from outside (files, provider and update answers): a nesting
// limit, so that no later recursive walk (copy, merge, dump) can run out of stack, and
// objects built in linear time (ordered_json's own insertion searches every member).
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"

namespace voxlark {

namespace {

class BoundedBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  Json& result() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* value;
    std::string key;                                     // member name awaiting its value
    std::unordered_map<std::string, std::size_t> index;  // member name -> position (objects)
  };

  // Places a value in the open container (or as the root) and returns where it now lives.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      auto& arr = top.value->get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    // The member list itself: appending skips ordered_json's search through every member.
    auto& members = static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
    // A repeated name keeps its first place and takes the last value, as ordered_json does.
    auto [it, fresh] = top.index.try_emplace(top.key, members.size());
    if (!fresh) {
      members[it->second].second = std::move(v);
      return &members[it->second].second;
    }
    members.emplace_back(std::move(top.key), std::move(v));
    return &members.back().second;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_ = "JSON nested deeper than " + std::to_string(max_depth_) + " levels";
      return false;
    }
    Json* slot = place(std::move(container));
    stack_.push_back(Frame{slot, {}, {}});
    return true;
  }

  int max_depth_;
  Json root_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace

Json parse_json(std::string_view text, int max_depth) {
  BoundedBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(e.what());
  }
  if (!ok) throw std::runtime_error(builder.error().empty() ? "invalid JSON" : builder.error());
  return std::move(builder.result());
}

}  // namespace voxlark
