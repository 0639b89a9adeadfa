// The checked-in fuzz corpora, read by the tests that replay them through the
// fuzz entries in every test build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvxtest {

// One corpus input: its file name and its bytes.
struct CorpusInput {
    std::string name;
    std::string bytes;
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(bytes.data()); }
    size_t size() const { return bytes.size(); }
};

// The files of a corpus folder in name order (hidden ones left out); empty
// when the folder cannot be read.
std::vector<CorpusInput> readCorpus(const std::string &dir);

// Runs every input of a corpus folder, each under its file name in the trace
// of a failure; a folder without inputs fails the test.
void replayCorpus(const std::string &dir, const std::function<void(const CorpusInput &)> &run);

// Replays a corpus whose file names tell the outcome: "ok-<what>" must be
// accepted, "bad-<what>" refused; other names only have to run. The folder
// must hold at least `atLeast` inputs.
void expectAcceptedAsNamed(const std::string &dir, size_t atLeast,
                           const std::function<bool(const CorpusInput &)> &accepts);

// Replays a corpus whose file names tell the status: "<status>-<what>", the
// status a number in `base`, must give that status; other names only have to
// run. The folder must hold at least `atLeast` inputs.
void expectStatusAsNamed(const std::string &dir, size_t atLeast, int base,
                         const std::function<unsigned long(const CorpusInput &)> &status);

} // namespace kvxtest
