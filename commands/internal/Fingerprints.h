#pragma once

// What the fingerprints share with the records of a run: the tally of a grid
// of cell tones. Internal to commands/.

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The black cells of a grid and the SHA-256 of its tones as cells_sha256
// takes them, added a run of tones at a time in the grid's order.
class TCellTally {
public:
    TCellTally();
    void Add(const uint8_t* Tones, size_t Count);
    int64_t Black() const { return BlackCells; }
    // The SHA-256 in lower-case hex; the tally is done with then.
    std::string Sha256();

private:
    sha256_ctx Hash;
    int64_t BlackCells = 0;
};
