// Feeds arbitrary bytes to the notation reader: it must never crash, and what it accepts
// must be kana phrases only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Notation.h"
#include "tests/aquestalkda/ScriptCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    aqtda::Script script;
    const int status =
        aqtda::ReadNotation(std::string_view(reinterpret_cast<const char*>(data), size), script);
    if (status != AQUESTALKDA_OK && !script.empty()) abort();
    if (!ScriptProblem(script).empty()) abort();
    return 0;
}
