// OllamaStatus against a model server on 127.0.0.1 that answers in several
// ways, and with none at all.
#include <gtest/gtest.h>

#include <chrono>

#include "host/features/models/ollama_status.hpp"
#include "support/loopback_server.hpp"

namespace tv::host::models {
namespace {

using namespace std::chrono_literals;

// Makes a new probe for each call, so no answer carries over from one case to the next.
OllamaStatus probe(const std::string& url, std::chrono::milliseconds timeout = 2s) {
    ProbeSettings s;
    s.tags_url = url;
    s.timeout = timeout;
    return ModelProbe(s).status();
}

TEST(OllamaStatus, Answers) {
    test::HttpServer server;
    // Only status 200 with a readable list counts as running; even 201 with a valid body does not.
    // Another status leaves the error empty, while a 200 that cannot be understood explains itself
    // there. A missing or null list reads as empty. An entry gives its name, or its model when the
    // name is missing or empty, and is skipped when it has neither: the four entries of
    // /only-model yield two.
    struct Case {
        const char* path;
        int status;
        std::string body;
        bool running;
        // No value means that no list was obtained; an empty vector means that the server answered
        // and has no models.
        std::optional<std::vector<std::string>> models;
        std::string error;  // "*" = any non-empty text
    } cases[] = {
        {"/two", 200, R"({"models":[{"name":"llama3:8b","model":"llama3:8b","size":1},{"name":"qwen","model":"q"}]})",
         true, std::vector<std::string>{"llama3:8b", "qwen"}, ""},
        {"/none", 200, R"({"models": []})", true, std::vector<std::string>{}, ""},
        {"/null", 200, R"({"models": null})", true, std::vector<std::string>{}, ""},
        {"/absent", 200, R"({"other": 1})", true, std::vector<std::string>{}, ""},
        {"/only-model", 200, R"({"models":[{"model":"mistral:7b"},{"name":"","model":"phi3"},{"name":"","model":""},{}]})",
         true, std::vector<std::string>{"mistral:7b", "phi3"}, ""},
        {"/error", 500, R"({"error":"boom"})", false, std::nullopt, ""},
        {"/not-found", 404, "", false, std::nullopt, ""},
        {"/created", 201, R"({"models":[]})", false, std::nullopt, ""},
        {"/not-json", 200, "<html>hello</html>", false, std::nullopt, "*"},
        {"/empty", 200, "", false, std::nullopt, "*"},
        {"/wrong-type", 200, R"({"models":"llama"})", false, std::nullopt, "models: expected an array, got string"},
        {"/wrong-name", 200, R"({"models":[{"name":5}]})", false, std::nullopt,
         "models[0].name: expected a string, got integer"},
        {"/huge", 200, R"({"models":[{"name":")" + std::string(1 << 20, 'm') + R"("}]})", false, std::nullopt,
         "reading the tag list: reply larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        // The handler refers to the array element itself, not to the loop variable, so it stays
        // valid while the probes below run.
        server.routes().Get(c.path, [&c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
    }
    server.start();
    for (const auto& c : cases) {
        const OllamaStatus s = probe(server.url(c.path));
        EXPECT_EQ(s.running, c.running) << c.path;
        EXPECT_EQ(s.models, c.models) << c.path;
        if (c.error == "*") {
            EXPECT_FALSE(s.error.empty()) << c.path;
        } else {
            // For /huge the name alone is 1 << 20 = 1048576 bytes, so the JSON around it takes the
            // reply over the limit.
            EXPECT_EQ(s.error, c.error) << c.path;
        }
    }
    // The JSON keeps the difference between the two cases: an empty list stays an array, an
    // unknown one becomes null.
    EXPECT_EQ(to_json(probe(server.url("/none"))), (nlohmann::json{{"running", true}, {"models", nlohmann::json::array()}, {"error", ""}}));
    EXPECT_EQ(to_json(probe(server.url("/error"))), (nlohmann::json{{"running", false}, {"models", nullptr}, {"error", ""}}));
}

TEST(OllamaStatus, A200WhoseBodyCannotBeReadIsAnError) {
    // The head promises more than comes: the tag list is cut short.
    test::RawServer cut([](test::RawServer&, int fd, const std::string&) {
        // Only 11 of the promised 100 body bytes are sent.
        test::RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
                                      R"({"models":[)");
    });
    // The head comes, the body never does.
    test::RawServer stalled([](test::RawServer& s, int fd, const std::string&) {
        test::RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        // Far longer than the 500 ms the probe is given, so it is the probe's deadline that ends
        // the wait.
        s.pause(30s);
    });
    for (auto* server : {&cut, &stalled}) {
        const OllamaStatus s = probe(server->url("/api/tags"), 500ms);
        EXPECT_FALSE(s.running);
        EXPECT_FALSE(s.models);
        // A 200 head has arrived by then, so the failure is reported. In the next test no head
        // ever comes and the error stays empty.
        EXPECT_TRUE(s.error.starts_with("reading the tag list: ")) << s.error;
    }
}

TEST(OllamaStatus, NoServerOrASlowOneIsNotRunning) {
    // A port nobody listens on: refused at once.
    int free_port;
    {
        // Lives only in this block: its port number is kept, and by the time of the probe nothing
        // listens there any more.
        test::HttpServer closed;
        free_port = closed.port();
    }
    const OllamaStatus refused = probe("http://127.0.0.1:" + std::to_string(free_port) + "/api/tags");
    EXPECT_FALSE(refused.running);
    EXPECT_FALSE(refused.models);
    // A refused connection is the ordinary sign that no model server is running, so it is not
    // reported as an error.
    EXPECT_EQ(refused.error, "");

    // One that accepts and never answers: the deadline ends it.
    test::RawServer silent([](test::RawServer& s, int, const std::string&) { s.pause(30s); });
    const OllamaStatus slow = probe(silent.url("/api/tags"), 300ms);
    EXPECT_FALSE(slow.running);
    EXPECT_FALSE(slow.models);
    EXPECT_EQ(slow.error, "");
}

TEST(OllamaStatus, DefaultsAndUnbuildableRequest) {
    EXPECT_EQ(ProbeSettings{}.tags_url, "http://127.0.0.1:11434/api/tags");
    EXPECT_EQ(ProbeSettings{}.timeout, 2s);
    // The space in the host makes the URL invalid. No request can be made from it, and unlike a
    // refused connection that is reported as an error.
    const OllamaStatus bad = probe("http://exa mple/api/tags");
    EXPECT_FALSE(bad.running);
    EXPECT_FALSE(bad.models);
    EXPECT_FALSE(bad.error.empty());
}

}  // namespace
}  // namespace tv::host::models
