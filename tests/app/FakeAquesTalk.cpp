// A stand-in for the speech library, loaded by the main window in place of the real one
// (it lies beside the test executable): it records every text and rate it is given.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex lock;
std::vector<std::pair<std::string, int32_t>> spoken;
uint32_t instances = 0;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) uint32_t AquesTalkDa_Create(void) { return ++instances; }
__attribute__((visibility("default"))) void AquesTalkDa_Release(uint32_t) {}
__attribute__((visibility("default"))) int32_t AquesTalkDa_Play(uint32_t, const char* koe,
                                                                int32_t speed, int32_t, int32_t,
                                                                int32_t) {
    std::lock_guard<std::mutex> g(lock);
    spoken.emplace_back(koe, speed);
    return 0;
}
__attribute__((visibility("default"))) int32_t AquesTalkDa_PlaySync(const char*, int32_t) {
    return 0;
}
__attribute__((visibility("default"))) void AquesTalkDa_Stop(uint32_t) {}
__attribute__((visibility("default"))) int32_t AquesTalkDa_IsPlay(uint32_t) { return 0; }

// For the tests: what was spoken, in order.
__attribute__((visibility("default"))) int FakeAquesTalk_Count(void) {
    std::lock_guard<std::mutex> g(lock);
    return int(spoken.size());
}
__attribute__((visibility("default"))) const char* FakeAquesTalk_Text(int i) {
    std::lock_guard<std::mutex> g(lock);
    return spoken.at(i).first.c_str();
}
__attribute__((visibility("default"))) int32_t FakeAquesTalk_Speed(int i) {
    std::lock_guard<std::mutex> g(lock);
    return spoken.at(i).second;
}
__attribute__((visibility("default"))) void FakeAquesTalk_Clear(void) {
    std::lock_guard<std::mutex> g(lock);
    spoken.clear();
}
}
