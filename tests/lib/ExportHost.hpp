// An emulated host for the export tests: one 2-port FC HBA and one 2-port
// mezzanine CNA (FCoE and Ethernet on each port), the adapter cache built on
// it, and rows of requests with their expected answers.
#pragma once

#include <json/value.h>

#include <string>

#include "LibHost.hpp"

namespace libtest {

namespace hostids {
extern const std::string FC1, FC2;             // FC port WWNs of the HBA
extern const std::string FCOE1, FCOE2;         // FCoE port WWNs of the CNA
extern const std::string FMAC1, FMAC2;         // FCoE MACs
extern const std::string EMAC1, EMAC2;         // Ethernet MACs
std::string nodeOf(const std::string &pwwn);   // the node WWN the host gives a port
std::string lower(std::string text);
} // namespace hostids

// One request to one export and what it must answer.
struct ExportRow {
    const char *what;
    Json::Value (*fn)(const Json::Value &);
    std::string request; // JSON text
    // 0: a reply whose shape `expect` gives (see matchesShape; "null" for
    // null); a family code: that error, with `expect` its exact message, ""
    // for the class's fixed text, "<empty>" for an empty message; -1: the
    // JSON library's conversion error, with `expect` its text ("" for any).
    int code;
    std::string expect;
};

// Calls the row's export and checks the answer; runRows does so for each
// row of a table.
void runExportRow(const ExportRow &row);
template <size_t N> void runRows(const ExportRow (&rows)[N]) {
    for (const ExportRow &row : rows)
        runExportRow(row);
}

class ExportHost : public LibHost {
protected:
    void SetUp() override;
};

// The emulator's default host: a 2-port FC HBA whose ports see disk arrays,
// a tape and an initiator, and a 2-port CNA (FCoE with one remote array on
// port 0, none on port 1; Ethernet on both). Its WWNs and MACs, as the
// library writes them (upper case):
namespace defaulthost {
extern const std::string P0, P1;           // FC port WWNs
extern const std::string ARRAY0, TAPE0;    // targets seen by P0
extern const std::string INITIATOR0;       // a remote initiator seen by P0 (not a target)
extern const std::string FCOE0, FCOE1;     // FCoE port WWNs
extern const std::string FMAC0, EMAC0;     // port 0's FCoE and Ethernet MACs
extern const std::string FCOE_ARRAY;       // the target seen by FCOE0
} // namespace defaulthost

class DefaultHostExports : public LibHost {
protected:
    void SetUp() override;
};

} // namespace libtest
