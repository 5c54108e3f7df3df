// The engine's readers of a model file and of a control file: any bytes are read or refused
// with a reason, and a model that is read keeps the promises the solver relies on.
#include "engine/ModelReader.h"
#include "tests/fuzz/FuzzFolder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void Put(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = FuzzFolder("model");
    const std::string path = folder + "/fuzz.kvm";
    Put(path, data, size);
    TModel model;
    TAnalysisError error;
    if (ReadModel(path, model, error)) {
        if (!(model.dMass > 0.0) || !(model.dDamping >= 0.0) || model.table.size() < 8 ||
            model.table.size() % 2 != 0)
            std::abort();
        for (size_t i = 0; i < model.table.size(); ++i)
            if (!std::isfinite(model.table[i]))
                std::abort();
        for (size_t i = 2; i < model.table.size(); i += 2)
            if (!(model.table[i - 2] < model.table[i]))
                std::abort();
    } else if (error.reason.empty()) {
        std::abort();
    }
    // The same bytes as a control file.
    TRunSettings settings;
    error = TAnalysisError{};
    if (!ReadRunSettings(path, settings, error) && error.reason.empty())
        std::abort();
    return 0;
}
