#pragma once
// The host's reading of a result: the reply's `result` object into the
// operation's result record through its field table. Lenient as the
// protocol asks: unknown keys are ignored, and a missing or null key leaves
// its field at the zero value. A value of the wrong kind is an error naming
// the record and key ("json: IdentityResult.state: ...").
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/wire/field.hpp"
#include "common/error.hpp"

namespace tv::agent::wire {

template <class R>
Status read_result(const nlohmann::json& j, R& out);

namespace detail {

// Reads the members of one result object, keeping the first problem.
class ResultFields {
public:
    ResultFields(const nlohmann::json& j, std::string_view record);

    void read(std::string_view key, std::string& out);
    void read(std::string_view key, Bytes& out);
    void read(std::string_view key, std::optional<Bytes>& out);
    void read(std::string_view key, std::int64_t& out);
    void read(std::string_view key, bool& out);
    void read(std::string_view key, std::vector<std::string>& out);
    void read(std::string_view key, std::optional<std::vector<std::string>>& out);
    template <class T>
    void read(std::string_view key, std::vector<T>& out) {
        const nlohmann::json* v = find(key);
        if (v == nullptr) return;
        if (!v->is_array()) return wrong(key, *v, "list");
        for (const auto& e : *v) {
            T item{};
            if (auto st = read_result(e, item); !st) return problem(key, st.error().text());
            out.push_back(std::move(item));
        }
    }

    Status status() const;

private:
    const nlohmann::json* find(std::string_view key) const;
    void wrong(std::string_view key, const nlohmann::json& v, const char* want);
    void problem(std::string_view key, const std::string& what);

    std::string_view record_;
    const nlohmann::json* obj_ = nullptr;
    std::optional<std::string> fault_;
};

}  // namespace detail

template <class R>
Status read_result(const nlohmann::json& j, R& out) {
    detail::ResultFields fields(j, R::name);
    for_each_field<R>([&](const auto& f) { fields.read(f.key, out.*(f.member)); });
    return fields.status();
}

}  // namespace tv::agent::wire
