#pragma once
// HTTP header fields in the order they came, names compared without regard to
// letter case, repeated fields kept apart (as Set-Cookie and comma-joined
// policies need).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::http {

struct Header {
    std::string name;
    std::string value;
};

class Headers {
public:
    Headers() = default;
    Headers(std::initializer_list<Header> fields) : fields_(fields) {}

    void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
    // Appends a folded continuation line to the last field, after a blank.
    void extend_last(std::string_view more);
    // The first field of that name, if any.
    std::optional<std::string_view> get(std::string_view name) const;
    // Every field of that name, in order.
    std::vector<std::string_view> all(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    const std::vector<Header>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

private:
    std::vector<Header> fields_;
};

bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tv::http
