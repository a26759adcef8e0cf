// GBNT!ACT, the action table creator, on a GBNT!ACT.TXT of the fuzzer's.
#include <cstdio>
#include <cstdlib>

#include "fuzz/support.h"

int gbntActMain(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("G!EXE", fuzz::dir().c_str(), 1);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::writeInput("GBNT!ACT.TXT", data, size);
    static char name[] = "GBNT!ACT";
    char* args[] = {name, nullptr};
    gbntActMain(1, args);
    return 0;
}
