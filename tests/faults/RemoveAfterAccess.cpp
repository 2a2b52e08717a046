// Test shim for export.cgi, loaded with LD_PRELOAD: removes the file named by
// EXPORT_FAULT_REMOVE right after access() has found it, as another request
// that served and deleted the same export in between would.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int access(const char* path, int mode) noexcept {
    using Access = int (*)(const char*, int);
    static Access real = reinterpret_cast<Access>(dlsym(RTLD_NEXT, "access"));
    int result = real(path, mode);
    const char* victim = std::getenv("EXPORT_FAULT_REMOVE");
    if (result == 0 && victim != nullptr && std::strcmp(path, victim) == 0) unlink(path);
    return result;
}
