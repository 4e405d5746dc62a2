// The local model server probe.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/models/ollama_status.hpp"

namespace tv::host::features {

std::vector<BoundMethod> models_methods() {
    return {
        bound("OllamaStatus", &App::model_probe, &models::ModelProbe::status),
    };
}

}  // namespace tv::host::features
