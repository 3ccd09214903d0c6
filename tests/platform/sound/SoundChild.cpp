// A second copy of the program's sound out, for the tests of a shared server: plays the sounds
// named on its command line, prints its samples' prefix, and ends normally once its standard
// input is closed.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/sound/PlaySound.h"
#include "platform/sound/SoundOut.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (!PlaySoundA(argv[i], nullptr, SND_RESOURCE | SND_ASYNC)) return 2;
    std::printf("prefix %s\n", SoundOut::Instance().SamplePrefix().c_str());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
