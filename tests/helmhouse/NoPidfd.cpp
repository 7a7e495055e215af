// Preloaded into a controller to stand for a sandbox or an old kernel that refuses pidfds
// (as container seccomp profiles did): pidfd_open fails with ENOSYS, all else goes through.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/syscall.h>

namespace {
using Real = long (*)(long, ...);
// Not a guarded local static: its guard takes libstdc++'s futex through this very function
// when two threads come first together, and the controller deadlocks. Looked up before main;
// a lookup that races with another writes the same value.
Real g_real = nullptr;
__attribute__((constructor)) void FindReal()
{
    g_real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syscall"));
}
} // namespace

extern "C" long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& v : a)
        v = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_pidfd_open) {
        errno = ENOSYS;
        return -1;
    }
    if (!g_real)
        FindReal();
    return g_real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
