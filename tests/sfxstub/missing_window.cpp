// A stand-in for the window plugin whose loading fails in the dynamic
// loader, as the real window's does on a machine without Qt: it needs a
// library that is not on the loader's path. Should it ever load, it says
// so and ends the program, so that the tests notice.
#include <cstdio>
#include <cstdlib>

extern "C" int qm_absent_library_function();

extern "C" __attribute__((visibility("default"))) int QmSfxRunWindow(const void*, int, char**) {
    std::fputs("the stand-in window was loaded\n", stderr);
    std::exit(99 + qm_absent_library_function());
}
