// The adapter cache built on emulated hosts, and its lookups.
#include <cctype>
#include <cstring>

#include "AgtLibCommon.h"
#include "AgtLibInit.h"
#include "LibHost.hpp"

namespace {

using kvxltest::adapter;
using kvxltest::eth;
using kvxltest::fc;
using kvxltest::fcoe;
using kvxltest::host;
using libtest::iocInMode;

// cnaAdapter and mixAdapter share several of these addresses, so they must not be put on the same
// host: the lookups are keyed by WWN and MAC and need them to be unique.
const std::string FC1 = "20:00:00:00:C9:00:00:01", FC2 = "20:00:00:00:C9:00:00:02";
const std::string FCOE1 = "20:00:00:05:1E:00:01:01", FCOE2 = "20:00:00:05:1E:00:02:01";
const std::string FMAC1 = "00:05:1E:00:01:01", EMAC1 = "00:05:1E:00:01:02";
const std::string FMAC2 = "00:05:1E:00:02:01", EMAC2 = "00:05:1E:00:02:02";

// Swaps the first two characters, so 20:00:00:00:C9:00:00:01 becomes 10:00:00:00:C9:00:00:01. The
// tests expect this node WWN as the adapter's WWN. The text must have at least two characters, or
// substr throws.
std::string nodeOf(const std::string &pwwn) { return "10" + pwwn.substr(2); }

// Two ports in mode 1 with a single FC function each, so a port's position and its IOC's position
// differ on the second port: 1 and 0.
std::string fcAdapter() {
    return adapter("FC1", "0000:0a:00", {iocInMode(0, 1, {fc(2, FC1)}), iocInMode(1, 1, {fc(3, FC2)})},
                   R"("kind": 1)");
}
// Two ports in mode 2, each listing FCoE before Ethernet. The order matters: the tests expect the
// FCoE function at position 0, the Ethernet one at 1, and fcoeBeforeEth set.
std::string cnaAdapter() {
    return adapter("CNA1", "0000:0b:00",
                   {iocInMode(0, 2, {fcoe(4, FCOE1, FMAC1), eth(0, EMAC1)}),
                    iocInMode(1, 2, {fcoe(5, FCOE2, FMAC2), eth(1, EMAC2)})},
                   R"("cna": true, "kind": 2, "mezzanine": true)");
}
// Port 0 in NIC mode (Ethernet only), port 1 in CNA mode.
std::string mixAdapter() {
    return adapter("MIX1", "0000:0c:00",
                   {iocInMode(0, 3, {eth(0, EMAC1)}), iocInMode(1, 2, {fcoe(5, FCOE2, FMAC2), eth(1, EMAC2)})},
                   R"("cna": true, "kind": 2)");
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

using Cache = libtest::LibHost;

TEST_F(Cache, FcOnlyAdapterIsFoundByPortAndAdapterWwn) {
    ASSERT_EQ(0, build(host({fcAdapter()})));
    ASSERT_EQ(1u, adapterList.size());
    const _pvtAdapterInfo_s &a = cached(0);
    EXPECT_EQ(1u, a.adapterId);
    EXPECT_EQ(nodeOf(FC1), a.adapterWwn);
    EXPECT_STREQ("", a.adapterMac);
    EXPECT_EQ(1, a.hasFc);
    // One sum checks that the five flags are all 0.
    EXPECT_EQ(0, a.hasEth + a.hasFcoe + a.fcoeBeforeEth + a.isMezzanine);
    EXPECT_EQ(2u, a.portCount);
    ASSERT_EQ(2u, a.portList.size());
    for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(p, a.portList[p].portIndex);
        EXPECT_EQ(1u, a.portList[p].portMode);
        ASSERT_EQ(1u, a.portList[p].iocList.size());
        EXPECT_EQ(1u, a.portList[p].iocList[0].iocType);
    }
    EXPECT_EQ(FC2, a.portList[1].iocList[0].portWwn);
    EXPECT_EQ("HBA", std::string(a.adapterKind));

    kvxl_s *h2 = get_kvxl_handler_by_pwwn(FC2.c_str());
    ASSERT_NE(nullptr, h2);
    EXPECT_EQ(a.portList[1].iocList[0].handle, h2);
    EXPECT_EQ(1, get_port_index_by_pwwn(FC2.c_str()));
    // The adapter WWN map holds the port WWNs too.
    EXPECT_EQ(1u, get_adapter_id(a.adapterWwn));
    EXPECT_EQ(1u, get_adapter_id(FC2.c_str()));
    // FC2 belongs to the second port, yet the adapter lookup returns the first port's handle. Use
    // the port lookup above when the function itself matters.
    EXPECT_EQ(a.portList[0].iocList[0].handle, get_kvxl_handler_by_awwn(FC2.c_str()));
    EXPECT_EQ(a.portList[0].iocList[0].handle, get_kvxl_handler_by_awwn(a.adapterWwn));
    // ...while the port maps do not hold the adapter WWN.
    EXPECT_EQ(1u, get_adapter_id_by_pwwn(FC1.c_str()));
    EXPECT_EQ(0u, get_adapter_id_by_pwwn(a.adapterWwn));
    EXPECT_FALSE(is_it_mezz(a.adapterWwn));
    EXPECT_FALSE(is_it_cna_port(FC1.c_str()));

    char mac[18];
    // Filled so that the empty string below must have been written: for an FC port the call clears
    // the buffer instead of leaving it alone.
    memset(mac, 'X', sizeof mac);
    get_fcoe_mac_by_pwwn(FC1.c_str(), mac);
    EXPECT_STREQ("", mac);
}

TEST_F(Cache, LowerCaseWwnValidatesButIsNotFound) {
    ASSERT_EQ(0, build(host({fcAdapter()})));
    const std::string lc = lower(FC1);
    EXPECT_EQ(0, validateWWN(lc));
    // The maps hold upper-case texts and compare them exactly. Validation ignores case, so a WWN
    // that passes it can still miss here.
    EXPECT_EQ(nullptr, get_kvxl_handler_by_pwwn(lc.c_str()));
    EXPECT_EQ(0u, get_adapter_id(lc.c_str()));
    EXPECT_NE(std::string::npos, log().find("DEBUG AgtLibInit portPosInAdapterListWwnMap has no entry for " + lc));
}

TEST_F(Cache, ConvergedAdapterResolvesEveryMacToItsFunction) {
    ASSERT_EQ(0, build(host({cnaAdapter()})));
    ASSERT_EQ(1u, adapterList.size());
    const _pvtAdapterInfo_s &a = cached(0);
    EXPECT_EQ(1, a.hasFcoe);
    // FCoE functions count as FC as well, so hasFc is set although no port has a native FC
    // function.
    EXPECT_EQ(1, a.hasFc);
    EXPECT_EQ(1, a.fcoeBeforeEth);
    EXPECT_EQ(1, a.hasEth);
    EXPECT_EQ(1, a.isMezzanine);
    EXPECT_EQ(nodeOf(FCOE1), a.adapterWwn);
    // The first CEE answer names the adapter by its first function's MAC, so
    // the adapter is found by the MAC it is listed with.
    EXPECT_EQ(FMAC1, a.adapterMac);
    EXPECT_EQ(1u, get_adapter_id_by_mac(a.adapterMac));
    ASSERT_EQ(2u, a.portList.size());
    const _pvtPortInfo_s &p0 = a.portList[0];
    EXPECT_EQ(2u, p0.portMode);
    ASSERT_EQ(2u, p0.iocList.size());
    EXPECT_EQ(2u, p0.iocList[0].iocType);
    EXPECT_EQ(FMAC1, p0.iocList[0].fcoeMac);
    EXPECT_STREQ("", p0.iocList[0].ethMac);
    EXPECT_EQ(3u, p0.iocList[1].iocType);
    EXPECT_EQ(EMAC1, p0.iocList[1].ethMac);
    EXPECT_STREQ("", p0.iocList[1].portWwn);
    // An Ethernet function has an empty port WWN, but its node WWN is the all-zero text and not an
    // empty one, so a check for "no WWN" must treat the two fields differently.
    EXPECT_STREQ("00:00:00:00:00:00:00:00", p0.iocList[1].nodeWwn);

    // Either MAC of a port leads to its FCoE function here. The Ethernet lookup goes by the exact
    // MAC: given the FCoE MAC it returns the FCoE function's handle, not the Ethernet one's.
    EXPECT_EQ(p0.iocList[0].handle, get_fc_kvxl_handler_by_mac(EMAC1.c_str()));
    EXPECT_EQ(p0.iocList[0].handle, get_eth_kvxl_handler_by_mac(FMAC1.c_str()));
    EXPECT_EQ(p0.iocList[1].handle, get_eth_kvxl_handler_by_mac(EMAC1.c_str()));
    EXPECT_EQ(a.portList[1].iocList[1].handle, get_eth_kvxl_handler_by_mac(EMAC2.c_str()));
    // EMAC2 sits on the second port, but the lookup by adapter MAC answers with the adapter's
    // first function.
    EXPECT_EQ(p0.iocList[0].handle, get_kvxl_handler_by_amac(EMAC2.c_str()));
    EXPECT_EQ(1u, get_adapter_id_by_mac(EMAC2.c_str()));
    EXPECT_TRUE(is_it_cna_port(FCOE2.c_str()));
    EXPECT_TRUE(is_it_mezz(FCOE1.c_str()));
    EXPECT_TRUE(is_it_mezz_by_mac(EMAC2.c_str()));

    char mac[18] = {};
    get_fcoe_mac_by_pwwn(FCOE2.c_str(), mac);
    EXPECT_EQ(FMAC2, mac);
    char adapterMac[18] = {};
    EXPECT_EQ(0, get_adapter_mac_by_eth_mac(EMAC2.c_str(), adapterMac));
    EXPECT_STREQ(a.adapterMac, adapterMac);

    std::vector<_pvtIocInfo_s> iocs;
    EXPECT_EQ(0, get_pvt_iocList_by_mac(EMAC2.c_str(), iocs));
    // The call appends to the vector and doesn't clear it: two functions from each call make four,
    // and positions 2 and 3 come from this second one.
    EXPECT_EQ(0, get_pvt_iocList_by_mac(FMAC2.c_str(), iocs));
    ASSERT_EQ(4u, iocs.size());
    EXPECT_EQ(FMAC2, iocs[2].fcoeMac);
    EXPECT_EQ(EMAC2, iocs[3].ethMac);
}

TEST_F(Cache, NicPortBeforeCnaPortTakesTheWwnFromTheCnaPort) {
    ASSERT_EQ(0, build(host({mixAdapter()})));
    const _pvtAdapterInfo_s &a = cached(0);
    // The first port has no WWN to offer, so the adapter takes its name from the second port's
    // FCoE function.
    EXPECT_EQ(nodeOf(FCOE2), a.adapterWwn);
    EXPECT_EQ(0, a.fcoeBeforeEth);
    EXPECT_EQ(1, a.hasFcoe);
    EXPECT_EQ(1, a.hasEth);
    EXPECT_EQ(3u, a.portList[0].portMode);
    // Null even though the adapter has an FCoE function: the search stays within the port that
    // owns the MAC.
    EXPECT_EQ(nullptr, get_fc_kvxl_handler_by_mac(EMAC1.c_str()));
    EXPECT_EQ(a.portList[1].iocList[0].handle, get_fc_kvxl_handler_by_mac(EMAC2.c_str()));
    EXPECT_TRUE(is_it_cna_port(FCOE2.c_str()));
}

TEST_F(Cache, EveryLookupMissesOnAnEmptyHostAndUnknownTexts) {
    for (const std::string &json : {host({}), host({fcAdapter()})}) {
        // Drops the cache of the pass before, since the loop builds a second host in the same
        // test.
        stop();
        ASSERT_EQ(0, build(json));
        // The cast gives the list a single element type; a bare nullptr among string literals
        // would not compile.
        for (const char *text : {"21:00:00:00:C9:00:00:09", "00:05:1E:99:99:99", "", (const char *)nullptr}) {
            SCOPED_TRACE(text ? text : "(null)");
            EXPECT_EQ(-1, get_port_index_by_pwwn(text));
            EXPECT_EQ(nullptr, get_kvxl_handler_by_pwwn(text));
            EXPECT_EQ(nullptr, get_kvxl_handler_by_awwn(text));
            EXPECT_EQ(nullptr, get_kvxl_handler_by_amac(text));
            EXPECT_EQ(nullptr, get_eth_kvxl_handler_by_mac(text));
            EXPECT_EQ(nullptr, get_fc_kvxl_handler_by_mac(text));
            EXPECT_FALSE(is_it_cna_port(text));
            EXPECT_FALSE(is_it_mezz(text));
            EXPECT_FALSE(is_it_mezz_by_mac(text));
            EXPECT_EQ(0u, get_adapter_id(text));
            EXPECT_EQ(0u, get_adapter_id_by_mac(text));
            EXPECT_EQ(0u, get_adapter_id_by_pwwn(text));
            char out[18];
            memset(out, 'X', sizeof out);
            EXPECT_EQ(ADAPTER_NOT_FOUND, get_adapter_mac_by_eth_mac(text, out));
            // Has to be checked before the next call. A failed adapter MAC lookup leaves the
            // caller's buffer as it was, while the FCoE MAC lookup zeroes it on a miss.
            EXPECT_EQ('X', out[0]);
            get_fcoe_mac_by_pwwn(text, out);
            EXPECT_EQ(std::string(8, '\0'), std::string(out, 8));
            // Starts with one element so that the size check shows a miss neither clears the
            // vector nor adds to it.
            std::vector<_pvtIocInfo_s> iocs(1);
            EXPECT_EQ(PORT_NOT_FOUND, get_pvt_iocList_by_mac(text, iocs));
            EXPECT_EQ(1u, iocs.size());
        }
    }
}

TEST_F(Cache, RebuildKeepsNoPositionOfTheEarlierCache) {
    ASSERT_EQ(0, build(host({cnaAdapter(), fcAdapter()})));
    ASSERT_EQ(2u, adapterList.size());
    // The two adapters have ids 1 and 2, and the sum accepts either order.
    EXPECT_EQ(3u, get_adapter_id(FC1.c_str()) + get_adapter_id(FCOE1.c_str()));
    stop();
    ASSERT_EQ(0, build(host({fcAdapter()})));
    ASSERT_EQ(1u, adapterList.size());
    EXPECT_EQ(1u, get_adapter_id(FC1.c_str()));
    EXPECT_EQ(nullptr, get_eth_kvxl_handler_by_mac(EMAC1.c_str()));
    EXPECT_EQ(0u, get_adapter_id(FCOE1.c_str()));
    // The rebuilt host has one adapter with two ports of one function each, so no position can
    // exceed 1. A larger one would be left over from the two-adapter host.
    for (const posMap_t *m : {&iocPosInIocListWwnMap, &portPosInAdapterListWwnMap, &adapterPosInAdapterListWwnMap})
        for (const auto &e : *m)
            EXPECT_LT(e.second, 2) << e.first;
    // An FC adapter has no MACs, so entries here could only come from the earlier converged
    // adapter.
    EXPECT_TRUE(portPosInAdapterListMacMap.empty());
}

TEST_F(Cache, StartUpTraceShowsAdaptersFunctionsAndMaps) {
    ASSERT_EQ(0, build(host({cnaAdapter()})));
    print_cache();
    print_maplist();
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("TRACE AgtLibInit Number Of Adapters = 1\n"));
    EXPECT_NE(std::string::npos, text.find("Adapter Type = Mezzanine CNA\n"));
    EXPECT_NE(std::string::npos, text.find("Port# = 1 IOCCount on port[1] = 2"));
    EXPECT_NE(std::string::npos, text.find("IOC Type = Ethernet  Port WWN =  FCoE MAC= Ethernet MAC = " + EMAC1));
    EXPECT_NE(std::string::npos, text.find("IOC Type = FCoE  Port WWN = " + FCOE1 + " FCoE MAC=" + FMAC1 +
                                           " Ethernet MAC =  \n"));
    EXPECT_NE(std::string::npos, text.find("pKvxl pointer at ioc[1] is valid "));
    EXPECT_NE(std::string::npos, text.find("\nEnd Of Cache Info\n"));
    EXPECT_NE(std::string::npos, text.find("TRACE AgtLibInit iocPosInIocListWwnMap Details\n"));
    // The adapter's own WWN plus the WWNs of its two FCoE ports.
    EXPECT_NE(std::string::npos, text.find("\tadapterPosInAdapterListWwnMap size = 3\n"));
    // EMAC2 is the second function of its port, after the FCoE one, hence position 1.
    EXPECT_NE(std::string::npos, text.find("\t\tiocPosInIocListMacMap[" + EMAC2 + "] = 1\n"));
}

TEST_F(Cache, StartUpTraceOfAnEmptyCache) {
    ASSERT_EQ(0, build(host({})));
    print_cache();
    print_maplist();
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Number Of Adapters = 0\n"));
    EXPECT_NE(std::string::npos, text.find("No Adapters.\n"));
    EXPECT_EQ(std::string::npos, text.find("End Of Cache Info"));
    size_t sizes = 0;
    // Restarting one character past a hit finds the next one, so `sizes` ends up as the number of
    // maps printed as empty.
    for (size_t pos = text.find("size = 0\n"); pos != std::string::npos; pos = text.find("size = 0\n", pos + 1))
        ++sizes;
    EXPECT_EQ(12u, sizes);
}

} // namespace
