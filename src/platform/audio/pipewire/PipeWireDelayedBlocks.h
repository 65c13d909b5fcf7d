#pragma once

// What a split aggregate's capture side read and its playing side has yet to play. Not for other
// code than the PipeWire layer.

#include "platform/audio/AudioBufferStorage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessaly {

// Two blocks, each the taps' inputs of one cycle of the held streams' graph, tagged with the
// output's position (clock.position) of the cycle whose trigger started it. Two, because a
// capture side that follows another bridge's may read the next cycle before its own playing side
// has taken the one before. The playing side takes, once, the newest block of a cycle before its
// own; a block of its own cycle is not played (it would play that bridge a cycle earlier than the
// one beside it). Tags of another output's clock (a capture side driven by a bridge on another
// output) can be later than the playing side's cycle: the newest such block is taken then.
// A block keeps the tap layout it was read in across a new tap list, so that it is mixed by that
// layout, as the cycle it was read in would have been.
// A cycle the capture side did not read, right after one that played, plays the block before
// again (`replay`): when the server moves the held streams' graph to or from another driver (a
// take-over moves the streams off their output, a give-back relinks one there), it tells the
// capture side only by a message, and until that arrives nobody runs the streams' graph. Those
// cycles are not in the streams either: they go on from where they stood, a cycle or two later,
// as at every take-over, which plays the streams' last cycle on their output once more through
// us. Silence there would be a gap in every held player.
// Data thread only; `takeOver` runs between two cycles. Nothing here allocates or frees.
class DelayedBlocks {
public:
    // Cycles in a row a block is played again: the server's word on a new driver arrives within a
    // cycle or two; a capture side silent for longer has stopped, and a gap is what it plays.
    static constexpr std::uint32_t maxReplays = 2;

    DelayedBlocks() = default;
    DelayedBlocks(const std::vector<std::uint32_t>& channelsPerBuffer, std::uint32_t capacityFrames)
        : playing_(channelsPerBuffer, capacityFrames) {
        for (AudioBufferListStorage& storage : own_) storage = AudioBufferListStorage(channelsPerBuffer, capacityFrames);
    }

    // The storage the next read goes to, sized for `frames` frames; endWrite() files it.
    AudioBufferListStorage& beginWrite(std::uint32_t frames) noexcept {
        if (next_ == lastPlayed_) lastPlayed_ = blocks_.size();
        Block& block = blocks_[next_];
        block.filled = false;
        block.kept = false;
        own_[next_].setFrames(frames);
        return own_[next_];
    }
    void endWrite(std::uint64_t tag, std::uint32_t frames) noexcept {
        Block& block = blocks_[next_];
        block.tag = tag;
        block.frames = frames;
        block.filled = true;
        block.played = false;
        next_ = (next_ + 1) % blocks_.size();
    }

    // The inputs to play in the cycle at `cycle` with `frames` frames; null for a gap (none read,
    // or one of another quantum, which is dropped). A block older than the one taken is dropped too.
    AudioBufferList* take(std::uint64_t cycle, std::uint32_t frames) noexcept {
        std::size_t before = blocks_.size();  // newest of a cycle before this one
        std::size_t later = blocks_.size();   // newest of another clock, past this cycle
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const Block& block = blocks_[b];
            if (!block.filled || block.played || block.tag == cycle) continue;
            std::size_t& newest = block.tag < cycle ? before : later;
            if (newest == blocks_.size() || block.tag > blocks_[newest].tag) newest = b;
        }
        const std::size_t chosen = before != blocks_.size() ? before : later;
        if (chosen == blocks_.size()) return nullptr;
        const bool chosenBefore = blocks_[chosen].tag < cycle;
        for (Block& block : blocks_) {
            if (block.filled && (block.tag < cycle) == chosenBefore && block.tag <= blocks_[chosen].tag) block.played = true;
        }
        lastPlayed_ = blocks_.size();
        if (blocks_[chosen].frames != frames) return nullptr;
        replays_ = 0;
        if (blocks_[chosen].kept) return &kept_[chosen].list();
        lastPlayed_ = chosen;
        return &own_[chosen].list();
    }

    // For a cycle take() had nothing for: the block played in the cycle before, again, up to
    // `maxReplays` cycles in a row; null where there is none (a gap then), it was of another
    // quantum or tap list, or a read has begun over it.
    AudioBufferList* replay(std::uint32_t frames) noexcept {
        if (lastPlayed_ == blocks_.size() || replays_ == maxReplays || blocks_[lastPlayed_].frames != frames) return nullptr;
        ++replays_;
        return &own_[lastPlayed_].list();
    }

    // A copy of `block` (one take() or replay() gave, in the current layout) for the caller to
    // alter in this cycle, so that the block itself stays as read should it be played again.
    AudioBufferList& copyToPlay(const AudioBufferList& block, std::uint32_t frames) noexcept {
        playing_.setFrames(frames);
        AudioBufferList& copy = playing_.list();
        for (std::uint32_t b = 0; b < copy.count && b < block.count; ++b) {
            std::memcpy(copy[b].data, block[b].data, std::min(copy[b].byteSize, block[b].byteSize));
        }
        return copy;
    }

    // Silent inputs in the current layout, for a cycle with nothing to play, in a block not waiting
    // to be played; null when both are.
    AudioBufferList* silence(std::uint32_t frames) noexcept {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            Block& block = blocks_[b];
            if (block.filled && !block.played) continue;
            if (b == lastPlayed_) lastPlayed_ = blocks_.size();
            block.filled = false;
            block.kept = false;
            own_[b].setFrames(frames);
            own_[b].clear();
            return &own_[b].list();
        }
        return nullptr;
    }

    // Takes over the blocks of `from`, of the tap list before: one still to be played keeps its
    // storage (swapped in, so that what it held before goes with `from`, freed off the data thread).
    // For a new tap list, between two cycles.
    void takeOver(DelayedBlocks& from) noexcept {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const Block& old = from.blocks_[b];
            blocks_[b] = old;
            blocks_[b].kept = old.filled && !old.played;
            if (blocks_[b].kept) std::swap(kept_[b], old.kept ? from.kept_[b] : from.own_[b]);
            if (!blocks_[b].kept) blocks_[b].filled = false;
        }
        next_ = from.next_;
        lastPlayed_ = blocks_.size();
    }

private:
    struct Block {
        std::uint64_t tag = 0;
        std::uint32_t frames = 0;
        bool filled = false;
        bool played = false;
        bool kept = false;  // in `kept_`, of the tap list before, else in `own_`
    };
    std::array<Block, 2> blocks_;
    std::array<AudioBufferListStorage, 2> own_;
    std::array<AudioBufferListStorage, 2> kept_;
    AudioBufferListStorage playing_;
    std::size_t next_ = 0;
    std::size_t lastPlayed_ = blocks_.size();  // in `own_`, played in the cycle before; none: size()
    std::uint32_t replays_ = 0;
};

}  // namespace tessaly
