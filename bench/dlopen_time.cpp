/* Prints the microseconds one dlopen of the library takes, with immediate
 * binding, its dependencies already loaded. */
#include <dlfcn.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    dlopen("libtirpc.so.3", RTLD_NOW | RTLD_GLOBAL);
    auto t0 = std::chrono::steady_clock::now();
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto t1 = std::chrono::steady_clock::now();
    if (h == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    printf("%.1f\n", std::chrono::duration<double, std::micro>(t1 - t0).count());
    return 0;
}
