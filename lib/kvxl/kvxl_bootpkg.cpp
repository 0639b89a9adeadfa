// Boot image package: the outer archive with its MD5 member, the inner
// archive's members and the records of boot.txt.
#include "kvxl_bootpkg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/root.h"
#include "platform/text.hpp"

// The two tables hold the package loaded last and are shared by the load, parse and free
// functions, with no lock of their own. Each goes together with its allocation count below:
// whoever replaces or frees a table must update that count in the same step, as the free functions
// trust it as their upper limit.
kvxl_fw_member_s *kvxl_fw_member_tbl = nullptr;
kvxl_fw_boot_rec_s *kvxl_fw_boot_rec_tbl = nullptr;

namespace {

constexpr uint32_t kBlock = 512;
// Offsets inside a ustar header block: the name at its start, 12 bytes of size field at 124, the
// magic at 257.
constexpr size_t kNameOff = 0, kSizeOff = 124, kSizeLen = 12, kMagicOff = 257;

// Entries actually allocated, so a free with a wrong count stays inside.
int memberAlloc = 0;
int recordAlloc = 0;

// Result of readHeader. With end set, name and size carry nothing; otherwise name is
// zero-terminated inside its array and size has been checked against the file's length.
struct TarHeader {
    bool end = false; // the end-of-archive block
    char name[KVXL_FW_NAME_LEN] = {};
    uint32_t size = 0;
};

// Member data fills whole blocks in the archive: 1000 bytes take (1000 + 511) / 512 = 2 blocks, so
// 1024; 512 stays 512 and 0 stays 0.
uint64_t roundUp(uint64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// Gives -1 on failure. Callers must test for that before they convert the result to an unsigned
// type.
int64_t fileSize(FILE *f) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0)
        return -1;
    return st.st_size;
}

// The size field: octal digits after optional blanks, ended by a NUL or a
// blank inside the field. Anything else is not a size we trust.
bool parseSize(const uint8_t *field, uint64_t &out) {
    // For "00000001750" and a NUL the loop yields 512 + 448 + 40 = 1000. Blanks alone give no
    // digit and are refused.
    size_t i = 0;
    while (i < kSizeLen && field[i] == ' ')
        ++i;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < kSizeLen && field[i] >= '0' && field[i] <= '7'; ++i, ++digits)
        v = v * 8 + (field[i] - '0');
    // A field with no terminator runs i up to 12, and that test has to come before field[i] is
    // read. It also limits the number to 11 digits, below 2^33, so v cannot overflow; readHeader
    // still has to refuse what exceeds 32 bits.
    if (digits == 0 || i == kSizeLen || (field[i] != 0 && field[i] != ' '))
        return false;
    out = v;
    return true;
}

// Reads the header at off and checks that its member's data lies inside the
// file. 0 or 79.
kvx_status readHeader(FILE *f, uint64_t off, TarHeader &h) {
    uint8_t block[kBlock];
    const int64_t total = fileSize(f);
    if (total < 0 || off > uint64_t(total) || fseeko(f, off_t(off), SEEK_SET) != 0 ||
        fread(block, 1, kBlock, f) != kBlock)
        return KVX_STATUS_BAD_BOOT_IMAGE;
    // One block whose name starts with a zero byte ends the walk; a second one is not asked for.
    // An archive that stops without such a block fails the read above instead.
    if (block[kNameOff] == 0) {
        h.end = true;
        return KVX_STATUS_OK;
    }
    // Five characters only, as the byte behind them differs between the POSIX and the old GNU form
    // of the header.
    if (memcmp(block + kMagicOff, "ustar", 5) != 0)
        return KVX_STATUS_BAD_BOOT_IMAGE;
    const void *nul = memchr(block + kNameOff, 0, KVXL_FW_NAME_LEN);
    uint64_t size = 0;
    // The subtraction cannot wrap, because a whole block was just read at off and total is
    // therefore at least off + 512. The name must have its zero inside the field, since it is
    // later used as a C string.
    if (!nul || !parseSize(block + kSizeOff, size) || size > uint64_t(total) - off - kBlock || size > UINT32_MAX)
        return KVX_STATUS_BAD_BOOT_IMAGE;
    memcpy(h.name, block + kNameOff, KVXL_FW_NAME_LEN);
    h.size = uint32_t(size);
    return KVX_STATUS_OK;
}

