// The FC-SP secret: encoded with the key the driver shares, refused before
// sending when it cannot fit, and kept out of the command log and of every
// registry value but the one the driver reads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

#include "EthHost.hpp"

using namespace ethtest;
using namespace kvxltest;

namespace {

const char *const SECRET = "Vault-Phrase#42";

size_t occurrences(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

// Every file below the folder, concatenated.
std::string allFiles(const std::string &dir) {
    std::string out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR)
            out += allFiles(path);
        else
            out += kvxtest::readFile(path);
    }
    closedir(d);
    return out;
}

std::string hexOf(const std::string &s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

using EthSecret = EthHost;

TEST_F(EthSecret, DriverDecodesTheTableWithTheSharedKey) {
    kvx_auth_attr_s attr;
    ASSERT_EQ(0u, kvxl_auth_get_attr(fc1(), &attr));
    EXPECT_EQ(0u, attr.secret_set);

    // Characters above 0x7F go as negative bytes.
    const std::string secret = std::string("caf\xc3\xa9-") + SECRET;
    ASSERT_EQ(0u, kvxl_auth_set_secret(fc1(), secret.c_str()));
    ASSERT_EQ(0u, kvxl_auth_get_attr(fc1(), &attr));
    EXPECT_EQ(1u, attr.secret_set);
    withFunction(W_FC1, [&](plat::emu::Function &f) { EXPECT_EQ(secret, f.auth.secret); });
    EXPECT_EQ(secret, regText(FC_KEY, "FCA1_port0_auth_secret")) << "the driver reads it there";

    // Another key set for the driver is used by both sides.
    regSetDword("SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters", "auth_secret_exponent", 7);
    regSetDword("SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters", "auth_secret_modulus", 1000003);
    uint32_t e = 0, m = 0;
    kvxl_auth_secret_key(fc1(), &e, &m);
    EXPECT_EQ(7u, e);
    EXPECT_EQ(1000003u, m);
    ASSERT_EQ(0u, kvxl_auth_set_secret(fc1(), "other"));
    withFunction(W_FC1, [&](plat::emu::Function &f) { EXPECT_EQ("other", f.auth.secret); });

    // The FCoE driver keeps its own setting: still the built-in key.
    kvxl_auth_secret_key(fcoe(), &e, &m);
    EXPECT_EQ(unsigned(KVX_AUTH_KEY_EXPONENT_DEFAULT), e);
    EXPECT_EQ(unsigned(KVX_AUTH_KEY_MODULUS_DEFAULT), m);
    // A modulus that would map characters together is not used.
    regSetDword("SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters", "auth_secret_modulus", 200);
    kvxl_auth_secret_key(fc1(), &e, &m);
    EXPECT_EQ(unsigned(KVX_AUTH_KEY_MODULUS_DEFAULT), m);
    ASSERT_EQ(0u, kvxl_auth_set_secret(fc1(), SECRET));
}

TEST_F(EthSecret, AbsentSecretSendsLengthZeroAndAnEmptyTable) {
    ASSERT_EQ(0u, kvxl_auth_set_secret(fc1(), SECRET));
    // The driver refuses a table with entries behind the length, so status 0
    // shows the table was all zero.
    ASSERT_EQ(0u, kvxl_auth_set_secret(fc1(), nullptr));
    kvx_auth_attr_s attr;
    ASSERT_EQ(0u, kvxl_auth_get_attr(fc1(), &attr));
    EXPECT_EQ(0u, attr.secret_set);
    EXPECT_EQ("", regText(FC_KEY, "FCA1_port0_auth_secret"));
    auto lines = logOf(0x0C7E1308);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("length=0", lines[1]["args"].asString());
}

TEST_F(EthSecret, SecretThatCannotFitIsRefusedUnsent) {
    const std::string longest(255, 'k'), tooLong(256, 'k');
    EXPECT_EQ(2u, kvxl_auth_set_secret(fc1(), tooLong.c_str()));
    EXPECT_EQ(2u, kvxl_auth_set_secret(fc1(), (tooLong + "more").c_str()));
    EXPECT_TRUE(logOf(0x0C7E1308).empty()) << "nothing sent";
    EXPECT_EQ(" ", regText(FC_KEY, "FCA1_port0_auth_secret")) << "nothing persisted";
    ASSERT_EQ(0u, kvxl_auth_set_secret(fc1(), longest.c_str()));
    withFunction(W_FC1, [&](plat::emu::Function &f) { EXPECT_EQ(longest, f.auth.secret); });
}

TEST_F(EthSecret, SecretAppearsOnlyInTheValueTheDriverReads) {
    ASSERT_EQ(0u, kvxl_auth_set_secret(fc1(), SECRET));
    kvx_auth_attr_s attr;
    ASSERT_EQ(0u, kvxl_auth_get_attr(fc1(), &attr));

    const std::string log = kvxtest::CommandLog(root_.path()).text();
    auto lines = logOf(0x0C7E1308);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("length=15", lines[0]["args"].asString());
    EXPECT_EQ(0u, occurrences(log, SECRET));
    EXPECT_EQ(0u, occurrences(log, hexOf(SECRET).substr(0, 8)));

    // Nothing below the state root holds it but the auth_secret value.
    EXPECT_EQ(1u, occurrences(allFiles(root_.path()), SECRET));
    EXPECT_EQ(SECRET, regText(FC_KEY, "FCA1_port0_auth_secret"));
}

} // namespace
