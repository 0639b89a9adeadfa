// Model helpers: WWN and MAC texts, port look-ups, driver rows.
#include <cctype>
#include <cstdio>

#include "emu_internal.hpp"
#include "platform/text.hpp"

namespace plat::emu {

namespace {

// The buffer fits the longest piece, a colon, two digits and the terminator.
template <size_t N> std::string colonHex(const std::array<uint8_t, N> &b) {
    std::string s;
    char part[4];
    for (size_t i = 0; i < N; ++i) {
        std::snprintf(part, sizeof part, i ? ":%02X" : "%02X", b[i]);
        s += part;
    }
    return s;
}

// The length must match exactly: 23 characters for 8 bytes, 17 for 6. That keeps the indexing in
// range and skips the separator test after the last byte. On failure out may already hold some of
// the bytes.
template <size_t N> bool parseColonHex(const std::string &t, std::array<uint8_t, N> &out) {
    if (t.size() != N * 3 - 1)
        return false;
    for (size_t i = 0; i < N; ++i) {
        int hi = hexValue(t[i * 3]), lo = hexValue(t[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i + 1 < N && t[i * 3 + 2] != ':'))
            return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

template <size_t N> bool allZero(const std::array<uint8_t, N> &b) {
    for (uint8_t x : b)
        if (x)
            return false;
    return true;
}

} // namespace

bool Wwn::isZero() const { return allZero(bytes); }
std::string Wwn::text() const { return colonHex(bytes); }
bool Mac::isZero() const { return allZero(bytes); }
std::string Mac::text() const { return colonHex(bytes); }

bool parseWwn(const std::string &text, Wwn &out) { return parseColonHex(text, out.bytes); }
bool parseMac(const std::string &text, Mac &out) { return parseColonHex(text, out.bytes); }

// Compares whole names without regard to case; nothing is trimmed.
bool sameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Fault rows find their driver by these names through sameName, so changing one changes what a
// fault description must say.
const char *driverName(DriverKind kind) {
    switch (kind) {
    case DriverKind::Fc:
        return "kvxd";
    case DriverKind::Fcoe:
        return "kvxdfcoe";
    case DriverKind::Net:
        return "KVND";
    case DriverKind::Im:
        return "kvid";
    }
    return "";
}

// Im shares the final return, so there is a reference to give back for any value of kind.
Driver &driverOf(Host &host, DriverKind kind) {
    switch (kind) {
    case DriverKind::Fc:
        return host.drivers.kvxd;
    case DriverKind::Fcoe:
        return host.drivers.kvxdfcoe;
    case DriverKind::Net:
        return host.drivers.knvd;
    case DriverKind::Im:
        break;
    }
    return host.drivers.kvid;
}

namespace {
// The first match in adapter, ioc, function order wins. The pointers lead into the host passed in,
// so use them only while its lists stay unchanged, and look up again in a copy. No match gives an
// empty PortRef.
template <class Pred> PortRef findFirst(Host &host, Pred pred) {
    for (auto &a : host.adapters)
        for (auto &i : a.iocs)
            for (auto &f : i.functions)
                if (pred(f))
                    return PortRef{&a, &i, &f};
    return PortRef{};
}
} // namespace

// Ethernet functions are passed over even if their scsiPort happens to be equal.
PortRef findScsiPort(Host &host, uint32_t scsiPort) {
    return findFirst(host, [&](const Function &f) { return f.type != FunctionType::Ethernet && f.scsiPort == scsiPort; });
}

PortRef findEthFunction(Host &host, uint16_t instance) {
    return findFirst(host, [&](const Function &f) { return f.type == FunctionType::Ethernet && f.ethFunction == instance; });
}

// The text's length settles which kind it can be, so a WWN finds only non-Ethernet functions and a
// MAC only Ethernet ones. Text that is neither, including "", gives an empty PortRef.
PortRef findPort(Host &host, const std::string &wwnOrMac) {
    Wwn w;
    Mac m;
    if (parseWwn(wwnOrMac, w))
        return findFirst(host, [&](const Function &f) { return f.type != FunctionType::Ethernet && f.pwwn == w; });
    if (parseMac(wwnOrMac, m))
        return findFirst(host, [&](const Function &f) { return f.type == FunctionType::Ethernet && f.mac == m; });
    return PortRef{};
}

} // namespace plat::emu