// Reads a member's data (behind the header at off) into a new buffer.
kvx_status readData(FILE *f, uint64_t off, uint32_t size, uint8_t **out) {
    // An empty member still gets one byte, so a null result means only that memory ran out. The
    // caller owns the buffer.
    uint8_t *data = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!data)
        return KVX_STATUS_ENOMEM;
    if (fseeko(f, off_t(off + kBlock), SEEK_SET) != 0 || fread(data, 1, size, f) != size) {
        free(data);
        return KVX_STATUS_BAD_BOOT_IMAGE;
    }
    *out = data;
    return KVX_STATUS_OK;
}

// Walks the inner archive; visit(header, data) takes the data or leaves it
// to be freed, and returns false to stop early.
template <typename Visit> kvx_status walkArchive(FILE *f, Visit visit) {
    // Offsets are absolute and readHeader seeks each time, so the walk starts at the first member
    // wherever earlier reads left the stream. That lets the same file be walked twice, first to
    // count and then to load.
    uint64_t off = 0;
    for (;;) {
        TarHeader h;
        if (kvx_status st = readHeader(f, off, h))
            return st;
        if (h.end)
            return KVX_STATUS_OK;
        uint8_t *data = nullptr;
        if (kvx_status st = readData(f, off, h.size, &data))
            return st;
        // From here on the buffer belongs to the visitor, also when it returns false; nothing is
        // freed in this function.
        bool more = visit(h, data);
        // Header plus padded data: a member of 1000 bytes at offset 0 puts the next header at 512
        // + 1024 = 1536.
        off += kBlock + roundUp(h.size);
        if (!more)
            return KVX_STATUS_OK;
    }
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// boot.txt lines: split at line feeds, a longer line in pieces of 511. Both
// the record count and the parse use this one splitter, so they agree.
class Lines {
public:
    Lines(const uint8_t *data, uint32_t len) : data_(reinterpret_cast<const char *>(data)), len_(data ? len : 0) {}
    // The next line (without its line feed); empty says whether it was a
    // line feed alone.
    bool next(std::string_view &line, bool &empty) {
        if (pos_ >= len_)
            return false;
        // "A\n\nB" comes out as "A", then an empty line with empty set, then "B" without a line
        // feed. A line of exactly 511 characters still takes its line feed along, so no false
        // blank line follows it, and a blank line is what ends a record.
        uint32_t start = pos_, i = pos_;
        while (i < len_ && data_[i] != '\n' && i - start < KVXL_FW_LINE_MAX)
            ++i;
        line = std::string_view(data_ + start, i - start);
        bool lf = i < len_ && data_[i] == '\n';
        pos_ = lf ? i + 1 : i;
        empty = lf && line.empty();
        return true;
    }

private:
    const char *data_;
    uint32_t len_;
    uint32_t pos_ = 0;
};

// The values also serve as indexes into the parser's seen array, which is why kKeyCount must stay
// last and kNone must be sorted out before indexing.
enum Key { kNone = -1, kCardType, kFirmware, kOptrom, kOptrom2, kBootOvl, kPxeOvl, kFwCfg, kPort, kKeyCount };

// The key of a line: the first of the list that occurs anywhere in it.
Key keyOf(std::string_view line) {
    if (contains(line, "CARDTYPE"))
        return kCardType;
    if (contains(line, "FIRMWARE"))
        return kFirmware;
    // OPTROM is part of OPTROM2, so the longer word has to be looked for before the shorter one is
    // accepted.
    if (contains(line, "OPTROM"))
        return contains(line, "OPTROM2") ? kOptrom2 : kOptrom;
    if (contains(line, "BOOTOVL"))
        return kBootOvl;
    if (contains(line, "PXEOVL"))
        return kPxeOvl;
    if (contains(line, "FWCFG"))
        return kFwCfg;
    if (contains(line, "PORT"))
        return kPort;
    return kNone;
}

// A '#' at any place drops the whole line, not just the text behind it.
bool isComment(std::string_view line) { return contains(line, "#"); }

// The value behind the first '=', without carriage returns, blanks and tabs.
// A longer value than a name field takes is refused: cut, it would name
// another member and the image would be skipped without a word.
bool valueOf(std::string_view line, char (&out)[KVXL_FW_VALUE_MAX + 1]) {
    // " OPTROM = a b" with a carriage return at its end gives "ab". A line without '=' gives an
    // empty value and still succeeds. The length limit counts only the characters that are kept.
    size_t n = 0;
    size_t eq = line.find('=');
    if (eq != std::string_view::npos)
        for (char c : line.substr(eq + 1)) {
            if (c == '\r' || c == ' ' || c == '\t')
                continue;
            if (n == KVXL_FW_VALUE_MAX)
                return false;
            out[n++] = c;
        }
    out[n] = '\0';
    return true;
}

// Sizes the record table, so it has to apply the same comment and key tests as
// kvxl_fw_parse_boot_txt; a change to one needs the same change in the other.
int countRecords(const uint8_t *data, uint32_t len) {
    Lines lines(data, len);
    std::string_view line;
    bool empty = false;
    int n = 0;
    while (lines.next(line, empty))
        if (!isComment(line) && keyOf(line) == kCardType)
            ++n;
    return n;
}

// Ports are hexadecimal and separated by commas: "0,1F" has one comma, so count is 2 and the list
// becomes {0, 31}. An empty value gives the single port 0, the same as a record without a PORT
// line.
kvx_status parsePorts(kvxl_fw_boot_rec_s *rec, const char *value) {
    uint32_t count = 1;
    for (const char *p = value; *p; ++p)
        count += *p == ',';
    uint8_t *ports = static_cast<uint8_t *>(calloc(count, 1));
    if (!ports)
        return KVX_STATUS_ENOMEM;
    const char *p = value;
    for (uint32_t i = 0; i < count; ++i) {
        char *end = nullptr;
        unsigned long v = strtoul(p, &end, 16);
        // Port numbers are bytes; anything else in a token is a typo that
        // would send the configuration to the wrong port.
        if ((*end != ',' && *end != '\0') || v > 0xFF) {
            free(ports);
            return KVX_STATUS_FAILED;
        }
        ports[i] = uint8_t(v);
        // Steps over the comma but stays on the final zero, so p never leaves the string.
        p = *end ? end + 1 : end;
    }
    // The old list is released only now, so a failed allocation or a bad token leaves the record
    // as it was.
    free(rec->ports);
    rec->ports = ports;
    rec->num_ports = count;
    return KVX_STATUS_OK;
}

// A record that ends without a PORT line applies to port 0 alone, so a closed record has at least
// one port.
kvx_status closeRecord(kvxl_fw_boot_rec_s *rec, bool hadPort) {
    if (hadPort)
        return KVX_STATUS_OK;
    free(rec->ports);
    rec->ports = static_cast<uint8_t *>(calloc(1, 1));
    if (!rec->ports)
        return KVX_STATUS_ENOMEM;
    rec->num_ports = 1;
    return KVX_STATUS_OK;
}

} // namespace

