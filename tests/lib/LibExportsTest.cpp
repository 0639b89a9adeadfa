// The agent binds the library by name: the exports must be there, and the
// library's internals (its own layers and the adapter access library) not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "HbaExportList.h"
#include "TempRoot.hpp"

namespace {

TEST(LibExports, AgentFacingFunctionsAreBoundByNameAndNothingElse) {
    kvxtest::TempRoot root;
    void *lib = dlopen(kvxtest::binPath("libdkvxl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    for (const char *name : {"hba_getGlobalInfo", "hba_flashUpgrade", "init_hba_lib", "free_hba_lib", "getEvents",
                             "getEventsByTimestamp", "create_support_save_file", "get_agt_version", "getServerTime",
                             "getDriverUpdateStatus"})
        EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    // The JSON exports, under their plain (C linkage) names.
#define EXPECT_BOUND(name) EXPECT_NE(nullptr, dlsym(lib, #name)) << #name;
    HBA_JSON_EXPORTS(EXPECT_BOUND)
#undef EXPECT_BOUND
    for (const char *name : {"kvxl_libinit", "kvxl_adapter_scan", "_Z15agent_kvxl_initv",
                             "_Z24get_kvxl_handler_by_pwwnPKc", "adapterList",
                             "_Z21hba_registerForEventsv", "_Z8zipFilesSt6vectorINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS5_EE"})
        EXPECT_EQ(nullptr, dlsym(lib, name)) << name;
    dlclose(lib);
}

} // namespace
