/*
 * Checks who owns the bytes of a buffer through construction, copying, moving and self-assignment.
 * Contents are compared through Bytes, while the Data pointer tells a deep copy, which has a new
 * address, from a move, which keeps the old one. An empty buffer has one form, null data with size
 * 0, and ExpectEmpty checks it after rejected input and after a move.
 */
#include "image/bin_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace qx17 {
namespace {

// A null pointer gives an empty vector, so a buffer that lost its bytes shows up as a plain
// mismatch.
std::vector<std::uint8_t> Bytes(const CBinBuffer& buffer)
{
    if (buffer.Data() == nullptr) {
        return {};
    }
    return {buffer.Data(), buffer.Data() + buffer.Size()};
}

void ExpectEmpty(const CBinBuffer& buffer)
{
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_TRUE(buffer.Empty());
}

const std::array<std::uint8_t, 4> kAbcd{0xA, 0xB, 0xC, 0xD};
const std::array<std::uint8_t, 2> kXy{0x58, 0x59};

TEST(BinBuffer, ConstructionCopiesTheBytesOrStaysEmpty)
{
    std::array<std::uint8_t, 4> source = kAbcd;
    const CBinBuffer buffer(source.data(), 4);
    source[0] = 0xFF; // the buffer holds its own copy
    EXPECT_EQ(Bytes(buffer), (std::vector<std::uint8_t>{0xA, 0xB, 0xC, 0xD}));
    EXPECT_NE(buffer.Data(), source.data());

    ExpectEmpty(CBinBuffer());
    ExpectEmpty(CBinBuffer(nullptr, 4));
    ExpectEmpty(CBinBuffer(source.data(), 0));
    // The size is signed, so a negative one must be turned away before it can become a huge
    // allocation.
    ExpectEmpty(CBinBuffer(source.data(), -1));
}

TEST(BinBuffer, CopyIsDeepAndIndependent)
{
    CBinBuffer original(kAbcd.data(), 4);
    const CBinBuffer copied(original);
    EXPECT_EQ(Bytes(copied), Bytes(original));
    EXPECT_NE(copied.Data(), original.Data());

    CBinBuffer assigned(kXy.data(), 2);
    assigned = original;
    EXPECT_EQ(Bytes(assigned), Bytes(original));
    EXPECT_NE(assigned.Data(), original.Data());

    // Replacing the original must not reach either copy, which would happen if they shared its
    // array.
    original = CBinBuffer(kXy.data(), 2);
    EXPECT_EQ(Bytes(copied), (std::vector<std::uint8_t>{0xA, 0xB, 0xC, 0xD}));
    EXPECT_EQ(Bytes(assigned), (std::vector<std::uint8_t>{0xA, 0xB, 0xC, 0xD}));

    ExpectEmpty(CBinBuffer(CBinBuffer()));
}

TEST(BinBuffer, AssigningAnEmptyBufferLeavesTheTargetUnchanged)
{
    CBinBuffer target(kAbcd.data(), 4);
    const std::uint8_t* before = target.Data();

    const CBinBuffer empty;
    target = empty;
    // The same address shows that the array was not even reallocated.
    EXPECT_EQ(target.Data(), before);
    EXPECT_EQ(Bytes(target), (std::vector<std::uint8_t>{0xA, 0xB, 0xC, 0xD}));

    // The way an image is loaded: a temporary built from the resource is
    // assigned; a resource that is empty or unlocked must not wipe the buffer.
    target = CBinBuffer(nullptr, 0);
    EXPECT_EQ(target.Data(), before);
    EXPECT_EQ(target.Size(), 4);

    CBinBuffer emptyTarget;
    emptyTarget = empty;
    ExpectEmpty(emptyTarget);
}

TEST(BinBuffer, MoveTakesTheArrayAndEmptiesTheSource)
{
    CBinBuffer source(kAbcd.data(), 4);
    const std::uint8_t* array = source.Data();

    CBinBuffer moved(std::move(source));
    // The same address proves the array was handed over, not copied.
    EXPECT_EQ(moved.Data(), array);
    EXPECT_EQ(moved.Size(), 4);
    ExpectEmpty(source); // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract

    CBinBuffer target(kXy.data(), 2);
    // The target already owns an array, which the moved one replaces.
    target = std::move(moved);
    EXPECT_EQ(target.Data(), array);
    EXPECT_EQ(Bytes(target), (std::vector<std::uint8_t>{0xA, 0xB, 0xC, 0xD}));
    ExpectEmpty(moved); // NOLINT(bugprone-use-after-move)
}

TEST(BinBuffer, SelfAssignmentKeepsTheBytes)
{
    CBinBuffer buffer(kAbcd.data(), 4);
    CBinBuffer& alias = buffer;
    // An assignment that released its own array before reading the source would lose the bytes
    // here.
    buffer = alias;
    EXPECT_EQ(Bytes(buffer), (std::vector<std::uint8_t>{0xA, 0xB, 0xC, 0xD}));
    // A self-move must not empty the buffer, although a move otherwise empties its source.
    buffer = std::move(alias);
    EXPECT_EQ(Bytes(buffer), (std::vector<std::uint8_t>{0xA, 0xB, 0xC, 0xD}));
}

} // namespace
} // namespace qx17
