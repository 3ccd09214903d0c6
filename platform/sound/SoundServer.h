#pragma once
// The program's one connection to the sound server, shared by sound out and the mixer: one
// client on the server and one sound thread for the whole program. Made on first use.

#include "platform/sound/PulseLoop.h"

TPulseLoop& SoundServer();
