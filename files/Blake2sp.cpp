/*
 * Computes BLAKE2sp. Bytes fed to update are cut into 64-byte blocks and dealt round-robin to
 * eight BLAKE2s leaf states. digest finishes each leaf and hashes the eight 32-byte leaf digests
 * through one root state. Each State buffers up to one block and compresses a full buffer only
 * when more bytes arrive, so the final block, zero-padded, always gets the last-block flag. Leaves
 * and root differ only in the parameter block that init mixes into their chaining words. digest
 * finalizes the leaves, so the object takes no more data afterwards.
 */
#include "files/Blake2sp.h"

#include <algorithm>
#include <cstring>

namespace {

// The BLAKE2s initial words: init XORs them with the parameter block, and compress loads them into
// v[8..15] before each compression.
constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message-word order for each of the ten rounds; compress walks the rows in turn, taking sixteen
// words per round.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr int kLeaves = 8;
constexpr size_t kBlock = 64;

// n is 7, 8, 12 or 16 here, so the left shift by 32 - n never reaches 32.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads a little-endian word whatever the host's byte order.
uint32_t load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

void Blake2sp::State::init(uint64_t nodeOffset, int nodeDepth, bool last)
{
    // Parameter block: digest 32, no key, fanout 8, depth 2, leaf length 0, the node's
    // offset (48 bits) and depth, inner length 32.
    uint8_t p[32] = {};
    p[0] = 32;
    p[2] = kLeaves;
    p[3] = 2;
    for (int i = 0; i < 6; ++i)
        p[8 + i] = uint8_t(nodeOffset >> (8 * i));
    p[14] = uint8_t(nodeDepth);
    p[15] = 32;
    for (int i = 0; i < 8; ++i)
        h[size_t(i)] = kIv[i] ^ load32(p + 4 * i);
    buffered = 0;
    counter = 0;
    // Set for leaf 7 and the root, whose final compression also inverts v[15].
    lastNode = last;
}

void Blake2sp::State::compress(const uint8_t* block, bool lastBlock)
{
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load32(block + 4 * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = h[size_t(i)];
        v[i + 8] = kIv[i];
    }
    // counter is the byte count up to and including this block. Example: a leaf's third full block
    // carries 192.
    v[12] ^= uint32_t(counter);
    v[13] ^= uint32_t(counter >> 32);
    if (lastBlock) {
        v[14] = ~v[14];
        if (lastNode)
            v[15] = ~v[15];
    }
    auto g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
    };
    for (const auto& s : kSigma) {
        g(0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i)
        h[size_t(i)] ^= v[i] ^ v[i + 8];
}

void Blake2sp::State::update(const uint8_t* p, size_t n)
{
    // The last block is held back: only the final call knows it is the last.
    while (n > 0) {
        // A full buffer is compressed only once more bytes are waiting. A leaf whose data ends on
        // a block boundary therefore keeps that block for final.
        if (buffered == kBlock) {
            counter += kBlock;
            compress(buf.data(), false);
            buffered = 0;
        }
        const size_t take = std::min(n, kBlock - buffered);
        std::memcpy(buf.data() + buffered, p, take);
        buffered += take;
        p += take;
        n -= take;
    }
}

void Blake2sp::State::final(uint8_t out[32])
{
    // A leaf that got no data still compresses one zero block here, with counter 0.
    counter += buffered;
    std::memset(buf.data() + buffered, 0, kBlock - buffered);
    compress(buf.data(), true);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = uint8_t(h[size_t(i)] >> (8 * k));
}

Blake2sp::Blake2sp()
{
    for (int i = 0; i < kLeaves; ++i)
        leaves_[size_t(i)].init(uint64_t(i), 0, i == kLeaves - 1);
}

void Blake2sp::update(const char* data, qint64 n)
{
    // Block k of the data goes to leaf k mod 8.
    auto p = reinterpret_cast<const uint8_t*>(data);
    while (n > 0) {
        // pos_ counts bytes over all calls, so the choice of leaf and the block edges don't depend
        // on how the caller splits the data. Example: pos_ 130 gives leaf 2 and a take of at most
        // 62.
        const size_t leaf = size_t((pos_ / kBlock) % kLeaves);
        const size_t take = std::min<size_t>(size_t(n), kBlock - size_t(pos_ % kBlock));
        leaves_[leaf].update(p, take);
        pos_ += take;
        p += take;
        n -= qint64(take);
    }
}

QByteArray Blake2sp::digest()
{
    State root;
    // Root node: offset 0, depth 1 and last, so its final block gets both inversions.
    root.init(0, 1, true);
    for (State& leaf : leaves_) {
        uint8_t d[32];
        leaf.final(d);
        // Leaf digests enter in leaf order, 256 bytes in all, which is exactly four root blocks.
        root.update(d, 32);
    }
    QByteArray out(32, 0);
    root.final(reinterpret_cast<uint8_t*>(out.data()));
    return out;
}
