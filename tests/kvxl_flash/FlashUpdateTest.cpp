// The image update end to end: packages written into the emulated adapters'
// flash partitions, chunked and read back, option ROMs patched, the OEM VPD
// rewritten, and the parallel update with its mask, results and time-out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstring>

#include "EmuHost.hpp"
#include "PackageBuilder.hpp"
#include "TempRoot.hpp"
#include "kvxl.h"
#include "platform/device.h"
#include "platform/emu.hpp"
#include "platform/time.h"

using namespace flashtest;

namespace {

using kvxtest::armFault;
using kvxtest::failCommand;

constexpr uint32_t kModel = 825;
const std::string kOem = kvxl_oem_vpd_model;

// The defaults describe an adapter that matches the first record of kBootTxt. The card type is the
// byte later expected in the patched option ROM.
struct AdapterDesc {
    std::string serial;
    uint32_t cardModel = kModel;
    uint16_t cardType = 20;
    std::string model = "Corvane 2-port FC HBA";
    // This limit sets the flash chunk size, so the fault cases that name offsets 4096 and 8192
    // depend on it.
    uint32_t maxTransfer = 4096;
};

AdapterDesc ad(const std::string &serial, uint32_t cardModel = kModel) {
    AdapterDesc a;
    a.serial = serial;
    a.cardModel = cardModel;
    return a;
}

// SCSI port numbers count up from 2 across the adapters, so the second adapter is Scsi3, the
// device name the parallel test aims its fault at. Serial, path and WWN differ per adapter.
std::string hostJson(const std::vector<AdapterDesc> &adapters) {
    std::string out = R"({"adapters": [)";
    int port = 2;
    for (size_t i = 0; i < adapters.size(); ++i) {
        const AdapterDesc &a = adapters[i];
        char wwn[32];
        snprintf(wwn, sizeof wwn, "20:00:00:05:1e:00:%02x:01", unsigned(i));
        out += (i ? ", " : "") + std::string(R"({"serial": ")") + a.serial + R"(", "name": "a)" + std::to_string(i) +
               R"(", "model": ")" + a.model + R"(", "cardModel": )" + std::to_string(a.cardModel) +
               R"(, "cardType": )" + std::to_string(a.cardType) + R"(, "hwPath": "0000:)" + std::to_string(10 + i) +
               R"(:00", "iocs": [{"number": 0, "pciFunction": 0, "pciPath": "0000:)" + std::to_string(10 + i) +
               R"(:00.0", "functions": [{"type": "FC", "scsiPort": )" + std::to_string(port++) +
               R"(, "maxTransferLength": )" + std::to_string(a.maxTransfer) + R"(, "pwwn": ")" + wwn + R"("}]}]})";
    }
    return out + "]}";
}

// A blank line separates the records. PORT=0,1 makes the configuration image land in instances 0
// and 1. The second record names a file that no package here holds, which must not disturb
// adapters matching the first record.
const std::string kBootTxt = "Version=3.0.0.0\n"
                             "CARDTYPE=825\n"
                             "FIRMWARE=fw.bin\n"
                             "OPTROM=optrom.bin\n"
                             "BOOTOVL=ovl.bin\n"
                             "FWCFG=cfg.bin\n"
                             "PORT=0,1\n"
                             "\n"
                             "CARDTYPE=1020\n"
                             "FIRMWARE=missing.bin\n";

// Each test gets its own temporary root, and the emulated flash is read back as plain files below
// it. Tests call start() first, then run an update and compare partitions, mask and results.
class FlashUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // 10000 bytes split at 4096 give chunks of 4096, 4096 and 1808, so there is a true middle
        // chunk and a short last one.
        fw_ = pattern(10000, 1); // three chunks of 4096
        // One block plus two blocks: the PC-AT image fills bytes 0 to 511 and the second image
        // bytes 512 to 1535.
        rom_ = optionRom({{0, false, 1, "2.3.0.0"}, {3, true, 2, ""}});
        ovl_ = pattern(1027, 9); // a tail of three bytes
        cfg_ = pattern(100, 5);
    }
    void TearDown() override {
        kvxl_libexit();
        // The time-out test shrinks the scale, so it is put back here even when that test stops
        // early.
        plat_time_set_scale(0.01);
    }
    // The host description must be loaded before the emulator starts, and the library is
    // initialised only after that. The scan has to find exactly the adapters described.
    void start(const std::vector<AdapterDesc> &adapters) {
        plat::emu::loadHostJson(hostJson(adapters), "flash-host.json");
        plat::emu::start();
        kvxl_drv_check_reset();
        ASSERT_EQ(KVX_STATUS_OK, kvxl_libinit(1));
        ASSERT_EQ(int(adapters.size()), kvxl_adapter_scan());
    }
    // All four images are packed whatever the boot text says, so the text alone decides which of
    // them are written.
    std::string writePackage(const std::string &bootTxt) {
        std::string path = root_.file("upload.tar");
        writeBinary(path, package(innerArchive(bootTxt, {{"fw.bin", fw_}, {"optrom.bin", rom_}, {"ovl.bin", ovl_},
                                                         {"cfg.bin", cfg_}})));
        return path;
    }
    kvxl_s *port(uint32_t adapter) { return kvxl_adapter_get_first_port(kvxl_adapter_get_by_id(adapter)); }
    // The file name is type, dot, instance. The tests take an empty string to mean that nothing
    // was written to that partition.
    std::string partition(const std::string &serial, uint32_t type, uint32_t inst) {
        return kvxtest::readFile(root_.file("emu/flash/" + serial + "/" + std::to_string(type) + "." +
                                            std::to_string(inst) + ".bin"));
    }
    // The log gains one line per completed update, so the newline count tells how many updates
    // reached their end.
    size_t updateEnds(const std::string &serial) {
        std::string log = kvxtest::readFile(root_.file("emu/flash/" + serial + "/update-end.log"));
        return size_t(std::count(log.begin(), log.end(), '\n'));
    }
    kvxtest::TempRoot root_;
    // Must stay below root_: members are initialised in declaration order, and this one takes its
    // path from root_. It is also destroyed first, while the directory object still exists.
    kvxtest::WorkIn work_{root_.path()};
    std::string fw_, rom_, ovl_, cfg_;
    // A marker value no update here would produce, so a test can tell an untouched mask from one
    // written as zero.
    uint16_t mask_ = 0xBEEF;
    uint32_t results_[16] = {};
};

