#pragma once
#include <QByteArray>

#include <array>
#include <cstdint>

// BLAKE2sp (eight BLAKE2s leaves over interleaved 64-byte blocks, one root), the data
// hash that RAR 5 archives may carry instead of a CRC-32.
class Blake2sp {
public:
    Blake2sp();
    void update(const char* data, qint64 n);
    QByteArray digest();   // 32 bytes; ends the hash

private:
    struct State {
        std::array<uint32_t, 8> h{};
        std::array<uint8_t, 64> buf{};
        size_t buffered = 0;
        uint64_t counter = 0;
        bool lastNode = false;
        void init(uint64_t nodeOffset, int nodeDepth, bool last);
        void update(const uint8_t* p, size_t n);
        void final(uint8_t out[32]);
        void compress(const uint8_t* block, bool lastBlock);
    };
    std::array<State, 8> leaves_;
    uint64_t pos_ = 0;
};
