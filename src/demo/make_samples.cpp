// Writes the demo's sample firmware files into the folder given as the only argument.
#include "demo/SampleFirmware.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: picboot-make-samples FOLDER\n");
        return 2;
    }
    for (demo::DemoDevice device : demo::allDevices()) {
        const std::string path = std::string(argv[1]) + "/" + demo::sampleFileName(device);
        std::ofstream out(path, std::ios::binary);
        out << loader::IntelHex(demo::sampleImage(device));
        if (!out.flush()) {
            std::fprintf(stderr, "picboot-make-samples: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
