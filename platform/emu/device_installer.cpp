// The device installer's side of a co-installer: loading it from the
// program's folder and sending it the install function codes.
#include "platform/devinst.h"

#include <dlfcn.h>
#include <string>

#include "platform/sysinfo.h"

namespace {

const uint32_t kInstallSequence[] = {
    PLAT_DIF_SELECTBESTCOMPATDRV, PLAT_DIF_ALLOW_INSTALL,   PLAT_DIF_INSTALLDEVICEFILES,
    PLAT_DIF_REGISTER_COINSTALLERS, PLAT_DIF_INSTALLINTERFACES, PLAT_DIF_INSTALLDEVICE,
    PLAT_DIF_NEWDEVICEWIZARD_FINISHINSTALL,
};

} // namespace

extern "C" const uint32_t *plat_devinst_install_sequence(uint32_t *n) {
    if (n)
        *n = sizeof kInstallSequence / sizeof kInstallSequence[0];
    return kInstallSequence;
}

extern "C" plat_coinstaller_fn plat_devinst_load_coinstaller_file(const char *path, const char *entry) {
    if (!path || !entry) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Kept loaded for the life of the process, as the device installer keeps
    // a co-installer for the whole installation.
    void *lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    void *fn = ::dlsym(lib, entry);
    if (!fn) {
        ::dlclose(lib);
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<plat_coinstaller_fn>(fn);
}

extern "C" plat_coinstaller_fn plat_devinst_load_coinstaller(const char *coinstaller) {
    std::string s = coinstaller ? coinstaller : "";
    size_t comma = s.find(',');
    if (comma == std::string::npos) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string dll = s.substr(0, comma), entry = s.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ')
        entry.erase(0, 1);
    // The package names a library, never where to load it from.
    if (dll.empty() || entry.empty() || dll.find_first_of("/\\") != std::string::npos) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string base = dll;
    if (base.size() > 4 && (base.compare(base.size() - 4, 4, ".dll") == 0 || base.compare(base.size() - 4, 4, ".DLL") == 0))
        base.resize(base.size() - 4);
    char dir[4096];
    if (!plat_get_program_dir(dir, sizeof dir))
        return nullptr;
    std::string path = std::string(dir) + "/lib" + base + ".so";
    return plat_devinst_load_coinstaller_file(path.c_str(), entry.c_str());
}

extern "C" uint32_t plat_devinst_call_coinstaller(plat_coinstaller_fn fn, const uint32_t *codes, uint32_t n,
                                                  plat_hdevinfo set, plat_devinfo_data *dev) {
    if (!fn || (!codes && n))
        return PLAT_ERROR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < n; ++i) {
        plat_coinstaller_context ctx = {0, 0, nullptr};
        uint32_t rc = fn(codes[i], set, dev, &ctx);
        if (rc == PLAT_ERROR_DI_POSTPROCESSING_REQUIRED) {
            // The class installer's default action has nothing more to do
            // here; the co-installer gets its second call with the result.
            ctx.postProcessing = 1;
            ctx.installResult = 0;
            rc = fn(codes[i], set, dev, &ctx);
        }
        if (rc != 0 && rc != PLAT_ERROR_DI_POSTPROCESSING_REQUIRED)
            return rc;
    }
    return 0;
}
