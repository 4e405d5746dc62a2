// The streaming multipart reader on hostile bodies, fed in chunks whose
// sizes come from the input too: it must never crash, and the content it
// hands out must be the same whichever way the body was cut.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "instance/wire/multipart.hpp"

namespace {

struct Collect : tv::instance::MultipartSink {
    std::string out;
    tv::Status begin_part(const tv::instance::PartHeaders& h) override {
        out += "<" + h.name + ">";
        return {};
    }
    tv::Status part_data(tv::ByteView d) override {
        out.append(reinterpret_cast<const char*>(d.data()), d.size());
        return {};
    }
    tv::Status end_part() override {
        out += "</>";
        return {};
    }
};

std::string run(const std::uint8_t* data, std::size_t size, std::size_t step, bool& ok) {
    Collect sink;
    tv::instance::MultipartReader reader("XyZ", sink);
    ok = true;
    for (std::size_t i = 0; i < size && ok; i += step) {
        ok = reader.feed(tv::ByteView(data + i, std::min(step, size - i))).has_value();
    }
    if (ok) ok = reader.finish().has_value();
    return sink.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 17;
    bool ok_whole = false, ok_steps = false;
    const std::string whole = run(data + 1, size - 1, size, ok_whole);
    const std::string steps = run(data + 1, size - 1, step, ok_steps);
    if (ok_whole != ok_steps || (ok_whole && whole != steps)) std::abort();
    return 0;
}
