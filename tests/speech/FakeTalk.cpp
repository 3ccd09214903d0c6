// A stand-in speech library for the wrapper's tests: exports the speech library's functions
// and records every call it gets. FAKE_CREATE_ONLY leaves out everything but Create and
// Release.
#include <cstdint>
#include <string>

namespace {
std::string log;
uint32_t createResult = 7;
int32_t playResult = 0;
}  // namespace

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API const char* Fake_Log() { return log.c_str(); }
FAKE_API void Fake_Reset(uint32_t create, int32_t play) {
    log.clear();
    createResult = create;
    playResult = play;
}

FAKE_API uint32_t AquesTalkDa_Create(void) {
    log += "Create;";
    return createResult;
}

FAKE_API void AquesTalkDa_Release(uint32_t inst) { log += "Release " + std::to_string(inst) + ";"; }

#ifndef FAKE_CREATE_ONLY
FAKE_API int32_t AquesTalkDa_Play(uint32_t inst, const char* koe, int32_t speed, int32_t a,
                                  int32_t b, int32_t c) {
    log += "Play " + std::to_string(inst) + " [" + koe + "] " + std::to_string(speed) + " " +
           std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + ";";
    return playResult;
}
FAKE_API int32_t AquesTalkDa_PlaySync(const char*, int32_t) {
    log += "PlaySync;";
    return 0;
}
FAKE_API void AquesTalkDa_Stop(uint32_t) { log += "Stop;"; }
FAKE_API int32_t AquesTalkDa_IsPlay(uint32_t) {
    log += "IsPlay;";
    return 0;
}
#endif
