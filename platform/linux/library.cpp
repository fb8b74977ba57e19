// Run-time binding. Only an absolute path is loaded, with every '\' read as
// '/', so that no search path (LD_LIBRARY_PATH, the cache, RUNPATH) can ever
// put another library in the place of the one named. A library is loaded
// once for each path however often it is asked for, and never unloaded.
#include "handle.h"

#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>

struct qz_module {
    qz_object base;
    void* library;
};

enum { MAX_MODULES = 64 };

static std::mutex s_lock;
static qz_module* s_modules[MAX_MODULES];
static int s_count;

// Modules are never destroyed: CloseHandle refuses them and nothing else
// drops their one reference.
static void destroy_module(qz_object*) {}

HMODULE LoadLibraryA(LPCSTR path)
{
    if (path == nullptr)
        return nullptr;
    std::string file(path);
    for (char& c : file)
        if (c == '\\')
            c = '/';
    if (file.empty() || file[0] != '/')
        return nullptr;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;

    // dlopen hands back the same pointer for a library already loaded, which
    // then keeps its module handle.
    std::lock_guard<std::mutex> guard(s_lock);
    for (int i = 0; i < s_count; i++)
        if (s_modules[i]->library == library) {
            dlclose(library);
            return &s_modules[i]->base;
        }
    qz_module* module = nullptr;
    if (s_count < MAX_MODULES)
        module = new (std::nothrow) qz_module;
    if (module == nullptr) {
        dlclose(library);
        return nullptr;
    }
    qz_object_init(&module->base, QZ_KIND_MODULE, destroy_module, nullptr);
    module->library = library;
    s_modules[s_count++] = module;
    return qz_handle_register(&module->base);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name)
{
    if (name == nullptr)
        return nullptr;
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_MODULE);
    if (object == nullptr)
        return nullptr;
    void* symbol = dlsym(reinterpret_cast<qz_module*>(object)->library, name);
    qz_object_release(object);
    return reinterpret_cast<FARPROC>(symbol);
}
