// kvx_installer: installs, pre-installs, uninstalls, reports and checks the
// prerequisites of the driver packages and the network intermediate
// component.
#include <string>
#include <vector>

#include "InstallerRun.h"
#include "platform/process.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine += (i ? " " : "") + std::string(argv[i]);
    uint32_t code = kvxinst::installerMain(args, commandLine);
    // The exit status keeps only 8 bits; the whole status goes to the
    // exit-code file. A failure whose low byte is zero must not read as
    // success to a script that sees only the 8 bits.
    plat_record_exit_code(code);
    if (code != 0 && (code & 0xFF) == 0)
        return 1;
    return static_cast<int>(code & 0xFF);
}
