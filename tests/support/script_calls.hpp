#pragma once
// Running script in the page of a test host that runs in a process of its
// own and answers line by line: "js <body>" runs `body` in the page as an
// async function and the host answers with its result as one JSON line.
// A host class derives from ScriptCalls<Host> and gives
// `std::string command(const std::string& line)`.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace tv::test {

template <class Host>
class ScriptCalls {
public:
    // The result of `body` as text (the host's answer as it is when that is
    // not a JSON string).
    std::string js(const std::string& body) {
        std::string reply = static_cast<Host*>(this)->command("js " + body);
        auto j = nlohmann::json::parse(reply, nullptr, false);
        return j.is_string() ? j.get<std::string>() : reply;
    }

    // Asks `body` again until it gives `want`; the last answer either way.
    std::string js_until(const std::string& body, const std::string& want,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
        return ask_until(body, [&](const std::string& got) { return got == want; }, limit);
    }

    // Asks `body` again until it gives something; that, or "" after `limit`.
    std::string js_until_nonempty(const std::string& body, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return ask_until(body, [](const std::string& got) { return !got.empty(); }, limit);
    }

private:
    std::string ask_until(const std::string& body, const std::function<bool(const std::string&)>& done,
                          std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string got;
        while (!done(got = js(body)) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return got;
    }
};

}  // namespace tv::test