extern "C" {

// Exact up to n = 21, which is 2^63; from 22 on the product no longer fits in 64 bits and becomes
// 0.
uint64_t kvxl_fw_pow8(uint32_t n) {
    uint64_t v = 1;
    while (n--)
        v *= 8;
    return v;
}

// The context owns an OpenSSL object from here until kvxl_md5_final, so each init needs its final,
// and a second init in between would lose the object. A null impl means that the digest could not
// be started, and update and final then leave OpenSSL alone.
void kvxl_md5_init(kvxl_md5_ctx_s *ctx) {
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    if (c && EVP_DigestInit_ex(c, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(c);
        c = nullptr;
    }
    ctx->impl = c;
}

void kvxl_md5_update(kvxl_md5_ctx_s *ctx, const void *data, size_t len) {
    if (ctx->impl)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx->impl), data, len);
}

void kvxl_md5_final(uint8_t digest[16], kvxl_md5_ctx_s *ctx) {
    memset(digest, 0, 16);
    if (ctx->impl) {
        unsigned int n = 0;
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx->impl), digest, &n);
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx->impl));
    }
    ctx->impl = nullptr;
}

// Writes exactly 32 characters and no terminator; out needs room for 32, and readers have to pass
// the length themselves.
kvx_status kvxl_fw_md5_hex(uint32_t len, const uint8_t *data, char *out) {
    kvxl_md5_ctx_s ctx;
    uint8_t digest[16];
    kvxl_md5_init(&ctx);
    kvxl_md5_update(&ctx, data, len);
    kvxl_md5_final(digest, &ctx);
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = plat::hexDigit(digest[i] >> 4);
        out[2 * i + 1] = plat::hexDigit(digest[i]);
    }
    return KVX_STATUS_OK;
}

