// A speech library whose Create never returns, as a library on a hung network folder or one
// that waits on a device would: it says so through the FIFO named by ZOLVANE_TEST_STUCK, then
// waits for good.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#define STUCK_API extern "C" __attribute__((visibility("default")))

STUCK_API uint32_t AquesTalkDa_Create(void) {
    if (const char* path = std::getenv("ZOLVANE_TEST_STUCK")) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = write(fd, "stuck\n", 6);
            close(fd);
        }
    }
    for (;;) pause();
}
STUCK_API void AquesTalkDa_Release(uint32_t) {}
STUCK_API int32_t AquesTalkDa_Play(uint32_t, const char*, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
