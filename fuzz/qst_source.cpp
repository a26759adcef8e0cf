// GBNT!QST, the questionnaire compiler, on a GBNT!QST.TXT of the fuzzer's (no answers file,
// so it never asks).
#include <cstdio>
#include <cstdlib>

#include "fuzz/support.h"

int gbntQstMain(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("G!EXE", fuzz::dir().c_str(), 1);
    setenv("G!NODE", fuzz::dir().c_str(), 1);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::removeFile("GBNT!NFO.GBD");
    fuzz::writeInput("GBNT!QST.TXT", data, size);
    static char name[] = "GBNT!QST";
    char* args[] = {name, nullptr};
    gbntQstMain(1, args);
    return 0;
}