namespace {

// The inner archive's copy: a file of a unique name below the platform's
// state root (created exclusively, mode 0600), written, and removed from its
// folder at once, so that nothing stays behind whichever way the check ends,
// a killed process included. Its name goes to `name`; null on failure.
FILE *privateCopy(const uint8_t *data, size_t size, char *name, size_t nameSize) {
    char path[1024];
    if (plat_root_path("tmp/package-XXXXXX", path, sizeof path) != 0)
        return nullptr;
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    snprintf(name, nameSize, "%s", path);
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        // write may take fewer bytes than offered, so the loop goes on from done; a result of 0 or
        // below ends it as a failure.
        ssize_t w = write(fd, data + done, size - done);
        ok = w > 0;
        done += ok ? size_t(w) : 0;
    }
    // On Linux the data lives on as long as the descriptor is open, so the copy stays readable
    // after its name is gone. The name handed back is therefore information only and cannot be
    // opened again.
    unlink(path);
    // Once fdopen succeeds the stream owns fd and fclose will close it; the close below is for the
    // cases where no stream came about.
    FILE *copy = ok && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!copy)
        close(fd);
    return copy;
}

} // namespace

// The first member is either boot.txt, and then the package itself is the archive to walk, or an
// inner archive that is copied to a file of its own. The second member must hold the MD5 of the
// first one's data. On success the caller must close *inner; *copied tells whether it is the copy.
kvx_status kvxl_fw_open_image(const char *path, FILE **inner, int *copied, char *tmpname, size_t tmpname_size) {
    *inner = nullptr;
    *copied = 0;
    if (tmpname && tmpname_size)
        memset(tmpname, 0, tmpname_size);
    FILE *pkg = fopen(path, "rb");
    if (!pkg)
        return KVX_STATUS_FAILED;

    FILE *archive = nullptr;
    uint8_t *data1 = nullptr, *data2 = nullptr;
    TarHeader h1, h2;
    kvx_status st = readHeader(pkg, 0, h1);
    if (st == KVX_STATUS_OK && h1.end)
        st = KVX_STATUS_BAD_BOOT_IMAGE;
    if (st == KVX_STATUS_OK)
        st = readData(pkg, 0, h1.size, &data1);
    if (st == KVX_STATUS_OK) {
        if (contains(h1.name, "boot.txt")) {
            archive = pkg;
        } else if (!tmpname || !tmpname_size) {
            st = KVX_STATUS_TEMP_FILE;
        } else {
            archive = privateCopy(data1, h1.size, tmpname, tmpname_size);
            if (archive)
                *copied = 1;
            else
                st = KVX_STATUS_TEMP_FILE;
        }
    }
    char digest[32];
    if (st == KVX_STATUS_OK) {
        // The digest covers the member's data without header or padding. With a first member of
        // 10240 bytes the second header is read at 512 + 10240 = 10752.
        kvxl_fw_md5_hex(h1.size, data1, digest);
        uint64_t off2 = kBlock + roundUp(h1.size);
        st = readHeader(pkg, off2, h2);
        if (st == KVX_STATUS_OK && h2.end)
            st = KVX_STATUS_BAD_BOOT_IMAGE;
        if (st == KVX_STATUS_OK)
            st = readData(pkg, off2, h2.size, &data2);
    }
    if (st == KVX_STATUS_OK) {
        std::string_view text(reinterpret_cast<const char *>(data2), h2.size);
        size_t at = text.find("<hash>");
        // The tag is 6 characters long, and the 32 hex digits must follow it directly. As the tag
        // was found, at + 6 is at most the text's size and the subtraction cannot wrap.
        if (at == std::string_view::npos || text.size() - at - 6 < 32 || text.compare(at + 6, 32, digest, 32) != 0)
            st = KVX_STATUS_BAD_BOOT_IMAGE;
    }
    free(data1);
    free(data2);
    if (st != KVX_STATUS_OK) {
        // Without a copy archive and pkg are the same stream, which must be closed only once.
        if (archive && archive != pkg)
            fclose(archive);
        fclose(pkg);
        *copied = 0;
        return st;
    }
    if (archive != pkg)
        fclose(pkg);
    *inner = archive;
    return KVX_STATUS_OK;
}

// Adds to *count and does not reset it, so the caller starts it at 0. After an error it holds the
// members seen up to there.
kvx_status kvxl_fw_count_members(FILE *inner, int *count) {
    return walkArchive(inner, [&](const TarHeader &, uint8_t *data) {
        free(data);
        ++*count;
        return true;
    });
}

