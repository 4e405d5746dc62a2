#pragma once
// The application as the desktop shell reaches it: App with the start-up
// steps of this run, behind the shell's narrow interface.
#include "host/app/app.hpp"
#include "host/app/startup_steps.hpp"
#include "host/base/shell_api/app_port.hpp"

namespace tv::host {

class DesktopPort final : public AppPort {
public:
    DesktopPort(App& app, StartupSteps steps) : app_(app), steps_(std::move(steps)) {}

    void startup(Shell& shell) override;
    void cancel() override;
    void shutdown() override;
    bool accepts_handovers() const override;
    void handle_second_instance(const std::vector<std::string>& args, const std::string& working_dir) override;
    std::vector<std::string> method_names() const override;
    Result<nlohmann::json> call(std::string_view method, const nlohmann::json& args) override;
    std::optional<std::filesystem::path> media_file(const std::string& token) const override;

    App& app() { return app_; }

private:
    App& app_;
    const StartupSteps steps_;
};

}  // namespace tv::host
