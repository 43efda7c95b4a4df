// The pull answer is the one large thing the service sends (a whole library), so it is read
// as a stream of parser events: each record is copied out as its own small JSON text and
// decoded as soon as it ends. Memory stays near the size of the answer plus its records,
// where a DOM of the whole answer took several times that.

#include <string>
#include <vector>

#include "core/account/sync.h"
#include "core/base/json_writer.h"

namespace tessary {

namespace {

const char* event_type_name(Json::value_t type) {
  Json probe(type);
  return json_type_name(probe);
}

class PullAnswerReader : public nlohmann::json_sax<Json> {
 public:
  // The outcome once the parse is over.
  Result<std::vector<Prompt>> finish(bool parsed) {
    if (error_) return fail(*error_);
    if (!parsed) return fail("unexpected end of the answer");
    if (!protocol_is_2_) return fail(ErrorCode::ProtocolIncompatible);
    if (!changes_seen_) return fail("missing field `changes`");
    if (changes_type_) return fail(*changes_type_);
    if (record_error_) return fail(*record_error_);
    return std::move(records_);
  }

  bool null() override {
    return scalar(Json::value_t::null, [](JsonWriter& w) { w.null(); });
  }
  bool boolean(bool v) override {
    return scalar(Json::value_t::boolean, [v](JsonWriter& w) { w.boolean(v); });
  }
  bool number_integer(number_integer_t v) override {
    if (at_top_member("protocol")) protocol_is_2_ = v == 2;
    return scalar(Json::value_t::number_integer, [v](JsonWriter& w) { w.raw(std::to_string(v)); });
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (at_top_member("protocol")) protocol_is_2_ = v == 2;
    return scalar(Json::value_t::number_unsigned, [v](JsonWriter& w) { w.raw(std::to_string(v)); });
  }
  bool number_float(number_float_t, const string_t& text) override {
    return scalar(Json::value_t::number_float, [&text](JsonWriter& w) { w.raw(text); });
  }
  bool string(string_t& v) override {
    return scalar(Json::value_t::string, [&v](JsonWriter& w) { w.string(v); });
  }
  bool binary(binary_t&) override { return stop("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!open(Json::value_t::object)) return false;
    if (writer_) writer_->begin_object();
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (auto added = keys_.back().add(name); !added) return stop(added.error());
    if (depth_ == 1) top_member_ = name;
    if (writer_) writer_->key(name);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    if (writer_) writer_->end_object();
    return close();
  }
  bool start_array(std::size_t) override {
    if (!open(Json::value_t::array)) return false;
    if (writer_) writer_->begin_array();
    return true;
  }
  bool end_array() override {
    if (writer_) writer_->end_array();
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return stop(e.what());
  }

 private:
  bool at_top_member(const char* name) const { return depth_ == 1 && top_member_ == name; }

  // A value starts at the current depth: the answer itself, a member of it, or an item of
  // `changes`, whose text is collected from here until it ends.
  void value_starts(Json::value_t type) {
    if (at_top_member("changes")) {
      changes_seen_ = true;
      if (type == Json::value_t::array)
        in_changes_ = true;
      else
        changes_type_ = std::string("invalid type for field `changes`: expected an array, found ") +
                        event_type_name(type);
    } else if (depth_ == 2 && in_changes_ && !record_error_) {
      record_text_.clear();
      writer_.emplace(record_text_);
    }
  }

  // A value ended at the current depth; an item of `changes` is decoded now.
  void value_ends() {
    if (depth_ == 1) top_member_.clear();
    if (depth_ == 2 && writer_) {
      writer_.reset();
      auto record = read_remote_record(record_text_);
      if (record)
        records_.push_back(std::move(record).value());
      else
        record_error_ = record.error();
    }
  }

  template <class F>
  bool scalar(Json::value_t type, F&& write) {
    value_starts(type);
    if (writer_) write(*writer_);
    value_ends();
    return true;
  }

  bool open(Json::value_t type) {
    if (depth_ >= kMaxJsonDepth) return stop(kJsonTooDeepText);
    value_starts(type);
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1 && in_changes_ && top_member_ == "changes") in_changes_ = false;
    value_ends();
    return true;
  }

  bool stop(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  int depth_ = 0;
  std::string top_member_;
  std::vector<MemberNames> keys_;
  bool protocol_is_2_ = false;
  bool changes_seen_ = false;
  bool in_changes_ = false;
  std::optional<std::string> changes_type_;
  std::optional<std::string> error_;
  std::optional<std::string> record_error_;
  std::string record_text_;
  std::optional<JsonWriter> writer_;
  std::vector<Prompt> records_;
};

}  // namespace

Result<std::vector<Prompt>> read_pull_answer(std::string_view body) {
  PullAnswerReader reader;
  bool parsed = Json::sax_parse(body.begin(), body.end(), &reader);
  return reader.finish(parsed);
}

}  // namespace tessary
