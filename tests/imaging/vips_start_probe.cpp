// Starts the image library the way the program does, then prints what a
// test cannot see from inside its own process: VIPSHOME afterwards, and
// which format modules were loaded.
//   VIPSHOME=<value or "unset">
//   <operation> yes|no        for each operation named on the command line
#include <vips/vips8>

#include <cstdio>
#include <cstdlib>

#include "imaging/vips_runtime.h"

int main(int argc, char** argv) {
    vantorix::imaging::ensure_vips();
    const char* home = std::getenv("VIPSHOME");
    std::printf("VIPSHOME=%s\n", home ? home : "unset");
    for (int i = 1; i < argc; ++i)
        std::printf("%s %s\n", argv[i], vips_type_find("VipsOperation", argv[i]) ? "yes" : "no");
    return 0;
}