kvx_status kvxl_fw_load_members(FILE *inner, int count) {
    // Frees a table left by an earlier load, since the assignment below would lose it.
    kvxl_fw_free_tar_members(memberAlloc);
    if (count <= 0)
        return KVX_STATUS_OK;
    // Zeroed memory matters: should the walk fail halfway, the entries it did not reach have
    // loaded at 0, and the free function skips them.
    kvxl_fw_member_tbl = static_cast<kvxl_fw_member_s *>(calloc(size_t(count), sizeof(kvxl_fw_member_s)));
    if (!kvxl_fw_member_tbl)
        return KVX_STATUS_ENOMEM;
    memberAlloc = count;
    int i = 0;
    return walkArchive(inner, [&](const TarHeader &h, uint8_t *data) {
        if (i >= count) {
            free(data);
            return false;
        }
        kvxl_fw_member_s &m = kvxl_fw_member_tbl[i++];
        memcpy(m.name, h.name, sizeof m.name);
        m.data = data;
        m.data_len = h.size;
        m.loaded = 1;
        return true;
    });
}

// The table goes whatever count says, so pass the count it was loaded with; a larger one is cut to
// the allocated number. A second call finds a null table and does nothing.
void kvxl_fw_free_tar_members(int count) {
    if (count > memberAlloc)
        count = memberAlloc;
    for (int i = 0; kvxl_fw_member_tbl && i < count; ++i)
        if (kvxl_fw_member_tbl[i].loaded)
            free(kvxl_fw_member_tbl[i].data);
    free(kvxl_fw_member_tbl);
    kvxl_fw_member_tbl = nullptr;
    memberAlloc = 0;
}

// The first line must read "Version=" and a value, with nothing in front of the word or between it
// and the '='. Blanks and carriage returns are not stripped here as valueOf does, so they count as
// part of the value.
kvx_status kvxl_fw_check_version(const uint8_t *data, uint32_t len) {
    Lines lines(data, len);
    std::string_view line;
    bool empty = false;
    if (!lines.next(line, empty) || line.empty())
        return KVX_STATUS_BAD_BOOT_IMAGE;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != "Version" || eq + 1 == line.size())
        return KVX_STATUS_BAD_BOOT_IMAGE;
    // Eight bytes: the version and its terminator, so a longer value differs.
    char value[8] = {};
    std::string_view v = line.substr(eq + 1);
    memcpy(value, v.data(), v.size() < sizeof value ? v.size() : sizeof value);
    if (memcmp(value, KVXL_FW_BOOT_VERSION, sizeof value) != 0)
        return KVX_STATUS_BOOT_VERSION;
    return KVX_STATUS_OK;
}

// key is a value of the Key enumeration. The card type is read as decimal, unlike the ports, and
// the other names are copied as text. Resources already in rec stay owned by it when this fails.
kvx_status kvxl_fw_parse_boot_line(kvxl_fw_boot_rec_s *rec, int key, const char *value) {
    char *field = nullptr;
    switch (key) {
    case kCardType:
        rec->card_model = uint32_t(strtoul(value, nullptr, 10));
        return KVX_STATUS_OK;
    case kFirmware: field = rec->firmware; break;
    case kOptrom: field = rec->optrom; break;
    case kOptrom2: field = rec->optrom2; break;
    case kBootOvl: field = rec->bootovl; break;
    case kPxeOvl: field = rec->pxeovl; break;
    case kFwCfg: field = rec->fwcfg; break;
    case kPort: return parsePorts(rec, value);
    default: return KVX_STATUS_FAILED;
    }
    snprintf(field, KVXL_FW_NAME_LEN, "%s", value);
    return KVX_STATUS_OK;
}

// Runs over the lines with at most one record open: CARDTYPE opens it, further keys fill it, and a
// blank line or the end of the text closes it. A key before any CARDTYPE, or one given twice,
// fails the whole text. Records filled before an error stay in the table for the caller to free.
kvx_status kvxl_fw_parse_boot_txt(const uint8_t *data, uint32_t len, int rec_count) {
    Lines lines(data, len);
    std::string_view line;
    bool empty = false;
    kvxl_fw_boot_rec_s *open = nullptr;
    bool seen[kKeyCount] = {};
    int next = 0;
    while (lines.next(line, empty)) {
        if (empty) {
            if (open) {
                if (kvx_status st = closeRecord(open, seen[kPort]))
                    return st;
                open = nullptr;
            }
            continue;
        }
        if (isComment(line))
            continue;
        Key key = keyOf(line);
        if (key == kNone)
            continue;
        char value[KVXL_FW_VALUE_MAX + 1];
        if (!valueOf(line, value))
            return KVX_STATUS_FAILED;
        if (key == kCardType) {
            if (!open) {
                // Keeps the parser inside the table even if it is called with a count that does
                // not match the text.
                if (next >= rec_count || !kvxl_fw_boot_rec_tbl)
                    return KVX_STATUS_FAILED;
                open = &kvxl_fw_boot_rec_tbl[next++];
            }
            memset(seen, 0, sizeof seen);
        } else if (!open || seen[key]) {
            return KVX_STATUS_FAILED;
        }
        seen[key] = true;
        if (kvx_status st = kvxl_fw_parse_boot_line(open, key, value))
            return st;
    }
    // The last record needs no blank line behind it, so it gets its default port here.
    if (!open)
        return KVX_STATUS_OK;
    return closeRecord(open, seen[kPort]);
}