// Swaps bytes 0 with 3 and 1 with 2 in each full word and leaves a shorter tail alone: "abcdefg"
// becomes "dcbaefg". Applying it twice gives the input back, so it serves both to predict stored
// data and to undo the reversal.
std::string reversedWords(std::string s) {
    for (size_t i = 0; i + 4 <= s.size(); i += 4) {
        std::swap(s[i], s[i + 3]);
        std::swap(s[i + 1], s[i + 2]);
    }
    return s;
}

// The sum is taken modulo 256; a region with a correct checksum byte gives 0.
uint8_t byteSum(const std::string &s, size_t from, size_t n) {
    uint32_t sum = 0;
    for (size_t i = from; i < from + n; ++i)
        sum += uint8_t(s[i]);
    return uint8_t(sum);
}

TEST_F(FlashUpdate, OneAdapterGetsEveryImageOfItsRecord) {
    start({ad("FLASH0000001")});
    // A port selects the single-adapter update; the tests of the parallel update pass nullptr
    // instead.
    ASSERT_EQ(0u, kvxl_boot_fwupdate(port(1), writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    EXPECT_EQ(0xBEEF, mask_) << "the single-adapter update leaves the mask alone";

    EXPECT_EQ(fw_, partition("FLASH0000001", KVX_FLASH_PART_FW, 0));
    EXPECT_EQ(cfg_, partition("FLASH0000001", KVX_FLASH_PART_CFG, 0));
    EXPECT_EQ(cfg_, partition("FLASH0000001", KVX_FLASH_PART_CFG, 1));
    // Overlay: whole words reversed, the three tail bytes as they were.
    std::string ovl = partition("FLASH0000001", KVX_FLASH_PART_BOOTOVL, 0);
    EXPECT_EQ(reversedWords(ovl_), ovl);
    // 1027 bytes are 256 whole words plus three, so the tail starts at 1024.
    EXPECT_EQ(ovl_.substr(1024), ovl.substr(1024));
    // Option ROM: stored word-reversed; patched for card type 20 with both
    // images summing to zero.
    std::string rom = reversedWords(partition("FLASH0000001", KVX_FLASH_PART_OPTROM, 0));
    ASSERT_EQ(rom_.size(), rom.size());
    // Byte 6 of the PCI data structure is built as 0x11, so a 20 here can only come from the
    // patch.
    EXPECT_EQ(20, uint8_t(rom[kRomPcirOff + 6]));
    EXPECT_EQ(20, uint8_t(rom[512 + kRomPcirOff + 6]));
    EXPECT_EQ(0, byteSum(rom, 0, 512));
    EXPECT_EQ(0, byteSum(rom, 512, 1024));
    // The PnP header carries a checksum of its own inside the image, so both sums must come out at
    // zero together.
    EXPECT_EQ(0, byteSum(rom, kRomPnpOff, 32));
    EXPECT_EQ("", partition("FLASH0000001", KVX_FLASH_PART_VPD, 0)) << "not the OEM model";
    EXPECT_EQ(1u, updateEnds("FLASH0000001"));

    kvx_flash_attr_s attr;
    ASSERT_EQ(0u, kvxl_flash_get_attr(port(1), &attr));
    EXPECT_EQ(uint32_t(KVX_FLASH_GOOD), attr.state);
    // Firmware, two configuration instances, boot overlay and option ROM make five.
    EXPECT_EQ(5u, attr.num_parts);

    // The partitions outlive the emulator.
    kvxl_libexit();
    // Only the emulator's state in memory is dropped. The temporary root stays, so the restarted
    // host finds the same partition files.
    plat::emu::reset();
    start({ad("FLASH0000001")});
    std::string back(fw_.size(), '\0');
    ASSERT_EQ(0u, kvxl_flash_read_part(port(1), KVX_FLASH_PART_FW, 0, &back[0], uint32_t(back.size()), 0));
    EXPECT_EQ(fw_, back);
    std::string file = root_.file("fw-copy.bin");
    // With the last argument 1 the buffer argument is taken as a file name to write to, hence the
    // cast on a path that is only read.
    ASSERT_EQ(0u, kvxl_flash_read_part(port(1), KVX_FLASH_PART_FW, 0, const_cast<char *>(file.c_str()),
                                       uint32_t(fw_.size()), 1));
    EXPECT_EQ(fw_, kvxtest::readFile(file));
}

TEST_F(FlashUpdate, FailuresStopTheUpdate) {
    // Firmware is written first, so its size shows how far an update got. A failure at offset 4096
    // leaves the first chunk, 4096 bytes; a read-back failure comes after all 10000 are stored; a
    // failed first write or a missing record leaves 0.
    const struct {
        const char *what;
        std::function<void()> arm;
        std::string bootTxt;
        kvx_status status;
        size_t fwBytes;   // what the firmware partition holds afterwards
        size_t updateEnds;
    } cases[] = {
        {"read-back differs in one byte", [] { armFault("flash-corrupt-read", 0, 5000, 0); }, kBootTxt, 1, 10000, 0},
        {"middle chunk fails", [] { armFault("flash-fail-chunk", 0, 4096, 55); }, kBootTxt, 55, 4096, 0},
        {"chunk read fails", [] { armFault("flash-fail-chunk", 0x0C7E2004, 8192, 56); }, kBootTxt, 56, 10000, 0},
        {"write transport failure", [] { plat::emu::armFault(failCommand(0x0C7E2003, 1, true)); }, kBootTxt, 42, 0, 0},
        {"image for another card model", [] {}, "Version=3.0.0.0\nCARDTYPE=999\nFIRMWARE=fw.bin\n", 169, 0, 0},
        {"record names no file: skipped, the update still ends", [] {},
         "Version=3.0.0.0\nCARDTYPE=825\nFIRMWARE=none.bin\n", 0, 0, 1},
        {"record names no file: the update end's status is the result",
         [] { armFault("fail-command", 0x0C7E2006, 0, 7); },
         "Version=3.0.0.0\nCARDTYPE=825\nFIRMWARE=none.bin\n", 7, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // These hide the fixture's root on purpose: each case needs empty flash, or the firmware
        // size left by the previous case would be measured. The files are therefore read through
        // this root and not through partition().
        kvxtest::TempRoot root;
        kvxtest::WorkIn work(root.path());
        start({ad("FLASH0000001")});
        // Armed once the host is up and scanned, so that the update is what meets the fault.
        c.arm();
        std::string pkg = root.file("upload.tar");
        writeBinary(pkg, package(innerArchive(c.bootTxt, {{"fw.bin", fw_}, {"optrom.bin", rom_}})));
        EXPECT_EQ(c.status, kvxl_boot_fwupdate(port(1), pkg.c_str(), 0, &mask_, results_));
        EXPECT_EQ(c.fwBytes, kvxtest::readFile(root.file("emu/flash/FLASH0000001/2.0.bin")).size());
        EXPECT_EQ("", kvxtest::readFile(root.file("emu/flash/FLASH0000001/1.0.bin"))) << "nothing after the failure";
        std::string log = kvxtest::readFile(root.file("emu/flash/FLASH0000001/update-end.log"));
        EXPECT_EQ(c.updateEnds, size_t(std::count(log.begin(), log.end(), '\n')));
        // The library is shut down before the emulator under it is reset, and both happen before
        // the next case starts a host.
        kvxl_libexit();
        plat::emu::reset();
    }
}

TEST_F(FlashUpdate, PackageFailureFillsEveryResult) {
    start({ad("FLASH0000001")});
    std::string pkg = root_.file("bad.tar");
    // The hash text cannot match the MD5 of the archive, so the package is rejected before any
    // adapter is touched.
    writeBinary(pkg, packageWithHashText(innerArchive(kBootTxt, {}), "<hash>0000"));
    EXPECT_EQ(79u, kvxl_boot_fwupdate(nullptr, pkg.c_str(), 0, &mask_, results_));
    // All sixteen entries carry the status, although only one adapter exists.
    for (uint32_t r : results_)
        EXPECT_EQ(79u, r);
    EXPECT_EQ(0xBEEF, mask_);
}

TEST_F(FlashUpdate, ChunkSizeFollowsThePortLimits) {
    // The chunk is the smaller of the transfer limit and (pages - 1) times the page size. With 3
    // pages of 4096 that is 8192, below the 1 MiB transfer limit. A failed query, a result of 0 or
    // one above 16 MiB falls back to 16384.
    const struct {
        uint32_t maxTransfer, maxPages;
        bool fail;
        uint32_t chunk;
    } cases[] = {
        {4096, 257, false, 4096},
        {0x100000, 3, false, 2 * uint32_t(sysconf(_SC_PAGESIZE))},
        {4096, 257, true, 16384},   // query fails
        {0, 257, false, 16384},     // a chunk of 0 would never end
        {4096, 0, false, 4096},     // (0 - 1) pages wraps to a huge number: the transfer limit wins
        {0x7FFFFFFF, 0, false, 16384},
        {64u << 20, 0x10000, false, 16384}, // above 16 MiB
    };
    start({ad("FLASH0000001")});
    for (const auto &c : cases) {
        // The limits change on the running host, so the chunk size has to be queried anew on each
        // call.
        plat::emu::withHost([&](plat::emu::Host &h) {
            h.adapters[0].iocs[0].functions[0].maxTransferLength = c.maxTransfer;
            h.adapters[0].iocs[0].functions[0].maxPhysicalPages = c.maxPages;
        });
        if (c.fail)
            plat::emu::armFault(failCommand(PLAT_IOCTL_SCSI_GET_CAPABILITIES, 1, true));
        EXPECT_EQ(c.chunk, kvxl_flash_chunk_size(port(1))) << c.maxTransfer << " " << c.maxPages;
    }
    // A zero-length write still sends one (empty) chunk and reads back.
    EXPECT_EQ(0u, kvxl_flash_update_part(port(1), KVX_FLASH_PART_LOG, 0, nullptr, 0, 0));
    std::string file = root_.file("raw.bin");
    writeBinary(file, fw_);
    // Here the flag for a file name comes before the length, the reverse of the read call. The
    // length passed is 0, so the size must come from the file itself.
    EXPECT_EQ(0u, kvxl_flash_update_part(port(1), KVX_FLASH_PART_FW, 0, file.c_str(), 1, 0));
    EXPECT_EQ(fw_, partition("FLASH0000001", KVX_FLASH_PART_FW, 0));
    EXPECT_EQ(1u, kvxl_flash_update_part(port(1), KVX_FLASH_PART_FW, 0, root_.file("none").c_str(), 1, 0));
}

TEST_F(FlashUpdate, OemModelGetsItsVpdRewritten) {
    AdapterDesc a = ad("OEMSERIAL01");
    // The model string alone turns on the VPD rewrite.
    a.model = kOem;
    start({a});
    ASSERT_EQ(0u, kvxl_boot_fwupdate(port(1), writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    std::string vpd = partition("OEMSERIAL01", KVX_FLASH_PART_VPD, 0);
    ASSERT_EQ(512u, vpd.size());
    // The explicit length keeps the terminating zero: the serial has 11 characters and its field
    // 12.
    EXPECT_EQ(std::string("OEMSERIAL01\0", 12), vpd.substr(201, 12));
    // Three characters of "FFV" and eleven of version fill bytes 241 to 254.
    EXPECT_EQ("FFV02.03.00.00", vpd.substr(241, 14)) << "the version of the option ROM written";
    EXPECT_EQ(236, uint8_t(vpd[132]));
    // The checksummed area ends at 370, that is 134 plus the length 236 stored at 132.
    EXPECT_EQ(0, byteSum(vpd, 0, 370));

    // Without an OPTROM in the record there is no VPD rewrite.
    kvxtest::TempRoot other;
    // A fresh root keeps the VPD partition written above from being mistaken for a new one.
    kvxtest::WorkIn work(other.path());
    kvxl_libexit();
    plat::emu::reset();
    start({a});
    std::string pkg = other.file("p.tar");
    writeBinary(pkg, package(innerArchive("Version=3.0.0.0\nCARDTYPE=825\nFIRMWARE=fw.bin\n", {{"fw.bin", fw_}})));
    ASSERT_EQ(0u, kvxl_boot_fwupdate(port(1), pkg.c_str(), 0, &mask_, results_));
    EXPECT_EQ("", kvxtest::readFile(other.file("emu/flash/OEMSERIAL01/9.0.bin")));
}

TEST_F(FlashUpdate, ParallelUpdateReportsMaskAndResults) {
    start({ad("FLASH0000001"), ad("FLASH0000002"), ad("FLASH0000003", 777)});
    // Adapter 2 (SCSI port 3) fails its first write; adapter 3 has no record.
    armFault("fail-command", 0x0C7E2003, 0, 42, 1, "\\\\.\\Scsi3:");
    ASSERT_EQ(0u, kvxl_boot_fwupdate(nullptr, writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    // Bit i stands for adapter i + 1 and is set only on success. The call itself still returns 0
    // when single adapters fail; their statuses are in the results.
    EXPECT_EQ(0b001, mask_);
    EXPECT_EQ(0u, results_[0]);
    EXPECT_EQ(42u, results_[1]);
    EXPECT_EQ(169u, results_[2]);
    for (int i = 3; i < 16; ++i)
        EXPECT_EQ(0u, results_[i]);
    EXPECT_EQ(fw_, partition("FLASH0000001", KVX_FLASH_PART_FW, 0));
    EXPECT_EQ(1u, updateEnds("FLASH0000001"));
    EXPECT_EQ(0u, updateEnds("FLASH0000002"));

    // The fault was used up by the first run, so adapter 2 now succeeds and its old status 42 is
    // overwritten with 0. Adapter 3 still has no record, so its bit stays clear.
    ASSERT_EQ(0u, kvxl_boot_fwupdate(nullptr, writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    EXPECT_EQ(0b011, mask_);
    EXPECT_EQ(0u, results_[1]);
}

TEST_F(FlashUpdate, TimeOutLeavesThreadsRunningOnValidTables) {
    start({ad("FLASH0000001"), ad("FLASH0000002")});
    armFault("flash-delay", 0, 100, 0, 0); // every write 100 ms
    plat_time_set_scale(0.00001);     // the 500000 ms wait becomes 5 ms
    ASSERT_EQ(177u, kvxl_boot_fwupdate(nullptr, writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    EXPECT_EQ(0xBEEF, mask_);
    // Without this the writes still pending would keep their 100 ms delay.
    plat::emu::clearFaults();
    plat_time_set_scale(0.01);
    // The next update waits until the threads of the first have ended (they
    // still read the first package's tables; the sanitizers watch them).
    ASSERT_EQ(0u, kvxl_boot_fwupdate(nullptr, writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    EXPECT_EQ(0b11, mask_);
    // One end comes from the update that timed out, whose threads ran on to completion, and one
    // from the second update.
    EXPECT_EQ(2u, updateEnds("FLASH0000001"));
    EXPECT_EQ(2u, updateEnds("FLASH0000002"));
}

TEST_F(FlashUpdate, MoreThanSixteenAdaptersAreRefused) {
    std::vector<AdapterDesc> many;
    // One more than the sixteen entries of the result array.
    for (int i = 0; i < 17; ++i) {
        char serial[16];
        snprintf(serial, sizeof serial, "MANY%08d", i);
        many.push_back(ad(serial));
    }
    start(many);
    // Capturing must begin before the call that prints.
    testing::internal::CaptureStdout();
    EXPECT_EQ(1u, kvxl_boot_fwupdate(nullptr, writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    EXPECT_EQ("Adapter count exceeds the maxmum!\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", partition("MANY00000000", KVX_FLASH_PART_FW, 0));
}

TEST_F(FlashUpdate, NoAdapterNoThread) {
    plat::emu::loadHostJson(R"({"adapters": []})", "none.json");
    plat::emu::start();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_libinit(1));
    kvxl_adapter_scan();
    // With no adapter there is nothing to start, and this has a status of its own; the mask stays
    // untouched.
    EXPECT_EQ(3u, kvxl_boot_fwupdate(nullptr, writePackage(kBootTxt).c_str(), 0, &mask_, results_));
    EXPECT_EQ(0xBEEF, mask_);
}

} // namespace
