// mls_driver <agent> <base url> <acct> [<group id> <message>]: configures the
// instance and runs one MlsProcessIncoming with the given agent (group id and
// message in base64; without them, fixed placeholder bytes that a fake agent
// ignores), printing the record or the error.
// mls_driver <agent> <base url> <acct> batch <group id> <message>...: one
// MlsProcessIncomingBatch of the messages, all of that group.
#include <cstdio>
#include <string_view>

#include "host/features/mls/mls_service.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"

namespace {
class NoShell : public tv::host::Shell {
public:
    void restore_and_show() override {}
    void emit(const std::string&, const nlohmann::json&) override {}
    tv::Result<std::string> message_dialog(const tv::host::MessageDialog&) override { return ""; }
    tv::Result<std::string> open_file_dialog(const tv::host::OpenFileDialog&) override { return ""; }
    tv::Result<std::string> save_file_dialog(const tv::host::SaveFileDialog&) override { return ""; }
    tv::Result<std::string> folder_dialog(const tv::host::FolderDialog&) override { return ""; }
    void open_in_browser(const std::string&) override {}
    void quit() override {}
};
}  // namespace

int main(int argc, char** argv) {
    const bool batch = argc >= 7 && std::string_view(argv[4]) == "batch";
    if (argc != 4 && argc != 6 && !batch) return 2;
    const std::string agent = argv[1];
    NoShell shell;
    tv::host::App app;
    auto steps = tv::host::default_startup_steps();  // with the TESSIVANE_MLS_CRASH points
    steps.probe_sidecar = [&] {
        tv::host::SidecarStatus s;
        s.available = true;
        s.path = agent;
        return s;
    };
    app.startup(shell, steps);
    if (auto st = app.mls().ConfigureInstance(argv[2]); !st) {
        std::printf("error: %s\n", st.error().text().c_str());
        return 3;
    }
    tv::Result<nlohmann::json> r;
    if (batch) {
        auto groups = nlohmann::json::array(), messages = nlohmann::json::array();
        for (int i = 6; i < argc; ++i) {
            groups.push_back(argv[5]);
            messages.push_back(argv[i]);
        }
        r = tv::host::call_bound(app, "MlsProcessIncomingBatch", nlohmann::json::array({argv[3], groups, messages}));
    } else {
        const std::string group_id = argc == 6 ? argv[4] : "AQI=";
        const std::string message = argc == 6 ? argv[5] : "AwQ=";
        r = tv::host::call_bound(app, "MlsProcessIncoming", nlohmann::json::array({argv[3], group_id, message}));
    }
    std::printf("%s\n", r ? r->dump().c_str() : ("error: " + r.error().text()).c_str());
    app.shutdown();
    return 0;
}
