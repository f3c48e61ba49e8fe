// The byte ring between the UI thread and JACK's process thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "midi/services/jack/ByteRing.h"

using midisvc::ByteRing;

// Written bytes are not readable until published; reads and writes that run
// over the end of the buffer come out whole; space is counted both ways.
TEST(ByteRing, PublishesWholeWritesAndWrapsRound) {
    ByteRing r(16);
    const std::uint8_t a[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    r.Write(r.Head(), a, sizeof a);
    EXPECT_EQ(r.ReadSpace(), 0u);
    r.Publish(r.Head() + sizeof a);
    EXPECT_EQ(r.ReadSpace(), 10u);
    EXPECT_EQ(r.WriteSpace(), 6u);
    r.Consume(8);
    // 12 bytes from position 10: six to the end, six from the start.
    const std::uint8_t b[12] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    ASSERT_GE(r.WriteSpace(), sizeof b);
    r.Write(r.Head(), b, sizeof b);
    r.Publish(r.Head() + sizeof b);
    EXPECT_EQ(r.WriteSpace(), 2u);
    std::uint8_t got[14] = {};
    r.Peek(0, got, sizeof got);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(got[i], 9 + i) << i;
    std::uint8_t tail[3] = {};
    r.Peek(11, tail, sizeof tail);
    EXPECT_EQ(tail[0], 20);
    EXPECT_EQ(tail[2], 22);
    r.Consume(14);
    EXPECT_EQ(r.ReadSpace(), 0u);
    EXPECT_EQ(r.WriteSpace(), 16u);
}

// One producer and one consumer on their own threads: every byte arrives
// once and in order, in records of every length the ring can hold.
TEST(ByteRing, AProducerAndAConsumerThreadHandOverEveryByteInOrder) {
    ByteRing r(64);
    constexpr std::size_t kTotal = 200000;
    std::thread producer([&] {
        std::uint8_t chunk[40];
        std::size_t sent = 0;
        for (std::size_t len = 1; sent < kTotal; len = len % 40 + 1) {
            const std::size_t n = std::min(len, kTotal - sent);
            while (r.WriteSpace() < n) std::this_thread::yield();
            for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>((sent + i) * 7);
            r.Write(r.Head(), chunk, n);
            r.Publish(r.Head() + n);
            sent += n;
        }
    });
    std::size_t got = 0, wrong = 0;
    std::uint8_t buf[64];
    while (got < kTotal) {
        const std::size_t n = r.ReadSpace();
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        r.Peek(0, buf, n);
        for (std::size_t i = 0; i < n; ++i) wrong += buf[i] != static_cast<std::uint8_t>((got + i) * 7);
        r.Consume(n);
        got += n;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
}
