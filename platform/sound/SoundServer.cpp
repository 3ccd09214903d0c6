#include "platform/sound/SoundServer.h"

TPulseLoop& SoundServer() {
    // Its users get it in their constructors, so it outlives them at exit.
    static TPulseLoop loop("Zolvane", "sound-server");
    return loop;
}
