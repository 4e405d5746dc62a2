/*
 * Forwards the shell's calls to App, adding this run's start-up steps and the table of bound
 * methods. The names it lists and the calls it dispatches come from the same table.
 */
#include "host/app/desktop_port.hpp"

#include "host/app/bound_surface.hpp"
#include "host/features/media/media_service.hpp"

namespace tv::host {

void DesktopPort::startup(Shell& shell) { app_.startup(shell, steps_); }

void DesktopPort::cancel() { app_.cancel(); }

void DesktopPort::shutdown() { app_.shutdown(); }

// Becomes true once App::startup has recorded the shell, which it does as its first step.
bool DesktopPort::accepts_handovers() const { return app_.shell() != nullptr; }

void DesktopPort::handle_second_instance(const std::vector<std::string>& args, const std::string& working_dir) {
    app_.handle_second_instance(args, working_dir);
}

std::vector<std::string> DesktopPort::method_names() const {
    std::vector<std::string> names;
    for (const auto& m : bound_methods()) names.emplace_back(m.name);
    return names;
}

Result<nlohmann::json> DesktopPort::call(std::string_view method, const nlohmann::json& args) {
    return call_bound(app_, method, args);
}

std::optional<std::filesystem::path> DesktopPort::media_file(const std::string& token) const {
    auto registry = app_.media().registry();
    // There is no registry when start-up could not prepare the media folder, so no token resolves.
    if (!registry) return std::nullopt;
    return registry->lookup(token);
}

}  // namespace tv::host
