// Holds the network configuration write lock from a process of its own, as
// another configuring program would: kvx_netcfg_lock_holder <client>
// <ready file> <release file>. Writes the ready file once it holds the lock
// and lets go when the release file appears (or after 60 s).
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "platform/netcfg.h"

int main(int argc, char **argv) {
    if (argc != 4)
        return 2;
    plat_com_initialize();
    plat_netcfg cfg = nullptr;
    if (plat_netcfg_create(&cfg) != 0 || plat_netcfg_acquire_write_lock(cfg, 5000, argv[1], nullptr) != 0)
        return 3;
    if (FILE *f = std::fopen(argv[2], "w"))
        std::fclose(f);
    for (int i = 0; i < 6000 && access(argv[3], F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    plat_netcfg_release_write_lock(cfg);
    plat_netcfg_release(cfg);
    plat_com_uninitialize();
    return 0;
}