kvx_status kvxl_fw_load_boot_txt(const kvxl_fw_member_s *boot_txt, int *rec_count) {
    kvxl_fw_free_boot_records(recordAlloc);
    *rec_count = 0;
    int n = countRecords(boot_txt->data, boot_txt->data_len);
    if (n > 0) {
        kvxl_fw_boot_rec_tbl = static_cast<kvxl_fw_boot_rec_s *>(calloc(size_t(n), sizeof(kvxl_fw_boot_rec_s)));
        if (!kvxl_fw_boot_rec_tbl)
            return KVX_STATUS_ENOMEM;
        // Set only after the allocation, so that it never promises entries that do not exist.
        recordAlloc = n;
    }
    // Also runs with n at 0: a text with keys but no CARDTYPE line is then refused rather than
    // taken as empty.
    kvx_status st = kvxl_fw_parse_boot_txt(boot_txt->data, boot_txt->data_len, n);
    if (st != KVX_STATUS_OK) {
        kvxl_fw_free_boot_records(n);
        return st;
    }
    *rec_count = n;
    return KVX_STATUS_OK;
}

void kvxl_fw_free_boot_records(int count) {
    if (count > recordAlloc)
        count = recordAlloc;
    for (int i = 0; kvxl_fw_boot_rec_tbl && i < count; ++i)
        free(kvxl_fw_boot_rec_tbl[i].ports);
    free(kvxl_fw_boot_rec_tbl);
    kvxl_fw_boot_rec_tbl = nullptr;
    recordAlloc = 0;
}

// On success both tables stay filled and the caller must free them with the counts returned here.
// The order counts: open_image checks the hash before a member is loaded, and the version is
// checked before the records are parsed.
kvx_status kvxl_fw_load_package(const char *path, int *member_count, int *rec_count) {
    *member_count = 0;
    *rec_count = 0;
    FILE *inner = nullptr;
    int copied = 0;
    char tmpname[KVXL_FW_TMPNAME_LEN];
    kvx_status st = kvxl_fw_open_image(path, &inner, &copied, tmpname, sizeof tmpname);
    if (st != KVX_STATUS_OK)
        return st;
    int members = 0;
    st = kvxl_fw_count_members(inner, &members);
    if (st == KVX_STATUS_OK)
        st = kvxl_fw_load_members(inner, members);
    // The members' data is in memory by now, so the stream is no longer needed, whether loading
    // worked or not.
    fclose(inner);
    // The count is tested first because an archive without members leaves the table null. boot.txt
    // has to be the first member, as the steps below read entry 0.
    if (st == KVX_STATUS_OK && (members == 0 || !contains(kvxl_fw_member_tbl[0].name, "boot.txt")))
        st = KVX_STATUS_BAD_BOOT_IMAGE;
    if (st == KVX_STATUS_OK)
        st = kvxl_fw_check_version(kvxl_fw_member_tbl[0].data, kvxl_fw_member_tbl[0].data_len);
    if (st == KVX_STATUS_OK)
        st = kvxl_fw_load_boot_txt(&kvxl_fw_member_tbl[0], rec_count);
    // kvxl_fw_load_boot_txt has already released its records when it fails, which leaves the
    // members to free.
    if (st != KVX_STATUS_OK) {
        kvxl_fw_free_tar_members(members);
        *rec_count = 0;
        return st;
    }
    *member_count = members;
    return KVX_STATUS_OK;
}

// Goes through the same shared tables as a real load and empties them afterwards, so a package
// loaded earlier is gone after this call.
kvx_status kvxl_fw_check_package(const char *path) {
    int members = 0, records = 0;
    kvx_status st = kvxl_fw_load_package(path, &members, &records);
    kvxl_fw_free_boot_records(records);
    kvxl_fw_free_tar_members(members);
    return st;
}

} // extern "C"
